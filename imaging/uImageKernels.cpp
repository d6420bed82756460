#include "imaging/uImageKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace Kernels {

namespace {
std::atomic<int> maxThreads{0};
std::atomic<int> vectorLimit{2};
} // namespace

void SetVectorLimit(int level)
{
    vectorLimit = level;
}

int VectorLevel()
{
    static const int offered = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                                       __builtin_cpu_supports("avx512vbmi")
                                   ? 2
                               : __builtin_cpu_supports("avx2") ? 1
                                                                : 0;
    return std::min(offered, vectorLimit.load());
}

void SetMaxThreads(int count)
{
    maxThreads = std::max(count, 0);
}

void ParallelFor(int count, qint64 work, const std::function<void(int, int)>& body)
{
    int threads = maxThreads ? maxThreads.load() : int(std::thread::hardware_concurrency());
    // Below a few megabytes starting threads costs more than it saves.
    threads = int(std::clamp<qint64>(std::min<qint64>(threads, work / (4 << 20)), 1, std::max(count, 1)));
    if (threads <= 1) {
        if (count > 0)
            body(0, count);
        return;
    }
    std::vector<std::thread> helpers;
    const auto slice = [&](int t) { return int(qint64(count) * t / threads); };
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(body, slice(t), slice(t + 1));
    body(0, slice(1));
    for (std::thread& h : helpers)
        h.join();
}

int QuarterTurns(long double Angle)
{
    if (!std::isfinite(Angle))
        return -1;
    // The remainder is exact at every size; dividing by 90 first would round large angles to
    // whole numbers of turns.
    const long double r = std::fmod(Angle, 360.0L);
    if (r == 0)
        return 0;
    if (r == 90 || r == -270)
        return 1;
    if (r == 180 || r == -180)
        return 2;
    if (r == 270 || r == -90)
        return 3;
    return -1;
}

namespace {

// One destination row of the resize from gathered source values: l0/r0 hold, for every
// destination value, the source value in column ix and ix + 1 of row iy; l1/r1 the same of row
// iy + 1; a0/a1 the column weights of each value. Sums in the order of the definition, in floats.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
BlendRow(const uint8_t* l0, const uint8_t* r0, const uint8_t* l1, const uint8_t* r1, const float* a0,
         const float* a1, float b0, float b1, uint8_t* out, int n)
{
    for (int v = 0; v < n; ++v) {
        const float w00 = a0[v] * b0, w01 = a0[v] * b1, w10 = a1[v] * b0, w11 = a1[v] * b1;
        float acc = float(l0[v]) * w00;
        acc += float(l1[v]) * w01;
        acc += float(r0[v]) * w10;
        acc += float(r1[v]) * w11;
        // Round half to even: adding 1.5 * 2^23 leaves the nearest integer in the low bits.
        out[v] = uint8_t(int((acc + 12582912.0f) - 12582912.0f));
    }
}

// Sixteen bytes (those of m) as floats.
VELBROOK_AVX512 inline __m512 Floats(const uint8_t* p, __mmask16 m)
{
    // The masked forms throughout: the plain ones leave lanes "undefined", which the compiler warns of.
    return _mm512_maskz_cvtepi32_ps(m, _mm512_maskz_cvtepu8_epi32(m, _mm_maskz_loadu_epi8(m, p)));
}

// BlendRow sixteen values at a time. The conversion to integers rounds half to even (the default
// rounding mode), as the sum with 1.5 * 2^23 does.
VELBROOK_AVX512 void BlendRow512(const uint8_t* l0, const uint8_t* r0, const uint8_t* l1, const uint8_t* r1,
                                 const float* a0, const float* a1, float b0, float b1, uint8_t* out, int n)
{
    const __m512 vb0 = _mm512_set1_ps(b0), vb1 = _mm512_set1_ps(b1);
    for (int v = 0; v < n; v += 16) {
        const __mmask16 m = n - v >= 16 ? __mmask16(0xffff) : __mmask16((1u << (n - v)) - 1);
        const __m512 c0 = _mm512_maskz_loadu_ps(m, a0 + v), c1 = _mm512_maskz_loadu_ps(m, a1 + v);
        __m512 acc = _mm512_mul_ps(Floats(l0 + v, m), _mm512_mul_ps(c0, vb0));
        acc = _mm512_add_ps(acc, _mm512_mul_ps(Floats(l1 + v, m), _mm512_mul_ps(c0, vb1)));
        acc = _mm512_add_ps(acc, _mm512_mul_ps(Floats(r0 + v, m), _mm512_mul_ps(c1, vb0)));
        acc = _mm512_add_ps(acc, _mm512_mul_ps(Floats(r1 + v, m), _mm512_mul_ps(c1, vb1)));
        const __m128i bytes = _mm512_maskz_cvtepi32_epi8(m, _mm512_maskz_cvtps_epi32(m, acc));
        if (m == 0xffff) // masked stores are slow: only for the end of the row
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v), bytes);
        else
            _mm_mask_storeu_epi8(out + v, m, bytes);
    }
}

