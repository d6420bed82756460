#include "imaging/uPngFunctions.h"

#include <cmath>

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
    const long double grey = RoundEven(0.3L * red + 0.59L * green + 0.11L * blue);
    const int g = int(grey);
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
    for (int y = 0; y < png.Height(); ++y) {
        uint8_t* c = png.Scanline(y);
        for (int x = 0; x < png.Width(); ++x)
            GreyscalePixel(c[3 * x], c[3 * x + 1], c[3 * x + 2], Strength);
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
    for (int y = 0; y < png.Height(); ++y) {
        uint8_t* c = png.Scanline(y);
        for (qsizetype i = 0; i < png.RowBytes(); ++i)
            c[i] = uint8_t(255 - c[i]);
    }
}
