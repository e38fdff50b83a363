// The synthesis matrix dialog on the interface thread: from "Build matrix" to
// the painted table over 250 to 2,000 visible articles (goal: under 250 ms at
// 2,000), and a change of the occurrence filter (goal: under 50 ms).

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
    for (auto _ : state) {
        dialog->build_matrix();
        paint(dialog);
    }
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
    int step = 0;
    for (auto _ : state) {
        picker->setCurrentIndex(++step % 2); // "All" and "2+" in turn
        paint(dialog);
    }
    state.SetComplexityN(n);
    delete dialog.data();
}

} // namespace

BENCHMARK(BM_SynthesisBuildToPainted)
    ->ArgsProduct({{250, 500, 1000, 2000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SynthesisBuildToPainted)->ArgsProduct({{250, 2000}, {1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynthesisFilterChange)->Arg(250)->Arg(2000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return bench::run_window_benchmarks(argc, argv);
}
