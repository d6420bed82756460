/*
 * Checks the Gaussian blur of 24-bit bitmaps. It compares BuildBlurKernel's half-width and taps
 * with Reference::BlurKernel, and checks uniform areas, repeated edges, and the refusal of other
 * formats and of radii that are not finite numbers. It also compares BlurBitmap with
 * Reference::Blur over many sizes and radii. Difference names the first byte where two bitmaps
 * part, so a failing comparison points at a place, and Sanitized drops the largest picture when
 * the build defines __SANITIZE_ADDRESS__.
 */
#include "imaging/GBlur2.h"
#include "imaging/uPngImage.h"
#include "tests/imaging/uImagingReference.h"

#include <QTest>

#include <cstring>
#include <limits>

namespace {
#ifdef __SANITIZE_ADDRESS__
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

QString Difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes differ");
    // Only the width * 3 pixel bytes of each row are compared; any padding an RGB888 row carries
    // after them is left out.
    for (int y = 0; y < a.height(); ++y)
        for (int i = 0; i < a.width() * 3; ++i)
            if (a.constScanLine(y)[i] != b.constScanLine(y)[i])
                return QStringLiteral("byte %1 of row %2: %3 against %4")
                    .arg(i)
                    .arg(y)
                    .arg(a.constScanLine(y)[i])
                    .arg(b.constScanLine(y)[i]);
    return QString();
}
} // namespace

class TestBlur : public QObject
{
    Q_OBJECT
private slots:
    void KernelHalfWidth_data();
    void KernelHalfWidth();
    void KernelOfRadius30AddsUpAboveOne();
    void UniformAreasKeepTheirValue_data();
    void UniformAreasKeepTheirValue();
    void EdgesRepeat();
    void RefusesRadiiThatAreNoNumber_data();
    void RefusesRadiiThatAreNoNumber();
    void RefusesOtherFormats_data();
    void RefusesOtherFormats();
    void MatchesReference_data();
    void MatchesReference();
};

void TestBlur::KernelHalfWidth_data()
{
    QTest::addColumn<double>("radius");
    QTest::addColumn<int>("halfWidth");
    QTest::newRow("1") << 1.0 << 2;
    QTest::newRow("2") << 2.0 << 5;
    QTest::newRow("3") << 3.0 << 8;
    QTest::newRow("10") << 10.0 << 30;
    QTest::newRow("30") << 30.0 << 89;
    QTest::newRow("50") << 50.0 << 99;
    QTest::newRow("tiny") << 0.1 << 1;
}

void TestBlur::KernelHalfWidth()
{
    QFETCH(double, radius);
    QFETCH(int, halfWidth);
    const TBlurKernel k = BuildBlurKernel(radius, 255, 1);
    QCOMPARE(k.HalfWidth, halfWidth);
    // 201 slots with the centre at index 100 hold taps from -100 to 100, so every half-width in
    // the rows stays below that; radius 50 gives 99.
    float c[201];
    QCOMPARE(Reference::BlurKernel(radius, c), halfWidth);
    for (int j = -halfWidth; j <= halfWidth; ++j) {
        QCOMPARE(k[j], c[j + 100]);
        // The kernel is symmetric about its centre.
        QCOMPARE(k[j], k[-j]);
    }
}

void TestBlur::KernelOfRadius30AddsUpAboveOne()
{
    const TBlurKernel k = BuildBlurKernel(30, 255, 1);
    double sum = 0;
    for (int j = -k.HalfWidth; j <= k.HalfWidth; ++j)
        sum += k[j];
    // The taps of the radius 30 kernel must add up to more than 1.
    QVERIFY(sum > 1.0);
}

void TestBlur::UniformAreasKeepTheirValue_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("radius");
    for (int v : {0, 1, 128, 254, 255})
        for (double r : {1.0, 30.0})
            QTest::addRow("%d, radius %g", v, r) << v << r;
}

void TestBlur::UniformAreasKeepTheirValue()
{
    QFETCH(int, value);
    QFETCH(double, radius);
    // With radius 30 the half-width of 89 is wider than both sides, so many taps of every pixel
    // fall past an edge and read repeated pixels.
    QImage bitmap(61, 47, QImage::Format_RGB888);
    bitmap.fill(QColor(value, value, value));
    BlurBitmap(bitmap, radius);
    for (int y = 0; y < bitmap.height(); ++y)
        for (int i = 0; i < bitmap.width() * 3; ++i)
            QCOMPARE(int(bitmap.constScanLine(y)[i]), value);
}

