// The overlap grid window at 1,000 and 10,000 visible articles: from "Build
// overlap" to the painted grid (the comparison runs on worker threads while
// the window keeps handling events), the occurrence change on the built grid
// and one page of scrolling. Besides wall and processor time (all threads)
// it reports the longest time the interface thread was busy in one go
// (max_stall_ms) and the resident memory the build added at its peak.

#include "bench_evidence_views.h"
#include "bench_support.h"
#include "matrices/overlap_grid_dialog.h"
#include "matrices/overlap_grid_table_model.h"

#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace pelorin;
using namespace pelorin::ui;

namespace {

ui::OverlapGridDialog *open_view(const QList<JournalReview> &records)
{
    ui::EvidenceContext ctx;
    ctx.get_visible_articles = [records] { return records; };
    auto *dialog = new ui::OverlapGridDialog(ctx);
    dialog->show();
    QApplication::processEvents();
    return dialog;
}

QTableView *table_of(ui::OverlapGridDialog *dialog)
{
    return dialog->findChild<QTableView *>(QStringLiteral("matrixTable"));
}

// Clicks "Build overlap" and serves events until the grid is painted,
// noting the longest single stretch the interface thread spent (the click
// itself, one round of events, the final paint).
void build_and_paint(ui::OverlapGridDialog *dialog, bench::StallMeter &stall)
{
    stall.run([&] { dialog->build_overlap(); }, [&] { return dialog->is_building(); });
    stall.run([&] { table_of(dialog)->viewport()->repaint(); });
}

void BM_OverlapBuildToPainted(benchmark::State &state)
{
    const int n = int(state.range(0));
    QPointer<ui::OverlapGridDialog> dialog = open_view(bench::make_records(n));
    bench::reset_peak_memory();
    const bench::MemoryStatus before = bench::memory_status();
    bench::StallMeter stall;
    for (auto _ : state)
        build_and_paint(dialog, stall);
    const bench::MemoryStatus after = bench::memory_status();
    state.counters["pairs"] = double(OverlapGrid::pair_count(n));
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
    state.counters["rss_growth_MB"] = double(after.rss_kb - before.rss_kb) / 1024.0;
    state.counters["peak_added_MB"] = double(after.hwm_kb - before.rss_kb) / 1024.0;
    delete dialog.data();
    QApplication::processEvents();
#if defined(__GLIBC__)
    // Freed memory the allocator still holds (the worker threads' arenas) is
    // handed back, so that what stays is what the closed window kept.
    malloc_trim(0);
#endif
    state.counters["rss_after_close_MB"] = double(bench::memory_status().rss_kb - before.rss_kb) / 1024.0;
}

// "All" to "3+" and back on the built grid of n sources: each change works
// out the shown sources and the chips on worker threads, then the window
// shows them; timed until the new grid is painted, with the longest stretch
// of the interface thread.
void BM_OverlapOccurrenceChange(benchmark::State &state)
{
    const int n = int(state.range(0));
    QPointer<ui::OverlapGridDialog> dialog = open_view(bench::make_records(n));
    bench::StallMeter built;
    build_and_paint(dialog, built);
    auto *picker = dialog->findChild<QComboBox *>(QStringLiteral("occurrencePicker"));
    const int three = picker->findText(QStringLiteral("3+"));
    bench::StallMeter stall;
    for (auto _ : state) {
        stall.run([&] { picker->setCurrentIndex(picker->currentIndex() == three ? 0 : three); },
            [&] { return dialog->is_applying_threshold(); });
        stall.run([&] { table_of(dialog)->viewport()->repaint(); });
    }
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
    state.counters["shown_sources"] = double(dialog->model()->visible_source_count());
    delete dialog.data();
}

// One page down (and back at the end) on the built grid of n sources.
void BM_OverlapScrollPage(benchmark::State &state)
{
    const int n = int(state.range(0));
    QPointer<ui::OverlapGridDialog> dialog = open_view(bench::make_records(n));
    bench::StallMeter built;
    build_and_paint(dialog, built);
    QTableView *table = table_of(dialog);
    QScrollBar *vertical = table->verticalScrollBar();
    QScrollBar *horizontal = table->horizontalScrollBar();
    for (auto _ : state) {
        if (vertical->value() >= vertical->maximum()) {
            vertical->setValue(0);
            horizontal->setValue(0);
        }
        vertical->setValue(vertical->value() + vertical->pageStep());
        horizontal->setValue(horizontal->value() + horizontal->pageStep());
        table->viewport()->repaint();
    }
    delete dialog.data();
}

} // namespace

BENCHMARK(BM_OverlapBuildToPainted)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_OverlapOccurrenceChange)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_OverlapScrollPage)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return bench::run_window_benchmarks(argc, argv);
}
