#pragma once

#include <QPoint>
#include <QRect>

// Where a window lands when it snaps to the screen edges: on each axis, a frame edge within
// `distance` pixels of the same work-area edge (inside or outside) moves onto it; the left and
// top edges win over the right and bottom ones. The frame keeps its size.
QPoint SnapToEdges(const QRect& frame, const QRect& workArea, int distance = 16);
