/*
 * Implements TPngImage: planes that come from malloc or, when large, from huge-page mappings;
 * value semantics built on Swap; the transparency queries; a libpng decoder; a hand-built encoder
 * using zlib; and conversion to and from QImage. LoadFromFile, LoadFromData and LoadFromStream
 * each fill a TPngInput inside a heap TPngDecoder, then call Decode. Decode reads the signature
 * and header, builds a new picture, pulls rows through ReadPngRows and PutRow, and only then swaps
 * the result into *this, so a failure leaves the picture unchanged. libpng reports errors by
 * longjmp back to the setjmp in ReadPngInfo or ReadPngRows, and Decode turns these into
 * EImageError.
 */
#include "imaging/uPngImage.h"

#include "imaging/uByteStream.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("TPngImage", text);
}

// Colour types 2 and 6 hold three colour bytes per pixel and every other type holds one; alpha is
// not counted because it lives in its own plane.
int BppOf(int colorType)
{
    return (colorType == 2 || colorType == 6) ? 3 : 1;
}

// Only the five PNG colour types pass; 1, 5, 7 and any other value are refused.
bool ValidColorType(int t)
{
    return t == 0 || t == 2 || t == 3 || t == 4 || t == 6;
}

// Big-endian, as PNG stores lengths, CRCs and IHDR fields: 13 is written as 00 00 00 0D.
void WriteBE32(QByteArray& out, quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// Decode compares the first 8 input bytes against this, and SaveToData writes it first.
const uchar PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Paeth predictor of the PNG filters.
inline int Paeth(int a, int b, int c)
{
    // p is the gradient estimate, and whichever of a (left), b (up) or c (upper left) lies nearest
    // to it wins, with ties going to a, then b. For a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so c
    // is returned.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Writes length, type, body and CRC. The CRC covers the type and body but not the length, which is
// why start is taken after the length is written. An empty IEND gives length 0 and a CRC over its
// 4 type bytes.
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

// A nonzero mapped marks a plane from mmap. The whole reservation is unmapped from base, not from
// the aligned p handed out; every other plane goes to free().
void TPngImage::TFree::operator()(uint8_t* p) const
{
    if (mapped)
        munmap(base, mapped);
    else
        std::free(p);
}

// size = max(bytes, 0) + PlaneSpareBytes. Anything of 4 MB or more is mapped. The mapping reserves
// one extra huge page so that p can be rounded up to a 2 MB boundary and still have size bytes
// after it. An anonymous mapping arrives zero-filled whatever fill asks for.
TPngImage::TBuffer TPngImage::Allocate(qsizetype bytes, TFill fill)
{
    // The spare bytes after the plane let the image kernels load a whole word at its last pixel.
    const size_t size = size_t(std::max<qsizetype>(bytes, 0)) + PlaneSpareBytes;
    constexpr size_t HugePage = size_t(2) << 20;
    if (size >= 2 * HugePage) {
        // Large planes come straight from the system (zero-filled), in huge pages where it offers
        // them: the first writes to ordinary pages fault one 4 kB page at a time, which can cost
        // more than the image operation itself.
        const size_t mapped = size + HugePage;
        void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw EImageError(Tr("Out of memory"));
        auto* p =
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + HugePage - 1) & ~(HugePage - 1));
        madvise(p, size, MADV_HUGEPAGE); // only a hint: ordinary pages otherwise
        return TBuffer(p, TFree{mapped, base});
    }
    auto* p = static_cast<uint8_t*>(fill == TFill::Zero ? std::calloc(size, 1) : std::malloc(size));
    if (!p)
        throw EImageError(Tr("Out of memory"));
    // Uninitialised planes still get zeroed spare bytes, so a kernel reading past the last pixel
    // sees defined values.
    if (fill == TFill::None)
        std::memset(p + size - PlaneSpareBytes, 0, PlaneSpareBytes);
    return TBuffer(p);
}

// Even an empty picture owns a plane of just the spare bytes, so m_color is never null.
TPngImage::TPngImage() : m_color(Allocate(0)) {}

