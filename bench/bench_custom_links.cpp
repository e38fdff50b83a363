// Reading and writing custom_links.json. Goal: time grows linearly with the
// number of links (a user's file is small, but a large or hostile file must
// not stall the menu), and a file of 100,000 links reads in well under 1 s.

#include "workspace/custom_links.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace pelorin;

namespace {

QList<CustomLink> make_links(qsizetype count)
{
    QList<CustomLink> links;
    links.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        links.append({QStringLiteral("Bibliothèque numérique %1").arg(i),
            QStringLiteral("https://library-%1.example.org/search?q=review").arg(i)});
    }
    return links;
}

void BM_ReadCustomLinks(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("custom_links.json"));
    write_custom_links(path, make_links(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(read_custom_links(path));
    state.SetComplexityN(state.range(0));
}

void BM_WriteCustomLinks(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("custom_links.json"));
    const QList<CustomLink> links = make_links(state.range(0));
    for (auto _ : state)
        write_custom_links(path, links);
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_ReadCustomLinks)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_WriteCustomLinks)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
