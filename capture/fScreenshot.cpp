#include "capture/fScreenshot.h"

#include "capture/uTimingLog.h"
#include "platform/uDisplayBackend.h"
#include "widgets/uMyShape.h"

#include <QBackingStore>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

void InvertBitmap(QImage& bmp)
{
    if (bmp.format() != QImage::Format_RGB32 && bmp.format() != QImage::Format_RGB888)
        bmp.convertTo(QImage::Format_RGB32);
    const int w = bmp.width();
    for (int y = 0; y < bmp.height(); ++y) {
        uchar* row = bmp.scanLine(y);
        if (bmp.format() == QImage::Format_RGB888) {
            for (int i = 0; i < 3 * w; ++i)
                row[i] = uchar(255 - row[i]);
        } else {
            // Blue, green and red are inverted; the unused fourth byte stays.
            auto* px = reinterpret_cast<quint32*>(row);
            for (int x = 0; x < w; ++x)
                px[x] ^= 0x00ffffffu;
        }
    }
}

namespace {
// The negative of `area` of `source` (RGB32) into `target`, which has the area's size.
void InvertArea(const QImage& source, const QRect& area, QImage& target)
{
    for (int y = 0; y < area.height(); ++y) {
        const auto* src = reinterpret_cast<const quint32*>(source.constScanLine(area.y() + y)) + area.x();
        auto* dst = reinterpret_cast<quint32*>(target.scanLine(y));
        for (int x = 0; x < area.width(); ++x)
            dst[x] = src[x] ^ 0x00ffffffu;
    }
}
} // namespace

void InvertBitmap(const QImage& source, QImage& target)
{
    const QImage rgb =
        source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
    if (target.size() != rgb.size() || target.format() != rgb.format() || !target.isDetached())
        target = NewLargePicture(rgb.size(), rgb.format());
    InvertArea(rgb, rgb.rect(), target);
}

