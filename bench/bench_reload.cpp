// The library window's whole reload on a large library: store read, newest-
// first sort, search cache and table fill, followed by the paint of the next
// frame; and the time from constructing the window to a painted table. Run
// at 10,000 and 100,000 articles of realistic size. Each run reports the
// resident memory after it and the peak resident memory during it.
#include "bench_support.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

// One library on disk per size, kept for the runs of that size. Only one
// exists at a time, so the memory figures of one size are not raised by the
// records of another.
struct Library
{
    explicit Library(int count)
        : articles(count)
    {
        env = std::make_unique<testing::TestEnvironment>();
        init_db();
        bench::ReviewArticles articles;
        articles.vocabulary << QStringLiteral("Zürich") << QStringLiteral("Ωmega") << QStringLiteral("café");
        articles.line_break_one_in = 40;
        articles.with_pdf_path = true;
        bench::insert_review_articles(count, articles);
    }
    ~Library()
    {
        window.reset();
        dispose_db();
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    int articles;
    std::unique_ptr<testing::TestEnvironment> env;
    std::unique_ptr<PelorinApp> window;
};

std::unique_ptr<Library> g_library;

Library &library(int count)
{
    if (!g_library || g_library->articles != count) {
        g_library.reset();
        g_library = std::make_unique<Library>(count);
    }
    return *g_library;
}

// A normal-size window, shown, with the table painted.
std::unique_ptr<PelorinApp> open_window()
{
    auto window = std::make_unique<PelorinApp>();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1600, 1000);
    window->show();
    QApplication::processEvents();
    return window;
}

void report_memory(benchmark::State &state)
{
    state.counters["rss_mb"] = bench::resident_mb("VmRSS");
    state.counters["peak_rss_mb"] = bench::resident_mb("VmHWM");
}

// Reload of a shown window, as after a review or a deletion; the paint of the
// next frame is part of it.
void BM_WholeReload(benchmark::State &state)
{
    Library &lib = library(static_cast<int>(state.range(0)));
    if (!lib.window)
        lib.window = open_window();
    bench::reset_peak_resident();
    for (auto _ : state) {
        lib.window->library_widget()->load_articles_from_db();
        QApplication::processEvents();
    }
    state.counters["rows"] = static_cast<double>(lib.window->library_widget()->view().visible_records().size());
    report_memory(state);
}

// From constructing the main window (which loads the library) to its table
// painted on screen: the start-up the user waits for.
void BM_StartToPaintedTable(benchmark::State &state)
{
    Library &lib = library(static_cast<int>(state.range(0)));
    lib.window.reset();
    bench::reset_peak_resident();
    for (auto _ : state) {
        auto window = open_window();
        benchmark::DoNotOptimize(window->library_widget()->table_view()->model()->rowCount());
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    report_memory(state);
}

BENCHMARK(BM_WholeReload)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToPaintedTable)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeReload)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StartToPaintedTable)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return bench::run_window_benchmarks(argc, argv, [] { g_library.reset(); });
}
