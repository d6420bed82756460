#include "imaging/uImageKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace Kernels {

namespace {
std::atomic<int> maxThreads{0};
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
    const long double turns = Angle / 90;
    if (turns != std::floor(turns))
        return -1;
    long double q = std::fmod(turns, 4.0L);
    if (q < 0)
        q += 4;
    return int(q);
}

void Resize(const TPngImage& src, TPngImage& dst)
{
    const int W = src.Width(), H = src.Height();
    const int NuWidth = dst.Width(), NuHeight = dst.Height();
    const bool alpha = src.HasAlpha();
    // The scale factors are 32-bit floats; a source one pixel wide or high has none along that side.
    const float sx = W > 1 ? float(NuWidth) / float(W - 1) : 0.0f;
    const float sy = H > 1 ? float(NuHeight) / float(H - 1) : 0.0f;

    std::vector<int> ix0(static_cast<size_t>(NuWidth)), ix1(static_cast<size_t>(NuWidth));
    std::vector<float> fa0(static_cast<size_t>(NuWidth)), fa1(static_cast<size_t>(NuWidth));
    for (int x = 0; x < NuWidth; ++x) {
        if (W > 1) {
            const float xo = float(x) / sx;
            const int ix = int(xo);
            const float fx = xo - float(ix);
            ix0[size_t(x)] = ix;
            ix1[size_t(x)] = ix + 1;
            fa0[size_t(x)] = 1.0f - fx;
            fa1[size_t(x)] = fx;
        } else {
            ix0[size_t(x)] = ix1[size_t(x)] = 0;
            fa0[size_t(x)] = 1.0f;
            fa1[size_t(x)] = 0.0f;
        }
    }
    for (int y = 0; y < NuHeight; ++y) {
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
        const uint8_t* r0 = src.Scanline(iy);
        const uint8_t* r1 = src.Scanline(iy1);
        const uint8_t* q0 = src.AlphaScanline(iy);
        const uint8_t* q1 = src.AlphaScanline(iy1);
        uint8_t* out = dst.Scanline(y);
        uint8_t* outA = dst.AlphaScanline(y);
        for (int x = 0; x < NuWidth; ++x) {
            const int i0 = ix0[size_t(x)], i1 = ix1[size_t(x)];
            const float a0 = fa0[size_t(x)], a1 = fa1[size_t(x)];
            const float w00 = a0 * b0, w01 = a0 * b1, w10 = a1 * b0, w11 = a1 * b1;
            for (int c = 0; c < 3; ++c) {
                float acc = 0.0f;
                acc += float(r0[3 * i0 + c]) * w00;
                acc += float(r1[3 * i0 + c]) * w01;
                acc += float(r0[3 * i1 + c]) * w10;
                acc += float(r1[3 * i1 + c]) * w11;
                out[3 * x + c] = uint8_t(std::nearbyint(acc));
            }
            if (alpha) {
                float acc = 0.0f;
                acc += float(q0[i0]) * w00;
                acc += float(q1[i0]) * w01;
                acc += float(q0[i1]) * w10;
                acc += float(q1[i1]) * w11;
                outA[x] = uint8_t(std::nearbyint(acc));
            }
        }
    }
}

void RotateQuarter(const TPngImage& src, TPngImage& dst, int quarters)
{
    const int W = src.Width(), H = src.Height();
    const int DW = dst.Width(), DH = dst.Height();
    const bool alpha = src.HasAlpha();
    for (int y = 0; y < DH; ++y) {
        uint8_t* out = dst.Scanline(y);
        uint8_t* outA = dst.AlphaScanline(y);
        for (int x = 0; x < DW; ++x) {
            int sx = x, sy = y;
            switch (quarters) {
            case 1:
                sx = y;
                sy = H - 1 - x;
                break;
            case 2:
                sx = W - 1 - x;
                sy = H - 1 - y;
                break;
            case 3:
                sx = W - 1 - y;
                sy = x;
                break;
            default:
                break;
            }
            std::memcpy(out + 3 * x, src.Scanline(sy) + 3 * sx, 3);
            if (alpha)
                outA[x] = src.AlphaScanline(sy)[sx];
        }
    }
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
