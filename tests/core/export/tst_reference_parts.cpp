/*
 * Tests the helpers that read a DOI and a volume, issue and page span out of free reference text,
 * and how the BibTeX and RIS writers place those parts and other record fields. Each data-driven
 * pair works the same way: a *_data slot adds named rows and the matching slot fetches one row per
 * run. Each case builds a JournalReview holding an id, a title and the fields under test. It then
 * searches the writer's text for exact lines, where BibTeX lines are indented by two spaces and
 * RIS lines end in "\r\n".
 */
#include "export/bibtex_writer.h"
#include "export/export_entry.h"
#include "export/reference_parts.h"
#include "export/ris_writer.h"

#include <QTest>

using namespace pelorin;
using namespace Qt::StringLiterals;

class TestReferenceParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void doi_forms_data();
    void doi_forms();
    void locations_data();
    void locations();
    void years_data();
    void years();
    void record_fields_in_both_writers();
};

void TestReferenceParts::doi_forms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("doi"); // as read, and RIS's DO
    QTest::addColumn<QString>("bibtex"); // BibTeX's doi field
    QTest::addColumn<QString>("url"); // RIS's UR
    QTest::addColumn<bool>("bibtex_url"); // whether BibTeX has the url field too

    const auto row
        = [](const char *name, const QString &text, const QString &doi, const QString &bibtex, const QString &url,
              bool bibtex_url) { QTest::newRow(name) << text << doi << bibtex << url << bibtex_url; };
    const QString sici = u"10.1002/(SICI)1097-4571(199806)49:8<693::AID-ASI4>3.0.CO;2-0"_s;
    // Angle brackets are percent-encoded only in the RIS address. BibTeX keeps the raw DOI and
    // gets no url field for it.
    row("SICI with angle brackets", u"doi:"_s + sici, sici, sici,
        u"https://doi.org/10.1002/(SICI)1097-4571(199806)49:8%3C693::AID-ASI4%3E3.0.CO;2-0"_s, false);
    // The percent escape is decoded in the DOI, but the address re-encodes the space as %20. The
    // #frag part is not kept in either.
    row("address: escapes decoded, fragment dropped", u"https://doi.org/10.1000/a_b%20c#frag"_s, u"10.1000/a_b c"_s,
        u"10.1000/a_b c"_s, u"https://doi.org/10.1000/a_b%20c"_s, false);
    // The DOI stops before the query and the sentence full stop, and the address is rebuilt on
    // doi.org.
    row("address with a query", u"See https://dx.doi.org/10.1234/X.Y?utm=1."_s, u"10.1234/X.Y"_s, u"10.1234/X.Y"_s,
        u"https://doi.org/10.1234/X.Y"_s, true);
    row("publisher address", u"https://www.tandfonline.com/doi/full/10.1080/0144%2F3410"_s, u"10.1080/0144/3410"_s,
        u"10.1080/0144/3410"_s, u"https://doi.org/10.1080/0144/3410"_s, true);
    row("letter case kept, sentence full stop dropped",
        u"Smith, J. (2020). Braces. https://doi.org/10.1016/J.JVB.2019.103376."_s, u"10.1016/J.JVB.2019.103376"_s,
        u"10.1016/J.JVB.2019.103376"_s, u"https://doi.org/10.1016/J.JVB.2019.103376"_s, true);
    // Only the first DOI is read, and the closing bracket after it is not part of it.
    row("unmatched closing bracket dropped", u"(see 10.1000/First.Doi); and doi:10.1000/second"_s,
        u"10.1000/First.Doi"_s, u"10.1000/First.Doi"_s, u"https://doi.org/10.1000/First.Doi"_s, true);
    row("matched brackets kept", u"DOI 10.1016/S0140-6736(20)30183-5, 2020"_s, u"10.1016/S0140-6736(20)30183-5"_s,
        u"10.1016/S0140-6736(20)30183-5"_s, u"https://doi.org/10.1016/S0140-6736(20)30183-5"_s, true);
    // The same DOI is written as \% in BibTeX and as %25 in the address.
    row("percent in a DOI escaped for LaTeX", u"doi:10.1000/50%off"_s, u"10.1000/50%off"_s, u"10.1000/50\\%off"_s,
        u"https://doi.org/10.1000/50%25off"_s, false);
    row("hash and underscore", u"doi: 10.1000/a#b_c"_s, u"10.1000/a#b_c"_s, u"10.1000/a#b_c"_s,
        u"https://doi.org/10.1000/a%23b_c"_s, false);
    row("in angle brackets", u"<https://doi.org/10.1000/xyz>"_s, u"10.1000/xyz"_s, u"10.1000/xyz"_s,
        u"https://doi.org/10.1000/xyz"_s, true);
    // The "10.1234" inside an ISBN is not taken as a DOI.
    row("none", u"Anonymous report. ISBN 978-0-10.1234"_s, {}, {}, {}, false);
}

