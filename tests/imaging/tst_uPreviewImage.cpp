/*
 * Checks PreviewImage, which fits a TGraphic into a box, against Qt's own smooth scaling for each
 * form a picture can be held in, and against hand-worked averages on a tiny picture. Photo builds
 * every form from one smooth random bitmap. It adds a left-to-right alpha ramp for the alpha forms
 * and a transparent colour for the plain grey PNG. The other slots cover a very thin picture and
 * empty input.
 */
#include "imaging/uPreviewImage.h"
#include "tests/imaging/uImagingReference.h"

#include <QTest>

#include <cstdlib>

// Lets TGraphic be stored in a data column and read back with QFETCH.
Q_DECLARE_METATYPE(TGraphic)

namespace {
// A smooth photo-like picture in every form a current image is kept in.
TGraphic Photo(const QString& form, int w, int h)
{
    // Smooth content from seed 3, so neighbouring pixels differ little and two scaling methods can
    // be compared by a mean.
    const QImage rgb = Reference::RandomBitmap(w, h, 3, true);
    QImage argb = rgb.convertToFormat(QImage::Format_ARGB32);
    // Alpha rises from 0 at the left edge as x × 255 / w, e.g. 127 at column 200 of 401.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            argb.setPixel(x, y, (argb.pixel(x, y) & 0xffffffu) | uint((x * 255 / w) << 24));
    if (form == QLatin1String("bitmap"))
        return TGraphic(rgb.convertToFormat(QImage::Format_RGB32));
    if (form == QLatin1String("bitmap 24-bit"))
        return TGraphic(rgb);
    if (form == QLatin1String("bitmap with alpha"))
        return TGraphic(argb);
    if (form == QLatin1String("grey bitmap"))
        return TGraphic(rgb.convertToFormat(QImage::Format_Grayscale8));
    if (form == QLatin1String("palette bitmap"))
        return TGraphic(rgb.convertToFormat(QImage::Format_Indexed8));
    if (form == QLatin1String("PNG RGB"))
        return TGraphic(TPngImage::FromImage(rgb));
    if (form == QLatin1String("PNG RGBA"))
        return TGraphic(TPngImage::FromImage(argb));
    if (form == QLatin1String("PNG palette"))
        return TGraphic(TPngImage::FromBitmap(rgb.convertToFormat(QImage::Format_Indexed8)));
    // Any other form name falls through to a grey PNG: type 4 with the alpha ramp for "PNG grey
    // and alpha", type 0 otherwise.
    const QImage grey = rgb.convertToFormat(QImage::Format_Grayscale8);
    TPngImage png(form == QLatin1String("PNG grey and alpha") ? 4 : 0, 8, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            png.Scanline(y)[x] = grey.constScanLine(y)[x];
            if (png.HasAlpha())
                png.AlphaScanline(y)[x] = uint8_t(x * 255 / w);
        }
    // The grey form without alpha marks its top-left grey level as transparent.
    if (!png.HasAlpha())
        png.SetTransparentColor(qRgb(png.Scanline(0)[0], png.Scanline(0)[0], png.Scanline(0)[0]));
    return TGraphic(png);
}
} // namespace

// Each _data slot feeds its namesake one run per row.
class TestPreviewImage : public QObject
{
    Q_OBJECT
private slots:
    void LooksLikeTheToolkitsSmoothScaling_data();
    void LooksLikeTheToolkitsSmoothScaling();
    void AveragesTheCoveredPixels();
    void ThinPictureKeepsOnePixel();
    void EmptyPictureOrBox();
};

