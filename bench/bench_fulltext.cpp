// Full-text search on a large library. Goals: a query to painted results
// under 100 ms on 10,000 articles of 25 pages each (250,000 pages of about
// 400 words, drawn from a Zipf-like distribution of real and made-up words)
// and under 500 ms on 100,000 articles; the index's size on disk as a ratio
// to the text; indexing throughput; the interface's worst pause while the
// background indexer runs (one frame, 16 ms); start-up time and memory of a
// library with the index against the same library without it; the main
// filter with "Include full text" while the user types.
//
// The libraries are generated once and kept beside this program
// (fulltext-fixture-v2-<articles>/, with the time their build took in
// build-time.txt), so later runs start at once. The 100,000-article library
// (about 15 GB, tens of minutes to build) is built and measured only when
// PELORIN_BENCH_FULLTEXT_LARGE=1 is set or --fulltext-large is given.

#include "bench_support.h"
#include "memory_credential_store.h"
#include "pdf_fixtures.h"
#include "store_fixtures.h"
#include "test_env.h"

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "common/prompts.h"
#include "config/config.h"
#include "fulltext/fulltext_search_window.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "model/article.h"
#include "search/fulltext_indexer.h"
#include "search/fulltext_query.h"
#include "search/fulltext_search.h"
#include "store/db_handler.h"
#include "store/fulltext_index.h"
#include "store/pdf_storage.h"
#include "store/session.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace pelorin;

namespace {

constexpr int PAGES_PER_ARTICLE = 25;
constexpr int WORDS_PER_PAGE = 400;
constexpr int SMALL = 10000;
constexpr int LARGE = 100000;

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
    QStringLiteral("participants"),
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
        for (const QString &word : std::as_const(m_words))
            m_utf8.push_back(word.toUtf8());
        // guide[k] is the first rank whose cumulative share reaches k /
        // GUIDE: a draw in [k, k + 1) / GUIDE lies between guide[k] and
        // guide[k + 1], so the search over the whole table narrows to a few
        // entries with the same answer.
        m_guide.resize(GUIDE + 1);
        for (std::size_t k = 0; k <= GUIDE; ++k)
            m_guide[k] = rankAtLeast(static_cast<double>(k) / GUIDE, 0, m_cumulative.size());
    }

    QString page(QRandomGenerator &rng) const { return QString::fromUtf8(pageUtf8(rng)); }

    // The same page as page() for the same generator state, as UTF-8.
    QByteArray pageUtf8(QRandomGenerator &rng) const
    {
        QByteArray text;
        text.reserve(WORDS_PER_PAGE * 10);
        const qsizetype last = m_words.size() - 1;
        for (int i = 0; i < WORDS_PER_PAGE; ++i) {
            const double u = rng.generateDouble();
            const auto k = std::min(static_cast<std::size_t>(u * GUIDE), GUIDE - 1);
            const std::size_t at = rankAtLeast(u, m_guide[k], std::min(m_guide[k + 1] + 1, m_cumulative.size()));
            text += m_utf8[static_cast<std::size_t>(std::min<qsizetype>(static_cast<qsizetype>(at), last))];
            // Lines of about twelve words, as extracted PDF text has them.
            text += (i % 12 == 11) ? '\n' : ' ';
        }
        return text;
    }

private:
    static constexpr std::size_t GUIDE = 1 << 16;

    // The first rank in [from, to) whose cumulative share is not below u,
    // or to when there is none.
    std::size_t rankAtLeast(double u, std::size_t from, std::size_t to) const
    {
        return static_cast<std::size_t>(std::lower_bound(m_cumulative.begin() + static_cast<std::ptrdiff_t>(from),
                                            m_cumulative.begin() + static_cast<std::ptrdiff_t>(to), u)
            - m_cumulative.begin());
    }

    QStringList m_words;
    std::vector<QByteArray> m_utf8;
    std::vector<double> m_cumulative;
    std::vector<std::size_t> m_guide;
};

