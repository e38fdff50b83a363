/*
 * Builds reproducible synthetic synthesis rows for the evidence benchmarks, and reads this
 * process's memory use from /proc. make_rows seeds one QRandomGenerator and takes each row's
 * random fields from it in a fixed sequence. The pools, method_text and findings_text all consume
 * that same stream, so adding a draw anywhere changes every later row. The pools are rebuilt on
 * each call and afterwards only read. memory_status and reset_peak_memory are independent of the
 * rows: a caller resets the peak, runs the work, then reads VmHWM to see the peak that work added.
 */
#pragma once

// Deterministic article sets with realistic field values for the evidence
// builders' benchmarks: several theories and constructs per article, sentences
// of methodology and findings, journal names.

#include "store/projection_rows.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <vector>

namespace pelorin::bench {

// Returns one entry chosen uniformly; bounded(n) yields 0 to n - 1, so the pool must not be empty.
inline QString pick(QRandomGenerator &rng, const QStringList &pool)
{
    return pool.at(rng.bounded(pool.size()));
}

inline QStringList theory_pool()
{
    // Holds several spellings of one model, such as a full name with its abbreviation next to a
    // lower-case form.
    QStringList pool = {
        QStringLiteral("Technology Acceptance Model (TAM)"),
        QStringLiteral("technology acceptance model"),
        QStringLiteral("UTAUT"),
        QStringLiteral("UTAUT2"),
        QStringLiteral("Theory of planned behaviour"),
        QStringLiteral("theory of reasoned action"),
        QStringLiteral("Diffusion of Innovations"),
        QStringLiteral("Resource-based view"),
        QStringLiteral("Institutional theory"),
        QStringLiteral("Stakeholder theory"),
        QStringLiteral("Social cognitive theory"),
        QStringLiteral("Expectation-confirmation model"),
        QStringLiteral("DeLone & McLean IS success model"),
        QStringLiteral("Task-technology fit"),
        QStringLiteral("Protection motivation theory"),
        QStringLiteral("Dynamic capabilities"),
        QStringLiteral("Agency theory"),
        QStringLiteral("Signalling theory"),
    };
    const QStringList qualifiers = {QStringLiteral("extended"), QStringLiteral("integrated"),
        QStringLiteral("modified"), QStringLiteral("contextualised")};
    // The size is read once, before appending. Reading pool.size() in the loop condition would
    // also walk the appended variants, and the loop would never end. Each of the 18 base names
    // gets four prefixed forms, such as "extended UTAUT", giving 18 + 72 entries.
    const int base = int(pool.size());
    for (int i = 0; i < base; ++i) {
        for (const QString &q : qualifiers)
            pool.append(q + u' ' + pool.at(i));
    }
    return pool; // 90 variants
}

inline QStringList construct_pool()
{
    const QStringList heads = {
        QStringLiteral("perceived usefulness"),
        QStringLiteral("perceived ease of use"),
        QStringLiteral("trust"),
        QStringLiteral("behavioural intention"),
        QStringLiteral("social influence"),
        QStringLiteral("facilitating conditions"),
        QStringLiteral("privacy concern"),
        QStringLiteral("satisfaction"),
        QStringLiteral("performance expectancy"),
        QStringLiteral("effort expectancy"),
        QStringLiteral("habit"),
        QStringLiteral("hedonic motivation"),
        QStringLiteral("perceived risk"),
        QStringLiteral("self-efficacy"),
        QStringLiteral("organisational readiness"),
        QStringLiteral("top management support"),
        QStringLiteral("absorptive capacity"),
        QStringLiteral("digital literacy"),
        QStringLiteral("eWOM"),
        QStringLiteral("firm performance"),
    };
    // The empty scope keeps each bare head in the pool; 20 heads times 10 scopes gives phrases
    // such as "trust in SMEs".
    const QStringList scopes
        = {QString(), QStringLiteral(" of employees"), QStringLiteral(" of customers"), QStringLiteral(" in SMEs"),
            QStringLiteral(" (PU)"), QStringLiteral(" of managers"), QStringLiteral(" in hospitals"),
            QStringLiteral(" among students"), QStringLiteral(" online"), QStringLiteral(" over time")};
    QStringList pool;
    for (const QString &h : heads) {
        for (const QString &s : scopes)
            pool.append(h + s);
    }
    return pool; // 200 variants
}

// Fills one design sentence: %1 becomes a count from 20 to 899, since bounded's upper bound is
// exclusive, and %2 becomes a setting. It then appends the fixed analysis sentence, giving for
// example "Semi-structured interviews with 57 practitioners in Indian banks. Data were ...".
inline QString method_text(QRandomGenerator &rng)
{
    const QStringList designs = {
        QStringLiteral("A cross-sectional survey of %1 managers in %2 was conducted"),
        QStringLiteral("Semi-structured interviews with %1 practitioners in %2"),
        QStringLiteral("A longitudinal study following %1 firms in %2 over three years"),
        QStringLiteral("Systematic literature review of %1 articles on %2"),
        QStringLiteral("Mixed methods design combining a survey of %1 users in %2 with focus groups"),
        QStringLiteral("A laboratory experiment with %1 participants recruited from %2"),
        QStringLiteral("Multiple case study of %1 organisations in %2 (n = 12)"),
        QStringLiteral("Structural equation modelling of panel data from %1 households in %2"),
    };
    const QStringList places = {QStringLiteral("Kenyan SMEs"), QStringLiteral("German hospitals"),
        QStringLiteral("Chinese universities"), QStringLiteral("the UK public sector"),
        QStringLiteral("Brazilian retail"), QStringLiteral("Australian mining firms"), QStringLiteral("Indian banks"),
        QStringLiteral("US construction companies")};
    const QString first = pick(rng, designs).arg(rng.bounded(20, 900)).arg(pick(rng, places));
    return first + QStringLiteral(". Data were analysed with PLS-SEM and thematic analysis where appropriate.");
}

// Writes two or three sentences (bounded(2, 4)). Each names two constructs from the caller's pool,
// which may be the same one, and a beta from 0.10 to 0.79. The sentences are joined with "; " and
// end in one full stop.
inline QString findings_text(QRandomGenerator &rng, const QStringList &constructs)
{
    QStringList sentences;
    for (int k = rng.bounded(2, 4); k > 0; --k) {
        sentences.append(QStringLiteral("The results show that %1 strongly predicts %2 (beta = 0.%3)")
                             .arg(pick(rng, constructs), pick(rng, constructs))
                             .arg(rng.bounded(10, 80)));
    }
    return sentences.join(QStringLiteral("; ")) + u'.';
}

inline QStringList journal_pool()
{
    return {QStringLiteral("International Journal of Information Management"),
        QStringLiteral("Information Systems Research"), QStringLiteral("MIS Quarterly"),
        QStringLiteral("Studies in Higher Education"), QStringLiteral("BMC Healthcare Services Research"),
        QStringLiteral("Construction Management and Economics"), QStringLiteral("Resources Policy"),
        QStringLiteral("Technological Forecasting and Social Change"), QStringLiteral("Public Sector Review"),
        QStringLiteral("Computers in Human Behavior"), QStringLiteral("Electronic Markets"),
        QStringLiteral("Decision Support Systems")};
}

// n synthesis projection rows; the same seed gives the same rows.
inline std::vector<ArticleForMatrix> make_rows(int n, quint32 seed = 4242)
{
    QRandomGenerator rng(seed);
    const QStringList theories = theory_pool();
    const QStringList constructs = construct_pool();
    const QStringList journals = journal_pool();
    const QStringList surnames = {QStringLiteral("Smith"), QStringLiteral("Chen"), QStringLiteral("Okafor"),
        QStringLiteral("Müller"), QStringLiteral("Rossi"), QStringLiteral("Kim"), QStringLiteral("García"),
        QStringLiteral("Nguyen"), QStringLiteral("Patel")};
    std::vector<ArticleForMatrix> rows;
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        ArticleForMatrix r;
        // Ids run from 1 to n, and the title embeds the same number without a draw.
        r.id = i + 1;
        r.authors = pick(rng, surnames) + QStringLiteral(", A., ") + pick(rng, surnames) + QStringLiteral(", B.");
        // Years run from 2005 to 2024 and are stored as text, like the other fields.
        r.year = QString::number(rng.bounded(2005, 2025));
        r.title = QStringLiteral("Study %1 of digital adoption").arg(i + 1);
        // Takes the text before the first comma, which is the first surname: authors "Chen, A.,
        // Patel, B." with year 2011 give "Chen (2011)".
        r.citation = r.authors.section(u',', 0, 0) + QStringLiteral(" (") + r.year + u')';
        QStringList t;
        // Each article gets two to four theories and, below, three to six constructs; picks can
        // repeat within one article.
        for (int k = rng.bounded(2, 5); k > 0; --k)
            t.append(pick(rng, theories));
        r.theory = t.join(QStringLiteral("; "));
        QStringList c;
        for (int k = rng.bounded(3, 7); k > 0; --k)
            c.append(pick(rng, constructs));
        r.constructs = c.join(QStringLiteral("; "));
        r.method = method_text(rng);
        r.context = pick(rng, journals);
        // Findings draw from the whole construct pool, not from this article's own list, so a
        // finding can name constructs that are absent from r.constructs.
        r.key_findings = findings_text(rng, constructs);
        r.research_gap = QStringLiteral("The authors explicitly identify a lack of research on %1 in %2.")
                             .arg(pick(rng, constructs), pick(rng, journals));
        rows.push_back(r);
    }
    return rows;
}

// Resident and peak resident memory of this process in kB.
struct MemoryStatus
{
    // Both stay 0 when the status file cannot be read or a line is missing.
    long rss_kb = 0;
    long hwm_kb = 0;
};

inline MemoryStatus memory_status()
{
    MemoryStatus status;
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return status;
    // Each matching line looks like "VmRSS:   123456 kB". mid(6) drops the six-character label,
    // and trimming plus the first space-separated token leave "123456". toLong gives 0 if that
    // token is not a number.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            status.rss_kb = line.mid(6).trimmed().split(' ').value(0).toLong();
        else if (line.startsWith("VmHWM:"))
            status.hwm_kb = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return status;
}

// Starts the peak resident size (VmHWM) again from the current size, so that
// a benchmark can report the peak it added.
inline void reset_peak_memory()
{
    // If the file cannot be opened the peak is left unchanged, so a later VmHWM reading still
    // includes earlier peaks.
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

} // namespace pelorin::bench
