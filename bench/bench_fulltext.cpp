// Full-text search. Goals: a query to painted results under 100 ms on 10,000
// articles of 25 pages each (250,000 pages of generated text with a Zipf-like
// word distribution, about 200 words a page); indexing throughput in
// articles per second; the index's size on disk as a ratio to the text.
//
// The large library is generated once and kept beside this program
// (fulltext-data-<articles>/), so later runs start at once.
// PELORIN_BENCH_FULLTEXT_ARTICLES changes the number of articles (100000 for
// the 500 ms goal); its folder is kept the same way.

#include "test_env.h"

#include "config/config.h"
#include "fulltext/fulltext_search_window.h"
#include "search/fulltext_search.h"
#include "store/db_handler.h"
#include "store/fulltext_index.h"
#include "store/session.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QStringList>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace pelorin;

namespace {

constexpr int PAGES_PER_ARTICLE = 25;
constexpr int WORDS_PER_PAGE = 200;

// Real words first, most frequent first, then made-up words: their ranks set
// how often they occur (frequency about 1/rank).
const QStringList COMMON = {
    QStringLiteral("the"),
    QStringLiteral("of"),
    QStringLiteral("and"),
    QStringLiteral("to"),
    QStringLiteral("in"),
    QStringLiteral("a"),
    QStringLiteral("is"),
    QStringLiteral("that"),
    QStringLiteral("for"),
    QStringLiteral("with"),
    QStringLiteral("as"),
    QStringLiteral("on"),
    QStringLiteral("by"),
    QStringLiteral("was"),
    QStringLiteral("are"),
    QStringLiteral("this"),
    QStringLiteral("be"),
    QStringLiteral("we"),
    QStringLiteral("were"),
    QStringLiteral("from"),
    QStringLiteral("study"),
    QStringLiteral("work"),
    QStringLiteral("employees"),
    QStringLiteral("effect"),
    QStringLiteral("model"),
    QStringLiteral("results"),
    QStringLiteral("social"),
    QStringLiteral("research"),
    QStringLiteral("data"),
    QStringLiteral("between"),
    QStringLiteral("significant"),
    QStringLiteral("table"),
    QStringLiteral("analysis"),
    QStringLiteral("organizational"),
    QStringLiteral("performance"),
    QStringLiteral("leadership"),
    QStringLiteral("engagement"),
    QStringLiteral("trust"),
    QStringLiteral("support"),
    QStringLiteral("theory"),
    QStringLiteral("job"),
    QStringLiteral("team"),
    QStringLiteral("learning"),
    QStringLiteral("knowledge"),
    QStringLiteral("capital"),
    QStringLiteral("relationship"),
    QStringLiteral("variables"),
    QStringLiteral("survey"),
    QStringLiteral("managers"),
    QStringLiteral("behaviour"),
    QStringLiteral("outcomes"),
    QStringLiteral("climate"),
    QStringLiteral("satisfaction"),
    QStringLiteral("firms"),
    QStringLiteral("innovation"),
    QStringLiteral("hypothesis"),
    QStringLiteral("sample"),
    QStringLiteral("scale"),
    QStringLiteral("measured"),
    QStringLiteral("regression"),
    QStringLiteral("mediating"),
    QStringLiteral("burnout"),
    QStringLiteral("loyalty"),
    QStringLiteral("commitment"),
    QStringLiteral("resources"),
    QStringLiteral("demands"),
    QStringLiteral("psychological"),
    QStringLiteral("safety"),
    QStringLiteral("hiding"),
    QStringLiteral("nurses"),
};
// Rare real words, placed far down the ranks.
const QStringList RARE = {QStringLiteral("utrecht"), QStringLiteral("müller"), QStringLiteral("bootstrapped"),
    QStringLiteral("heteroscedasticity"), QStringLiteral("ethnographic")};
constexpr int VOCABULARY = 30000;
constexpr int RARE_RANK = 4000;

QStringList vocabulary()
{
    static const char *syllables[] = {"ka", "lo", "mer", "ti", "ven", "sa", "ro", "dul", "pri", "na", "gol", "be",
        "tar", "si", "mon", "ex", "ul", "cor", "di", "fa", "ne", "qui", "ra", "sto"};
    constexpr int SYLLABLES = sizeof(syllables) / sizeof(syllables[0]);
    QStringList words = COMMON;
    QRandomGenerator rng(7);
    while (words.size() < VOCABULARY) {
        if (words.size() == RARE_RANK)
            words += RARE;
        QString word;
        const int n = 2 + static_cast<int>(rng.bounded(3));
        for (int i = 0; i < n; ++i)
            word += QLatin1String(syllables[rng.bounded(SYLLABLES)]);
        words.append(word);
    }
    return words;
}

// Samples word ranks with probability about 1/rank.
class ZipfWords
{
public:
    ZipfWords()
        : m_words(vocabulary())
    {
        double sum = 0;
        m_cumulative.reserve(static_cast<std::size_t>(m_words.size()));
        for (qsizetype r = 1; r <= m_words.size(); ++r) {
            sum += 1.0 / std::pow(static_cast<double>(r), 1.05);
            m_cumulative.push_back(sum);
        }
        for (double &c : m_cumulative)
            c /= sum;
    }

