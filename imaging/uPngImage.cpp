#include "imaging/uPngImage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("TPngImage", text);
}

int BppOf(int colorType)
{
    return (colorType == 2 || colorType == 6) ? 3 : 1;
}

bool ValidColorType(int t)
{
    return t == 0 || t == 2 || t == 3 || t == 4 || t == 6;
}

quint32 ReadBE32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

void WriteBE32(QByteArray& out, quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// What the header chunks of a PNG file say, before any pixel is decoded.
struct THeader
{
    quint32 width = 0, height = 0;
    int depth = 0, colorType = -1;
    bool hasTrns = false;
    QByteArray trns;
};

const uchar PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

THeader ReadHeader(const QByteArray& data)
{
    THeader h;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    if (n < 33 || std::memcmp(p, PngSignature, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0)
        throw EImageError(Tr("The file is not a valid PNG image"));
    h.width = ReadBE32(p + 16);
    h.height = ReadBE32(p + 20);
    h.depth = p[24];
    h.colorType = p[25];
    // Walk the chunks up to the image data for the transparency chunk.
    qsizetype pos = 8;
    while (pos + 8 <= n) {
        const quint32 len = ReadBE32(p + pos);
        const char* type = reinterpret_cast<const char*>(p + pos + 4);
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            break;
        if (len > quint32(n - pos - 12))
            break;
        if (std::memcmp(type, "tRNS", 4) == 0) {
            h.hasTrns = true;
            h.trns = data.mid(pos + 8, len);
        }
        pos += 12 + qsizetype(len);
    }
    return h;
}

// Paeth predictor of the PNG filters.
inline int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

void AppendChunk(QByteArray& out, const char* type, const QByteArray& body)
{
    WriteBE32(out, quint32(body.size()));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(body);
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(body.size() + 4));
    WriteBE32(out, quint32(crc));
}

} // namespace

void TPngImage::TFree::operator()(uint8_t* p) const
{
    if (mapped)
        munmap(base, mapped);
    else
        std::free(p);
}

TPngImage::TBuffer TPngImage::Allocate(qsizetype bytes)
{
    // Every plane starts zero-filled, which a blank picture needs anyway. The spare bytes after
    // the plane let the image kernels load a whole word at its last pixel.
    const size_t size = size_t(std::max<qsizetype>(bytes, 0)) + PlaneSpareBytes;
    constexpr size_t HugePage = size_t(2) << 20;
    if (size >= 2 * HugePage) {
        // Large planes come straight from the system, in huge pages where it offers them: the
        // first writes to ordinary pages fault one 4 kB page at a time, which can cost more than
        // the image operation itself.
        const size_t mapped = size + HugePage;
        void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw EImageError(Tr("Out of memory"));
        auto* p =
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + HugePage - 1) & ~(HugePage - 1));
        madvise(p, size, MADV_HUGEPAGE); // only a hint: ordinary pages otherwise
        return TBuffer(p, TFree{mapped, base});
    }
    auto* p = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!p)
        throw EImageError(Tr("Out of memory"));
    return TBuffer(p);
}

TPngImage::TPngImage() : m_color(Allocate(0)) {}

TPngImage::TPngImage(int colorType, int bitDepth, int width, int height)
{
    if (!ValidColorType(colorType) || bitDepth != 8 || width < 0 || height < 0)
        throw EImageError(Tr("Invalid PNG image parameters"));
    const int bpp = BppOf(colorType);
    const bool alpha = colorType == COLOR_GRAYSCALEALPHA || colorType == COLOR_RGBALPHA;
    const double bytes = double(width) * height * (bpp + (alpha ? 1 : 0));
    if (bytes > double(ImageAllocationLimitMB) * 1024 * 1024)
        throw EImageError(Tr("The image is too large"));
    m_width = width;
    m_height = height;
    m_colorType = colorType;
    m_bpp = bpp;
    m_color = Allocate(qsizetype(width) * height * bpp);
    if (alpha)
        m_alpha = Allocate(qsizetype(width) * height);
}

