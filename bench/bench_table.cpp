// The library window's table with 10,000 articles of realistic size: filling
// the table, one filter keystroke (filter + refill + a view pass), and the
// whole load from the database.
#include "bench_support.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

constexpr int ARTICLE_COUNT = 10000;

struct Fixture
{
    Fixture()
    {
        env = std::make_unique<testing::TestEnvironment>();
        init_db();
        bench::insert_review_articles(ARTICLE_COUNT);
        window = std::make_unique<PelorinApp>();
        window->setWindowState(Qt::WindowNoState);
        window->resize(1600, 1000);
        window->show();
        QApplication::processEvents();
    }

    // Lays out and paints the table as the next frame would: the fill leaves
    // an update pending, and processing events performs that layout and paint
    // (a forced repaint on top would paint the frame twice).
    void view_pass() const { QApplication::processEvents(); }

    std::unique_ptr<testing::TestEnvironment> env;
    std::unique_ptr<PelorinApp> window;
};

// Owned by main, which drops it while the application object still exists:
// a window must never outlive QApplication.
std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

void BM_TableFill(benchmark::State &state)
{
    Fixture &f = fixture();
    f.window->library_widget()->apply_filter(QString());
    for (auto _ : state) {
        f.window->library_widget()->populate_table();
        f.view_pass();
    }
    state.counters["rows"] = static_cast<double>(f.window->library_widget()->view().visible_records().size());
}
BENCHMARK(BM_TableFill)->Unit(benchmark::kMillisecond);

// The share of a fill that is painting the visible rows.
void BM_ViewPaintOnly(benchmark::State &state)
{
    Fixture &f = fixture();
    f.window->library_widget()->apply_filter(QString());
    f.view_pass();
    for (auto _ : state)
        f.window->library_widget()->table_view()->viewport()->repaint();
}
BENCHMARK(BM_ViewPaintOnly)->Unit(benchmark::kMillisecond);

void BM_FilterKeystroke(benchmark::State &state, const QString &query)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.window->library_widget()->apply_filter(query);
        f.view_pass();
    }
    state.counters["rows"] = static_cast<double>(f.window->library_widget()->view().visible_records().size());
}
BENCHMARK_CAPTURE(BM_FilterKeystroke, one_letter, QStringLiteral("e"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterKeystroke, no_match, QStringLiteral("zqxjv"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterKeystroke, no_match_common_letters, QStringLiteral("esse"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterKeystroke, two_words, QStringLiteral("social capital"))->Unit(benchmark::kMillisecond);

void BM_GetAllReviewsAndFill(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        const QList<JournalReview> records = get_all_reviews();
        benchmark::DoNotOptimize(records.size());
        f.window->library_widget()->populate_table();
        f.view_pass();
    }
}
BENCHMARK(BM_GetAllReviewsAndFill)->Unit(benchmark::kMillisecond);

void BM_LoadArticlesFromDb(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.window->library_widget()->load_articles_from_db();
        f.view_pass();
    }
}
BENCHMARK(BM_LoadArticlesFromDb)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::run_window_benchmarks(argc, argv, [] { g_fixture.reset(); });
}
