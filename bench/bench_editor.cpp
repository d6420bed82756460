// How immediate the editor feels on large pictures: a zoom change of a 4000 × 3000 picture and a
// blur of a 1920 × 1080 selection, each through the editor's own controls (display refresh included).
#include "editor/fImageEditor.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QRandomGenerator>
#include <QSlider>
#include <QSpinBox>

namespace {
TGraphic Photo(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb((x + y) & 255, (x * 3) & 255, int(rng.bounded(256)));
    }
    return TGraphic(img);
}

// Zoom changes between two trackbar positions; the argument is the position moved to.
void BM_ZoomChange4000x3000(benchmark::State& state)
{
    TfrmImageEditor editor(nullptr);
    editor.SetImage(Photo(4000, 3000)); // opens at 25 %
    auto* zoom = editor.findChild<QSlider*>(QStringLiteral("trckbrZoom"));
    const int target = int(state.range(0));
    const int other = target == 1 ? 0 : 1;
    for (auto _ : state) {
        state.PauseTiming();
        zoom->setValue(other);
        state.ResumeTiming();
        zoom->setValue(target);
    }
    state.SetLabel(QStringLiteral("to %1 %").arg(editor.CurrentZoom()).toStdString());
}
BENCHMARK(BM_ZoomChange4000x3000)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// Blur of a 1920 × 1080 selection of a 2560 × 1440 picture (opens at 25 %).
void BM_BlurSelection1920x1080(benchmark::State& state)
{
    TfrmImageEditor editor(nullptr);
    editor.SetImage(Photo(2560, 1440));
    auto field = [&](const char* name) { return editor.findChild<QSpinBox*>(QLatin1String(name)); };
    auto* blur = editor.findChild<QAbstractButton*>(QStringLiteral("btnBlur"));
    for (auto _ : state) {
        state.PauseTiming();
        field("spedCropX")->setValue(100);
        field("spedCropY")->setValue(50);
        field("spedCropWidth")->setValue(1920);
        field("spedCropHeight")->setValue(1080);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        blur->click();
    }
}
BENCHMARK(BM_BlurSelection1920x1080)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
