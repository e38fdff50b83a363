/*
 * Builds eight journal-review records with hard inputs and pairs each with the fields an
 * independent reader of the exported file must recover. The hard inputs are TeX specials, CJK and
 * decomposed accents, et al., corporate and suffixed authors, odd years, several DOIs, and stored,
 * outside and missing PDFs. awkward_records returns the rows in a fixed table order, and the
 * record ids are not ascending; tests that check output by position, such as citation keys, depend
 * on both. records_of reduces the rows to the records handed to a writer, keeping that order, and
 * bibtex_keywords adapts the keyword expectations to BibTeX.
 */
#pragma once

// Awkward records shared by the RIS and BibTeX tests, with what a reader of
// the exported file must find in each.

#include "store/article.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelorin::testing {

// awkward_records fills these members by position, so inserting or reordering one shifts every
// expected value there. An empty string or list means the reader must find no such field.
struct ExpectedFields
{
    QString title;
    QStringList authors; // "Family, Given", "Family, Given, Suffix", "Family" or a corporate name
    QString year;
    QString journal;
    QString doi;
    QString abstract;
    QStringList notes; // the labelled review lines
    QStringList keywords; // as RIS keeps them (BibTeX turns commas inside one into spaces)
    // Set only for the row whose PDF exists inside the storage folder; the path leading outside
    // storage and the missing file both expect no file field.
    bool has_file = false;
    // Set when the stored authors end in et al.: BibTeX then expects a final others, while the
    // name list itself holds only the real people.
    bool et_al = false;
    QString date; // instead of the year: a range or a month
    QString volume;
    QString issue;
    QString first_page;
    QString last_page;
    QString url; // the DOI's address

    // The keywords as BibTeX writes them.
    QStringList bibtex_keywords() const
    {
        QStringList out;
        // Each keyword is taken by value, so replace works on a copy and keywords keeps the RIS
        // form; e.g. "Self-determination theory (Deci, 1985)" becomes "Self-determination theory
        // (Deci 1985)".
        for (QString keyword : keywords)
            out.append(keyword.replace(QStringLiteral(", "), QStringLiteral(" ")));
        return out;
    }
};

// name labels the row in failure messages, record is what the writer receives, and expected is
// what must be read back.
struct AwkwardRecord
{
    QString name;
    JournalReview record;
    ExpectedFields expected;
};

// A 5,000-character summary that mixes the characters both formats care about.
inline QString long_summary()
{
    // One sentence holding every BibTeX special together with non-ASCII text, so escaping is
    // exercised across the whole summary.
    const QString sentence = QStringLiteral("Trust {at} work \\ grows 5% & more $ # _ ~ ^ in Caf\u00e9 \u6DF1\u5EA6. ");
    QString text;
    // Repeats the sentence until the text has at least 5,000 characters, then cuts it to exactly
    // 5,000.
    while (text.size() < 5000)
        text += sentence;
    text.truncate(5000);
    // The cut can leave a space or a backslash last; it becomes x so the text ends on a plain
    // character, and the exact abstract comparison does not hinge on how a trailing space or a
    // lone final backslash is treated.
    if (text.endsWith(u' ') || text.endsWith(u'\\'))
        text[text.size() - 1] = u'x';
    return text;
}

