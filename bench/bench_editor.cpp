// How immediate the editor feels on large pictures: a zoom change of a 4000 × 3000 picture and a
// blur of a 1920 × 1080 selection, each through the editor's own controls (display refresh included);
// a repaint of the view over 200 annotations; what 50 whole-picture steps on a 4000 × 3000
// picture keep for undo; and what a step number costs on top of 1 and of 10,000 others.
#include "editor/fImageEditor.h"
#include "editor/uImageView.h"

#include <benchmark/benchmark.h>

#include "imaging/uImageHelper.h"
#include "imaging/uPngFunctions.h"
#include "platform/uFreedMemory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>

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

void Mouse(QWidget* w, QEvent::Type type, QPoint pos)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A repaint of the editor's view (what a scroll or a drag shows; the first one also computes
// the Pixelate blocks in view, kept afterwards) over a 4000 × 3000 picture with
// 200 annotations of every kind spread over it, drawn with the mouse at 25 %. The argument is the
// zoom position: 1 (25 %, the whole picture in view) or 4 (100 %, the middle of it in view).
void BM_RepaintWith200Annotations(benchmark::State& state)
{
    TfrmImageEditor editor(nullptr);
    editor.SetImage(Photo(4000, 3000)); // opens at 25 %
    editor.resize(1242, 693);
    editor.show();
    QCoreApplication::processEvents();
    auto* view = editor.findChild<TImageView*>(QStringLiteral("imgPreview"));
    const char* tools[] = {"btnToolArrow",    "btnToolLine",        "btnToolRectangle", "btnToolEllipse",
                           "btnToolPen",      "btnToolHighlighter", "btnToolText",      "btnToolStep",
                           "btnToolPixelate", "btnToolRedact"};
    QRandomGenerator rng(11);
    for (int i = 0; i < 200; ++i) {
        editor.findChild<QAbstractButton*>(QLatin1String(tools[i % 10]))->click();
        const QPoint from(int(rng.bounded(900)), int(rng.bounded(650)));
        const QPoint to = from + QPoint(int(rng.bounded(10, 90)), int(rng.bounded(10, 90)));
        Mouse(view, QEvent::MouseButtonPress, from);
        Mouse(view, QEvent::MouseMove, (from + to) / 2);
        Mouse(view, QEvent::MouseMove, to);
        Mouse(view, QEvent::MouseButtonRelease, to);
        if (auto* field = editor.findChild<QLineEdit*>(QStringLiteral("edtText"))) {
            field->setText(QStringLiteral("Look here %1").arg(i));
            QMetaObject::invokeMethod(field, "editingFinished");
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed field goes
        }
    }
    editor.findChild<QSlider*>(QStringLiteral("trckbrZoom"))->setValue(int(state.range(0)));
    auto* area = editor.findChild<QScrollArea*>(QStringLiteral("scrlbxImage"));
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum() / 2);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
    // What the view paints for the part of it that the scroll area shows.
    QWidget* viewport = area->viewport();
    QImage screen(viewport->size(), QImage::Format_RGB32);
    QElapsedTimer first;
    first.start();
    viewport->render(&screen);
    const double firstMs = double(first.nsecsElapsed()) / 1e6;
    for (auto _ : state)
        viewport->render(&screen);
    state.counters["annotations"] = editor.Annotations().Count();
    state.counters["first ms"] = firstMs;
    state.SetLabel(QStringLiteral("%1 %, %2 x %3 shown")
                       .arg(editor.CurrentZoom())
                       .arg(viewport->width())
                       .arg(viewport->height())
                       .toStdString());
}
BENCHMARK(BM_RepaintWith200Annotations)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// 50 steps of a 4000 × 3000 picture through the history with its default limit: colour steps keep a
// copy each, quarter turns keep nothing. Reports the kept bytes at their highest and the steps left.
void BM_FiftyWholePictureSteps4000x3000(benchmark::State& state)
{
    const TPngImage start = TPngImage::FromImage(Photo(4000, 3000).ToBitmap24());
    qint64 highest = 0;
    int steps = 0;
    for (auto _ : state) {
        TEditHistory history;
        TEditedPicture picture{start, false, {}};
        for (int i = 0; i < 50; ++i) {
            if (i % 5 == 4)
                history.Apply(picture, TInvertibleStep::RotateRight);
            else
                history.Change(picture, [](TEditedPicture& p) { InvertPng(p.Image); });
            highest = std::max(highest, history.Bytes());
        }
        steps = history.UndoCount();
    }
    state.counters["kept MB"] = double(highest) / (1024 * 1024);
    state.counters["limit MB"] = double(TEditHistory::DefaultLimitBytes) / (1024 * 1024);
    state.counters["steps to undo"] = steps;
}
BENCHMARK(BM_FiftyWholePictureSteps4000x3000)->Unit(benchmark::kMillisecond)->Iterations(1);
// Resident size of this process in MB (VmRSS, or VmHWM for the highest).
double ResidentMB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// A 400 × 300 picture (opens at 200 %) with the Step tool chosen, shown as a user sees it.
struct TStepEditor
{
    TfrmImageEditor editor{nullptr};
    TImageView* view = nullptr;
    QWidget* viewport = nullptr;
    QImage screen;
    int placed = 0;