// The snapshot on screen as a negative, or the part `area` of it that one output shows, with the
// two guide lines. The lines are part of this picture rather than windows of their own, so the
// pointer over a line is over the picture: a guide never interrupts drawing, cancelling or
// toggling. Where the compositor places the windows, each output has one of these as a
// full-screen window of its own (a child of the form, so the form's modality leaves it working).
//
// The negative is made while painting, a strip at a time, from the true colours: no
// whole-desktop negative is kept. Where the platform draws on windows itself (X11, one picture
// over the whole desktop), the picture is a native window of its own that the toolkit does not
// buffer: every strip goes straight to the display, and the whole-screen window buffer is never
// touched. The frame then becomes a native window too, drawn the same way: its area of the
// picture with the outline.
class TDesktopImage : public QWidget
{
public:
    TDesktopImage(TfrmScreenshot* form, QWidget* parent, bool drawsOnWindow, Qt::WindowFlags flags = {})
        : QWidget(parent, flags), frm(form), onWindow(drawsOnWindow)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        if (onWindow) {
            setAttribute(Qt::WA_NativeWindow);
            setAttribute(Qt::WA_PaintOnScreen);
        }
        setMouseTracking(true);
        setCursor(Qt::CrossCursor);
    }

    QPaintEngine* paintEngine() const override { return onWindow ? nullptr : QWidget::paintEngine(); }

    QRect area;      // the part of the picture shown, in picture coordinates
    qreal ratio = 1; // picture pixels per logical pixel: 1:1 on the screen's device pixels, unless
                     // the picture has a larger scale than this screen
    bool painted = false;

    QPoint PicturePos(const QMouseEvent* event) const
    {
        // From the global position: Qt may round the local one to whole logical pixels.
        const QPointF p = (event->globalPosition() - mapToGlobal(QPointF(0, 0))) * ratio;
        return area.topLeft() + QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
    }

    // The frame's device pixels (those of this widget) per picture pixel.
    qreal FrameScale() const { return devicePixelRatioF() / ratio; }

    // The logical rectangle holding column x (or row y) of the picture; empty when not shown here.
    QRect Column(int x) const
    {
        if (x < area.left() || x > area.right())
            return QRect();
        return QRect(int(std::floor((x - area.x()) / ratio)), 0, 2, height());
    }
    QRect Row(int y) const
    {
        if (y < area.top() || y > area.bottom())
            return QRect();
        return QRect(0, int(std::floor((y - area.y()) / ratio)), width(), 2);
    }
    // The logical rectangle that shows the part `picture` of the picture; empty when not shown here.
    QRect Logical(const QRect& picture) const
    {
        const QRect part = picture.intersected(area);
        if (part.isEmpty())
            return QRect();
        const QRect r = part.translated(-area.topLeft());
        return QRect(
            QPoint(int(std::floor(r.left() / ratio)), int(std::floor(r.top() / ratio))),
            QPoint(int(std::ceil((r.right() + 1) / ratio)), int(std::ceil((r.bottom() + 1) / ratio))));
    }
    // The frame is a window of its own over this one: the display moves its pixels along with
    // it, so its area is drawn again wherever it goes.
    void FrameMoved()
    {
        if (onWindow && frm->shpSelection->isVisible())
            PaintFrame(frm->shpSelection->rect());
    }
    // The same for a `changed` part of this widget that the frame may cover.
    void FrameChanged(const QRect& changed)
    {
        QWidget* shape = frm->shpSelection;
        if (onWindow && shape->isVisible())
            if (const QRect part = changed.intersected(shape->geometry()); !part.isEmpty())
                PaintFrame(part.translated(-shape->pos()));
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The picture window shows before the whole window does, and the whole window's first
        // showing repaints it anyway: painting it before would send the desktop twice.
        if (onWindow && !(window()->windowHandle() && window()->windowHandle()->isExposed()))
            return;
        const bool first = !painted && this == frm->imgDesktop;
        if (first)
            TimingMark("overlay-paint");
        // The window's buffer is written whole now; a new one is mapped in one go.
        if (!painted && !onWindow)
            if (auto* buffer = dynamic_cast<QImage*>(window()->backingStore()->paintDevice()))
                PrefaultPicture(*buffer);
        if (onWindow) {
            PaintRegion(event->region(), nullptr);
        } else {
            QPainter p(this);
            PaintRegion(event->region(), &p);
        }
        if (first && TimingEnabled())
            // The picture goes to the server right after this paint, before any timer runs.
            QTimer::singleShot(0, this, [] { TimingMarkOnScreen("overlay-shown"); });
        painted = true;
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        frm->imgMouseDown(event->button(), PicturePos(event), this);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
    void mouseMoveEvent(QMouseEvent* event) override { frm->imgMouseMove(PicturePos(event)); }
    void mouseReleaseEvent(QMouseEvent* event) override { frm->imgMouseUp(event->button()); }
    // The keys work on any output's window as on the form's own.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!frm->KeyDown(event))
            QWidget::keyPressEvent(event);
    }

    // The frame's own painting where this picture draws the frame: its area of the picture, frame
    // included, straight on its window.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!onWindow || watched != frm->shpSelection || event->type() != QEvent::Paint)
            return false;
        PaintFrame(static_cast<QPaintEvent*>(event)->region());
        return true;
    }

