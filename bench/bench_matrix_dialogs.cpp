// The theme and components matrix windows over realistic visible articles:
// theme window open and "Rebuild" to painted table, concept search, sort and
// occurrence changes, resident memory of an open theme window; components
// window opening and field or sort changes. Growth from 250 to 10,000
// articles; over many articles the builds, searches and sorts run on workers
// while the window serves events. Wall and processor time (all threads), and
// the longest time the interface thread was busy in one go (max_stall_ms).
// Goals at 10,000 articles: themes open to painted <= 1 s, concept search
// <= 150 ms; components open <= 500 ms, sort change <= 200 ms; stalls
// <= 50 ms.

#include "bench_evidence_views.h"
#include "bench_support.h"
#include "matrices/components_matrix_dialog.h"
#include "matrices/theme_matrix_dialog.h"
#include "matrices/theme_matrix_model.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

// Builds n components rows from the shared synthetic articles, copying most text fields as they
// are and composing a summary and a research problem for each row.
QList<ComponentsRow> components_rows(int n)
{
    QList<ComponentsRow> out;
    // The fixed seed makes the same n give the same research problems in every run, so timings
    // across runs compare the same text.
    QRandomGenerator rng(99);
    const QStringList constructs = bench::construct_pool();
    for (const ArticleForMatrix &s : bench::make_rows(n)) {
        ComponentsRow r;
        r.id = s.id;
        r.title = s.title;
        r.authors = s.authors;
        r.year = s.year;
        // The summary joins the article's constructs and method into one sentence, for example
        // "This article examines X using Y".
        r.summary = QStringLiteral("This article examines ") + s.constructs.toString() + QStringLiteral(" using ")
            + s.method.toString();
        r.research_gap = s.research_gap.toString();
        // Each row draws two constructs from the pool; both draws can land on the same construct.
        r.research_problem = QStringLiteral("How does %1 influence %2 among adopters?")
                                 .arg(bench::pick(rng, constructs), bench::pick(rng, constructs));
        r.theories_frameworks = s.theory.toString();
        r.key_constructs_concepts = s.constructs.toString();
        r.methodology = s.method.toString();
        r.context = s.context.toString();
        r.key_findings = s.key_findings.toString();
        out.append(r);
    }
    return out;
}

// One prepared input per article count: rows are what the dialogs are given to show, and records
// holds one review per row, in the same order, with only the id set.
struct Source
{
    QList<ComponentsRow> rows;
    QList<JournalReview> records;
};

// Builds the source for n on the first call and returns the cached one afterwards. Returned
// references stay valid because std::map never moves its elements when others are inserted.
// Benchmarks call this before timing so that building rows is not measured.
const Source &source(int n)
{
    // Kept for the whole process, one entry for each distinct n used.
    static std::map<int, Source> cache;
    auto it = cache.find(n);
    if (it == cache.end()) {
        Source s;
        s.rows = components_rows(n);
        // std::as_const keeps the range loop from detaching the implicitly shared QList.
        for (const ComponentsRow &row : std::as_const(s.rows)) {
            JournalReview r;
            r.id = row.id;
            s.records.append(r);
        }
        it = cache.emplace(n, std::move(s)).first;
    }
    return it->second;
}

// The context captures only n, so every request for visible articles looks up the cached source.
// Details and PDF opening are inert, and opening a PDF reports success.
ui::EvidenceContext context(int n)
{
    ui::EvidenceContext ctx;
    ctx.get_visible_articles = [n] { return source(n).records; };
    ctx.open_details = [](qint64) {};
    ctx.open_pdf = [](qint64) { return true; };
    return ctx;
}

// The projection ignores the records it is handed and returns the prepared rows for n, so both
// dialogs show exactly the cached rows.
template<typename Dialog> typename Dialog::Projection projection(int n)
{
    return [n](const QList<JournalReview> &) { return source(n).rows; };
}

// Paints the visible part of a view now, as the next frame would.
void paint(QTableView *view)
{
    // repaint() paints at once rather than scheduling a paint; the following event pass handles
    // whatever the paint posted.
    view->viewport()->repaint();
    QApplication::processEvents();
}

