// PDF reading costs: the full text against `mutool draw -D -F txt` on the same
// file, and the title guess plus DOI scan that the duplicate checks run before
// any analysis request.

#include "pdf/pdf_handler.h"

#include "pdf_fixtures.h"
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace pelorin;

namespace {

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// The 51-page real article when the shared folder has it, else a generated
// 40-page text PDF.
const QString &long_pdf()
{
    static const QString path = [] {
        const QString shared = testing::shared_dir();
        const QString real = shared + QStringLiteral("/realpdfs/14_bates2015_lme4_jss_LONG.pdf");
        if (!shared.isEmpty() && QFile::exists(real))
            return real;
        const QString generated = scratch().filePath(QStringLiteral("long.pdf"));
        return testing::write_long_text_pdf(generated, 40) ? generated : QString();
    }();
    return path;
}

const QString &generated_40_pages()
{
    static const QString path = [] {
        const QString generated = scratch().filePath(QStringLiteral("generated-40.pdf"));
        return testing::write_long_text_pdf(generated, 40) ? generated : QString();
    }();
    return path;
}

const QString &large_pdf()
{
    static const QString path = [] {
        const QString generated = scratch().filePath(QStringLiteral("large.pdf"));
        return testing::write_large_pdf(generated, 5 * 1024 * 1024) ? generated : QString();
    }();
    return path;
}

const QString &mutool()
{
    static const QString path = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    return path;
}

// Wall time of one `mutool draw -D -F txt -o /dev/null <file>` run (the same
// work as the extraction: no display list), process start included; negative
// on failure.
double run_mutool_seconds(const QString &file)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(mutool(),
        {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-D"), QStringLiteral("-F"),
            QStringLiteral("txt"), QStringLiteral("-o"), QStringLiteral("/dev/null"), file});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return -1;
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

const QString &file_for(const benchmark::State &state)
{
    return state.range(0) == 0 ? long_pdf() : generated_40_pages();
}

void BM_FullText(benchmark::State &state)
{
    const QString &file = file_for(state);
    if (file.isEmpty()) {
        state.SkipWithError("could not prepare the PDF");
        return;
    }
    state.SetLabel(QFileInfo(file).fileName().toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(extract_text_from_pdf(file));
}
BENCHMARK(BM_FullText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FullText_Mutool(benchmark::State &state)
{
    const QString &file = file_for(state);
    if (file.isEmpty() || mutool().isEmpty()) {
        state.SkipWithError("mutool or the PDF is not available");
        return;
    }
    state.SetLabel(QFileInfo(file).fileName().toStdString());
    for (auto _ : state) {
        if (run_mutool_seconds(file) < 0) {
            state.SkipWithError("mutool failed");
            return;
        }
    }
}
BENCHMARK(BM_FullText_Mutool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both on the same file in alternation, so that machine load hits both alike;
// "ratio" must stay at or below 1.3.
void BM_FullText_VersusMutool(benchmark::State &state)
{
    const QString &file = file_for(state);
    if (file.isEmpty() || mutool().isEmpty()) {
        state.SkipWithError("mutool or the PDF is not available");
        return;
    }
    state.SetLabel(QFileInfo(file).fileName().toStdString());
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(extract_text_from_pdf(file));
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const double reference = run_mutool_seconds(file);
        if (reference < 0) {
            state.SkipWithError("mutool failed");
            return;
        }
        ours += elapsed;
        theirs += reference;
        state.SetIterationTime(elapsed + reference);
    }
    state.counters["pelorin_ms"] = benchmark::Counter(ours * 1000 / static_cast<double>(state.iterations()));
    state.counters["mutool_ms"] = benchmark::Counter(theirs * 1000 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
}
BENCHMARK(BM_FullText_VersusMutool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// What the duplicate checks read before a review: the title guess, then the
// first two pages scanned for a DOI.
void BM_DuplicateChecks_5MB(benchmark::State &state)
{
    const QString &file = large_pdf();
    if (file.isEmpty()) {
        state.SkipWithError("could not generate the 5 MB PDF");
        return;
    }
    state.counters["file_MB"] = benchmark::Counter(static_cast<double>(QFileInfo(file).size()) / (1024.0 * 1024.0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(extract_title_from_pdf(file));
        benchmark::DoNotOptimize(extract_doi_from_text(extract_text_first_pages(file, 2)));
    }
}
BENCHMARK(BM_DuplicateChecks_5MB)->Unit(benchmark::kMillisecond);

// Everything a review reads from its file: the three separate calls (three
// opens, the first pages read three times) against the single-open read.
void BM_ReviewReads(benchmark::State &state)
{
    const QString &file = long_pdf();
    if (file.isEmpty()) {
        state.SkipWithError("could not prepare the PDF");
        return;
    }
    state.SetLabel(state.range(0) == 0 ? "three calls" : "read_pdf_for_review");
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(extract_title_from_pdf(file));
            benchmark::DoNotOptimize(extract_doi_from_text(extract_text_first_pages(file, 2)));
            benchmark::DoNotOptimize(extract_text_from_pdf(file));
        } else {
            benchmark::DoNotOptimize(read_pdf_for_review(file));
        }
    }
}
BENCHMARK(BM_ReviewReads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // QPdfWriter needs fonts for the generated files
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
