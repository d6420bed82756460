/*
 * Holds the geometry, editing and rendering behind picture annotations. A mark's bounds and hit
 * test depend on its kind. Every change to the model's list goes through InsertItem, TakeItem or
 * EditItem, which together keep the per-index step counts, the selection, the lowest changed index
 * and, while recording, an undo record. Revert replays that record through the same three with
 * recording off. Rendering sends Redact and Pixelate to direct pixel writes on 32-bit rows and
 * sends every other kind to Draw through a QPainter in picture coordinates.
 */
#include "imaging/uAnnotations.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

qreal Length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

// Projects p onto the segment, with t clamped to 0..1; a segment of zero length measures to a.
// Example: a (0,0), b (10,0), p (15,3) gives t 1.5, clamped to 1, so the distance is to (10,0):
// about 5.83.
qreal DistanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const qreal span = QPointF::dotProduct(ab, ab);
    const qreal t = span > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / span, qreal(0), qreal(1)) : 0;
    return Length(p - (a + t * ab));
}

QRectF PointsBounds(const QList<QPointF>& points)
{
    // An empty list gives a null rectangle; a single point gives a zero-size rectangle at that
    // point.
    if (points.isEmpty())
        return {};
    qreal left = points[0].x(), right = left, top = points[0].y(), bottom = top;
    for (const QPointF& p : points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

bool IsStroke(TAnnotationKind kind)
{
    return kind == TAnnotationKind::Pen || kind == TAnnotationKind::Highlighter;
}

// A text's box: a line of FontSize pixels per line, about 0.6 × FontSize per character.
QRectF TextBox(const TAnnotation& a)
{
    const QStringList lines = a.Text.split(QLatin1Char('\n'));
    // Starting at 1 gives an empty text the width of one character. Example: FontSize 16 and
    // "ab\ncdef" give 0.6·16·4 = 38.4 wide and 1.2·16·2 = 38.4 high, at Points[0] or (0,0) when
    // there is none.
    qsizetype longest = 1;
    for (const QString& line : lines)
        longest = std::max(longest, line.size());
    return QRectF(a.Points.value(0),
                  QSizeF(0.6 * a.FontSize * qreal(longest), 1.2 * a.FontSize * qreal(lines.size())));
}

} // namespace

bool TAnnotation::IsTwoPoint() const
{
    // True for Arrow, Line, Rectangle, Ellipse, Pixelate and Redact.
    return !IsStroke(Kind) && Kind != TAnnotationKind::Text && Kind != TAnnotationKind::Step;
}

QRectF TAnnotation::Bounds() const
{
    switch (Kind) {
    case TAnnotationKind::Text:
        return TextBox(*this);
    case TAnnotationKind::Step: {
        // Width 3 gives r = 15: a 30-pixel square centred on Points[0].
        const qreal r = (6 * Width + 12) / 2.0;
        return QRectF(Points.value(0) - QPointF(r, r), QSizeF(2 * r, 2 * r));
    }
    case TAnnotationKind::Pixelate:
    case TAnnotationKind::Redact:
        return PointsBounds(Points);
    default: {
        // Arrow heads reach out about twice the line's width on either side.
        const qreal m = (Kind == TAnnotationKind::Arrow ? 3 * Width : Width) / 2.0;
        return PointsBounds(Points).adjusted(-m, -m, m, m);
    }
    }
}

bool TAnnotation::Hit(QPointF p, qreal tolerance) const
{
    // Half the line width plus the play. Width 3 with tolerance 3 gives 4.5.
    const qreal reach = Width / 2.0 + tolerance;
    switch (Kind) {
    case TAnnotationKind::Arrow:
    case TAnnotationKind::Line:
    case TAnnotationKind::Pen:
    case TAnnotationKind::Highlighter:
        // A stroke of one point, such as a pen click, is tested as a disc around it; one with no
        // points falls through the loop and returns false.
        if (Points.size() == 1)
            return Length(p - Points[0]) <= reach;
        for (qsizetype i = 1; i < Points.size(); ++i)
            if (DistanceToSegment(p, Points[i - 1], Points[i]) <= reach)
                return true;
        return false;
    case TAnnotationKind::Rectangle: {
        const QRectF r = PointsBounds(Points);
        // The hit area is the ring between the outline grown and shrunk by reach. When the box is
        // narrower than 2·reach, the inner rectangle is invalid and the whole grown box counts.
        const bool inOuter = r.adjusted(-reach, -reach, reach, reach).contains(p);
        const QRectF inner = r.adjusted(reach, reach, -reach, -reach);
        return inOuter && !(inner.isValid() && inner.contains(p));
    }
    case TAnnotationKind::Ellipse: {
        const QRectF r = PointsBounds(Points);
        const qreal a = r.width() / 2, b = r.height() / 2;
        // An ellipse thinner than the reach is picked anywhere in its grown box.
        if (a <= reach || b <= reach)
            return r.adjusted(-reach, -reach, reach, reach).contains(p);
        // Distance from the outline, measured along the ray from the centre (close enough to the
        // true distance for picking).
        const QPointF d = p - r.center();
        const qreal along = Length(d);
        // k is 1 on the outline and below 1 inside, so along / k is the centre-to-outline distance
        // on this ray. Example: a 10, b 5, p 20 to the right of the centre gives along 20, k 2,
        // and a gap of 10.
        const qreal k = std::hypot(d.x() / a, d.y() / b);
        // k is 0 only at the centre, which is never on a non-thin outline.
        if (k == 0)
            return false;
        return std::abs(along - along / k) <= reach;
    }
    case TAnnotationKind::Step: {
        const QRectF r = Bounds();
        return Length(p - r.center()) <= r.width() / 2 + tolerance;
    }
    default: // Text, Pixelate, Redact: anywhere inside
        return Bounds().adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(p);
    }
}

QColor TAnnotationStyle::ColourOf(TAnnotationKind kind) const
{
    switch (kind) {
    case TAnnotationKind::Redact:
        return RedactColour;
    case TAnnotationKind::Highlighter:
        return HighlighterColour;
    default:
        return Colour;
    }
}

void TAnnotationStyle::SetColourOf(TAnnotationKind kind, const QColor& colour)
{
    switch (kind) {
    case TAnnotationKind::Redact:
        RedactColour = colour;
        break;
    case TAnnotationKind::Highlighter:
        HighlighterColour = colour;
        break;
    default:
        Colour = colour;
        break;
    }
}

// Keeps the minimum, so several edits report the lowest index until TakeChangedFrom resets it.
void TAnnotationModel::Touched(int index)
{
    changedFrom = std::min(changedFrom, index);
}

void TAnnotationModel::InsertItem(int index, TAnnotation annotation)
{
    const bool step = annotation.Kind == TAnnotationKind::Step;
    items.insert(index, std::move(annotation));
    // A selection at or above the new place moves up one; -1 stays -1.
    if (selected >= index)
        ++selected;
    // Only the counts from here on change; on top of the list that is one entry.
    const int before = index > 0 ? stepCounts[index - 1] : 0;
    // stepCounts[i] counts the steps among items 0..i. Example: [1,1,2] with a step inserted at 1
    // gives before 1, then [1,2,1,2], and the loop makes it [1,2,2,3].
    stepCounts.insert(index, before + (step ? 1 : 0));
    if (step)
        for (qsizetype i = index + 1; i < stepCounts.size(); ++i)
            ++stepCounts[i];
    if (recording)
        record.push_back({TAnnotationEdit::Inserted, index, {}});
    Touched(index);
}

TAnnotation TAnnotationModel::TakeItem(int index)
{
    TAnnotation taken = items.takeAt(index);
    stepCounts.removeAt(index);
    if (taken.Kind == TAnnotationKind::Step)
        for (qsizetype i = index; i < stepCounts.size(); ++i)
            --stepCounts[i];
    if (selected == index)
        selected = -1;
    else if (selected > index)
        --selected;
    if (recording) {
        // A mark added and taken away again within one record leaves nothing to undo.
        if (!record.empty() && record.back().Kind == TAnnotationEdit::Inserted &&
            record.back().Index == index)
            record.pop_back();
        else
            record.push_back({TAnnotationEdit::Removed, index, taken});
    }
    Touched(index);
    return taken;
}

TAnnotation& TAnnotationModel::EditItem(int index)
{
    // A mark already noted as added or replaced at this place is restored whole by that note.
    if (recording &&
        (record.empty() || record.back().Index != index || record.back().Kind == TAnnotationEdit::Removed))
        record.push_back({TAnnotationEdit::Replaced, index, items[index]});
    Touched(index);
    return items[index];
}

void TAnnotationModel::StartRecording()
{
    record.clear();
    recording = true;
}

TAnnotationEdits TAnnotationModel::TakeRecording()
{
    recording = false;
    // Leaves the record empty for the next StartRecording.
    return std::exchange(record, {});
}

void TAnnotationModel::Revert(TAnnotationEdits& edits, bool back)
{
    // Recording is off during the replay, so the replay's own InsertItem, TakeItem and EditItem
    // calls add no notes.
    const bool wasRecording = std::exchange(recording, false);
    const auto revert = [this](TAnnotationEdit& e) {
        switch (e.Kind) {
        case TAnnotationEdit::Inserted:
            e.Item = TakeItem(e.Index);
            e.Kind = TAnnotationEdit::Removed;
            break;
        case TAnnotationEdit::Removed:
            // The list holds the mark again, so the note keeps an empty one, as a recorded
            // insertion does.
            InsertItem(e.Index, std::exchange(e.Item, {}));
            e.Kind = TAnnotationEdit::Inserted;
            break;
        case TAnnotationEdit::Replaced: {
            // A replaced mark keeps its kind, so its number stays.
            TAnnotation& mark = EditItem(e.Index);
            // The note now holds the version just replaced, so a second Revert swaps it back.
            std::swap(mark, e.Item);
            break;
        }
        }
    };
    // Undoing walks from the last note to the first, so each index refers to the list as it stood
    // when that note was made.
    if (back)
        std::for_each(edits.rbegin(), edits.rend(), revert);
    else
        std::for_each(edits.begin(), edits.end(), revert);
    recording = wasRecording;
    // Ends any drag in progress, since the mark it extended may be gone.
    drawing = false;
}

int TAnnotationModel::TakeChangedFrom()
{
    // Starts at 0, so the first call reports the whole list.
    return std::exchange(changedFrom, Count());
}

void TAnnotationModel::Begin(TAnnotationKind kind, QPointF at, const QColor& colour, int width)
{
    TAnnotation a;
    a.Kind = kind;
    a.Colour = colour;
    a.Width = std::clamp(width, 1, 20);
    // A two-point shape starts with both points at the press, so Extend can set Points[1].
    a.Points = {at};
    if (a.IsTwoPoint())
        a.Points << at;
    InsertItem(Count(), std::move(a));
    drawing = true;
    selected = -1;
}

void TAnnotationModel::Extend(QPointF at)
{
    if (!drawing)
        return;
    // Right after Begin, the record's last note is the Inserted for this index, so dragging adds
    // no Replaced note.
    TAnnotation& a = EditItem(Count() - 1);
    if (a.IsTwoPoint())
        a.Points[1] = at;
    else if (IsStroke(a.Kind))
        a.Points << at;
    else
        a.Points[0] = at; // a text or a step follows the pointer until the release
}

int TAnnotationModel::Finish()
{
    if (!drawing)
        return -1;
    drawing = false;
    // Read through a const reference, so the shared QList is not detached.
    const TAnnotation& a = std::as_const(items).last();
    if (a.IsTwoPoint() || IsStroke(a.Kind)) {
        const QRectF r = PointsBounds(a.Points);
        // Example: a line from (10,10) to (11,10.5) has bounds 1 × 0.5 and is dropped. Texts and
        // steps are never dropped.
        if (std::max(r.width(), r.height()) < 2) {
            TakeItem(Count() - 1);
            return -1;
        }
    }
    selected = Count() - 1;
    return selected;
}

int TAnnotationModel::HitTest(QPointF p, qreal tolerance) const
{
    // Walks from the top of the drawing order, so the mark drawn last wins.
    for (int i = Count() - 1; i >= 0; --i)
        if (items[i].Hit(p, tolerance))
            return i;
    return -1;
}

void TAnnotationModel::Select(int index)
{
    selected = index >= 0 && index < Count() ? index : -1;
}

void TAnnotationModel::Move(int index, QPointF delta)
{
    if (index < 0 || index >= Count())
        return;
    // EditItem notes the mark once per recorded drag, however many moves follow.
    for (QPointF& p : EditItem(index).Points)
        p += delta;
}

QList<QPointF> TAnnotationModel::Handles(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    const TAnnotation& a = items[index];
    if (a.IsTwoPoint())
        return a.Points;
    if (IsStroke(a.Kind)) {
        const QRectF r = PointsBounds(a.Points);
        // The corners are in the order top-left, top-right, bottom-right, bottom-left, so (handle
        // + 2) % 4 is the opposite corner.
        return {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    }
    return {};
}

void TAnnotationModel::MoveHandle(int index, int handle, QPointF to)
{
    const QList<QPointF> handles = Handles(index);
    if (handle < 0 || handle >= handles.size())
        return;
    TAnnotation& a = EditItem(index);
    if (a.IsTwoPoint()) {
        a.Points[handle] = to;
        return;
    }
    // The corner opposite the handle stays; the stroke scales between the two.
    const QPointF fixed = handles[(handle + 2) % 4], from = handles[handle];
    // A stroke with no width or height along an axis keeps scale 1 there, avoiding a division by
    // zero. Example: fixed (0,0), from (10,10), to (20,5) give sx 2 and sy 0.5, so (5,4) maps to
    // (10,2); dragging past the fixed corner gives a negative scale and mirrors the stroke.
    const qreal sx = from.x() != fixed.x() ? (to.x() - fixed.x()) / (from.x() - fixed.x()) : 1;
    const qreal sy = from.y() != fixed.y() ? (to.y() - fixed.y()) / (from.y() - fixed.y()) : 1;
    for (QPointF& p : a.Points)
        p = QPointF(fixed.x() + (p.x() - fixed.x()) * sx, fixed.y() + (p.y() - fixed.y()) * sy);
}

void TAnnotationModel::Remove(int index)
{
    if (index >= 0 && index < Count())
        TakeItem(index);
}

void TAnnotationModel::SetText(int index, const QString& text)
{
    // Any other kind is left unchanged and no note is recorded.
    if (index >= 0 && index < Count() && items[index].Kind == TAnnotationKind::Text)
        EditItem(index).Text = text;
}

int TAnnotationModel::Add(const TAnnotation& annotation)
{
    InsertItem(Count(), annotation);
    selected = Count() - 1;
    return selected;
}

void TAnnotationModel::SetStyle(int index, const TAnnotationStyle& style)
{
    if (index < 0 || index >= Count())
        return;
    TAnnotation& a = EditItem(index);
    a.Colour = style.Colour;
    a.Width = std::clamp(style.Width, TAnnotationStyle::MinWidth, TAnnotationStyle::MaxWidth);
    // The font size and background apply to texts only; every kind takes the colour and the width.
    if (a.Kind == TAnnotationKind::Text) {
        a.FontSize = std::clamp(style.FontSize, TAnnotationStyle::MinFontSize, TAnnotationStyle::MaxFontSize);
        a.Filled = style.Filled;
    }
}

int TAnnotationModel::StepNumber(int index) const
{
    if (index < 0 || index >= Count() || items[index].Kind != TAnnotationKind::Step)
        return 0;
    // The count for index includes that step itself, so it is its 1-based rank among the steps.
    return stepCounts[index];
}

QRect TAnnotationModel::PixelBox(const TAnnotation& a, QSize picture)
{
    const QRectF r = a.Bounds();
    // QRect's right and bottom are inclusive, hence the -1. Example: bounds from (2.3,4) to
    // (5.5,7) cover x 2..5 and y 4..6.
    const QRect box(QPoint(int(std::floor(r.left())), int(std::floor(r.top()))),
                    QPoint(int(std::ceil(r.right())) - 1, int(std::ceil(r.bottom())) - 1));
    return box & QRect(QPoint(0, 0), picture);
}

namespace {

// A region's pixels in the image that starts at picture pixel origin.
QRect BoxIn(const QImage& image, QPoint origin, const TAnnotation& a)
{
    // The picture size is set to the part's far corner and the result is clipped to the image, so
    // the box is limited on all four sides.
    return TAnnotationModel::PixelBox(a, QSize(origin.x() + image.width(), origin.y() + image.height()))
               .translated(-origin) &
           image.rect();
}

void Redact(QImage& image, QPoint origin, const TAnnotation& a)
{
    const QRect box = BoxIn(image, origin, a);
    const QRgb solid = a.Colour.rgb(); // opaque: nothing of the picture shows through
    for (int y = box.top(); y <= box.bottom(); ++y) {
        // Rows are taken as QRgb, so the image must hold 32-bit pixels, as FlattenInto's
        // conversion provides.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(row + box.left(), row + box.right() + 1, solid);
    }
}

// Blocks are aligned to the region's own corner in the picture, so a part of the picture
// pixelates exactly as the whole would.
void Pixelate(QImage& image, QPoint origin, const TAnnotation& a)
{
    const QRect whole =
        TAnnotationModel::PixelBox(a, QSize(origin.x() + image.width(), origin.y() + image.height()));
    const QRect box = whole.translated(-origin) & image.rect();
    if (box.isEmpty())
        return;
    // Width 3 gives 8-pixel blocks; width 10 gives 20.
    const int block = std::max(TAnnotationModel::MinPixelBlock, 2 * a.Width);
    const QPoint corner = whole.topLeft() - origin;
    // Since box.top is never above corner.y, truncating rounds down to the block boundary at or
    // before the part's edge. Example: corner.y -30, block 8, box.top 0 give firstTop -6, a cell
    // clipped to rows 0..1.
    const int firstTop = corner.y() + (box.top() - corner.y()) / block * block;
    const int firstLeft = corner.x() + (box.left() - corner.x()) / block * block;
    for (int top = firstTop; top <= box.bottom(); top += block)
        for (int left = firstLeft; left <= box.right(); left += block) {
            const QRect cell = QRect(left, top, block, block) & box;
            qint64 sum[4] = {};
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = cell.left(); x <= cell.right(); ++x) {
                    sum[0] += qRed(row[x]);
                    sum[1] += qGreen(row[x]);
                    sum[2] += qBlue(row[x]);
                    sum[3] += qAlpha(row[x]);
                }
            }
            // The cell is never empty, so n > 0. Adding n / 2 rounds to nearest: red values 10, 11
            // and 11 give (32 + 1) / 3 = 11.
            const qint64 n = qint64(cell.width()) * cell.height();
            const QRgb mean = qRgba(int((sum[0] + n / 2) / n), int((sum[1] + n / 2) / n),
                                    int((sum[2] + n / 2) / n), int((sum[3] + n / 2) / n));
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                std::fill(row + cell.left(), row + cell.right() + 1, mean);
            }
        }
}

