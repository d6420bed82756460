#pragma once

#include <QImage>

#include <array>
#include <cstdint>

// Separable Gaussian blur of a 24-bit bitmap with a truncated, normalised kernel.

inline constexpr int MaxHalfWidth = 100;

struct TBlurKernel
{
    int HalfWidth = 1; // taps on each side of the centre, 1 to MaxHalfWidth
    // Tap weights for -MaxHalfWidth..MaxHalfWidth; only -HalfWidth..HalfWidth are used. Symmetric.
    std::array<float, 2 * MaxHalfWidth + 1> Coefficients{};
    float& operator[](int j) { return Coefficients[std::size_t(j + MaxHalfWidth)]; }
    float operator[](int j) const { return Coefficients[std::size_t(j + MaxHalfWidth)]; }
};

// The kernel of a radius (> 0): e^(-t^2/2) with t = j / radius, normalised in doubles, tails cut
// where together they weigh below granularity / (2 * maxData), then normalised again.
// Radius 30 with (255, 1) gives HalfWidth 89. A radius that is not a finite number throws
// EImageError "The blur radius must be a finite number".
TBlurKernel BuildBlurKernel(double radius, int maxData, int granularity);

// Blurs one line of 3-byte pixels (indexes 0..last) with the kernel; positions outside the line
// repeat its end pixels. `work` holds at least (last + 1) * 3 bytes; the result is copied back to `line`.
void BlurLine(uint8_t* line, int last, const TBlurKernel& kernel, uint8_t* work);

// Blurs the bitmap in place, rows first then columns. Throws EImageError "GBlur only works for
// 24-bit bitmaps" (bitmap unchanged) unless it is QImage::Format_RGB888 or Format_BGR888.
// A radius that is not a finite number throws as BuildBlurKernel; one of 0 or less leaves the
// bitmap unchanged.
void BlurBitmap(QImage& bitmap, double radius);

// v when low <= v <= high, high when v > high, else low.
inline int ClampIndex(int low, int high, int v)
{
    return v > high ? high : (v < low ? low : v);
}

// 255 when x >= 255, 0 when x < 0 (or not a number), else x truncated toward zero.
inline uint8_t SumToByte(double x)
{
    if (x >= 255.0)
        return 255;
    if (!(x >= 0.0))
        return 0;
    return uint8_t(x);
}
