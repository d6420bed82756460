/*
 * Times joining a literal with a formatted number; the benchmark library supplies main.
 */
#include <benchmark/benchmark.h>

#include <QString>

static void BM_StringBuild(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QStringLiteral("Velbrook v") + QString::number(1));
}
BENCHMARK(BM_StringBuild);
BENCHMARK_MAIN();