    TStepEditor()
    {
        editor.SetImage(Photo(400, 300));
        editor.resize(1242, 693);
        editor.show();
        QCoreApplication::processEvents();
        view = editor.findChild<TImageView*>(QStringLiteral("imgPreview"));
        viewport = editor.findChild<QScrollArea*>(QStringLiteral("scrlbxImage"))->viewport();
        screen = QImage(viewport->size(), QImage::Format_RGB32);
        editor.findChild<QAbstractButton*>(QStringLiteral("btnToolStep"))->click();
    }
    // One click of the Step tool and the repaint that shows it.
    void Place()
    {
        const QPoint at(10 + (placed * 7) % 780, 10 + (placed * 13) % 580);
        ++placed;
        Mouse(view, QEvent::MouseButtonPress, at);
        Mouse(view, QEvent::MouseButtonRelease, at);
        viewport->render(&screen);
    }
};

// One step number placed (and shown) over `n` − 1 others, then taken back with undo so that
// every round starts from the same count. The time per mark stays flat from 1 to 10,000.
void BM_StepNumberOnTop(benchmark::State& state)
{
    TStepEditor e;
    for (int i = 1; i < state.range(0); ++i)
        e.Place();
    for (auto _ : state) {
        e.Place();
        state.PauseTiming();
        e.editor.Undo();
        state.ResumeTiming();
    }
    state.counters["marks"] = double(e.editor.Annotations().Count() + 1);
    state.counters["history KB"] = double(e.editor.History().Bytes()) / 1024;
}
BENCHMARK(BM_StepNumberOnTop)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The whole run of 10,000 step numbers, one click and one repaint each: the time of the first
// and the last hundred, the history kept and the resident size at the end and after the editor
// closed.
void BM_TenThousandStepNumbers(benchmark::State& state)
{
    double firstMs = 0, lastMs = 0, historyMB = 0, residentMB = 0, totalS = 0;
    for (auto _ : state) {
        QElapsedTimer all;
        all.start();
        {
            TStepEditor e;
            QElapsedTimer t;
            for (int i = 0; i < 10000; ++i) {
                if (i == 0 || i == 9900)
                    t.start();
                e.Place();
                if (i == 99)
                    firstMs = double(t.nsecsElapsed()) / 1e6 / 100;
            }
            lastMs = double(t.nsecsElapsed()) / 1e6 / 100;
            historyMB = double(e.editor.History().Bytes()) / (1024 * 1024);
            residentMB = ResidentMB("VmRSS:");
        }
        totalS = double(all.nsecsElapsed()) / 1e9;
    }
    state.counters["ms per mark, first 100"] = firstMs;
    state.counters["ms per mark, last 100"] = lastMs;
    state.counters["total s"] = totalS;
    state.counters["history MB"] = historyMB;
    state.counters["resident MB with 10,000"] = residentMB;
    ReturnFreedMemory(); // as the program does once the editor is gone
    state.counters["resident MB closed"] = ResidentMB("VmRSS:");
}
BENCHMARK(BM_TenThousandStepNumbers)->Unit(benchmark::kSecond)->Iterations(1);
// The memory Ok takes on a 4000 × 3000 picture after Rotate, Greyscale and Resize, as the
// highest resident size above the one before Ok, in multiples of the raw RGBA size (48 MB): the
// argument 0 hands the picture over and closes the editor before writing the JPEG (as the
// program does), 1 writes a PNG and reads it back with the editor still open (as it used to).
void BM_OkPeak4000x3000(benchmark::State& state)
{
    const double raw = 4000.0 * 3000 * 4 / (1024 * 1024);
    double peak = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        int files = 0;
        TEditorHost host;
        host.NewTempName = [&] { return folder.filePath(QString::number(++files)); };
        auto editor = std::make_unique<TfrmImageEditor>(nullptr, host);
        editor->SetImage(Photo(4000, 3000));
        editor->findChild<QAbstractButton*>(QStringLiteral("btnRotateRight"))->click();
        editor->findChild<QAbstractButton*>(QStringLiteral("btnGreyscale"))->click();
        editor->findChild<QSpinBox*>(QStringLiteral("spedWidth"))->setValue(2900);
        editor->findChild<QAbstractButton*>(QStringLiteral("btnResizeApply"))->click();
        ReturnFreedMemory();
        const double before = ResidentMB("VmRSS:");
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly))
            reset.write("5"); // the highest resident size starts again from here
        reset.close();
        const QString jpeg = folder.filePath(QStringLiteral("result.jpg"));
        if (state.range(0) == 0) {
            TGraphic result(editor->TakeImage());
            editor.reset();
            ReturnFreedMemory();
            TImageHelper::SaveGraphicAs(result, gteJPG, jpeg);
        } else {
            TPngImage png;
            png.LoadFromFile(editor->GetImage());
            TImageHelper::SaveGraphicAs(TGraphic(std::move(png)), gteJPG, jpeg);
            editor.reset();
        }
        peak = (ResidentMB("VmHWM:") - before) / raw;
    }
    state.counters["peak above the editor, x raw"] = peak;
}
BENCHMARK(BM_OkPeak4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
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