private:
    // `region` of the frame's own coordinates, on the frame's window (where this picture draws
    // on windows, the frame is a native window of its own).
    void PaintFrame(const QRegion& region)
    {
        QWidget* shape = frm->shpSelection;
        PaintRegion(region.translated(shape->pos()), nullptr, shape);
    }

    // Paints `region` (this widget's coordinates) of the picture with its marks: with `p`, whose
    // coordinates are this widget's, else straight on the window of `target` (this widget or
    // one of its children).
    void PaintRegion(const QRegion& region, QPainter* p, QWidget* target = nullptr)
    {
        if (!target)
            target = this;
        // Picture pixels: `ratio` of them per logical pixel of this widget, from `area`'s corner.
        const QPoint targetOrigin = QPointF(target->mapTo(this, QPoint(0, 0)) * ratio).toPoint();
        const QImage& img = frm->bmpDraw;
        for (const QRect& r : region) {
            if (img.isNull()) {
                if (p)
                    p->fillRect(r, palette().window());
                continue;
            }
            const QRect device = QRect(QPoint(int(std::floor(r.x() * ratio)), int(std::floor(r.y() * ratio))),
                                       QPoint(int(std::ceil((r.right() + 1) * ratio)) - 1,
                                              int(std::ceil((r.bottom() + 1) * ratio)) - 1))
                                     .translated(area.topLeft())
                                     .intersected(area)
                                     .intersected(img.rect());
            // Strips of a few hundred kilobytes: the same small buffer serves every one.
            const int rows =
                std::max(1, int((qsizetype(256) << 10) / (qsizetype(std::max(device.width(), 1)) * 4)));
            for (int y = device.top(); y <= device.bottom(); y += rows) {
                const QRect strip(device.left(), y, device.width(), std::min(rows, device.bottom() + 1 - y));
                QImage& part = Scratch(strip.size());
                InvertArea(img, strip, part);
                DrawMarks(part, strip.topLeft());
                const QPoint at = strip.topLeft() - area.topLeft();
                if (p) {
                    part.setDevicePixelRatio(ratio);
                    p->drawImage(QPointF(at) / ratio, part);
                } else {
                    frm->snapshot->DrawOnWindow(target->winId(), at - targetOrigin, part);
                }
            }
        }
    }

    // The guides, and the frame where this picture draws it, on a strip whose top-left pixel is
    // `origin` of the picture.
    void DrawMarks(QImage& part, QPoint origin) const
    {
        const bool frame = onWindow && frm->shpSelection->isVisible();
        const bool label = frm->sizeLabel.intersects(QRect(origin, part.size()));
        if (!frm->FShowGuides && !frame && !label)
            return;
        QPainter p(&part);
        p.translate(-origin);
        if (frm->FShowGuides) {
            // A black dotted line with white between the dots, visible on any picture.
            QPen white(Qt::white, 0);
            QPen dotted(Qt::black, 0, Qt::DotLine);
            white.setCosmetic(true);
            dotted.setCosmetic(true);
            const int w = frm->bmpDraw.width(), h = frm->bmpDraw.height();
            for (const QPen& pen : {white, dotted}) {
                p.setPen(pen);
                if (frm->iLastY >= 0)
                    p.drawLine(0, frm->iLastY, w, frm->iLastY);
                if (frm->iLastX >= 0)
                    p.drawLine(frm->iLastX, 0, frm->iLastX, h);
            }
        }
        if (label)
            frm->DrawSizeLabel(p);
        if (frame)
            frm->shpSelection->Draw(p);
    }

    QImage& Scratch(QSize size)
    {
        const qsizetype bytes = qsizetype(size.width()) * size.height() * 4;
        if (scratchMemory.size() < bytes)
            scratchMemory.resize(bytes);
        scratch = QImage(reinterpret_cast<uchar*>(scratchMemory.data()), size.width(), size.height(),
                         size.width() * 4, QImage::Format_RGB32);
        return scratch;
    }

    TfrmScreenshot* frm;
    bool onWindow;
    QByteArray scratchMemory;
    QImage scratch;
};

