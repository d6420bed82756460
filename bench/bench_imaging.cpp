// The image kernels side by side with OpenCV, QImage and memcpy on the same pictures, each into a
// destination reused between iterations. The second argument of every benchmark is the number of
// threads (OpenCV's and ours). scripts/bench prints each figure as a ratio to its comparison.
#include "imaging/GBlur2.h"
#include "imaging/uGifWriter.h"
#include "imaging/uImageHelper.h"
#include "imaging/uImageKernels.h"
#include "imaging/uPngFunctions.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

namespace {

// A photo-like picture: smooth waves and a little noise.
TPngImage Photo(int colorType, int w, int h)
{
    // Colour type 2 is RGB and 6 adds an alpha plane, as in PNG; the colour bytes sit three to a
    // pixel, and alpha is kept in a separate plane. The fixed seed gives the same picture on every
    // run, so figures can be compared.
    TPngImage png(colorType, 8, w, h);
    QRandomGenerator rng(11);
    for (int y = 0; y < h; ++y) {
        uint8_t* c = png.Scanline(y);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                c[3 * x + k] = uint8_t(std::clamp(127.0 + 70 * std::sin(x * (0.011 + 0.003 * k) + y * 0.006) +
                                                      40 * std::cos(y * 0.009 - x * 0.002) + rng.bounded(12),
                                                  0.0, 255.0));
        // The alpha plane is set only for types with alpha. uint8_t(x + y) wraps at 256, so alpha
        // runs in diagonal ramps that repeat every 256 pixels.
        if (png.HasAlpha())
            for (int x = 0; x < w; ++x)
                png.AlphaScanline(y)[x] = uint8_t(x + y);
    }
    return png;
}

// A screenshot-like picture: flat areas, a few colours, text-like strokes.
QImage Screenshot(int w, int h)
{
    // Three bytes a pixel are written straight into the scanlines, so the format must stay RGB888
    // for the offsets below to hold.
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(QColor(240, 240, 245));
    QRandomGenerator rng(5);
    for (int i = 0; i < 400; ++i) {
        const QRgb colours[] = {qRgb(30, 30, 30),  qRgb(0, 90, 200),    qRgb(220, 220, 230),
                                qRgb(200, 40, 40), qRgb(255, 255, 255), qRgb(120, 120, 130)};
        const int x = int(rng.bounded(w)), y = int(rng.bounded(h));
        const int bw = 2 + int(rng.bounded(300)), bh = 2 + int(rng.bounded(40));
        const QRgb c = colours[rng.bounded(6)];
        // Boxes that start near the right or bottom edge are cut off at the picture's border
        // instead of running past it.
        for (int yy = y; yy < std::min(h, y + bh); ++yy)
            for (int xx = x; xx < std::min(w, x + bw); ++xx) {
                uint8_t* p = img.scanLine(yy) + 3 * xx;
                p[0] = uint8_t(qRed(c));
                p[1] = uint8_t(qGreen(c));
                p[2] = uint8_t(qBlue(c));
            }
    }
    return img;
}

cv::Mat Wrap(TPngImage& png)
{
    // This is a Mat header over the picture's own buffer, with no copy. It assumes the rows follow
    // each other at three bytes a pixel from Scanline(0), and the picture must outlive the Mat.
    return cv::Mat(png.Height(), png.Width(), CV_8UC3, png.Scanline(0));
}

// Unlike Wrap, this copies into a Mat that owns its bytes, so it may take a temporary picture.
cv::Mat WrapAlpha(const TPngImage& png)
{
    // OpenCV's pictures keep alpha next to the colour: four bytes a pixel.
    cv::Mat m(png.Height(), png.Width(), CV_8UC4);
    for (int y = 0; y < png.Height(); ++y)
        for (int x = 0; x < png.Width(); ++x) {
            uint8_t* d = m.ptr<uint8_t>(y) + 4 * x;
            std::memcpy(d, png.Scanline(y) + 3 * x, 3);
            d[3] = png.AlphaScanline(y)[x];
        }
    return m;
}

// Argument 1 sets the thread count of both sides, so each pair of runs compares the same number of
// threads.
void Threads(benchmark::State& state)
{
    const int n = int(state.range(1));
    cv::setNumThreads(n);
    Kernels::SetMaxThreads(n);
}

// ---- Blur: radius 30 on 1920 × 1080 ----
void BM_Blur_Velbrook(benchmark::State& state)
{
    Threads(state);
    const TPngImage photo = Photo(2, 1920, 1080);
    const QImage src = TGraphic(photo).ToBitmap24();
    QImage work = src.copy();
    for (auto _ : state) {
        // BlurBitmap works in place. The source is copied back before each run so that every run
        // blurs the original and not an already blurred picture. Manual timing keeps this copy out
        // of the figure.
        std::memcpy(work.bits(), src.constBits(), size_t(src.sizeInBytes()));
        QElapsedTimer timer;
        timer.start();
        BlurBitmap(work, 30);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
void BM_Blur_OpenCV(benchmark::State& state)
{
    Threads(state);
    TPngImage photo = Photo(2, 1920, 1080);
    const cv::Mat src = Wrap(photo);
    cv::Mat dst(src.size(), src.type());
    for (auto _ : state)
        cv::GaussianBlur(src, dst, cv::Size(179, 179), 30, 30, cv::BORDER_REPLICATE);
}
// Manual time here counts only the blur. The OpenCV side has no copy to exclude, so it uses real
// time.
BENCHMARK(BM_Blur_Velbrook)->Args({0, 1})->Args({0, 2})->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Blur_OpenCV)->Args({0, 1})->Args({0, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Resize: argument 0 is the case (0: 4000 × 3000 to 1000 × 750, 1: 1920 × 1080 to 3840 × 2160) ----
const QSize ResizeFrom[2] = {{4000, 3000}, {1920, 1080}};
const QSize ResizeTo[2] = {{1000, 750}, {3840, 2160}};

void BM_Resize_Velbrook(benchmark::State& state)
{
    Threads(state);
    const int c = int(state.range(0));
    const TPngImage src = Photo(2, ResizeFrom[c].width(), ResizeFrom[c].height());
    TPngImage dst;
    // This first call before the loop sizes dst, so the timed runs reuse it instead of counting
    // its allocation.
    TImageHelper::SmoothResize(src, dst, ResizeTo[c].width(), ResizeTo[c].height());
    for (auto _ : state)
        TImageHelper::SmoothResize(src, dst, ResizeTo[c].width(), ResizeTo[c].height());
}
void BM_Resize_OpenCV(benchmark::State& state)
{
    Threads(state);
    const int c = int(state.range(0));
    TPngImage photo = Photo(2, ResizeFrom[c].width(), ResizeFrom[c].height());
    const cv::Mat src = Wrap(photo);
    cv::Mat dst(ResizeTo[c].height(), ResizeTo[c].width(), CV_8UC3);
    for (auto _ : state)
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}
void BM_Resize_QImage(benchmark::State& state)
{
    const int c = int(state.range(0));
    // QImage's scaling ignores the thread setting, so Threads is not called and only one thread
    // count is registered for it.
    const QImage src = TGraphic(Photo(2, ResizeFrom[c].width(), ResizeFrom[c].height())).ToBitmap24();
    for (auto _ : state)
        benchmark::DoNotOptimize(src.scaled(ResizeTo[c], Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
// ArgsProduct runs both cases with one and two threads: four runs per side.
BENCHMARK(BM_Resize_Velbrook)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_OpenCV)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_QImage)->ArgsProduct({{0, 1}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Quarter turn of 4000 × 3000 with alpha ----
// Both sides turn into a destination reused between iterations (the two-argument SmoothRotate).
// The editor turns its picture in place, which also allocates the turned picture each time:
// BM_Rotate90_InPlace shows that cost beside them.
void BM_Rotate90_Velbrook(benchmark::State& state)
{
    Threads(state);
    const TPngImage src = Photo(6, 4000, 3000);
    TPngImage dst;
    // As with resizing, this call allocates the 3000 × 4000 destination before timing starts.
    TImageHelper::SmoothRotate(src, dst, 90);
    for (auto _ : state)
        TImageHelper::SmoothRotate(src, dst, 90);
}
void BM_Rotate90_OpenCV(benchmark::State& state)
{
    Threads(state);
    const cv::Mat src = WrapAlpha(Photo(6, 4000, 3000));
    // The destination has width and height swapped, so cv::rotate can write into it without
    // reallocating.
    cv::Mat dst(src.cols, src.rows, CV_8UC4);
    for (auto _ : state)
        cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
}
void BM_Rotate90_InPlace(benchmark::State& state)
{
    Threads(state);
    const TPngImage src = Photo(6, 4000, 3000);
    TPngImage work = src;
    for (auto _ : state)
        TImageHelper::SmoothRotate(work, 90);
}
BENCHMARK(BM_Rotate90_Velbrook)->Args({0, 1})->Args({0, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate90_InPlace)->Args({0, 1})->Args({0, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate90_OpenCV)->Args({0, 1})->Args({0, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Pixel functions on 4000 × 3000 with alpha, against copying the same planes ----
void BM_Greyscale_Velbrook(benchmark::State& state)
{
    Threads(state);
    const TPngImage src = Photo(6, 4000, 3000);
    TPngImage work = src;
    // Each run starts from the colour picture; only the conversion is timed.
    for (auto _ : state) {
        // Only the colour plane is restored, RowBytes times the 3000 rows. The alpha plane is left
        // as the previous run left it.
        std::memcpy(work.Scanline(0), src.Scanline(0), size_t(src.RowBytes()) * 3000);
        QElapsedTimer timer;
        timer.start();
        GreyscalePng(work, 255);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
void BM_Invert_Velbrook(benchmark::State& state)
{
    Threads(state);
    TPngImage work = Photo(6, 4000, 3000);
    // This runs on its own output each time, with no restore; the timing includes no copying.
    for (auto _ : state)
        InvertPng(work);
}
void BM_Alpha_Velbrook(benchmark::State& state)
{
    Threads(state);
    TPngImage work = Photo(6, 4000, 3000);
    for (auto _ : state)
        ApplyPngAlpha(work, 254);
}
// This is the floor for the pixel functions: copying both planes, 3 + 1 bytes a pixel, about 48 MB
// a run at 4000 × 3000.
void BM_Planes_Memcpy(benchmark::State& state)
{
    const TPngImage src = Photo(6, 4000, 3000);
    TPngImage dst = src;
    for (auto _ : state) {
        std::memcpy(dst.Scanline(0), src.Scanline(0), size_t(src.RowBytes()) * 3000);
        std::memcpy(dst.AlphaScanline(0), src.AlphaScanline(0), size_t(4000) * 3000);
        // This keeps the compiler from treating the copies as dead stores.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Greyscale_Velbrook)->Args({0, 1})->Args({0, 2})->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Invert_Velbrook)->Args({0, 1})->Args({0, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Alpha_Velbrook)->Args({0, 1})->Args({0, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Planes_Memcpy)->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- GIF: quality (PSNR in dB) and time against ImageMagick's convert ----
double Psnr(const QImage& a, const QString& gifFile)
{
    QImageReader reader(gifFile, "gif");
    const QImage b = reader.read().convertToFormat(QImage::Format_RGB888);
    // A GIF that decodes to another size scores 0, so a failed or truncated write shows up as the
    // worst quality.
    if (b.size() != a.size())
        return 0;
    double se = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int i = 0; i < a.width() * 3; ++i) {
            const double d = double(a.constScanLine(y)[i]) - b.constScanLine(y)[i];
            se += d * d;
        }
    const double mse = se / (double(a.width()) * a.height() * 3);
    // Identical pictures would give an infinite PSNR, so 99 stands in for it. Example: an mse of 1
    // gives 10·log10(65025) ≈ 48.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

QImage GifSource(int which)
{
    // Case 0 is a 1280 × 720 photo and case 1 is a 1920 × 1080 screenshot, so each encoder is
    // measured on smooth and on flat pictures.
    return which == 0 ? TGraphic(Photo(2, 1280, 720)).ToBitmap24() : Screenshot(1920, 1080);
}

void BM_Gif_Velbrook(benchmark::State& state)
{
    const QImage src = GifSource(int(state.range(0)));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.gif"));
    // Each run encodes and writes the file, so the writing is timed as it is on the ImageMagick
    // side, which must write its output.
    for (auto _ : state) {
        const QByteArray data = WriteGif(src);
        QFile f(out);
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }
    // The PSNR is measured once, on the file the last run wrote.
    state.counters["psnr_dB"] = Psnr(src, out);
}
void BM_Gif_ImageMagick(benchmark::State& state)
{
    const QImage src = GifSource(int(state.range(0)));
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.gif"));
    // The source is saved as PNG once, outside the loop. Each run then starts a convert process,
    // so process start-up counts in its time.
    TPngImage::FromBitmap(src).SaveToFile(in);
    for (auto _ : state)
        QProcess::execute(QStringLiteral("/usr/bin/convert"), {in, out});
    state.counters["psnr_dB"] = Psnr(src, out);
}
BENCHMARK(BM_Gif_Velbrook)->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gif_ImageMagick)->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// No Qt application object is made here; the library's own main runs every registered benchmark.
BENCHMARK_MAIN();
