/*
 * Keeps the undo and redo stacks for one edited picture, each step holding either an invertible
 * transform, a full copy of the picture with its annotations, or the recorded annotation edits.
 * Apply, Change, Annotate and Annotated build a step and Push it. Undo and Redo hand the step to
 * Cross, which applies it and moves it to the other stack. bytes is a running total of what every
 * held step costs; Push, Cross and Clear keep it current, and Trim drops steps from the old ends
 * until the total fits the limit.
 */
#include "imaging/uEditHistory.h"

#include "imaging/uImageHelper.h"

#include <utility>

namespace {

TInvertibleStep Inverse(TInvertibleStep step)
{
    switch (step) {
    case TInvertibleStep::RotateRight:
        return TInvertibleStep::RotateLeft;
    case TInvertibleStep::RotateLeft:
        return TInvertibleStep::RotateRight;
    default:
        // The inverse of a half turn or a flip is the same step.
        return step; // a half turn and the flips undo themselves
    }
}

} // namespace

qint64 TEditHistory::PictureBytes(const TPngImage& image)
{
    // The size is figured in 64 bits, so large pictures cannot overflow int. For 100×50 pixels
    // with alpha, pixels is 5000 and the result is 5000 × BytesPerPixel + 5000 plus 4 bytes a
    // palette entry.
    const qint64 pixels = qint64(image.Width()) * image.Height();
    return pixels * image.BytesPerPixel() + (image.HasAlpha() ? pixels : 0) +
           qint64(image.Palette().size()) * qint64(sizeof(QRgb));
}

// What a mark takes in memory: the record itself and the blocks of its points and text, each
// block with the header and the allocator's overhead that come with it.
qint64 TEditHistory::AnnotationBytes(const TAnnotation& a)
{
    // An estimated per-allocation overhead, added once for each non-empty buffer. Points with
    // capacity 4 add 32 + 4 × sizeof(QPointF), and text with capacity 10 adds 32 + 20.
    constexpr qint64 block = 32;
    qint64 total = qint64(sizeof(TAnnotation));
    if (a.Points.capacity() > 0)
        total += block + a.Points.capacity() * qint64(sizeof(QPointF));
    if (a.Text.capacity() > 0)
        total += block + a.Text.capacity() * qint64(sizeof(QChar));
    return total;
}

qint64 TEditHistory::AnnotationBytes(const TAnnotationModel& model)
{
    qint64 total = 0;
    for (const TAnnotation& a : model.Items())
        total += AnnotationBytes(a) + qint64(sizeof(int)); // and its step count
    return total;
}

qint64 TEditHistory::EditBytes(const TAnnotationEdits& edits)
{
    qint64 total = qint64(sizeof(TStep));
    for (const TAnnotationEdit& e : edits)
        total += AnnotationBytes(e.Item) + qint64(sizeof(TAnnotationEdit) - sizeof(TAnnotation));
    return total;
}

void TEditHistory::ApplyStep(TPngImage& image, TInvertibleStep step)
{
    switch (step) {
    case TInvertibleStep::RotateRight:
        TImageHelper::SmoothRotate(image, 90);
        break;
    case TInvertibleStep::RotateLeft:
        TImageHelper::SmoothRotate(image, -90);
        break;
    case TInvertibleStep::Rotate180:
        TImageHelper::SmoothRotate(image, 180);
        break;
    case TInvertibleStep::FlipHorizontal:
        TImageHelper::FlipHorizontal(image);
        break;
    case TInvertibleStep::FlipVertical:
        TImageHelper::FlipVertical(image);
        break;
    }
}

void TEditHistory::Apply(TEditedPicture& picture, TInvertibleStep step)
{
    // Flattening marks into the pixels cannot be taken back by an inverse transform, so a step
    // with marks goes through Change and keeps a copy.
    if (picture.Annotations.Count() > 0) {
        Change(picture, [step](TEditedPicture& p) { ApplyStep(p.Image, step); });
        return;
    }
    ApplyStep(picture.Image, step);
    TStep s;
    s.Invertible = step;
    // An invertible step holds no copy, so its Bytes stays 0.
    Push(std::move(s));
}