// Validates first, then builds through the zero-filling private constructor. The swap means *this
// only ever holds a fully built picture.
TPngImage::TPngImage(int colorType, int bitDepth, int width, int height)
{
    if (!ValidColorType(colorType) || bitDepth != 8 || width < 0 || height < 0)
        throw EImageError(Tr("Invalid PNG image parameters"));
    TPngImage blank(colorType, width, height, TFill::Zero);
    Swap(blank);
}

// The byte count is taken in double so that large width × height cannot overflow int: 20000 ×
// 20000 RGBA is 1.6e9 bytes, above 1024 MB (1073741824), and is refused. Callers check the colour
// type and sign of the sizes; the alpha plane is allocated separately.
TPngImage::TPngImage(int colorType, int width, int height, TFill fill)
{
    const int bpp = BppOf(colorType);
    const bool alpha = colorType == COLOR_GRAYSCALEALPHA || colorType == COLOR_RGBALPHA;
    const double bytes = double(width) * height * (bpp + (alpha ? 1 : 0));
    if (bytes > double(ImageAllocationLimitMB) * 1024 * 1024)
        throw EImageError(Tr("The image is too large"));
    m_width = width;
    m_height = height;
    m_colorType = colorType;
    m_bpp = bpp;
    m_color = Allocate(qsizetype(width) * height * bpp, fill);
    if (alpha)
        m_alpha = Allocate(qsizetype(width) * height, fill);
}

// The planes are copied byte for byte, so TFill::None avoids zeroing them first. memcpy is skipped
// for an empty plane, and an alpha plane is made only when the source has one.
TPngImage::TPngImage(const TPngImage& other)
    : m_width(other.m_width), m_height(other.m_height), m_colorType(other.m_colorType), m_bpp(other.m_bpp),
      m_palette(other.m_palette), m_hasTrnsColor(other.m_hasTrnsColor), m_trnsColor(other.m_trnsColor)
{
    const qsizetype colorBytes = RowBytes() * m_height;
    m_color = Allocate(colorBytes, TFill::None);
    if (colorBytes)
        std::memcpy(m_color.get(), other.m_color.get(), size_t(colorBytes));
    if (other.m_alpha) {
        m_alpha = Allocate(qsizetype(m_width) * m_height, TFill::None);
        if (m_width && m_height)
            std::memcpy(m_alpha.get(), other.m_alpha.get(), size_t(qsizetype(m_width) * m_height));
    }
}

// Copy-and-swap: if the copy fails to allocate, *this is untouched.
TPngImage& TPngImage::operator=(const TPngImage& other)
{
    if (this != &other) {
        TPngImage copy(other);
        Swap(copy);
    }
    return *this;
}

// The moved-from object receives the new zero-size plane, so it is left as a valid empty picture.
TPngImage::TPngImage(TPngImage&& other) noexcept : m_color(Allocate(0))
{
    Swap(other);
}

// The old contents move into other and are freed when other is destroyed.
TPngImage& TPngImage::operator=(TPngImage&& other) noexcept
{
    Swap(other);
    return *this;
}

TPngImage::~TPngImage() = default;

// Exchanges every field, plane ownership included; nothing is allocated or copied.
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
    // Entries past 256 are dropped; a shorter list is kept whole.
    m_palette = palette.mid(0, 256);
}

// An alpha plane means ptmPartial whatever its values. For a palette, any entry with alpha from 1
// to 254 means ptmPartial; otherwise any entry with alpha 0 gives ptmBit. For example {opaque,
// alpha 0} gives ptmBit and {alpha 128} gives ptmPartial. Grey and RGB follow the tRNS flag.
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

// For a palette this is the first fully transparent entry, made opaque, or opaque black when there
// is none. Other types return the stored colour.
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
    // Stored opaque, so ToImage and SaveToData read only its RGB. SaveToData writes it only for
    // colour types 0 and 2.
    m_trnsColor = rgb | 0xff000000u;
}

