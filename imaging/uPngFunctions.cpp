#include "imaging/uPngFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Halves to even, as every rounding of the image code.
inline long double RoundEven(long double v)
{
    return std::nearbyint(v);
}

// round(v / 256 * m) for whole v and m: exact, so it can be done in integers.
inline int ScaleRound(int v, int m)
{
    const int t = v * m;
    int q = t >> 8;
    const int rem = t & 255;
    if (rem > 128 || (rem == 128 && (q & 1)))
        ++q;
    return q;
}

// Every alpha a becomes round(a / 256 * m), halves to even; whole planes at a time so the loop vectorises.
__attribute__((target_clones("avx2", "default"))) void ScaleAlphaPlane(uint8_t* alpha, qsizetype n, int m)
{
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned t = unsigned(alpha[i]) * unsigned(m);
        const unsigned q = t >> 8, rem = t & 255;
        alpha[i] = uint8_t(q + ((rem > 128) | ((rem == 128) & q)));
    }
}

__attribute__((target_clones("avx2", "default"))) void InvertPlane(uint8_t* c, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        c[i] = uint8_t(255 - c[i]);
}

// The grey value of each pixel, from the exact sum 30 r + 59 g + 11 b (hundredths): away from a
// half the extended-precision formula rounds the same way; halves are marked in `tie` for it.
__attribute__((target_clones("avx2", "default"))) void GreyRow(const uint8_t* rgb, int n, uint8_t* grey,
                                                               uint8_t* tie)
{
    // 16-bit lanes: the sum is at most 25500, and sum / 100 is the high half of sum * 5243 shifted by 3.
    for (int x = 0; x < n; ++x) {
        const uint16_t sum = uint16_t(30 * rgb[3 * x] + 59 * rgb[3 * x + 1] + 11 * rgb[3 * x + 2]);
        const uint16_t q = uint16_t(uint16_t((uint32_t(sum) * 5243u) >> 16) >> 3);
        const uint16_t rem = uint16_t(sum - 100 * q);
        grey[x] = uint8_t(q + (rem > 50));
        tie[x] = rem == 50;
    }
}

__attribute__((target_clones("avx2", "default"))) void MixRow(uint8_t* rgb, int n, const uint8_t* grey,
                                                              int strength)
{
    if (strength == 255) {
        for (int x = 0; x < n; ++x)
            rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = grey[x];
        return;
    }
    for (int x = 0; x < n; ++x)
        for (int k = 0; k < 3; ++k) {
            const unsigned t = unsigned(rgb[3 * x + k]) * unsigned(255 - strength);
            const unsigned u = unsigned(grey[x]) * unsigned(strength + 1);
            const unsigned a = (t >> 8) + (((t & 255) > 128) | (((t & 255) == 128) & (t >> 8)));
            const unsigned b = (u >> 8) + (((u & 255) > 128) | (((u & 255) == 128) & (u >> 8)));
            rgb[3 * x + k] = uint8_t(std::min(a + b, 255u));
        }
}

int ExtendedGrey(int red, int green, int blue)
{
    return int(RoundEven(0.3L * red + 0.59L * green + 0.11L * blue));
}

bool SameColour(const uint8_t* rgb, QRgb c)
{
    return rgb[0] == qRed(c) && rgb[1] == qGreen(c) && rgb[2] == qBlue(c);
}

} // namespace

