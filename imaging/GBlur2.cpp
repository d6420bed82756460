#include "imaging/GBlur2.h"

#include "imaging/uImageKernels.h"
#include "imaging/uPngImage.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {
// An infinite radius would give a flat kernel of every tap, and no number no kernel at all.
void CheckRadius(double radius)
{
    if (!std::isfinite(radius))
        throw EImageError(QCoreApplication::translate("GBlur2", "The blur radius must be a finite number"));
}
} // namespace

TBlurKernel BuildBlurKernel(double radius, int maxData, int granularity)
{
    CheckRadius(radius);
    TBlurKernel K;
    for (int j = -MaxHalfWidth; j <= MaxHalfWidth; ++j) {
        const double t = j / radius;
        K[j] = float(std::exp(-(long double)t * t / 2));
    }
    double s = 0;
    for (int j = -MaxHalfWidth; j <= MaxHalfWidth; ++j)
        s += K[j];
    for (int j = -MaxHalfWidth; j <= MaxHalfWidth; ++j)
        K[j] = float((long double)K[j] / s);

    int k = MaxHalfWidth;
    const long double threshold = (long double)granularity / (2 * (long double)maxData);
    long double tail = 0;
    while (tail < threshold && k > 1) {
        tail += 2 * (long double)K[k];
        --k;
    }
    K.HalfWidth = k;

    s = 0;
    for (int j = -k; j <= k; ++j)
        s += K[j];
    for (int j = -k; j <= k; ++j)
        K[j] = float((long double)K[j] / s);
    return K;
}

void BlurLine(uint8_t* line, int last, const TBlurKernel& kernel, uint8_t* work)
{
    const int hw = kernel.HalfWidth;
    for (int j = 0; j <= last; ++j) {
        double s0 = 0, s1 = 0, s2 = 0;
        for (int n = -hw; n <= hw; ++n) {
            const double w = kernel[n];
            const uint8_t* p = line + 3 * ClampIndex(0, last, j - n);
            s0 += p[0] * w;
            s1 += p[1] * w;
            s2 += p[2] * w;
        }
        work[3 * j] = SumToByte(s0);
        work[3 * j + 1] = SumToByte(s1);
        work[3 * j + 2] = SumToByte(s2);
    }
    std::memcpy(line, work, size_t(last + 1) * 3);
}