// A run of up to 64 gathered values taken from one window of at most 128 source bytes: value
// out + k of the gathered row is source byte from + left[k] (from + right[k] for the right one).
struct TGatherRun
{
    alignas(64) uint8_t left[64];
    alignas(64) uint8_t right[64];
    int out = 0;
    int from = 0;
    uint64_t loadLow = 0, loadHigh = 0; // the window's bytes that lie inside the source row
};

// Runs covering the nw * bpp gathered values of a row (value v = bpp * x + c takes channel c of
// source pixels ix0[x] and ix1[x]), as long as each window allows.
std::vector<TGatherRun> GatherRuns(const std::vector<int>& ix0, const std::vector<int>& ix1, int bpp,
                                   int rowBytes)
{
    const auto bits = [](int n) { return n >= 64 ? ~uint64_t(0) : n <= 0 ? 0 : (uint64_t(1) << n) - 1; };
    std::vector<TGatherRun> runs;
    const int total = int(ix0.size()) * bpp;
    for (int v = 0; v < total;) {
        TGatherRun& run = runs.emplace_back();
        run.out = v;
        run.from = bpp * ix0[size_t(v / bpp)]; // the window starts at a whole pixel: ix0 may repeat
        int k = 0;
        for (; k < 64 && v + k < total; ++k) {
            const size_t x = size_t((v + k) / bpp);
            const int c = (v + k) % bpp;
            const int right = bpp * ix1[x] + c - run.from;
            if (right >= 128)
                break;
            run.left[k] = uint8_t(bpp * ix0[x] + c - run.from);
            run.right[k] = uint8_t(right);
        }
        run.loadLow = bits(rowBytes - run.from);
        run.loadHigh = bits(rowBytes - run.from - 64);
        v += k;
    }
    return runs;
}

// One source row gathered by byte permutes, a run at a time, into rows with GatherSpare bytes to spare.
constexpr size_t GatherSpare = 64;
VELBROOK_AVX512 void GatherRow(const uint8_t* row, const std::vector<TGatherRun>& runs, uint8_t* left,
                               uint8_t* right)
{
    for (const TGatherRun& run : runs) {
        const __m512i low = _mm512_maskz_loadu_epi8(run.loadLow, row + run.from);
        const __m512i high = _mm512_maskz_loadu_epi8(run.loadHigh, row + run.from + 64);
        // Whole registers: the next run overwrites what lies beyond this one (masked stores are slow).
        _mm512_storeu_si512(left + run.out, _mm512_permutex2var_epi8(low, _mm512_load_si512(run.left), high));
        _mm512_storeu_si512(right + run.out,
                            _mm512_permutex2var_epi8(low, _mm512_load_si512(run.right), high));
    }
}

// The source values a destination row needs from one source row, gathered once per source row.
struct TGathered
{
    int row = -1;
    std::vector<uint8_t> left, right, leftA, rightA;
};

} // namespace

