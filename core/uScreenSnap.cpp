#include "core/uScreenSnap.h"

#include <cstdlib>

namespace {
// The new start of a span [start, start + length) that snaps to [low, high).
int Snap(int start, int length, int low, int high, int distance)
{
    if (std::abs(start - low) <= distance)
        return low;
    if (std::abs(start + length - high) <= distance)
        return high - length;
    return start;
}
} // namespace

QPoint SnapToEdges(const QRect& frame, const QRect& workArea, int distance)
{
    return {Snap(frame.x(), frame.width(), workArea.x(), workArea.x() + workArea.width(), distance),
            Snap(frame.y(), frame.height(), workArea.y(), workArea.y() + workArea.height(), distance)};
}
