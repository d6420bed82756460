// The GIF writer with random pictures: what it writes decodes to the same size, and a picture
// of up to 256 colours keeps them exactly (alpha below 128 becomes transparent).
#include "imaging/uGifWriter.h"
#include "imaging/uPngImage.h"
#include "tests/fuzz/uFuzzSupport.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Gui);
    Fuzz::TReader in(data, size);
    static const QImage::Format formats[] = {QImage::Format_ARGB32,     QImage::Format_RGB32,
                                             QImage::Format_RGB888,     QImage::Format_Indexed8,
                                             QImage::Format_Grayscale8, QImage::Format_ARGB32_Premultiplied,
                                             QImage::Format_Mono};
    // One byte modulo 7 picks the format: for example 10 gives 3, Format_Indexed8.
    const QImage::Format format = formats[in.Byte() % std::size(formats)];
    const int width = in.Range(1, 64), height = in.Range(1, 64);
    QImage image(width, height, format);
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono) {
        // Mono always gets exactly two table entries, and Indexed8 gets 1 to 256. Each entry takes
        // four bytes, so the table's alpha is random too.
        const int colours = format == QImage::Format_Mono ? 2 : in.Range(1, 256);
        QList<QRgb> table;
        for (int i = 0; i < colours; ++i)
            table << qRgba(in.Byte(), in.Byte(), in.Byte(), in.Byte());
        image.setColorTable(table);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, format == QImage::Format_Mono ? in.Byte() & 1 : in.Byte() % colours);
    } else {
        // Few distinct bytes keep many pictures within 256 colours.
        const uint8_t mask = in.Byte();
        for (int y = 0; y < height; ++y) {
            uchar* line = image.scanLine(y);
            // All bytesPerLine bytes are written, padding included. A mask of 0x01 leaves only 0
            // and 1 in each byte.
            for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
                line[i] = in.Byte() & mask;
        }
    }

    QByteArray gif;
    try {
        // Any EImageError is a failure: every generated picture has to be written.
        gif = WriteGif(image);
    } catch (const EImageError& e) {
        Fuzz::Fail("a picture is written as GIF", e.Message());
    }
    QBuffer buffer(&gif);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    // Decoding to ARGB32 lets each pixel compare as a QRgb with the source, which is converted the
    // same way.
    const QImage back = reader.read().convertToFormat(QImage::Format_ARGB32);
    Fuzz::Check(!back.isNull() && back.size() == image.size(), "the GIF decodes to the picture's size",
                reader.errorString());

    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    bool transparent = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Only opaque pixels count as colours, with their alpha forced to 0xFF. Any pixel
            // below 128 adds one shared transparent entry: 256 colours plus a transparent pixel is
            // 257, and the exact check is skipped.
            if (qAlpha(source.pixel(x, y)) >= 128)
                colours.insert(source.pixel(x, y) | 0xFF000000u);
            else
                transparent = true;
        }
    if (colours.size() + (transparent ? 1 : 0) > 256)
        return 0; // reduced: the colours may differ
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb want = source.pixel(x, y), have = back.pixel(x, y);
            // At the threshold, alpha 127 has to come back as 0, while alpha 128 has to come back
            // fully opaque with the same RGB.
            if (qAlpha(want) < 128)
                Fuzz::Check(qAlpha(have) == 0, "a transparent pixel stays transparent");
            else
                Fuzz::Check(
                    have == (want | 0xFF000000u), "an opaque pixel keeps its colour",
                    QStringLiteral("%1,%2: %3 became %4").arg(x).arg(y).arg(want, 8, 16).arg(have, 8, 16));
        }
    return 0;
}
