// The image kernels with random sizes and arguments, each vector path checked byte for byte
// against the plain reference kernels of the imaging tests (resize, rotate, blur) or against the
// per-pixel definition (grey, alpha, invert).
#include "imaging/GBlur2.h"
#include "imaging/uImageHelper.h"
#include "imaging/uImageKernels.h"
#include "imaging/uPngFunctions.h"
#include "tests/fuzz/uFuzzSupport.h"
#include "tests/imaging/uImagingReference.h"

#include <cmath>

namespace {

// The pixels are compared over a's size in row order, and the first mismatch is named; an empty
// result means they are equal.
QString BitmapDifference(const QImage& a, const QImage& b)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel %1,%2").arg(x).arg(y);
    return {};
}

// The reference of the pixel operations: each pixel of `before` through `op`, alpha by `alpha`.
template <typename Op, typename Alpha>
QString PixelDifference(const TPngImage& before, const TPngImage& after, Op op, Alpha alpha)
{
    for (int y = 0; y < before.Height(); ++y)
        for (int x = 0; x < before.Width(); ++x) {
            // Colour is read at 3 bytes per pixel, and alpha comes from a separate plane. The
            // expected alpha is `alpha` applied to before's alpha, or to 255 when before has none,
            // and `after` has to have an alpha plane.
            const uint8_t* c = before.Scanline(y) + 3 * x;
            uint8_t r = c[0], g = c[1], b = c[2];
            op(r, g, b);
            const uint8_t* d = after.Scanline(y) + 3 * x;
            const int a = before.HasAlpha() ? before.AlphaScanline(y)[x] : 255;
            if (d[0] != r || d[1] != g || d[2] != b || after.AlphaScanline(y)[x] != alpha(a))
                return QStringLiteral("pixel %1,%2").arg(x).arg(y);
        }
    return {};
}

uint8_t SlowMix(int v, long double grey, int strength)
{
    // Both parts are rounded apart. For v=200, grey=100: strength 0 gives 199+0 = 199, and
    // strength 255 gives 0+100 = 100. The sum is capped at 255.
    const long double t =
        std::nearbyint(v / 256.0L * (255 - strength)) + std::nearbyint(grey / 256 * (strength + 1));
    return uint8_t(std::min(255.0L, t));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Gui);
    Fuzz::TReader in(data, size);
    // The first byte modulo 6 picks one of the six cases of the switch below.
    const int op = in.Byte() % 6;
    // The second byte modulo 3 is passed to SetVectorLimit, so the inputs spread over its three
    // settings.
    Kernels::SetVectorLimit(in.Byte() % 3);
    const int colorType = in.Byte() & 1 ? TPngImage::COLOR_RGBALPHA : TPngImage::COLOR_RGB;
    const int width = in.Range(1, 80), height = in.Range(1, 80);
    // The first word is the low half of the seed and the second word the high half.
    const quint32 seed = in.Word() | quint32(in.Word()) << 16;
    const TPngImage src = Reference::RandomPng(colorType, width, height, seed);

    switch (op) {
    case 0: { // resize
        const int toWidth = in.Range(1, 120), toHeight = in.Range(1, 120);
        TPngImage fast;
        TImageHelper::SmoothResize(src, fast, toWidth, toHeight);
        const QString diff = Reference::FirstDifference(fast, Reference::Resize(src, toWidth, toHeight));
        Fuzz::Check(diff.isEmpty(), "resize matches the reference", diff);
        break;
    }
    case 1: { // rotate: quarter turns, whole degrees or any angle
        const int kind = in.Byte() % 3;
        const int16_t raw = int16_t(in.Word());
        // With a remainder from -8 to 8, quarter turns run from -720 to 720. Whole degrees run
        // from -1079 to 1079, and kind 2 steps by 1/64 of a degree from -512 to about 511.98.
        const long double angle = kind == 0   ? 90.0L * (raw % 9)
                                  : kind == 1 ? static_cast<long double>(raw % 1080)
                                              : raw / 64.0L;
        TPngImage fast = src;
        TImageHelper::SmoothRotate(fast, angle);
        const QString diff = Reference::FirstDifference(fast, Reference::Rotate(src, angle));
        Fuzz::Check(diff.isEmpty(), "rotate matches the reference",
                    QStringLiteral("%1: %2").arg(double(angle)).arg(diff));
        break;
    }
    case 2: {                                     // blur
        const double radius = in.Word() / 1024.0; // 0 to 64
        const QImage bitmap = Reference::RandomBitmap(width, height, seed, in.Byte() & 1);
        // Each blur works in place, so both get their own copy of the same bitmap.
        QImage fast = bitmap.copy(), slow = bitmap.copy();
        BlurBitmap(fast, radius);
        // The reference has no rule for a radius of 0: the blur leaves the picture as it is.
        if (radius > 0)
            Reference::Blur(slow, radius);
        const QString diff = BitmapDifference(fast, slow);
        Fuzz::Check(diff.isEmpty(), "blur matches the reference",
                    QStringLiteral("%1: %2").arg(radius).arg(diff));
        break;
    }
    case 3: { // grey
        const int strength = in.Byte();
        TPngImage png = src;
        GreyscalePng(png, uint8_t(strength));
        const auto grey = [&](uint8_t& r, uint8_t& g, uint8_t& b) {
            // The grey value is the rounded weighted sum: r=g=b=100 gives 100, which each channel
            // then mixes with SlowMix.
            const long double v = std::nearbyint(0.3L * r + 0.59L * g + 0.11L * b);
            r = SlowMix(r, v, strength);
            g = SlowMix(g, v, strength);
            b = SlowMix(b, v, strength);
        };
        if (png.HasAlpha()) {
            const QString diff = PixelDifference(src, png, grey, [](int a) { return a; });
            Fuzz::Check(diff.isEmpty(), "grey matches its definition", diff);
        } else {
            // A picture without alpha gets an alpha plane on both sides, because PixelDifference
            // reads after's alpha plane; the alpha is compared unchanged.
            TPngImage withAlpha = png, srcAlpha = src;
            withAlpha.CreateAlpha();
            srcAlpha.CreateAlpha();
            const QString diff = PixelDifference(srcAlpha, withAlpha, grey, [](int a) { return a; });
            Fuzz::Check(diff.isEmpty(), "grey matches its definition", diff);
        }
        break;
    }
    case 4: { // alpha
        const int opacity = in.Byte();
        TPngImage png = src;
        ApplyPngAlpha(png, uint8_t(opacity));
        Fuzz::Check(png.ColorType() == TPngImage::COLOR_RGBALPHA, "alpha gives colour type 6");
        const QString diff = PixelDifference(
            src, png, [](uint8_t&, uint8_t&, uint8_t&) {},
            [&](int a) { return int(std::nearbyint(a / 256.0L * (opacity + 1))); });
        Fuzz::Check(diff.isEmpty(), "alpha matches its definition", diff);
        break;
    }
    case 5: { // invert
        TPngImage png = src;
        InvertPng(png);
        // Inversion has to leave alpha as it was. Each channel becomes 255 minus itself, so 0
        // becomes 255 and 200 becomes 55.
        TPngImage withAlpha = png, srcAlpha = src;
        withAlpha.CreateAlpha();
        srcAlpha.CreateAlpha();
        const QString diff = PixelDifference(
            srcAlpha, withAlpha,
            [](uint8_t& r, uint8_t& g, uint8_t& b) {
                r = 255 - r;
                g = 255 - g;
                b = 255 - b;
            },
            [](int a) { return a; });
        Fuzz::Check(diff.isEmpty(), "invert matches its definition", diff);
        break;
    }
    }
    return 0;
}
