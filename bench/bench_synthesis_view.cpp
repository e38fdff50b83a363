// The synthesis matrix dialog: from "Build matrix" to the painted table over
// 250 to 10,000 visible articles (the build runs on a worker while the window
// serves events; goal: under 1 s at 10,000), and a change of the occurrence
// filter (goal: under 50 ms). Wall and processor time (all threads), and the
// longest time the interface thread was busy in one go (max_stall_ms, goal:
// under 50 ms).

#include "bench_evidence_views.h"
#include "bench_support.h"
#include "matrices/synthesis_matrix_dialog.h"

#include <QComboBox>
#include <QPointer>
#include <QTableView>

#include <benchmark/benchmark.h>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

ui::SynthesisMatrixDialog *open_view(const QList<JournalReview> &records)
{
    ui::EvidenceContext ctx;
    ctx.get_visible_articles = [records] { return records; };
    auto *dialog = new ui::SynthesisMatrixDialog(ctx);
    dialog->show();
    QApplication::processEvents();
    return dialog;
}

void paint(ui::SynthesisMatrixDialog *dialog)
{
    dialog->findChild<QTableView *>(QStringLiteral("matrixTable"))->viewport()->repaint();
}

// range(1): 0 = theory x method (the default axes), 1 = constructs x key findings.
void BM_SynthesisBuildToPainted(benchmark::State &state)
{
    const int n = int(state.range(0));
    QPointer<ui::SynthesisMatrixDialog> dialog = open_view(bench::make_records(n));
    if (state.range(1) == 1) {
        auto *rows = dialog->findChild<QComboBox *>(QStringLiteral("rowFieldPicker"));
        auto *cols = dialog->findChild<QComboBox *>(QStringLiteral("columnFieldPicker"));
        rows->setCurrentIndex(rows->findData(QStringLiteral("constructs")));
        cols->setCurrentIndex(cols->findData(QStringLiteral("key_findings")));
    }
    bench::StallMeter stall;
    for (auto _ : state) {
        stall.run([&] { dialog->build_matrix(); }, [&] { return dialog->is_building(); });
        stall.run([&] { paint(dialog); });
    }
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
    state.counters["rows"] = double(dialog->base_result()->rows.size());
    state.counters["cols"] = double(dialog->base_result()->cols.size());
    state.SetComplexityN(n);
    delete dialog.data();
}

void BM_SynthesisFilterChange(benchmark::State &state)
{
    const int n = int(state.range(0));
    QPointer<ui::SynthesisMatrixDialog> dialog = open_view(bench::make_records(n));
    dialog->build_matrix();
    auto *picker = dialog->findChild<QComboBox *>(QStringLiteral("occurrencePicker"));
    while (dialog->is_building())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    int step = 0;
    bench::StallMeter stall;
    for (auto _ : state) {
        stall.run([&] {
            picker->setCurrentIndex(++step % 2); // "All" and "2+" in turn
            paint(dialog);
        });
    }
    state.counters["max_stall_ms"] = stall.longest_ms();
    state.counters["max_stall_cpu_ms"] = stall.longest_cpu_ms();
    state.SetComplexityN(n);
    delete dialog.data();
}

} // namespace

BENCHMARK(BM_SynthesisBuildToPainted)
    ->ArgsProduct({{250, 1000, 2000, 10000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SynthesisBuildToPainted)
    ->ArgsProduct({{1000, 10000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_SynthesisFilterChange)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

int main(int argc, char **argv)
{
    return bench::run_window_benchmarks(argc, argv);
}
