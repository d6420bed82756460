#pragma once

#include <QByteArray>
#include <QImage>

// Encodes `image` as a GIF file (one frame) with giflib. Pictures of up to 256 colours keep them
// exactly; others are reduced to 256 colours. Pixels with alpha below 128 become the transparent
// colour. Throws EImageError.
QByteArray WriteGif(const QImage& image);