void ApplyPngAlpha(TPngImage& png, uint8_t Opacity)
{
    const bool bit = png.TransparencyMode() == TPngImage::ptmBit;
    const QRgb transparent = png.TransparentColor();
    const int type = png.ColorType();
    if (type == TPngImage::COLOR_GRAYSCALE || type == TPngImage::COLOR_PALETTE) {
        TPngImage rebuilt(TPngImage::COLOR_RGBALPHA, 8, png.Width(), png.Height());
        const QList<QRgb>& palette = png.Palette();
        for (int y = 0; y < png.Height(); ++y) {
            const uint8_t* src = png.Scanline(y);
            uint8_t* c = rebuilt.Scanline(y);
            uint8_t* a = rebuilt.AlphaScanline(y);
            for (int x = 0; x < png.Width(); ++x) {
                QRgb colour;
                if (type == TPngImage::COLOR_PALETTE)
                    colour = src[x] < palette.size() ? palette[src[x]] : qRgb(0, 0, 0);
                else
                    colour = qRgb(src[x], src[x], src[x]);
                c[3 * x] = uint8_t(qRed(colour));
                c[3 * x + 1] = uint8_t(qGreen(colour));
                c[3 * x + 2] = uint8_t(qBlue(colour));
                a[x] = bit && SameColour(c + 3 * x, transparent) ? 0 : Opacity;
            }
        }
        png.Swap(rebuilt);
        return;
    }
    if (type == TPngImage::COLOR_RGB)
        png.CreateAlpha();
    if (!bit) {
        ScaleAlphaPlane(png.AlphaScanline(0), qsizetype(png.Width()) * png.Height(), Opacity + 1);
        return;
    }
    const bool rgb = png.BytesPerPixel() == 3;
    for (int y = 0; y < png.Height(); ++y) {
        const uint8_t* c = png.Scanline(y);
        uint8_t* a = png.AlphaScanline(y);
        for (int x = 0; x < png.Width(); ++x) {
            const bool isTransparent =
                bit && (rgb ? SameColour(c + 3 * x, transparent) : c[x] == qRed(transparent));
            a[x] = isTransparent ? 0 : uint8_t(ScaleRound(a[x], Opacity + 1));
        }
    }
}

void GreyscalePixel(uint8_t& red, uint8_t& green, uint8_t& blue, uint8_t Strength)
{
    const int g = ExtendedGrey(red, green, blue);
    const auto mix = [&](int v) {
        const int r = ScaleRound(v, 255 - Strength) + ScaleRound(g, Strength + 1);
        return uint8_t(r > 255 ? 255 : r);
    };
    red = mix(red);
    green = mix(green);
    blue = mix(blue);
}

void GreyscalePng(TPngImage& png, uint8_t Strength)
{
    const int type = png.ColorType();
    if (type == TPngImage::COLOR_GRAYSCALE || type == TPngImage::COLOR_GRAYSCALEALPHA)
        return;
    if (type == TPngImage::COLOR_PALETTE) {
        QList<QRgb> palette = png.Palette();
        for (QRgb& entry : palette) {
            uint8_t r = uint8_t(qRed(entry)), g = uint8_t(qGreen(entry)), b = uint8_t(qBlue(entry));
            GreyscalePixel(r, g, b, Strength);
            entry = qRgba(r, g, b, qAlpha(entry));
        }
        png.SetPalette(palette);
        return;
    }
    const int w = png.Width();
    std::vector<uint8_t> grey(static_cast<size_t>(w)), tie(static_cast<size_t>(w));
    for (int y = 0; y < png.Height(); ++y) {
        uint8_t* c = png.Scanline(y);
        GreyRow(c, w, grey.data(), tie.data());
        for (const uint8_t* t = tie.data();
             (t = static_cast<const uint8_t*>(std::memchr(t, 1, size_t(tie.data() + w - t)))); ++t) {
            const qsizetype x = t - tie.data();
            grey[size_t(x)] = uint8_t(ExtendedGrey(c[3 * x], c[3 * x + 1], c[3 * x + 2]));
        }
        MixRow(c, w, grey.data(), Strength);
    }
}

void InvertPixel(uint8_t& red, uint8_t& green, uint8_t& blue)
{
    red = uint8_t(255 - red);
    green = uint8_t(255 - green);
    blue = uint8_t(255 - blue);
}

void InvertPng(TPngImage& png)
{
    if (png.ColorType() == TPngImage::COLOR_PALETTE) {
        QList<QRgb> palette = png.Palette();
        for (QRgb& entry : palette)
            entry = qRgba(255 - qRed(entry), 255 - qGreen(entry), 255 - qBlue(entry), qAlpha(entry));
        png.SetPalette(palette);
        return;
    }
    InvertPlane(png.Scanline(0), png.RowBytes() * png.Height());
}
