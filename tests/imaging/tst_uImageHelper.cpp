/*
 * Tests TImageHelper's smooth resize and rotation, its choice of file kind from a name, and its
 * palette-to-alpha conversion on TPngImage pictures. Small hand-built pictures check exact values;
 * random pictures are compared pixel for pixel with Reference::Resize and Reference::Rotate, under
 * the widest vector code and the plain code that Kernels::SetVectorLimit selects. Resize and
 * rotation accept only colour types 2 and 6; other types must be refused with the picture left
 * unchanged. In address-sanitizer builds the largest cases are dropped.
 */
#include "imaging/uImageHelper.h"
#include "imaging/uImageKernels.h"
#include "tests/imaging/uImagingReference.h"
#include "tests/support/uRecordingDialogs.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

Q_DECLARE_METATYPE(TGraphicTypeEnum)

namespace {
// A truecolour picture (with alpha for type 6) whose every channel of pixel (x, y) is rows[y][x].
TPngImage Grey(int colorType, const QList<QList<int>>& rows)
{
    // The width comes from the first row and the height from the row count, so every row must be
    // at least as long as the first. Setting all three RGB bytes and the separate alpha plane to
    // one value lets any channel be checked against the same list.
    TPngImage png(colorType, 8, int(rows[0].size()), int(rows.size()));
    for (int y = 0; y < png.Height(); ++y)
        for (int x = 0; x < png.Width(); ++x) {
            std::memset(png.Scanline(y) + 3 * x, rows[y][x], 3);
            if (png.HasAlpha())
                png.AlphaScanline(y)[x] = uint8_t(rows[y][x]);
        }
    return png;
}

// Channels 0 to 2 come from the 3-byte RGB samples and channel 3 from the alpha plane, so channel
// 3 needs a picture with alpha.
QList<int> Row(const TPngImage& png, int y, int channel = 0)
{
    QList<int> out;
    for (int x = 0; x < png.Width(); ++x)
        out << (channel < 3 ? png.Scanline(y)[3 * x + channel] : png.AlphaScanline(y)[x]);
    return out;
}

#ifdef __SANITIZE_ADDRESS__
// True in address-sanitizer builds, where the largest pictures are skipped to keep run time down.
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
} // namespace

class TestImageHelper : public QObject
{
    Q_OBJECT
private slots:
    void GetGraphicType_data();
    void GetGraphicType();

    void ResizeExamples_data();
    void ResizeExamples();
    void ResizeSingleLineAndZeroSide();
    void ResizeMatchesReference_data();
    void ResizeMatchesReference();

    void RefusesOtherColourTypes_data();
    void RefusesOtherColourTypes();

    void RotatedBounds_data();
    void RotatedBounds();
    void QuarterTurnsAreExact_data();
    void QuarterTurnsAreExact();
    void HugeAnglesTurnByTheirRemainder_data();
    void HugeAnglesTurnByTheirRemainder();
    void RefusesAnglesThatAreNoNumber_data();
    void RefusesAnglesThatAreNoNumber();
    void LeftThenRightRestores();
    void FortyFiveLeavesBlankCorners_data();
    void FortyFiveLeavesBlankCorners();
    void RotateMatchesReference_data();
    void RotateMatchesReference();
    void ReusedDestination();

    void ConvertPaletteWithTransparentEntry();
};

void TestImageHelper::GetGraphicType_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<TGraphicTypeEnum>("kind");
    // With no extension the name is taken as JPG, including when the only dot is in a folder name
    // (after either separator) or is followed by a drive colon. Case does not matter, only the
    // last extension counts, and a trailing dot gives gteUnknown.
    QTest::newRow("no extension, Windows folder") << "C:\\images\\photo" << gteJPG;
    QTest::newRow("no extension, dotted folder") << "/home/u/pics.2018/photo" << gteJPG;
    QTest::newRow("dotted folder, backslash") << "pics.2018\\photo" << gteJPG;
    QTest::newRow("drive colon after dot") << "a.b:c" << gteJPG;
    QTest::newRow("JPEG in capitals") << "photo.JPEG" << gteJPG;
    QTest::newRow("jpg") << "photo.jpg" << gteJPG;
    QTest::newRow("tiff") << "photo.tiff" << gteUnknown;
    QTest::newRow("png.bak") << "picture.png.bak" << gteUnknown;
    QTest::newRow("PNG in capitals") << "Shot.PNG" << gtePNG;
    QTest::newRow("bmp") << "x.Bmp" << gteBMP;
    QTest::newRow("gif") << "/tmp/y.gif" << gteGIF;
    QTest::newRow("trailing dot") << "photo." << gteUnknown;
}

