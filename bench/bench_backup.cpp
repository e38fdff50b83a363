// Backups of the library database: one verified backup (online copy plus
// integrity check) of a 100,000-article library with its article vectors,
// reporting its duration and size. It runs on a worker, so it never blocks
// the interface; the figure says how long the worker is busy. Also the
// quick check that start-up runs on the library before opening it.

#include "bench_support.h"
#include "test_env.h"

#include "config/config.h"
#include "store/backup.h"
#include "store/db_handler.h"
#include "store/session.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <memory>

using namespace pelorin;

namespace {

const QStringList WORDS = {QStringLiteral("adoption"), QStringLiteral("digital"), QStringLiteral("platform"),
    QStringLiteral("trust"), QStringLiteral("institutional"), QStringLiteral("capability"), QStringLiteral("survey"),
    QStringLiteral("firms"), QStringLiteral("evidence"), QStringLiteral("framework"), QStringLiteral("the"),
    QStringLiteral("of"), QStringLiteral("and"), QStringLiteral("performance"), QStringLiteral("resilience"),
    QStringLiteral("supply"), QStringLiteral("chain"), QStringLiteral("regression"), QStringLiteral("interviews")};

// A data folder with `count` articles whose fields are as long as analyses
// write them, each with a 384-float vector.
testing::TestEnvironment &library(int count)
{
    static std::unique_ptr<testing::TestEnvironment> env;
    if (env)
        return *env;
    env = std::make_unique<testing::TestEnvironment>();
    config::ensure_storage_dirs();
    init_db();
    bench::insert_stored_articles(count, WORDS);
    Session session;
    session.begin();
    session.exec("CREATE TABLE IF NOT EXISTS article_vectors (article_id INTEGER NOT NULL PRIMARY KEY, "
                 "text_sha256 BLOB NOT NULL, model_id TEXT NOT NULL, vector BLOB NOT NULL);");
    session.exec("INSERT INTO article_vectors SELECT id, randomblob(32), 'bench-model', randomblob(1536) "
                 "FROM journal_reviews;");
    session.commit();
    return *env;
}

void BM_BackupLibrary(benchmark::State &state)
{
    library(int(state.range(0)));
    const qint64 databaseSize = QFileInfo(backup::database_path()).size();
    QDateTime clock = QDateTime::currentDateTimeUtc();
    qint64 backupSize = 0;
    for (auto _ : state) {
        clock = clock.addDays(1);
        const backup::Result result = backup::create_backup(backup::Kind::Daily, clock);
        if (!result.ok) {
            state.SkipWithError(result.error.toUtf8().constData());
            break;
        }
        backupSize = QFileInfo(result.path).size();
        state.PauseTiming();
        QFile::remove(result.path);
        state.ResumeTiming();
    }
    state.counters["articles"] = double(state.range(0));
    state.counters["database_MB"] = double(databaseSize) / 1e6;
    state.counters["backup_MB"] = double(backupSize) / 1e6;
}
BENCHMARK(BM_BackupLibrary)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

// What start-up adds before opening the library.
void BM_QuickCheckAtStart(benchmark::State &state)
{
    library(int(state.range(0)));
    for (auto _ : state) {
        const backup::DatabaseCheck check = backup::check_database_file(backup::database_path(), true);
        if (!check.ok)
            state.SkipWithError(check.problem.toUtf8().constData());
    }
}
BENCHMARK(BM_QuickCheckAtStart)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