void TestReferenceParts::doi_forms()
{
    QFETCH(QString, text);
    QFETCH(QString, doi);
    QFETCH(QString, bibtex);
    QFETCH(QString, url);
    QFETCH(bool, bibtex_url);
    QCOMPARE(read_doi(text), doi);

    JournalReview record;
    record.id = 1;
    record.title = u"T"_s;
    record.reference = text;
    const QString bib = QString::fromUtf8(bibtex::to_bibtex({record}, {}));
    const QString ris = QString::fromUtf8(ris::to_ris({record}, {}));
    // With no DOI, neither output may carry a DOI field, and the remaining checks do not apply.
    if (doi.isEmpty()) {
        QVERIFY(!bib.contains(u"doi ="));
        QVERIFY(!ris.contains(u"DO  -"));
        return;
    }
    QVERIFY2(bib.contains(u"  doi = {"_s + bibtex + u"}"), qPrintable(bib));
    // Together with the next line, this requires the exact url line when bibtex_url is set and no
    // url line at all otherwise.
    QCOMPARE(bib.contains(u"  url = {"_s + url + u"}"), bibtex_url);
    QCOMPARE(bib.contains(u"  url = "_s), bibtex_url);
    QVERIFY2(ris.contains(u"DO  - "_s + doi + u"\r\n"), qPrintable(ris));
    QVERIFY2(ris.contains(u"UR  - "_s + url + u"\r\n"), qPrintable(ris));
}

void TestReferenceParts::locations_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("parts"); // volume, issue, first page, last page

    QTest::newRow("APA en dash")
        << u"Smith, J. (2020). Trust. Journal of Work, 12(3), 100\u2013200. https://doi.org/10.1/x"_s
        << QStringList {u"12"_s, u"3"_s, u"100"_s, u"200"_s};
    QTest::newRow("APA hyphen, no issue")
        << u"Smith, J. (2020). Trust. J, 12, 100-200."_s << QStringList {u"12"_s, {}, u"100"_s, u"200"_s};
    // An article number fills the first page and leaves the last page empty.
    QTest::newRow("article number") << u"Chen, L. (2021). X. PLoS ONE, 16(4): e0249123."_s
                                    << QStringList {u"16"_s, u"4"_s, u"e0249123"_s, {}};
    QTest::newRow("labelled") << u"Rossi, M. Title. Journal, Vol. 7, No. 2, pp. 33\u201341."_s
                              << QStringList {u"7"_s, u"2"_s, u"33"_s, u"41"_s};
    // An issue range stays as the text "1-2" rather than being split.
    QTest::newRow("issue range") << u"Lee, K. (2019). T. J, 8(1-2), pp. 5-9."_s
                                 << QStringList {u"8"_s, u"1-2"_s, u"5"_s, u"9"_s};
    // The bracketed numbers inside a SICI DOI must not be read as volume or issue.
    QTest::newRow("SICI DOI is not a volume")
        << u"doi:10.1002/(SICI)1097-4571(199806)49:8<693::AID-ASI4>3.0.CO;2-0"_s << QStringList {{}, {}, {}, {}};
    QTest::newRow("nothing") << u"Anonymous report."_s << QStringList {{}, {}, {}, {}};
}

void TestReferenceParts::locations()
{
    QFETCH(QString, reference);
    QFETCH(QStringList, parts);
    const ReferenceLocation location = read_reference_location(reference);
    QCOMPARE((QStringList {location.volume, location.issue, location.first_page, location.last_page}), parts);
}

