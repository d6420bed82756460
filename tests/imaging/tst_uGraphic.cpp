/*
 * Tests how pictures are loaded and saved through TGraphic, TPngImage and TImageHelper. Results
 * are checked against an outside decoder (ImageMagick's identify and convert, run as child
 * processes) and against Qt's own reader through the Reference helpers. The anonymous-namespace
 * helpers build PNG and BMP byte streams by hand, so each header field, bit depth, tRNS chunk and
 * oversized dimension is set exactly. Every test writes into the one QTemporaryDir owned by the
 * test object, which initTestCase checks first. The tests cover colour-type round trips, decoding
 * that matches the toolkit, saving as every kind, and refusal of bad, huge or non-regular files
 * with exact messages.
 */
#include "imaging/uImageHelper.h"
#include "tests/imaging/uImagingReference.h"
#include "tests/support/uRecordingDialogs.h"

#include <QElapsedTimer>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <climits>
#include <functional>
#include <thread>

#include <cmath>
#include <cstring>

// Registers TGraphicTypeEnum with Qt's meta-type system so it can be a column type in QTest data
// tables and be read back with QFETCH.
Q_DECLARE_METATYPE(TGraphicTypeEnum)

namespace {
// What another decoder (ImageMagick) makes of a file: "FORMAT width height".
QString Identify(const QString& file, const QString& format = QStringLiteral("%m %w %h"))
{
    // A failed start or a process that prints nothing leaves the output empty, so the comparison
    // in the caller fails rather than the test hanging; the wait is capped at 30 seconds.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/identify"), {QStringLiteral("-format"), format, file});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Builds one PNG chunk: a 4-byte big-endian body length, the 4-byte type and body, then a CRC-32
// over type and body only, as PNG requires. Chunk("IEND", {}) is 12 bytes: length 0, the type and
// its CRC.
QByteArray Chunk(const char* type, const QByteArray& body)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(body.size()), out.data());
    QByteArray typed = QByteArray(type, 4) + body;
    out += typed;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))),
                 crc.data());
    return out + crc;
}

// A well-formed PNG header announcing width × height pixels, with a few bytes of image data.
QByteArray PngAnnouncing(quint32 width, quint32 height)
{
    // IHDR is 13 bytes: width, height, bit depth 8, colour type 6 (RGBA); compression, filter and
    // interlace stay 0.
    QByteArray ihdr(13, '\0');
    qToBigEndian(width, ihdr.data());
    qToBigEndian(height, ihdr.data() + 4);
    ihdr[8] = 8;
    ihdr[9] = 6;
    // qCompress puts a 4-byte big-endian length before its zlib stream; mid(4) drops it so IDAT
    // holds plain zlib data. Only 64 bytes of data follow, so the announced size is the only thing
    // that makes the file large.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) +
           Chunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4)) + Chunk("IEND", {});
}

// A 24-bit BMP header (BITMAPINFOHEADER) announcing width × height pixels, without pixels.
QByteArray BmpAnnouncing(qint32 width, qint32 height)
{
    // 54 bytes are the 14-byte file header and the 40-byte BITMAPINFOHEADER. Offset 10 says pixels
    // start at byte 54, 14 holds the info header size, 18 and 22 the signed width and height, 26
    // one plane, 28 24 bits per pixel. No pixel bytes follow.
    QByteArray bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    qToLittleEndian(quint32(54), bmp.data() + 10);
    qToLittleEndian(quint32(40), bmp.data() + 14);
    qToLittleEndian(width, bmp.data() + 18);
    qToLittleEndian(height, bmp.data() + 22);
    qToLittleEndian(quint16(1), bmp.data() + 26);
    qToLittleEndian(quint16(24), bmp.data() + 28);
    return bmp;
}

