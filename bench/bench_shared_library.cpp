// A shared library on PostgreSQL: the time from another program's write to
// this program's table showing it (announcement, coalescing, reload and the
// paint of the next frame), on a library of 1,000 articles. Needs the private
// server that scripts/bench starts (PELORIN_TEST_PG_URL); skipped without it.
#include "bench_support.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "store/db_handler.h"
#include "store/library_watch.h"
#include "store/postgres_engine.h"
#include "store/session.h"
#include "store_fixtures.h"
#include "test_env.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

// Each iteration inserts one row through a second connection to the same database, then waits
// until this window's record count grows; the manual time covers the wait, the last event pass and
// its paint.
void BM_ChangeReachesOtherProgramsTable(benchmark::State &state)
{
    if (testing::postgres_test_server_url().isEmpty()) {
        state.SkipWithError("No PostgreSQL server (PELORIN_TEST_PG_URL is not set)");
        return;
    }
    testing::TestEnvironment env;
    testing::PostgresTestDatabase database;
    // DATABASE_URL is set before reload_config and init_db, so the window's store opens the test
    // database.
    qputenv("DATABASE_URL", database.url().toUtf8());
    env.reload_config();
    init_db();
    bench::insert_review_articles(static_cast<int>(state.range(0)));
    auto window = std::make_unique<PelorinApp>();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1600, 1000);
    window->show();
    QApplication::processEvents();
    const LibraryWidget *library = window->library_widget();

    // This separate engine and connection act as the other program; its insert reaches the window
    // only through the store's change announcement.
    PostgresEngine other(database.url());
    std::unique_ptr<Connection> writer = other.connect();
    int written = 0;
    for (auto _ : state) {
        // The count taken before the write is what the wait below compares against.
        const qsizetype before = library->view().records().size();
        QElapsedTimer timer;
        timer.start();
        const std::string sql = "INSERT INTO journal_reviews (title, authors) VALUES ('Change "
            + std::to_string(++written) + "', 'Other');";
        writer->exec(sql.c_str());
        // Events are awaited in slices of at most 5 ms, for 5000 ms in all; the extra pass after
        // lets the next frame paint within the time.
        while (library->view().records().size() == before && timer.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QApplication::processEvents();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // A change that never arrives still records its 5 s, but the run is marked failed.
        if (library->view().records().size() == before)
            state.SkipWithError("The change did not arrive within 5 s");
    }
    state.counters["articles"] = static_cast<double>(library->view().records().size());
    // The window, which shows the store's records, goes before the watch and the store are
    // disposed.
    window.reset();
    writer.reset();
    delete library_watch();
    dispose_db();
}

// A fixed 10 inserts on a library of 1,000 articles.
BENCHMARK(BM_ChangeReachesOtherProgramsTable)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::run_window_benchmarks(argc, argv);
}
