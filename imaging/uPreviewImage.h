#pragma once

#include "imaging/uGraphic.h"

#include <QImage>
#include <QSize>

// The picture as a preview shows it: scaled to fit `box` with its aspect kept (the size that
// QSize::scaled with Qt::KeepAspectRatio gives, at least 1 × 1). A larger picture is reduced by
// averaging the pixels that each preview pixel covers, read a row at a time from the form the
// picture is kept in, so no copy of the picture's size is made; a smaller one is enlarged
// smoothly. QImage::Format_RGB32, or Format_ARGB32_Premultiplied when the picture has
// transparency. A null image for an empty picture or box.
QImage PreviewImage(const TGraphic& picture, const QSize& box);
