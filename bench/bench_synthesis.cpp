// Synthesis matrix build time over realistic article sets (250 to 2,000
// articles). The builder runs on the interface thread, so a build of 2,000
// articles must stay well under 100 ms and grow linearly.

#include "bench_synthesis_data.h"
#include "evidence/synthesis_matrix.h"

#include <benchmark/benchmark.h>

using namespace pelorin;

namespace {

QList<ArticleForMatrix> make_articles(int n)
{
    QList<ArticleForMatrix> articles;
    for (const ArticleForMatrix &row : bench::make_rows(n))
        articles.append(article_from_db_row(row));
    return articles;
}

// range(1): 0 = theory x method (the dialog's default), 1 = constructs x key findings.
void BM_SynthesisBuild(benchmark::State &state)
{
    const int n = int(state.range(0));
    const bool heavy = state.range(1) == 1;
    const QString row_field = heavy ? QStringLiteral("constructs") : QStringLiteral("theory");
    const QString col_field = heavy ? QStringLiteral("key_findings") : QStringLiteral("method");
    const SynthesisMatrixBuilder builder(make_articles(n), QStringLiteral("Unspecified"), 250);
    qsizetype cells = 0;
    for (auto _ : state) {
        const SynthesisMatrixResult result = builder.build(row_field, col_field);
        cells = result.grid.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetComplexityN(n);
    state.counters["cells"] = double(cells);
}

// What the dialog does on "Build matrix": convert the projection rows, build,
// then apply an occurrence filter.
void BM_SynthesisDialogPath(benchmark::State &state)
{
    const int n = int(state.range(0));
    const std::vector<ArticleForMatrix> rows = bench::make_rows(n);
    for (auto _ : state) {
        QList<ArticleForMatrix> articles;
        articles.reserve(qsizetype(rows.size()));
        for (const ArticleForMatrix &row : rows)
            articles.append(article_from_db_row(row));
        const SynthesisMatrixResult base
            = SynthesisMatrixBuilder(articles).build(QStringLiteral("theory"), QStringLiteral("method"));
        const SynthesisMatrixResult shown = SynthesisMatrixBuilder::filter_result_by_minimum_count(base, 2);
        benchmark::DoNotOptimize(shown);
    }
    state.SetComplexityN(n);
}

} // namespace

BENCHMARK(BM_SynthesisBuild)
    ->ArgsProduct({{250, 500, 1000, 2000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SynthesisBuild)
    ->ArgsProduct({{250, 500, 1000, 2000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SynthesisDialogPath)->Arg(250)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
