// Article store: loading the whole library and the duplicate checks that run
// before a review. Goals: get_all_reviews over 10,000 records (fields of a
// few hundred characters) well under 300 ms including the table fill; the
// duplicate checks for a new 5 MB PDF against 5,000 records under 150 ms.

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

QString words(QRandomGenerator &rng, int approxChars)
{
    QString text;
    text.reserve(approxChars + 16);
    while (text.size() < approxChars) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += WORDS.at(rng.bounded(int(WORDS.size())));
    }
    return text;
}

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
        QRandomGenerator rng(count);
        Session session;
        session.begin();
        Statement insert = session.prepare(
            "INSERT INTO journal_reviews (title, authors, year, journal, reference, summary, "
            "identified_research_gaps, research_problem, theories_frameworks, key_constructs_concepts, "
            "methodology, key_findings, flagged, pdf_path, pdf_size, pdf_sha256, is_external) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, 1);");
        for (int i = 0; i < count; ++i) {
            insert.bind(1, QString(QStringLiteral("Study %1: ").arg(i) + words(rng, 90)));
            insert.bind(2, QStringLiteral("Author%1, A., Second, B., Third, C.").arg(i));
            insert.bind(3, QString::number(1990 + i % 35));
            insert.bind(4, words(rng, 40));
            insert.bind(5, QString(words(rng, 220) + QStringLiteral(" https://doi.org/10.1000/%1").arg(i)));
            for (int field = 6; field <= 12; ++field)
                insert.bind(field, words(rng, 300 + rng.bounded(300)));
            insert.bind(13,
                QStringLiteral("%1/%2/%3.pdf")
                    .arg(i % 256, 2, 16, QLatin1Char('0'))
                    .arg(i / 256, 2, 16, QLatin1Char('0'))
                    .arg(i));
            insert.bind(14, qint64(500000 + i));
            insert.bind(15, QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')));
            insert.run();
            insert.reset();
        }
        session.commit();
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
