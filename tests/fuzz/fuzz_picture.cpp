// The picture loader as a pasted or dropped file reaches it: the first byte chooses the file's
// extension, the rest is the file. The loader's own size checks run before the toolkit's
// decoders (QImageReader with the program's allocation limit); a picture beyond the limit is
// refused before its memory is taken.
#include "imaging/uByteStream.h"
#include "imaging/uGraphic.h"
#include "tests/fuzz/uFuzzSupport.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <optional>

namespace {

double Megabytes(QSize size)
{
    return size.isValid() ? double(size.width()) * size.height() * 4 / (1024 * 1024) : 0;
}

quint16 Word(const QByteArray& bytes, qsizetype at)
{
    return at + 2 <= bytes.size() ? qFromLittleEndian<quint16>(bytes.constData() + at) : 0;
}

// A GIF's logical screen.
QSize GifScreen(const QByteArray& bytes)
{
    return QSize(Word(bytes, 6), Word(bytes, 8));
}

// What the GIF decoder may allocate: the screen, widened to every frame (it takes a frame's
// size where the screen's is 0).
QSize GifExtent(const QByteArray& bytes)
{
    QSize extent = GifScreen(bytes);
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    const auto table = [](uchar flags) { return (flags & 0x80) ? qsizetype(3) << ((flags & 7) + 1) : 0; };
    qsizetype at = n > 10 ? 13 + table(p[10]) : n;
    while (at < n && (p[at] == 0x2C || p[at] == 0x21)) {
        if (p[at] == 0x2C) {
            extent = extent.expandedTo(
                QSize(Word(bytes, at + 1) + Word(bytes, at + 5), Word(bytes, at + 3) + Word(bytes, at + 7)));
            at += 10 + (at + 9 < n ? table(p[at + 9]) : 0) + 1;
        } else {
            at += 2;
        }
        while (at < n && p[at] != 0)
            at += 1 + p[at];
        ++at;
    }
    return extent;
}

// A BMP's size as its header gives it, where the toolkit's reader tells none (for instance when
// the pixels are said to start beyond the file).
QSize BmpHeaderSize(const QByteArray& bytes)
{
    if (!bytes.startsWith("BM") || bytes.size() < 26)
        return {};
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    if (qFromLittleEndian<quint32>(p + 14) == 12)
        return QSize(Word(bytes, 18), Word(bytes, 20));
    const qint64 height = qFromLittleEndian<qint32>(p + 22);
    return QSize(qFromLittleEndian<qint32>(p + 18), int(qMin<qint64>(qAbs(height), INT_MAX)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Gui);
    static QTemporaryDir folder;
    static const char* const extensions[] = {".bmp", ".jpg", ".gif", ".png", ""};
    Fuzz::TReader in(data, size);
    const int kind = in.Byte() % 5;
    const QString name = folder.path() + QStringLiteral("/picture") + QLatin1String(extensions[kind]);
    const QByteArray bytes = in.Rest();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // A picture up to the allocation limit is allowed and quick in the program, but clearing
    // hundreds of megabytes takes the sanitizers half a minute and their quarantine holds it
    // besides: such inputs are passed over. A picture whose announced size is beyond the limit
    // still runs, so the refusal is checked.
    double announced = Megabytes(QImageReader(&buffer).size());
    if (announced == 0)
        announced = Megabytes(BmpHeaderSize(bytes));
    if (announced > 256 && announced <= ImageAllocationLimitMB)
        return 0;
    if (kind == 2 && Megabytes(GifScreen(bytes)) <= ImageAllocationLimitMB &&
        Megabytes(GifExtent(bytes)) > 256)
        return 0;
    QFile file(name);
    Fuzz::Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
                "the picture file is written");
    file.close();

    std::optional<QImage> loaded;
    try {
        const TGraphic picture = TGraphic::FromFile(name);
        Fuzz::Check(!picture.Empty(), "a loaded picture has pixels");
        Fuzz::Check(double(picture.Width()) * picture.Height() * 4 <=
                        double(ImageAllocationLimitMB) * 1024 * 1024,
                    "a loaded picture is within the allocation limit");
        loaded = picture.ToBitmap24();
        Fuzz::Check(loaded->width() == picture.Width() && loaded->height() == picture.Height(),
                    "the bitmap has the picture's size");
    } catch (const EImageError&) {
        // Refused with a message: what the program shows the user.
    }

    // A download's way: the same bytes arriving in pieces give the same picture, or a refusal too.
    if (QFileInfo(name).suffix().isEmpty() || name.endsWith(QLatin1String(".png"))) {
        TByteStream stream;
        constexpr qsizetype piece = 4093;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            stream.Write(bytes.constData() + at, qMin(piece, bytes.size() - at));
        stream.Close(true);
        std::optional<QImage> streamed;
        try {
            streamed = TGraphic::FromStream(name, stream).ToBitmap24();
        } catch (const EImageError&) {
        }
        Fuzz::Check(streamed.has_value() == loaded.has_value() && (!streamed || *streamed == *loaded),
                    "a picture decoded while it arrives is the picture its file gives");
    }
    return 0;
}
