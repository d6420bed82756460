#pragma once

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

    // Applies a quarter turn or a flip and records it. Each new step clears the steps to redo.
    void Apply(TEditedPicture& picture, TInvertibleStep step);
    // Runs change on the picture and records the step, keeping the picture as it was. When change
    // throws, the picture and the history stay as they were.
    void Change(TEditedPicture& picture, const std::function<void(TEditedPicture&)>& change);

    bool CanUndo() const { return !undo.empty(); }
    bool CanRedo() const { return !redo.empty(); }
    // Both do nothing when there is no step to take.
    void Undo(TEditedPicture& picture);
    void Redo(TEditedPicture& picture);
    void Clear();

    int UndoCount() const { return int(undo.size()); }
    int RedoCount() const { return int(redo.size()); }
    // Bytes held by the kept pictures.
    qint64 Bytes() const { return bytes; }
    qint64 Limit() const { return limit; }

    // Bytes of pixel data a picture holds.
    static qint64 PictureBytes(const TPngImage& image);
    static void ApplyStep(TPngImage& image, TInvertibleStep step);

private:
    struct TStep
    {
        bool Kept = false; // holds a picture (else Invertible says what was done)
        TInvertibleStep Invertible = TInvertibleStep::Rotate180;
        TEditedPicture Other; // the picture on the other side of this step
        qint64 Bytes = 0;
    };
    // Takes the step back (undo) or again (redo): a kept picture changes place with the working one.
    void Cross(TEditedPicture& picture, TStep& step, bool back);
    void Push(TStep&& step);
    void Trim();

    qint64 limit;
    qint64 bytes = 0;
    std::deque<TStep> undo; // oldest first
    std::deque<TStep> redo; // the next step to redo last
};
