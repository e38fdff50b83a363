// The library window's whole reload on a large library: store read, newest-
// first sort, search cache and table fill, followed by the paint of the next
// frame; and the time from constructing the window to a painted table. Run
// at 10,000 and 100,000 articles of realistic size. Each run reports the
// resident memory after it and the peak resident memory during it.
#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "common/prompts.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "memory_credential_store.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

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
    QStringLiteral("Zürich"),
    QStringLiteral("Ωmega"),
    QStringLiteral("café"),
};

QString words(QRandomGenerator &random, int targetLength, bool capitalise = false)
{
    QString text;
    while (text.size() < targetLength) {
        if (!text.isEmpty())
            text += random.bounded(40) == 0 ? QStringLiteral("\n  ") : QStringLiteral(" ");
        text += WORDS.at(random.bounded(WORDS.size()));
    }
    if (capitalise && !text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// About 3.4 KB of review text per article, as the analysis writes it.
void insert_articles(int count)
{
    QRandomGenerator random(42);
    Session session;
    session.begin();
    Statement insert = session.prepare(
        "INSERT INTO journal_reviews (title, authors, year, journal, reference, summary, identified_research_gaps,"
        " research_problem, theories_frameworks, key_constructs_concepts, methodology, key_findings, flagged,"
        " pdf_path)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    for (int i = 0; i < count; ++i) {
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
        insert.bind(14, QStringLiteral("ab/cd/abcd%1.pdf").arg(i));
        insert.run();
    }
    session.commit();
}

// Resident memory of the process in MB: now (VmRSS) or the peak since the
// last reset (VmHWM).
double resident_mb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Starts a new peak (Linux: writing 5 to clear_refs resets VmHWM).
void reset_peak_resident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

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
        insert_articles(count);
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
    state.counters["rss_mb"] = resident_mb("VmRSS");
    state.counters["peak_rss_mb"] = resident_mb("VmHWM");
}

// Reload of a shown window, as after a review or a deletion; the paint of the
// next frame is part of it.
void BM_WholeReload(benchmark::State &state)
{
    Library &lib = library(static_cast<int>(state.range(0)));
    if (!lib.window)
        lib.window = open_window();
    reset_peak_resident();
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
    reset_peak_resident();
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window logs every fill and filter at INFO.
    QLoggingCategory::setFilterRules(QStringLiteral("pelorin.info=false"));
    // The start-up key check of a shown window reads no real keyring and
    // its reminder box answers itself.
    auto keyring = std::make_shared<MemoryCredentialStore>();
    keyring->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-bench-key"));
    set_credential_store(keyring);
    ui::Prompts::set_scripted(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window and the database go before the application object.
    g_library.reset();
    set_credential_store(nullptr);
    return 0;
}