// Opens the theme window and serves events until its table is painted.
std::unique_ptr<ui::ThemeMatrixDialog> open_theme(int n, bench::StallMeter *stall = nullptr)
{
    // Without a caller's meter a local one absorbs the measurements, so every caller opens the
    // window the same way.
    bench::StallMeter own;
    bench::StallMeter &meter = stall ? *stall : own;
    std::unique_ptr<ui::ThemeMatrixDialog> dialog;
    meter.run(
        [&] {
            // The condition below reads dialog, which this callable sets, so the meter has to run
            // this first.
            dialog = std::make_unique<ui::ThemeMatrixDialog>(context(n), projection<ui::ThemeMatrixDialog>(n));
            dialog->show();
        },
        [&] { return dialog->is_building(); });
    // The paint is measured as a separate stretch, apart from the wait for the build.
    meter.run([&] { paint(dialog->table()); });
    return dialog;
}

void BM_ThemeOpenToPainted(benchmark::State &state)
{
    const int n = int(state.range(0));
    // Warms the cache so that building rows stays outside the timed loop.
    source(n);
    // One meter shared by all iterations, so max_stall_ms is the longest stretch over every open.
    bench::StallMeter stall;
    int themes = 0;
    for (auto _ : state) {
        auto dialog = open_theme(n, &stall);
        themes = dialog->model()->rowCount();
        // Destroying the window is excluded from the timing.
        state.PauseTiming();
        dialog.reset();
        state.ResumeTiming();
    }
    // Reports the theme count of the last iteration's window.
    state.counters["themes"] = double(themes);
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
    state.SetComplexityN(n);
}
BENCHMARK(BM_ThemeOpenToPainted)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Complexity(benchmark::oN);