void TestImageHelper::GetGraphicType()
{
    QFETCH(QString, path);
    QFETCH(TGraphicTypeEnum, kind);
    QCOMPARE(TImageHelper::GetGraphicType(path), kind);
}

void TestImageHelper::ResizeExamples_data()
{
    QTest::addColumn<int>("colorType");
    QTest::addColumn<QList<QList<int>>>("source");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<int>>("expectedRow");
    // The third value is the tie 127.5 rounded to even; the last column stops three quarters of the way.
    const QList<QList<int>> twoByTwo{{0, 255}, {0, 255}};
    // For 3 to 5 columns the step is 0.4: column 3 sits at 1.2, 0.8 of the way from 255 back to 0,
    // which gives 204.
    const QList<QList<int>> threeByTwo{{0, 255, 0}, {0, 255, 0}};
    for (int type : {2, 6}) {
        const QByteArray t = type == 6 ? " with alpha" : "";
        QTest::newRow("2x2 to 4x4" + t) << type << twoByTwo << QSize(4, 4) << QList<int>{0, 64, 128, 191};
        QTest::newRow("3x2 to 5x2" + t)
            << type << threeByTwo << QSize(5, 2) << QList<int>{0, 102, 204, 204, 102};
    }
}

void TestImageHelper::ResizeExamples()
{
    QFETCH(int, colorType);
    QFETCH(QList<QList<int>>, source);
    QFETCH(QSize, size);
    QFETCH(QList<int>, expectedRow);
    TPngImage png = Grey(colorType, source);
    TImageHelper::SmoothResize(png, size.width(), size.height());
    QCOMPARE(png.Width(), size.width());
    QCOMPARE(png.Height(), size.height());
    QCOMPARE(png.ColorType(), colorType);
    // Every row is compared in all three colour channels, plus alpha for type 6.
    for (int y = 0; y < png.Height(); ++y)
        for (int k = 0; k < (png.HasAlpha() ? 4 : 3); ++k)
            QCOMPARE(Row(png, y, k), expectedRow);
}

void TestImageHelper::ResizeSingleLineAndZeroSide()
{
    // One row high: every destination row takes the single source row.
    TPngImage row = Grey(6, {{0, 255, 0}});
    TImageHelper::SmoothResize(row, 5, 3);
    for (int y = 0; y < 3; ++y)
        QCOMPARE(Row(row, y, 3), (QList<int>{0, 102, 204, 204, 102}));
    // One column wide, and the single pixel.
    TPngImage column = Grey(2, {{10}, {20}});
    TImageHelper::SmoothResize(column, 2, 4);
    QCOMPARE(Row(column, 0), (QList<int>{10, 10}));
    // Two rows 10 and 20 stretched to 4 rows sample at 0, 0.25, 0.5 and 0.75, so row 2 lies
    // halfway and gets 15.
    QCOMPARE(Row(column, 2), (QList<int>{15, 15}));
    TPngImage dot = Grey(2, {{77}});
    TImageHelper::SmoothResize(dot, 3, 2);
    QCOMPARE(Row(dot, 1), (QList<int>{77, 77, 77}));
    // A side of 0 becomes 1.
    TPngImage zero = Grey(2, {{1, 2}, {3, 4}});
    TImageHelper::SmoothResize(zero, 0, 5);
    QCOMPARE(QSize(zero.Width(), zero.Height()), QSize(1, 5));
}

