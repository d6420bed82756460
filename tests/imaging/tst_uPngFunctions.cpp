/*
 * Checks ApplyPngAlpha, GreyscalePng and InvertPng on small TPngImage pictures built in place,
 * mostly against rounding formulas written out in long double. Colour bytes are read through
 * Scanline and alpha through the separate AlphaScanline rows, so each check names one byte of one
 * channel. The greyscale tests run once for each vector level chosen with Kernels::SetVectorLimit.
 * They put the limit back to 2 afterwards, because the setting outlasts the test that made it.
 */
#include "imaging/uImageKernels.h"
#include "imaging/uPngFunctions.h"
#include "tests/imaging/uImagingReference.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

namespace {
// Builds an 8-bit picture of the given colour type and size with every pixel set to rgb. Types
// that store three colour bytes get all three; other types get the red value alone as their single
// byte, a grey level or a palette index. Pictures with an alpha row get alpha in every pixel; for
// other types the argument is ignored.
TPngImage Filled(int colorType, int w, int h, QRgb rgb, int alpha = 255)
{
    TPngImage png(colorType, 8, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (png.BytesPerPixel() == 3) {
                png.Scanline(y)[3 * x] = uint8_t(qRed(rgb));
                png.Scanline(y)[3 * x + 1] = uint8_t(qGreen(rgb));
                png.Scanline(y)[3 * x + 2] = uint8_t(qBlue(rgb));
            } else {
                png.Scanline(y)[x] = uint8_t(qRed(rgb));
            }
        }
        if (png.HasAlpha())
            std::memset(png.AlphaScanline(y), alpha, size_t(w));
    }
    return png;
}

// Collects the distinct alpha values of the whole picture, so a test can check that every pixel
// ended on one value by comparing against a one-element set; call it only on a picture with an
// alpha row.
QSet<int> Alphas(const TPngImage& png)
{
    QSet<int> out;
    for (int y = 0; y < png.Height(); ++y)
        for (int x = 0; x < png.Width(); ++x)
            out << png.AlphaScanline(y)[x];
    return out;
}

// The pixel functions written out one pixel at a time in extended precision.
void SlowGreyscale(uint8_t& r, uint8_t& g, uint8_t& b, int strength)
{
    // nearbyint rounds halves to even under the default rounding mode, so red 255 alone gives 76.5
    // and then 76.
    const long double grey = std::nearbyint(0.3L * r + 0.59L * g + 0.11L * b);
    // Blends a channel with the grey: the channel keeps (255 − strength) / 256 and the grey gets
    // (strength + 1) / 256, each part rounded on its own. At strength 255 this is round(0) +
    // round(grey), pure grey; at strength 0 with v = grey = 255 it is 254 + 1 = 255.
    const auto mix = [&](int v) {
        const long double t =
            std::nearbyint(v / 256.0L * (255 - strength)) + std::nearbyint(grey / 256 * (strength + 1));
        // The cap is needed because the two parts are rounded separately, so their sum can exceed
        // the unrounded blend.
        return uint8_t(std::min(255.0L, t));
    };
    const uint8_t nr = mix(r), ng = mix(g), nb = mix(b);
    r = nr;
    g = ng;
    b = nb;
}
} // namespace

// Each slot runs as its own test case; a slot ending in _data supplies the rows its namesake runs
// once per row.
class TestPngFunctions : public QObject
{
    Q_OBJECT
private slots:
    void AlphaOfTruecolour_data();
    void AlphaOfTruecolour();
    void AlphaOfPaletteAndGrey_data();
    void AlphaOfPaletteAndGrey();
    void AlphaWithTransparentColour();
    void AlphaMatchesDefinition();

    void Greyscale_data();
    void Greyscale();
    void GreyscaleMatchesDefinition();
    void GreyOfEveryColour();
    void GreyscalePaletteAndGrey();

    void Invert();
};