void TPngImage::RemoveTransparentColor()
{
    m_hasTrnsColor = false;
    m_trnsColor = 0;
}

// The alpha plane is allocated before any field changes, so a failed allocation leaves the picture
// as it was. m_bpp stays the same because the colour plane's layout does not change. The tRNS
// colour is dropped because the alpha plane now carries transparency.
void TPngImage::CreateAlpha()
{
    if (m_colorType != COLOR_RGB && m_colorType != COLOR_GRAYSCALE)
        return;
    const qsizetype n = qsizetype(m_width) * m_height;
    TBuffer alpha = Allocate(n, TFill::None);
    if (n)
        std::memset(alpha.get(), 255, size_t(n));
    m_alpha = std::move(alpha);
    m_colorType = m_colorType == COLOR_RGB ? COLOR_RGBALPHA : COLOR_GRAYSCALEALPHA;
    RemoveTransparentColor();
}

namespace {

// An image file opened for reading, after the checks every image file goes through.
class TImageFile
{
public:
    // Only a regular file is opened (a folder, a device or a pipe is refused before it is
    // opened, and the opening never waits), and only up to ImageFileLimitBytes.
    explicit TImageFile(const QString& fileName)
    {
        // The error always names the file as the caller gave it.
        const auto refuse = [&fileName](const QString& why) {
            // The name as given: an address or a relative name says more than its last part.
            return EImageFileError(Tr("Cannot open file \"%1\". %2").arg(fileName, why));
        };
        // Reads errno when called, so it must be called right after the failing system call.
        const auto systemText = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
        if (fileName.isEmpty())
            throw refuse(QStringLiteral("No file name specified"));
        const QByteArray path = QFile::encodeName(fileName);
        // Looked at before opening: opening a pipe waits for a writer, and a device has no end.
        struct stat st = {};
        // stat follows symbolic links, so a link to a regular file is accepted.
        if (::stat(path.constData(), &st) != 0)
            throw refuse(systemText());
        if (!S_ISREG(st.st_mode))
            throw refuse(Tr("Not a regular file"));
        // O_NONBLOCK keeps the open from waiting, and O_CLOEXEC keeps the descriptor out of child
        // processes.
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            throw refuse(systemText());
        // The name may have been pointed elsewhere meanwhile: what counts is what was opened.
        if (::fstat(fd, &st) != 0) {
            // The message is built before close, which may change errno.
            const EImageFileError error = refuse(systemText());
            ::close(fd);
            throw error;
        }
        // The kind and size are checked again on what was actually opened.
        if (!S_ISREG(st.st_mode) || st.st_size > ImageFileLimitBytes) {
            ::close(fd);
            if (!S_ISREG(st.st_mode))
                throw refuse(Tr("Not a regular file"));
            throw EImageFileError(
                Tr("The file \"%1\" is too large (%2 bytes)").arg(fileName).arg(qint64(st.st_size)));
        }
        // The size the file had when opened, never more (files of the kernel's own folders tell 0).
        size = st.st_size;
        name = fileName;
    }
    // The descriptor is owned here and closed exactly once, which is why copying is deleted.
    ~TImageFile() { ::close(fd); }
    TImageFile(const TImageFile&) = delete;
    TImageFile& operator=(const TImageFile&) = delete;

    // Reads at most the size recorded at open. The loop retries on EINTR, and a file that has
    // shrunk comes back shorter. A size of 0 gives an empty array without reading.
    QByteArray ReadAll() const
    {
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n > 0)
                got += n;
            else if (n == 0)
                break;
            else if (errno != EINTR)
                throw EImageFileError(Tr("Cannot open file \"%1\". %2")
                                          .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        }
        data.truncate(got);
        return data;
    }

    int fd = -1;
    qint64 size = 0;
    QString name;
};