void TestReferenceParts::years_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("bibtex"); // the year or date line
    QTest::addColumn<QString>("ris"); // PY

    QTest::newRow("four digits") << u"2020"_s << u"year = {2020}"_s << u"2020"_s;
    // A range becomes a BibTeX date with a slash, while RIS PY keeps only the first year.
    QTest::newRow("range") << u"2019-2020"_s << u"date = {2019/2020}"_s << u"2019"_s;
    QTest::newRow("range with en dash") << u"2019\u20132020"_s << u"date = {2019/2020}"_s << u"2019"_s;
    QTest::newRow("month") << u"2021-03"_s << u"date = {2021-03}"_s << u"2021"_s;
    // The letter suffix is dropped from both outputs.
    QTest::newRow("letter suffix") << u"2020a"_s << u"year = {2020}"_s << u"2020"_s;
    // "n.d." gives neither a BibTeX year or date nor a RIS PY line.
    QTest::newRow("no date") << u"n.d."_s << QString() << QString();
}

void TestReferenceParts::years()
{
    QFETCH(QString, stored);
    QFETCH(QString, bibtex);
    QFETCH(QString, ris);
    JournalReview record;
    record.id = 1;
    record.title = u"T"_s;
    record.year = stored;
    const QString bib = QString::fromUtf8(bibtex::to_bibtex({record}, {}));
    const QString text = QString::fromUtf8(ris::to_ris({record}, {}));
    if (bibtex.isEmpty()) {
        QVERIFY(!bib.contains(u"year =") && !bib.contains(u"date ="));
        QVERIFY(!text.contains(u"PY  -"));
    } else {
        // Either a newline or a comma may follow the line, depending on whether it is the last
        // field of the entry.
        QVERIFY2(bib.contains(u"  "_s + bibtex + u'\n') || bib.contains(u"  "_s + bibtex + u','), qPrintable(bib));
        // Exactly one of year and date must be written.
        QVERIFY2(bib.count(u"year =") + bib.count(u"date =") == 1, qPrintable(bib));
        QVERIFY2(text.contains(u"PY  - "_s + ris + u"\r\n"), qPrintable(text));
    }
}

void TestReferenceParts::record_fields_in_both_writers()
{
    JournalReview record;
    record.id = 1;
    // Mixes acronyms, an inner capital and an "e" followed by a combining acute accent.
    record.title = u"The TAM and COVID-19 in McDonald's Self-Determination study of e\u0301cole"_s;
    record.authors = u"Smith, J."_s;
    record.year = u"2020"_s;
    record.journal = u"Journal of Work"_s;
    record.reference = u"Smith, J. (2020). T. Journal of Work, 12(3), 100\u2013200."_s;
    record.research_problem = u"Problem"_s;
    record.identified_research_gaps = u"Gap"_s;
    record.theories_frameworks = u"Theory, with comma; R&D theory; a_b"_s;

    const QString bib = QString::fromUtf8(bibtex::to_bibtex({record}, {}));
    // Words with capitals after their first letter are braced, and the combining sequence is
    // expected as the single character é.
    QVERIFY2(bib.contains(u"title = {The {TAM} and {COVID-19} in {McDonald's} Self-Determination study of \u00e9cole}"),
        qPrintable(bib));
    QVERIFY2(bib.contains(u"volume = {12},\n  number = {3},\n  pages = {100--200}"), qPrintable(bib));
    // The labelled analysis fields go into annote, gap before problem, separated by newlines. No
    // note field is written.
    QVERIFY2(bib.contains(u"annote = {Research gap: Gap\nResearch problem: Problem\n"), qPrintable(bib));
    QVERIFY2(!bib.contains(u"\n  note = {"), qPrintable(bib));
    // The commas inside a theory are removed because commas separate BibTeX keywords. The ';'
    // separators split the items.
    QVERIFY2(bib.contains(u"keywords = {Theory with comma, R&D theory, a_b}"), qPrintable(bib));

    const QString ris = QString::fromUtf8(ris::to_ris({record}, {}));
    QVERIFY2(ris.contains(u"VL  - 12\r\nIS  - 3\r\nSP  - 100\r\nEP  - 200\r\n"), qPrintable(ris));
    // RIS puts all the analysis fields on one N1 line joined by " | ".
    QCOMPARE(ris.count(u"N1  - "), 1);
    QVERIFY2(ris.contains(u"N1  - Research gap: Gap | Research problem: Problem | Theories / Frameworks: "),
        qPrintable(ris));
    // RIS keeps the inner comma, since each keyword has its own KW line.
    QVERIFY2(ris.contains(u"KW  - Theory, with comma\r\nKW  - R&D theory\r\nKW  - a_b\r\n"), qPrintable(ris));
    QVERIFY2(ris.contains(u"\u00e9cole"), qPrintable(ris));
}

QTEST_GUILESS_MAIN(TestReferenceParts)
#include "tst_reference_parts.moc"
