/*
 * Checks the RIS export. ris::record_lines turns one fixture record into tag lines, ris::to_ris
 * joins many records into file bytes, and ris::write_ris_file puts those bytes on disk.
 * initTestCase must run first: it creates the stored PDF that fixture records built from
 * STORED_RELATIVE point at, and it keeps its canonical path for the link check. Each test rebuilds
 * the fixture list with awkward_records and then picks one row by name or takes every row.
 * record_lines hides the L1 value so that only file_link_points_at_the_stored_copy checks the link
 * itself.
 */
#include "export/ris_writer.h"

#include "config/config.h"
#include "export_fixtures.h"
#include "file_size_limit.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <stdexcept>

using namespace pelorin;
using namespace pelorin::testing;
using namespace Qt::StringLiterals;

class TestRisWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every other slot; the PDF it writes stays for the whole case.
    void initTestCase();
    void record_lines_data();
    void record_lines();
    void file_link_points_at_the_stored_copy();
    void whole_file_keeps_the_tag_grammar();
    void failed_write_keeps_the_old_file();

private:
    // Created in initTestCase and held until the test object is destroyed, so it spans every test.
    std::unique_ptr<TestEnvironment> m_env;
    // Holds the canonical path once initTestCase ends, because that is the form the link test
    // compares url.toLocalFile() against.
    QString m_storedPdf; // absolute
};

namespace {

// Feeds both the fixtures and the PDF location; the space in the name makes the L1 link need
// percent-encoding.
const QString STORED_RELATIVE = u"ab/cd/stored copy.pdf"_s;

// Linear search that returns a reference into rows, so rows must outlive the result; qFatal aborts
// the whole run when no row has the name, so a renamed fixture row fails loudly instead of
// comparing the wrong record.
const AwkwardRecord &row_named(const QList<AwkwardRecord> &rows, const QString &name)
{
    for (const AwkwardRecord &row : rows) {
        if (row.name == name)
            return row;
    }
    qFatal("no fixture row named %s", qPrintable(name));
}

} // namespace

void TestRisWriter::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    m_storedPdf = QDir(config::storage_dir()).filePath(STORED_RELATIVE);
    // mkpath also creates the ab/cd parent folders; it does not fail when they already exist.
    QVERIFY(QDir().mkpath(QFileInfo(m_storedPdf).absolutePath()));
    QFile pdf(m_storedPdf);
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    // Only a header line is written; the tests need the file to exist and never read its content.
    pdf.write("%PDF-1.4\n");
    pdf.close();
    // canonicalFilePath returns an empty string for a file that does not exist, so it must come
    // after the write; it resolves symlinks in the storage path.
    m_storedPdf = QFileInfo(m_storedPdf).canonicalFilePath();
}

