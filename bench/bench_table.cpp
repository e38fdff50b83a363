// The library window's table with 10,000 articles of realistic size: filling
// the table, one filter keystroke (filter + refill + a view pass), and the
// whole load from the database.
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QApplication>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

constexpr int ARTICLE_COUNT = 10000;

const QStringList WORDS = {
    QStringLiteral("trust"),
    QStringLiteral("leadership"),
    QStringLiteral("organisational"),
    QStringLiteral("performance"),
    QStringLiteral("social"),
    QStringLiteral("capital"),
    QStringLiteral("innovation"),
    QStringLiteral("firms"),
    QStringLiteral("employees"),
    QStringLiteral("the"),
    QStringLiteral("of"),
    QStringLiteral("and"),
    QStringLiteral("in"),
    QStringLiteral("a"),
    QStringLiteral("study"),
    QStringLiteral("evidence"),
    QStringLiteral("theory"),
    QStringLiteral("model"),
    QStringLiteral("relationship"),
    QStringLiteral("between"),
    QStringLiteral("knowledge"),
    QStringLiteral("sharing"),
    QStringLiteral("teams"),
    QStringLiteral("management"),
    QStringLiteral("strategic"),
    QStringLiteral("resource"),
    QStringLiteral("based"),
    QStringLiteral("view"),
    QStringLiteral("survey"),
    QStringLiteral("data"),
    QStringLiteral("regression"),
    QStringLiteral("analysis"),
    QStringLiteral("qualitative"),
    QStringLiteral("interviews"),
    QStringLiteral("findings"),
    QStringLiteral("suggest"),
    QStringLiteral("that"),
    QStringLiteral("moderates"),
    QStringLiteral("effect"),
    QStringLiteral("on"),
    QStringLiteral("outcomes"),
    QStringLiteral("gap"),
    QStringLiteral("literature"),
    QStringLiteral("limited"),
    QStringLiteral("research"),
    QStringLiteral("context"),
    QStringLiteral("emerging"),
    QStringLiteral("markets"),
    QStringLiteral("sustainability"),
    QStringLiteral("governance"),
    QStringLiteral("digital"),
    QStringLiteral("transformation"),
    QStringLiteral("culture"),
    QStringLiteral("commitment"),
};

QString words(QRandomGenerator &random, int targetLength, bool capitalise = false)
{
    QString text;
    while (text.size() < targetLength) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += WORDS.at(random.bounded(WORDS.size()));
    }
    if (capitalise && !text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

void insert_articles()
{
    QRandomGenerator random(42);
    Session session;
    session.begin();
    Statement insert = session.prepare(
        "INSERT INTO journal_reviews (title, authors, year, journal, reference, summary, identified_research_gaps,"
        " research_problem, theories_frameworks, key_constructs_concepts, methodology, key_findings, flagged)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    for (int i = 0; i < ARTICLE_COUNT; ++i) {
        insert.reset();
        insert.bind(1, words(random, 90, true));
        insert.bind(2, QStringLiteral("Smith, J. (Harvard), Lee, K. (MIT), Park, S. (Seoul National University)"));
        insert.bind(3, QString::number(1990 + random.bounded(35)));
        insert.bind(4, words(random, 35, true));
        insert.bind(5, words(random, 220));
        insert.bind(6, words(random, 900));
        insert.bind(7, words(random, 450));
        insert.bind(8, words(random, 300));
        insert.bind(9, words(random, 150));
        insert.bind(10, words(random, 200));
        insert.bind(11, words(random, 350));
        insert.bind(12, words(random, 700));
        insert.bind_bool(13, i % 10 == 0);
        insert.run();
    }
    session.commit();
}

struct Fixture
{
    Fixture()
    {
        env = std::make_unique<testing::TestEnvironment>();
        init_db();
        insert_articles();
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window logs every fill and filter at INFO.
    QLoggingCategory::setFilterRules(QStringLiteral("pelorin.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();
    dispose_db();
    return 0;
}