const ZipfWords &zipf()
{
    static const ZipfWords words;
    return words;
}

QStringList articlePages(QRandomGenerator &rng, int pages = PAGES_PER_ARTICLE)
{
    QStringList texts;
    for (int p = 0; p < pages; ++p)
        texts.append(zipf().page(rng));
    return texts;
}

// Processor time of the whole process (user and system), in seconds.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool g_large = false; // the 100,000-article library was asked for
std::unique_ptr<testing::TestEnvironment> g_env;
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

// Adds count article records (title, authors, year, a PDF path) from first
// on; with pages, their page texts too. A bulk load: large transactions with
// prepared statements, FTS5's merges held back while the segments pile up
// (the caller's 'optimize' merges them once at the end, and
// endBulkLoad() puts the merge settings back), and no waiting for the disk.
void addArticles(int first, int count, bool pages)
{
    constexpr int CHUNK = 2000;
    QRandomGenerator rng(static_cast<quint32>(first + 1));
    Session session;
    session.exec("PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;");
    if (pages) {
        session.exec("INSERT INTO fulltext_index (fulltext_index, rank) VALUES ('automerge', 0);"
                     "INSERT INTO fulltext_index (fulltext_index, rank) VALUES ('crisismerge', 1000);"
                     "INSERT INTO fulltext_index (fulltext_index, rank) VALUES ('hashsize', 268435456);");
    }
    Statement insert = session.prepare("INSERT INTO journal_reviews (title, authors, year, pdf_path, "
                                       "is_external) VALUES (?, ?, ?, ?, 1);");
    Statement page = session.prepare("INSERT INTO fulltext_pages (article_id, page_no, text) VALUES (?, ?, ?);");
    Statement state = session.prepare("INSERT INTO fulltext_state (article_id, pdf_path, page_count, status, "
                                      "reason) VALUES (?, ?, ?, ?, ?);");
    for (int done = 0; done < count;) {
        session.begin();
        for (int i = 0; i < CHUNK && done < count; ++i, ++done) {
            const int n = first + done;
            const QString pdf = QStringLiteral("bench/%1.pdf").arg(n);
            insert.reset();
            insert.bind(1, QStringLiteral("Study %1 of work and organisations").arg(n))
                .bind(2, QStringLiteral("Author%1, A. and Second, B.").arg(n))
                .bind(3, QString::number(1990 + n % 35))
                .bind(4, pdf)
                .run();
            const qint64 id = session.last_insert_id();
            if (pages) {
                for (int p = 1; p <= PAGES_PER_ARTICLE; ++p) {
                    page.reset();
                    page.bind(1, id).bind(2, static_cast<qint64>(p)).bind(3, zipf().page(rng)).run();
                }
            }
            state.reset();
            state.bind(1, id).bind(2, pdf);
            if (pages)
                state.bind(3, static_cast<qint64>(PAGES_PER_ARTICLE)).bind(4, QStringLiteral("indexed")).bind_null(5);
            else
                state.bind(3, qint64 {0}).bind(4, QStringLiteral("unreadable")).bind(5, QStringLiteral("bench"));
            state.run();
        }
        session.commit();
        if (pages)
            std::fprintf(stderr, "  %d of %d articles\n", done, count);
    }
}

// Merges the bulk load's segments into one and puts FTS5's merge settings
// back to their defaults.
void endBulkLoad()
{
    Session session;
    session.exec("INSERT INTO fulltext_index (fulltext_index) VALUES ('optimize');"
                 "INSERT INTO fulltext_index (fulltext_index, rank) VALUES ('automerge', 4);"
                 "INSERT INTO fulltext_index (fulltext_index, rank) VALUES ('crisismerge', 16);"
                 "INSERT INTO fulltext_index (fulltext_index, rank) VALUES ('hashsize', 1048576);"
                 "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-2000; PRAGMA wal_checkpoint(TRUNCATE);");
}