// A PNG of the given header whose samples (up to 16 bits each) come from `sample(x, y, k)`,
// rows unfiltered, `extra` chunks before the image data.
QByteArray RawPng(int w, int h, int depth, int colorType, const std::function<int(int, int, int)>& sample,
                  const QByteArray& extra = {})
{
    // Samples per pixel from the PNG colour type: RGB (2) has 3, grey with alpha (4) has 2, RGBA
    // (6) has 4, and grey (0) and palette (3) have 1.
    const int samples = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    QByteArray raw;
    for (int y = 0; y < h; ++y) {
        // Every row starts with filter type 0 (None), so the bytes after it are the samples as
        // they stand.
        raw.append('\0');
        uint bits = 0, pending = 0;
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < samples; ++k) {
                const int v = sample(x, y, k);
                if (depth == 16) {
                    // 16-bit samples are written big-endian, high byte first.
                    raw.append(char(v >> 8)).append(char(v));
                } else if (depth == 8) {
                    raw.append(char(v));
                } else {
                    // Depths below 8 are packed most significant bits first: each masked sample is
                    // shifted in, and once 8 bits have gathered the byte is written. At 2 bits,
                    // four samples make one byte.
                    pending = pending << depth | uint(v & ((1 << depth) - 1));
                    if ((bits += uint(depth)) == 8) {
                        raw.append(char(pending));
                        bits = pending = 0;
                    }
                }
            }
        // A row that ends in the middle of a byte is padded on the right with zero bits. At width
        // 37 and depth 1, 32 samples fill 4 bytes and the last 5 bits are shifted left by 3.
        if (bits)
            raw.append(char(pending << (8 - bits)));
    }
    QByteArray ihdr(13, '\0');
    qToBigEndian(quint32(w), ihdr.data());
    qToBigEndian(quint32(h), ihdr.data() + 4);
    ihdr[8] = char(depth);
    ihdr[9] = char(colorType);
    // The extra chunks go between IHDR and IDAT, where PLTE, tRNS and gAMA belong.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + extra +
           Chunk("IDAT", qCompress(raw).mid(4)) + Chunk("IEND", {});
}

// Writes each value as 2 big-endian bytes, the form tRNS uses for grey and RGB transparent
// colours: Be16({1, 2, 3}) gives 00 01 00 02 00 03.
QByteArray Be16(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v >> 8)).append(char(v));
    return out;
}

void WriteFile(const QString& name, const QByteArray& data)
{
    QFile f(name);
    // QVERIFY inside a void helper records the failure and returns from this helper only; the
    // calling test carries on and then fails when it reads the file.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Gives a 37×23 random picture seeded by the colour type, so each type gets the same pixels on
// every run.
TPngImage Sample(int colorType)
{
    TPngImage png = Reference::RandomPng(colorType, 37, 23, quint32(colorType));
    // A palette picture gets 256 distinct entries, and only entry 7 is fully transparent, so the
    // palette row also checks that a transparent palette entry survives.
    if (colorType == 3) {
        QList<QRgb> palette;
        for (int i = 0; i < 256; ++i)
            palette << qRgba(i, 255 - i, i / 2, i == 7 ? 0 : 255);
        png.SetPalette(palette);
    }
    return png;
}
} // namespace

// QTest runs initTestCase before the other slots and then the test slots in declaration order. All
// tests share one temporary folder, which is removed with the object. Tests that reuse a file
// name, such as colours.gif, overwrite it.
class TestGraphic : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void PngColourTypesSurvive_data();
    void PngColourTypesSurvive();
    void ReadsOtherWritersPngs_data();
    void ReadsOtherWritersPngs();
    void PngPixelsAsTheToolkitReadThem_data();
    void PngPixelsAsTheToolkitReadThem();
    void OtherKindsAsTheToolkitReadThem();
    void SixteenBitRgbWithTransparentColour();

    void SaveAsEveryKind_data();
    void SaveAsEveryKind();
    void SaveAsUnknownKind();
    void SaveIntoMissingFolder();
    void SameKindKeepsOriginalBytes();
    void GifColours();
    void BlankPicture();

    void BadFiles_data();
    void BadFiles();
    void NameWithoutExtensionIsPng();
    void OnlyRegularFilesAreRead_data();
    void OnlyRegularFilesAreRead();
    void PipeIsRefusedWithoutWaiting();
    void FileBeyondTheLimitIsNotRead();

private:
    QTemporaryDir dir;
    // Joins a bare file name onto the shared temporary folder.
    QString Path(const QString& name) const { return dir.filePath(name); }
};

void TestGraphic::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestGraphic::PngColourTypesSurvive_data()
{
    // imType is the colour type as identify prints it; in every row it equals colorType.
    QTest::addColumn<int>("colorType");
    QTest::addColumn<bool>("trns");
    QTest::addColumn<QString>("imType");
    QTest::newRow("grey") << 0 << false << "0";
    QTest::newRow("grey with tRNS") << 0 << true << "0";
    QTest::newRow("truecolour") << 2 << false << "2";
    QTest::newRow("truecolour with tRNS") << 2 << true << "2";
    QTest::newRow("palette with a transparent entry") << 3 << false << "3";
    QTest::newRow("grey with alpha") << 4 << false << "4";
    QTest::newRow("truecolour with alpha") << 6 << false << "6";
}