void BM_ThemeRebuildToPainted(benchmark::State &state)
{
    const int n = int(state.range(0));
    source(n);
    // Opened once outside the loop with a throwaway meter, so the stalls of opening do not count
    // toward the rebuild's maximum.
    auto dialog = open_theme(n);
    bench::StallMeter stall;
    for (auto _ : state) {
        stall.run([&] { dialog->refresh(); }, [&] { return dialog->is_building(); });
        stall.run([&] { paint(dialog->table()); });
    }
    state.counters["themes"] = double(dialog->model()->rowCount());
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
    state.SetComplexityN(n);
}
BENCHMARK(BM_ThemeRebuildToPainted)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_ThemeConceptSearch(benchmark::State &state)
{
    const int n = int(state.range(0));
    auto dialog = open_theme(n);
    // findChild finds the widget by object name and returns null when none matches.
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("conceptSearchEdit"));
    auto *find = dialog->findChild<QPushButton *>(QStringLiteral("findButton"));
    // Two queries alternate, so each search differs from the previous one.
    const QStringList queries {
        QStringLiteral("trust, usefulness + intention"), QStringLiteral("\"institutional theory\" or adoption")};
    int i = 0;
    bench::StallMeter stall;
    for (auto _ : state) {
        stall.run(
            [&] {
                // i++ % 2 gives 0, 1, 0, 1, and so on across iterations.
                field->setText(queries.at(i++ % 2));
                find->click();
            },
            [&] { return dialog->is_searching(); });
        stall.run([&] { paint(dialog->table()); });
    }
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
    state.SetComplexityN(n);
}
BENCHMARK(BM_ThemeConceptSearch)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_ThemeSortChange(benchmark::State &state)
{
    const int n = int(state.range(0));
    auto dialog = open_theme(n);
    auto *sort = dialog->findChild<QComboBox *>(QStringLiteral("sortCombo"));
    int i = 0;
    bench::StallMeter stall;
    for (auto _ : state) {
        // With four entries ++i % count gives 1, 2, 3, 0, 1, so the index differs from the
        // previous iteration's whenever the combo has more than one entry. The wait uses
        // is_searching, as for a concept search.
        stall.run([&] { sort->setCurrentIndex(++i % sort->count()); }, [&] { return dialog->is_searching(); });
        stall.run([&] { paint(dialog->table()); });
    }
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
}
BENCHMARK(BM_ThemeSortChange)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_ThemeOccurrenceChange(benchmark::State &state)
{
    const int n = int(state.range(0));
    auto dialog = open_theme(n);
    auto *occurrence = dialog->findChild<QComboBox *>(QStringLiteral("occurrenceCombo"));
    int i = 0;
    bench::StallMeter stall;
    for (auto _ : state) {
        stall.run(
            [&] { occurrence->setCurrentIndex(++i % occurrence->count()); }, [&] { return dialog->is_searching(); });
        stall.run([&] { paint(dialog->table()); });
    }
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
}
BENCHMARK(BM_ThemeOccurrenceChange)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Measures memory only: the counters are read after the paint while the window is still open.
void BM_ThemeResidentMemory(benchmark::State &state)
{
    const int n = int(state.range(0));
    source(n);
    for (auto _ : state) {
        auto dialog = open_theme(n);
        paint(dialog->table());
        const bench::MemoryStatus status = bench::memory_status();
        // The status reports kilobytes, so dividing by 1024 gives MB; for example 204800 kB
        // becomes 200 MB.
        state.counters["rss_MB"] = double(status.rss_kb) / 1024.0;
        state.counters["peak_MB"] = double(status.hwm_kb) / 1024.0;
    }
}
// A single iteration is enough because the counters are overwritten on each pass.
BENCHMARK(BM_ThemeResidentMemory)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ComponentsOpen(benchmark::State &state)
{
    const int n = int(state.range(0));
    source(n);
    bench::StallMeter stall;
    for (auto _ : state) {
        // Declared inside the loop so that each iteration times a fresh window.
        std::unique_ptr<ui::ComponentsMatrixDialog> dialog;
        stall.run(
            [&] {
                dialog = std::make_unique<ui::ComponentsMatrixDialog>(
                    context(n), projection<ui::ComponentsMatrixDialog>(n));
                dialog->show();
            },
            [&] { return dialog->is_busy(); });
        stall.run([&] {
            // Both views are painted, so the frozen view's cost counts toward opening.
            paint(dialog->main_view());
            paint(dialog->frozen_view());
        });
        state.PauseTiming();
        dialog.reset();
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
    state.SetComplexityN(n);
}
BENCHMARK(BM_ComponentsOpen)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Complexity(benchmark::oN);

void BM_ComponentsFieldOrSortChange(benchmark::State &state)
{
    const int n = int(state.range(0));
    // Kept on the stack for the whole benchmark; each iteration changes this one window.
    ui::ComponentsMatrixDialog dialog(context(n), projection<ui::ComponentsMatrixDialog>(n));
    dialog.show();
    // While the dialog is busy, each pass blocks for at most 20 ms waiting for events; one more
    // pass afterwards handles events posted at the end.
    const auto settle = [&] {
        while (dialog.is_busy())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QApplication::processEvents();
    };
    settle();
    // A second argument of 1 times the sort combo and 0 times the field combo.
    auto *combo = dialog.findChild<QComboBox *>(QString::fromLatin1(state.range(1) ? "sortCombo" : "compareCombo"));
    // Under the field-based order a field change also re-sorts.
    dialog.findChild<QComboBox *>(QStringLiteral("sortCombo"))->setCurrentIndex(5);
    settle();
    int i = 0;
    bench::StallMeter stall;
    for (auto _ : state) {
        // The index is stepped as in the theme benchmarks, and each change is waited out through
        // is_busy.
        stall.run([&] { combo->setCurrentIndex(++i % combo->count()); }, [&] { return dialog.is_busy(); });
        stall.run([&] {
            paint(dialog.main_view());
            paint(dialog.frozen_view());
        });
    }
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
}
// The arguments form four cases: 1,000 and 10,000 articles, each with a field change and with a
// sort change.
BENCHMARK(BM_ComponentsFieldOrSortChange)
    ->ArgNames({"n", "sort"})
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::run_window_benchmarks(argc, argv);
}