// Where the decoder takes the bytes of a PNG file from: memory, a stream filled by another
// thread, or an open file read a block at a time (never more than the size it had when opened).
// Plain data: the decoder's errors leave through longjmp, which must not pass over a destructor.
struct TPngInput
{
    // For the file path, data and size also serve as the unread window into block.
    const uchar* data = nullptr; // the bytes not yet handed over
    size_t size = 0;
    TByteStream* stream = nullptr;
    int fd = -1;
    qint64 left = 0; // of the file
    uchar block[64 * 1024];
};

// False when the input ends first.
bool TakeInput(TPngInput& in, uchar* out, size_t length)
{
    // Memory and the current file block are drained first. A stream is read straight into out and
    // ends when Read returns 0 or less. A file refills block with at most left bytes and retries
    // on EINTR. A request for 100000 bytes with a 64 KiB block takes one refill of 65536, then a
    // second that supplies the remaining 34464.
    while (length > 0) {
        if (in.size == 0 && in.stream) {
            const qsizetype n = in.stream->Read(reinterpret_cast<char*>(out), qsizetype(length));
            if (n <= 0)
                return false;
            out += n;
            length -= size_t(n);
            continue;
        }
        if (in.size == 0) {
            if (in.fd < 0 || in.left <= 0)
                return false;
            const ssize_t n = ::read(in.fd, in.block, size_t(std::min<qint64>(in.left, sizeof in.block)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            in.data = in.block;
            in.size = size_t(n);
            in.left -= n;
        }
        const size_t part = std::min(length, in.size);
        std::memcpy(out, in.data, part);
        in.data += part;
        in.size -= part;
        out += part;
        length -= part;
    }
    return true;
}

// Where the decoded rows go, and how they become plane rows. Plain data, as TPngInput.
struct TPngRows
{
    int width = 0, height = 0;
    int channels = 0;        // samples per pixel of a decoded row: 1 to 4
    bool sixteen = false;    // 16-bit samples (big-endian)
    bool grayExpand = false; // grey of 1, 2 or 4 bits, scaled to 8
    bool packed = false;     // palette of 1, 2 or 4 bits, one index a byte
    uint8_t* color = nullptr;
    size_t colorStride = 0;
    uint8_t* alpha = nullptr;
    uint8_t* rows = nullptr; // the decoded rows when they are not the colour plane's own
    size_t rowBytes = 0;
    bool allRows = false; // `rows` holds every row (interlaced), else one
    bool trns16 = false;  // a 16-bit transparent colour: its pixels take its upper bytes
    uint16_t trns[3] = {};
};

// 16 bits to 8, rounded to the nearest (v / 257): as the toolkit converts.
inline uint8_t Round257(unsigned v)
{
    // 65535 gives 255. 128 (0.498 × 257) gives 0. 129 (0.502 × 257) gives 1.
    return uint8_t((v + 128 - ((v + 128) >> 8)) >> 8);
}

// One decoded row into the planes: the alpha sample to its own plane, 16-bit samples rounded.
void PutRow(const TPngRows& t, const uint8_t* row, int y)
{
    // Decode reads 8-bit grey, RGB and palette rows straight into the plane, so 8-bit rows reach
    // this function only for types 4 and 6, where a is set.
    uint8_t* c = t.color + size_t(y) * t.colorStride;
    uint8_t* a = t.alpha ? t.alpha + size_t(y) * size_t(t.width) : nullptr;
    const int colours = a ? t.channels - 1 : t.channels;
    if (!t.sixteen) {
        for (int x = 0; x < t.width; ++x, row += t.channels, c += colours) {
            for (int k = 0; k < colours; ++k)
                c[k] = row[k];
            a[x] = row[colours];
        }
        return;
    }
    for (int x = 0; x < t.width; ++x, row += 2 * t.channels, c += colours) {
        // For a 16-bit tRNS colour, a pixel matching every full 16-bit sample gets the upper bytes
        // instead of the rounded ones, so it equals the 8-bit colour Decode stored. For grey
        // 0x12FF, rounding gives 0x13 but the stored colour is 0x12.
        bool transparent = t.trns16;
        for (int k = 0; k < colours; ++k) {
            const unsigned v = unsigned(row[2 * k]) << 8 | row[2 * k + 1];
            c[k] = Round257(v);
            transparent = transparent && v == t.trns[k];
        }
        if (a)
            a[x] = Round257(unsigned(row[2 * colours]) << 8 | row[2 * colours + 1]);
        else if (transparent)
            for (int k = 0; k < colours; ++k)
                c[k] = uint8_t(t.trns[k] >> 8);
    }
}

} // namespace

// Holds libpng's structures and the input in one object whose address libpng passes back to the
// callbacks. It is allocated on the heap because TPngInput carries a 64 KiB block.
struct TPngDecoder
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    TPngInput input;
    char message[256] = "";
};