// A generated library on disk beside this program, built on first use and
// kept. Without pages it holds the same records with no index content (the
// start-up comparison).
struct Fixture
{
    QString dir;
    double build_wall_s = 0;
    double build_cpu_s = 0;
};

Fixture &fixture(int articles, bool pages = true)
{
    static std::map<std::pair<int, bool>, Fixture> fixtures;
    Fixture &fix = fixtures[{articles, pages}];
    if (!fix.dir.isEmpty()) {
        useDataDir(fix.dir);
        return fix;
    }
    fix.dir = QCoreApplication::applicationDirPath()
        + QStringLiteral("/fulltext-fixture-v2-%1%2").arg(articles).arg(pages ? QString() : QStringLiteral("-bare"));
    const QString marker = fix.dir + QStringLiteral("/build-time.txt");
    const bool ready = QFileInfo::exists(marker);
    if (!ready)
        QDir(fix.dir).removeRecursively();
    QDir().mkpath(fix.dir);
    useDataDir(fix.dir);
    if (!ready) {
        std::fprintf(stderr, "Building the %d-article library in %s\n", articles, qPrintable(fix.dir));
        QElapsedTimer timer;
        timer.start();
        const double cpu = cpuSeconds();
        addArticles(0, articles, pages);
        if (pages)
            endBulkLoad();
        const double wall = static_cast<double>(timer.elapsed()) / 1000.0;
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("%1 %2\n").arg(wall).arg(cpuSeconds() - cpu).toUtf8());
        std::fprintf(stderr, "Built in %.0f s (CPU %.0f s)\n", wall, cpuSeconds() - cpu);
    }
    QFile file(marker);
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> figures = file.readAll().trimmed().split(' ');
        fix.build_wall_s = figures.value(0).toDouble();
        fix.build_cpu_s = figures.value(1).toDouble();
    }
    return fix;
}

void reportCpu(benchmark::State &state, double cpuBefore)
{
    state.counters["process_cpu_ms"]
        = benchmark::Counter((cpuSeconds() - cpuBefore) * 1000.0, benchmark::Counter::kAvgIterations);
}

// Search only: the query, ranking, titles and the snippets of the rows the
// window lists.
void BM_Search(benchmark::State &state, int articles, const QString &query)
{
    fixture(articles);
    qsizetype total = 0;
    const double cpu = cpuSeconds();
    for (auto _ : state) {
        const search::FulltextResults results = search::search_fulltext(query, ui::FulltextSearchWindow::MAX_ARTICLES);
        total = results.total_articles;
        benchmark::DoNotOptimize(results.articles.size());
    }
    reportCpu(state, cpu);
    state.counters["articles"] = static_cast<double>(total);
}