TPngImage::TPngImage(const TPngImage& other)
    : m_width(other.m_width), m_height(other.m_height), m_colorType(other.m_colorType), m_bpp(other.m_bpp),
      m_palette(other.m_palette), m_hasTrnsColor(other.m_hasTrnsColor), m_trnsColor(other.m_trnsColor)
{
    const qsizetype colorBytes = RowBytes() * m_height;
    m_color = Allocate(colorBytes);
    if (colorBytes)
        std::memcpy(m_color.get(), other.m_color.get(), size_t(colorBytes));
    if (other.m_alpha) {
        m_alpha = Allocate(qsizetype(m_width) * m_height);
        if (m_width && m_height)
            std::memcpy(m_alpha.get(), other.m_alpha.get(), size_t(qsizetype(m_width) * m_height));
    }
}

TPngImage& TPngImage::operator=(const TPngImage& other)
{
    if (this != &other) {
        TPngImage copy(other);
        Swap(copy);
    }
    return *this;
}

TPngImage::TPngImage(TPngImage&& other) noexcept : m_color(Allocate(0))
{
    Swap(other);
}

TPngImage& TPngImage::operator=(TPngImage&& other) noexcept
{
    Swap(other);
    return *this;
}

TPngImage::~TPngImage() = default;

void TPngImage::Swap(TPngImage& other) noexcept
{
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_colorType, other.m_colorType);
    std::swap(m_bpp, other.m_bpp);
    std::swap(m_color, other.m_color);
    std::swap(m_alpha, other.m_alpha);
    m_palette.swap(other.m_palette);
    std::swap(m_hasTrnsColor, other.m_hasTrnsColor);
    std::swap(m_trnsColor, other.m_trnsColor);
}

void TPngImage::SetPalette(const QList<QRgb>& palette)
{
    m_palette = palette.mid(0, 256);
}

TPngImage::TTransparencyMode TPngImage::TransparencyMode() const
{
    if (HasAlpha())
        return ptmPartial;
    if (m_colorType == COLOR_PALETTE) {
        bool anyZero = false;
        for (QRgb c : m_palette) {
            const int a = qAlpha(c);
            if (a != 0 && a != 255)
                return ptmPartial;
            anyZero |= a == 0;
        }
        return anyZero ? ptmBit : ptmNone;
    }
    return m_hasTrnsColor ? ptmBit : ptmNone;
}

QRgb TPngImage::TransparentColor() const
{
    if (m_colorType == COLOR_PALETTE) {
        for (QRgb c : m_palette)
            if (qAlpha(c) == 0)
                return c | 0xff000000u;
        return 0xff000000u;
    }
    return m_trnsColor | 0xff000000u;
}

void TPngImage::SetTransparentColor(QRgb rgb)
{
    m_hasTrnsColor = true;
    m_trnsColor = rgb | 0xff000000u;
}

void TPngImage::RemoveTransparentColor()
{
    m_hasTrnsColor = false;
    m_trnsColor = 0;
}

void TPngImage::CreateAlpha()
{
    if (m_colorType != COLOR_RGB && m_colorType != COLOR_GRAYSCALE)
        return;
    const qsizetype n = qsizetype(m_width) * m_height;
    TBuffer alpha = Allocate(n);
    if (n)
        std::memset(alpha.get(), 255, size_t(n));
    m_alpha = std::move(alpha);
    m_colorType = m_colorType == COLOR_RGB ? COLOR_RGBALPHA : COLOR_GRAYSCALEALPHA;
    RemoveTransparentColor();
}

