#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

// An error of the image code; what() holds the (already translated) message as UTF-8.
class EImageError : public std::runtime_error
{
public:
    explicit EImageError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// An image file that cannot be read at all (missing, not a regular file, too large), before
// anything of it is decoded.
class EImageFileError : public EImageError
{
public:
    using EImageError::EImageError;
};

// Largest picture any decoder or blank image may allocate, in megabytes (decompression bombs).
inline constexpr int ImageAllocationLimitMB = 1024;
// Largest image file that is read; no picture within the allocation limit needs more.
inline constexpr qint64 ImageFileLimitBytes = qint64(ImageAllocationLimitMB) * 1024 * 1024;

// The bytes of an image file. Only a regular file is read (a folder, a device or a pipe is
// refused before it is opened, and the opening never waits), and never more than
// ImageFileLimitBytes. Throws EImageFileError "Cannot open file "name". why" or, for a larger
// file, "The file "name" is too large (n bytes)".
QByteArray ReadImageFile(const QString& fileName);

struct TPngDecoder;
class TByteStream;

// A PNG picture as the editing code sees it: the PNG colour type (0 grey, 2 RGB, 3 palette,
// 4 grey + alpha, 6 RGB + alpha), always 8 bits per sample, a colour plane reached a row at a
// time (3 bytes R, G, B per pixel for types 2 and 6; one grey or palette-index byte for 0, 3 and 4),
// a separate alpha plane (one byte per pixel, 0 transparent) for types 4 and 6, the palette of
// type 3 (entries carry the tRNS alpha) and the single transparent colour of types 0 and 2.
// Rows are packed: row y starts at Scanline(0) + y * RowBytes(); each plane is followed by
// PlaneSpareBytes bytes that belong to no pixel. A plain value type (deep copies).
class TPngImage
{
public:
    static constexpr int PlaneSpareBytes = 16;
    static constexpr int COLOR_GRAYSCALE = 0;
    static constexpr int COLOR_RGB = 2;
    static constexpr int COLOR_PALETTE = 3;
    static constexpr int COLOR_GRAYSCALEALPHA = 4;
    static constexpr int COLOR_RGBALPHA = 6;

    // ptmBit: one colour is fully transparent (tRNS with a single colour, or a palette whose
    // entries are only opaque or fully transparent); ptmPartial: an alpha plane or graded palette alpha.
    enum TTransparencyMode { ptmNone, ptmBit, ptmPartial };

