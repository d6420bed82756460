/*
 * Turns mouse and key input, given in view pixels, into changes of the working picture's
 * annotation model. A press is first checked against the handles of the selected mark, then
 * handled by the tool: Select picks and moves marks, Text opens an in-place line edit, and the
 * other tools begin a new mark. A drag runs against a recording the model starts at the press and
 * becomes one history step at the release through CommitDrag. Single changes such as keys, style
 * and text go through Step. Any press or tool switch first commits a text being typed.
 */
#include "editor/uAnnotationTools.h"

#include "editor/uImageView.h"
#include "imaging/uEditHistory.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <cmath>

TAnnotationTools::TAnnotationTools(TEditedPicture& edited, TEditHistory& steps, TImageView& shown,
                                   QObject* parent)
    : QObject(parent), picture(edited), history(steps), view(shown)
{
}

TAnnotationModel& TAnnotationTools::Model()
{
    return picture.Annotations;
}

// Select (0) is clamped to kind 0, the same kind as Arrow, so callers must not draw with Select;
// Redact (10) gives kind 9, as the assertion requires.
TAnnotationKind TAnnotationTools::KindOf(TEditorTool tool)
{
    // The tools after Select follow the kinds in their order.
    static_assert(int(TEditorTool::Arrow) - 1 == int(TAnnotationKind::Arrow) &&
                  int(TEditorTool::Redact) - 1 == int(TAnnotationKind::Redact));
    return TAnnotationKind(std::max(0, int(tool) - 1));
}

void TAnnotationTools::SetTool(TEditorTool newTool)
{
    // The open text is committed with the tool that opened it before the tool changes.
    CommitText();
    tool = newTool;
}

void TAnnotationTools::SetStyle(const TAnnotationStyle& newStyle)
{
    if (newStyle == style)
        return;
    style = newStyle;
    // While typing, only the field's look follows the style; a new text takes the style when it is
    // committed.
    if (textEdit) {
        StyleTextEdit(style.FontSize, style.Colour);
        return;
    }
    const int selected = Model().Selected();
    // Not during a drag, so a style step cannot cut into the recording a drag is making.
    if (mode == TMode::Idle && selected >= 0) {
        // The selected mark takes the colour the box shows: that of the current tool.
        TAnnotationStyle applied = style;
        applied.Colour = style.ColourOf(KindOf(tool));
        Step([selected, applied](TAnnotationModel& m) { m.SetStyle(selected, applied); });
    }
}

qreal TAnnotationTools::Tolerance() const
{
    // Four screen pixels in picture pixels: 2 at a zoom of 200 %, 8 at 50 %.
    return 4 * 100 / view.Zoom(); // four pixels on the screen
}

bool TAnnotationTools::MouseDown(Qt::MouseButton button, QPoint viewPos)
{
    CommitText();
    if (button != Qt::LeftButton) {
        if (Model().Selected() >= 0) {
            Model().Select(-1);
            emit Changed();
        }
        return false;
    }
    const QPointF p = view.ToPicture(viewPos);
    const int selected = Model().Selected();
    // Handles win over the tool, so a selected mark can be resized with any tool active.
    const QList<QPointF> handles = Model().Handles(selected);
    for (int i = 0; i < handles.size(); ++i) {
        const QPointF d = view.ToView(handles[i]) - QPointF(viewPos);
        // Compared in view pixels as the larger axis distance, so the hit area is a square one
        // pixel wider than the drawn handle.
        if (std::max(std::abs(d.x()), std::abs(d.y())) <= TImageView::HandleRadius + 1) {
            // The recording lets the release turn the whole drag into one step.
            Model().StartRecording();
            mode = TMode::Resizing;
            handle = i;
            moved = false;
            return true;
        }
    }
    if (tool == TEditorTool::Select) {
        const int hit = Model().HitTest(p, Tolerance());
        if (hit < 0) {
            if (selected >= 0) {
                Model().Select(-1);
                emit Changed();
            }
            // A press beside every mark is left to the caller, which drives the selection frame.
            return false;
        }
        Model().Select(hit);
        Model().StartRecording();
        mode = TMode::Moving;
        last = p;
        moved = false;
        emit Changed();
        return true;
    }
    if (tool == TEditorTool::Text) {
        // A click on a text reopens it at its first point; anywhere else starts a new text at the
        // click.
        const int hit = Model().HitTest(p, Tolerance());
        if (hit >= 0 && Model().Items()[hit].Kind == TAnnotationKind::Text)
            OpenText(hit, Model().Items()[hit].Points.value(0));
        else
            OpenText(-1, p);
        return true;
    }
    // Drawing tools start a new mark at the press point with the tool's colour and the current
    // width.
    Model().StartRecording();
    const TAnnotationKind kind = KindOf(tool);
    Model().Begin(kind, p, style.ColourOf(kind), style.Width);
    mode = TMode::Drawing;
    emit Changed();
    return true;
}

bool TAnnotationTools::MouseMove(QPoint viewPos)
{
    const QPointF p = view.ToPicture(viewPos);
    switch (mode) {
    case TMode::Idle:
        return false;
    case TMode::Drawing:
        Model().Extend(p);
        break;
    case TMode::Moving:
        Model().Move(Model().Selected(), p - last);
        // Only a real change of position counts, so a click that selects stays no step.
        moved = moved || p != last;
        last = p;
        break;
    case TMode::Resizing:
        Model().MoveHandle(Model().Selected(), handle, p);
        moved = true;
        break;
    }
    emit Changed();
    return true;
}