void TestRisWriter::record_lines_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("lines");

    // In the expected lines, KW repeats each theory and construct from N1 once: the second,
    // lower-case "social exchange theory" and the empty ";;" parts give no KW line.
    QTest::newRow("braces") << u"braces and backslashes, stored PDF"_s
                            << QStringList {u"TY  - JOUR"_s, u"TI  - Braces {in} titles \\ and a stray } brace"_s,
                                   u"AU  - Smith, J."_s, u"AU  - Chen, L."_s, u"AU  - Rossi, M."_s, u"PY  - 2020"_s,
                                   u"T2  - Research & Development: 100% Open"_s, u"DO  - 10.1016/J.JVB.2019.103376"_s,
                                   u"UR  - https://doi.org/10.1016/J.JVB.2019.103376"_s, u"AB  - Line one line two"_s,
                                   u"N1  - Research gap: Gap | Research problem: Problem | Theories / Frameworks: "
                                   u"Social exchange theory; Self-determination theory (Deci, 1985) | Key Constructs "
                                   u"/ Concepts: Trust; social exchange theory;; | Methodology: Survey of 200 nurses "
                                   u"| Context: Research & Development: 100% Open | Key findings: Trust matters"_s,
                                   u"KW  - Social exchange theory"_s, u"KW  - Self-determination theory (Deci, 1985)"_s,
                                   u"KW  - Trust"_s, u"L1  - (stored)"_s, u"ER  - "_s};
    QTest::newRow("specials") << u"specials, key clash listed first"_s
                              << QStringList {u"TY  - JOUR"_s,
                                     u"TI  - Costs of $5: #tags, snake_case, ~tildes^ and 50% & more"_s,
                                     u"AU  - Muller, K."_s, u"PY  - 2020"_s,
                                     u"T2  - Journal of \"Quoted\" @ Things = Fun"_s,
                                     u"N1  - Context: Journal of \"Quoted\" @ Things = Fun"_s, u"ER  - "_s};
    QTest::newRow("accents and CJK") << u"accents and CJK"_s
                                     << QStringList {u"TY  - JOUR"_s,
                                            u"TI  - Caf\u00e9 soci\u00e9t\u00e9 and \u6DF1\u5EA6\u5B66\u4E60"_s,
                                            u"AU  - M\u00fcller, J\u00fcrgen"_s, u"AU  - \u00d8rsted, H."_s,
                                            u"AU  - \u738B\u5C0F\u660E"_s, u"PY  - 2020"_s,
                                            u"T2  - Zeitschrift f\u00fcr \u00d6konomie"_s,
                                            u"N1  - Theories / Frameworks: Theory of planned behaviour (Ajzen, 1991) | "
                                            u"Context: Zeitschrift f\u00fcr \u00d6konomie"_s,
                                            u"KW  - Theory of planned behaviour (Ajzen, 1991)"_s, u"ER  - "_s};
    // The fixture's PDF lies outside storage and the expected lines hold no L1, and a one-word
    // author stays without a comma.
    QTest::newRow("single name") << u"single-name author, path outside storage"_s
                                 << QStringList {
                                        u"TY  - JOUR"_s, u"TI  - The Republic"_s, u"AU  - Plato"_s, u"ER  - "_s};
    // A record with no authors, year or PDF gets no AU, PY or L1 tag at all, not an empty one.
    QTest::newRow("bare") << u"no authors, no year, missing PDF"_s
                          << QStringList {u"TY  - JOUR"_s, u"TI  - Anonymous report"_s, u"ER  - "_s};
    // All 5,000 characters stay on a single AB line, and only the first of the two DOIs is
    // written.
    QTest::newRow("long summary") << u"5,000-character summary, two DOIs"_s
                                  << QStringList {u"TY  - JOUR"_s, u"TI  - A long summary"_s, u"AU  - Smith, Jane"_s,
                                         u"AU  - Doe, John"_s, u"PY  - 2021"_s, u"DO  - 10.1000/First.Doi"_s,
                                         u"UR  - https://doi.org/10.1000/First.Doi"_s, u"AB  - "_s + long_summary(),
                                         u"ER  - "_s};
    // DO keeps the raw < and >, while UR percent-encodes them, for example "<693" becomes
    // "%3C693".
    QTest::newRow("et al., range, pages")
        << u"et al., SICI DOI, year range, volume and pages"_s
        << QStringList {u"TY  - JOUR"_s, u"TI  - The TAM and COVID-19: Evidence from McDonald's"_s,
               u"AU  - Smith, J."_s, u"AU  - Chen, L."_s, u"PY  - 2019"_s, u"T2  - Journal of Work"_s, u"VL  - 12"_s,
               u"IS  - 3"_s, u"SP  - 100"_s, u"EP  - 200"_s,
               u"DO  - 10.1002/(SICI)1097-4571(199806)49:8<693::AID-ASI4>3.0.CO;2-0"_s,
               u"UR  - https://doi.org/10.1002/(SICI)1097-4571(199806)49:8%3C693::AID-ASI4%3E3.0.CO;2-0"_s,
               u"N1  - Theories / Frameworks: Theory, with comma; R&D theory; a_b | Context: Journal of Work | "
               u"Key findings: Fine"_s,
               u"KW  - Theory, with comma"_s, u"KW  - R&D theory"_s, u"KW  - a_b"_s, u"ER  - "_s};
    QTest::newRow("corporate, suffix, NFC")
        << u"corporate author, suffix, decomposed accents, address DOI"_s
        << QStringList {u"TY  - JOUR"_s, u"TI  - \u00c9cole and the WHO"_s, u"AU  - World Health Organization"_s,
               u"AU  - King, M. L., Jr."_s, u"PY  - 2021"_s, u"VL  - 7"_s, u"IS  - 2"_s, u"SP  - 33"_s, u"EP  - 41"_s,
               u"DO  - 10.1000/a_b<c>"_s, u"UR  - https://doi.org/10.1000/a_b%3Cc%3E"_s,
               u"N1  - Research problem: Caf\u00e9 culture"_s, u"ER  - "_s};
}

void TestRisWriter::record_lines()
{
    QFETCH(QString, row);
    QFETCH(QStringList, lines);
    const QList<AwkwardRecord> rows = awkward_records(STORED_RELATIVE);
    QStringList written = ris::record_lines(export_entry_from_record(row_named(rows, row).record));
    // The link is checked on its own below; here only its place.
    for (QString &line : written) {
        // The absolute L1 path depends on the storage directory, so the value is masked, but its
        // position in the list is still compared.
        if (line.startsWith(u"L1  - "))
            line = u"L1  - (stored)"_s;
    }
    QCOMPARE(written, lines);
}

