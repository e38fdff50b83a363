// Overlap grid build time and resident memory for 125 to 1,000 sources. Every
// pair is compared, so time and memory grow with the number of pairs; mirror
// cells share one object and pair details refer to the build's shared values.

#include "bench_synthesis_data.h"
#include "evidence/overlap_grid.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace pelorin;

namespace {

void BM_OverlapBuild(benchmark::State &state)
{
    const int n = int(state.range(0));
    QList<ArticleForOverlap> articles;
    for (const ArticleForMatrix &row : bench::make_rows(n))
        articles.append(overlap::article_from_db_row(row));
    const OverlapGridBuilder builder(articles);

    const bench::MemoryStatus before = bench::memory_status();
    long rss_growth_kb = 0;
    qint64 populated = 0;
    for (auto _ : state) {
        const OverlapGridResult result = builder.build(OVERLAP_FIELDS);
        rss_growth_kb = std::max(rss_growth_kb, bench::memory_status().rss_kb - before.rss_kb);
        populated = result.populated_pairs;
        benchmark::DoNotOptimize(result);
    }
    const bench::MemoryStatus after = bench::memory_status();
    state.SetComplexityN(qint64(n) * (n - 1) / 2);
    state.counters["pairs"] = double(qint64(n) * (n - 1) / 2);
    state.counters["populated"] = double(populated);
    state.counters["rss_growth_MB"] = double(rss_growth_kb) / 1024.0;
    state.counters["rss_MB"] = double(after.rss_kb) / 1024.0;
    state.counters["peak_rss_MB"] = double(after.hwm_kb) / 1024.0;
}

// Listing the shared and own values of one pair, as the tooltip and the pair
// detail dialog do.
void BM_OverlapPairDetail(benchmark::State &state)
{
    QList<ArticleForOverlap> articles;
    for (const ArticleForMatrix &row : bench::make_rows(50))
        articles.append(overlap::article_from_db_row(row));
    const OverlapGridResult result = OverlapGridBuilder(articles).build(OVERLAP_FIELDS);
    const OverlapPairDetail &detail = *result.grid.at(3, 17).pair_detail;
    for (auto _ : state) {
        OverlapFieldValues shared = detail.shared_by_field();
        OverlapFieldValues only_a = detail.only_a_by_field();
        OverlapFieldValues only_b = detail.only_b_by_field();
        benchmark::DoNotOptimize(shared);
        benchmark::DoNotOptimize(only_a);
        benchmark::DoNotOptimize(only_b);
    }
}

} // namespace

BENCHMARK(BM_OverlapBuild)
    ->Arg(125)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_OverlapPairDetail)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
