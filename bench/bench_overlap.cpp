// Overlap grid build time and resident memory for 125 to 10,000 sources. Every
// pair is compared, so time grows with the number of pairs; each pair keeps one
// byte of a triangular array and pair details are made when asked for.
// Wall time and the processor time of all threads are both reported: on a
// shared machine the wall time depends on the other load.

#include "bench_synthesis_data.h"
#include "evidence/overlap_grid.h"

#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace pelorin;

namespace {

QList<ArticleForOverlap> make_articles(int n)
{
    QList<ArticleForOverlap> articles;
    for (const ArticleForMatrix &row : bench::make_rows(n))
        articles.append(overlap::article_from_db_row(row));
    return articles;
}

// The build as the overlap window runs it: range(1) threads.
void BM_OverlapBuild(benchmark::State &state)
{
    const int n = int(state.range(0));
    const int threads = int(state.range(1));
    const OverlapGridBuilder builder(make_articles(n));

    bench::reset_peak_memory();
    const bench::MemoryStatus before = bench::memory_status();
    long rss_growth_kb = 0;
    qint64 populated = 0;
    qint64 count_bytes = 0;
    for (auto _ : state) {
        OverlapBuildControl control;
        const std::optional<OverlapGridResult> result = builder.build(OVERLAP_FIELDS, control, threads);
        rss_growth_kb = std::max(rss_growth_kb, bench::memory_status().rss_kb - before.rss_kb);
        populated = result->populated_pairs;
        count_bytes = result->grid.count_bytes();
        benchmark::DoNotOptimize(result);
    }
    const bench::MemoryStatus after = bench::memory_status();
    state.SetComplexityN(OverlapGrid::pair_count(n));
    state.counters["pairs"] = double(OverlapGrid::pair_count(n));
    state.counters["populated"] = double(populated);
    state.counters["counts_MB"] = double(count_bytes) / 1048576.0;
    state.counters["rss_growth_MB"] = double(rss_growth_kb) / 1024.0;
    state.counters["peak_added_MB"] = double(after.hwm_kb - before.rss_kb) / 1024.0;
}

// Listing the shared and own values of one pair, as the tooltip and the pair
// detail dialog do.
void BM_OverlapPairDetail(benchmark::State &state)
{
    const OverlapGridResult result = OverlapGridBuilder(make_articles(50)).build(OVERLAP_FIELDS);
    const OverlapPairDetail detail = *result.grid.at(3, 17).pair_detail;
    for (auto _ : state) {
        OverlapFieldValues shared = detail.shared_by_field();
        OverlapFieldValues only_a = detail.only_a_by_field();
        OverlapFieldValues only_b = detail.only_b_by_field();
        benchmark::DoNotOptimize(shared);
        benchmark::DoNotOptimize(only_a);
        benchmark::DoNotOptimize(only_b);
    }
}

// The pass behind an occurrence change: the sources and chips at "All" (1)
// and at 3+.
void BM_OverlapSummarise(benchmark::State &state)
{
    const int n = int(state.range(0));
    OverlapBuildControl control;
    const OverlapGridResult result
        = *OverlapGridBuilder(make_articles(n)).build(OVERLAP_FIELDS, control, QThread::idealThreadCount());
    for (auto _ : state) {
        OverlapSummary summary = result.grid.summarise(int(state.range(1)));
        benchmark::DoNotOptimize(summary);
    }
    state.counters["pairs"] = double(OverlapGrid::pair_count(n));
}

int window_threads()
{
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

} // namespace

BENCHMARK(BM_OverlapBuild)
    ->Args({125, 1})
    ->Args({250, 1})
    ->Args({500, 1})
    ->Args({1000, 1})
    ->Args({1000, window_threads()})
    ->Args({10000, window_threads()})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_OverlapPairDetail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlapSummarise)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({10000, 3})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