void Resize(const TPngImage& src, TPngImage& dst)
{
    const int W = src.Width(), H = src.Height();
    const int NuWidth = dst.Width(), NuHeight = dst.Height();
    const bool alpha = src.HasAlpha();
    // The scale factors are 32-bit floats; a source one pixel wide or high has none along that side.
    const float sx = W > 1 ? float(NuWidth) / float(W - 1) : 0.0f;
    const float sy = H > 1 ? float(NuHeight) / float(H - 1) : 0.0f;

    const size_t nw = static_cast<size_t>(NuWidth);
    std::vector<int> ix0(nw), ix1(nw);
    std::vector<float> a0(nw * 3), a1(nw * 3), a0A(nw), a1A(nw);
    for (int x = 0; x < NuWidth; ++x) {
        int ix = 0;
        float fa0 = 1.0f, fa1 = 0.0f;
        if (W > 1) {
            const float xo = float(x) / sx;
            ix = int(xo);
            const float fx = xo - float(ix);
            fa0 = 1.0f - fx;
            fa1 = fx;
        }
        ix0[size_t(x)] = ix;
        ix1[size_t(x)] = W > 1 ? ix + 1 : ix;
        for (int k = 0; k < 3; ++k) {
            a0[size_t(3 * x + k)] = fa0;
            a1[size_t(3 * x + k)] = fa1;
        }
        a0A[size_t(x)] = fa0;
        a1A[size_t(x)] = fa1;
    }
    const bool permutes = VectorLevel() == 2;
    std::vector<TGatherRun> runs, runsA;
    if (permutes) {
        runs = GatherRuns(ix0, ix1, 3, W * 3);
        if (alpha)
            runsA = GatherRuns(ix0, ix1, 1, W);
    }
    const auto gather = [&](TGathered& g, int row) {
        if (g.row == row)
            return;
        g.row = row;
        g.left.resize(nw * 3 + GatherSpare);
        g.right.resize(nw * 3 + GatherSpare);
        if (alpha) {
            g.leftA.resize(nw + GatherSpare);
            g.rightA.resize(nw + GatherSpare);
        }
        if (permutes) {
            GatherRow(src.Scanline(row), runs, g.left.data(), g.right.data());
            if (alpha)
                GatherRow(src.AlphaScanline(row), runsA, g.leftA.data(), g.rightA.data());
            return;
        }
        // Four-byte words: the byte after each pixel is overwritten by the next one, and the last
        // lands in the spare byte of the buffer (or of the source plane).
        const uint8_t* s = src.Scanline(row);
        for (size_t x = 0; x < nw; ++x) {
            uint32_t left, right;
            std::memcpy(&left, s + 3 * ix0[x], 4);
            std::memcpy(&right, s + 3 * ix1[x], 4);
            std::memcpy(&g.left[3 * x], &left, 4);
            std::memcpy(&g.right[3 * x], &right, 4);
        }
        if (alpha) {
            const uint8_t* a = src.AlphaScanline(row);
            for (size_t x = 0; x < nw; ++x) {
                g.leftA[x] = a[ix0[x]];
                g.rightA[x] = a[ix1[x]];
            }
        }
    };
    const auto blend = permutes ? BlendRow512 : BlendRow;
    const qint64 work = qint64(NuWidth) * NuHeight * (alpha ? 4 : 3) * 4;
    ParallelFor(NuHeight, work, [&](int begin, int end) {
        TGathered slot[2];
        for (int y = begin; y < end; ++y) {
            int iy = 0, iy1 = 0;
            float b0 = 1.0f, b1 = 0.0f;
            if (H > 1) {
                const float yo = float(y) / sy;
                iy = int(yo);
                const float fy = yo - float(iy);
                iy1 = iy + 1;
                b0 = 1.0f - fy;
                b1 = fy;
            }
            // Keep whichever slot already holds one of the two rows; refill the other.
            TGathered* top = slot[0].row == iy ? &slot[0] : slot[1].row == iy ? &slot[1] : nullptr;
            if (!top)
                top = slot[0].row == iy1 ? &slot[1] : &slot[0];
            gather(*top, iy);
            TGathered* bottom = top == &slot[0] ? &slot[1] : &slot[0];
            if (iy1 == iy)
                bottom = top;
            else
                gather(*bottom, iy1);
            blend(top->left.data(), top->right.data(), bottom->left.data(), bottom->right.data(), a0.data(),
                  a1.data(), b0, b1, dst.Scanline(y), NuWidth * 3);
            if (alpha)
                blend(top->leftA.data(), top->rightA.data(), bottom->leftA.data(), bottom->rightA.data(),
                      a0A.data(), a1A.data(), b0, b1, dst.AlphaScanline(y), NuWidth);
        }
    });
}