void TestPngFunctions::AlphaOfTruecolour_data()
{
    QTest::addColumn<int>("colorType");
    QTest::addColumn<QList<int>>("opacities");
    QTest::addColumn<int>("alpha");
    // For an opaque pixel the expected alpha is round(255 / 256 × (opacity + 1)): 127 gives 127.5,
    // which ties to even 128; 0 gives 0.996, so 1; 255 gives exactly 255.
    QTest::newRow("127: tie to even") << 2 << QList<int>{127} << 128;
    QTest::newRow("0") << 2 << QList<int>{0} << 1;
    QTest::newRow("255") << 2 << QList<int>{255} << 255;
    // The second 127 works on alpha 128: 128 / 256 × 128 = 64.
    QTest::newRow("127 twice compounds") << 2 << QList<int>{127, 127} << 64;
    // Type 6 starts at alpha 255 from Filled, so it must match the type 2 row that gains its
    // alpha.
    QTest::newRow("with alpha already") << 6 << QList<int>{127} << 128;
}

void TestPngFunctions::AlphaOfTruecolour()
{
    QFETCH(int, colorType);
    QFETCH(QList<int>, opacities);
    QFETCH(int, alpha);
    TPngImage png = Filled(colorType, 7, 5, qRgb(9, 8, 7));
    for (int o : opacities)
        ApplyPngAlpha(png, uint8_t(o));
    QCOMPARE(png.ColorType(), 6);
    QCOMPARE(Alphas(png), QSet<int>{alpha});
    // Row 4, column 6 is the last pixel; its green byte 8 shows the colour survives the change to
    // type 6.
    QCOMPARE(int(png.Scanline(4)[3 * 6 + 1]), 8);
}

void TestPngFunctions::AlphaOfPaletteAndGrey_data()
{
    QTest::addColumn<int>("colorType");
    QTest::addColumn<int>("opacity");
    QTest::newRow("palette, 0") << 3 << 0;
    QTest::newRow("palette, 127") << 3 << 127;
    QTest::newRow("grey, 200") << 0 << 200;
}

void TestPngFunctions::AlphaOfPaletteAndGrey()
{
    QFETCH(int, colorType);
    QFETCH(int, opacity);
    TPngImage png(colorType, 8, 2, 1);
    png.Scanline(0)[0] = 0;
    // Pixel 0 stays 0, palette entry (1, 2, 3) or black; pixel 1 is entry 1 or grey 90, and either
    // must come out with red 90.
    png.Scanline(0)[1] = colorType == 3 ? 1 : 90;
    if (colorType == 3)
        png.SetPalette({qRgb(1, 2, 3), qRgb(90, 90, 90)});
    ApplyPngAlpha(png, uint8_t(opacity));
    QCOMPARE(png.ColorType(), 6);
    // Here the expected alpha is the opacity itself, 127 included, where the truecolour rows
    // expect 128.
    QCOMPARE(Alphas(png), QSet<int>{opacity});
    // Byte 3 is pixel 1's red after conversion to three bytes per pixel; byte 2 is pixel 0's blue,
    // 3 from palette entry 0.
    QCOMPARE(int(png.Scanline(0)[3]), 90);
    if (colorType == 3)
        QCOMPARE(int(png.Scanline(0)[2]), 3);
}

void TestPngFunctions::AlphaWithTransparentColour()
{
    // Truecolour with a tRNS colour: exactly the pixels of that colour become transparent.
    TPngImage png = Filled(2, 3, 1, qRgb(5, 5, 5));
    // Pixel 1 becomes (1, 5, 5), one byte off the transparent colour, so it keeps the rounded
    // opacity while pixels 0 and 2 match exactly.
    png.Scanline(0)[3] = 1;
    png.SetTransparentColor(qRgb(5, 5, 5));
    ApplyPngAlpha(png, 127);
    QCOMPARE(int(png.AlphaScanline(0)[0]), 0);
    QCOMPARE(int(png.AlphaScanline(0)[1]), 128);
    QCOMPARE(int(png.AlphaScanline(0)[2]), 0);

    // A palette with one transparent entry: that entry's pixels get 0, the rest the opacity.
    TPngImage pal(3, 8, 3, 1);
    pal.SetPalette({qRgba(0, 0, 0, 0), qRgb(200, 100, 0)});
    // Pixels 0 and 2 are never written, so the test expects a new row to start at index 0, the
    // transparent entry.
    pal.Scanline(0)[1] = 1;
    ApplyPngAlpha(pal, 77);
    QCOMPARE(int(pal.AlphaScanline(0)[0]), 0);
    QCOMPARE(int(pal.AlphaScanline(0)[1]), 77);
    QCOMPARE(int(pal.AlphaScanline(0)[2]), 0);

    // A grey picture with a transparent grey.
    TPngImage grey(0, 8, 2, 1);
    // Pixel 0 keeps grey 0, not the transparent 50, so it stays opaque.
    grey.Scanline(0)[1] = 50;
    grey.SetTransparentColor(qRgb(50, 50, 50));
    ApplyPngAlpha(grey, 255);
    QCOMPARE(int(grey.AlphaScanline(0)[0]), 255);
    QCOMPARE(int(grey.AlphaScanline(0)[1]), 0);
}