void TestGraphic::PngColourTypesSurvive()
{
    QFETCH(int, colorType);
    QFETCH(bool, trns);
    QFETCH(QString, imType);
    TPngImage png = Sample(colorType);
    // The transparent colour is set to the first pixel's value, so at least one pixel matches it.
    // For grey only the first byte is used, repeated in all three channels.
    if (trns)
        png.SetTransparentColor(colorType == 2
                                    ? qRgb(png.Scanline(0)[0], png.Scanline(0)[1], png.Scanline(0)[2])
                                    : qRgb(png.Scanline(0)[0], png.Scanline(0)[0], png.Scanline(0)[0]));
    const QString name = Path(QStringLiteral("type%1%2.png").arg(colorType).arg(trns));
    QVERIFY(TImageHelper::SaveGraphicAs(TGraphic(png), gtePNG, name));
    // identify's IHDR.color-type-orig and bit-depth-orig report the colour type and depth as
    // stored in the file. The saved file must keep its colour type at 8 bits, not be widened to
    // another type.
    QCOMPARE(
        Identify(name, QStringLiteral("%m %w %h %[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig]")),
        QStringLiteral("PNG 37 23 %1 8").arg(imType));
    const TGraphic loaded = TGraphic::FromFile(name);
    QCOMPARE(loaded.Kind(), gtePNG);
    const TPngImage& back = loaded.Png();
    // FirstDifference gives an empty string when the pictures match.
    QCOMPARE(Reference::FirstDifference(back, png), QString());
    QCOMPARE(back.Palette(), png.Palette());
    QCOMPARE(back.TransparencyMode(), png.TransparencyMode());
    // The transparent colour is compared only in bit-transparency mode.
    if (back.TransparencyMode() == TPngImage::ptmBit)
        QCOMPARE(back.TransparentColor(), png.TransparentColor());
}

void TestGraphic::ReadsOtherWritersPngs_data()
{
    // The last argument of each row is a format prefix such as PNG48:; the file name is appended
    // to it, which forces the encoding convert writes.
    QTest::addColumn<QStringList>("convertArgs");
    QTest::addColumn<int>("colorType");
    QTest::newRow("16-bit grey") << QStringList{"-size", "9x4", "gradient:", "-depth", "16", "PNG48:"} << 0;
    QTest::newRow("4-bit palette") << QStringList{"-size", "9x4",    "plasma:", "-colors",
                                                  "12",    "-depth", "4",       "PNG8:"}
                                   << 3;
    QTest::newRow("16-bit RGBA") << QStringList{"-size",  "9x4", "gradient:red-#0000ff80",
                                                "-depth", "16",  "PNG64:"}
                                 << 6;
}

