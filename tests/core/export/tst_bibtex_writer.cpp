/*
 * Tests the BibTeX writer: text escaping, citation-key generation, protection of names and
 * keywords, brace balance under hostile input, and a round trip through an independent Python
 * reader. initTestCase creates a test environment and puts a small PDF in the storage folder, so
 * the fixture row with a stored file can produce a file field. The round-trip test writes the
 * awkward fixtures, decodes them with bibtexparser and pylatexenc, and compares every field with
 * the expectations. It skips when no interpreter has both modules.
 */
#include "export/bibtex_writer.h"

#include "config/config.h"
#include "export_fixtures.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pelorin;
using namespace pelorin::testing;
using namespace Qt::StringLiterals;

namespace {

// Relative to the storage folder: initTestCase creates the file here and the awkward fixture row
// stores this path.
const QString STORED_RELATIVE = u"ab/cd/stored_copy.pdf"_s;

// Reads a BibTeX file with Debian's bibtexparser and turns each value's LaTeX
// into text with pylatexenc (keywords excepted: they are never typeset);
// prints the entries as JSON. Name and keyword lists are split where BibTeX
// splits them: at " and " and at commas outside braces.
const char READER_SCRIPT[] = R"PY(
import json, sys
import bibtexparser
from bibtexparser.bparser import BibTexParser
from pylatexenc.latex2text import LatexNodes2Text, MacroTextSpec, get_default_latex_context_db

context = get_default_latex_context_db()
context.add_context_category('text-symbols', prepend=True, macros=[
    MacroTextSpec('textbraceleft', simplify_repl='{'),
    MacroTextSpec('textbraceright', simplify_repl='}'),
    MacroTextSpec('textasciicircum', simplify_repl='^'),
])
decoder = LatexNodes2Text(latex_context=context)

def text(value):
    return decoder.latex_to_text(value)

def split_outside_braces(value, separator):
    parts, depth, start, i = [], 0, 0, 0
    while i < len(value):
        c = value[i]
        if c == '\\':
            i += 2
            continue
        if c == '{':
            depth += 1
        elif c == '}':
            depth -= 1
        elif depth == 0 and value.startswith(separator, i):
            parts.append(value[start:i])
            i += len(separator)
            start = i
            continue
        i += 1
    parts.append(value[start:])
    return parts

parser = BibTexParser(common_strings=False)
parser.ignore_nonstandard_types = False
with open(sys.argv[1], encoding='utf-8') as f:
    database = bibtexparser.load(f, parser=parser)
entries = []
for raw in database.entries:
    entry = {'key': raw.pop('ID'), 'type': raw.pop('ENTRYTYPE')}
    for name, value in raw.items():
        if name == 'author':
            entry[name] = [text(a).strip() for a in split_outside_braces(value, ' and ')]
        elif name == 'keywords':
            # A keyword list is a verbatim list, as biber and Zotero's parser read it.
            entry[name] = [k.strip() for k in split_outside_braces(value, ',')]
        elif name == 'annote':
            entry[name] = text(value).split('\n')
        elif name in ('doi', 'file', 'url', 'pages'):
            entry[name] = value
        else:
            entry[name] = text(value)
    entries.append(entry)
print(json.dumps(entries))
)PY";

// An interpreter that has both readers, or empty text.
QString reader_python()
{
    // /usr/bin/python3 is tried before the python3 on PATH. The first one whose probe imports both
    // modules and exits normally with code 0 within 30 seconds is returned.
    QStringList candidates {u"/usr/bin/python3"_s};
    const QString on_path = QStandardPaths::findExecutable(u"python3"_s);
    if (!on_path.isEmpty())
        candidates.append(on_path);
    for (const QString &python : std::as_const(candidates)) {
        QProcess probe;
        probe.start(python, {u"-c"_s, u"import bibtexparser, pylatexenc"_s});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return python;
    }
    return {};
}

ExportEntry entry_of(const QString &family, const QString &year, qint64 id)
{
    // An empty family gives an entry with no authors, which is how the key tests reach the anon
    // fallback.
    ExportEntry entry;
    entry.id = id;
    if (!family.isEmpty())
        entry.authors.append(PersonName {family, {}, {}, false});
    entry.year = year;
    return entry;
}