namespace {

// Eight rows of eight bytes turned into eight columns: out[k][i] = rows[i][k].
void Transpose8x8(const uint8_t* const rows[8], uint8_t* const out[8])
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[i]));
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                          _mm_unpackhi_epi32(u1, u3)};
    for (int k = 0; k < 4; ++k) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * k]), v[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * k + 1]), _mm_unpackhi_epi64(v[k], v[k]));
    }
}

// One W × H plane of Bpp bytes a pixel turned by whole quarters into dst. The destination pixel
// (x, y) is the byte group at from + x * stepX + y * stepY of the source; square tiles keep the
// rows read and the rows written in the cache.
template <int Bpp> void TurnPlane(const uint8_t* plane, int W, int H, uint8_t* dst, int quarters)
{
    const qsizetype stride = qsizetype(W) * Bpp;
    const uint8_t* from = plane;
    qsizetype stepX = Bpp, stepY = stride;
    switch (quarters) {
    case 1: // from (y, H - 1 - x)
        from = plane + (H - 1) * stride;
        stepX = -stride;
        stepY = Bpp;
        break;
    case 2: // from (W - 1 - x, H - 1 - y)
        from = plane + (H - 1) * stride + qsizetype(W - 1) * Bpp;
        stepX = -Bpp;
        stepY = -stride;
        break;
    case 3: // from (W - 1 - y, x)
        from = plane + qsizetype(W - 1) * Bpp;
        stepX = stride;
        stepY = -Bpp;
        break;
    default:
        break;
    }
    const int DW = quarters % 2 ? H : W, DH = quarters % 2 ? W : H;
    const qsizetype dstStride = qsizetype(DW) * Bpp;
    const auto source = [&](int x, int y) { return from + x * stepX + y * stepY; };
    const auto target = [&](int x, int y) { return dst + y * dstStride + qsizetype(x) * Bpp; };
    // Pixels one by one. Three-byte pixels move as four-byte words (a plane has spare bytes after
    // its end; the next pixel is written after), except the last of a row: its word would reach
    // into the next row, which may be done already.
    const auto copy = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* s = source(x0, y);
            uint8_t* d = target(x0, y);
            int x = x0;
            if constexpr (Bpp == 3)
                for (const int words = std::min(x1, DW - 1); x < words; ++x, s += stepX, d += Bpp) {
                    uint32_t v;
                    std::memcpy(&v, s, 4);
                    std::memcpy(d, &v, 4);
                }
            for (; x < x1; ++x, s += stepX, d += Bpp)
                std::memcpy(d, s, Bpp);
        }
    };
    // Single bytes turned a quarter: eight by eight in registers. Destination column x + i of rows
    // y .. y + 7 is eight neighbouring source bytes, in reverse order for three quarters.
    const auto blocks = [&](int x0, int x1, int y0, int y1) {
        const bool reversed = quarters == 3;
        for (int y = y0; y < y1; y += 8)
            for (int x = x0; x < x1; x += 8) {
                const uint8_t* rows[8];
                uint8_t* out[8];
                for (int i = 0; i < 8; ++i) {
                    rows[i] = reversed ? source(x + i, y + 7) : source(x + i, y);
                    out[i] = target(x, reversed ? y + 7 - i : y + i);
                }
                Transpose8x8(rows, out);
            }
    };
    constexpr int Tile = 64;
    const int tiles = (DH + Tile - 1) / Tile;
    // Whole bands of tiles for each thread.
    ParallelFor(tiles, qint64(DW) * DH * Bpp * 2, [&](int begin, int end) {
        for (int y0 = begin * Tile; y0 < std::min(end * Tile, DH); y0 += Tile) {
            const int y1 = std::min(y0 + Tile, DH);
            for (int x0 = 0; x0 < DW; x0 += Tile) {
                const int x1 = std::min(x0 + Tile, DW);
                if (Bpp == 1 && quarters % 2) {
                    const int yFull = y0 + (y1 - y0) / 8 * 8, xFull = x0 + (x1 - x0) / 8 * 8;
                    blocks(x0, xFull, y0, yFull);
                    copy(xFull, x1, y0, y1);
                    copy(x0, xFull, yFull, y1);
                } else {
                    copy(x0, x1, y0, y1);
                }
            }
        }
    });
}

} // namespace