QByteArray ReadImageFile(const QString& fileName)
{
    const auto refuse = [&fileName](const QString& why) {
        // The name as given: an address or a relative name says more than its last part.
        return EImageError(Tr("Cannot open file \"%1\". %2").arg(fileName, why));
    };
    const auto systemText = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    if (fileName.isEmpty())
        throw refuse(QStringLiteral("No file name specified"));
    const QByteArray path = QFile::encodeName(fileName);
    // Looked at before opening: opening a pipe waits for a writer, and a device has no end.
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0)
        throw refuse(systemText());
    if (!S_ISREG(st.st_mode))
        throw refuse(Tr("Not a regular file"));
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw refuse(systemText());
    const struct TCloser
    {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    // The name may have been pointed elsewhere meanwhile: what counts is what was opened.
    if (::fstat(fd, &st) != 0)
        throw refuse(systemText());
    if (!S_ISREG(st.st_mode))
        throw refuse(Tr("Not a regular file"));
    if (st.st_size > ImageFileLimitBytes)
        throw EImageError(
            Tr("The file \"%1\" is too large (%2 bytes)").arg(fileName).arg(qint64(st.st_size)));
    // The size the file had when opened, never more (files of the kernel's own folders tell 0).
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n > 0)
            got += n;
        else if (n == 0)
            break;
        else if (errno != EINTR)
            throw refuse(systemText());
    }
    data.truncate(got);
    return data;
}

void TPngImage::LoadFromFile(const QString& fileName)
{
    LoadFromData(ReadImageFile(fileName));
}

void TPngImage::LoadFromData(const QByteArray& data)
{
    const THeader h = ReadHeader(data);
    if (!ValidColorType(h.colorType) || h.width == 0 || h.height == 0 || h.width > 0x7fffffffu ||
        h.height > 0x7fffffffu)
        throw EImageError(Tr("The file is not a valid PNG image"));
    const int bpp = BppOf(h.colorType);
    const bool alpha = h.colorType == COLOR_GRAYSCALEALPHA || h.colorType == COLOR_RGBALPHA;
    // The decoder works on 32-bit pixels; refuse before it allocates anything.
    if (double(h.width) * h.height * 4 > double(ImageAllocationLimitMB) * 1024 * 1024)
        throw EImageError(Tr("The image is too large (%1 × %2 pixels)").arg(h.width).arg(h.height));

    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(ImageAllocationLimitMB);
    QImage image;
    if (!reader.read(&image) || image.width() != int(h.width) || image.height() != int(h.height))
        throw EImageError(Tr("The PNG image cannot be read: %1").arg(reader.errorString()));

    TPngImage png(h.colorType, 8, int(h.width), int(h.height));
    const int w = png.m_width;
    if (h.colorType == COLOR_PALETTE) {
        if (image.format() != QImage::Format_Indexed8)
            image = image.convertToFormat(QImage::Format_Indexed8);
        png.m_palette = image.colorTable().mid(0, 256);
        for (int y = 0; y < png.m_height; ++y)
            std::memcpy(png.Scanline(y), image.constScanLine(y), size_t(w));
    } else {
        if (image.format() != QImage::Format_ARGB32)
            image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < png.m_height; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            uint8_t* dst = png.Scanline(y);
            uint8_t* a = png.AlphaScanline(y);
            for (int x = 0; x < w; ++x) {
                const QRgb c = src[x];
                if (bpp == 3) {
                    dst[3 * x] = uint8_t(qRed(c));
                    dst[3 * x + 1] = uint8_t(qGreen(c));
                    dst[3 * x + 2] = uint8_t(qBlue(c));
                } else {
                    dst[x] = uint8_t(qRed(c));
                }
                if (alpha)
                    a[x] = uint8_t(qAlpha(c));
            }
        }
        // A single transparent colour: keep it as such rather than as alpha.
        if (h.hasTrns && !alpha) {
            const auto* t = reinterpret_cast<const uchar*>(h.trns.constData());
            const auto sample = [&](int i) {
                const int v = t[2 * i] << 8 | t[2 * i + 1];
                return h.depth == 16 ? v >> 8 : (h.depth == 8 ? v : v * 255 / ((1 << h.depth) - 1));
            };
            if (h.colorType == COLOR_GRAYSCALE && h.trns.size() >= 2) {
                const int g = sample(0);
                png.SetTransparentColor(qRgb(g, g, g));
            } else if (h.colorType == COLOR_RGB && h.trns.size() >= 6) {
                png.SetTransparentColor(qRgb(sample(0), sample(1), sample(2)));
            }
            // The decoder may have cleared the colour of transparent pixels; they hold that colour.
            if (png.m_hasTrnsColor) {
                const QRgb tc = png.m_trnsColor;
                for (int y = 0; y < png.m_height; ++y) {
                    const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                    uint8_t* dst = png.Scanline(y);
                    for (int x = 0; x < w; ++x) {
                        if (qAlpha(src[x]) != 0)
                            continue;
                        if (bpp == 3) {
                            dst[3 * x] = uint8_t(qRed(tc));
                            dst[3 * x + 1] = uint8_t(qGreen(tc));
                            dst[3 * x + 2] = uint8_t(qBlue(tc));
                        } else {
                            dst[x] = uint8_t(qRed(tc));
                        }
                    }
                }
            }
        }
    }
    Swap(png);
}