// The authors as BibTeX lists them: "Family, Given" (the suffix between
// them), corporate names whole, "others" for "et al.".
QStringList bibtex_authors(const ExpectedFields &expected)
{
    QStringList out;
    for (const QString &author : expected.authors) {
        const QStringList parts = author.split(u", "_s);
        // A three-part name is reordered to BibTeX's Family, Suffix, Given, e.g. "King, M. L.,
        // Jr." to "King, Jr., M. L."; two-part and corporate names pass unchanged, the reader
        // having decoded the protecting braces away.
        out.append(parts.size() == 3 ? parts.at(0) + u", "_s + parts.at(2) + u", "_s + parts.at(1) : author);
    }
    if (expected.et_al)
        out.append(u"others"_s);
    return out;
}

QString bibtex_pages(const ExpectedFields &expected)
{
    // No last page gives just the first page, and two empty pages give empty text, which put
    // leaves out; 100 and 200 give 100--200.
    if (expected.last_page.isEmpty())
        return expected.first_page;
    return expected.first_page + u"--"_s + expected.last_page;
}

} // namespace

class TestBibtexWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void escape_data();
    void escape();
    void keys_data();
    void keys();
    void awkward_records_survive_an_independent_reader();
    void names_and_keywords_stay_whole();
    void deeply_nested_braces_leave_the_entry_balanced();

private:
    // Created in initTestCase before config::storage_dir is read, and kept for every test in the
    // case.
    std::unique_ptr<TestEnvironment> m_env;
    // The canonical absolute path of the created PDF, which the exported file field must equal.
    QString m_storedPdf;
};

void TestBibtexWriter::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    // Read only after the environment exists, so the PDF lands under the storage folder config
    // reports within it.
    m_storedPdf = QDir(config::storage_dir()).filePath(STORED_RELATIVE);
    QVERIFY(QDir().mkpath(QFileInfo(m_storedPdf).absolutePath()));
    QFile pdf(m_storedPdf);
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    // A bare PDF header is enough for the file to exist.
    pdf.write("%PDF-1.4\n");
    pdf.close();
    // Canonicalised only now, since canonicalFilePath gives empty text for a file that does not
    // exist.
    m_storedPdf = QFileInfo(m_storedPdf).canonicalFilePath();
}

void TestBibtexWriter::escape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("plain") << u"Trust at work"_s << u"Trust at work"_s;
    // Braces and the backslash become text macros followed by {}, so a following letter is not
    // taken into the macro name. % & $ # _ take a backslash, ~ and ^ become macros, and non-ASCII
    // passes unchanged.
    QTest::newRow("braces") << u"a {b} }c{"_s
                            << u"a \\textbraceleft{}b\\textbraceright{} \\textbraceright{}c\\textbraceleft{}"_s;
    QTest::newRow("backslash") << u"a\\b"_s << u"a\\textbackslash{}b"_s;
    QTest::newRow("percent and friends") << u"100% & $5 #1 a_b"_s << u"100\\% \\& \\$5 \\#1 a\\_b"_s;
    QTest::newRow("tilde and caret") << u"~x^"_s << u"\\textasciitilde{}x\\textasciicircum{}"_s;
    QTest::newRow("non-ASCII kept") << u"Caf\u00e9 \u6DF1\u5EA6"_s << u"Caf\u00e9 \u6DF1\u5EA6"_s;
}

void TestBibtexWriter::escape()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(bibtex::escape(text), escaped);
}