void TestImageHelper::ResizeMatchesReference_data()
{
    QTest::addColumn<int>("colorType");
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    const QList<std::pair<QSize, QSize>> cases{{{1, 1}, {1, 1}},
                                               {{1, 1}, {7, 3}},
                                               {{2, 2}, {1, 1}},
                                               {{3, 5}, {17, 9}},
                                               {{17, 13}, {8, 6}},
                                               {{31, 7}, {93, 22}},
                                               {{64, 33}, {63, 34}},
                                               {{100, 75}, {37, 201}},
                                               {{255, 127}, {511, 3}},
                                               {{640, 480}, {1280, 960}},
                                               {{641, 479}, {160, 120}},
                                               {{1000, 750}, {333, 999}},
                                               {{1000, 9}, {7, 5}},
                                               {{2, 300}, {700, 4}},
                                               {{4000, 3000}, {1000, 750}},
                                               {{1920, 1080}, {3840, 2160}}};
    quint32 n = 0;
    for (const auto& [from, to] : cases) {
        // In sanitized builds, cases whose output is over a million pixels are left out.
        if (Sanitized && qint64(to.width()) * to.height() > 1000000)
            continue;
        for (int type : {2, 6})
            QTest::addRow("%dx%d to %dx%d type %d", from.width(), from.height(), to.width(), to.height(),
                          type)
                << type << from << to;
        ++n;
    }
}

void TestImageHelper::ResizeMatchesReference()
{
    QFETCH(int, colorType);
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    // The seed is derived from the sizes, so each case gets its own picture.
    const TPngImage src =
        Reference::RandomPng(colorType, from.width(), from.height(), quint32(from.width() * 7 + to.height()));
    const TPngImage expected = Reference::Resize(src, to.width(), to.height());
    // The widest vector code and the plain code.
    for (int level : {2, 0}) {
        Kernels::SetVectorLimit(level);
        TPngImage fast = src;
        TImageHelper::SmoothResize(fast, to.width(), to.height());
        // The level goes back to 2 before the comparison, because a failing QCOMPARE returns at
        // once and would otherwise leave the plain code selected for later tests.
        Kernels::SetVectorLimit(2);
        QCOMPARE(Reference::FirstDifference(fast, expected), QString());
    }
}

void TestImageHelper::RefusesOtherColourTypes_data()
{
    QTest::addColumn<int>("colorType");
    QTest::newRow("grey") << 0;
    QTest::newRow("palette") << 3;
    QTest::newRow("grey with alpha") << 4;
}

void TestImageHelper::RefusesOtherColourTypes()
{
    QFETCH(int, colorType);
    TPngImage png(colorType, 8, 3, 2);
    // A nonzero byte means the saved bytes can show a change; they must be the same after both
    // refusals.
    png.Scanline(1)[2] = 1;
    if (colorType == 3)
        png.SetPalette({qRgb(1, 2, 3), qRgb(4, 5, 6)});
    const QByteArray before = png.SaveToData();
    const QString message = QStringLiteral("Only COLOR_RGBALPHA and COLOR_RGB formats are supported");
    try {
        TImageHelper::SmoothResize(png, 6, 4);
        QFAIL("resize accepted it");
    } catch (const EImageError& e) {
        QCOMPARE(e.Message(), message);
    }
    try {
        TImageHelper::SmoothRotate(png, 90);
        QFAIL("rotate accepted it");
    } catch (const EImageError& e) {
        QCOMPARE(e.Message(), message);
    }
    QCOMPARE(png.SaveToData(), before);
}

