#include "imaging/uPngFunctions.h"

#include "imaging/uImageKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Halves to even, as every rounding of the image code.
inline long double RoundEven(long double v)
{
    return std::nearbyint(v);
}

// round(v / 256 * m) for whole v and m: exact, so it can be done in integers.
inline int ScaleRound(int v, int m)
{
    const int t = v * m;
    int q = t >> 8;
    const int rem = t & 255;
    if (rem > 128 || (rem == 128 && (q & 1)))
        ++q;
    return q;
}

// Every alpha a becomes round(a / 256 * m), halves to even; whole planes at a time so the loop vectorises.
__attribute__((target_clones("avx2", "default"))) void ScaleAlphaPlane(uint8_t* alpha, qsizetype n, int m)
{
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned t = unsigned(alpha[i]) * unsigned(m);
        const unsigned q = t >> 8, rem = t & 255;
        alpha[i] = uint8_t(q + ((rem > 128) | ((rem == 128) & q)));
    }
}

__attribute__((target_clones("avx2", "default"))) void InvertPlane(uint8_t* c, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        c[i] = uint8_t(255 - c[i]);
}

// The grey value of each pixel, from the exact sum 30 r + 59 g + 11 b (hundredths): away from a
// half the extended-precision formula rounds the same way; halves are marked in `tie` for it.
__attribute__((target_clones("avx2", "default"))) void GreyRow(const uint8_t* rgb, int n, uint8_t* grey,
                                                               uint8_t* tie)
{
    // 16-bit lanes: the sum is at most 25500, and sum / 100 is the high half of sum * 5243 shifted by 3.
    for (int x = 0; x < n; ++x) {
        const uint16_t sum = uint16_t(30 * rgb[3 * x] + 59 * rgb[3 * x + 1] + 11 * rgb[3 * x + 2]);
        const uint16_t q = uint16_t(uint16_t((uint32_t(sum) * 5243u) >> 16) >> 3);
        const uint16_t rem = uint16_t(sum - 100 * q);
        grey[x] = uint8_t(q + (rem > 50));
        tie[x] = rem == 50;
    }
}

__attribute__((target_clones("avx2", "default"))) void MixRow(uint8_t* rgb, int n, const uint8_t* grey,
                                                              int strength)
{
    if (strength == 255) {
        for (int x = 0; x < n; ++x)
            rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = grey[x];
        return;
    }
    for (int x = 0; x < n; ++x)
        for (int k = 0; k < 3; ++k) {
            const unsigned t = unsigned(rgb[3 * x + k]) * unsigned(255 - strength);
            const unsigned u = unsigned(grey[x]) * unsigned(strength + 1);
            const unsigned a = (t >> 8) + (((t & 255) > 128) | (((t & 255) == 128) & (t >> 8)));
            const unsigned b = (u >> 8) + (((u & 255) > 128) | (((u & 255) == 128) & (u >> 8)));
            rgb[3 * x + k] = uint8_t(std::min(a + b, 255u));
        }
}

int ExtendedGrey(int red, int green, int blue)
{
    return int(RoundEven(0.3L * red + 0.59L * green + 0.11L * blue));
}

// Whether the extended-precision grey of a pixel whose exact sum 30 r + 59 g + 11 b ends in 50
// (a half) rounds up. For given r and g those pixels have b = b0, b0 + 100 and b0 + 200 (11 is
// invertible modulo 100), so one bit for each (r, g, b / 100) holds every answer: 24 kB, filled once.
class TTieTable
{
public:
    TTieTable()
    {
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g) {
                // 91 * 11 = 1001: 91 is the inverse of 11 modulo 100.
                const int b0 = (((50 - 30 * r - 59 * g) * 91) % 100 + 100) % 100;
                for (int b = b0; b < 256; b += 100) {
                    const int q = (30 * r + 59 * g + 11 * b) / 100;
                    if (ExtendedGrey(r, g, b) > q) {
                        const int i = Index(r, g, b);
                        m_up[size_t(i >> 3)] = uint8_t(m_up[size_t(i >> 3)] | (1 << (i & 7)));
                    }
                }
            }
    }
    // The grey value of such a pixel; q is the sum divided by 100, rounded down.
    int Grey(int r, int g, int b, int q) const
    {
        const int i = Index(r, g, b);
        return q + ((m_up[size_t(i >> 3)] >> (i & 7)) & 1);
    }