namespace {

// Keeps at most 255 characters of the message, then jumps to the setjmp of ReadPngInfo or
// ReadPngRows.
void OnPngError(png_structp png, png_const_charp text)
{
    auto* decoder = static_cast<TPngDecoder*>(png_get_error_ptr(png));
    std::snprintf(decoder->message, sizeof decoder->message, "%s", text);
    png_longjmp(png, 1);
}

// Warnings are ignored; only errors stop decoding.
void OnPngWarning(png_structp, png_const_charp) {}

void ReadPngInput(png_structp png, png_bytep out, size_t length)
{
    // Input that ends early becomes a libpng error with the message "Read Error".
    if (!TakeInput(static_cast<TPngDecoder*>(png_get_io_ptr(png))->input, out, length))
        png_error(png, "Read Error");
}

bool ReadPngInfo(TPngDecoder& d)
{
    // The setjmp sits in this small function so that the longjmp lands here and passes over none
    // of Decode's objects.
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    png_read_info(d.png, d.info);
    return true;
}

// The transformations must be set before png_read_update_info. passes is 7 for Adam7 interlacing
// and 1 otherwise. In the single-row case the image is not interlaced, so each row is final when
// it is read.
bool ReadPngRows(TPngDecoder& d, const TPngRows& t)
{
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    if (t.grayExpand)
        png_set_expand_gray_1_2_4_to_8(d.png);
    if (t.packed)
        png_set_packing(d.png);
    const int passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    // Guards the buffers against libpng's actual row size: 8-bit RGB of width 100 must give 300,
    // and 2-bit grey expanded to 8 bits must give the width.
    if (png_get_rowbytes(d.png, d.info) != (t.rows ? t.rowBytes : t.colorStride))
        png_error(d.png, "Unexpected row size");
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < t.height; ++y) {
            if (!t.rows) {
                png_read_row(d.png, t.color + size_t(y) * t.colorStride, nullptr);
            } else if (t.allRows) {
                png_read_row(d.png, t.rows + size_t(y) * t.rowBytes, nullptr);
            } else {
                png_read_row(d.png, t.rows, nullptr);
                PutRow(t, t.rows, y);
            }
        }
    // Interlaced rows are complete only after the last pass, so they are split into the planes
    // here.
    if (t.allRows)
        for (int y = 0; y < t.height; ++y)
            PutRow(t, t.rows + size_t(y) * t.rowBytes, y);
    // Reads the rest of the file to its end, so a file cut short after the pixel data still fails.
    png_read_end(d.png, nullptr);
    return true;
}

} // namespace

QByteArray ReadImageFile(const QString& fileName)
{
    // The temporary closes the descriptor once the bytes have been read.
    return TImageFile(fileName).ReadAll();
}

void TPngImage::LoadFromFile(const QString& fileName)
{
    // file outlives Decode, which reads its descriptor. input.left caps reading at the size seen
    // when the file was opened.
    const TImageFile file(fileName);
    auto decoder = std::make_unique<TPngDecoder>();
    decoder->input.fd = file.fd;
    decoder->input.left = file.size;
    Decode(*decoder);
}

