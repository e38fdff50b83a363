// The review queue against the local fake service answering each request
// after 2 s: generated 10-page PDFs, two requests in flight, extraction on
// its own worker, the main window reloading its table for each added article.
// Measures the wall time of the whole pile, the longest gap between ticks of
// a 10 ms timer on the interface thread (the longest stall of its event loop,
// which includes waiting for a core on a loaded machine) and the most CPU time
// the interface thread spent between two ticks (the stall its own work
// causes). BENCH_GAPS=1 prints every gap over 30 ms.
//
// Default: 10 PDFs (about 10 s). The full pile: --queue_files=100 (goal:
// under 120 s, no stall over 50 ms).

#include "ai/credential_store.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "fake_openai_server.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "memory_credential_store.h"
#include "pdf_fixtures.h"
#include "review/review_queue.h"
#include "review_queue/review_queue_window.h"
#include "store/db_handler.h"
#include "test_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

int g_files = 10;

// CPU time of the calling thread, in microseconds.
qint64 thread_cpu_us()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
int g_answer_delay_ms = 2000;

QString answer()
{
    QJsonObject fields {{QStringLiteral("title"), QStringLiteral("A Generated Article")},
        {QStringLiteral("authors"), QStringLiteral("Ana Ruiz")}, {QStringLiteral("year"), QStringLiteral("2022")},
        {QStringLiteral("journal"), QStringLiteral("Journal of Benchmarks")}};
    for (const QString &key : REVIEW_KEYS) {
        if (!fields.contains(key))
            fields.insert(key, QString(QStringLiteral("Some text for ") + key));
    }
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

// A 10-page article whose title, DOI and prose differ from every other one.
bool write_article(const QString &path, int n)
{
    QList<testing::PdfPageSpec> pages;
    for (int p = 0; p < 10; ++p) {
        QStringList lines;
        if (p == 0) {
            lines << QStringLiteral("Generated Benchmark Article Number %1").arg(n)
                  << QStringLiteral("doi: 10.9999/bench.%1").arg(n);
        }
        for (int l = 0; l < 45; ++l)
            lines << QStringLiteral("Article %1, page %2, line %3: teams that speak up learn from their errors.")
                         .arg(n)
                         .arg(p + 1)
                         .arg(l + 1);
        pages.append(testing::PdfPageSpec {lines, false, 9});
    }
    return testing::write_pdf(path, pages, QStringLiteral("Generated Benchmark Article Number %1").arg(n));
}

void BM_ReviewQueue_Pile(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        testing::TestEnvironment env;
        config::ensure_storage_dirs();
        init_db();
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        qputenv("OPENAI_API_KEY", "sk-bench-queue-key");
        testing::FakeOpenAIServer server;
        server.use_as_openai_base_url();
        server.set_fallback(
            testing::FakeResponse::slow(g_answer_delay_ms, testing::FakeResponse::success(answer(), 1500)));
        QStringList paths;
        QDir().mkpath(env.path() + QStringLiteral("/pile"));
        for (int i = 0; i < g_files; ++i) {
            const QString path = env.path() + QStringLiteral("/pile/a%1.pdf").arg(i, 3, 10, QLatin1Char('0'));
            if (!write_article(path, i)) {
                state.SkipWithError("could not write the PDFs");
                return;
            }
            paths << path;
        }
        // Not shown: showing starts the key reminder, which would send a
        // request of its own. The table still reloads for each article.
        auto window = std::make_unique<PelorinApp>();
        ReviewQueueOptions options;
        options.model = settings::AppSettings().current_model();
        auto *queue = new ReviewQueue(paths, options);
        qint64 longestReloadUs = 0;
        QObject::connect(queue, &ReviewQueue::article_added, window.get(), [&window, &longestReloadUs] {
            const qint64 before = thread_cpu_us();
            window->library_widget()->load_articles_from_db();
            longestReloadUs = std::max(longestReloadUs, thread_cpu_us() - before);
        });
        auto *queueWindow = new ui::ReviewQueueWindow(queue, window.get());
        queueWindow->show();
        QCoreApplication::processEvents();

        QElapsedTimer wall;
        QElapsedTimer tick;
        qint64 longestGap = 0;
        qint64 longestBusyUs = 0;
        qint64 lastCpuUs = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 gap = tick.restart();
            const qint64 cpu = thread_cpu_us();
            longestBusyUs = std::max(longestBusyUs, cpu - lastCpuUs);
            lastCpuUs = cpu;
            if (gap > 30 && qEnvironmentVariableIsSet("BENCH_GAPS"))
                std::fprintf(stderr, "GAP %lld ms at %lld ms\n", static_cast<long long>(gap),
                    static_cast<long long>(wall.elapsed()));
            longestGap = std::max(longestGap, gap);
        });
        QEventLoop loop;
        QObject::connect(queue, &ReviewQueue::finished, &loop, &QEventLoop::quit);
        state.ResumeTiming();

        wall.start();
        tick.start();
        lastCpuUs = thread_cpu_us();
        ticker.start();
        queue->start();
        if (!queue->is_finished())
            loop.exec();
        const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
        ticker.stop();

        state.PauseTiming();
        state.counters["files"] = g_files;
        state.counters["added"] = queue->count_in_state(QueueItemState::Added);
        state.counters["wall_s"] = seconds;
        state.counters["max_stall_ms"] = static_cast<double>(longestGap);
        // The most CPU time the interface thread spent between two ticks: the
        // longest stall its own work causes, whatever else the machine runs.
        state.counters["max_busy_ms"] = static_cast<double>(longestBusyUs) / 1000.0;
        state.counters["max_reload_ms"] = static_cast<double>(longestReloadUs) / 1000.0;
        if (queue->count_in_state(QueueItemState::Added) != g_files)
            state.SkipWithError("not every file was added");
        queueWindow->close();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dispose_db();
        set_credential_store(nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReviewQueue_Pile)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Own flags first: --queue_files=N, --answer_delay_ms=N.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--queue_files=", 14) == 0)
            g_files = std::max(1, std::atoi(argv[i] + 14));
        else if (std::strncmp(argv[i], "--answer_delay_ms=", 18) == 0)
            g_answer_delay_ms = std::max(0, std::atoi(argv[i] + 18));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