bool TAnnotationTools::MouseUp(QPoint viewPos)
{
    switch (mode) {
    case TMode::Idle:
        return false;
    case TMode::Drawing:
        // The release point becomes the mark's last point before it is finished.
        MouseMove(viewPos);
        mode = TMode::Idle;
        Model().Finish(); // a click without a drag leaves nothing, and so no step
        CommitDrag();
        break;
    case TMode::Moving:
    case TMode::Resizing:
        mode = TMode::Idle;
        if (moved)
            CommitDrag();
        else
            Model().TakeRecording(); // a click that selects is no step
        break;
    }
    emit Changed();
    return true;
}

bool TAnnotationTools::DoubleClick(QPoint viewPos)
{
    if (mode != TMode::Idle)
        return false;
    const int hit = Model().HitTest(view.ToPicture(viewPos), Tolerance());
    if (hit < 0 || Model().Items()[hit].Kind != TAnnotationKind::Text)
        return false;
    Model().Select(hit);
    OpenText(hit, Model().Items()[hit].Points.value(0));
    emit Changed();
    return true;
}

bool TAnnotationTools::KeyPress(QKeyEvent* event)
{
    const int selected = Model().Selected();
    if (selected < 0 || mode != TMode::Idle || textEdit)
        return false;
    // A nudge moves by 1 picture pixel, or by 10 with Shift.
    const qreal step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
    QPointF delta;
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // Delete returns at once; the arrow keys fall through to a single move step per press.
        Step([selected](TAnnotationModel& m) { m.Remove(selected); });
        return true;
    case Qt::Key_Left:
        delta = QPointF(-step, 0);
        break;
    case Qt::Key_Right:
        delta = QPointF(step, 0);
        break;
    case Qt::Key_Up:
        delta = QPointF(0, -step);
        break;
    case Qt::Key_Down:
        delta = QPointF(0, step);
        break;
    default:
        return false;
    }
    Step([selected, delta](TAnnotationModel& m) { m.Move(selected, delta); });
    return true;
}

void TAnnotationTools::CommitDrag()
{
    // The history takes the change the model recorded since StartRecording.
    history.Annotated(picture);
    emit Stepped();
}

void TAnnotationTools::Step(const std::function<void(TAnnotationModel&)>& change)
{
    // The change is applied through the history, so it can be undone.
    history.Annotate(picture, change);
    emit Changed();
    emit Stepped();
}

void TAnnotationTools::OpenText(int index, QPointF at)
{
    textIndex = index;
    textAt = at;
    const TAnnotation* existing = index >= 0 ? &Model().Items()[index] : nullptr;
    // The field is a child of the view, placed over the text's position on the screen.
    textEdit = new QLineEdit(&view);
    textEdit->setObjectName(QStringLiteral("edtText"));
    textEdit->setFrame(false);
    // An edited text keeps its own size and colour; a new one takes the style's.
    StyleTextEdit(existing ? existing->FontSize : style.FontSize, existing ? existing->Colour : style.Colour);
    if (existing)
        textEdit->setText(existing->Text);
    textEdit->setMinimumWidth(120);
    textEdit->adjustSize();
    textEdit->move(view.ToView(at).toPoint());
    textEdit->show();
    textEdit->setFocus();
    // Return and leaving the field keep the text; Esc (the field's own) drops it.
    connect(textEdit, &QLineEdit::editingFinished, this, &TAnnotationTools::CommitText);
    // The filter catches Esc before the field gets it.
    textEdit->installEventFilter(this);
}

// The text field shows the text at its size on the screen, in its colour.
void TAnnotationTools::StyleTextEdit(int fontSize, const QColor& colour)
{
    QFont font = textEdit->font();
    // The font is scaled to the zoom: a size of 20 at 150 % gives 30 pixels, never below 1.
    font.setPixelSize(std::max(1, int(std::lround(fontSize * view.Zoom() / 100))));
    textEdit->setFont(font);
    textEdit->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; background: rgba(255, 255, 255, 200); }").arg(colour.name()));
}

void TAnnotationTools::CloseText()
{
    if (!textEdit)
        return;
    QLineEdit* edit = textEdit;
    // The pointer is cleared first, so Editing is false and a second CommitText does nothing while
    // the field goes away.
    textEdit = nullptr;
    const bool hadFocus = edit->hasFocus();
    // Disconnecting before hiding keeps the focus loss from emitting editingFinished into
    // CommitText again.
    edit->disconnect(this);
    edit->removeEventFilter(this);
    edit->hide();
    // Deleted later, since this can run inside the field's own signal or event.
    edit->deleteLater();
    // The view gets the focus back so the keys keep reaching the editor.
    if (hadFocus)
        view.setFocus();
}

void TAnnotationTools::CommitText()
{
    if (!textEdit)
        return;
    // Read before CloseText lets go of the field.
    const QString text = textEdit->text();
    CloseText();
    // A new empty text makes nothing, an existing text emptied is removed, and an unchanged text
    // makes no step.
    if (textIndex < 0) {
        if (text.isEmpty())
            return;
        TAnnotation a;
        a.Kind = TAnnotationKind::Text;
        a.Points = {textAt};
        a.Colour = style.Colour;
        a.Width = style.Width;
        a.FontSize = style.FontSize;
        a.Filled = style.Filled;
        a.Text = text;
        Step([a](TAnnotationModel& m) { m.Add(a); });
    } else if (text.isEmpty()) {
        Step([index = textIndex](TAnnotationModel& m) { m.Remove(index); });
    } else if (text != Model().Items().value(textIndex).Text) {
        Step([index = textIndex, text](TAnnotationModel& m) { m.SetText(index, text); });
    }
}

void TAnnotationTools::Reset()
{
    mode = TMode::Idle;
    Model().TakeRecording(); // what a drag changed stays, without a step
    CloseText();
}

bool TAnnotationTools::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == textEdit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        CloseText();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