void TestGraphic::ReadsOtherWritersPngs()
{
    QFETCH(QStringList, convertArgs);
    QFETCH(int, colorType);
    // The data tag, with spaces replaced, gives each row its own file.
    const QString name = Path(QStringLiteral("other%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
    convertArgs.last() += name;
    // For grey rows, -colorspace Gray is placed just before the output argument. The comma
    // operator runs both inserts under the one if.
    if (colorType == 0)
        convertArgs.insert(convertArgs.size() - 1, QStringLiteral("-colorspace")),
            convertArgs.insert(convertArgs.size() - 1, QStringLiteral("Gray"));
    QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/convert"), convertArgs), 0);
    // The colour type the other writer stored. The loader must keep it (250) while bringing every
    // depth, 16 or 4 bits, to 8 (251).
    const QString original = Identify(name, QStringLiteral("%[png:IHDR.color-type-orig]"));
    const TGraphic loaded = TGraphic::FromFile(name);
    QCOMPARE(QSize(loaded.Width(), loaded.Height()), QSize(9, 4));
    QCOMPARE(QString::number(loaded.Png().ColorType()), original);
    QCOMPARE(loaded.Png().BitDepth(), 8);
}

// The picture loader reads PNG files itself, straight into the planes: every sample must come
// out as it did when the toolkit's reader decoded them (16-bit samples rounded, samples of
// fewer bits scaled, palette entries with their alpha, the transparent colour kept as such).
void TestGraphic::PngPixelsAsTheToolkitReadThem_data()
{
    QTest::addColumn<QByteArray>("png");
    // A fixed seed gives the same noise, and so the same rows, on every run.
    QRandomGenerator rng(11);
    QList<int> noise;
    // Enough 16-bit values for 37×23 pixels of up to 4 samples each.
    for (int i = 0; i < 37 * 23 * 4; ++i)
        noise << int(rng.bounded(65536));
    // random(mask) gives a sample function that reads the pixel's own noise value cut to the
    // depth's range; at 2 bits the mask is 3.
    const auto random = [noise](int bitsMask) {
        return [noise, bitsMask](int x, int y, int k) { return noise[(y * 37 + x) * 4 + k] & bitsMask; };
    };
    // Grey at each of the five bit depths PNG allows for it.
    for (int depth : {1, 2, 4, 8, 16})
        QTest::addRow("grey, %d bits", depth) << RawPng(37, 23, depth, 0, random((1 << depth) - 1));
    for (int depth : {1, 2, 4, 8}) {
        QByteArray plte, trns;
        // At 1 bit the palette has only one entry, so index 1 already points past it.
        for (int i = 0; i < (1 << depth) - 1; ++i) // one index more than the palette has
            plte.append(char(i * 7)).append(char(255 - i)).append(char(i * 3));
        // tRNS gives palette entry 0 alpha 0 and entry 1 alpha 128; PNG treats entries without a
        // tRNS value as opaque.
        trns.append(char(0)).append(char(128));
        QTest::addRow("palette, %d bits, graded alpha", depth)
            << RawPng(37, 23, depth, 3, random((1 << depth) - 1), Chunk("PLTE", plte) + Chunk("tRNS", trns));
    }
    // Every fifth pixel holds the transparent colour exactly; at 16 bits its neighbours round to it.
    const auto withColour = [random](int bitsMask, QList<int> colour) {
        return [r = random(bitsMask), colour, bitsMask](int x, int y, int k) {
            const int i = y * 37 + x;
            // Pixel index mod 5 picks the case: 0 gives the transparent colour, 1 gives the colour
            // plus one capped at the depth's maximum, anything else gives noise. At 16 bits 0x12ff
            // becomes 0x1300.
            return i % 5 == 0 ? colour[k] : i % 5 == 1 ? qMin(bitsMask, colour[k] + 1) : r(x, y, k);
        };
    };
    QTest::newRow("grey, 2 bits, transparent colour")
        << RawPng(37, 23, 2, 0, withColour(3, {2}), Chunk("tRNS", Be16({2})));
    QTest::newRow("grey, 8 bits, transparent colour")
        << RawPng(37, 23, 8, 0, withColour(255, {77}), Chunk("tRNS", Be16({77})));
    QTest::newRow("grey, 16 bits, transparent colour")
        << RawPng(37, 23, 16, 0, withColour(65535, {0x12ff}), Chunk("tRNS", Be16({0x12ff})));
    QTest::newRow("RGB, 8 bits") << RawPng(37, 23, 8, 2, random(255));
    QTest::newRow("RGB, 8 bits, transparent colour")
        << RawPng(37, 23, 8, 2, withColour(255, {1, 2, 3}), Chunk("tRNS", Be16({1, 2, 3})));
    QTest::newRow("RGB, 16 bits") << RawPng(37, 23, 16, 2, random(65535));
    QTest::newRow("grey and alpha, 8 bits") << RawPng(37, 23, 8, 4, random(255));
    QTest::newRow("grey and alpha, 16 bits") << RawPng(37, 23, 16, 4, random(65535));
    QTest::newRow("RGBA, 8 bits") << RawPng(37, 23, 8, 6, random(255));
    QTest::newRow("RGBA, 16 bits") << RawPng(37, 23, 16, 6, random(65535));
    QTest::newRow("RGB, file gamma 1.0")
        << RawPng(37, 23, 8, 2, random(255), Chunk("gAMA", QByteArray::fromHex("000186a0")));
    // Interlaced files, as another writer makes them.
    const QList<std::pair<const char*, QStringList>> interlaced{
        {"RGB, interlaced", {"-size", "37x23", "plasma:", "-interlace", "PNG", "PNG24:"}},
        {"RGBA, interlaced", {"-size", "37x23", "gradient:red-#0000ff80", "-interlace", "PNG", "PNG32:"}},
        {"RGBA 16 bits, interlaced",
         {"-size", "37x23", "gradient:red-#0000ff80", "-depth", "16", "-interlace", "PNG", "PNG64:"}},
        {"grey 16 bits, interlaced",
         {"-size", "37x23", "gradient:", "-colorspace", "Gray", "-depth", "16", "-interlace", "PNG",
          "PNG48:"}}};
    // Each interlaced file comes from convert's standard output: the format prefix plus "-" sends
    // the file there, and -seed 3 makes the plasma the same on each run. If convert fails, the row
    // holds an empty byte array.
    for (const auto& [tag, args] : interlaced) {
        QProcess convert;
        convert.start(QStringLiteral("/usr/bin/convert"), QStringList{"-seed", "3"} +
                                                              args.mid(0, args.size() - 1) +
                                                              QStringList{args.last() + "-"});
        convert.waitForFinished(30000);
        QTest::newRow(tag) << convert.readAllStandardOutput();
    }
}

void TestGraphic::PngPixelsAsTheToolkitReadThem()
{
    QFETCH(QByteArray, png);
    // The expected result is what Qt's own reader made of the bytes. The loader is compared with
    // it from memory first, then from a file.
    const TPngImage before = Reference::DecodePngThroughQt(png);
    TPngImage now;
    now.LoadFromData(png);
    QCOMPARE(Reference::FirstDifference(now, before), QString());
    QCOMPARE(now.Palette(), before.Palette());
    QCOMPARE(now.TransparencyMode(), before.TransparencyMode());
    // The transparent colour is compared whatever the mode, so a colour left behind in another
    // mode also counts as a difference.
    QCOMPARE(now.TransparentColor(), before.TransparentColor());
    // The same from the file, read a block at a time.
    const QString name = Path(QStringLiteral("as-before.png"));
    WriteFile(name, png);
    TPngImage fromFile;
    fromFile.LoadFromFile(name);
    QCOMPARE(Reference::FirstDifference(fromFile, before), QString());
}

// The toolkit's reader mixed up the samples of such a file; they are rounded as any 16-bit
// samples, and the pixels of the transparent colour hold its upper bytes.
void TestGraphic::SixteenBitRgbWithTransparentColour()
{
    // Pixel 0 equals the tRNS colour exactly, pixel 1 has each sample one higher, and pixel 2 is
    // arbitrary. 0x0080 and 0x0081 lie on either side of the rounding step, giving 00 and 01,
    // while both 0x7f80 and 0x7f81 give 7f.
    const int samples[3][3] = {{0x0080, 0x7f80, 0xff7f}, {0x0081, 0x7f81, 0xff80}, {0x1234, 0x5678, 0x9abc}};
    TPngImage png;
    png.LoadFromData(RawPng(
        3, 1, 16, 2, [&](int x, int, int k) { return samples[x][k]; },
        Chunk("tRNS", Be16({0x0080, 0x7f80, 0xff7f}))));
    // The picture stays truecolour. Its 9 bytes are 3 pixels of 3 bytes, the first pixel holding
    // the colour's upper bytes.
    QCOMPARE(png.ColorType(), 2);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(png.Scanline(0)), 9).toHex(' '),
             QByteArray("00 7f ff 01 7f ff 12 56 9a"));
    QCOMPARE(png.TransparencyMode(), TPngImage::ptmBit);
    QCOMPARE(png.TransparentColor(), qRgb(0x00, 0x7f, 0xff));
}

