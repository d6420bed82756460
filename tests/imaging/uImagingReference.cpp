/*
 * Holds reference versions of image operations, written plainly in double and long double, for
 * tests to compare faster code against. They cover a Gaussian blur of RGB888 bitmaps, bilinear
 * resizing and rotation of TPngImage pictures, seeded random pictures, PNG decoding through Qt's
 * reader, and a description of the first byte where two pictures differ. Channel and SetChannel
 * give the resizer and rotator one index per channel: three colour bytes, then the alpha row.
 * These helpers fit pictures whose colour rows hold three bytes per pixel. Output depends only on
 * inputs and seeds, so a test rebuilds the same picture each run.
 */
#include "tests/imaging/uImagingReference.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Reference {

namespace {
// Pi to long double precision for the rotation's degree-to-radian steps.
constexpr long double Pi = 3.141592653589793238462643383279502884L;

// Clamps to 0..255 and truncates rather than rounds: 254.9 gives 254.
uint8_t ToByte(double x)
{
    if (x >= 255)
        return 255;
    if (x < 0)
        return 0;
    return uint8_t(std::trunc(x));
}

// Convolves one line of last + 1 RGB triples with kernel c, centred on c[100], over offsets
// −half..half; samples past either end repeat the end pixel. Results go to work and are copied
// back only at the end, because each output must still read its neighbours' original values.
void Line(uint8_t* line, int last, int half, const float* c, uint8_t* work)
{
    for (int j = 0; j <= last; ++j) {
        double sum[3] = {0, 0, 0};
        for (int n = -half; n <= half; ++n) {
            // Weighs pixel j − n by c[n + 100]; BlurKernel's kernel is symmetric, so this equals
            // weighing j + n.
            int p = j - n;
            if (p < 0)
                p = 0;
            if (p > last)
                p = last;
            for (int k = 0; k < 3; ++k)
                sum[k] += double(line[3 * p + k]) * double(c[n + 100]);
        }
        for (int k = 0; k < 3; ++k)
            work[3 * j + k] = ToByte(sum[k]);
    }
    std::memcpy(line, work, size_t(last + 1) * 3);
}

uint8_t Channel(const TPngImage& png, int x, int y, int k)
{
    return k < 3 ? png.Scanline(y)[3 * x + k] : png.AlphaScanline(y)[x];
}

void SetChannel(TPngImage& png, int x, int y, int k, uint8_t v)
{
    if (k < 3)
        png.Scanline(y)[3 * x + k] = v;
    else
        png.AlphaScanline(y)[x] = v;
}
} // namespace

// Fills c with a Gaussian of standard deviation radius sampled at −100..100 and scales it to sum
// 1. It then drops outer pairs while the dropped weight is below 1/510, half of one step in 255,
// and scales −k..k to sum 1 again. Returns k, at least 1; entries past k stay but Line never reads
// them. For radius 1 the samples sum to about 2.507; ±4 and beyond remove about 0.0003, and the ±3
// pair adds 0.0089, so k = 2.
int BlurKernel(double radius, float c[201])
{
    for (int j = -100; j <= 100; ++j) {
        const double t = double(j) / radius;
        c[j + 100] = float(std::exp(-(long double)t * t / 2));
    }
    double s = 0;
    for (int j = 0; j < 201; ++j)
        s += c[j];
    for (int j = 0; j < 201; ++j)
        c[j] = float(c[j] / (long double)s);
    int k = 100;
    long double tail = 0;
    // The pair that lifts the tail past 1/510 is dropped too, so the removed weight ends just over
    // the limit.
    while (tail < 1.0L / 510 && k > 1) {
        tail += 2 * (long double)c[k + 100];
        --k;
    }
    s = 0;
    for (int j = -k; j <= k; ++j)
        s += c[j + 100];
    for (int j = -k; j <= k; ++j)
        c[j + 100] = float(c[j + 100] / (long double)s);
    return k;
}

// Blurs rows first and then columns with the same one-dimensional kernel. Each column is gathered
// into a contiguous buffer so Line can treat it as a row. Rows are read as three bytes per pixel,
// as in the RGB888 images RandomBitmap makes.
void Blur(QImage& bitmap, double radius)
{
    float c[201];
    const int half = BlurKernel(radius, c);
    const int w = bitmap.width(), h = bitmap.height();
    // work is sized for the longer side so both passes can share it.
    std::vector<uint8_t> work(size_t(std::max(w, h)) * 3), column(size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        Line(bitmap.scanLine(y), w - 1, half, c, work.data());
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            std::memcpy(&column[size_t(y) * 3], bitmap.constScanLine(y) + 3 * x, 3);
        Line(column.data(), h - 1, half, c, work.data());
        for (int y = 0; y < h; ++y)
            std::memcpy(bitmap.scanLine(y) + 3 * x, &column[size_t(y) * 3], 3);
    }
}

