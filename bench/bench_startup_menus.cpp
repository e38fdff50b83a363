// Start-up with large menus: the main window built (which reads
// saved_filters.json and custom_links.json) and both the "My Searches" menu
// and the "Custom Links" submenu made as when first shown. Runs on an empty
// data folder, 100,000 saved searches and 100,000 custom links. Goal: each
// large case within 1 s of the empty one (their difference is printed as
// the counter extra_ms).
#include "bench_support.h"
#include "main_window/main_window.h"
#include "shell/resources_menu.h"
#include "store/db_handler.h"
#include "test_env.h"
#include "workspace/custom_links.h"
#include "workspace/saved_filters.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>

#include <benchmark/benchmark.h>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

enum Case { Empty = 0, Searches = 1, Links = 2 };
constexpr int COUNT = 100000;

double g_emptyMs = -1;

void fill_data_folder(Case which)
{
    QFile::remove(saved_filters_path());
    QFile::remove(custom_links_path());
    if (which == Searches) {
        QStringList filters;
        filters.reserve(COUNT);
        for (int i = 0; i < COUNT; ++i)
            filters.append(QStringLiteral("leadership and trust in teams %1").arg(i));
        save_saved_filters(filters);
    } else if (which == Links) {
        QList<CustomLink> links;
        links.reserve(COUNT);
        for (int i = 0; i < COUNT; ++i)
            links.append({QStringLiteral("Bibliothèque numérique %1").arg(i),
                QStringLiteral("https://library-%1.example.org/search?q=review").arg(i)});
        write_custom_links(custom_links_path(), links);
    }
}

// Builds the window and makes both menus' entries, as a user opening them.
void start_once()
{
    PelorinApp window;
    QMetaObject::invokeMethod(window.my_searches_menu(), "aboutToShow");
    window.resources_menu()->ensure_custom_links_menu();
    benchmark::DoNotOptimize(window.resources_menu()->custom_links_menu()->actions().size());
}

void BM_StartWithMenus(benchmark::State &state)
{
    testing::TestEnvironment env;
    init_db();
    const auto which = static_cast<Case>(state.range(0));
    fill_data_folder(which);
    double totalMs = 0;
    int runs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        start_once();
        totalMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        ++runs;
        state.PauseTiming();
        QApplication::processEvents(); // deferred deletes of the window's parts
        state.ResumeTiming();
    }
    const double meanMs = runs ? totalMs / runs : 0;
    if (which == Empty)
        g_emptyMs = meanMs;
    else if (g_emptyMs >= 0)
        state.counters["extra_ms"] = meanMs - g_emptyMs;
    dispose_db();
}

} // namespace

BENCHMARK(BM_StartWithMenus)
    ->ArgName("case(0=empty,1=100k searches,2=100k links)")
    ->Arg(Empty)
    ->Arg(Searches)
    ->Arg(Links)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char **argv)
{
    return bench::run_window_benchmarks(argc, argv);
}