void TestImageHelper::RotatedBounds_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("angle");
    QTest::addColumn<QSize>("expected");
    // Quarter turns swap or keep the sides exactly, even at 100000 pixels. At 30° the width is
    // 640·cos30 + 480·sin30 ≈ 794.3 → 795 and the height 640·sin30 + 480·cos30 ≈ 735.7 → 736; at
    // 45° 100·√2 ≈ 141.4 gives 142, so fractions are rounded up.
    QTest::newRow("90") << QSize(640, 480) << 90.0 << QSize(480, 640);
    QTest::newRow("-90") << QSize(640, 480) << -90.0 << QSize(480, 640);
    QTest::newRow("180") << QSize(640, 480) << 180.0 << QSize(640, 480);
    QTest::newRow("270 large") << QSize(100000, 3) << 270.0 << QSize(3, 100000);
    QTest::newRow("45") << QSize(100, 100) << 45.0 << QSize(142, 142);
    QTest::newRow("30") << QSize(640, 480) << 30.0 << QSize(795, 736);
}

void TestImageHelper::RotatedBounds()
{
    QFETCH(QSize, size);
    QFETCH(double, angle);
    QFETCH(QSize, expected);
    QCOMPARE(TImageHelper::RotatedBounds(size.width(), size.height(), angle), expected);
}

void TestImageHelper::QuarterTurnsAreExact_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("colorType");
    QTest::addColumn<double>("angle");
    // Whole and partial tiles and eight-by-eight blocks, single rows and columns.
    for (QSize size : {QSize(640, 480), QSize(641, 481), QSize(4, 3), QSize(1, 5), QSize(1, 1), QSize(70, 1),
                       QSize(1, 70), QSize(65, 127), QSize(9, 17), QSize(130, 64)})
        for (double angle : {90.0, -90.0, 180.0, 270.0, 360.0, -450.0})
            for (int type : {2, 6})
                QTest::addRow("%dx%d by %g type %d", size.width(), size.height(), angle, type)
                    << size << type << angle;
}

void TestImageHelper::QuarterTurnsAreExact()
{
    QFETCH(QSize, size);
    QFETCH(int, colorType);
    QFETCH(double, angle);
    const int W = size.width(), H = size.height();
    const TPngImage src = Reference::RandomPng(colorType, W, H, 42);
    TPngImage png = src;
    TImageHelper::SmoothRotate(png, angle);
    // Quarter turns mod 4, made non-negative: -450 gives -5, then -1 in C++, then 3. Both 270 and
    // -90 also give 3.
    const int q = ((int(angle) / 90) % 4 + 4) % 4;
    QCOMPARE(QSize(png.Width(), png.Height()), q % 2 ? size.transposed() : size);
    for (int y = 0; y < png.Height(); ++y)
        for (int x = 0; x < png.Width(); ++x) {
            // For one quarter turn, destination (x, y) takes source (y, H−1−x), so the new
            // top-left pixel is the source's bottom-left.
            const int sx = q == 0 ? x : q == 1 ? y : q == 2 ? W - 1 - x : W - 1 - y;
            const int sy = q == 0 ? y : q == 1 ? H - 1 - x : q == 2 ? H - 1 - y : x;
            if (std::memcmp(png.Scanline(y) + 3 * x, src.Scanline(sy) + 3 * sx, 3) != 0 ||
                (src.HasAlpha() && png.AlphaScanline(y)[x] != src.AlphaScanline(sy)[sx]))
                QFAIL(qPrintable(
                    QStringLiteral("pixel %1,%2 is not source %3,%4").arg(x).arg(y).arg(sx).arg(sy)));
        }
}

void TestImageHelper::HugeAnglesTurnByTheirRemainder_data()
{
    QTest::addColumn<double>("angle");
    // 1e30 is 312 degrees past a whole turn: no whole number of quarter turns, however it divides by 90.
    QTest::newRow("1e30") << 1e30;
    QTest::newRow("-1e30") << -1e30;
    QTest::newRow("3e20 + a fraction's worth") << 3e20 + 65536.0;
    QTest::newRow("2^80 degrees") << std::ldexp(1.0, 80);
    QTest::newRow("360 × 2^70") << 360 * std::ldexp(1.0, 70);
    QTest::newRow("90 + 360 × 2^40") << 90 + 360 * std::ldexp(1.0, 40);
}