private:
    static int Index(int r, int g, int b) { return ((r << 8) | g) * 3 + b / 100; }
    std::array<uint8_t, 256 * 256 * 3 / 8> m_up{};
};

const TTieTable& Ties()
{
    static const TTieTable table;
    return table;
}

// Byte shuffles between 16 packed R, G, B pixels (three 16-byte blocks) and one 16-byte block per
// channel: split[c][v] picks channel c out of block v, join[v][c] puts channel c into block v,
// spread[v] fills block v with one value per pixel in every channel.
struct TShuffles
{
    alignas(16) int8_t split[3][3][16];
    alignas(16) int8_t join[3][3][16];
    alignas(16) int8_t spread[3][16];
};

constexpr TShuffles MakeShuffles()
{
    TShuffles t{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 3; ++v)
            for (int i = 0; i < 16; ++i) {
                const int from = 3 * i + c; // byte of pixel i, channel c
                const int to = 16 * v + i;  // byte i of block v
                t.split[c][v][i] = int8_t(from / 16 == v ? from % 16 : -1);
                t.join[v][c][i] = int8_t(to % 3 == c ? to / 3 : -1);
                t.spread[v][i] = int8_t(to / 3);
            }
    return t;
}

constexpr TShuffles Shuffles = MakeShuffles();

VELBROOK_AVX2 inline __m128i Mask(const int8_t* m)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Channel c of the 16 pixels in the three blocks.
VELBROOK_AVX2 inline __m128i Channel(const __m128i* block, int c)
{
    const __m128i v = _mm_shuffle_epi8(block[0], Mask(Shuffles.split[c][0]));
    return _mm_or_si128(_mm_or_si128(v, _mm_shuffle_epi8(block[1], Mask(Shuffles.split[c][1]))),
                        _mm_shuffle_epi8(block[2], Mask(Shuffles.split[c][2])));
}

// Sixteen 16-bit lanes to bytes, held at 0 and 255.
VELBROOK_AVX2 inline __m128i Bytes(__m256i w)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

// round(t / 256) halves to even, for t below 65408 in 16-bit lanes.
VELBROOK_AVX2 inline __m256i ScaleRound16(__m256i t)
{
    const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(t, 8), _mm256_set1_epi16(1));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(127)), odd), 8);
}

// A pixel at a half, noted by the fast rows and finished after them: its place and first colour.
struct THalf
{
    int x;
    uint8_t rgb[3];
};

// Notes the pixels of the block at `x` whose grey fell exactly on a half (bit i of `half0` is
// pixel x + i). The first two are written unconditionally (dummies when there are fewer): a
// branch here would be mispredicted at every few blocks of a photo; further ones in a loop.
template <typename TMask, int Lanes>
inline void NoteHalves(TMask half0, int x, const uint8_t* p, THalf* halves, int& count)
{
    const TMask half1 = half0 & (half0 - 1);
    const auto note = [&](int at, TMask half) {
        const int i = std::countr_zero(half | (TMask(1) << Lanes)) & (Lanes - 1); // never 0: no branch for it
        halves[at].x = x + i;
        std::memcpy(halves[at].rgb, p + 3 * i, 3);
    };
    note(count, half0);
    note(count + 1, half1);
    count += int(half0 != 0) + int(half1 != 0);
    for (TMask rest = half1 & (half1 - 1); rest; rest &= rest - 1)
        note(count++, rest);
}

