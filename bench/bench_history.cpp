// The upload history at 100,000 shares: opening the store and its model and reading the first
// screen (the History window's goal: under 200 ms), a search that finds almost nothing, scrolling
// to the very end, and one more share written. The file is filled once per run (it takes a while).
#include "core/uHistory.h"
#include "core/uHistoryModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {
constexpr int kRecords = 100000;
constexpr int kScreen = 25; // rows of a first screen

// Thumbnails that compress as screenshots do: flat areas and edges, some kilobytes each.
QList<QByteArray> Thumbnails()
{
    QList<QByteArray> list;
    QRandomGenerator gen(5);
    for (int n = 0; n < 16; ++n) {
        QImage image(160, 90, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(n * 22, 40, 240));
        for (int k = 0; k < 40; ++k) {
            const QRect box(gen.bounded(160), gen.bounded(90), gen.bounded(4, 60), gen.bounded(2, 12));
            const QRgb colour = gen.generate() | 0xFF000000;
            for (int y = box.top(); y <= std::min(box.bottom(), 89); ++y)
                for (int x = box.left(); x <= std::min(box.right(), 159); ++x)
                    image.setPixel(x, y, colour);
        }
        list << THistoryRecord::Thumbnail(image);
    }
    return list;
}

QString Filled()
{
    static QTemporaryDir dir;
    static const QString file = [] {
        const QString name = dir.filePath(QStringLiteral("history.sqlite"));
        THistory history(name);
        history.Open();
        const QList<QByteArray> thumbnails = Thumbnails();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QElapsedTimer took;
        took.start();
        for (int i = 0; i < kRecords; ++i) {
            THistoryRecord r;
            r.time = now.addSecs(qint64(i - kRecords) * 60);
            r.destination = QStringLiteral("sftp");
            r.account = QStringLiteral("anne@files.example.org:22");
            r.remoteName = QStringLiteral("%1.png").arg(i, 8, 10, QLatin1Char('0'));
            r.sideNames = {r.remoteName + QStringLiteral(".desc")};
            r.remotePaths = {QStringLiteral("pub/") + r.remoteName,
                             QStringLiteral("pub/") + r.sideNames.first()};
            r.address = QStringLiteral("https://pics.example.org/") + r.remoteName;
            r.description = QStringLiteral("Screenshot %1 of the build log, second monitor").arg(i);
            r.size = QSize(1920, 1080);
            r.bytes = 350000 + i;
            r.kind = QStringLiteral("png");
            r.thumbnail = thumbnails.at(i % thumbnails.size());
            if (!history.Add(r)) {
                std::fprintf(stderr, "cannot fill the history: %s\n", qPrintable(history.LastError()));
                std::exit(1);
            }
        }
        std::printf("filled %d shares in %.1f s: %.0f MiB\n", kRecords, took.elapsed() / 1000.0,
                    QFileInfo(name).size() / 1048576.0);
        return name;
    }();
    return file;
}

// From nothing to a first screen: the store opened (with retention when asked), the model made,
// and the texts and thumbnails of the rows a window shows first.
void BM_OpenFirstScreen(benchmark::State& state)
{
    const QString file = Filled();
    for (auto _ : state) {
        THistory history(file);
        history.Open(int(state.range(0)));
        THistoryModel model(history);
        for (int row = 0; row < kScreen; ++row)
            for (int column = 0; column < THistoryModel::colCount; ++column) {
                const QModelIndex index = model.index(row, column);
                benchmark::DoNotOptimize(index.data(Qt::DisplayRole));
                benchmark::DoNotOptimize(index.data(Qt::DecorationRole));
            }
    }
    state.SetLabel(state.range(0) ? "retention 365 days" : "kept for ever");
}
BENCHMARK(BM_OpenFirstScreen)->Arg(0)->Arg(365)->Unit(benchmark::kMillisecond);

// The worst search: it reads every record to find one.
void BM_SearchFindingOne(benchmark::State& state)
{
    THistory history(Filled());
    history.Open();
    THistoryModel model(history);
    int n = 0;
    for (auto _ : state) {
        model.SetSearch(QStringLiteral("%1.png").arg(n++ % 2 ? 12345 : 23456, 8, 10, QLatin1Char('0')));
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_SearchFindingOne)->Unit(benchmark::kMillisecond);

// Every page fetched, as a view scrolled to the end does.
void BM_ScrollToEnd(benchmark::State& state)
{
    THistory history(Filled());
    history.Open();
    for (auto _ : state) {
        THistoryModel model(history);
        while (model.canFetchMore(QModelIndex()))
            model.fetchMore(QModelIndex());
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_ScrollToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

// One share written to the full file (what a share adds to its own time).
void BM_AddShare(benchmark::State& state)
{
    THistory history(Filled());
    history.Open();
    const QByteArray thumbnail = Thumbnails().first();
    for (auto _ : state) {
        THistoryRecord r;
        r.destination = QStringLiteral("ftp");
        r.address = QStringLiteral("https://pics.example.org/new.png");
        r.thumbnail = thumbnail;
        history.Add(r);
    }
}
BENCHMARK(BM_AddShare)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
