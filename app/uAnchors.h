#pragma once

#include <QSize>

class QWidget;

// Keeps the children of `panel` at their distances to the panel's edges as it is resized.
// Each child names the edges it keeps in its "anchors" property ("left,top,right", ...); a
// child anchored to neither edge of an axis keeps its centre at the same proportion of the
// panel. The children's positions in the layout file are meant for `designSize`.
void InstallAnchors(QWidget* panel, QSize designSize);