// Bilinear resize to at least 1 × 1, keeping the source colour type at depth 8. Destination x
// reads source position x × (W − 1) / width: for W = 5 and width 10, x = 3 reads 1.2, so 0.8 of
// pixel 1 and 0.2 of pixel 2. A source one pixel wide or high skips the division and reads column
// or row 0 with weight 1.
TPngImage Resize(const TPngImage& src, int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    TPngImage dst(src.ColorType(), 8, width, height);
    const int W = src.Width(), H = src.Height();
    const int channels = src.HasAlpha() ? 4 : 3;
    const float sx = float(width) / float(W - 1);
    const float sy = float(height) / float(H - 1);
    for (int y = 0; y < height; ++y) {
        float b[2] = {1, 0};
        int iy = 0;
        if (H > 1) {
            const float yo = float(y) / sy;
            iy = int(yo);
            const float fy = yo - float(iy);
            b[0] = 1 - fy;
            b[1] = fy;
        }
        for (int x = 0; x < width; ++x) {
            float a[2] = {1, 0};
            int ix = 0;
            if (W > 1) {
                const float xo = float(x) / sx;
                ix = int(xo);
                const float fx = xo - float(ix);
                a[0] = 1 - fx;
                a[1] = fx;
            }
            float acc[4] = {0, 0, 0, 0};
            for (int dx = 0; dx <= 1; ++dx)
                for (int dy = 0; dy <= 1; ++dy) {
                    // Clamping repeats the last row or column when the second neighbour would fall
                    // outside.
                    const int px = std::min(ix + dx, W - 1), py = std::min(iy + dy, H - 1);
                    const float w = a[dx] * b[dy];
                    for (int k = 0; k < channels; ++k)
                        acc[k] += float(Channel(src, px, py, k)) * w;
                }
            // nearbyint rounds the float sums, halves to even.
            for (int k = 0; k < channels; ++k)
                SetChannel(dst, x, y, k, uint8_t(std::nearbyint(acc[k])));
        }
    }
    return dst;
}

// Rotates by angle degrees. Whole multiples of 90 copy pixels exactly. Any other angle grows the
// canvas to the turned bounding box and samples the source bilinearly around each destination
// pixel centre.
TPngImage Rotate(const TPngImage& src, long double angle)
{
    const int W = src.Width(), H = src.Height();
    const int channels = src.HasAlpha() ? 4 : 3;
    const long double quarters = angle / 90;
    if (quarters == std::floor(quarters)) {
        // Folds negative turns into 0..3: −90 gives −1, and (−1 + 4) % 4 = 3.
        const int q = int(((long long)quarters % 4 + 4) % 4);
        const bool swap = q % 2 == 1;
        TPngImage dst(src.ColorType(), 8, swap ? H : W, swap ? W : H);
        for (int y = 0; y < dst.Height(); ++y)
            for (int x = 0; x < dst.Width(); ++x) {
                // With q = 1, destination (x, y) reads source (y, H − 1 − x), so the source's
                // bottom-left pixel lands top-left: a quarter turn clockwise on screen.
                const int sx = q == 0 ? x : q == 1 ? y : q == 2 ? W - 1 - x : W - 1 - y;
                const int sy = q == 0 ? y : q == 1 ? H - 1 - x : q == 2 ? H - 1 - y : x;
                for (int k = 0; k < channels; ++k)
                    SetChannel(dst, x, y, k, Channel(src, sx, sy, k));
            }
        return dst;
    }
    const long double a = angle * 2 * Pi / 360;
    const long double C = std::fabs(std::cos(a)), S = std::fabs(std::sin(a));
    // Bounding box of the turned picture, rounded up: 10 × 10 at 45° needs ceil(14.14) = 15 each
    // way.
    const int NW = int(std::ceil(double(W * C + H * S)));
    const int NH = int(std::ceil(double(W * S + H * C)));
    TPngImage dst(src.ColorType(), 8, NW, NH);
    // Centre of the destination and the offset that centres the source in it: 7 and (15 − 10) / 2
    // = 2 in that example.
    const int cx = NW / 2, cy = NH / 2, ox = (NW - W) / 2, oy = (NH - H) / 2;
    // The map runs from destination back to source, hence the turn by −angle.
    const long double t = -angle * Pi / 180;
    const double s = double(std::sin(t)), c = double(std::cos(t));
    for (int y = 0; y < NH; ++y)
        for (int x = 0; x < NW; ++x) {
            // Doubled coordinates make pixel centres x + 0.5 whole numbers; halving and
            // subtracting 1/2 turns the rotated centre back into a source pixel index.
            const long double xx = 2 * (x - cx) + 1, yy = 2 * (y - cy) + 1;
            const long double sxf = (xx * c - yy * s - 1) / 2 + cx - ox;
            const long double syf = (xx * s + yy * c - 1) / 2 + cy - oy;
            const long double rx = std::nearbyint(sxf), ry = std::nearbyint(syf);
            // Only pixels whose rounded source position lies inside the source are written; the
            // rest stay as constructed.
            if (rx < 0 || rx >= W || ry < 0 || ry >= H)
                continue;
            const int ix = int(rx), iy = int(ry);
            const long double fx = sxf - ix, fy = syf - iy;
            const int ix1 = std::min(ix + 1, W - 1), iy1 = std::min(iy + 1, H - 1);
            for (int k = 0; k < channels; ++k) {
                const long double p00 = Channel(src, ix, iy, k), p10 = Channel(src, ix1, iy, k);
                const long double p01 = Channel(src, ix, iy1, k), p11 = Channel(src, ix1, iy1, k);
                const long double top = p00 + (p10 - p00) * fx;
                const long double bottom = p01 + (p11 - p01) * fx;
                long double v = std::nearbyint(top + (bottom - top) * fy);
                // Clamped to a byte before the cast.
                v = std::min(255.0L, std::max(0.0L, v));
                SetChannel(dst, x, y, k, uint8_t(v));
            }
        }
    return dst;
}