// GreyRow and MixRow in one pass, 16 pixels at a time; returns the pixels done (the rest of the row,
// fewer than 16, is left to the plain rows). Pixels at a half get the lower grey here and are noted
// in `halves` (room for n + 2), without a branch in the common case; the caller finishes them.
VELBROOK_AVX2 int GreyMixAvx2(uint8_t* rgb, int n, int strength, THalf* halves, int& halfCount)
{
    const __m256i keep = _mm256_set1_epi16(int16_t(255 - strength));
    const __m256i take = _mm256_set1_epi16(int16_t(strength + 1));
    int count = 0;
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        uint8_t* p = rgb + 3 * x;
        _mm_prefetch(reinterpret_cast<const char*>(p) + 8192,
                     _MM_HINT_T0); // reading ahead: the rows come from memory
        __m128i block[3];
        for (int v = 0; v < 3; ++v)
            block[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
        __m256i c16[3];
        for (int c = 0; c < 3; ++c)
            c16[c] = _mm256_cvtepu8_epi16(Channel(block, c));
        // The exact sum in hundredths, at most 25500; sum / 100 is (sum * 5243) >> 19.
        const __m256i sum =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c16[0], _mm256_set1_epi16(30)),
                                              _mm256_mullo_epi16(c16[1], _mm256_set1_epi16(59))),
                             _mm256_mullo_epi16(c16[2], _mm256_set1_epi16(11)));
        const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(5243)), 3);
        const __m256i rem = _mm256_sub_epi16(sum, _mm256_mullo_epi16(q, _mm256_set1_epi16(100)));
        const __m256i grey = _mm256_sub_epi16(q, _mm256_cmpgt_epi16(rem, _mm256_set1_epi16(50)));
        // One bit a pixel at a half.
        const __m256i atHalf = _mm256_cmpeq_epi16(rem, _mm256_set1_epi16(50));
        NoteHalves<unsigned, 16>(unsigned(_mm_movemask_epi8(_mm_packs_epi16(
                                     _mm256_castsi256_si128(atHalf), _mm256_extracti128_si256(atHalf, 1)))),
                                 x, p, halves, count);
        __m128i out[3];
        if (strength == 255) {
            const __m128i g8 = Bytes(grey);
            for (int v = 0; v < 3; ++v)
                out[v] = _mm_shuffle_epi8(g8, Mask(Shuffles.spread[v]));
        } else {
            const __m256i part = ScaleRound16(_mm256_mullo_epi16(grey, take));
            __m128i c8[3];
            for (int c = 0; c < 3; ++c)
                c8[c] = Bytes(
                    _mm256_min_epu16(_mm256_add_epi16(ScaleRound16(_mm256_mullo_epi16(c16[c], keep)), part),
                                     _mm256_set1_epi16(255)));
            for (int v = 0; v < 3; ++v)
                out[v] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c8[0], Mask(Shuffles.join[v][0])),
                                                   _mm_shuffle_epi8(c8[1], Mask(Shuffles.join[v][1]))),
                                      _mm_shuffle_epi8(c8[2], Mask(Shuffles.join[v][2])));
        }
        for (int v = 0; v < 3; ++v)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * v), out[v]);
    }
    halfCount = count;
    return x;
}

// Byte permutes for 32 packed R, G, B pixels (96 bytes in two registers) and 16-bit lanes per pixel:
// split[c] puts channel c of pixel i into lane i (odd bytes are cleared by the caller), spread[v]
// makes output register v from the low bytes of one set of lanes, join[v] from two (channels 0
// and 1); channel 2 comes from a third set into the bytes joinThird[v] marks.
struct TPermutes
{
    alignas(64) uint8_t split[3][64];
    alignas(64) uint8_t spread[2][64];
    alignas(64) uint8_t join[2][64];
    uint64_t joinThird[2];
};

constexpr TPermutes MakePermutes()
{
    TPermutes t{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 32; ++i)
            t.split[c][2 * i] = uint8_t(3 * i + c);
    for (int v = 0; v < 2; ++v)
        for (int j = 0; j < 64; ++j) {
            const int at = 64 * v + j, pixel = std::min(at / 3, 31), c = at % 3;
            t.spread[v][j] = uint8_t(2 * pixel);
            t.join[v][j] = uint8_t(2 * pixel + (c == 1 ? 64 : 0));
            if (c == 2)
                t.joinThird[v] |= uint64_t(1) << j;
        }
    return t;
}

constexpr TPermutes Permutes = MakePermutes();

VELBROOK_AVX512 inline __m512i Load64(const uint8_t* table)
{
    return _mm512_load_si512(table);
}

// round(t / 256) halves to even, for t below 65408 in 16-bit lanes.
VELBROOK_AVX512 inline __m512i ScaleRound32(__m512i t)
{
    const __m512i odd = _mm512_and_si512(_mm512_srli_epi16(t, 8), _mm512_set1_epi16(1));
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(t, _mm512_set1_epi16(127)), odd), 8);
}