// White on dark colours, black on light ones.
QColor Contrast(const QColor& c)
{
    // qGray weights the channels; the threshold sits a little above mid-grey.
    return qGray(c.rgb()) < 140 ? Qt::white : Qt::black;
}

void Draw(QPainter& painter, const TAnnotation& a, int number)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPen pen(a.Colour, a.Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF box = PointsBounds(a.Points);
    switch (a.Kind) {
    case TAnnotationKind::Arrow: {
        const QPointF from = a.Points[0], to = a.Points[1], along = to - from;
        const qreal length = Length(along);
        // The head is 3·Width + 6 long but never longer than the arrow, so a short arrow is all
        // head. Width 3 gives a 15-pixel head with a 15-pixel-wide base. A zero-length arrow uses
        // (1,0) to avoid dividing by zero.
        const qreal head = std::min(length, 3.0 * a.Width + 6);
        const QPointF unit = length > 0 ? along / length : QPointF(1, 0), normal(-unit.y(), unit.x());
        const QPointF base = to - unit * head;
        // The shaft stops at the head's base; the filled triangle covers the rest up to the tip.
        painter.drawLine(from, base);
        painter.setBrush(a.Colour);
        painter.setPen(Qt::NoPen);
        painter.drawPolygon(QPolygonF{to, base + normal * head / 2, base - normal * head / 2});
        break;
    }
    case TAnnotationKind::Line:
        painter.drawLine(a.Points[0], a.Points[1]);
        break;
    case TAnnotationKind::Rectangle:
        painter.drawRect(box);
        break;
    case TAnnotationKind::Ellipse:
        painter.drawEllipse(box);
        break;
    case TAnnotationKind::Pen:
        painter.drawPolyline(QPolygonF(a.Points));
        break;
    case TAnnotationKind::Highlighter:
        // A marker darkens what lies beneath by its colour and leaves white as its colour.
        pen.setWidth(3 * a.Width);
        pen.setCapStyle(Qt::SquareCap);
        painter.setPen(pen);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.drawPolyline(QPolygonF(a.Points));
        break;
    case TAnnotationKind::Text: {
        QFont font = painter.font();
        font.setPixelSize(a.FontSize);
        painter.setFont(font);
        // The same box as Bounds and Hit use, so what is hit matches what is filled.
        const QRectF r = a.Bounds();
        if (a.Filled) {
            painter.fillRect(r, a.Colour);
            painter.setPen(Contrast(a.Colour));
        }
        painter.drawText(r, Qt::AlignLeft | Qt::AlignTop, a.Text);
        break;
    }
    case TAnnotationKind::Step: {
        const QRectF r = a.Bounds();
        painter.setPen(Qt::NoPen);
        painter.setBrush(a.Colour);
        painter.drawEllipse(r);
        QFont font = painter.font();
        // The digits are 60% of the disc's height: Width 3 gives a 30-pixel disc and 18-pixel
        // digits.
        font.setPixelSize(std::max(1, int(r.height() * 0.6)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Contrast(a.Colour));
        painter.drawText(r, Qt::AlignCenter, QString::number(number));
        break;
    }
    default:
        break;
    }
    painter.restore();
}

} // namespace

