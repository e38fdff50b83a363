// The overlap grid dialog on the interface thread: from "Build overlap" to the
// painted grid over 100 to 500 visible articles (goal at 500, that is 124,750
// pairs: under 1.5 s and under 400 MB resident), and one page of scrolling.

#include "bench_evidence_views.h"
#include "matrices/overlap_grid_dialog.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>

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

void BM_OverlapBuildToPainted(benchmark::State &state)
{
    const int n = int(state.range(0));
    QPointer<ui::OverlapGridDialog> dialog = open_view(bench::make_records(n));
    const bench::MemoryStatus before = bench::memory_status();
    long rss_kb = 0;
    for (auto _ : state) {
        dialog->build_overlap();
        table_of(dialog)->viewport()->repaint();
        rss_kb = std::max(rss_kb, bench::memory_status().rss_kb);
    }
    state.SetComplexityN(qint64(n) * (n - 1) / 2);
    state.counters["pairs"] = double(qint64(n) * (n - 1) / 2);
    state.counters["rss_MB"] = double(rss_kb) / 1024.0;
    state.counters["rss_growth_MB"] = double(rss_kb - before.rss_kb) / 1024.0;
    state.counters["peak_rss_MB"] = double(bench::memory_status().hwm_kb) / 1024.0;
    delete dialog.data();
}

// One page down (and back at the end) on the built grid of n sources.
void BM_OverlapScrollPage(benchmark::State &state)
{
    const int n = int(state.range(0));
    QPointer<ui::OverlapGridDialog> dialog = open_view(bench::make_records(n));
    dialog->build_overlap();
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
    ->Arg(100)
    ->Arg(250)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_OverlapScrollPage)->Arg(500)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("pelorin.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
