/*
 * Shared helpers for the benchmark programs: they generate random word text, fill journal_reviews
 * with synthetic articles, read memory figures from /proc, and host the window benchmarks. Both
 * insert functions take all text from a seeded QRandomGenerator through random_words. They write
 * rows through one prepared statement inside a single session transaction, committed once at the
 * end. run_window_benchmarks sets up the platform, application object, logging, credentials and
 * prompts before the benchmarks run. Afterwards it calls the caller's cleanup, then disposes the
 * database and clears the credential store while the application object still exists.
 */
#include "bench_support.h"

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "common/prompts.h"
#include "memory_credential_store.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "store/statement.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

namespace pelorin::bench {

// Appends words until the length reaches target_length, so the result overshoots by up to one word
// plus its separator. With target 10 and draws "trust", "the", "of" it builds "trust the of" (12
// characters). A target_length of 0 or less returns an empty string.
QString random_words(QRandomGenerator &random, const QStringList &vocabulary, int target_length, WordStyle style)
{
    QString text;
    text.reserve(target_length + 16);
    while (text.size() < target_length) {
        if (!text.isEmpty()) {
            // A line_break_one_in of 0 or less turns breaks off; otherwise each separator becomes
            // a newline plus two spaces with a chance of 1 in that value.
            const bool line_break = style.line_break_one_in > 0 && random.bounded(style.line_break_one_in) == 0;
            text += line_break ? QStringLiteral("\n  ") : QStringLiteral(" ");
        }
        text += vocabulary.at(random.bounded(int(vocabulary.size())));
    }
    if (style.capitalise && !text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

const QStringList &review_vocabulary()
{
    // Built once on the first call and returned by reference; it mixes topic words with short
    // function words.
    static const QStringList words = {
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
    return words;
}

void insert_review_articles(int count, const ReviewArticles &articles)
{
    // With the fixed seed, every call with the same count, vocabulary and break rate writes the
    // same text.
    QRandomGenerator random(42);
    const auto text = [&](int length, bool capitalise = false) {
        return random_words(random, articles.vocabulary, length, {capitalise, articles.line_break_one_in});
    };
    Session session;
    session.begin();
    Statement insert = session.prepare(
        "INSERT INTO journal_reviews (title, authors, year, journal, reference, summary, identified_research_gaps,"
        " research_problem, theories_frameworks, key_constructs_concepts, methodology, key_findings, flagged,"
        " pdf_path)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    for (int i = 0; i < count; ++i) {
        insert.reset();
        // Lengths are character targets for random_words; the text calls and the year draw share
        // one generator, so reordering the binds changes the content.
        insert.bind(1, text(90, true));
        insert.bind(2, QStringLiteral("Smith, J. (Harvard), Lee, K. (MIT), Park, S. (Seoul National University)"));
        insert.bind(3, QString::number(1990 + random.bounded(35)));
        insert.bind(4, text(35, true));
        insert.bind(5, text(220));
        insert.bind(6, text(900));
        insert.bind(7, text(450));
        insert.bind(8, text(300));
        insert.bind(9, text(150));
        insert.bind(10, text(200));
        insert.bind(11, text(350));
        insert.bind(12, text(700));
        // Every tenth article (i = 0, 10, 20, …) is flagged, which is 1,000 of 10,000.
        insert.bind_bool(13, i % 10 == 0);
        if (articles.with_pdf_path)
            insert.bind(14, QStringLiteral("ab/cd/abcd%1.pdf").arg(i));
        else
            insert.bind_null(14);
        insert.run();
    }
    session.commit();
}

void insert_stored_articles(int count, const QStringList &vocabulary)
{
    // Seeded with count, so different article counts produce different text.
    QRandomGenerator random(count);
    const auto text = [&](int length) { return random_words(random, vocabulary, length); };
    Session session;
    session.begin();
    Statement insert
        = session.prepare("INSERT INTO journal_reviews (title, authors, year, journal, reference, summary, "
                          "identified_research_gaps, research_problem, theories_frameworks, key_constructs_concepts, "
                          "methodology, key_findings, flagged, pdf_path, pdf_size, pdf_sha256, is_external) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, 1);");
    for (int i = 0; i < count; ++i) {
        insert.bind(1, QString(QStringLiteral("Study %1: ").arg(i) + text(90)));
        insert.bind(2, QStringLiteral("Author%1, A., Second, B., Third, C.").arg(i));
        insert.bind(3, QString::number(1990 + i % 35));
        insert.bind(4, text(40));
        insert.bind(5, QString(text(220) + QStringLiteral(" https://doi.org/10.1000/%1").arg(i)));
        // Columns 6 to 12, from summary to key_findings, each get 300 to 599 characters.
        for (int field = 6; field <= 12; ++field)
            insert.bind(field, text(300 + random.bounded(300)));
        // Two hex digit pairs from the index, then the decimal index: i = 300 gives
        // "2c/01/300.pdf".
        insert.bind(13,
            QStringLiteral("%1/%2/%3.pdf")
                .arg(i % 256, 2, 16, QLatin1Char('0'))
                .arg(i / 256 % 256, 2, 16, QLatin1Char('0'))
                .arg(i));
        insert.bind(14, qint64(500000 + i));
        // The index as 64 zero-padded hex digits, distinct for each row; i = 255 ends in "ff".
        insert.bind(15, QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')));
        insert.run();
        insert.reset();
    }
    session.commit();
}

// Returns the named status field in MB, since the file reports kB, or -1 if the file cannot be
// read or the field is absent; "VmHWM:  204800 kB" gives 200.0.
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

void reset_peak_resident()
{
    // Writing 5 to clear_refs resets the peak resident size to the current one; if the file cannot
    // be opened nothing changes.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

int run_window_benchmarks(int argc, char **argv, const std::function<void()> &before_exit)
{
    // Set only when unset or empty, so a platform the caller chose is kept; it must be in place
    // before QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Windows log every fill, filter and save at INFO.
    QLoggingCategory::setFilterRules(QStringLiteral("pelorin.info=false"));
    // Installs an in-memory credential store that holds an API key entry before any benchmark
    // runs.
    auto keyring = std::make_shared<MemoryCredentialStore>();
    keyring->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-bench-key"));
    set_credential_store(keyring);
    ui::Prompts::set_scripted(true);
    // Runs after QApplication has taken its own arguments, and parses the benchmark flags from
    // what is left.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleanup such as dropping a fixture's windows runs here, while app still exists and before
    // the database is disposed.
    if (before_exit)
        before_exit();
    dispose_db();
    set_credential_store(nullptr);
    return 0;
}

} // namespace pelorin::bench