void TPngImage::SaveToFile(const QString& fileName) const
{
    const QByteArray data = SaveToData();
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw EImageError(Tr("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
}

QByteArray TPngImage::SaveToData() const
{
    if (Empty())
        throw EImageError(Tr("An empty image cannot be saved"));
    const int channels = BppOf(m_colorType) + (HasAlpha() ? 1 : 0);
    const qsizetype stride = qsizetype(m_width) * channels;

    // Filtered rows: each row takes the filter with the smallest sum of absolute values.
    QByteArray raw;
    raw.resize((stride + 1) * m_height);
    std::vector<uint8_t> prev(size_t(stride), 0), cur(size_t(stride), 0), cand(size_t(stride), 0),
        best(size_t(stride), 0);
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* c = Scanline(y);
        const uint8_t* a = AlphaScanline(y);
        if (!a) {
            std::memcpy(cur.data(), c, size_t(stride));
        } else {
            const int bpp = m_bpp;
            for (int x = 0; x < m_width; ++x) {
                for (int k = 0; k < bpp; ++k)
                    cur[size_t(x * channels + k)] = c[x * bpp + k];
                cur[size_t(x * channels + bpp)] = a[x];
            }
        }
        long bestScore = -1;
        int bestFilter = 0;
        for (int f = 0; f < 5; ++f) {
            long score = 0;
            for (qsizetype i = 0; i < stride; ++i) {
                const int left = i >= channels ? cur[size_t(i - channels)] : 0;
                const int up = prev[size_t(i)];
                const int ul = i >= channels ? prev[size_t(i - channels)] : 0;
                int pred = 0;
                switch (f) {
                case 1:
                    pred = left;
                    break;
                case 2:
                    pred = up;
                    break;
                case 3:
                    pred = (left + up) / 2;
                    break;
                case 4:
                    pred = Paeth(left, up, ul);
                    break;
                default:
                    break;
                }
                const uint8_t v = uint8_t(cur[size_t(i)] - pred);
                cand[size_t(i)] = v;
                score += v < 128 ? v : 256 - v;
            }
            if (bestScore < 0 || score < bestScore) {
                bestScore = score;
                bestFilter = f;
                best.swap(cand);
            }
        }
        char* out = raw.data() + (stride + 1) * y;
        out[0] = char(bestFilter);
        std::memcpy(out + 1, best.data(), size_t(stride));
        prev.swap(cur);
    }

    uLongf packedSize = compressBound(uLong(raw.size()));
    QByteArray packed;
    packed.resize(qsizetype(packedSize));
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw EImageError(Tr("The PNG image cannot be compressed"));
    packed.resize(qsizetype(packedSize));

    QByteArray out(reinterpret_cast<const char*>(PngSignature), 8);
    QByteArray ihdr;
    WriteBE32(ihdr, quint32(m_width));
    WriteBE32(ihdr, quint32(m_height));
    ihdr.append(char(8)).append(char(m_colorType)).append(char(0)).append(char(0)).append(char(0));
    AppendChunk(out, "IHDR", ihdr);
    if (m_colorType == COLOR_PALETTE) {
        QList<QRgb> pal = m_palette;
        if (pal.isEmpty())
            pal << qRgb(0, 0, 0);
        QByteArray plte, trns;
        int lastTransparent = -1;
        for (int i = 0; i < pal.size(); ++i) {
            plte.append(char(qRed(pal[i]))).append(char(qGreen(pal[i]))).append(char(qBlue(pal[i])));
            trns.append(char(qAlpha(pal[i])));
            if (qAlpha(pal[i]) != 255)
                lastTransparent = i;
        }
        AppendChunk(out, "PLTE", plte);
        if (lastTransparent >= 0)
            AppendChunk(out, "tRNS", trns.left(lastTransparent + 1));
    } else if (m_hasTrnsColor && (m_colorType == COLOR_RGB || m_colorType == COLOR_GRAYSCALE)) {
        QByteArray trns;
        const int samples[3] = {qRed(m_trnsColor), qGreen(m_trnsColor), qBlue(m_trnsColor)};
        for (int i = 0; i < (m_colorType == COLOR_RGB ? 3 : 1); ++i)
            trns.append(char(0)).append(char(samples[i]));
        AppendChunk(out, "tRNS", trns);
    }
    AppendChunk(out, "IDAT", packed);
    AppendChunk(out, "IEND", QByteArray());
    return out;
}

QImage TPngImage::ToImage() const
{
    const bool transparent = TransparencyMode() != ptmNone;
    QImage image(m_width, m_height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull() && !Empty())
        throw EImageError(Tr("Out of memory"));
    const QRgb tc = TransparentColor() & 0xffffffu;
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* c = Scanline(y);
        const uint8_t* a = AlphaScanline(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < m_width; ++x) {
            QRgb v;
            switch (m_colorType) {
            case COLOR_PALETTE:
                v = c[x] < m_palette.size() ? m_palette[c[x]] : qRgb(0, 0, 0);
                break;
            case COLOR_GRAYSCALE:
            case COLOR_GRAYSCALEALPHA:
                v = qRgb(c[x], c[x], c[x]);
                break;
            default:
                v = qRgb(c[3 * x], c[3 * x + 1], c[3 * x + 2]);
                break;
            }
            if (a)
                v = (v & 0xffffffu) | QRgb(a[x]) << 24;
            else if (m_hasTrnsColor && (v & 0xffffffu) == tc)
                v &= 0xffffffu;
            out[x] = v;
        }
    }
    return image;
}