void TestBibtexWriter::keys_data()
{
    QTest::addColumn<QList<ExportEntry>>("entries");
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("unique") << QList<ExportEntry> {entry_of(u"Smith"_s, u"2020"_s, 1),
        entry_of(u"Chen"_s, u"2020"_s, 2)}
                            << QStringList {u"smith2020"_s, u"chen2020"_s};
    // Ids 9, 4 and 7 share smith2020 once case is folded, the letter in 2020b is dropped and the
    // parentheses around (2020) are removed. Letters go by ascending id, so 4 gets a, 7 b and 9 c,
    // while keys keep input order; 2021 does not clash.
    QTest::newRow("clash lettered by record id")
        << QList<ExportEntry> {entry_of(u"Smith"_s, u"2020"_s, 9), entry_of(u"Smith"_s, u"2020b"_s, 4),
               entry_of(u"Smith"_s, u"2021"_s, 5), entry_of(u"SMITH"_s, u"(2020)"_s, 7)}
        << QStringList {u"smith2020c"_s, u"smith2020a"_s, u"smith2021"_s, u"smith2020b"_s};
    // Surnames are reduced to ASCII and lose spaces, hyphens and apostrophes: ü to u, Ø to o, ß to
    // ss, Ł to l, æ to ae.
    QTest::newRow("ASCII of the surname") << QList<ExportEntry> {entry_of(u"M\u00fcller"_s, u"2019"_s, 1),
        entry_of(u"\u00d8rsted-Stra\u00dfe"_s, u"2019"_s, 2), entry_of(u"van der Berg"_s, u"2019"_s, 3),
        entry_of(u"O'Brien"_s, u"2019"_s, 4), entry_of(u"\u0141ukasz\u00e6"_s, u"2019"_s, 5)}
                                          << QStringList {u"muller2019"_s, u"orstedstrasse2019"_s, u"vanderberg2019"_s,
                                                 u"obrien2019"_s, u"lukaszae2019"_s};
    // A surname with no ASCII letters and a missing one both fall back to anon and clash. n.d., c.
    // 380 BC and the five-digit 12020 give no year.
    QTest::newRow("no surname in ASCII, no year") << QList<ExportEntry> {
        entry_of(u"\u738B\u5C0F\u660E"_s, u"n.d."_s, 1), entry_of({}, {}, 2), entry_of(u"Plato"_s, u"c. 380 BC"_s, 3),
        entry_of(u"Smith"_s, u"12020"_s, 4)} << QStringList {u"anona"_s, u"anonb"_s, u"plato"_s, u"smith"_s};
    // The two plain Smith entries would be smitha and smithb, but the surname Smitha already holds
    // smitha, so they get b and c.
    QTest::newRow("a surname that looks lettered")
        << QList<ExportEntry> {entry_of(u"Smitha"_s, {}, 1), entry_of(u"Smith"_s, {}, 2), entry_of(u"Smith"_s, {}, 3)}
        << QStringList {u"smitha"_s, u"smithb"_s, u"smithc"_s};

    QList<ExportEntry> many;
    QStringList many_keys;
    // Past z the letters continue as aa, ab, so the 28th clash ends in lee2022ab.
    for (int i = 0; i < 28; ++i) {
        many.append(entry_of(u"Lee"_s, u"2022"_s, i + 1));
        many_keys.append(u"lee2022"_s + (i < 26 ? QString(QChar(u'a' + i)) : u"a"_s + QChar(u'a' + (i - 26))));
    }
    QTest::newRow("more clashes than letters") << many << many_keys;
}

void TestBibtexWriter::keys()
{
    QFETCH(QList<ExportEntry>, entries);
    QFETCH(QStringList, keys);
    QCOMPARE(bibtex::citation_keys(entries), keys);
}

