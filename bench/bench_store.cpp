// Article store: loading the whole library and the duplicate checks that run
// before a review. Goals: get_all_reviews over 10,000 records (fields of a
// few hundred characters) well under 300 ms including the table fill; the
// duplicate checks for a new 5 MB PDF against 5,000 records under 150 ms.

#include "bench_support.h"
#include "test_env.h"

#include "config/config.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "store/session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace pelorin;

namespace {

const QStringList WORDS = {
    QStringLiteral("adoption"),
    QStringLiteral("digital"),
    QStringLiteral("platform"),
    QStringLiteral("trust"),
    QStringLiteral("institutional"),
    QStringLiteral("capability"),
    QStringLiteral("survey"),
    QStringLiteral("firms"),
    QStringLiteral("evidence"),
    QStringLiteral("framework"),
    QStringLiteral("the"),
    QStringLiteral("of"),
    QStringLiteral("and"),
    QStringLiteral("in"),
    QStringLiteral("performance"),
    QStringLiteral("resilience"),
    QStringLiteral("supply"),
    QStringLiteral("chain"),
    QStringLiteral("regression"),
    QStringLiteral("qualitative"),
    QStringLiteral("interviews"),
    QStringLiteral("managers"),
    QStringLiteral("significant"),
    QStringLiteral("effect"),
};

// One data folder with `count` records whose review fields are a few hundred
// characters long, as analyses write them.
struct Library
{
    std::unique_ptr<testing::TestEnvironment> env;
    int count = 0;

    void activate() const
    {
        dispose_db();
        qputenv("PELORIN_DATA_DIR", env->data_dir().toUtf8());
        env->reload_config();
    }
};

Library &library(int count)
{
    static std::map<int, Library> libraries;
    Library &lib = libraries[count];
    if (!lib.env) {
        lib.env = std::make_unique<testing::TestEnvironment>();
        lib.count = count;
        lib.activate();
        config::ensure_storage_dirs();
        init_db();
        bench::insert_stored_articles(count, WORDS);
    }
    lib.activate();
    return lib;
}

QString newPdf(qint64 size)
{
    static QString path;
    if (path.isEmpty()) {
        path = QDir::tempPath() + QStringLiteral("/pelorin-bench-new.pdf");
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator rng(5);
        rng.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    return path;
}

void BM_GetAllReviews(benchmark::State &state)
{
    library(int(state.range(0)));
    qsizetype loaded = 0;
    for (auto _ : state) {
        const QList<JournalReview> all = get_all_reviews();
        loaded = all.size();
        benchmark::DoNotOptimize(all.constData());
    }
    state.counters["records"] = double(loaded);
}
BENCHMARK(BM_GetAllReviews)->Arg(10000)->Unit(benchmark::kMillisecond);

// Everything the store does before a review starts: the digest of the chosen
// file, the stored-digest look-up, the legacy-copy check and the title look-up.
void BM_DuplicateChecksForNewPdf(benchmark::State &state)
{
    library(int(state.range(0)));
    const QString path = newPdf(5 * 1024 * 1024);
    for (auto _ : state) {
        const QString digest = hash_file(path);
        bool duplicate = get_review_by_sha256(digest).has_value();
        duplicate = duplicate || find_legacy_blob_duplicate(digest, QFileInfo(path).size()).has_value();
        duplicate = duplicate || get_review_by_title(QStringLiteral("A study that is not in the library")).has_value();
        benchmark::DoNotOptimize(duplicate);
    }
}
BENCHMARK(BM_DuplicateChecksForNewPdf)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_HashFile5MB(benchmark::State &state)
{
    const QString path = newPdf(5 * 1024 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(hash_file(path));
}
BENCHMARK(BM_HashFile5MB)->Unit(benchmark::kMillisecond);

void BM_TitleLookup(benchmark::State &state)
{
    library(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(get_review_by_title(QStringLiteral("  A study that is not in the library ")));
}
BENCHMARK(BM_TitleLookup)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_LegacyBlobCheckWithoutBlobs(benchmark::State &state)
{
    library(int(state.range(0)));
    const QString digest(64, QLatin1Char('0'));
    for (auto _ : state)
        benchmark::DoNotOptimize(find_legacy_blob_duplicate(digest, 5 * 1024 * 1024));
}
BENCHMARK(BM_LegacyBlobCheckWithoutBlobs)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