void TEditHistory::Change(TEditedPicture& picture, const std::function<void(TEditedPicture&)>& change)
{
    TStep s;
    s.Kept = true;
    // The copy is taken before flattening, so undo brings back both the pixels and the marks as
    // they were.
    s.Other = picture;
    try {
        if (picture.Annotations.Count() > 0) {
            picture.Annotations.FlattenInto(picture.Image);
            picture.Annotations = TAnnotationModel();
        }
        change(picture);
    } catch (...) {
        // The copy is moved back before rethrowing, so the picture is restored and nothing is
        // pushed.
        picture = std::move(s.Other);
        throw;
    }
    // Bytes is computed only after change succeeds, and it measures the kept copy, not the new
    // picture.
    s.Bytes = PictureBytes(s.Other.Image) + AnnotationBytes(s.Other.Annotations);
    Push(std::move(s));
}

void TEditHistory::Annotate(TEditedPicture& picture, const std::function<void(TAnnotationModel&)>& change)
{
    TAnnotationModel& marks = picture.Annotations;
    marks.StartRecording();
    try {
        change(marks);
    } catch (...) {
        TAnnotationEdits made = marks.TakeRecording();
        // true takes the recorded edits backwards, as Undo does.
        marks.Revert(made, true);
        throw;
    }
    Annotated(picture);
}

void TEditHistory::Annotated(TEditedPicture& picture)
{
    TStep s;
    s.Kept = s.AnnotationsOnly = true;
    s.Edits = picture.Annotations.TakeRecording();
    // An empty recording returns before Push, so the redo steps survive a change that touched
    // nothing.
    if (s.Edits.empty())
        return;
    s.Bytes = EditBytes(s.Edits);
    Push(std::move(s));
}

// The running total is kept as steps come and go, so a step costs the same however many
// came before it.
void TEditHistory::Push(TStep&& step)
{
    // Any new step discards the redo steps, so their cost leaves the total first.
    for (const TStep& s : redo)
        bytes -= s.Bytes;
    redo.clear();
    bytes += step.Bytes;
    undo.push_back(std::move(step));
    // Trim can drop the step just pushed when that step alone is over the limit.
    Trim();
}

bool TEditHistory::Cross(TEditedPicture& picture, TStep& step, bool back)
{
    if (!step.Kept) {
        ApplyStep(picture.Image, back ? Inverse(step.Invertible) : step.Invertible);
        return true;
    }
    // The step's cost is taken out and measured again, because after a swap or a revert it holds
    // the picture or edits from the other side, which may differ in size.
    bytes -= step.Bytes;
    if (step.AnnotationsOnly) {
        picture.Annotations.Revert(step.Edits, back);
        step.Bytes = EditBytes(step.Edits);
    } else {
        std::swap(picture, step.Other);
        step.Bytes = PictureBytes(step.Other.Image) + AnnotationBytes(step.Other.Annotations);
    }
    bytes += step.Bytes;
    return !step.AnnotationsOnly;
}

bool TEditHistory::Undo(TEditedPicture& picture)
{
    if (undo.empty())
        return false;
    const bool changed = Cross(picture, undo.back(), true);
    redo.push_back(std::move(undo.back()));
    undo.pop_back();
    // Trim runs again because a swapped copy can be larger than the picture it replaced.
    Trim();
    return changed;
}

bool TEditHistory::Redo(TEditedPicture& picture)
{
    if (redo.empty())
        return false;
    const bool changed = Cross(picture, redo.back(), false);
    undo.push_back(std::move(redo.back()));
    redo.pop_back();
    Trim();
    return changed;
}

void TEditHistory::Clear()
{
    undo.clear();
    redo.clear();
    bytes = 0;
}

void TEditHistory::Trim()
{
    // Undo steps go first, oldest first. Only when none are left are redo steps dropped, from the
    // front, which is the one farthest from the present.
    while (bytes > limit && !undo.empty()) {
        bytes -= undo.front().Bytes;
        undo.pop_front();
    }
    while (bytes > limit && !redo.empty()) {
        bytes -= redo.front().Bytes;
        redo.pop_front();
    }
}