    QString page(QRandomGenerator &rng) const
    {
        QString text;
        text.reserve(WORDS_PER_PAGE * 8);
        for (int i = 0; i < WORDS_PER_PAGE; ++i) {
            const double u = rng.generateDouble();
            const auto at = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), u) - m_cumulative.begin();
            text += m_words.at(std::min<qsizetype>(at, m_words.size() - 1));
            // Lines of about twelve words, as extracted PDF text has them.
            text += (i % 12 == 11) ? QLatin1Char('\n') : QLatin1Char(' ');
        }
        return text;
    }

private:
    QStringList m_words;
    std::vector<double> m_cumulative;
};

const ZipfWords &zipf()
{
    static const ZipfWords words;
    return words;
}

QStringList articlePages(QRandomGenerator &rng)
{
    QStringList pages;
    for (int p = 0; p < PAGES_PER_ARTICLE; ++p)
        pages.append(zipf().page(rng));
    return pages;
}

int articleCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("PELORIN_BENCH_FULLTEXT_ARTICLES", &ok);
    return ok && n > 0 ? n : 10000;
}

QString g_activeDir;

void useDataDir(const QString &dir)
{
    if (dir == g_activeDir)
        return;
    g_activeDir = dir;
    dispose_db();
    qputenv("PELORIN_DATA_DIR", dir.toUtf8());
    config::load(QString());
    config::ensure_storage_dirs();
    init_db();
}

// Adds count articles with their pages, chunk articles per transaction.
void addArticles(int first, int count, int chunk)
{
    QRandomGenerator rng(static_cast<quint32>(first + 1));
    for (int done = 0; done < count;) {
        Session session;
        session.begin();
        Statement insert = session.prepare("INSERT INTO journal_reviews (title, authors, year, pdf_path, "
                                           "is_external) VALUES (?, ?, ?, ?, 1);");
        for (int i = 0; i < chunk && done < count; ++i, ++done) {
            const int n = first + done;
            insert.reset();
            insert.bind(1, QStringLiteral("Study %1 of work and organisations").arg(n))
                .bind(2, QStringLiteral("Author%1, A. and Second, B.").arg(n))
                .bind(3, QString::number(1990 + n % 35))
                .bind(4, QStringLiteral("bench/%1.pdf").arg(n))
                .run();
            store_fulltext_pages(
                session, session.last_insert_id(), QStringLiteral("bench/%1.pdf").arg(n), articlePages(rng));
        }
        session.commit();
    }
}

// The large library, built on first use and kept.
struct Library
{
    std::unique_ptr<testing::TestEnvironment> env;
    QString dir;
    double build_seconds = 0;
};

Library &library()
{
    static Library lib;
    if (lib.env) {
        useDataDir(lib.dir);
        return lib;
    }
    lib.env = std::make_unique<testing::TestEnvironment>();
    const int articles = articleCount();
    lib.dir = QCoreApplication::applicationDirPath() + QStringLiteral("/fulltext-data-%1").arg(articles);
    const bool ready = QFileInfo::exists(lib.dir + QStringLiteral("/complete"));
    if (!ready)
        QDir(lib.dir).removeRecursively();
    QDir().mkpath(lib.dir);
    useDataDir(lib.dir);
    if (!ready) {
        QElapsedTimer timer;
        timer.start();
        addArticles(0, articles, 200);
        Session session;
        session.exec("INSERT INTO fulltext_index (fulltext_index) VALUES ('optimize');");
        lib.build_seconds = static_cast<double>(timer.elapsed()) / 1000.0;
        QFile marker(lib.dir + QStringLiteral("/complete"));
        if (marker.open(QIODevice::WriteOnly))
            marker.write("ok\n");
    }
    return lib;
}

// Search only: the query, ranking, titles and snippets of up to 200 rows.
void BM_Query(benchmark::State &state, const QString &query)
{
    library();
    qsizetype total = 0;
    for (auto _ : state) {
        const search::FulltextResults results = search::search_fulltext(query, 200);
        total = results.total_articles;
        benchmark::DoNotOptimize(results.articles.size());
    }
    state.counters["articles"] = static_cast<double>(total);
}