void RotateQuarter(const TPngImage& src, TPngImage& dst, int quarters)
{
    if (src.Empty())
        return;
    TurnPlane<3>(src.Scanline(0), src.Width(), src.Height(), dst.Scanline(0), quarters);
    if (src.HasAlpha())
        TurnPlane<1>(src.AlphaScanline(0), src.Width(), src.Height(), dst.AlphaScanline(0), quarters);
}

void RotateAny(const TPngImage& src, TPngImage& dst, long double Angle)
{
    const int W = src.Width(), H = src.Height();
    const int NW = dst.Width(), NH = dst.Height();
    const bool alpha = src.HasAlpha();
    const int cx = NW / 2, cy = NH / 2;
    const int ox = (NW - W) / 2, oy = (NH - H) / 2;
    const long double t = -Angle * PiL / 180;
    const double s = double(std::sin(t));
    const double c = double(std::cos(t));
    for (int y = 0; y < NH; ++y) {
        uint8_t* out = dst.Scanline(y);
        uint8_t* outA = dst.AlphaScanline(y);
        const long double yy = 2 * (y - cy) + 1;
        for (int x = 0; x < NW; ++x) {
            const long double xx = 2 * (x - cx) + 1;
            const long double sxf = (xx * c - yy * s - 1) / 2 + cx - ox;
            const long double syf = (xx * s + yy * c - 1) / 2 + cy - oy;
            const long double rx = std::nearbyint(sxf), ry = std::nearbyint(syf);
            if (rx < 0 || rx >= W || ry < 0 || ry >= H)
                continue;
            const int ix = int(rx), iy = int(ry);
            const long double fx = sxf - ix, fy = syf - iy;
            const int ix1 = std::min(ix + 1, W - 1), iy1 = std::min(iy + 1, H - 1);
            const auto blend = [&](long double p00, long double p10, long double p01, long double p11) {
                const long double top = p00 + (p10 - p00) * fx;
                const long double bottom = p01 + (p11 - p01) * fx;
                const long double v = std::nearbyint(top + (bottom - top) * fy);
                return uint8_t(std::clamp(v, 0.0L, 255.0L));
            };
            const uint8_t* r0 = src.Scanline(iy);
            const uint8_t* r1 = src.Scanline(iy1);
            for (int k = 0; k < 3; ++k)
                out[3 * x + k] = blend(r0[3 * ix + k], r0[3 * ix1 + k], r1[3 * ix + k], r1[3 * ix1 + k]);
            if (alpha) {
                const uint8_t* a0 = src.AlphaScanline(iy);
                const uint8_t* a1 = src.AlphaScanline(iy1);
                outA[x] = blend(a0[ix], a0[ix1], a1[ix], a1[ix1]);
            }
        }
    }
}

} // namespace Kernels