void TestBibtexWriter::awkward_records_survive_an_independent_reader()
{
    const QString python = reader_python();
    if (python.isEmpty())
        QSKIP(
            "python3 with python3-bibtexparser and python3-pylatexenc is not installed (scripts/setup installs them)");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bib = dir.filePath(u"pelorin_library.bib"_s);
    const QString script = dir.filePath(u"read_bib.py"_s);
    // Records keep the relative path, while the file field is expected as the canonical absolute
    // path in m_storedPdf.
    const QList<AwkwardRecord> rows = awkward_records(STORED_RELATIVE);
    bibtex::write_bibtex_file(bib, records_of(rows));
    QFile script_file(script);
    QVERIFY(script_file.open(QIODevice::WriteOnly));
    script_file.write(READER_SCRIPT);
    script_file.close();

    QProcess reader;
    reader.start(python, {script, bib});
    QVERIFY(reader.waitForFinished(60000));
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    // The reader prints one JSON object per entry in file order, and entries are matched to rows
    // by index.
    const QJsonArray entries = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    QCOMPARE(entries.size(), rows.size());

    // In row order: Muller's clash lettered by id, anon with no letter as the only anonymous
    // entry, Plato with no year, and smith2019 from the first year of the range.
    const QStringList keys {u"smith2020"_s, u"muller2020b"_s, u"muller2020a"_s, u"plato"_s, u"anon"_s, u"smith2021"_s,
        u"smith2019"_s, u"worldhealthorganization2021"_s};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ExpectedFields &expected = rows.at(i).expected;
        const QJsonObject entry = entries.at(i).toObject();
        const QByteArray row = rows.at(i).name.toUtf8();
        QVERIFY2(entry.value(u"type").toString() == u"article", row.constData());
        QCOMPARE(entry.value(u"key").toString(), keys.at(i));

        // Only non-empty expectations go in, so the closing key comparison also requires that no
        // field appears for an empty one.
        QJsonObject wanted {{u"key"_s, keys.at(i)}, {u"type"_s, u"article"_s}};
        const auto put = [&wanted](const QString &name, const QString &value) {
            if (!value.isEmpty())
                wanted.insert(name, value);
        };
        const auto put_list = [&wanted](const QString &name, const QStringList &values) {
            if (!values.isEmpty())
                wanted.insert(name, QJsonArray::fromStringList(values));
        };
        put(u"title"_s, expected.title);
        put_list(u"author"_s, bibtex_authors(expected));
        put(u"year"_s, expected.year);
        put(u"date"_s, expected.date);
        put(u"journal"_s, expected.journal);
        put(u"volume"_s, expected.volume);
        put(u"number"_s, expected.issue);
        put(u"pages"_s, bibtex_pages(expected));
        put(u"doi"_s, expected.doi);
        // A url holding a percent sign is not wanted, so the key comparison below requires the
        // entry to carry no url field at all.
        if (!expected.url.contains(u'%'))
            put(u"url"_s, expected.url);
        put(u"abstract"_s, expected.abstract);
        put_list(u"annote"_s, expected.notes);
        put_list(u"keywords"_s, expected.bibtex_keywords());
        if (expected.has_file)
            wanted.insert(u"file"_s, m_storedPdf);

        // Each field is checked alone so a failure names the row and field. The value read is
        // wrapped in an array because QJsonDocument holds only arrays and objects, and it is cut
        // to 400 bytes.
        for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it) {
            const QByteArray where = row + " / " + it.key().toUtf8();
            const QByteArray read = QJsonDocument(QJsonArray {entry.value(it.key())}).toJson(QJsonDocument::Compact);
            QVERIFY2(entry.value(it.key()) == it.value(), QByteArray(where + " read as " + read.left(400)).constData());
        }
        // Equal key lists mean the entry has no field beyond those expected.
        QCOMPARE(entry.keys(), wanted.keys());
    }
}

void TestBibtexWriter::names_and_keywords_stay_whole()
{
    // The record as BibTeX would misread it without protection: a name with
    // the word "AND" and a keyword with a comma.
    ExportEntry entry;
    // An upper-case AND between spaces would split the name, so the name is braced. The and inside
    // Anand has no spaces around it and is left alone.
    entry.authors
        = {PersonName {u"Research AND Development"_s, {}, {}, false}, PersonName {u"Lee"_s, u"Anand"_s, {}, false}};
    // The comma inside the first keyword becomes a space, as bibtex_keywords expects.
    entry.keywords = {u"Theory of planned behaviour (Ajzen, 1991)"_s, u"Trust"_s};
    const QString text = bibtex::entry_text(entry, u"x"_s);
    QVERIFY2(text.contains(u"author = {{Research AND Development} and Lee, Anand}"), qPrintable(text));
    QVERIFY2(text.contains(u"keywords = {Theory of planned behaviour (Ajzen 1991), Trust}"), qPrintable(text));
}

void TestBibtexWriter::deeply_nested_braces_leave_the_entry_balanced()
{
    JournalReview record;
    record.id = 1;
    // A million opening braces: each is escaped as \textbraceleft{}, whose own braces pair up, so
    // the title adds no net depth.
    record.title = QString(1000000, u'{') + u"deep"_s;
    record.summary = u"}}} closes nothing {"_s;
    record.reference = u"doi:10.1000/a}b{c"_s;
    const QString text = QString::fromUtf8(bibtex::to_bibtex({record}, {}));
    qsizetype depth = 0;
    // A negative depth would mean a stray closing brace ended the field early; the text must also
    // end at depth zero.
    for (const QChar c : text) {
        if (c == u'{')
            ++depth;
        else if (c == u'}')
            --depth;
        QVERIFY(depth >= 0);
    }
    QCOMPARE(depth, 0);
    // Braces in a DOI are percent-encoded rather than escaped: } becomes %7D and { becomes %7B.
    QVERIFY(text.contains(u"doi = {10.1000/a%7Db%7Bc}"));
    QVERIFY(text.contains(u"title = {\\textbraceleft{}\\textbraceleft{}"));
}

QTEST_GUILESS_MAIN(TestBibtexWriter)
#include "tst_bibtex_writer.moc"
