#pragma once

#include "imaging/uAnnotations.h"
#include "imaging/uPngImage.h"

#include <QtGlobal>

#include <deque>
#include <functional>

// The picture the editor works on, with what goes along with it.
struct TEditedPicture
{
    TPngImage Image;
    // Transparency below 255 was applied: the result has to stay PNG.
    bool Transparent = false;
    // Marks drawn over the picture and not yet part of it.
    TAnnotationModel Annotations;
};

// Steps that are undone by their inverse rather than by a copy of the picture.
enum class TInvertibleStep { RotateRight, RotateLeft, Rotate180, FlipHorizontal, FlipVertical };

// Undo and redo for the steps made on one TEditedPicture. Steps that change pixels keep the
// picture as it was before them; undoing such a step swaps that copy with the picture, so the
// same memory then serves redo. What the kept copies take is held under a limit: when a step goes
// over it, the oldest steps are forgotten (and, should only steps to redo be left, the farthest of
// those).
class TEditHistory
{
public:
    static constexpr qint64 DefaultLimitBytes = qint64(512) * 1024 * 1024;

    explicit TEditHistory(qint64 limitBytes = DefaultLimitBytes) : limit(limitBytes) {}

    // Every step on the whole picture first flattens the annotations into it (the step then works
    // on what the user sees); undoing it brings back the picture and the annotations as they were.
    // Each new step clears the steps to redo.

    // Applies a quarter turn or a flip and records it (with a copy, as Change, while there are
    // annotations to flatten: the inverse could not take them out again).
    void Apply(TEditedPicture& picture, TInvertibleStep step);
    // Runs change on the picture and records the step, keeping the picture as it was. When change
    // throws, the picture and the history stay as they were.
    void Change(TEditedPicture& picture, const std::function<void(TEditedPicture&)>& change);
    // Runs change on the annotations alone (draw, move, resize, delete, edit a text) and records
    // it, keeping only the marks it touched as they were (a change that touched none is no step).
    // When change throws, the annotations and the history stay as they were.
    void Annotate(TEditedPicture& picture, const std::function<void(TAnnotationModel&)>& change);
    // Records as one step what was changed on the annotations since their StartRecording (a drag
    // made with the mouse); nothing when nothing changed.
    void Annotated(TEditedPicture& picture);

    bool CanUndo() const { return !undo.empty(); }
    bool CanRedo() const { return !redo.empty(); }
    // Both do nothing when there is no step to take. True when the picture itself changed (not
    // only its annotations).
    bool Undo(TEditedPicture& picture);
    bool Redo(TEditedPicture& picture);
    void Clear();

    int UndoCount() const { return int(undo.size()); }
    int RedoCount() const { return int(redo.size()); }
    // Bytes held by the kept pictures and marks.
    qint64 Bytes() const { return bytes; }
    qint64 Limit() const { return limit; }

    // Bytes of pixel data a picture holds, and about what a set of annotations takes.
    static qint64 PictureBytes(const TPngImage& image);
    static qint64 AnnotationBytes(const TAnnotationModel& model);
    static qint64 AnnotationBytes(const TAnnotation& annotation);
    static void ApplyStep(TPngImage& image, TInvertibleStep step);

private:
    struct TStep
    {
        bool Kept = false;            // holds a picture (else Invertible says what was done)
        bool AnnotationsOnly = false; // holds the changes to the annotations alone
        TInvertibleStep Invertible = TInvertibleStep::Rotate180;
        TEditedPicture Other; // the picture on the other side of this step
        TAnnotationEdits Edits;
        qint64 Bytes = 0;
    };
    static qint64 EditBytes(const TAnnotationEdits& edits);
    // Takes the step back (undo) or again (redo): a kept picture changes place with the working one.
    // True when the picture changed.
    bool Cross(TEditedPicture& picture, TStep& step, bool back);
    void Push(TStep&& step);
    void Trim();

    qint64 limit;
    qint64 bytes = 0;
    std::deque<TStep> undo; // oldest first
    std::deque<TStep> redo; // the next step to redo last
};
