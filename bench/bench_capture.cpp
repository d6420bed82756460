// The pieces of a region capture on the running X display: the desktop read, the inversion,
// and the overlay from creation to its first paint. Run on a private display of the size to
// measure, e.g. scripts/xsession --size 3840x2160 -- build/bench/bench_capture
#include "capture/fScreenshot.h"
#include "widgets/uMyShape.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

static void BM_GrabDesktopReusedBuffer(benchmark::State& state)
{
    auto snapshot = CreateDesktopSnapshot();
    const QRect desktop = snapshot->VirtualDesktop();
    QImage picture;
    snapshot->Grab(desktop, picture);
    for (auto _ : state)
        snapshot->Grab(desktop, picture);
    state.SetLabel(QStringLiteral("%1x%2").arg(desktop.width()).arg(desktop.height()).toStdString());
}
BENCHMARK(BM_GrabDesktopReusedBuffer)->Unit(benchmark::kMillisecond);

// What a remote display costs: the pixels come through the connection.
static void BM_GrabDesktopThroughConnection(benchmark::State& state)
{
    auto snapshot = CreateDesktopSnapshot(TDesktopTransfer::Connection);
    const QRect desktop = snapshot->VirtualDesktop();
    QImage picture;
    snapshot->Grab(desktop, picture);
    for (auto _ : state)
        snapshot->Grab(desktop, picture);
}
BENCHMARK(BM_GrabDesktopThroughConnection)->Unit(benchmark::kMillisecond);

// A one-off grab, as the foreground-window capture makes: a new service every time, so the shared
// memory is new too.
static void BM_GrabDesktopOneOff(benchmark::State& state)
{
    const auto transfer = TDesktopTransfer(state.range(0));
    for (auto _ : state) {
        auto snapshot = CreateDesktopSnapshot(transfer);
        QImage picture;
        snapshot->Grab(snapshot->VirtualDesktop(), picture);
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.SetLabel(transfer == TDesktopTransfer::Fastest ? "shared memory" : "connection");
}
BENCHMARK(BM_GrabDesktopOneOff)
    ->Arg(int(TDesktopTransfer::Fastest))
    ->Arg(int(TDesktopTransfer::Connection))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

static void BM_GrabDesktopFreshBuffer(benchmark::State& state)
{
    auto snapshot = CreateDesktopSnapshot();
    const QRect desktop = snapshot->VirtualDesktop();
    for (auto _ : state) {
        QImage picture;
        snapshot->Grab(desktop, picture);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_GrabDesktopFreshBuffer)->Unit(benchmark::kMillisecond);

static void BM_InvertBitmap(benchmark::State& state)
{
    auto snapshot = CreateDesktopSnapshot();
    QImage picture;
    snapshot->Grab(snapshot->VirtualDesktop(), picture);
    for (auto _ : state)
        InvertBitmap(picture);
}
BENCHMARK(BM_InvertBitmap)->Unit(benchmark::kMillisecond);

// The negative made while copying the true colours, into a reused picture.
static void BM_InvertWhileCopying(benchmark::State& state)
{
    auto snapshot = CreateDesktopSnapshot();
    QImage picture, negative;
    snapshot->Grab(snapshot->VirtualDesktop(), picture);
    InvertBitmap(picture, negative);
    for (auto _ : state)
        InvertBitmap(picture, negative);
}
BENCHMARK(BM_InvertWhileCopying)->Unit(benchmark::kMillisecond);

// From the command's first step to the overlay painted on the screen, then closed.
static void BM_OverlayToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        auto frm = std::make_unique<TfrmScreenshot>(nullptr);
        frm->PlaceOverVirtualDesktop();
        frm->CaptureDesktop();
        frm->open();
        if (!QTest::qWaitFor([&] { return frm->Painted(); }, 5000))
            state.SkipWithError("no paint");
        state.PauseTiming();
        frm->reject();
        frm.reset();
        QTest::qWait(50);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OverlayToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same overlay window shown again: its backing store is already there.
static void BM_OverlayReusedToFirstPaint(benchmark::State& state)
{
    auto frm = std::make_unique<TfrmScreenshot>(nullptr);
    for (auto _ : state) {
        frm->PlaceOverVirtualDesktop();
        frm->CaptureDesktop();
        frm->Reset();
        frm->open();
        if (!QTest::qWaitFor([&] { return frm->Painted(); }, 5000))
            state.SkipWithError("no paint");
        state.PauseTiming();
        frm->reject();
        QTest::qWait(50);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OverlayReusedToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// From a frame's double-click to the zone in hand.
static void BM_GetZoneWholeDesktop(benchmark::State& state)
{
    TfrmScreenshot frm(nullptr);
    frm.PlaceOverVirtualDesktop();
    frm.CaptureDesktop();
    frm.Selection()->SetBounds(QRect(QPoint(0, 0), frm.Shown().size()));
    for (auto _ : state) {
        QImage zone;
        frm.GetZone(zone);
        benchmark::DoNotOptimize(zone.constBits());
    }
}
BENCHMARK(BM_GetZoneWholeDesktop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