void TPngImage::LoadFromData(const QByteArray& data)
{
    auto decoder = std::make_unique<TPngDecoder>();
    // The bytes are read in place, so data must stay alive until Decode returns.
    decoder->input.data = reinterpret_cast<const uchar*>(data.constData());
    decoder->input.size = size_t(data.size());
    Decode(*decoder);
}

void TPngImage::LoadFromStream(TByteStream& stream)
{
    // However the decoding ends, the writer's further bytes are not kept for it.
    const auto stop = qScopeGuard([&stream] { stream.StopReading(); });
    auto decoder = std::make_unique<TPngDecoder>();
    decoder->input.stream = &stream;
    Decode(*decoder);
}

// The rows go straight into the planes where the decoded rows have their layout (8-bit grey, RGB
// and palette); the other kinds pass through one row (all rows when interlaced). Nothing else of
// the picture's size is allocated.
void TPngImage::Decode(TPngDecoder& d)
{
    uchar signature[8];
    // The signature is taken before libpng is created; png_set_sig_bytes then tells libpng those 8
    // bytes have already been consumed.
    if (!TakeInput(d.input, signature, 8) || std::memcmp(signature, PngSignature, 8) != 0)
        throw EImageError(Tr("The file is not a valid PNG image"));
    const auto fail = [&d] {
        return EImageError(Tr("The PNG image cannot be read: %1").arg(QString::fromUtf8(d.message)));
    };
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, OnPngError, OnPngWarning);
    if (!d.png)
        throw EImageError(Tr("Out of memory"));
    d.info = png_create_info_struct(d.png);
    // Frees both libpng structures on every exit from here, throws included.
    const auto release = qScopeGuard([&d] { png_destroy_read_struct(&d.png, &d.info, nullptr); });
    if (!d.info)
        throw EImageError(Tr("Out of memory"));
    png_set_read_fn(d.png, &d, ReadPngInput);
    png_set_sig_bytes(d.png, 8);
    // The size is judged below, with the program's own limit.
    png_set_user_limits(d.png, 0x7fffffff, 0x7fffffff);
    if (!ReadPngInfo(d))
        throw fail();

    const quint32 width = png_get_image_width(d.png, d.info), height = png_get_image_height(d.png, d.info);
    const int depth = png_get_bit_depth(d.png, d.info), colorType = png_get_color_type(d.png, d.info);
    if (!ValidColorType(colorType) || width == 0 || height == 0)
        throw EImageError(Tr("The file is not a valid PNG image"));
    // Refused before anything of the picture's size is allocated.
    if (double(width) * height * 4 > double(ImageAllocationLimitMB) * 1024 * 1024)
        throw EImageError(Tr("The image is too large (%1 × %2 pixels)").arg(width).arg(height));

    // TFill::None because the decoder writes every colour and alpha byte.
    TPngImage png(colorType, int(width), int(height), TFill::None);
    if (colorType == COLOR_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        png_get_PLTE(d.png, d.info, &entries, &count);
        png_get_tRNS(d.png, d.info, &alphas, &alphaCount, nullptr);
        // At most 256 entries are kept. Each entry takes its tRNS alpha when its index is below
        // alphaCount, and is opaque otherwise.
        for (int i = 0; i < std::min(count, 256); ++i)
            png.m_palette << qRgba(entries[i].red, entries[i].green, entries[i].blue,
                                   alphas && i < alphaCount ? alphas[i] : 255);
        // As the toolkit's reader gave it: a picture of 1 bit always has two colours, the
        // missing one white.
        if (depth == 1 && png.m_palette.size() < 2)
            png.m_palette << qRgb(255, 255, 255);
    }
    TPngRows t;
    t.width = png.m_width;
    t.height = png.m_height;
    // Taken before png_read_update_info, so this counts the file's own samples: 1 for grey or
    // palette, 2 for grey + alpha, 3 for RGB, 4 for RGBA.
    t.channels = png_get_channels(d.png, d.info);
    t.sixteen = depth == 16;
    t.grayExpand = colorType == COLOR_GRAYSCALE && depth < 8;
    t.packed = colorType == COLOR_PALETTE && depth < 8;
    t.color = png.m_color.get();
    t.colorStride = size_t(png.RowBytes());
    t.alpha = png.m_alpha.get();

    // A single transparent colour of a grey or RGB picture, in 8 bits as the planes hold it.
    png_color_16p trns = nullptr;
    if (!png.HasAlpha() && colorType != COLOR_PALETTE &&
        png_get_tRNS(d.png, d.info, nullptr, nullptr, &trns) && trns) {
        const auto sample = [depth](int v) {
            // For depth 2, a sample of 2 gives 2 × 255 / 3 = 170; for depth 4, 5 gives 85; for
            // depth 16, the upper byte is used.
            return depth == 16 ? v >> 8 : (depth == 8 ? v : v * 255 / ((1 << depth) - 1));
        };
        const uint16_t samples[3] = {colorType == COLOR_RGB ? trns->red : trns->gray,
                                     colorType == COLOR_RGB ? trns->green : trns->gray,
                                     colorType == COLOR_RGB ? trns->blue : trns->gray};
        png.SetTransparentColor(qRgb(sample(samples[0]), sample(samples[1]), sample(samples[2])));
        t.trns16 = depth == 16;
        std::copy(samples, samples + 3, t.trns);
    }

    TBuffer rows;
    // A row buffer is needed when alpha must be split into its own plane or 16-bit samples must be
    // rounded. 16-bit RGBA of width 10 needs 10 × 4 × 2 = 80 bytes. Interlaced images keep every
    // row, because each pass adds pixels to rows that were already read.
    if (png.HasAlpha() || t.sixteen) {
        t.rowBytes = size_t(t.width) * size_t(t.channels) * (t.sixteen ? 2 : 1);
        t.allRows = png_get_interlace_type(d.png, d.info) != PNG_INTERLACE_NONE;
        rows = Allocate(qsizetype(t.rowBytes) * (t.allRows ? t.height : 1), TFill::None);
        t.rows = rows.get();
    }
    if (!ReadPngRows(d, t))
        throw fail();
    // An index beyond the palette reads as index 0, as the toolkit's reader made it.
    if (colorType == COLOR_PALETTE && png.m_palette.size() < (1 << depth)) {
        const auto entries = uint8_t(png.m_palette.size());
        uint8_t* index = png.m_color.get();
        for (qsizetype i = 0, n = png.RowBytes() * png.m_height; i < n; ++i)
            if (index[i] >= entries)
                index[i] = 0;
    }
    // Commits the new picture only after everything has succeeded.
    Swap(png);
}