void TestRisWriter::file_link_points_at_the_stored_copy()
{
    const QList<AwkwardRecord> rows = awkward_records(STORED_RELATIVE);
    // Relies on the first fixture row having an L1 line; if it has none, the QVERIFY below fails.
    const QStringList lines = ris::record_lines(export_entry_from_record(rows.constFirst().record));
    const auto link
        = std::find_if(lines.cbegin(), lines.cend(), [](const QString &l) { return l.startsWith(u"L1  - "); });
    QVERIFY(link != lines.cend());
    // mid(6) drops the six-character "L1  - " prefix; StrictMode makes a raw space or another
    // illegal character invalid.
    const QUrl url(link->mid(6), QUrl::StrictMode);
    QVERIFY2(url.isValid() && url.isLocalFile(), qPrintable(*link));
    QVERIFY2(!link->mid(6).contains(u' '), "the link is percent-encoded");
    // toLocalFile decodes the percent escapes, so the result must equal the canonical stored path
    // byte for byte.
    QCOMPARE(url.toLocalFile(), m_storedPdf);
}

void TestRisWriter::whole_file_keeps_the_tag_grammar()
{
    const QList<AwkwardRecord> rows = awkward_records(STORED_RELATIVE);
    const QByteArray bytes = ris::to_ris(records_of(rows));

    // The decoder keeps state across the call, and hasError reports any invalid UTF-8 sequence it
    // met.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    QVERIFY2(!decoder.hasError(), "the file is valid UTF-8");
    // The UTF-8 byte-order mark must not be written.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(text.endsWith(u"\r\n"));

    // Tag: an uppercase letter, then a letter or digit, two spaces, "- " and a value without CR or
    // LF; "ER  - " matches with an empty value.
    static const QRegularExpression tag_line(u"^[A-Z][A-Z0-9]  - [^\r\n]*$"_s);
    // chopped(2) removes the final CRLF so that split gives no trailing empty line; a lone LF
    // inside a value stays in its line and fails the regex.
    const QStringList lines = text.chopped(2).split(u"\r\n"_s);
    qsizetype records = 0;
    // inside is true between a TY line and its ER line; records counts the TY lines.
    bool inside = false;
    for (const QString &line : lines) {
        QVERIFY2(tag_line.match(line).hasMatch(), qPrintable(u"not a tag line: "_s + line.left(80)));
        if (line == u"TY  - JOUR") {
            QVERIFY2(!inside, "a record starts before the last one ended");
            inside = true;
            ++records;
        } else if (line == u"ER  - ") {
            QVERIFY(inside);
            inside = false;
        } else {
            QVERIFY2(inside, qPrintable(u"line outside a record: "_s + line.left(80)));
            // Only the ER marker may end in a space, so a value with trailing blanks must have
            // been trimmed.
            QVERIFY2(!line.endsWith(u' '), qPrintable(u"value with trailing space: "_s + line.left(80)));
        }
    }
    QVERIFY(!inside);
    QCOMPARE(records, rows.size());
    // No records give no bytes at all, not even a line terminator.
    QVERIFY(ris::to_ris({}).isEmpty());
}

void TestRisWriter::failed_write_keeps_the_old_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"pelorin_library.ris"_s);
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Old content, compared byte for byte after the failed write.
    old.write("TY  - JOUR\r\nTI  - Old\r\nER  - \r\n");
    old.close();
    const QList<JournalReview> records = records_of(awkward_records(STORED_RELATIVE));

    {
        // The limit lasts only until this block ends, so the write at the end of the test runs
        // without it.
        ZeroFileSizeLimit limit;
        if (!limit.active())
            QSKIP("the file-size limit cannot be lowered here");
        bool thrown = false;
        try {
            // The write must throw std::runtime_error with a non-empty message while the limit is
            // in force.
            ris::write_ris_file(path, records);
        } catch (const std::runtime_error &e) {
            thrown = true;
            QVERIFY(qstrlen(e.what()) > 0);
        }
        QVERIFY(thrown);
    }
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("TY  - JOUR\r\nTI  - Old\r\nER  - \r\n"));
    kept.close();
    // The target must be the only file in the folder, so a failed write leaves no partial or
    // temporary file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {u"pelorin_library.ris"_s});

    // With the limit gone, the same call must succeed and replace the old bytes with exactly what
    // to_ris returns.
    ris::write_ris_file(path, records);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), ris::to_ris(records));
}

QTEST_GUILESS_MAIN(TestRisWriter)
#include "tst_ris_writer.moc"