void TestGraphic::OtherKindsAsTheToolkitReadThem()
{
    // A JPEG, a BMP and a GIF are each written and then read by both QImageReader and TGraphic,
    // and the two images must be equal.
    const QImage photo = Reference::RandomBitmap(45, 31, 5, true);
    QImage transparent = photo.convertToFormat(QImage::Format_ARGB32);
    // Making pixel (3, 4) fully transparent gives the GIF a transparent entry to keep.
    transparent.setPixel(3, 4, 0);
    const QList<std::tuple<const char*, QImage, TGraphicTypeEnum>> kinds{
        {"a.jpg", photo, gteJPG}, {"a.bmp", photo, gteBMP}, {"a.gif", transparent, gteGIF}};
    for (const auto& [name, image, kind] : kinds) {
        const QString path = Path(QLatin1String(name));
        QVERIFY(TImageHelper::SaveGraphicAs(TGraphic(image, kind), kind, path));
        const QImage before = QImageReader(path).read();
        QVERIFY(!before.isNull());
        QCOMPARE(TGraphic::FromFile(path).Image(), before);
    }
}

void TestGraphic::SaveAsEveryKind_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<TGraphicTypeEnum>("kind");
    QTest::addColumn<QString>("format");
    // format is the name identify prints with %m; a BMP is expected with a version 3 header
    // (BMP3). Three sources times four kinds give 12 rows.
    const QList<std::pair<TGraphicTypeEnum, QString>> kinds{
        {gteBMP, "BMP3"}, {gteJPG, "JPEG"}, {gteGIF, "GIF"}, {gtePNG, "PNG"}};
    for (const auto& [kind, format] : kinds) {
        QTest::addRow("bitmap as %s", qPrintable(format)) << 0 << kind << format;
        QTest::addRow("PNG with alpha as %s", qPrintable(format)) << 6 << kind << format;
        QTest::addRow("palette PNG as %s", qPrintable(format)) << 3 << kind << format;
    }
}

