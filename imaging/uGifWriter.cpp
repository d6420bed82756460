/*
 * Encodes one QImage as a single-frame GIF in memory through giflib. Reduce first tries to build
 * an exact palette of at most 256 colours. Quantize is the fallback and builds a 255- or 256-entry
 * palette by median-style box splitting refined with k-means. WriteGif then writes the screen
 * descriptor, an optional graphics control extension naming the transparent index, and the rows,
 * all through Append into a QByteArray. Each giflib failure becomes an EImageError with giflib's
 * message.
 */
#include "imaging/uGifWriter.h"

#include "imaging/uPngImage.h"

#include <QCoreApplication>
#include <QHash>

#include <gif_lib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("TGraphic", text);
}

// giflib's output callback. UserData is the QByteArray passed to EGifOpen, and returning length
// reports every byte as written.
int Append(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// The indexed picture and its palette (at most 256 entries).
struct TIndexed
{
    std::vector<uint8_t> pixels;
    QList<QRgb> palette;
    // -1 when no entry is transparent.
    int transparent = -1;
};

// Colour reduction for pictures of more than 256 colours: the colours are counted in cells of
// 5 bits a channel, the cells are split into 256 boxes (each time the box with the largest squared
// error, at the mean of its widest channel), the box means are refined by a few rounds of k-means
// over the cells, and each pixel takes the entry nearest its cell. No dithering: it costs
// peak signal-to-noise ratio, which is what this reduction aims at.
TIndexed Quantize(const QImage& image, bool alpha)
{
    // 5 bits a channel gives 32³ cells. cellOf puts red in the high bits, so (255,128,0) falls in
    // cell 31<<10 | 16<<5 | 0 = 32256.
    constexpr int Cells = 32 * 32 * 32;
    struct TCell
    {
        // Counts, sums and sums of squares per channel let a box's variance be found from its
        // cells without visiting the pixels again.
        double n = 0, r = 0, g = 0, b = 0, rr = 0, gg = 0, bb = 0;
    };
    std::vector<TCell> cells(Cells);
    const int w = image.width(), h = image.height();
    const auto cellOf = [](QRgb c) { return (qRed(c) >> 3) << 10 | (qGreen(c) >> 3) << 5 | (qBlue(c) >> 3); };
    bool anyTransparent = false;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // Pixels below half alpha are left out of the statistics and later all take the one
            // transparent entry.
            if (alpha && qAlpha(row[x]) < 128) {
                anyTransparent = true;
                continue;
            }
            TCell& c = cells[size_t(cellOf(row[x]))];
            const double r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            c.n += 1;
            c.r += r;
            c.g += g;
            c.b += b;
            c.rr += r * r;
            c.gg += g * g;
            c.bb += b * b;
        }
    }
    // Only non-empty cells take part, so every c.n used below is at least 1.
    std::vector<int> used;
    for (int i = 0; i < Cells; ++i)
        if (cells[size_t(i)].n > 0)
            used.push_back(i);

    // Boxes of cells, split until there are enough colours.
    const int colours = anyTransparent ? 255 : 256;
    struct TBox
    {
        std::vector<int> cells;
        double error = 0;
        int axis = 0;
        double mean[3] = {0, 0, 0};
    };
    // For each channel the squared error is ss − s²/n. The box's error is their sum, and axis is
    // the channel with the largest one.
    const auto measure = [&](TBox& box) {
        double n = 0, s[3] = {0, 0, 0}, ss[3] = {0, 0, 0};
        for (int i : box.cells) {
            const TCell& c = cells[size_t(i)];
            n += c.n;
            s[0] += c.r, s[1] += c.g, s[2] += c.b;
            ss[0] += c.rr, ss[1] += c.gg, ss[2] += c.bb;
        }
        double best = -1;
        box.error = 0;
        for (int k = 0; k < 3; ++k) {
            box.mean[k] = s[k] / n;
            const double var = ss[k] - s[k] * s[k] / n;
            box.error += var;
            if (var > best)
                best = var, box.axis = k;
        }
        // A one-cell box cannot be split any further, so its error is zeroed to keep it from being
        // chosen.
        if (box.cells.size() < 2)
            box.error = 0;
    };
    std::vector<TBox> boxes(1);
    boxes[0].cells = used;
    measure(boxes[0]);
    // The loop stops at the colour target or once no box has any error left, so a picture with
    // fewer distinct cells yields fewer entries.
    while (int(boxes.size()) < colours) {
        size_t worst = 0;
        for (size_t i = 1; i < boxes.size(); ++i)
            if (boxes[i].error > boxes[worst].error)
                worst = i;
        if (boxes[worst].error <= 0)
            break;
        TBox& box = boxes[worst];
        const int axis = box.axis;
        // Cells are divided by their own mean on the axis compared with the box's mean.
        const double cut = box.mean[axis];
        TBox low, high;
        for (int i : box.cells) {
            const TCell& c = cells[size_t(i)];
            const double v = (axis == 0 ? c.r : axis == 1 ? c.g : c.b) / c.n;
            (v <= cut ? low : high).cells.push_back(i);
        }
        // When all cells fall on one side, the box is marked unsplittable rather than looping on
        // it forever.
        if (low.cells.empty() || high.cells.empty()) {
            box.error = 0;
            continue;
        }
        measure(low);
        measure(high);
        // The low half replaces the box in place, and the high half is appended after it.
        box = std::move(low);
        boxes.push_back(std::move(high));
    }

    std::vector<std::array<double, 3>> palette;
    for (const TBox& box : boxes)
        palette.push_back({box.mean[0], box.mean[1], box.mean[2]});
    std::vector<uint8_t> nearest(Cells, 0);
    // Each used cell maps to the entry nearest its mean colour. Distances are squared and compared
    // with a strict less-than, so ties go to the lower index.
    const auto assign = [&] {
        for (int i : used) {
            const TCell& c = cells[size_t(i)];
            const double r = c.r / c.n, g = c.g / c.n, b = c.b / c.n;
            double best = 1e30;
            for (size_t p = 0; p < palette.size(); ++p) {
                const double d = (palette[p][0] - r) * (palette[p][0] - r) +
                                 (palette[p][1] - g) * (palette[p][1] - g) +
                                 (palette[p][2] - b) * (palette[p][2] - b);
                if (d < best)
                    best = d, nearest[size_t(i)] = uint8_t(p);
            }
        }
    };
    // Four k-means rounds each move every entry to the pixel-weighted mean of its cells. An entry
    // that wins no cell keeps its colour.
    for (int round = 0; round < 4; ++round) {
        assign();
        std::vector<std::array<double, 4>> sums(palette.size(), {0, 0, 0, 0});
        for (int i : used) {
            const TCell& c = cells[size_t(i)];
            auto& s = sums[nearest[size_t(i)]];
            s[0] += c.r, s[1] += c.g, s[2] += c.b, s[3] += c.n;
        }
        for (size_t p = 0; p < palette.size(); ++p)
            if (sums[p][3] > 0)
                palette[p] = {sums[p][0] / sums[p][3], sums[p][1] / sums[p][3], sums[p][2] / sums[p][3]};
    }
    // A final assignment, so the cell mapping matches the palette as it was last moved.
    assign();

    TIndexed out;
    for (const auto& p : palette)
        out.palette << qRgb(int(std::lround(p[0])), int(std::lround(p[1])), int(std::lround(p[2])));
    if (anyTransparent) {
        // The transparent entry is appended last. Its index is at most 255 because only 255
        // colours were allowed.
        out.transparent = int(out.palette.size());
        out.palette << qRgba(0, 0, 0, 0);
    }
    out.pixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uint8_t* d = out.pixels.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            d[x] = alpha && qAlpha(row[x]) < 128 ? uint8_t(out.transparent) : nearest[size_t(cellOf(row[x]))];
    }
    return out;
}