void TestPngFunctions::AlphaMatchesDefinition()
{
    // Every alpha value with every opacity against round(alpha / 256 * (opacity + 1)).
    TPngImage png(6, 8, 256, 256);
    // Every row holds alphas 0 to 255 across, so any one row covers all inputs.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            png.AlphaScanline(y)[x] = uint8_t(x);
    // Steps of 17 hit 0, 255 and fourteen values between; each opacity works on a fresh copy.
    for (int opacity = 0; opacity < 256; opacity += 17) {
        TPngImage copy = png;
        ApplyPngAlpha(copy, uint8_t(opacity));
        // Reads the row numbered opacity, spreading checks over rows; alpha 128 at opacity 0 gives
        // 0.5, which ties to 0.
        for (int a = 0; a < 256; ++a)
            QCOMPARE(int(copy.AlphaScanline(opacity)[a]), int(std::nearbyint(a / 256.0L * (opacity + 1))));
    }
}

void TestPngFunctions::Greyscale_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<int>("grey");
    // 0.3 × 255 = 76.5 ties to even 76; 0.59 × 255 = 150.45 rounds to 150; white sums to exactly
    // 255.
    QTest::newRow("red: 76.5 to even") << qRgb(255, 0, 0) << 76;
    QTest::newRow("green") << qRgb(0, 255, 0) << 150;
    QTest::newRow("white") << qRgb(255, 255, 255) << 255;
}

void TestPngFunctions::Greyscale()
{
    QFETCH(QRgb, colour);
    QFETCH(int, grey);
    for (int type : {2, 6}) {
        // Strength 255 gives pure grey; alpha 33 lets type 6 show its alpha row is left alone.
        TPngImage png = Filled(type, 3, 2, colour, 33);
        GreyscalePng(png, 255);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(int(png.Scanline(1)[3 * 2 + k]), grey);
        if (png.HasAlpha())
            QCOMPARE(Alphas(png), QSet<int>{33});
    }
}

void TestPngFunctions::GreyscaleMatchesDefinition()
{
    // Every vector path and the plain code; 300 leaves short ends of rows to the plain code.
    const TPngImage src = Reference::RandomPng(6, 300, 200, 3);
    for (int level : {2, 1, 0}) {
        // Levels run in the order 2, 1, 0, and each must agree with SlowGreyscale to the byte.
        Kernels::SetVectorLimit(level);
        // 255 and 0 are the ends of the blend; 127 and 200 fall between.
        for (int strength : {255, 0, 127, 200}) {
            TPngImage png = src;
            GreyscalePng(png, uint8_t(strength));
            for (int y = 0; y < png.Height(); ++y)
                for (int x = 0; x < png.Width(); ++x) {
                    uint8_t r = src.Scanline(y)[3 * x], g = src.Scanline(y)[3 * x + 1],
                            b = src.Scanline(y)[3 * x + 2];
                    SlowGreyscale(r, g, b, strength);
                    const uint8_t* p = png.Scanline(y) + 3 * x;
                    if (p[0] != r || p[1] != g || p[2] != b)
                        QFAIL(qPrintable(QStringLiteral("level %1, strength %2, pixel %3,%4")
                                             .arg(level)
                                             .arg(strength)
                                             .arg(x)
                                             .arg(y)));
                }
            // Treats the alpha rows as one block of 300 × 200 bytes from row 0, all of which must
            // be unchanged.
            QCOMPARE(std::memcmp(png.AlphaScanline(0), src.AlphaScanline(0), 300 * 200), 0);
        }
    }
    // Puts the limit back so a later test does not inherit level 0.
    Kernels::SetVectorLimit(2);
}