void TestImageHelper::HugeAnglesTurnByTheirRemainder()
{
    QFETCH(double, angle);
    const TPngImage src = Reference::RandomPng(6, 9, 7, 3);
    TPngImage turned = src;
    TImageHelper::SmoothRotate(turned, angle);
    TPngImage expected = src;
    // A huge angle must give the same picture as its remainder mod 360, worked out here in long
    // double.
    TImageHelper::SmoothRotate(expected, std::fmod(static_cast<long double>(angle), 360.0L));
    QCOMPARE(Reference::FirstDifference(turned, expected), QString());
}

void TestImageHelper::RefusesAnglesThatAreNoNumber_data()
{
    QTest::addColumn<double>("angle");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
}

void TestImageHelper::RefusesAnglesThatAreNoNumber()
{
    QFETCH(double, angle);
    const TPngImage src = Reference::RandomPng(2, 5, 4, 8);
    TPngImage png = src;
    const QString message = QStringLiteral("The rotation angle must be a finite number of degrees");
    try {
        TImageHelper::SmoothRotate(png, angle);
        QFAIL("rotate accepted it");
    } catch (const EImageError& e) {
        QCOMPARE(e.Message(), message);
    }
    // The refusal leaves the picture as it was, and RotatedBounds refuses the same angles.
    QCOMPARE(Reference::FirstDifference(png, src), QString());
    QVERIFY_THROWS_EXCEPTION(EImageError, TImageHelper::RotatedBounds(5, 4, angle));
}

void TestImageHelper::LeftThenRightRestores()
{
    const TPngImage src = Reference::RandomPng(6, 33, 17, 5);
    TPngImage png = src;
    // A quarter turn only moves pixels, so turning left and then right gives back the exact
    // source.
    TImageHelper::SmoothRotate(png, -90);
    TImageHelper::SmoothRotate(png, 90);
    QCOMPARE(Reference::FirstDifference(png, src), QString());
}

void TestImageHelper::FortyFiveLeavesBlankCorners_data()
{
    QTest::addColumn<int>("colorType");
    QTest::newRow("truecolour: black") << 2;
    QTest::newRow("alpha: transparent") << 6;
}

void TestImageHelper::FortyFiveLeavesBlankCorners()
{
    QFETCH(int, colorType);
    TPngImage png(colorType, 8, 100, 100);
    for (int y = 0; y < 100; ++y) {
        std::memset(png.Scanline(y), 200, size_t(png.RowBytes()));
        if (png.HasAlpha())
            std::memset(png.AlphaScanline(y), 255, 100);
    }
    // The 100×100 square of value 200, fully opaque, becomes a diamond in a 142×142 picture. The
    // corners and (10, 10) lie outside it: (10, 10) is 61 + 61 = 122 from the centre in steps
    // along the axes, more than the diamond's half-diagonal of about 71.
    TImageHelper::SmoothRotate(png, 45);
    QCOMPARE(QSize(png.Width(), png.Height()), QSize(142, 142));
    for (QPoint p : {QPoint(0, 0), QPoint(141, 0), QPoint(0, 141), QPoint(141, 141), QPoint(10, 10)}) {
        QCOMPARE(int(png.Scanline(p.y())[3 * p.x()]), 0);
        if (png.HasAlpha())
            QCOMPARE(int(png.AlphaScanline(p.y())[p.x()]), 0);
    }
    // The centre pixel keeps the full value and, with alpha, full opacity.
    QCOMPARE(int(png.Scanline(71)[3 * 71]), 200);
    if (png.HasAlpha())
        QCOMPARE(int(png.AlphaScanline(71)[71]), 255);
}

