#pragma once

#include "imaging/uPngImage.h"

#include <QImage>

// Plain, slow versions of the blur, the resize and the rotation, written straight from their
// definitions, one pixel and one tap at a time. The fast kernels must match them byte for byte.
namespace Reference {

// Half-width and coefficients (index j + 100) of the blur kernel of a radius.
int BlurKernel(double radius, float coefficients[201]);
// Gaussian blur of a 24-bit bitmap, rows first, then columns, edges repeated.
void Blur(QImage& bitmap, double radius);
// Bilinear resize of a type 2 or 6 picture.
TPngImage Resize(const TPngImage& src, int width, int height);
// Rotation of a type 2 or 6 picture by any angle (quarter turns exact).
TPngImage Rotate(const TPngImage& src, long double angle);

// A picture of random bytes (alpha too for type 6), repeatable from the seed.
TPngImage RandomPng(int colorType, int width, int height, quint32 seed);
// A 24-bit bitmap of random bytes; `smooth` gives a photo-like picture instead of noise.
QImage RandomBitmap(int width, int height, quint32 seed, bool smooth = false);
// A PNG decoded the way the program did before it read PNG files itself: the toolkit's reader
// gives 32-bit pixels (an index for a palette), which are copied into the planes; the single
// transparent colour of types 0 and 2 is kept as such. Throws EImageError.
TPngImage DecodePngThroughQt(const QByteArray& data);
// Position of the first difference between two pictures' planes, or an empty text when equal.
QString FirstDifference(const TPngImage& a, const TPngImage& b);

} // namespace Reference