void TestGraphic::SaveAsEveryKind()
{
    QFETCH(int, source);
    QFETCH(TGraphicTypeEnum, kind);
    QFETCH(QString, format);
    const TGraphic graphic =
        source == 0 ? TGraphic(Reference::RandomBitmap(41, 29, 1, true)) : TGraphic(Sample(source));
    // The .out extension says nothing about the kind, so only the kind argument decides how the
    // file is written and read back.
    const QString name = Path(QStringLiteral("every%1_%2.out").arg(source).arg(int(kind)));
    QVERIFY(TImageHelper::SaveGraphicAs(graphic, kind, name));
    // identify confirms the real format and the size of the written file.
    QCOMPARE(Identify(name),
             QStringLiteral("%1 %2 %3").arg(format).arg(graphic.Width()).arg(graphic.Height()));
    TGraphic back(kind);
    back.LoadFromFile(name);
    QCOMPARE(QSize(back.Width(), back.Height()), QSize(graphic.Width(), graphic.Height()));
    // Converted pictures go through a 24-bit bitmap: a PNG made that way is truecolour.
    if (kind == gtePNG)
        QCOMPARE(back.Png().ColorType(), source == 0 ? 2 : source);
    // Lossless kinds keep the colours of the bitmap exactly.
    if (kind == gteBMP || (kind == gtePNG && source == 0)) {
        // Both pictures are compared as 24-bit bitmaps.
        const QImage a = graphic.ToBitmap24(), b = back.ToBitmap24();
        QCOMPARE(a, b);
    }
}

void TestGraphic::SaveAsUnknownKind()
{
    // TRecordingDialogs records the information messages that would otherwise be shown, so the
    // test can check the exact text.
    TRecordingDialogs dialogs;
    const QString name = Path(QStringLiteral("never.tiff"));
    // Saving as gteUnknown returns false, shows one message and creates no file.
    QCOMPARE(TImageHelper::SaveGraphicAs(TGraphic(Sample(2)), gteUnknown, name), false);
    QCOMPARE(dialogs.informations, QStringList{QStringLiteral("Image cannot be saved!")});
    QVERIFY(!QFile::exists(name));
}

void TestGraphic::SaveIntoMissingFolder()
{
    // For each kind, writing into a nonexistent folder must throw EImageError naming the file; if
    // the call returns, QFAIL ends the test.
    for (TGraphicTypeEnum kind : {gteBMP, gteJPG, gteGIF, gtePNG}) {
        try {
            TImageHelper::SaveGraphicAs(TGraphic(Sample(2)), kind, Path(QStringLiteral("missing/x.img")));
            QFAIL("written into a missing folder");
        } catch (const EImageError& e) {
            QVERIFY(e.Message().contains(QStringLiteral("x.img")));
        }
    }
}

void TestGraphic::SameKindKeepsOriginalBytes()
{
    // A JPEG saved as JPEG is not encoded again (no loss at each save).
    const QString first = Path(QStringLiteral("first.jpg")), second = Path(QStringLiteral("second.jpg"));
    QVERIFY(TImageHelper::SaveGraphicAs(TGraphic(Reference::RandomBitmap(30, 20, 2, true)), gteJPG, first));
    const TGraphic jpeg = TGraphic::FromFile(first);
    QCOMPARE(jpeg.Kind(), gteJPG);
    QVERIFY(TImageHelper::SaveGraphicAs(jpeg, gteJPG, second));
    QFile a(first), b(second);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The second file must be byte for byte the same as the first.
    QCOMPARE(a.readAll(), b.readAll());
}