void TestImageHelper::RotateMatchesReference_data()
{
    QTest::addColumn<int>("colorType");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("angle");
    const QList<QSize> sizes{{1, 1}, {2, 3}, {7, 5}, {64, 48}, {101, 37}, {640, 480}};
    const QList<double> angles{1, 12.5, 30, 45, -45, 89.999, 135, 200, -317.25};
    int i = 0;
    for (QSize size : sizes)
        for (double angle : angles) {
            // i counts every size and angle pair; odd-numbered pairs are skipped for widths over
            // 100, halving the 101- and 640-wide cases. Every third pair is truecolour and the
            // rest have alpha.
            if (++i % 2 && size.width() > 100)
                continue;
            QTest::addRow("%dx%d by %g", size.width(), size.height(), angle)
                << (i % 3 ? 6 : 2) << size << angle;
        }
    if (!Sanitized)
        QTest::newRow("4096x2160 by 90") << 6 << QSize(4096, 2160) << 90.0;
}

void TestImageHelper::RotateMatchesReference()
{
    QFETCH(int, colorType);
    QFETCH(QSize, size);
    QFETCH(double, angle);
    const TPngImage src =
        Reference::RandomPng(colorType, size.width(), size.height(), quint32(size.width() + angle));
    TPngImage fast = src;
    TImageHelper::SmoothRotate(fast, angle);
    QCOMPARE(Reference::FirstDifference(fast, Reference::Rotate(src, angle)), QString());
}

void TestImageHelper::ReusedDestination()
{
    // A destination that already holds another picture of the right size is fully rewritten.
    const TPngImage src = Reference::RandomPng(6, 40, 30, 9);
    // These overloads write into a separate destination. It first holds random pixels of another
    // size (60×60, not the turned size), then of exactly the 90° size, then of exactly the resize
    // target, and each time it must equal the reference result.
    TPngImage dst = Reference::RandomPng(6, 60, 60, 10);
    TImageHelper::SmoothRotate(src, dst, 30);
    QCOMPARE(Reference::FirstDifference(dst, Reference::Rotate(src, 30)), QString());
    TPngImage again = Reference::RandomPng(6, 30, 40, 11);
    TImageHelper::SmoothRotate(src, again, 90);
    QCOMPARE(Reference::FirstDifference(again, Reference::Rotate(src, 90)), QString());
    TPngImage resized = Reference::RandomPng(6, 20, 20, 12);
    TImageHelper::SmoothResize(src, resized, 20, 20);
    QCOMPARE(Reference::FirstDifference(resized, Reference::Resize(src, 20, 20)), QString());
}

void TestImageHelper::ConvertPaletteWithTransparentEntry()
{
    QTemporaryDir dir;
    TPngImage png(3, 8, 4, 2);
    // Entry 1 is fully transparent and entries 0 and 2 are opaque.
    png.SetPalette({qRgb(10, 20, 30), qRgba(40, 50, 60, 0), qRgb(70, 80, 90)});
    const uint8_t indexes[8] = {0, 1, 2, 1, 2, 2, 0, 1};
    // At 8 bits a palette row has one index byte per pixel; index i goes to row i/4, column i mod
    // 4.
    for (int i = 0; i < 8; ++i)
        png.Scanline(i / 4)[i % 4] = indexes[i];
    const QString base = dir.filePath(QStringLiteral("AB12"));
    // The conversion writes base.png and base.alpha.png, returns the latter, and turns the picture
    // itself into type 6.
    const QString name = TImageHelper::ConvertPNGToPNGAlpha(png, base);
    QCOMPARE(name, base + ".alpha.png");
    QVERIFY(QFile::exists(base + ".png"));
    QVERIFY(QFile::exists(base + ".alpha.png"));
    QCOMPARE(png.ColorType(), 6);
    TPngImage reread;
    reread.LoadFromFile(name);
    QCOMPARE(reread.ColorType(), 6);
    for (int i = 0; i < 8; ++i) {
        const int x = i % 4, y = i / 4;
        // Pixels with index 1 get alpha 0 and the rest 255; pixels with index 2 take that entry's
        // green of 80.
        QCOMPARE(int(png.AlphaScanline(y)[x]), indexes[i] == 1 ? 0 : 255);
        if (indexes[i] == 2)
            QCOMPARE(int(png.Scanline(y)[3 * x + 1]), 80);
    }
}

QTEST_GUILESS_MAIN(TestImageHelper)
#include "tst_uImageHelper.moc"
