// Exporting the visible articles to RIS and BibTeX. Goal: 10,000 articles of
// realistic size (a summary of about 1,200 characters, six other review
// fields of a few hundred, three to six authors, a reference with a DOI and,
// for most records, a stored PDF that is linked) written in under 1 s per
// format, file write included.

#include "bench_support.h"
#include "test_env.h"

#include "config/config.h"
#include "export/bibtex_writer.h"
#include "export/ris_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace pelorin;

namespace {

const QStringList WORDS = {
    QStringLiteral("adoption"),
    QStringLiteral("digital"),
    QStringLiteral("platform"),
    QStringLiteral("trust"),
    QStringLiteral("institutional"),
    QStringLiteral("capability"),
    QStringLiteral("survey"),
    QStringLiteral("firms"),
    QStringLiteral("evidence"),
    QStringLiteral("framework"),
    QStringLiteral("the"),
    QStringLiteral("of"),
    QStringLiteral("and"),
    QStringLiteral("in"),
    QStringLiteral("performance"),
    QStringLiteral("resilience"),
    QStringLiteral("supply_chain"),
    QStringLiteral("R&D"),
    QStringLiteral("50%"),
    QStringLiteral("{braced}"),
    QStringLiteral("\u00e9quipe"),
    QStringLiteral("regression"),
    QStringLiteral("managers"),
    QStringLiteral("effect"),
};

const QStringList SURNAMES = {QStringLiteral("Smith"), QStringLiteral("M\u00fcller"), QStringLiteral("Chen"),
    QStringLiteral("Rossi"), QStringLiteral("van der Berg"), QStringLiteral("\u00d8rsted"),
    QStringLiteral("Garc\u00eda"), QStringLiteral("Okafor"), QStringLiteral("Kim"), QStringLiteral("Nguyen")};

// Keeps the test environment alive in the static below, so the storage folder and the PDF files
// made in it exist for every run of the benchmark.
struct Library
{
    std::unique_ptr<testing::TestEnvironment> env;
    QList<JournalReview> records;
};

// 10,000 records; four in five have a stored PDF in the storage folder.
Library &library()
{
    // Built once, on first use. The generator's fixed seed of 17 gives the same 10,000 records on
    // every run.
    static Library lib = [] {
        Library l;
        l.env = std::make_unique<testing::TestEnvironment>();
        QRandomGenerator rng(17);
        const QDir storage(config::storage_dir());
        for (int i = 0; i < 10000; ++i) {
            JournalReview r;
            r.id = i + 1;
            r.title = bench::random_words(rng, WORDS, 110);
            QStringList authors;
            // bounded(4) yields 0 to 3, so each record has three to six authors.
            const int n = 3 + int(rng.bounded(4));
            for (int a = 0; a < n; ++a)
                authors.append(SURNAMES.at(rng.bounded(SURNAMES.size())) + QStringLiteral(", ")
                    + QChar(u'A' + rng.bounded(26)) + QStringLiteral("."));
            // All but the last author are joined with commas, then ", & " and the last; for three
            // authors that gives "Smith, A., Chen, B., & Kim, C.".
            r.authors = authors.mid(0, n - 1).join(QStringLiteral(", ")) + QStringLiteral(", & ") + authors.constLast();
            // Years fall between 1990 and 2024.
            r.year = QString::number(1990 + rng.bounded(35));
            r.journal = bench::random_words(rng, WORDS, 40);
            // The year is dereferenced just after it is set above. The DOI prefix runs from
            // 10.1000 to 10.9999, and the record's index as suffix keeps each DOI distinct.
            r.reference = r.authors + QStringLiteral(" (") + *r.year + QStringLiteral("). ") + r.title
                + QStringLiteral(". https://doi.org/10.") + QString::number(1000 + rng.bounded(9000)) + u'/'
                + QString::number(i);
            r.summary = bench::random_words(rng, WORDS, 1200);
            r.identified_research_gaps = bench::random_words(rng, WORDS, 300);
            r.research_problem = bench::random_words(rng, WORDS, 300);
            r.theories_frameworks
                = bench::random_words(rng, WORDS, 60) + QStringLiteral("; ") + bench::random_words(rng, WORDS, 60);
            r.key_constructs_concepts = bench::random_words(rng, WORDS, 40) + QStringLiteral("; ")
                + bench::random_words(rng, WORDS, 40) + QStringLiteral("; ") + bench::random_words(rng, WORDS, 40);
            r.methodology = bench::random_words(rng, WORDS, 250);
            r.key_findings = bench::random_words(rng, WORDS, 400);
            // Every record whose index is not a multiple of five gets a PDF: 8,000 of the 10,000.
            if (i % 5 != 0) {
                // The path has two two-digit hex folders, then the index; for i = 37 it is
                // "05/02/37.pdf" (37 % 16 = 5, 37 % 7 = 2).
                const QString relative = QStringLiteral("%1/%2/%3.pdf")
                                             .arg(i % 16, 2, 16, QLatin1Char('0'))
                                             .arg(i % 7, 2, 16, QLatin1Char('0'))
                                             .arg(i);
                const QString absolute = storage.filePath(relative);
                QDir().mkpath(QFileInfo(absolute).absolutePath());
                QFile file(absolute);
                // Opening for writing creates the file; it stays empty.
                if (file.open(QIODevice::WriteOnly))
                    file.close();
                // The record stores the path relative to the storage folder, not the absolute one.
                r.pdf_path = relative;
            }
            l.records.append(r);
        }
        return l;
    }();
    return lib;
}

// range(0): 0 = RIS, 1 = BibTeX.
void BM_ExportFile(benchmark::State &state)
{
    // The records are built outside the timed loop, so only the export itself is measured.
    const QList<JournalReview> &records = library().records;
    QTemporaryDir dir;
    // range(0) is 1 for BibTeX and 0 for RIS.
    const bool bib = state.range(0) == 1;
    const QString path
        = dir.filePath(bib ? QStringLiteral("pelorin_library.bib") : QStringLiteral("pelorin_library.ris"));
    // Each iteration rewrites the same file, so the measured time includes writing it to disk.
    for (auto _ : state) {
        if (bib)
            bibtex::write_bibtex_file(path, records);
        else
            ris::write_ris_file(path, records);
    }
    state.SetLabel(bib ? "BibTeX" : "RIS");
    state.counters["articles"] = double(records.size());
    // The size of the file the last iteration wrote.
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}

} // namespace

// Real time rather than processor time is reported, so time spent waiting on the disk counts;
// MinTime(1.0) repeats the export for at least a second of measurement.
BENCHMARK(BM_ExportFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
