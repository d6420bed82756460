#include "imaging/GBlur2.h"

#include "imaging/uPngImage.h"

#include <cmath>
#include <cstring>
#include <vector>

TBlurKernel BuildBlurKernel(double radius, int maxData, int granularity)
{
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

void BlurBitmap(QImage& bitmap, double radius)
{
    if (bitmap.format() != QImage::Format_RGB888 && bitmap.format() != QImage::Format_BGR888)
        throw EImageError(QStringLiteral("GBlur only works for 24-bit bitmaps"));
    if (!(radius > 0) || bitmap.isNull())
        return;
    const TBlurKernel kernel = BuildBlurKernel(radius, 255, 1);
    const int w = bitmap.width(), h = bitmap.height();
    std::vector<uint8_t> work(size_t(std::max(w, h)) * 3);
    for (int y = 0; y < h; ++y)
        BlurLine(bitmap.scanLine(y), w - 1, kernel, work.data());
    std::vector<uint8_t> column(size_t(h) * 3);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            std::memcpy(column.data() + 3 * y, bitmap.constScanLine(y) + 3 * x, 3);
        BlurLine(column.data(), h - 1, kernel, work.data());
        for (int y = 0; y < h; ++y)
            std::memcpy(bitmap.scanLine(y) + 3 * x, column.data() + 3 * y, 3);
    }
}
