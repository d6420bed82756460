#include "imaging/uPreviewImage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <future>
#include <vector>

namespace {

// The rows of a picture as premultiplied ARGB32 pixels, one at a time and top to bottom; a row
// is valid until the next is asked for.
class TRowReader
{
public:
    explicit TRowReader(const TGraphic& picture) : graphic(picture)
    {
        if (picture.Kind() == gtePNG) {
            const TPngImage& png = picture.Png();
            row.resize(size_t(png.Width()));
            transparent = png.TransparencyMode() != TPngImage::ptmNone;
            // Grey and palette pixels through a table; the transparent colour is a colour like any.
            const bool keyed = png.TransparencyMode() == TPngImage::ptmBit && png.ColorType() != 3;
            key = png.TransparentColor() & 0xffffffu;
            for (int i = 0; i < 256; ++i) {
                QRgb c = qRgb(i, i, i);
                if (png.ColorType() == TPngImage::COLOR_PALETTE)
                    c = i < png.Palette().size() ? png.Palette()[i] : qRgb(0, 0, 0);
                else if (keyed && (c & 0xffffffu) == key)
                    c = 0;
                table[size_t(i)] = qPremultiply(c);
            }
            return;
        }
        const QImage& kept = Source();
        transparent = kept.hasAlphaChannel();
        direct =
            kept.format() == QImage::Format_RGB32 || kept.format() == QImage::Format_ARGB32_Premultiplied;
    }

    bool Transparent() const { return transparent; }

    const uint32_t* Row(int y)
    {
        if (graphic.Kind() == gtePNG)
            return PngRow(y);
        const QImage& kept = Source();
        if (direct)
            return reinterpret_cast<const uint32_t*>(kept.constScanLine(y));
        // Other formats are converted a strip of rows at a time.
        if (strip.isNull() || y < stripTop || y >= stripTop + strip.height()) {
            stripTop = y;
            const int rows = std::min(StripRows, kept.height() - y);
            QImage part(kept.constScanLine(y), kept.width(), rows, kept.bytesPerLine(), kept.format());
            part.setColorTable(kept.colorTable());
            strip = part.convertToFormat(transparent ? QImage::Format_ARGB32_Premultiplied
                                                     : QImage::Format_RGB32);
        }
        return reinterpret_cast<const uint32_t*>(strip.constScanLine(y - stripTop));
    }

private:
    static constexpr int StripRows = 32;

    const QImage& Source()
    {
        if (image.isNull())
            image = graphic.Image();
        return image;
    }

    const uint32_t* PngRow(int y)
    {
        const TPngImage& png = graphic.Png();
        const uint8_t* c = png.Scanline(y);
        const uint8_t* a = png.AlphaScanline(y);
        const int w = png.Width();
        uint32_t* out = row.data();
        switch (png.ColorType()) {
        case TPngImage::COLOR_RGB:
            if (!transparent) {
                for (int x = 0; x < w; ++x, c += 3)
                    out[x] = 0xff000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
                break;
            }
            for (int x = 0; x < w; ++x, c += 3) {
                const QRgb v = qRgb(c[0], c[1], c[2]);
                out[x] = (v & 0xffffffu) == key ? 0u : v;
            }
            break;
        case TPngImage::COLOR_RGBALPHA:
            for (int x = 0; x < w; ++x, c += 3)
                out[x] = qPremultiply(qRgba(c[0], c[1], c[2], a[x]));
            break;
        case TPngImage::COLOR_GRAYSCALEALPHA:
            for (int x = 0; x < w; ++x)
                out[x] = qPremultiply(qRgba(c[x], c[x], c[x], a[x]));
            break;
        default: // grey and palette
            for (int x = 0; x < w; ++x)
                out[x] = table[c[x]];
            break;
        }
        return out;
    }

    const TGraphic& graphic;
    QImage image; // the picture of the other kinds (shared, not copied)
    bool transparent = false;
    QRgb key = 0; // the transparent colour of a PNG picture
    bool direct = false;
    std::vector<uint32_t> row;
    std::array<uint32_t, 256> table{};
    QImage strip;
    int stripTop = 0;
};

// Each preview pixel is the average of the block of picture pixels it covers; the blocks'
// edges are the picture's width and height divided evenly (rounded down). Preview rows
// [first, last) into `bits`.
void ReduceRows(TRowReader& rows, QSize from, QSize to, const std::vector<int>& xs, uchar* bits,
                qsizetype bytesPerLine, int first, int last)
{
    const int dw = to.width(), dh = to.height();
    std::vector<uint64_t> sums(size_t(dw) * 4);
    for (int dy = first; dy < last; ++dy) {
        const int top = int(qint64(dy) * from.height() / dh),
                  bottom = int(qint64(dy + 1) * from.height() / dh);
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = top; y < bottom; ++y) {
            const uint32_t* p = rows.Row(y);
            uint64_t* s = sums.data();
            for (int dx = 0; dx < dw; ++dx, s += 4) {
                uint64_t b = 0, g = 0, r = 0, a = 0;
                for (int x = xs[size_t(dx)]; x < xs[size_t(dx) + 1]; ++x) {
                    const uint32_t v = p[x];
                    b += v & 0xff;
                    g += (v >> 8) & 0xff;
                    r += (v >> 16) & 0xff;
                    a += v >> 24;
                }
                s[0] += b;
                s[1] += g;
                s[2] += r;
                s[3] += a;
            }
        }
        auto* o = reinterpret_cast<uint32_t*>(bits + dy * bytesPerLine);
        const uint64_t* s = sums.data();
        for (int dx = 0; dx < dw; ++dx, s += 4) {
            const uint64_t n = uint64_t(xs[size_t(dx) + 1] - xs[size_t(dx)]) * uint64_t(bottom - top);
            const auto mean = [n](uint64_t sum) { return uint32_t((sum + n / 2) / n); };
            o[dx] = mean(s[3]) << 24 | mean(s[2]) << 16 | mean(s[1]) << 8 | mean(s[0]);
        }
    }
}

QImage Reduce(const TGraphic& picture, QSize from, QSize to, bool transparent)
{
    QImage out(to, transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull())
        return out;
    const int dw = to.width(), dh = to.height();
    std::vector<int> xs(size_t(dw) + 1);
    for (int x = 0; x <= dw; ++x)
        xs[size_t(x)] = int(qint64(x) * from.width() / dw);
    uchar* bits = out.bits();
    const qsizetype bytesPerLine = out.bytesPerLine();
    // Reading the picture is the whole cost: a large one is read by two threads, each for its
    // own half of the preview's rows (the sums are the same).
    constexpr qint64 SharedFrom = 4'000'000;
    const int half = qint64(from.width()) * from.height() >= SharedFrom ? dh / 2 : 0;
    auto lower = std::async(half > 0 ? std::launch::async : std::launch::deferred, [&] {
        TRowReader rows(picture);
        ReduceRows(rows, from, to, xs, bits, bytesPerLine, half, dh);
    });
    if (half > 0) {
        TRowReader rows(picture);
        ReduceRows(rows, from, to, xs, bits, bytesPerLine, 0, half);
    }
    lower.get();
    return out;
}

} // namespace

QImage PreviewImage(const TGraphic& picture, const QSize& box)
{
    if (picture.Empty() || box.isEmpty())
        return QImage();
    const QSize from(picture.Width(), picture.Height());
    const QSize to = from.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    const bool transparent = TRowReader(picture).Transparent();
    if (to.width() <= from.width() && to.height() <= from.height())
        return Reduce(picture, from, to, transparent);
    // Enlarged: the picture is at most the preview's size, so its full copy is small.
    return picture.Image()
        .scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}
