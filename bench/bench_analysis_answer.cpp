// One analysis whose answer holds many keys (a hostile or broken service,
// well under the 4 MB ceiling), from the request to the cleaned article
// dictionary, against the local fake service. Goal: time grows linearly with
// the number of keys; 200,000 keys (about 4 MB) take well under a second.

#include "ai/ai_handler.h"
#include "ai/openai_access.h"
#include "fake_openai_fixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace pelorin;

namespace {

QString answer_with_keys(qsizetype count)
{
    QString answer = QStringLiteral("{\"title\": \"Burnout at Work\", \"year\": 2019.0");
    for (qsizetype i = 0; i < count; ++i)
        answer += QStringLiteral(", \"k%1\": 1").arg(i);
    return answer + QLatin1Char('}');
}

void BM_AnalysisAnswerWithManyKeys(benchmark::State &state)
{
    testing::FakeOpenAIFixture ai;
    if (!ai.start()) {
        state.SkipWithError("the fake service could not listen");
        return;
    }
    ai.reset();
    ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-bench"));
    const testing::FakeResponse response = testing::FakeResponse::success(answer_with_keys(state.range(0)));
    for (auto _ : state) {
        ai.server->enqueue(response);
        const ArticleAnalysis result
            = analyze_text_with_gpt(QStringLiteral("Short article."), DEFAULT_MODEL, {30000, 0, 0});
        if (result.article.size() < state.range(0))
            state.SkipWithError("the answer lost keys");
        benchmark::DoNotOptimize(result);
    }
    state.SetComplexityN(state.range(0));
    ai.stop();
}

} // namespace

BENCHMARK(BM_AnalysisAnswerWithManyKeys)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