// Query to painted results: the window's search, as Return runs it (on its
// worker), its first rows shown as soon as they are ranked, and their paint
// (the timed part, with the processor time it takes); then the rest of the
// results until the search has finished (complete_ms, complete_cpu_ms).
void BM_QueryToPaintedResults(benchmark::State &state, int articles, const QString &query)
{
    fixture(articles);
    ui::FulltextSearchWindow window({});
    window.show();
    QApplication::processEvents();
    window.query_field()->setText(query);
    QSignalSpy first(&window, &ui::FulltextSearchWindow::first_rows_shown);
    QSignalSpy finished(&window, &ui::FulltextSearchWindow::search_finished);
    double paintCpu = 0;
    double completeCpu = 0;
    double completeMs = 0;
    for (auto _ : state) {
        const double cpu = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        first.clear();
        finished.clear();
        window.run_search();
        if (first.isEmpty() && !first.wait(600000)) {
            state.SkipWithError("no results");
            return;
        }
        window.results_tree()->viewport()->repaint();
        paintCpu += cpuSeconds() - cpu;
        state.PauseTiming();
        if (finished.isEmpty() && !finished.wait(600000)) {
            state.SkipWithError("the search did not finish");
            return;
        }
        completeMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        completeCpu += cpuSeconds() - cpu;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["process_cpu_ms"] = paintCpu * 1000.0 / n;
    state.counters["complete_ms"] = completeMs / n;
    state.counters["complete_cpu_ms"] = completeCpu * 1000.0 / n;
    state.counters["articles"] = static_cast<double>(window.results().total_articles);
    if (!window.results().error.isEmpty())
        state.SkipWithError(qPrintable(window.results().error));
}

// Copy Results: the results as plain text with every matching page and its
// snippet, for the 200 listed articles.
void BM_CopyResults(benchmark::State &state, int articles, const QString &query)
{
    fixture(articles);
    ui::FulltextSearchWindow window({});
    window.query_field()->setText(query);
    QSignalSpy finished(&window, &ui::FulltextSearchWindow::search_finished);
    window.run_search();
    if (!finished.wait(600000)) {
        state.SkipWithError("no results");
        return;
    }
    qsizetype lines = 0;
    const double cpu = cpuSeconds();
    for (auto _ : state)
        lines = window.results_text().count(QLatin1Char('\n'));
    reportCpu(state, cpu);
    state.counters["lines"] = static_cast<double>(lines);
}

struct Query
{
    const char *name;
    QString text;
};

const std::vector<Query> &queries()
{
    static const std::vector<Query> list = {
        {"rare_word", QStringLiteral("utrecht")},
        {"diacritics", QStringLiteral("Muller")},
        {"common_the", QStringLiteral("the")},
        {"common_study", QStringLiteral("study")},
        {"common_participants", QStringLiteral("participants")},
        {"phrase", QStringLiteral("\"work engagement\"")},
        {"phrase_common", QStringLiteral("\"of the\"")},
        {"phrase_participants", QStringLiteral("\"the participants\"")},
        {"prefix", QStringLiteral("psycho*")},
        {"prefix_common", QStringLiteral("the*")},
        {"prefix_participants", QStringLiteral("part*")},
        {"and_common", QStringLiteral("study AND participants")},
        {"or_query", QStringLiteral("utrecht OR heteroscedasticity")},
        {"not_query", QStringLiteral("hiding NOT knowledge")},
        {"near", QStringLiteral("trust NEAR/5 leadership")},
        {"near_common", QStringLiteral("study NEAR participants")},
    };
    return list;
}

// The index's size on disk against the text it holds, and the time the
// library took to build.
void BM_IndexSize(benchmark::State &state, int articles)
{
    const Fixture &fix = fixture(articles);
    double textBytes = 0;
    double indexBytes = 0;
    double pageTableBytes = 0;
    double fileBytes = 0;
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
            "SELECT sum(pgsize) FROM dbstat WHERE name = 'fulltext_pages' OR name LIKE 'ix_fulltext_pages%';");
        pages.step();
        pageTableBytes = static_cast<double>(pages.int64(0));
        fileBytes = static_cast<double>(QFileInfo(config::db_path()).size());
    }
    state.counters["text_MB"] = textBytes / 1e6;
    state.counters["index_MB"] = indexBytes / 1e6;
    state.counters["index_to_text"] = indexBytes / textBytes;
    state.counters["index_and_pages_to_text"] = (indexBytes + pageTableBytes) / textBytes;
    state.counters["db_file_MB"] = fileBytes / 1e6;
    state.counters["build_wall_s"] = fix.build_wall_s;
    state.counters["build_cpu_s"] = fix.build_cpu_s;
}

// Indexing throughput of the store alone: articles of 25 pages, one
// transaction each, as the background indexer writes them.
void BM_StoreArticles(benchmark::State &state)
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
    const double cpu = cpuSeconds();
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
    reportCpu(state, cpu);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes);
    dispose_db();
    g_activeDir.clear();
}

