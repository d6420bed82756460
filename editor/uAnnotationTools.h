#pragma once

#include "imaging/uAnnotations.h"

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QKeyEvent;
class QLineEdit;
class TEditHistory;
class TImageView;
struct TEditedPicture;

// The editor's tools, from Select to Redact.
enum class TEditorTool {
    Select,
    Arrow,
    Line,
    Rectangle,
    Ellipse,
    Pen,
    Highlighter,
    Text,
    Step,
    Pixelate,
    Redact
};

// What the mouse and the keys do to the annotations of the working picture, in the view's
// pixels: draw with the chosen tool, select, move, resize by the handles, delete, nudge, type
// and edit texts in place. Every finished change is one step of the history; a drag becomes a
// step at the release. The Select tool hands a press beside every annotation back to the caller
// (the selection frame's own behaviour).
class TAnnotationTools : public QObject
{
    Q_OBJECT
public:
    TAnnotationTools(TEditedPicture& picture, TEditHistory& history, TImageView& view,
                     QObject* parent = nullptr);

    TEditorTool Tool() const { return tool; }
    void SetTool(TEditorTool newTool);
    const TAnnotationStyle& Style() const { return style; }
    // The style of the next marks; the selected mark takes it too (one step).
    void SetStyle(const TAnnotationStyle& newStyle);

    // Mouse steps in view pixels; false when the event is not the tools' (the frame's then).
    bool MouseDown(Qt::MouseButton button, QPoint viewPos);
    bool MouseMove(QPoint viewPos);
    bool MouseUp(QPoint viewPos);
    bool DoubleClick(QPoint viewPos);
    // Delete (or Backspace) removes the selected mark; the arrows nudge it by a pixel of the
    // picture, by ten with Shift. False for other keys or without a selection.
    bool KeyPress(QKeyEvent* event);

    // The text being typed becomes a step (nothing when none is).
    void CommitText();
    // Ends a drag and closes the text field without a step (the picture changed underneath).
    void Reset();
    bool Editing() const { return !textEdit.isNull(); }

    // The kind of mark a drawing tool makes (Select makes none).
    static TAnnotationKind KindOf(TEditorTool tool);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The annotations or the selection changed: the view draws them again.
    void Changed();
    // A step went into the history.
    void Stepped();

private:
    enum class TMode { Idle, Drawing, Moving, Resizing };
    TAnnotationModel& Model();
    // Records the change made since the press (the model recorded it).
    void CommitDrag();
    void Step(const std::function<void(TAnnotationModel&)>& change);
    // Opens the text field over a text (index) or where a new one starts (index -1).
    void OpenText(int index, QPointF at);
    void StyleTextEdit(int fontSize, const QColor& colour);
    void CloseText();
    qreal Tolerance() const;

    TEditedPicture& picture;
    TEditHistory& history;
    TImageView& view;
    TEditorTool tool = TEditorTool::Select;
    TAnnotationStyle style;
    TMode mode = TMode::Idle;
    QPointF last;
    int handle = -1;
    bool moved = false;
    QPointer<QLineEdit> textEdit;
    int textIndex = -1;
    QPointF textAt;
};