// GreyMixAvx2 32 pixels at a time.
VELBROOK_AVX512 int GreyMixAvx512(uint8_t* rgb, int n, int strength, THalf* halves, int& halfCount)
{
    const __m512i keep = _mm512_set1_epi16(int16_t(255 - strength));
    const __m512i take = _mm512_set1_epi16(int16_t(strength + 1));
    constexpr __mmask64 evenBytes = 0x5555555555555555;
    int count = 0;
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        uint8_t* p = rgb + 3 * x;
        // Reading ahead: the rows come from memory, and the loop is too short to wait for them.
        _mm_prefetch(reinterpret_cast<const char*>(p) + 8192, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(p) + 8192 + 64, _MM_HINT_T0);
        const __m512i low = _mm512_loadu_si512(p);
        const __m512i high = _mm512_maskz_loadu_epi8(0xffffffff, p + 64);
        __m512i c16[3];
        for (int c = 0; c < 3; ++c)
            c16[c] = _mm512_maskz_permutex2var_epi8(evenBytes, low, Load64(Permutes.split[c]), high);
        const __m512i sum =
            _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(c16[0], _mm512_set1_epi16(30)),
                                              _mm512_mullo_epi16(c16[1], _mm512_set1_epi16(59))),
                             _mm512_mullo_epi16(c16[2], _mm512_set1_epi16(11)));
        const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(sum, _mm512_set1_epi16(5243)), 3);
        const __m512i rem = _mm512_sub_epi16(sum, _mm512_mullo_epi16(q, _mm512_set1_epi16(100)));
        const __m512i grey = _mm512_mask_add_epi16(q, _mm512_cmpgt_epu16_mask(rem, _mm512_set1_epi16(50)), q,
                                                   _mm512_set1_epi16(1));
        NoteHalves<uint64_t, 32>(_mm512_cmpeq_epi16_mask(rem, _mm512_set1_epi16(50)), x, p, halves, count);
        __m512i out[2];
        if (strength == 255) {
            for (int v = 0; v < 2; ++v)
                out[v] = _mm512_maskz_permutexvar_epi8(~__mmask64(0), Load64(Permutes.spread[v]), grey);
        } else {
            const __m512i part = ScaleRound32(_mm512_mullo_epi16(grey, take));
            __m512i mixed[3];
            for (int c = 0; c < 3; ++c)
                mixed[c] =
                    _mm512_min_epu16(_mm512_add_epi16(ScaleRound32(_mm512_mullo_epi16(c16[c], keep)), part),
                                     _mm512_set1_epi16(255));
            for (int v = 0; v < 2; ++v)
                out[v] = _mm512_mask_permutexvar_epi8(
                    _mm512_permutex2var_epi8(mixed[0], Load64(Permutes.join[v]), mixed[1]),
                    Permutes.joinThird[v], Load64(Permutes.spread[v]), mixed[2]);
        }
        _mm512_storeu_si512(p, out[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64),
                            _mm512_maskz_extracti64x4_epi64(0xf, out[1], 0));
    }
    halfCount = count;
    return x;
}

// One channel v of a pixel whose grey value is g.
uint8_t MixChannel(int v, int g, int strength)
{
    const int r = ScaleRound(v, 255 - strength) + ScaleRound(g, strength + 1);
    return uint8_t(r > 255 ? 255 : r);
}

bool SameColour(const uint8_t* rgb, QRgb c)
{
    return rgb[0] == qRed(c) && rgb[1] == qGreen(c) && rgb[2] == qBlue(c);
}

} // namespace

void ApplyPngAlpha(TPngImage& png, uint8_t Opacity)
{
    const bool bit = png.TransparencyMode() == TPngImage::ptmBit;
    const QRgb transparent = png.TransparentColor();
    const int type = png.ColorType();
    if (type == TPngImage::COLOR_GRAYSCALE || type == TPngImage::COLOR_PALETTE) {
        TPngImage rebuilt(TPngImage::COLOR_RGBALPHA, 8, png.Width(), png.Height());
        const QList<QRgb>& palette = png.Palette();
        for (int y = 0; y < png.Height(); ++y) {
            const uint8_t* src = png.Scanline(y);
            uint8_t* c = rebuilt.Scanline(y);
            uint8_t* a = rebuilt.AlphaScanline(y);
            for (int x = 0; x < png.Width(); ++x) {
                QRgb colour;
                if (type == TPngImage::COLOR_PALETTE)
                    colour = src[x] < palette.size() ? palette[src[x]] : qRgb(0, 0, 0);
                else
                    colour = qRgb(src[x], src[x], src[x]);
                c[3 * x] = uint8_t(qRed(colour));
                c[3 * x + 1] = uint8_t(qGreen(colour));
                c[3 * x + 2] = uint8_t(qBlue(colour));
                a[x] = bit && SameColour(c + 3 * x, transparent) ? 0 : Opacity;
            }
        }
        png.Swap(rebuilt);
        return;
    }
    if (type == TPngImage::COLOR_RGB)
        png.CreateAlpha();
    if (!bit) {
        ScaleAlphaPlane(png.AlphaScanline(0), qsizetype(png.Width()) * png.Height(), Opacity + 1);
        return;
    }
    const bool rgb = png.BytesPerPixel() == 3;
    for (int y = 0; y < png.Height(); ++y) {
        const uint8_t* c = png.Scanline(y);
        uint8_t* a = png.AlphaScanline(y);
        for (int x = 0; x < png.Width(); ++x) {
            const bool isTransparent =
                bit && (rgb ? SameColour(c + 3 * x, transparent) : c[x] == qRed(transparent));
            a[x] = isTransparent ? 0 : uint8_t(ScaleRound(a[x], Opacity + 1));
        }
    }
}