// Query to painted results: the window's search (as Return runs it) and the
// paint of its rows.
void BM_QueryToPaintedResults(benchmark::State &state, const QString &query)
{
    library();
    ui::FulltextSearchWindow window({});
    window.show();
    QApplication::processEvents();
    window.query_field()->setText(query);
    for (auto _ : state) {
        window.run_search();
        window.results_tree()->viewport()->repaint();
    }
    state.counters["articles"] = static_cast<double>(window.results().total_articles);
}

#define PELORIN_QUERIES(bm)                                                                                            \
    BENCHMARK_CAPTURE(bm, rare_word, QStringLiteral("utrecht"))->Unit(benchmark::kMillisecond);                        \
    BENCHMARK_CAPTURE(bm, diacritics, QStringLiteral("Muller"))->Unit(benchmark::kMillisecond);                        \
    BENCHMARK_CAPTURE(bm, common_word, QStringLiteral("engagement"))->Unit(benchmark::kMillisecond);                   \
    BENCHMARK_CAPTURE(bm, phrase, QStringLiteral("\"work engagement\""))->Unit(benchmark::kMillisecond);               \
    BENCHMARK_CAPTURE(bm, prefix, QStringLiteral("psycho*"))->Unit(benchmark::kMillisecond);                           \
    BENCHMARK_CAPTURE(bm, and_query, QStringLiteral("burnout AND nurses"))->Unit(benchmark::kMillisecond);             \
    BENCHMARK_CAPTURE(bm, or_query, QStringLiteral("utrecht OR heteroscedasticity"))->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(bm, not_query, QStringLiteral("hiding NOT knowledge"))->Unit(benchmark::kMillisecond);           \
    BENCHMARK_CAPTURE(bm, near_query, QStringLiteral("trust NEAR/5 leadership"))->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(bm, stop_word_every_page, QStringLiteral("the"))->Unit(benchmark::kMillisecond)

PELORIN_QUERIES(BM_Query);
PELORIN_QUERIES(BM_QueryToPaintedResults);

// Indexing throughput: articles of 25 pages, one transaction each, as the
// background indexer writes them (extraction not included; bench_pdf times
// MuPDF).
void BM_IndexArticles(benchmark::State &state)
{
    testing::TestEnvironment env;
    useDataDir(env.data_dir());
    int next = 0;
    qint64 bytes = 0;
    QRandomGenerator rng(11);
    std::vector<QStringList> prepared;
    for (int i = 0; i < 50; ++i)
        prepared.push_back(articlePages(rng));
    for (const QString &page : prepared.front())
        bytes += page.toUtf8().size();
    for (auto _ : state) {
        Session session;
        session.begin();
        Statement insert = session.prepare(
            "INSERT INTO journal_reviews (title, authors, pdf_path, is_external) VALUES ('t', 'a', ?, 1);");
        insert.bind(1, QStringLiteral("x/%1.pdf").arg(next)).run();
        store_fulltext_pages(session, session.last_insert_id(), QStringLiteral("x/%1.pdf").arg(next),
            prepared[static_cast<std::size_t>(next % 50)]);
        session.commit();
        ++next;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes);
    dispose_db();
    g_activeDir.clear();
}
BENCHMARK(BM_IndexArticles)->Unit(benchmark::kMillisecond);

// The index's size on disk against the text it holds (reported once).
void BM_IndexSize(benchmark::State &state)
{
    const Library &lib = library();
    double textBytes = 0;
    double indexBytes = 0;
    double pageTableBytes = 0;
    for (auto _ : state) {
        Session session;
        Statement text = session.prepare("SELECT sum(length(CAST(text AS BLOB))) FROM fulltext_pages;");
        text.step();
        textBytes = static_cast<double>(text.int64(0));
        Statement index = session.prepare(
            "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'fulltext_index%' AND name <> 'fulltext_index';");
        index.step();
        indexBytes = static_cast<double>(index.int64(0));
        Statement pages = session.prepare(
            "SELECT sum(pgsize) FROM dbstat WHERE name IN ('fulltext_pages', 'ix_fulltext_pages_article');");
        pages.step();
        pageTableBytes = static_cast<double>(pages.int64(0));
    }
    state.counters["text_MB"] = textBytes / 1e6;
    state.counters["index_MB"] = indexBytes / 1e6;
    state.counters["index_to_text"] = indexBytes / textBytes;
    state.counters["index_and_pages_to_text"] = (indexBytes + pageTableBytes) / textBytes;
    state.counters["build_s"] = lib.build_seconds; // 0 when the library was already built
    state.counters["articles"] = articleCount();
}
BENCHMARK(BM_IndexSize)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("pelorin.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dispose_db();
    return 0;
}