// The background indexer on real PDFs (MuPDF extraction included) while the
// interface thread runs its event loop: articles per second, and the longest
// gap between two ticks of a 1 ms timer on the interface thread (its worst
// pause; one frame is 16 ms).
void BM_BackgroundIndexing(benchmark::State &state)
{
    constexpr int ARTICLES = 40;
    testing::TestEnvironment env;
    useDataDir(env.data_dir());
    QRandomGenerator rng(5);
    for (int i = 0; i < ARTICLES; ++i) {
        QList<QStringList> pages;
        for (const QString &text : articlePages(rng))
            pages.append(text.split(QLatin1Char('\n')));
        const QString path = env.path() + QStringLiteral("/src/%1.pdf").arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ArticleDict data;
        data.set(QStringLiteral("title"), QStringLiteral("Indexed %1").arg(i));
        data.set(QStringLiteral("authors"), QStringLiteral("Author%1, A.").arg(i));
        data.set(QStringLiteral("year"), QStringLiteral("2020"));
        if (!testing::write_text_pdf(path, pages) || !save_review_and_attach(data, path)) {
            state.SkipWithError("cannot prepare the PDFs");
            return;
        }
    }
    // The same timer with no indexer running, for as long as one article
    // takes: the pause this machine shows anyway.
    double idleGapMs = 0;
    {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            idleGapMs = std::max(idleGapMs, static_cast<double>(now - last) / 1e6);
            last = now;
        });
        last = clock.nsecsElapsed();
        tick.start();
        while (clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    double worstGapMs = 0;
    double seconds = 0;
    const double cpu = cpuSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        testing::exec_sql("DELETE FROM fulltext_pages; DELETE FROM fulltext_state;");
        state.ResumeTiming();
        search::FulltextIndexer indexer;
        QSignalSpy finished(&indexer, &search::FulltextIndexer::finished);
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worstGapMs = std::max(worstGapMs, static_cast<double>(now - last) / 1e6);
            last = now;
        });
        tick.start();
        if (indexer.start() != ARTICLES || !finished.wait(600000)) {
            state.SkipWithError("the indexer did not finish");
            return;
        }
        seconds += static_cast<double>(clock.nsecsElapsed()) / 1e9;
    }
    reportCpu(state, cpu);
    state.counters["articles_per_s"] = static_cast<double>(ARTICLES * state.iterations()) / seconds;
    state.counters["worst_pause_ms"] = worstGapMs;
    state.counters["worst_pause_idle_ms"] = idleGapMs;
    dispose_db();
    g_activeDir.clear();
}

// A normal-size main window, shown, with the table painted.
std::unique_ptr<ui::PelorinApp> openWindow()
{
    auto window = std::make_unique<ui::PelorinApp>();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1600, 1000);
    window->show();
    QApplication::processEvents();
    return window;
}