    // An empty picture (0 × 0, colour type 2).
    TPngImage();
    // The blank picture: every colour byte 0 (black, palette index 0) and every alpha byte 0.
    // bitDepth must be 8; sizes of 0 are allowed (empty picture). Throws EImageError on a bad
    // colour type or depth, or a size beyond ImageAllocationLimitMB.
    TPngImage(int colorType, int bitDepth, int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int ColorType() const { return m_colorType; }
    int BitDepth() const { return 8; }
    bool Empty() const { return m_width == 0 || m_height == 0; }
    // True for colour types 4 and 6 (an alpha plane exists).
    bool HasAlpha() const { return m_colorType == COLOR_GRAYSCALEALPHA || m_colorType == COLOR_RGBALPHA; }
    // Bytes per pixel of the colour plane: 3 for types 2 and 6, else 1.
    int BytesPerPixel() const { return m_bpp; }
    // Bytes per row of the colour plane (Width() * BytesPerPixel()); the alpha plane has Width() per row.
    qsizetype RowBytes() const { return qsizetype(m_width) * m_bpp; }

    // The colour bytes of row y (see the class comment for the layout).
    uint8_t* Scanline(int y) { return m_color.get() + y * RowBytes(); }
    const uint8_t* Scanline(int y) const { return m_color.get() + y * RowBytes(); }
    // The alpha bytes of row y, or nullptr when the picture has no alpha plane.
    uint8_t* AlphaScanline(int y) { return m_alpha ? m_alpha.get() + qsizetype(y) * m_width : nullptr; }
    const uint8_t* AlphaScanline(int y) const
    {
        return m_alpha ? m_alpha.get() + qsizetype(y) * m_width : nullptr;
    }

    // Palette of colour type 3 (up to 256 entries; qAlpha of an entry is its tRNS value).
    const QList<QRgb>& Palette() const { return m_palette; }
    void SetPalette(const QList<QRgb>& palette);

    TTransparencyMode TransparencyMode() const;
    // The single transparent colour as opaque RGB (meaningful when TransparencyMode() is ptmBit).
    QRgb TransparentColor() const;
    // Sets or removes the single transparent colour of a grey or RGB picture (a tRNS chunk).
    void SetTransparentColor(QRgb rgb);
    void RemoveTransparentColor();

    // Adds an alpha plane of 255: type 2 becomes 6 and 0 becomes 4 (the tRNS colour is dropped);
    // other types are left as they are.
    void CreateAlpha();

    // Reads a PNG file (the checks of ReadImageFile, then decoded a block at a time) or PNG
    // bytes, keeping the colour type of its header: samples of fewer bits are scaled to 8 bits,
    // 16-bit samples rounded to 8; a palette keeps its entries with their tRNS alpha. Refuses
    // a picture beyond ImageAllocationLimitMB before allocating it. Throws EImageError; the
    // picture is unchanged then.
    void LoadFromFile(const QString& fileName);
    void LoadFromData(const QByteArray& data);
    // The same for bytes still arriving on another thread, decoded as they come (waits for them);
    // the stream's later bytes are dropped once the decoding has ended.
    void LoadFromStream(TByteStream& stream);
    // Writes the picture as PNG with its own colour type, palette and tRNS. Throws EImageError.
    void SaveToFile(const QString& fileName) const;
    QByteArray SaveToData() const;

    // The picture rendered for display and conversion (ARGB32 when it has any transparency, else RGB32).
    QImage ToImage() const;
    // What assigning a bitmap to a PNG gives: colour type 3 for an indexed (fewer than 16 bits per
    // pixel) picture, else colour type 2; the bitmap's alpha is not kept.
    static TPngImage FromBitmap(const QImage& bitmap);
    // A PNG picture holding exactly `image`'s pixels: type 6 when it has an alpha channel, else 2.
    static TPngImage FromImage(const QImage& image);

    void Swap(TPngImage& other) noexcept;

    TPngImage(const TPngImage& other);
    TPngImage& operator=(const TPngImage& other);
    TPngImage(TPngImage&& other) noexcept;
    TPngImage& operator=(TPngImage&& other) noexcept;
    ~TPngImage();

private:
    // Frees a plane: with free(), or by unmapping the `mapped` bytes at `base` (large planes).
    struct TFree
    {
        TFree() : mapped(0), base(nullptr) {}
        TFree(size_t mappedBytes, void* mappedBase) : mapped(mappedBytes), base(mappedBase) {}
        void operator()(uint8_t* p) const;
        size_t mapped;
        void* base;
    };
    using TBuffer = std::unique_ptr<uint8_t, TFree>;
    // TFill::None for a plane that is written whole right away: nothing is written twice.
    enum class TFill { Zero, None };
    static TBuffer Allocate(qsizetype bytes, TFill fill = TFill::Zero);
    TPngImage(int colorType, int width, int height, TFill fill);
    void Decode(TPngDecoder& decoder);

    int m_width = 0;
    int m_height = 0;
    int m_colorType = COLOR_RGB;
    int m_bpp = 3;
    TBuffer m_color;
    TBuffer m_alpha;
    QList<QRgb> m_palette;
    bool m_hasTrnsColor = false;
    QRgb m_trnsColor = 0;
};

// The toolkit's PNG class as the picture loader registers it; it adds nothing.
class TPNGObject : public TPngImage
{
public:
    using TPngImage::TPngImage;
};