// What the toolkit's smooth scaling of the whole picture shows.
void TestPreviewImage::LooksLikeTheToolkitsSmoothScaling_data()
{
    QTest::addColumn<TGraphic>("picture");
    QTest::addColumn<QSize>("box");
    for (const char* form :
         {"bitmap", "bitmap 24-bit", "bitmap with alpha", "grey bitmap", "palette bitmap", "PNG RGB",
          "PNG RGBA", "PNG palette", "PNG grey with transparent colour", "PNG grey and alpha"}) {
        // Reduced fits 401 × 233 into 120 × 100, enlarged fits 41 × 23 into 300 × 300, both
        // keeping the aspect ratio.
        QTest::addRow("%s, reduced", form) << Photo(QLatin1String(form), 401, 233) << QSize(120, 100);
        QTest::addRow("%s, enlarged", form) << Photo(QLatin1String(form), 41, 23) << QSize(300, 300);
    }
    // Large enough to be read by two threads, each for half of the preview's rows.
    QTest::addRow("PNG RGBA, large") << Photo(QStringLiteral("PNG RGBA"), 2401, 1703) << QSize(121, 101);
}

void TestPreviewImage::LooksLikeTheToolkitsSmoothScaling()
{
    QFETCH(TGraphic, picture);
    QFETCH(QSize, box);
    const QImage preview = PreviewImage(picture, box);
    const QImage image = picture.Image();
    // Through 32 bits: the toolkit does not smooth a palette picture.
    const QImage before =
        image.convertToFormat(preview.format()).scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QCOMPARE(preview.size(), before.size());
    // Previews of pictures with alpha are premultiplied; the others are RGB32.
    QCOMPARE(preview.format(),
             image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    double total = 0;
    // Sums byte differences over all four bytes of each pixel, the alpha or padding byte included.
    for (int y = 0; y < preview.height(); ++y)
        for (int i = 0; i < preview.width() * 4; ++i)
            total += std::abs(preview.constScanLine(y)[i] - before.constScanLine(y)[i]);
    const double mean = total / (preview.width() * preview.height() * 4.0);
    // The mean error per byte must stay under 2.5; on failure the message shows it.
    QVERIFY2(mean < 2.5, qPrintable(QString::number(mean)));
}

void TestPreviewImage::AveragesTheCoveredPixels()
{
    // 4 × 2 into 2 × 1: each preview pixel is the mean of a 2 × 2 block, transparency weighed in.
    TPngImage png(6, 8, 4, 2);
    const int colours[8][4] = {{200, 0, 0, 255}, {100, 0, 0, 255}, {0, 40, 0, 255}, {0, 80, 0, 0},
                               {0, 0, 0, 255},   {100, 0, 0, 255}, {0, 0, 0, 0},    {0, 80, 0, 255}};
    for (int i = 0; i < 8; ++i) {
        uint8_t* c = png.Scanline(i / 4) + 3 * (i % 4);
        c[0] = uint8_t(colours[i][0]), c[1] = uint8_t(colours[i][1]), c[2] = uint8_t(colours[i][2]);
        png.AlphaScanline(i / 4)[i % 4] = uint8_t(colours[i][3]);
    }
    const QImage preview = PreviewImage(TGraphic(png), QSize(2, 1));
    QCOMPARE(preview.size(), QSize(2, 1));
    // Left block: red (200 + 100 + 0 + 100) / 4 = 100, all four pixels opaque.
    QCOMPARE(preview.pixel(0, 0), qRgba(100, 0, 0, 255));
    // (40 + 80) / 4 premultiplied green, alpha (255 + 255) / 4, rounded.
    QCOMPARE(QImage(preview).convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(1, 0),
             qRgba(0, 30, 0, 128));
}

void TestPreviewImage::ThinPictureKeepsOnePixel()
{
    // 5000 × 2 into 300 × 100 scales the height to 0.12 of a pixel; the preview keeps one row
    // rather than none.
    const QImage preview = PreviewImage(TGraphic(QImage(5000, 2, QImage::Format_RGB32)), QSize(300, 100));
    QCOMPARE(preview.size(), QSize(300, 1));
}

void TestPreviewImage::EmptyPictureOrBox()
{
    // A null image is the answer both for an empty picture and for a box of zero width.
    QVERIFY(PreviewImage(TGraphic(), QSize(10, 10)).isNull());
    QVERIFY(PreviewImage(TGraphic(QImage(4, 4, QImage::Format_RGB32)), QSize(0, 10)).isNull());
}

QTEST_GUILESS_MAIN(TestPreviewImage)
#include "tst_uPreviewImage.moc"