// From constructing the main window (which loads the library) to its table
// painted, plus the start-up's look for articles to index: on the library
// with its full-text index and on the same records without one. Equal times
// and resident memory show that the index is not read at start-up.
void BM_StartToPaintedTable(benchmark::State &state, int articles, bool pages)
{
    fixture(articles, pages);
    bench::reset_peak_resident();
    const double rssBefore = bench::resident_mb("VmRSS");
    const double cpu = cpuSeconds();
    for (auto _ : state) {
        auto window = openWindow();
        benchmark::DoNotOptimize(search::FulltextIndexer().start());
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    reportCpu(state, cpu);
    auto window = openWindow();
    state.counters["rss_growth_mb"] = bench::resident_mb("VmRSS") - rssBefore;
    state.counters["peak_rss_mb"] = bench::resident_mb("VmHWM");
    state.counters["indexed_pages"] = static_cast<double>(fulltext_counts().pages);
}

// The main filter with "Include full text" on, typed a letter at a time into
// the window's filter field: the worst letter (its filter and the table's
// paint, the interface waiting) and the time from the last letter to the
// page matches shown (found on a worker).
void BM_FilterIncludeFullText(benchmark::State &state, int articles, const QString &word)
{
    fixture(articles);
    auto window = openWindow();
    ui::LibraryWidget *library = window->library_widget();
    library->include_full_text_check()->setChecked(true);
    // The rows once the page matches are in (every article is loaded, and
    // no field holds these words).
    const std::optional<QSet<qint64>> matches = search::fulltext_matching_articles(search::fulltext_filter_query(word));
    const qsizetype expected = matches ? matches->size() : 0;
    const auto settle = [&](qsizetype rows) {
        QElapsedTimer waited;
        waited.start();
        while (library->view().row_count() != rows && waited.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    double worstMs = 0;
    double shownMs = 0;
    const double cpu = cpuSeconds();
    for (auto _ : state) {
        QElapsedTimer letter;
        for (qsizetype n = 1; n <= word.size(); ++n) {
            letter.start();
            library->filter_lineedit()->setText(word.left(n));
            library->table_view()->viewport()->repaint();
            worstMs = std::max(worstMs, static_cast<double>(letter.nsecsElapsed()) / 1e6);
        }
        QElapsedTimer shown;
        shown.start();
        settle(expected);
        shownMs = std::max(shownMs, static_cast<double>(shown.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        library->filter_lineedit()->clear();
        settle(library->view().row_count());
        state.ResumeTiming();
    }
    reportCpu(state, cpu);
    state.counters["worst_letter_ms"] = worstMs;
    state.counters["last_letter_to_matches_ms"] = shownMs;
    state.counters["rows"] = static_cast<double>(expected);
}

void registerSize(int articles)
{
    const std::string size = std::to_string(articles);
    for (const Query &query : queries()) {
        benchmark::RegisterBenchmark(("BM_QueryToPaintedResults/" + size + "/" + query.name).c_str(),
            BM_QueryToPaintedResults, articles, query.text)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Query &query : queries()) {
        benchmark::RegisterBenchmark(("BM_Search/" + size + "/" + query.name).c_str(), BM_Search, articles, query.text)
            ->Unit(benchmark::kMillisecond);
    }
    for (const char *name : {"prefix_common", "common_study"}) {
        const auto query = std::find_if(
            queries().begin(), queries().end(), [name](const Query &q) { return std::string(q.name) == name; });
        benchmark::RegisterBenchmark(
            ("BM_CopyResults/" + size + "/" + name).c_str(), BM_CopyResults, articles, query->text)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("BM_IndexSize/" + size).c_str(), BM_IndexSize, articles)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const QString &word : {QStringLiteral("participants"), QStringLiteral("the study")}) {
        benchmark::RegisterBenchmark(("BM_FilterIncludeFullText/" + size + "/" + word.toStdString()).c_str(),
            BM_FilterIncludeFullText, articles, word)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(
        ("BM_StartToPaintedTable/" + size + "/without_index").c_str(), BM_StartToPaintedTable, articles, false)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("BM_StartToPaintedTable/" + size + "/with_index").c_str(), BM_StartToPaintedTable, articles, true)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_large = qEnvironmentVariable("PELORIN_BENCH_FULLTEXT_LARGE") == QLatin1String("1");
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (QByteArrayView(argv[i]) == "--fulltext-large")
            g_large = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("pelorin.info=false\npelorin.warning=false"));
    g_env = std::make_unique<testing::TestEnvironment>();
    auto keyring = std::make_shared<MemoryCredentialStore>();
    keyring->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-bench-key"));
    set_credential_store(keyring);
    ui::Prompts::set_scripted(true);

    benchmark::RegisterBenchmark("BM_StoreArticles", BM_StoreArticles)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BackgroundIndexing", BM_BackgroundIndexing)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    registerSize(SMALL);
    if (g_large)
        registerSize(LARGE);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dispose_db();
    set_credential_store(nullptr);
    g_env.reset();
    return 0;
}