// Fills each row's colour bytes, then that row's alpha, from one generator seeded with seed. The
// order of draws fixes the picture, so changing it changes every picture tests build from a seed.
TPngImage RandomPng(int colorType, int width, int height, quint32 seed)
{
    TPngImage png(colorType, 8, width, height);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        for (qsizetype i = 0; i < png.RowBytes(); ++i)
            png.Scanline(y)[i] = uint8_t(rng.generate());
        if (png.HasAlpha())
            for (int x = 0; x < width; ++x)
                png.AlphaScanline(y)[x] = uint8_t(rng.generate());
    }
    return png;
}

// RGB888 picture from seed. Smooth mode lays two slow waves per channel plus noise below 16 over
// mid-grey, giving values from 17.5 to 252.5 before truncation; otherwise each byte is uniform
// random.
QImage RandomBitmap(int width, int height, quint32 seed, bool smooth)
{
    QImage image(width, height, QImage::Format_RGB888);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) {
                if (smooth) {
                    const double v = 127.5 + 60 * std::sin(x * (0.013 + 0.004 * k) + y * 0.007) +
                                     50 * std::cos(y * (0.011 + 0.003 * k) - x * 0.002) + rng.bounded(16);
                    row[3 * x + k] = uint8_t(std::clamp(v, 0.0, 255.0));
                } else {
                    row[3 * x + k] = uint8_t(rng.bounded(256));
                }
            }
    }
    return image;
}