void TestBlur::EdgesRepeat()
{
    // Ten black pixels, then white. Taps before the start take the first (black) pixel, taps past
    // the end the last (white) one: the end stays white, and the start is what the black taps leave.
    QImage bitmap(310, 1, QImage::Format_RGB888);
    bitmap.fill(Qt::white);
    // The 30 bytes are the first ten RGB pixels.
    std::memset(bitmap.scanLine(0), 0, 30);
    BlurBitmap(bitmap, 30);
    const TBlurKernel k = BuildBlurKernel(30, 255, 1);
    double first = 0;
    for (int n = -k.HalfWidth; n <= k.HalfWidth; ++n)
        first += (0 - n >= 10 ? 255 : 0) * double(k[n]);
    double column = 0; // the column pass of a one-row picture repeats the pixel over every tap
    for (int n = -k.HalfWidth; n <= k.HalfWidth; ++n)
        column += SumToByte(first) * double(k[n]);
    const uint8_t* row = bitmap.constScanLine(0);
    QCOMPARE(int(row[0]), int(SumToByte(column)));
    QVERIFY(row[0] > 0);
    // The last pixel's nearest tap is at 309 - 89 = 220, far past the black, so it stays 255.
    QCOMPARE(int(row[3 * 309]), 255);

    // BlurLine alone: the first position sees the first pixel's value on every tap before it.
    uint8_t line[3 * 5] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 250, 250, 250};
    uint8_t work[3 * 5];
    // The first pixel and its neighbours are all 10, so it stays 10, while the 250 pixel takes in
    // the 10s near it.
    BlurLine(line, 4, BuildBlurKernel(1, 255, 1), work);
    QCOMPARE(int(line[0]), 10);
    QVERIFY(line[12] < 250);
}

void TestBlur::RefusesOtherFormats_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("32-bit") << QImage::Format_RGB32;
    QTest::newRow("with alpha") << QImage::Format_ARGB32;
    QTest::newRow("indexed") << QImage::Format_Indexed8;
}

void TestBlur::RefusesOtherFormats()
{
    QFETCH(QImage::Format, format);
    QImage bitmap(8, 8, format);
    if (format == QImage::Format_Indexed8)
        bitmap.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    bitmap.fill(1);
    const QImage before = bitmap.copy();
    try {
        BlurBitmap(bitmap, 30);
        QFAIL("accepted");
    } catch (const EImageError& e) {
        QCOMPARE(e.Message(), QStringLiteral("GBlur only works for 24-bit bitmaps"));
    }
    // A refused bitmap is left exactly as it was.
    QCOMPARE(bitmap, before);
}

void TestBlur::MatchesReference_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("radius");
    QTest::addColumn<bool>("smooth");
    const QList<QSize> sizes{{1, 1},   {1, 9},   {9, 1},     {2, 2},    {3, 7},
                             {17, 16}, {64, 33}, {200, 150}, {257, 131}};
    const QList<double> radii{0.1, 0.5, 1, 2, 3, 10, 30, 50, 120};
    int i = 0;
    for (QSize s : sizes)
        for (double r : radii)
            QTest::addRow("%dx%d radius %g", s.width(), s.height(), r) << s << r << bool(++i % 2);
    QTest::newRow("640x480 radius 30") << QSize(640, 480) << 30.0 << true;
    QTest::newRow("641x479 radius 7.3") << QSize(641, 479) << 7.3 << false;
    // Left out under AddressSanitizer.
    if (!Sanitized)
        QTest::newRow("4096x2160 radius 3") << QSize(4096, 2160) << 3.0 << true;
}

void TestBlur::MatchesReference()
{
    QFETCH(QSize, size);
    QFETCH(double, radius);
    QFETCH(bool, smooth);
    // The seed follows from size and radius, so each row draws the same source on every run: 17x16
    // at radius 2 seeds 53.
    const QImage src =
        Reference::RandomBitmap(size.width(), size.height(), quint32(size.width() * 3 + radius), smooth);
    QImage fast = src.copy();
    BlurBitmap(fast, radius);
    QImage slow = src.copy();
    Reference::Blur(slow, radius);
    QCOMPARE(Difference(fast, slow), QString());
}

void TestBlur::RefusesRadiiThatAreNoNumber_data()
{
    QTest::addColumn<double>("radius");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
}

void TestBlur::RefusesRadiiThatAreNoNumber()
{
    QFETCH(double, radius);
    QImage bitmap(23, 9, QImage::Format_RGB888);
    bitmap.fill(Qt::white);
    std::memset(bitmap.scanLine(4), 0, 30);
    const QImage before = bitmap.copy();
    try {
        BlurBitmap(bitmap, radius);
        QFAIL("the blur accepted it");
    } catch (const EImageError& e) {
        QCOMPARE(e.Message(), QStringLiteral("The blur radius must be a finite number"));
    }
    // The refusal leaves the pixels untouched.
    QCOMPARE(Difference(bitmap, before), QString());
    // The kernel builder refuses the same radius on its own.
    QVERIFY_THROWS_EXCEPTION(EImageError, BuildBlurKernel(radius, 255, 1));
}

QTEST_GUILESS_MAIN(TestBlur)
#include "tst_GBlur2.moc"