void TestGraphic::GifColours()
{
    // Up to 256 colours survive exactly; a photo is reduced with little loss.
    QImage few(64, 32, QImage::Format_RGB888);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // Red takes 16 values (x mod 16 times 16, from 0 to 240), green takes 16 from y, and
            // blue is fixed at 7: exactly 256 colours.
            uint8_t* p = few.scanLine(y) + 3 * x;
            p[0] = uint8_t(x % 16 * 16), p[1] = uint8_t(y % 16 * 16), p[2] = 7;
        }
    const QImage photo = Reference::RandomBitmap(320, 200, 4, true);
    for (int which = 0; which < 2; ++which) {
        const QImage& src = which == 0 ? few : photo;
        // Both passes write the same file, the second overwriting the first.
        const QString name = Path(QStringLiteral("colours.gif"));
        QVERIFY(TImageHelper::SaveGraphicAs(TGraphic(src), gteGIF, name));
        TGraphic back(gteGIF);
        back.LoadFromFile(name);
        const QImage b = back.ToBitmap24();
        double se = 0;
        for (int y = 0; y < src.height(); ++y)
            for (int i = 0; i < src.width() * 3; ++i) {
                const double d = double(src.constScanLine(y)[i]) - b.constScanLine(y)[i];
                se += d * d;
            }
        // Mean squared error per byte. The photo must reach a PSNR above 30 dB, that is an error
        // below 255²/1000, about 65.
        const double mse = se / (src.width() * src.height() * 3.0);
        if (which == 0)
            QCOMPARE(mse, 0.0);
        else
            QVERIFY2(10 * std::log10(255.0 * 255.0 / mse) > 30, qPrintable(QString::number(mse)));
    }
}

void TestGraphic::BlankPicture()
{
    for (int type : {0, 2, 3, 4, 6}) {
        // A new picture (colour type, depth, width, height) holds zero samples and zero alpha for
        // every colour type shown.
        const TPngImage png(type, 8, 3, 2);
        for (int y = 0; y < 2; ++y) {
            for (qsizetype i = 0; i < png.RowBytes(); ++i)
                QCOMPARE(int(png.Scanline(y)[i]), 0);
            if (png.HasAlpha())
                for (int x = 0; x < 3; ++x)
                    QCOMPARE(int(png.AlphaScanline(y)[x]), 0);
        }
    }
    // Depth 16 is refused, 5 is not a PNG colour type, and 100000×100000 is refused for its size.
    QVERIFY_THROWS_EXCEPTION(EImageError, TPngImage(6, 16, 3, 2));
    QVERIFY_THROWS_EXCEPTION(EImageError, TPngImage(5, 8, 3, 2));
    QVERIFY_THROWS_EXCEPTION(EImageError, TPngImage(6, 8, 100000, 100000));
}

void TestGraphic::BadFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // A blank 64×64 truecolour PNG, used whole, halved, or under names that ask for another kind.
    QByteArray png = TPngImage(2, 8, 64, 64).SaveToData();
    const QByteArray noise = QByteArray(200, 'x');
    QTest::newRow("zero-byte png") << "zero.png" << QByteArray() << "cannot be read";
    QTest::newRow("zero-byte jpg") << "zero.jpg" << QByteArray() << "cannot be read";
    QTest::newRow("truncated png") << "cut.png" << png.left(png.size() / 2) << "cannot be read";
    // The kind comes from the extension, so PNG bytes named .jpg or .gif go to a decoder that
    // cannot read them.
    QTest::newRow("PNG named .jpg") << "png.jpg" << png << "cannot be read";
    QTest::newRow("PNG named .gif") << "png.gif" << png << "cannot be read";
    QTest::newRow("noise named .bmp") << "noise.bmp" << noise << "cannot be read";
    QTest::newRow("unknown extension") << "photo.tiff" << png << "Unknown picture file extension (.tiff)";
    QTest::newRow("100000 x 100000 PNG") << "bomb.png" << PngAnnouncing(100000, 100000) << "too large";
    QTest::newRow("100000 x 100000 BMP") << "bomb.bmp" << BmpAnnouncing(100000, 100000) << "too large";
    // The most negative width has no size at all (its magnitude is no 32-bit number).
    const QString impossible = QStringLiteral("the header gives an impossible size");
    QTest::newRow("BMP width INT_MIN") << "wide.bmp" << BmpAnnouncing(INT_MIN, INT_MIN) << impossible;
    QTest::newRow("BMP width INT_MIN, height 4") << "wide4.bmp" << BmpAnnouncing(INT_MIN, 4) << impossible;
    QTest::newRow("BMP height INT_MIN") << "tall.bmp" << BmpAnnouncing(4, INT_MIN) << impossible;
    QTest::newRow("BMP negative width") << "left.bmp" << BmpAnnouncing(-4, 4) << impossible;
}

void TestGraphic::BadFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    WriteFile(Path(name), content);
    try {
        // FromFile picks the kind from the name; each file must throw with a message containing
        // the row's text.
        TGraphic::FromFile(Path(name));
        QFAIL("loaded");
    } catch (const EImageError& e) {
        QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
    }
    // The same through an explicit kind, as saving a file's current image does.
    TGraphic png(gtePNG);
    // Only .png names are read again through an explicit PNG kind, which must also refuse them.
    if (name.endsWith(QStringLiteral(".png")))
        QVERIFY_THROWS_EXCEPTION(EImageError, png.LoadFromFile(Path(name)));
}