// The frame where the picture is drawn straight on windows: its window is drawn the same way,
// so it has no paint engine of its own.
class TStraightFrame : public TMyShape
{
public:
    explicit TStraightFrame(QWidget* parent) : TMyShape(parent)
    {
        // The toolkit must never copy its own buffer, in which the frame is not painted, over
        // the window, nor paint a background there first.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QPaintEngine* paintEngine() const override { return nullptr; }
};

TfrmScreenshot::TfrmScreenshot(QWidget* owner, std::unique_ptr<IDesktopSnapshot> service)
    : QDialog(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      snapshot(service ? std::move(service) : CreateDesktopSnapshot())
{
    setObjectName(QStringLiteral("frmScreenshot"));
    // Frameless, so the title only names the window to window lists and scripts.
    setWindowTitle(QStringLiteral("Velbrook capture"));
    // The snapshot covers every pixel: nothing needs clearing first.
    setAttribute(Qt::WA_NoSystemBackground);
    setModal(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    imgDesktop = new TDesktopImage(this, this, snapshot->DrawsOnWindows());
    imgDesktop->setObjectName(QStringLiteral("imgDesktop"));
    frameView = imgDesktop;
    // The hint keeps its carriage returns for the catalogue; a tooltip shows plain line feeds.
    imgDesktop->setToolTip(tr("Maintain left mouse button to create a selection\r\nMiddle click to show/hide "
                              "guides\r\nRight click to cancel")
                               .remove(QLatin1Char('\r')));

    shpSelection = snapshot->DrawsOnWindows() ? new TStraightFrame(imgDesktop) : new TMyShape(imgDesktop);
    shpSelection->setObjectName(QStringLiteral("shpSelection"));
    shpSelection->SetBrush(QColor(), Qt::SolidPattern);
    shpSelection->SetPen(Qt::red, Qt::DotLine, TMyShape::pmNotXor);
    shpSelection->setCursor(Qt::SizeAllCursor);
    shpSelection->setToolTip(tr("Double-click to copy this area"));
    shpSelection->installEventFilter(imgDesktop);
    connect(shpSelection, &TMyShape::DblClick, this, &TfrmScreenshot::shpSelectionDblClick);
    connect(shpSelection, &TMyShape::MouseDown, this, &TfrmScreenshot::shpSelectionMouseDown);
    connect(shpSelection, &TMyShape::MouseUp, this, &TfrmScreenshot::shpSelectionMouseUp);
    connect(shpSelection, &TMyShape::MouseMove, this, &TfrmScreenshot::shpSelectionMouseMove);

    desktop = snapshot->VirtualDesktop();
    imgDesktop->area = QRect(QPoint(0, 0), desktop.size());
    imgDesktop->ratio = devicePixelRatioF();
}

TfrmScreenshot::~TfrmScreenshot() = default;

QWidget* TfrmScreenshot::DesktopImage() const
{
    return imgDesktop;
}

QImage TfrmScreenshot::Shown() const
{
    QImage negative;
    InvertBitmap(bmpDraw, negative);
    return negative;
}

bool TfrmScreenshot::Painted() const
{
    return imgDesktop->painted;
}

void TfrmScreenshot::Reset()
{
    bMouseDown = false;
    bMouseDownSelection = false;
    iLastX = -1;
    iLastY = -1;
    shpSelection->hide();
    SetSelectionBounds(0, 0, 0, 0);
    sizeLabel = QRect();
    for (TDesktopImage* view : Views())
        view->painted = false;
}

// The overlay's place in logical coordinates, the snapshot's in device pixels: the same
// rectangle of the screen.
void TfrmScreenshot::PlaceOverVirtualDesktop()
{
    desktop = snapshot->VirtualDesktop();
    if (!CanPlaceWindows()) {
        PlaceOverEachScreen();
        return;
    }
    const QScreen* s = screen();
    const qreal r = s ? s->devicePixelRatio() : 1.0;
    const QRect logical(int(std::lround(desktop.x() / r)), int(std::lround(desktop.y() / r)),
                        int(std::lround(desktop.width() / r)), int(std::lround(desktop.height() / r)));
    setGeometry(logical);
    imgDesktop->setGeometry(rect());
    imgDesktop->area = QRect(QPoint(0, 0), desktop.size());
    imgDesktop->ratio = r;
}

// Where the compositor places the windows, a window can only ask to fill one output: the form
// fills the first, and a window of its own fills each other one, showing that output's part of
// the picture.
void TfrmScreenshot::PlaceOverEachScreen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    // A new capture starts on the form's own window; the others may go with their outputs.
    if (frameView != imgDesktop) {
        shpSelection->setParent(imgDesktop);
        shpSelection->hide();
    }
    frameView = drawView = imgDesktop;
    while (outputViews.size() > screens.size() - 1)
        delete outputViews.takeLast();
    while (outputViews.size() < screens.size() - 1) {
        // Painted by the toolkit: drawing straight on windows is for the one picture over a
        // desktop whose windows the program places.
        auto* view = new TDesktopImage(this, this, false,
                                       Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        view->setWindowTitle(windowTitle());
        view->setAttribute(Qt::WA_NoSystemBackground);
        view->setFont(font());
        view->setToolTip(imgDesktop->toolTip());
        outputViews.append(view);
    }
    const auto place = [this](QWidget* window, TDesktopImage* view, QScreen* screen) {
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
        if (view != window)
            view->setGeometry(window->rect());
        view->area = snapshot->ScreenArea(screen).translated(-desktop.topLeft());
        view->ratio = qreal(view->area.width()) / screen->geometry().width();
    };
    place(this, imgDesktop, screens.first());
    for (qsizetype i = 0; i < outputViews.size(); ++i)
        place(outputViews[i], outputViews[i], screens[i + 1]);
}

void TfrmScreenshot::FormActivate()
{
    PlaceOverVirtualDesktop();
    for (TDesktopImage* view : outputViews)
        view->show();
    activateWindow();
    raise();
}

void TfrmScreenshot::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TfrmScreenshot::hideEvent(QHideEvent* event)
{
    for (TDesktopImage* view : outputViews)
        view->hide();
    QDialog::hideEvent(event);
}

void TfrmScreenshot::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The compositor decides the size of a full-screen window.
    imgDesktop->setGeometry(rect());
}

void TfrmScreenshot::CaptureScreen(QImage& bmp)
{
    // Errors are swallowed: the overlay shows whatever the snapshot holds.
    try {
        snapshot->Grab(desktop, bmp);
        if (FCaptureMouse)
            if (const auto pointer = snapshot->Pointer())
                DrawPointer(bmp, desktop.topLeft(), *pointer);
    } catch (const TSnapshotUnavailable&) {
        throw; // nothing to show at all: the capture stops
    } catch (const TSnapshotCancelled&) {
        throw;
    } catch (const std::exception&) {
    }
    if (bmp.size() != desktop.size() || bmp.format() != QImage::Format_RGB32) {
        bmp = QImage(desktop.size(), QImage::Format_RGB32);
        bmp.fill(Qt::black);
    }
}

void TfrmScreenshot::CaptureDesktop()
{
    TimingMark("snapshot-start");
    // The true colours only: the negative is made from them while painting.
    CaptureScreen(bmpDraw);
    TimingMark("snapshot-done");
    for (TDesktopImage* view : Views())
        view->update();
}

// The frame is clipped to the picture, or on a desktop of one window per output, to the part
// its output shows.
void TfrmScreenshot::GetZone(QImage& bmp) const
{
    const QRect zone =
        SelectionBounds().intersected(frameView->area).intersected(QRect(QPoint(0, 0), bmpDraw.size()));
    if (zone.isEmpty()) {
        bmp = QImage();
        return;
    }
    bmp = bmpDraw.copy(zone);
    bmp.setDevicePixelRatio(1);
}

void TfrmScreenshot::SetShowGuides(bool value)
{
    FShowGuides = value;
    UpdateGuides(iLastX, iLastY);
}

// Call after the change: the frame may be a window of its own over the picture, which is then
// drawn again at once where the change shows through it.
void TfrmScreenshot::UpdatePicture(TDesktopImage* view, const QRect& area)
{
    if (area.isEmpty())
        return;
    view->update(area);
    view->FrameChanged(area);
}

QList<TDesktopImage*> TfrmScreenshot::Views() const
{
    return QList<TDesktopImage*>{imgDesktop} + outputViews;
}

// Repaints where column x and row y of the picture are shown (-1: none).
void TfrmScreenshot::UpdateGuides(int x, int y)
{
    for (TDesktopImage* view : Views()) {
        UpdatePicture(view, view->Column(x));
        UpdatePicture(view, view->Row(y));
    }
}

// The frame is kept in picture coordinates by the widget that draws it, which lies in the picture
// of the output the frame was drawn on, in the device pixels there.
void TfrmScreenshot::SetSelectionBounds(int left, int top, int width, int height)
{
    const qreal k = frameView->FrameScale();
    const QPoint at = QPoint(left, top) - frameView->area.topLeft();
    shpSelection->SetBounds(int(std::lround(at.x() * k)), int(std::lround(at.y() * k)),
                            int(std::lround(width * k)), int(std::lround(height * k)));
    frameView->FrameMoved();
    UpdateSizeLabel();
}

QRect TfrmScreenshot::SelectionBounds() const
{
    const QRect b = shpSelection->Bounds();
    const QPoint size = FramePos(QPoint(b.width(), b.height()));
    return QRect(frameView->area.topLeft() + FramePos(b.topLeft()), QSize(size.x(), size.y()));
}

// A position inside the frame widget, in picture pixels.
QPoint TfrmScreenshot::FramePos(QPoint pos) const
{
    const qreal k = frameView->FrameScale();
    return QPoint(int(std::lround(pos.x() / k)), int(std::lround(pos.y() / k)));
}

void TfrmScreenshot::MoveGuides(int x, int y)
{
    // The new positions first: a frame drawn at once shows the guides where they now are.
    const int oldX = iLastX, oldY = iLastY;
    iLastX = x;
    iLastY = y;
    if (x != oldX) {
        UpdateGuides(oldX, -1);
        UpdateGuides(x, -1);
    }
    if (y != oldY) {
        UpdateGuides(-1, oldY);
        UpdateGuides(-1, y);
    }
}

void TfrmScreenshot::imgMouseDown(Qt::MouseButton button, QPoint pos, TDesktopImage* view)
{
    if (button != Qt::LeftButton)
        return;
    iFromX = pos.x();
    iFromY = pos.y();
    bMouseDown = true;
    drawView = view;
}

// A rectangle belongs to the output it was started on: the compositor keeps sending the moves
// there while the button is held, and the part past that output's edge is neither shown nor
// taken (GetZone).
void TfrmScreenshot::imgMouseMove(QPoint pos)
{
    if (bMouseDown) {
        iToX = pos.x();
        iToY = pos.y();
        if (frameView != drawView) {
            frameView = drawView;
            shpSelection->setParent(frameView);
        }
        SetSelectionBounds(std::min(iFromX, iToX), std::min(iFromY, iToY), std::abs(iFromX - iToX),
                           std::abs(iFromY - iToY));
        shpSelection->show();
        UpdateSizeLabel();
    }
    MoveGuides(pos.x(), pos.y());
}

void TfrmScreenshot::imgMouseUp(Qt::MouseButton button)
{
    if (button == Qt::RightButton)
        reject();
    else if (button == Qt::MiddleButton)
        SetShowGuides(!ShowGuides());
    bMouseDown = false;
}

void TfrmScreenshot::shpSelectionMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, QPoint pos)
{
    if (button != Qt::LeftButton)
        return;
    bMouseDownSelection = true;
    const QPoint p = FramePos(pos);
    iFromSelX = p.x();
    iFromSelY = p.y();
}

void TfrmScreenshot::shpSelectionMouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, QPoint pos)
{
    // The pointer in picture coordinates, taken before the frame moves away under it.
    const QPoint p = FramePos(pos);
    const QRect frame = SelectionBounds();
    const QPoint pointer = p + frame.topLeft();
    if (bMouseDownSelection)
        SetSelectionBounds(frame.left() + p.x() - iFromSelX, frame.top() + p.y() - iFromSelY, frame.width(),
                           frame.height());
    MoveGuides(pointer.x(), pointer.y());
}

