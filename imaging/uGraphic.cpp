/*
 * Wraps a picture of one of four kinds. PNG is held as a shared TPngImage, and BMP, JPEG and GIF
 * as a QImage, with the original bytes kept for JPEG and GIF. It loads from a file, from bytes, or
 * from a TByteStream being filled by another thread, picking the decoder from the file extension.
 * The QImageReader path checks the pixel count against the allocation limit before decoding.
 * Saving writes the kept original bytes when there are any, and otherwise encodes again, through
 * WriteGif for GIF or QImageWriter for the rest, and always replaces the file through QSaveFile.
 */
#include "imaging/uGraphic.h"

#include "imaging/uByteStream.h"
#include "imaging/uGifWriter.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("TGraphic", text);
}

const char* QtFormatOf(TGraphicTypeEnum kind)
{
    switch (kind) {
    case gteBMP:
        return "bmp";
    case gteJPG:
        return "jpeg";
    case gteGIF:
        return "gif";
    case gtePNG:
        return "png";
    default:
        // An unknown kind gives an empty format, which QImageReader and QImageWriter have no
        // handler for.
        return "";
    }
}

// The pixels of `image` without the texts it came with (a clipboard picture's "date:create",
// a program's name): the writers would put them into the file, and a shared file carries
// nothing but the picture. The result shares `image`'s pixels and must not outlive it.
QImage WithoutText(const QImage& image)
{
    if (image.textKeys().isEmpty())
        return image;
    // Only the colour table, colour space and resolution are copied, so the text entries stay
    // behind.
    QImage bare(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    bare.setColorTable(image.colorTable());
    bare.setColorSpace(image.colorSpace());
    bare.setDotsPerMeterX(image.dotsPerMeterX());
    bare.setDotsPerMeterY(image.dotsPerMeterY());
    return bare;
}

QImage Decode(const QByteArray& data, TGraphicTypeEnum kind, const QString& fileName)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatOf(kind));
    // With auto-detection off, the data is decoded only as the named kind.
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(ImageAllocationLimitMB);
    QSize size = reader.size();
    // Not every decoder tells its size up front; the headers of these two are simple.
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    // In a BMP the width and height are signed 32-bit fields at offsets 18 and 22.
    if (!size.isValid() && kind == gteBMP && data.size() >= 26 && data.startsWith("BM")) {
        // A negative height stores the rows top-down; a width of 0 or less, or a side whose
        // magnitude is no 32-bit number, is no picture.
        const qint64 width = qFromLittleEndian<qint32>(p + 18);
        const qint64 height = qFromLittleEndian<qint32>(p + 22);
        // The minimum int has no positive counterpart, so abs of it would overflow.
        if (width <= 0 || height == 0 || height == std::numeric_limits<qint32>::min())
            throw EImageError(
                Tr("The image \"%1\" cannot be read: %2")
                    .arg(QFileInfo(fileName).fileName(),
                         Tr("the header gives an impossible size (%1 × %2 pixels)").arg(width).arg(height)));
        size = QSize(int(width), int(std::abs(height)));
    }
    // A GIF's logical screen size is two little-endian 16-bit fields at offsets 6 and 8.
    if (!size.isValid() && kind == gteGIF && data.size() >= 10 && data.startsWith("GIF8"))
        size = QSize(qFromLittleEndian<quint16>(p + 6), qFromLittleEndian<quint16>(p + 8));
    // The product is taken in double to avoid int overflow. 20000 × 20000 × 4 is 1.6e9 bytes,
    // about 1526 MB, to compare with the limit.
    if (size.isValid() &&
        double(size.width()) * size.height() * 4 > double(ImageAllocationLimitMB) * 1024 * 1024)
        throw EImageError(Tr("The image \"%1\" is too large (%2 × %3 pixels)")
                              .arg(QFileInfo(fileName).fileName())
                              .arg(size.width())
                              .arg(size.height()));
    QImage image;
    if (!reader.read(&image))
        throw EImageError(Tr("The image \"%1\" cannot be read: %2")
                              .arg(QFileInfo(fileName).fileName(), reader.errorString()));
    return image;
}