void TPngImage::SaveToFile(const QString& fileName) const
{
    // The whole PNG is encoded before the file is touched. QSaveFile replaces the target only on
    // commit, so a failed save leaves the old file.
    const QByteArray data = SaveToData();
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw EImageError(Tr("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
}

QByteArray TPngImage::SaveToData() const
{
    if (Empty())
        throw EImageError(Tr("An empty image cannot be saved"));
    // Samples are interleaved in the file, so type 6 has 4 per pixel and type 4 has 2.
    const int channels = BppOf(m_colorType) + (HasAlpha() ? 1 : 0);
    const qsizetype stride = qsizetype(m_width) * channels;

    // Filtered rows: each row takes the filter with the smallest sum of absolute values.
    QByteArray raw;
    // Each row is one filter-type byte followed by stride filtered bytes.
    raw.resize((stride + 1) * m_height);
    // prev starts as zeros, which stands for the row above the first row.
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
        // Tries filters 0 to 4 and scores each byte as a signed value, so 250 counts as 6. The
        // strict < keeps the lower filter on a tie. After best.swap(cand), cand holds stale bytes
        // that the next try overwrites.
        long bestScore = -1;
        int bestFilter = 0;
        for (int f = 0; f < 5; ++f) {
            long score = 0;
            for (qsizetype i = 0; i < stride; ++i) {
                // The first pixel of a row has no left or upper-left neighbour, so zero stands in
                // for them.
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
        // Filters predict from unfiltered bytes, so the unfiltered current row becomes prev.
        prev.swap(cur);
    }

    // compressBound gives a buffer that compress2 can always fill; the array is shrunk to the real
    // size afterwards.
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
    // Bit depth 8, the colour type, then compression, filter and interlace method all 0 (no
    // interlacing): 13 bytes in total.
    ihdr.append(char(8)).append(char(m_colorType)).append(char(0)).append(char(0)).append(char(0));
    AppendChunk(out, "IHDR", ihdr);
    if (m_colorType == COLOR_PALETTE) {
        QList<QRgb> pal = m_palette;
        // Colour type 3 needs a PLTE chunk, so an empty palette is written as a single black
        // entry.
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
        // tRNS stops at the last entry that is not opaque: alphas {255, 0, 255, 255} give a tRNS
        // of {255, 0}. A fully opaque palette writes no tRNS.
        if (lastTransparent >= 0)
            AppendChunk(out, "tRNS", trns.left(lastTransparent + 1));
    } else if (m_hasTrnsColor && (m_colorType == COLOR_RGB || m_colorType == COLOR_GRAYSCALE)) {
        QByteArray trns;
        // Grey uses only the red sample. Each sample is written as 16 bits big-endian with a high
        // byte of 0, so 200 becomes 00 C8.
        const int samples[3] = {qRed(m_trnsColor), qGreen(m_trnsColor), qBlue(m_trnsColor)};
        for (int i = 0; i < (m_colorType == COLOR_RGB ? 3 : 1); ++i)
            trns.append(char(0)).append(char(samples[i]));
        AppendChunk(out, "tRNS", trns);
    }
    // All the pixel data goes into one IDAT chunk.
    AppendChunk(out, "IDAT", packed);
    AppendChunk(out, "IEND", QByteArray());
    return out;
}

QImage TPngImage::ToImage() const
{
    const bool transparent = TransparencyMode() != ptmNone;
    QImage image(m_width, m_height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // A null QImage is expected only for an empty picture; for any other picture it means the
    // allocation failed.
    if (image.isNull() && !Empty())
        throw EImageError(Tr("Out of memory"));
    // Only the RGB part is compared, because stored colours are opaque.
    const QRgb tc = TransparentColor() & 0xffffffu;
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* c = Scanline(y);
        const uint8_t* a = AlphaScanline(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < m_width; ++x) {
            QRgb v;
            switch (m_colorType) {
            case COLOR_PALETTE:
                // An index beyond the palette shows as opaque black.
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
            // An alpha plane supplies every pixel's alpha. Otherwise a pixel whose RGB equals the
            // tRNS colour keeps its RGB but gets alpha 0 (ARGB32 is not premultiplied).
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
    // Depth below 16 takes the palette path, which makes every entry opaque. Each Indexed8 row
    // holds one byte per pixel, but QImage rows are padded, so rows are copied one at a time. A
    // null image reports depth 0 and is excluded here, giving an empty RGB picture.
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
    // RGB888 rows hold 3 bytes per pixel like the colour plane, but QImage pads them, so only
    // RowBytes() of each row is copied.
    const QImage rgb =
        bitmap.format() == QImage::Format_RGB888 ? bitmap : bitmap.convertToFormat(QImage::Format_RGB888);
    TPngImage png(COLOR_RGB, 8, rgb.width(), rgb.height());
    for (int y = 0; y < png.m_height; ++y)
        std::memcpy(png.Scanline(y), rgb.constScanLine(y), size_t(png.RowBytes()));
    return png;
}

TPngImage TPngImage::FromImage(const QImage& image)
{
    // Images without alpha are widened to RGB888 first, so FromBitmap takes the RGB path and never
    // builds a palette.
    if (!image.hasAlphaChannel())
        return FromBitmap(image.depth() < 16 ? image.convertToFormat(QImage::Format_RGB888) : image);
    // ARGB32 is not premultiplied, so colour and alpha split into the two planes unchanged.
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