TPngImage TPngImage::FromBitmap(const QImage& bitmap)
{
    if (bitmap.depth() < 16 && !bitmap.isNull()) {
        const QImage indexed = bitmap.format() == QImage::Format_Indexed8
                                   ? bitmap
                                   : bitmap.convertToFormat(QImage::Format_Indexed8);
        TPngImage png(COLOR_PALETTE, 8, indexed.width(), indexed.height());
        QList<QRgb> pal = indexed.colorTable();
        for (QRgb& c : pal)
            c |= 0xff000000u;
        png.SetPalette(pal);
        for (int y = 0; y < png.m_height; ++y)
            std::memcpy(png.Scanline(y), indexed.constScanLine(y), size_t(png.m_width));
        return png;
    }
    const QImage rgb =
        bitmap.format() == QImage::Format_RGB888 ? bitmap : bitmap.convertToFormat(QImage::Format_RGB888);
    TPngImage png(COLOR_RGB, 8, rgb.width(), rgb.height());
    for (int y = 0; y < png.m_height; ++y)
        std::memcpy(png.Scanline(y), rgb.constScanLine(y), size_t(png.RowBytes()));
    return png;
}

TPngImage TPngImage::FromImage(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return FromBitmap(image.depth() < 16 ? image.convertToFormat(QImage::Format_RGB888) : image);
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    TPngImage png(COLOR_RGBALPHA, 8, argb.width(), argb.height());
    for (int y = 0; y < png.m_height; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uint8_t* c = png.Scanline(y);
        uint8_t* a = png.AlphaScanline(y);
        for (int x = 0; x < png.m_width; ++x) {
            c[3 * x] = uint8_t(qRed(src[x]));
            c[3 * x + 1] = uint8_t(qGreen(src[x]));
            c[3 * x + 2] = uint8_t(qBlue(src[x]));
            a[x] = uint8_t(qAlpha(src[x]));
        }
    }
    return png;
}