void WriteFile(const QString& fileName, const QByteArray& data)
{
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw EImageError(Tr("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
}

} // namespace

TGraphic::TGraphic() = default;

TGraphic::TGraphic(TGraphicTypeEnum kind) : m_kind(kind)
{
    // A PNG graphic gets an empty TPngImage at once, so the PNG branches below can dereference
    // m_png.
    if (kind == gteUnknown)
        throw EImageError(Tr("Unknown image kind"));
    if (kind == gtePNG)
        m_png = std::make_shared<TPngImage>();
}

TGraphic::TGraphic(const QImage& image, TGraphicTypeEnum kind) : TGraphic(kind)
{
    // The delegating constructor has already checked the kind and made an empty PNG, which is
    // replaced here.
    if (kind == gtePNG)
        m_png = std::make_shared<TPngImage>(TPngImage::FromImage(image));
    else
        m_image = image;
}

TGraphic::TGraphic(TPngImage png) : m_kind(gtePNG), m_png(std::make_shared<TPngImage>(std::move(png))) {}

namespace {
// A PNG picture decoded by `load`; its errors name the file.
template <typename TLoad> std::shared_ptr<TPngImage> DecodePng(const QString& fileName, TLoad load)
{
    auto png = std::make_shared<TPngImage>();
    try {
        load(*png);
    } catch (const EImageError& e) {
        throw EImageError(
            Tr("The image \"%1\" cannot be read: %2").arg(QFileInfo(fileName).fileName(), e.Message()));
    }
    // The caller assigns the result only on success, so a failed decode leaves its m_png as it
    // was.
    return png;
}

// The picture loader's kind for a file name: its extension names the decoder, and a name
// without one is read as PNG.
TGraphicTypeEnum KindOfFile(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The extension includes its dot and is lowercased, so "shot.JPEG" gives ".jpeg" and gteJPG,
    // while "a.tar.gz" gives ".gz" and throws.
    const QString ext = dot < 0 ? QString() : name.mid(dot).toLower();
    if (ext.isEmpty() || ext == QLatin1String(".png"))
        return gtePNG;
    if (ext == QLatin1String(".bmp"))
        return gteBMP;
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg"))
        return gteJPG;
    if (ext == QLatin1String(".gif"))
        return gteGIF;
    throw EImageError(Tr("Unknown picture file extension (%1)").arg(ext));
}
} // namespace

TGraphic TGraphic::FromFile(const QString& fileName)
{
    TGraphic graphic(KindOfFile(fileName));
    graphic.LoadFromFile(fileName);
    return graphic;
}

TGraphic TGraphic::FromStream(const QString& fileName, TByteStream& stream)
{
    TGraphic graphic(KindOfFile(fileName));
    if (graphic.m_kind == gtePNG) {
        graphic.m_png = DecodePng(fileName, [&stream](TPngImage& png) { png.LoadFromStream(stream); });
        return graphic;
    }
    QByteArray data;
    char block[64 * 1024];
    // Chunks are read until Read gives 0, which happens only once the writer has closed the stream
    // and every byte has been taken.
    while (const qsizetype n = stream.Read(block, sizeof block))
        data.append(block, n);
    // Stopping first releases the stream's blocks and makes the writer's later writes fail before
    // the completeness check.
    stream.StopReading();
    // What came of a download that failed is not worth decoding: the download's error is told.
    if (!stream.Complete())
        throw EImageError(Tr("The image \"%1\" cannot be read: %2")
                              .arg(QFileInfo(fileName).fileName(), QStringLiteral("incomplete")));
    graphic.LoadFromData(fileName, data);
    return graphic;
}

void TGraphic::LoadFromFile(const QString& fileName)
{
    if (m_kind != gtePNG) {
        LoadFromData(fileName, ReadImageFile(fileName));
        return;
    }
    // Decoded while it is read: the file's bytes are never held whole.
    auto png = std::make_shared<TPngImage>();
    try {
        // The file is decoded into a new TPngImage, so the current one is kept if loading fails.
        png->LoadFromFile(fileName);
    } catch (const EImageFileError&) {
        throw; // the file's own error (missing, not a regular file, too large) says so already
    } catch (const EImageError& e) {
        throw EImageError(
            Tr("The image \"%1\" cannot be read: %2").arg(QFileInfo(fileName).fileName(), e.Message()));
    }
    m_png = std::move(png);
}

void TGraphic::LoadFromData(const QString& fileName, const QByteArray& data)
{
    if (m_kind == gtePNG) {
        m_png = DecodePng(fileName, [&data](TPngImage& png) { png.LoadFromData(data); });
        return;
    }
    QImage image = Decode(data, m_kind, fileName);
    // m_image changes only after Decode succeeds.
    m_image = std::move(image);
    // JPEG and GIF keep their original bytes so that saving writes them unchanged, with no second
    // lossy encoding. BMP keeps none.
    m_encoded = (m_kind == gteJPG || m_kind == gteGIF) ? data : QByteArray();
}

void TGraphic::SaveToFile(const QString& fileName) const
{
    if (m_kind == gtePNG) {
        m_png->SaveToFile(fileName);
        return;
    }
    if (!m_encoded.isEmpty()) {
        WriteFile(fileName, m_encoded);
        return;
    }
    if (m_image.isNull())
        throw EImageError(Tr("An empty image cannot be saved"));
    QByteArray data;
    if (m_kind == gteGIF) {
        // WriteGif keeps transparency through its transparent entry. The other formats lose alpha
        // just below.
        data = WriteGif(m_image);
    } else {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, QtFormatOf(m_kind));
        if (m_kind == gteJPG)
            writer.setQuality(90);
        const QImage image =
            m_image.hasAlphaChannel() ? m_image.convertToFormat(QImage::Format_RGB888) : m_image;
        if (!writer.write(WithoutText(image)))
            throw EImageError(Tr("The image cannot be encoded: %1").arg(writer.errorString()));
    }
    WriteFile(fileName, data);
}

bool TGraphic::Empty() const
{
    return m_kind == gtePNG ? m_png->Empty() : m_image.isNull();
}

int TGraphic::Width() const
{
    return m_kind == gtePNG ? m_png->Width() : m_image.width();
}

int TGraphic::Height() const
{
    return m_kind == gtePNG ? m_png->Height() : m_image.height();
}

QImage TGraphic::Image() const
{
    return m_kind == gtePNG ? m_png->ToImage() : m_image;
}

const TPngImage& TGraphic::Png() const
{
    if (m_kind != gtePNG)
        throw EImageError(Tr("The image is not a PNG image"));
    return *m_png;
}

QImage TGraphic::ToBitmap24() const
{
    if (m_kind != gtePNG)
        return m_image.convertToFormat(QImage::Format_RGB888);
    const TPngImage& png = *m_png;
    if (png.ColorType() == TPngImage::COLOR_RGB || png.ColorType() == TPngImage::COLOR_RGBALPHA) {
        QImage bitmap(png.Width(), png.Height(), QImage::Format_RGB888);
        for (int y = 0; y < png.Height(); ++y)
            std::memcpy(bitmap.scanLine(y), png.Scanline(y), size_t(png.RowBytes()));
        return bitmap;
    }
    // Grey and palette pictures: their colours, transparency dropped.
    return png.ToImage().convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_RGB888);
}