void TfrmScreenshot::shpSelectionMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, QPoint)
{
    if (button == Qt::RightButton)
        reject();
    else if (button == Qt::MiddleButton)
        SetShowGuides(!ShowGuides());
    bMouseDownSelection = false;
}

void TfrmScreenshot::shpSelectionDblClick()
{
    TimingMark("zone-chosen");
    accept();
}

// ---------------------------------------------------------------------------------------
// Keys and the frame's size

bool TfrmScreenshot::KeyDown(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        reject();
        return true;
    }
    const bool frame = shpSelection->isVisible();
    // Enter takes the frame as a double-click on it does.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (frame && !bMouseDown && !bMouseDownSelection)
            shpSelectionDblClick();
        return true;
    }
    QPoint step;
    switch (key) {
    case Qt::Key_Left:
        step = QPoint(-1, 0);
        break;
    case Qt::Key_Right:
        step = QPoint(1, 0);
        break;
    case Qt::Key_Up:
        step = QPoint(0, -1);
        break;
    case Qt::Key_Down:
        step = QPoint(0, 1);
        break;
    default:
        return false;
    }
    // A picture pixel at a time: the arrows move the frame, with Shift they move its right and
    // bottom sides. Not while the mouse draws or drags it.
    if (!frame || bMouseDown || bMouseDownSelection)
        return true;
    const QRect b = SelectionBounds();
    if (event->modifiers() & Qt::ShiftModifier)
        SetSelectionBounds(b.left(), b.top(), std::max(0, b.width() + step.x()),
                           std::max(0, b.height() + step.y()));
    else
        SetSelectionBounds(b.left() + step.x(), b.top() + step.y(), b.width(), b.height());
    return true;
}