void GreyscalePixel(uint8_t& red, uint8_t& green, uint8_t& blue, uint8_t Strength)
{
    const int g = ExtendedGrey(red, green, blue);
    red = MixChannel(red, g, Strength);
    green = MixChannel(green, g, Strength);
    blue = MixChannel(blue, g, Strength);
}

void GreyscalePng(TPngImage& png, uint8_t Strength)
{
    const int type = png.ColorType();
    if (type == TPngImage::COLOR_GRAYSCALE || type == TPngImage::COLOR_GRAYSCALEALPHA)
        return;
    if (type == TPngImage::COLOR_PALETTE) {
        QList<QRgb> palette = png.Palette();
        for (QRgb& entry : palette) {
            uint8_t r = uint8_t(qRed(entry)), g = uint8_t(qGreen(entry)), b = uint8_t(qBlue(entry));
            GreyscalePixel(r, g, b, Strength);
            entry = qRgba(r, g, b, qAlpha(entry));
        }
        png.SetPalette(palette);
        return;
    }
    const int w = png.Width();
    const TTieTable& ties = Ties();
    const qint64 work = qint64(png.RowBytes()) * png.Height() * 2;
    Kernels::ParallelFor(png.Height(), work, [&](int begin, int end) {
        std::vector<uint8_t> grey(static_cast<size_t>(w)), tie(static_cast<size_t>(w));
        std::vector<THalf> halves(static_cast<size_t>(w) + 2);
        const int level = Kernels::VectorLevel();
        for (int y = begin; y < end; ++y) {
            uint8_t* c = png.Scanline(y);
            int done = 0;
            if (level > 0) {
                int count = 0;
                done = level == 2 ? GreyMixAvx512(c, w, Strength, halves.data(), count)
                                  : GreyMixAvx2(c, w, Strength, halves.data(), count);
                for (const THalf& h : std::span(halves).first(size_t(count))) {
                    const int r = h.rgb[0], g = h.rgb[1], b = h.rgb[2];
                    const int value = ties.Grey(r, g, b, (30 * r + 59 * g + 11 * b) / 100);
                    if (Strength == 255)
                        std::memset(c + 3 * h.x, value, 3);
                    else
                        for (int k = 0; k < 3; ++k)
                            c[3 * h.x + k] = MixChannel(h.rgb[k], value, Strength);
                }
            }
            c += 3 * done;
            const int n = w - done;
            GreyRow(c, n, grey.data(), tie.data());
            for (const uint8_t* t = tie.data();
                 (t = static_cast<const uint8_t*>(std::memchr(t, 1, size_t(tie.data() + n - t)))); ++t) {
                const qsizetype x = t - tie.data();
                grey[size_t(x)] = uint8_t(ties.Grey(c[3 * x], c[3 * x + 1], c[3 * x + 2], grey[size_t(x)]));
            }
            MixRow(c, n, grey.data(), Strength);
        }
    });
}

void InvertPixel(uint8_t& red, uint8_t& green, uint8_t& blue)
{
    red = uint8_t(255 - red);
    green = uint8_t(255 - green);
    blue = uint8_t(255 - blue);
}

void InvertPng(TPngImage& png)
{
    if (png.ColorType() == TPngImage::COLOR_PALETTE) {
        QList<QRgb> palette = png.Palette();
        for (QRgb& entry : palette)
            entry = qRgba(255 - qRed(entry), 255 - qGreen(entry), 255 - qBlue(entry), qAlpha(entry));
        png.SetPalette(palette);
        return;
    }
    InvertPlane(png.Scanline(0), png.RowBytes() * png.Height());
}