void TestPngFunctions::GreyOfEveryColour()
{
    // All 2^24 colours, one per pixel: the grey value of each path against extended precision.
    // The odd width leaves short ends of rows to the plain code too.
    TPngImage src(2, 8, 4111, 4082);
    std::vector<uint8_t> expected(size_t(1) << 24);
    for (int i = 0; i < (1 << 24); ++i) {
        const int r = i >> 16, g = (i >> 8) & 255, b = i & 255;
        // Colour i goes to pixel i counted from row 0 across row ends, so the colour rows are used
        // as one block of three bytes per pixel.
        uint8_t* p = src.Scanline(0) + 3 * qsizetype(i);
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
        // The same formula SlowGreyscale applies at strength 255, ties to even.
        expected[size_t(i)] = uint8_t(std::nearbyint(0.3L * r + 0.59L * g + 0.11L * b));
    }
    for (int level : {2, 1, 0}) {
        Kernels::SetVectorLimit(level);
        TPngImage png = src;
        GreyscalePng(png, 255);
        for (int i = 0; i < (1 << 24); ++i) {
            const uint8_t* p = png.Scanline(0) + 3 * qsizetype(i);
            const int grey = expected[size_t(i)];
            if (p[0] != grey || p[1] != grey || p[2] != grey)
                QFAIL(qPrintable(QStringLiteral("level %1: colour %2,%3,%4 became %5 instead of %6")
                                     .arg(level)
                                     .arg(i >> 16)
                                     .arg((i >> 8) & 255)
                                     .arg(i & 255)
                                     .arg(p[0])
                                     .arg(grey)));
        }
    }
    Kernels::SetVectorLimit(2);
}

void TestPngFunctions::GreyscalePaletteAndGrey()
{
    TPngImage pal(3, 8, 1, 1);
    pal.SetPalette({qRgba(255, 0, 0, 10), qRgb(0, 255, 0)});
    GreyscalePng(pal, 255);
    // Palette entries turn grey like pixels, 76 for red and 150 for green, and keep their alpha
    // 10.
    QCOMPARE(pal.Palette(), (QList<QRgb>{qRgba(76, 76, 76, 10), qRgb(150, 150, 150)}));
    TPngImage grey(4, 8, 1, 1);
    grey.Scanline(0)[0] = 9;
    GreyscalePng(grey, 255);
    // A grey-and-alpha picture is grey already, so its value 9 must stay.
    QCOMPARE(int(grey.Scanline(0)[0]), 9);
}

void TestPngFunctions::Invert()
{
    TPngImage png = Filled(6, 5, 3, qRgb(10, 20, 30), 40);
    InvertPng(png);
    // Bytes 12 to 14 are pixel 4 of row 2; each channel becomes 255 minus itself while alpha 40
    // stays.
    QCOMPARE(int(png.Scanline(2)[12]), 245);
    QCOMPARE(int(png.Scanline(2)[13]), 235);
    QCOMPARE(int(png.Scanline(2)[14]), 225);
    QCOMPARE(Alphas(png), QSet<int>{40});
    TPngImage pal(3, 8, 1, 1);
    pal.SetPalette({qRgba(0, 100, 255, 0)});
    InvertPng(pal);
    // Entry channels are inverted with alpha 0 kept, and the pixel's index 0 is left alone.
    QCOMPARE(pal.Palette(), QList<QRgb>{qRgba(255, 155, 0, 0)});
    QCOMPARE(int(pal.Scanline(0)[0]), 0);
}

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestPngFunctions)
#include "tst_uPngFunctions.moc"