void TfrmScreenshot::keyPressEvent(QKeyEvent* event)
{
    if (!KeyDown(event))
        QDialog::keyPressEvent(event);
}

QString TfrmScreenshot::SizeText() const
{
    // The size of what a double-click takes: the part of the frame on the picture.
    const QRect frame = SelectionBounds();
    const QRect limit = frameView->area.intersected(QRect(QPoint(0, 0), bmpDraw.size()));
    const int w = std::max(0, std::min(frame.x() + frame.width(), limit.x() + limit.width()) -
                                  std::max(frame.x(), limit.x()));
    const int h = std::max(0, std::min(frame.y() + frame.height(), limit.y() + limit.height()) -
                                  std::max(frame.y(), limit.y()));
    return QStringLiteral("%1 \u00d7 %2").arg(w).arg(h);
}

QFont TfrmScreenshot::SizeFont() const
{
    QFont f = font();
    f.setPixelSize(std::max(1, int(std::lround(12 * frameView->ratio))));
    f.setBold(true);
    return f;
}

// Beside the frame, below its bottom-left corner, or above it where the picture ends below; kept
// on the output that shows the frame. In picture pixels, at the size of the screen's text.
QRect TfrmScreenshot::SizeLabelBounds() const
{
    if (!shpSelection->isVisible())
        return QRect();
    const qreal r = frameView->ratio;
    const QFontMetrics metrics(SizeFont());
    const int pad = int(std::lround(3 * r)), gap = int(std::lround(4 * r));
    const QSize size(metrics.horizontalAdvance(SizeText()) + 2 * pad, metrics.height() + 2 * pad);
    const QRect frame = SelectionBounds();
    const QRect area = frameView->area;
    QRect label(QPoint(frame.left(), frame.bottom() + 1 + gap), size);
    if (label.bottom() > area.bottom())
        label.moveBottom(frame.top() - 1 - gap);
    if (label.top() < area.top())
        label.moveTop(std::max(area.top(), frame.top()) + gap);
    label.moveLeft(
        std::clamp(label.left(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    return label;
}

void TfrmScreenshot::DrawSizeLabel(QPainter& p) const
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x25, 0x40));
    p.drawRect(sizeLabel);
    p.setPen(Qt::white);
    p.setFont(SizeFont());
    p.drawText(sizeLabel, Qt::AlignCenter, sizeText);
    p.restore();
}

// Repaints where the label was and where it now is.
void TfrmScreenshot::UpdateSizeLabel()
{
    const QRect old = sizeLabel;
    const QString oldText = sizeText;
    sizeLabel = SizeLabelBounds();
    sizeText = sizeLabel.isEmpty() ? QString() : SizeText();
    if (old == sizeLabel && oldText == sizeText)
        return;
    for (TDesktopImage* view : Views()) {
        UpdatePicture(view, view->Logical(old));
        UpdatePicture(view, view->Logical(sizeLabel));
    }
}