// The records in table order. stored_pdf is the relative path of a PDF that
// the caller has placed in the storage folder.
inline QList<AwkwardRecord> awkward_records(const QString &stored_pdf)
{
    QList<AwkwardRecord> rows;
    {
        // The one row with a PDF inside storage, so has_file is true. The CRLF in the summary and
        // the LF in the methodology are expected as single spaces. The DOI comes from the
        // reference address without its final full stop. Keywords come from theories and
        // constructs split at semicolons, dropping empty pieces and the lower-case repeat of
        // Social exchange theory.
        JournalReview r;
        r.id = 1;
        r.title = QStringLiteral("Braces {in} titles \\ and a stray } brace");
        r.authors = QStringLiteral("Smith, J., Chen, L., & Rossi, M.");
        r.year = QStringLiteral("2020");
        r.journal = QStringLiteral("Research & Development: 100% Open");
        r.reference = QStringLiteral("Smith, J. (2020). Braces. https://doi.org/10.1016/J.JVB.2019.103376.");
        r.summary = QStringLiteral("Line one\r\nline two");
        r.identified_research_gaps = QStringLiteral("Gap");
        r.research_problem = QStringLiteral("Problem");
        r.theories_frameworks = QStringLiteral("Social exchange theory; Self-determination theory (Deci, 1985)");
        r.key_constructs_concepts = QStringLiteral("Trust; social exchange theory;;");
        r.methodology = QStringLiteral("Survey\nof 200 nurses");
        r.key_findings = QStringLiteral("Trust matters");
        r.pdf_path = stored_pdf;
        // *r.journal reads back the value set above; the journal also reappears as the Context
        // note.
        rows.append({QStringLiteral("braces and backslashes, stored PDF"), r,
            {r.title, {QStringLiteral("Smith, J."), QStringLiteral("Chen, L."), QStringLiteral("Rossi, M.")},
                QStringLiteral("2020"), *r.journal, QStringLiteral("10.1016/J.JVB.2019.103376"),
                QStringLiteral("Line one line two"),
                {QStringLiteral("Research gap: Gap"), QStringLiteral("Research problem: Problem"),
                    QStringLiteral(
                        "Theories / Frameworks: Social exchange theory; Self-determination theory (Deci, 1985)"),
                    QStringLiteral("Key Constructs / Concepts: Trust; social exchange theory;;"),
                    QStringLiteral("Methodology: Survey of 200 nurses"),
                    QStringLiteral("Context: Research & Development: 100% Open"),
                    QStringLiteral("Key findings: Trust matters")},
                {QStringLiteral("Social exchange theory"), QStringLiteral("Self-determination theory (Deci, 1985)"),
                    QStringLiteral("Trust")},
                true, false, {}, {}, {}, {}, {}, QStringLiteral("https://doi.org/10.1016/J.JVB.2019.103376")}});
    }
    {
        // Listed before id 2 although both are Muller 2020: the stored year 2020a is expected as
        // plain 2020, and in BibTeX the lower id takes the first letter, so this row becomes
        // muller2020b and the next muller2020a.
        JournalReview r;
        r.id = 3;
        r.title = QStringLiteral("Costs of $5: #tags, snake_case, ~tildes^ and 50% & more");
        r.authors = QStringLiteral("Muller, K.");
        r.year = QStringLiteral("2020a");
        r.journal = QStringLiteral("Journal of \"Quoted\" @ Things = Fun");
        rows.append({QStringLiteral("specials, key clash listed first"), r,
            {r.title, {QStringLiteral("Muller, K.")}, QStringLiteral("2020"), *r.journal, {}, {},
                {QStringLiteral("Context: Journal of \"Quoted\" @ Things = Fun")}, {}, false, false, {}, {}, {}, {}, {},
                {}}});
    }
    {
        // Accented and CJK text keeps its characters in every expected field; the third author has
        // no comma and is expected whole.
        JournalReview r;
        r.id = 2;
        r.title = QStringLiteral("Caf\u00e9 soci\u00e9t\u00e9 and \u6DF1\u5EA6\u5B66\u4E60");
        r.authors = QStringLiteral("M\u00fcller, J\u00fcrgen & \u00d8rsted, H. & \u738B\u5C0F\u660E");
        r.year = QStringLiteral("2020");
        r.journal = QStringLiteral("Zeitschrift f\u00fcr \u00d6konomie");
        r.theories_frameworks = QStringLiteral("Theory of planned behaviour (Ajzen, 1991)");
        rows.append({QStringLiteral("accents and CJK"), r,
            {r.title,
                {QStringLiteral("M\u00fcller, J\u00fcrgen"), QStringLiteral("\u00d8rsted, H."),
                    QStringLiteral("\u738B\u5C0F\u660E")},
                QStringLiteral("2020"), *r.journal, {}, {},
                {QStringLiteral("Theories / Frameworks: Theory of planned behaviour (Ajzen, 1991)"),
                    QStringLiteral("Context: Zeitschrift f\u00fcr \u00d6konomie")},
                {QStringLiteral("Theory of planned behaviour (Ajzen, 1991)")}, false, false, {}, {}, {}, {}, {}, {}}});
    }
    {
        // A year like c. 380 BC yields no year field, and a PDF path leading out of storage yields
        // no file field.
        JournalReview r;
        r.id = 4;
        r.title = QStringLiteral("The Republic");
        r.authors = QStringLiteral("Plato");
        r.year = QStringLiteral("c. 380 BC");
        r.pdf_path = QStringLiteral("../../outside.pdf");
        rows.append({QStringLiteral("single-name author, path outside storage"), r,
            {r.title, {QStringLiteral("Plato")}, {}, {}, {}, {}, {}, {}, false, false, {}, {}, {}, {}, {}, {}}});
    }
    {
        // No authors, no year, a reference without any DOI and a PDF path that names no file: only
        // the title is expected.
        JournalReview r;
        r.id = 5;
        r.title = QStringLiteral("Anonymous report");
        r.reference = QStringLiteral("Anonymous report. Without any identifier.");
        r.pdf_path = QStringLiteral("ab/cd/missing.pdf");
        rows.append({QStringLiteral("no authors, no year, missing PDF"), r,
            {r.title, {}, {}, {}, {}, {}, {}, {}, false, false, {}, {}, {}, {}, {}, {}}});
    }
    {
        // Full names joined by and are expected inverted. Of the two DOIs in the reference only
        // the first is expected, with its case kept and the trailing ); removed.
        JournalReview r;
        r.id = 6;
        r.title = QStringLiteral("A long summary");
        r.authors = QStringLiteral("Jane Smith and John Doe");
        r.year = QStringLiteral("2021");
        r.reference = QStringLiteral("See 10.1000/First.Doi); and doi:10.1000/second.doi");
        r.summary = long_summary();
        rows.append({QStringLiteral("5,000-character summary, two DOIs"), r,
            {r.title, {QStringLiteral("Smith, Jane"), QStringLiteral("Doe, John")}, QStringLiteral("2021"), {},
                QStringLiteral("10.1000/First.Doi"), long_summary(), {}, {}, false, false, {}, {}, {}, {}, {},
                QStringLiteral("https://doi.org/10.1000/First.Doi")}});
    }
    {
        // et al. sets et_al without adding a name. The range 2019-2020 moves to date as 2019/2020
        // and leaves year empty. Volume 12, issue 3 and pages 100 and 200 come from "12(3),
        // 100–200". The SICI DOI is kept verbatim while its url encodes < and > as %3C and %3E.
        JournalReview r;
        r.id = 7;
        r.title = QStringLiteral("The TAM and COVID-19: Evidence from McDonald's");
        r.authors = QStringLiteral("Smith, J., Chen, L., et al.");
        r.year = QStringLiteral("2019-2020");
        r.journal = QStringLiteral("Journal of Work");
        r.reference = QStringLiteral("Smith, J., Chen, L., et al. (2020). The TAM. Journal of Work, 12(3), "
                                     "100\u2013200. doi:10.1002/(SICI)1097-4571(199806)49:8<693::AID-ASI4>3.0.CO;2-0");
        r.theories_frameworks = QStringLiteral("Theory, with comma; R&D theory; a_b");
        r.key_findings = QStringLiteral("Fine");
        rows.append({QStringLiteral("et al., SICI DOI, year range, volume and pages"), r,
            {r.title, {QStringLiteral("Smith, J."), QStringLiteral("Chen, L.")}, {}, *r.journal,
                QStringLiteral("10.1002/(SICI)1097-4571(199806)49:8<693::AID-ASI4>3.0.CO;2-0"), {},
                {QStringLiteral("Theories / Frameworks: Theory, with comma; R&D theory; a_b"),
                    QStringLiteral("Context: Journal of Work"), QStringLiteral("Key findings: Fine")},
                {QStringLiteral("Theory, with comma"), QStringLiteral("R&D theory"), QStringLiteral("a_b")}, false,
                true, QStringLiteral("2019/2020"), QStringLiteral("12"), QStringLiteral("3"), QStringLiteral("100"),
                QStringLiteral("200"),
                QStringLiteral("https://doi.org/10.1002/(SICI)1097-4571(199806)49:8%3C693::AID-ASI4%3E3.0.CO;2-0")}});
    }
    {
        // Decomposed accents in the title and research problem are expected composed. The DOI is
        // read from an address: %3C and %3E decode to < and >, and #frag is dropped, while url
        // keeps the encoded form. Vol., No. and pp. supply volume, issue and pages, and 2021-03
        // stays a date.
        JournalReview r;
        r.id = 8;
        r.title = QStringLiteral("E\u0301cole and the WHO");
        r.authors = QStringLiteral("World Health Organization; King, M. L., Jr.");
        r.year = QStringLiteral("2021-03");
        r.reference = QStringLiteral("https://doi.org/10.1000/a_b%3Cc%3E#frag Vol. 7, No. 2, pp. 33\u201341");
        r.research_problem = QStringLiteral("Cafe\u0301 culture");
        rows.append({QStringLiteral("corporate author, suffix, decomposed accents, address DOI"), r,
            {QStringLiteral("\u00c9cole and the WHO"),
                {QStringLiteral("World Health Organization"), QStringLiteral("King, M. L., Jr.")}, {}, {},
                QStringLiteral("10.1000/a_b<c>"), {}, {QStringLiteral("Research problem: Caf\u00e9 culture")}, {},
                false, false, QStringLiteral("2021-03"), QStringLiteral("7"), QStringLiteral("2"), QStringLiteral("33"),
                QStringLiteral("41"), QStringLiteral("https://doi.org/10.1000/a_b%3Cc%3E")}});
    }
    return rows;
}

// Keeps row order, which the BibTeX test relies on when it matches output entries to rows by
// index.
inline QList<JournalReview> records_of(const QList<AwkwardRecord> &rows)
{
    QList<JournalReview> records;
    for (const AwkwardRecord &row : rows)
        records.append(row.record);
    return records;
}

} // namespace pelorin::testing