namespace {

// The sums of BlurLine run in a fixed order in doubles. When every partial sum is exact, any
// order gives the same bits: each product of a byte and a float coefficient is a multiple of the
// smallest coefficient's last place 2^e, and the sums stay below 256, so 8 - e bits suffice.
// That holds for every radius the program uses; the symmetric taps can then be added in pairs.
bool SumsAreExact(const TBlurKernel& kernel)
{
    int lowest = 0;
    long double total = 0;
    for (int n = -kernel.HalfWidth; n <= kernel.HalfWidth; ++n) {
        const float c = kernel[n];
        if (!std::isfinite(c) || c < 0)
            return false;
        if (c == 0)
            continue;
        int e = 0;
        std::frexp(c, &e);
        lowest = std::min(lowest, std::max(e, -125) - 24);
        total += c;
    }
    return lowest >= 8 - 53 && total * 255 < 256;
}

template <int Lanes> using TVec __attribute__((vector_size(Lanes * sizeof(double)))) = double;

// One pass along lines of 3-byte pixels: `count` lines of `length` pixels, line k at
// lines + k * stride. `padded` holds (length + 2 * half) * 3 + Lanes * Block doubles.
template <int Lanes, int Block>
inline __attribute__((always_inline)) void PassLines(uint8_t* lines, qsizetype stride, int count, int length,
                                                     const TBlurKernel& kernel, bool pair, double* padded,
                                                     uint8_t* out)
{
    using V = TVec<Lanes>;
    const int half = kernel.HalfWidth;
    const int values = length * 3;
    double coeff[2 * MaxHalfWidth + 1];
    for (int n = -half; n <= half; ++n)
        coeff[n + half] = kernel[n];
    for (int line = 0; line < count; ++line) {
        uint8_t* src = lines + line * stride;
        // Edge pixels repeated half a kernel on each side.
        for (int p = -half; p < length + half; ++p) {
            const uint8_t* px = src + 3 * ClampIndex(0, length - 1, p);
            double* d = padded + 3 * (p + half);
            d[0] = px[0];
            d[1] = px[1];
            d[2] = px[2];
        }
        const double* centre = padded + 3 * half;
        for (int i = 0; i < values; i += Lanes * Block) {
            V acc[Block];
            if (pair) {
                for (int b = 0; b < Block; ++b) {
                    V v;
                    __builtin_memcpy(&v, centre + i + b * Lanes, sizeof v);
                    acc[b] = v * coeff[half];
                }
                for (int n = 1; n <= half; ++n) {
                    const double c = coeff[half + n];
                    for (int b = 0; b < Block; ++b) {
                        V lo, hi;
                        __builtin_memcpy(&lo, centre + i + b * Lanes - 3 * n, sizeof lo);
                        __builtin_memcpy(&hi, centre + i + b * Lanes + 3 * n, sizeof hi);
                        acc[b] += (lo + hi) * c;
                    }
                }
            } else {
                // Taps in BlurLine's order: the sample at j - n for n = -half .. half.
                for (int b = 0; b < Block; ++b)
                    acc[b] = V{} * 0.0;
                for (int n = -half; n <= half; ++n) {
                    const double c = coeff[half + n];
                    for (int b = 0; b < Block; ++b) {
                        V v;
                        __builtin_memcpy(&v, centre + i + b * Lanes - 3 * n, sizeof v);
                        acc[b] += v * c;
                    }
                }
            }
            for (int b = 0; b < Block; ++b)
                for (int l = 0; l < Lanes; ++l)
                    out[i + b * Lanes + l] = SumToByte(acc[b][l]);
        }
        std::memcpy(src, out, size_t(values));
    }
}

__attribute__((target("avx512f"))) void PassLinesAvx512(uint8_t* lines, qsizetype stride, int count,
                                                        int length, const TBlurKernel& kernel, bool pair,
                                                        double* padded, uint8_t* out)
{
    PassLines<8, 4>(lines, stride, count, length, kernel, pair, padded, out);
}

__attribute__((target("avx2"))) void PassLinesAvx2(uint8_t* lines, qsizetype stride, int count, int length,
                                                   const TBlurKernel& kernel, bool pair, double* padded,
                                                   uint8_t* out)
{
    PassLines<4, 8>(lines, stride, count, length, kernel, pair, padded, out);
}

void PassLinesBase(uint8_t* lines, qsizetype stride, int count, int length, const TBlurKernel& kernel,
                   bool pair, double* padded, uint8_t* out)
{
    PassLines<2, 8>(lines, stride, count, length, kernel, pair, padded, out);
}

constexpr int MaxChunk = 32; // widest Lanes * Block above

void PassAllLines(uint8_t* lines, qsizetype stride, int count, int length, const TBlurKernel& kernel)
{
    const bool pair = SumsAreExact(kernel);
    static const auto pass = __builtin_cpu_supports("avx512f") ? PassLinesAvx512
                             : __builtin_cpu_supports("avx2")  ? PassLinesAvx2
                                                               : PassLinesBase;
    const qint64 work = qint64(count) * length * 3 * (kernel.HalfWidth + 1);
    Kernels::ParallelFor(count, work, [&](int begin, int end) {
        std::vector<double> padded(size_t(length + 2 * kernel.HalfWidth) * 3 + MaxChunk);
        std::vector<uint8_t> out(size_t(length) * 3 + MaxChunk);
        pass(lines + begin * stride, stride, end - begin, length, kernel, pair, padded.data(), out.data());
    });
}

// Copies the w × h picture of 3-byte pixels at src to dst turned about its diagonal (h × w).
void Transpose(const uint8_t* src, qsizetype srcStride, uint8_t* dst, qsizetype dstStride, int w, int h)
{
    constexpr int Tile = 32;
    for (int y0 = 0; y0 < h; y0 += Tile)
        for (int x0 = 0; x0 < w; x0 += Tile) {
            const int y1 = std::min(h, y0 + Tile), x1 = std::min(w, x0 + Tile);
            for (int x = x0; x < x1; ++x) {
                uint8_t* d = dst + x * dstStride;
                for (int y = y0; y < y1; ++y) {
                    const uint8_t* s = src + y * srcStride + 3 * x;
                    d[3 * y] = s[0];
                    d[3 * y + 1] = s[1];
                    d[3 * y + 2] = s[2];
                }
            }
        }
}

} // namespace

void BlurBitmap(QImage& bitmap, double radius)
{
    if (bitmap.format() != QImage::Format_RGB888 && bitmap.format() != QImage::Format_BGR888)
        throw EImageError(QStringLiteral("GBlur only works for 24-bit bitmaps"));
    CheckRadius(radius);
    if (!(radius > 0) || bitmap.isNull())
        return;
    const TBlurKernel kernel = BuildBlurKernel(radius, 255, 1);
    const int w = bitmap.width(), h = bitmap.height();
    const qsizetype stride = bitmap.bytesPerLine();
    uint8_t* bits = bitmap.bits();
    // Rows, then columns: the columns are blurred as the rows of the turned picture.
    PassAllLines(bits, stride, h, w, kernel);
    const qsizetype turnedStride = qsizetype(h) * 3;
    std::vector<uint8_t> turned(size_t(turnedStride) * size_t(w));
    Transpose(bits, stride, turned.data(), turnedStride, w, h);
    PassAllLines(turned.data(), turnedStride, w, h, kernel);
    Transpose(turned.data(), turnedStride, bits, stride, h, w);
}