void TestGraphic::NameWithoutExtensionIsPng()
{
    const QString name = Path(QStringLiteral("noextension"));
    // A PNG with no extension is recognised from its contents, while GetGraphicType, which sees
    // only the name, says JPG.
    Sample(6).SaveToFile(name);
    const TGraphic graphic = TGraphic::FromFile(name);
    QCOMPARE(graphic.Kind(), gtePNG);
    QCOMPARE(graphic.Png().ColorType(), 6);
    QCOMPARE(TImageHelper::GetGraphicType(name), gteJPG);
}

// Devices, folders and the kernel's own files are never read whole: a device has no end, and a
// file of /proc tells a size of 0 however much it would give.
void TestGraphic::OnlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("linkTo");
    QTest::addColumn<QString>("message");
    // An empty linkTo means the name is an absolute path used as it stands; otherwise a symbolic
    // link of that name is made in the temporary folder, and "." points it at the folder itself.
    const QString notRegular = QStringLiteral(". Not a regular file");
    QTest::newRow("device") << "/dev/zero" << QString() << notRegular;
    QTest::newRow("link to a device") << "zero.png"
                                      << "/dev/zero" << notRegular;
    QTest::newRow("link to a device, BMP") << "zero.bmp"
                                           << "/dev/urandom" << notRegular;
    QTest::newRow("folder") << "folder.png"
                            << "." << notRegular;
    // /proc/self/pagemap is a regular file, so it fails on reading rather than on the file-type
    // check.
    QTest::newRow("kernel file") << "/proc/self/pagemap" << QString() << "cannot be read";
    QTest::newRow("link to a kernel file") << "pagemap.gif"
                                           << "/proc/self/pagemap"
                                           << "cannot be read";
}

void TestGraphic::OnlyRegularFilesAreRead()
{
    QFETCH(QString, name);
    QFETCH(QString, linkTo);
    QFETCH(QString, message);
    QString path = name;
    if (!linkTo.isEmpty()) {
        path = Path(name);
        // Removes any file of that name first so the link can be made.
        QFile::remove(path);
        QVERIFY(QFile::link(linkTo == QLatin1String(".") ? dir.path() : linkTo, path));
    }
    try {
        TGraphic::FromFile(path);
        QFAIL("loaded");
    } catch (const EImageError& e) {
        QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
    }
    TPngImage png;
    // TPngImage::LoadFromFile must refuse the same paths.
    QVERIFY_THROWS_EXCEPTION(EImageError, png.LoadFromFile(path));
}

void TestGraphic::PipeIsRefusedWithoutWaiting()
{
    const QString fifo = Path(QStringLiteral("pipe.png"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // A writer turns up only after three seconds: a reader that opened the pipe waits that long.
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 60 && !done; ++i)
            QThread::msleep(50);
        // A reader that opened the pipe would be held until this open, so a loader that waits
        // shows up as about 3 s in took.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    QElapsedTimer clock;
    clock.start();
    QString message;
    try {
        TGraphic::FromFile(fifo);
    } catch (const EImageError& e) {
        message = e.Message();
    }
    const qint64 took = clock.elapsed();
    // done is set only after timing, so the writer leaves its sleep loop within about 50 ms and
    // join does not wait the full 3 s.
    done = true;
    writer.join();
    QCOMPARE(message, QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(fifo));
    // The refusal must be both the exact message and quicker than one second.
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("%1 ms").arg(took)));
}

void TestGraphic::FileBeyondTheLimitIsNotRead()
{
    // Sparse: it takes no room on the disk, yet says it holds a byte more than any picture needs.
    const QString name = Path(QStringLiteral("huge.bmp"));
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize extends the file without writing data, so it can exceed ImageFileLimitBytes by
        // one byte cheaply.
        QVERIFY(file.resize(ImageFileLimitBytes + 1));
    }
    try {
        TGraphic::FromFile(name);
        QFAIL("loaded");
    } catch (const EImageError& e) {
        QCOMPARE(
            e.Message(),
            QStringLiteral("The file \"%1\" is too large (%2 bytes)").arg(name).arg(ImageFileLimitBytes + 1));
    }
    QFile::remove(name);
}

// Runs the tests without a GUI application object. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestGraphic)
#include "tst_uGraphic.moc"