void TAnnotationModel::Paint(QPainter& painter, int index) const
{
    if (index >= 0 && index < Count())
        Draw(painter, items[index], StepNumber(index));
}

void TAnnotationModel::RenderInto(QImage& image, QPoint origin, int count) const
{
    count = std::min(count, Count());
    // The part's rectangle in picture coordinates, with two pixels of margin on each side.
    const QRectF area = QRectF(origin, image.size()).adjusted(-2, -2, 2, 2);
    for (int i = 0; i < count; ++i) {
        const TAnnotation& a = items[i];
        // Marks wholly outside the part leave it as it is (a text's box and a highlighter's
        // broad stroke are only estimated by their bounds: those are always drawn).
        const bool estimated = a.Kind == TAnnotationKind::Text || a.Kind == TAnnotationKind::Highlighter;
        // Skipping is safe only for kinds whose Bounds cover everything they draw.
        if (!estimated && !a.Bounds().intersects(area))
            continue;
        if (a.Kind == TAnnotationKind::Redact) {
            Redact(image, origin, a);
        } else if (a.Kind == TAnnotationKind::Pixelate) {
            Pixelate(image, origin, a);
        } else {
            // Each drawn mark gets its own painter, which ends before a later Redact or Pixelate
            // writes rows directly. Redact and Pixelate therefore see the marks below them.
            QPainter painter(&image);
            // Maps picture coordinates onto image pixels.
            painter.translate(-origin);
            Draw(painter, a, StepNumber(i));
        }
    }
}

void TAnnotationModel::FlattenInto(TPngImage& png) const
{
    if (items.isEmpty())
        return;
    const bool alpha = png.HasAlpha();
    // Both formats give the 32-bit rows that Redact and Pixelate expect.
    QImage image = png.ToImage().convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    png = TPngImage(); // the picture is in `image` now: never held three times
    RenderInto(image, QPoint(0, 0), Count());
    if (!alpha)
        image = std::move(image).convertToFormat(QImage::Format_RGB888);
    png = TPngImage::FromImage(image);
}
