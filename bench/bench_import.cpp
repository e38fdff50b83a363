// Reading a reference manager's library before an import. Goal: a .bib of
// 10,000 realistic entries (LaTeX accents, an abstract of about 1,000
// characters, a DOI and a file link to a PDF of its own) parsed and listed
// (each PDF found, checked and hashed, each entry looked up in the library)
// in under 2 s, with the process's resident memory under 200 MB.

#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "import/bibtex_import.h"
#include "import/import_scan.h"
#include "store/db_handler.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <memory>

using namespace pelorin;

namespace {

// Each entry gets its own PDF, so this count sets both the number of .bib records and the number
// of files written at setup.
constexpr int ENTRIES = 10000;

QString words(QRandomGenerator &rng, int approx_chars)
{
    // Some words carry LaTeX accent or escape markup, so the parser's unescaping runs all through
    // titles and abstracts.
    static const QStringList vocabulary = {
        QStringLiteral("engagement"),
        QStringLiteral("teams"),
        QStringLiteral("trust"),
        QStringLiteral("learning"),
        QStringLiteral("the"),
        QStringLiteral("of"),
        QStringLiteral("and"),
        QStringLiteral("{\\\"u}ber"),
        QStringLiteral("\\'{e}quipe"),
        QStringLiteral("R{\\&}D"),
        QStringLiteral("performance"),
        QStringLiteral("survey"),
    };
    QString text;
    // Whole words are appended until the length reaches the target, so the text can overshoot by
    // one word. trimmed() then drops the trailing space; for a target of 20 the result is at least
    // 19 characters.
    while (text.size() < approx_chars)
        text += vocabulary.at(static_cast<int>(rng.bounded(vocabulary.size()))) + u' ';
    return text.trimmed();
}

// The library file and its PDFs, made once for every run.
struct Library
{
    // Owned here so the environment lives as long as the static Library, which is until the
    // process exits.
    std::unique_ptr<testing::TestEnvironment> env;
    QString bib;

    Library()
    {
        env = std::make_unique<testing::TestEnvironment>();
        config::ensure_storage_dirs();
        init_db();
        const QString folder = env->path() + QStringLiteral("/import");
        QDir().mkpath(folder + QStringLiteral("/files"));
        // A fixed seed yields the same library text in every run, so timings can be compared.
        QRandomGenerator rng(7);
        QByteArray text;
        for (int i = 0; i < ENTRIES; ++i) {
            const QString pdf = QStringLiteral("files/%1.pdf").arg(i);
            QFile file(folder + u'/' + pdf);
            file.open(QIODevice::WriteOnly);
            file.write(testing::pdf_like_bytes(16 * 1024, static_cast<quint32>(i)));
            // arg(i) fills every %1, in both the key and the DOI. Each later call fills the lowest
            // markers still open. The year cycles over 35 values: entry 40 gets 1990 + 5 = 1995.
            text += QStringLiteral("@article{key%1,\n  title = {%2},\n  author = {M{\\\"u}ller, Jan and Chen, Li and "
                                   "Rossi, Maria},\n  journal = {Journal of %3},\n  year = {%4},\n  doi = "
                                   "{10.1000/bench.%1},\n  abstract = {%5},\n  file = {:%6:PDF}\n}\n\n")
                        .arg(i)
                        .arg(words(rng, 90), words(rng, 20))
                        .arg(1990 + i % 35)
                        .arg(words(rng, 1000), pdf)
                        .toUtf8();
        }
        bib = folder + QStringLiteral("/library.bib");
        QFile out(bib);
        out.open(QIODevice::WriteOnly);
        out.write(text);
    }
};

// Built on first use, so setup happens once and before the timed loops, which fetch the path ahead
// of time.
Library &library()
{
    static Library instance;
    return instance;
}

// Returns the peak resident size in kB, or 0 where /proc is absent or has no VmHWM line.
long peak_resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

void BM_ParseAndListBibtex(benchmark::State &state)
{
    const QString bib = library().bib;
    int listed = 0;
    for (auto _ : state) {
        const ImportParse parse = read_bibtex_file(bib);
        const ImportListing listing = list_import(parse);
        listed = listing.with_pdf();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["entries_with_pdf"] = listed;
    // This is the peak for the whole process, so it includes building the fixture.
    state.counters["peak_rss_mb"] = static_cast<double>(peak_resident_kb()) / 1024.0;
}
BENCHMARK(BM_ParseAndListBibtex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseBibtexOnly(benchmark::State &state)
{
    const QString bib = library().bib;
    // Parsing alone; the gap to the combined benchmark gives the cost of listing.
    for (auto _ : state)
        benchmark::DoNotOptimize(read_bibtex_file(bib).entries.size());
}
BENCHMARK(BM_ParseBibtexOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