TIndexed Reduce(const QImage& source)
{
    // ARGB32 makes every scanline an array of QRgb, whatever the source format.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    TIndexed out;
    out.pixels.resize(size_t(w) * size_t(h));
    const bool alpha = source.hasAlphaChannel();
    // First try the exact palette: most screenshots have few colours.
    QHash<QRgb, int> index;
    bool exact = true;
    for (int y = 0; y < h && exact; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // Opaque pixels are forced to alpha 255, so the key 0 can only come from a transparent
            // pixel.
            QRgb c = row[x] | 0xff000000u;
            if (alpha && qAlpha(row[x]) < 128)
                c = 0;
            auto it = index.constFind(c);
            if (it == index.cend()) {
                // A 257th distinct colour ends the exact pass. The break leaves the row, and exact
                // ends the outer loop.
                if (index.size() == 256) {
                    exact = false;
                    break;
                }
                // Indexes are handed out in the order colours are first seen, so palette order
                // matches the pixels' indexes.
                it = index.insert(c, int(index.size()));
                out.palette << c;
                if (c == 0)
                    out.transparent = it.value();
            }
            out.pixels[size_t(y) * size_t(w) + size_t(x)] = uint8_t(it.value());
        }
    }
    if (exact)
        return out;
    return Quantize(image, alpha);
}

} // namespace

QByteArray WriteGif(const QImage& image)
{
    if (image.isNull())
        throw EImageError(Tr("An empty image cannot be saved"));
    // GIF stores the width and height as 16-bit numbers.
    if (image.width() > 65535 || image.height() > 65535)
        throw EImageError(Tr("The image is too large for a GIF file"));
    const TIndexed indexed = Reduce(image);

    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    if (!gif)
        throw EImageError(
            Tr("The GIF image cannot be encoded: %1").arg(QString::fromUtf8(GifErrorString(error))));
    // A colour map holds a power of two entries.
    int size = 2;
    while (size < indexed.palette.size())
        size *= 2;
    std::vector<GifColorType> colors(size_t(size), GifColorType{0, 0, 0});
    for (int i = 0; i < indexed.palette.size(); ++i)
        colors[size_t(i)] =
            GifColorType{GifByteType(qRed(indexed.palette[i])), GifByteType(qGreen(indexed.palette[i])),
                         GifByteType(qBlue(indexed.palette[i]))};
    ColorMapObject* map = GifMakeMapObject(size, colors.data());
    bool ok = map != nullptr;
    // true selects GIF89a, which the graphics control extension needs.
    EGifSetGifVersion(gif, indexed.transparent >= 0);
    ok = ok && EGifPutScreenDesc(gif, image.width(), image.height(), 8, 0, map) == GIF_OK;
    if (ok && indexed.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = 0;
        gcb.TransparentColor = indexed.transparent;
        GifByteType extension[4];
        const size_t len = EGifGCBToExtension(&gcb, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), extension) == GIF_OK;
    }
    // The frame covers the whole screen, is not interlaced, and uses the global map.
    ok = ok && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < image.height(); ++y)
        ok = EGifPutLine(gif,
                         const_cast<GifPixelType*>(indexed.pixels.data() + size_t(y) * size_t(image.width())),
                         image.width()) == GIF_OK;
    // The error is read before closing, because EGifCloseFile releases gif.
    const int gifError = gif->Error;
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    // The map is freed on both the success and the failure path, after the file is closed.
    GifFreeMapObject(map);
    if (!ok)
        throw EImageError(Tr("The GIF image cannot be encoded: %1")
                              .arg(QString::fromUtf8(GifErrorString(gifError ? gifError : error))));
    return out;
}