// Decodes PNG bytes with Qt's reader and rebuilds a depth-8 TPngImage of the file's colour type,
// adding the transparent colour from any tRNS chunk. Depth and colour type come straight from
// bytes 24 and 25, inside IHDR after the signature and the chunk's length and type. Throws
// EImageError when the data is too short, lacks IHDR there, or Qt cannot read it.
TPngImage DecodePngThroughQt(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    // 33 bytes is the 8-byte signature plus a whole IHDR chunk of 4 + 4 + 13 + 4.
    if (data.size() < 33 || std::memcmp(p + 12, "IHDR", 4) != 0)
        throw EImageError(QStringLiteral("not a PNG"));
    const auto be32 = [](const uchar* q) {
        return quint32(q[0]) << 24 | quint32(q[1]) << 16 | quint32(q[2]) << 8 | q[3];
    };
    const int depth = p[24], colorType = p[25];
    QByteArray trns;
    bool hasTrns = false;
    // Walks chunks of 12 + length bytes (length, type, data, CRC) up to the first IDAT, since PNG
    // puts tRNS before image data; a length past the end stops the walk, and a later tRNS replaces
    // an earlier one.
    for (qsizetype pos = 8; pos + 8 <= data.size();) {
        const quint32 len = be32(p + pos);
        const char* type = reinterpret_cast<const char*>(p + pos + 4);
        if (std::memcmp(type, "IDAT", 4) == 0 || len > quint32(data.size() - pos - 12))
            break;
        if (std::memcmp(type, "tRNS", 4) == 0) {
            hasTrns = true;
            trns = data.mid(pos + 8, len);
        }
        pos += 12 + qsizetype(len);
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // The format is fixed as PNG rather than guessed from the bytes.
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image))
        throw EImageError(reader.errorString());
    const bool alpha = colorType == 4 || colorType == 6;
    const int bpp = (colorType == 2 || colorType == 6) ? 3 : 1;
    TPngImage png(colorType, 8, image.width(), image.height());
    const int w = png.Width();
    // Palette pictures take Qt's colour table and the 8-bit indices as they are.
    if (colorType == 3) {
        image = image.convertToFormat(QImage::Format_Indexed8);
        png.SetPalette(image.colorTable());
        for (int y = 0; y < png.Height(); ++y)
            std::memcpy(png.Scanline(y), image.constScanLine(y), size_t(w));
        return png;
    }
    // Other types go through ARGB32: grey types keep red as their grey, truecolour takes all three
    // channels, and types 4 and 6 take alpha.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < png.Height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            uint8_t* c = png.Scanline(y) + bpp * x;
            c[0] = uint8_t(qRed(src[x]));
            if (bpp == 3)
                c[1] = uint8_t(qGreen(src[x])), c[2] = uint8_t(qBlue(src[x]));
            if (alpha)
                png.AlphaScanline(y)[x] = uint8_t(qAlpha(src[x]));
        }
    }
    // Only types 0 and 2 use a tRNS colour, which needs six bytes for three 16-bit samples or two
    // for one.
    if (hasTrns && !alpha && trns.size() >= (colorType == 2 ? 6 : 2)) {
        const auto* t = reinterpret_cast<const uchar*>(trns.constData());
        const auto sample = [&](int i) {
            const int v = t[2 * i] << 8 | t[2 * i + 1];
            // 16-bit keeps the high byte, 8-bit stays as is, lower depths stretch to 0..255: 5 at
            // depth 4 gives 5 × 255 / 15 = 85.
            return depth == 16 ? v >> 8 : (depth == 8 ? v : v * 255 / ((1 << depth) - 1));
        };
        const QRgb tc =
            colorType == 2 ? qRgb(sample(0), sample(1), sample(2)) : qRgb(sample(0), sample(0), sample(0));
        png.SetTransparentColor(tc);
        // The reader may have cleared the colour of transparent pixels; they hold that colour.
        for (int y = 0; y < png.Height(); ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                if (qAlpha(src[x]) != 0)
                    continue;
                uint8_t* c = png.Scanline(y) + bpp * x;
                c[0] = uint8_t(qRed(tc));
                if (bpp == 3)
                    c[1] = uint8_t(qGreen(tc)), c[2] = uint8_t(qBlue(tc));
            }
        }
    }
    return png;
}

// Describes the first mismatch: size and colour type first, then row by row the colour bytes
// followed by that row's alpha. An empty string means none was found.
QString FirstDifference(const TPngImage& a, const TPngImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.ColorType() != b.ColorType())
        return QStringLiteral("%1x%2 type %3 against %4x%5 type %6")
            .arg(a.Width())
            .arg(a.Height())
            .arg(a.ColorType())
            .arg(b.Width())
            .arg(b.Height())
            .arg(b.ColorType());
    for (int y = 0; y < a.Height(); ++y) {
        for (qsizetype i = 0; i < a.RowBytes(); ++i)
            if (a.Scanline(y)[i] != b.Scanline(y)[i])
                return QStringLiteral("colour byte %1 of row %2: %3 against %4")
                    .arg(i)
                    .arg(y)
                    .arg(a.Scanline(y)[i])
                    .arg(b.Scanline(y)[i]);
        if (a.HasAlpha())
            for (int x = 0; x < a.Width(); ++x)
                if (a.AlphaScanline(y)[x] != b.AlphaScanline(y)[x])
                    return QStringLiteral("alpha of pixel %1 of row %2: %3 against %4")
                        .arg(x)
                        .arg(y)
                        .arg(a.AlphaScanline(y)[x])
                        .arg(b.AlphaScanline(y)[x]);
    }
    return QString();
}

} // namespace Reference
