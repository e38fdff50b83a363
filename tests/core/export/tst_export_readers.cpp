// The BibTeX and RIS files read back by readers that researchers use:
// bibutils (bib2xml, ris2xml: the MODS converters behind many reference
// tools), and the Node.js parsers @retorquere/bibtex-parser (Zotero's Better
// BibTeX) and citation-js (BibTeX and RIS). Every field of the awkward records
// is compared; a reader that is not installed skips with the reason.

#include "export/bibtex_writer.h"
#include "export/ris_writer.h"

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
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

using namespace pelorin;
using namespace pelorin::testing;
using namespace Qt::StringLiterals;

namespace {

// The relative path of the stub PDF that initTestCase writes under the storage folder. The same
// path is given to awkward_records, so the fixtures and the file on disk agree.
const QString STORED_RELATIVE = u"ab/cd/stored_copy.pdf"_s;

// Prints, for each Node.js reader, the records of the two files in one shape.
const char NODE_READER[] = R"JS(
import { createRequire } from 'module';
import { pathToFileURL } from 'url';
import { readFileSync } from 'fs';
import { join } from 'path';
const [dir, bibPath, risPath] = process.argv.slice(2);
const require = createRequire(join(dir, 'node_modules', 'reader.js'));
const bp = await import(pathToFileURL(join(dir, 'node_modules/@retorquere/bibtex-parser/dist/esm/index.js')).href);
// Sentence-casing English titles for Zotero is the parser's own conversion;
// the titles are compared as written.
const bpOptions = { sentenceCase: false };
const { Cite } = require('@citation-js/core');
require('@citation-js/plugin-bibtex');
require('@citation-js/plugin-ris');
const bib = readFileSync(bibPath, 'utf8');
const ris = readFileSync(risPath, 'utf8');

const person = (family, given, suffix) =>
  [family, given, suffix].filter((p) => p !== undefined && p !== '').join(', ');
const pagesOf = (text) => (text ? String(text).split(/[\u2013-]+/) : []);

function fromBibtexParser() {
  const parsed = bp.parse(bib, bpOptions);
  if (parsed.errors && parsed.errors.length) throw new Error(JSON.stringify(parsed.errors));
  return parsed.entries.map((e) => {
    const f = e.fields;
    const pages = pagesOf(f.pages);
    return { key: e.key, title: f.title,
      authors: (f.author || []).map((a) => (a.name !== undefined ? a.name : person(a.lastName, a.firstName, a.suffix))),
      year: f.year, date: f.date, journal: f.journal, volume: f.volume, issue: f.number,
      first_page: pages[0], last_page: pages[1], doi: f.doi, url: f.url, abstract: f.abstract, notes: f.annote,
      keywords: f.keywords };
  });
}

function fromCsl(items) {
  return items.map((c) => {
    const pages = pagesOf(c.page);
    return { key: c['citation-key'], title: c.title,
      authors: (c.author || []).map((a) => (a.literal !== undefined ? a.literal : person(a.family, a.given, a.suffix))),
      issued: c.issued ? c.issued['date-parts'] : undefined, journal: c['container-title'], volume: c.volume,
      issue: c.issue, first_page: pages[0], last_page: pages[1], doi: c.DOI, url: c.URL, abstract: c.abstract,
      notes: c.annote !== undefined ? c.annote : c.note, keywords: c.keyword };
  });
}

process.stdout.write(JSON.stringify({
  'bibtex-parser': fromBibtexParser(),
  'citation-js bibtex': fromCsl(new Cite(bib).data),
  'citation-js ris': fromCsl(new Cite(ris, { forceType: '@ris/file' }).data),
}));
)JS";

// One record as a MODS converter read it.
struct ModsRecord
{
    QString title;
    QStringList names; // normalised by person_words
    QString year;
    QString journal;
    QString volume;
    QString issue;
    QString first_page;
    QString last_page;
    // Every identifier typed doi is collected, but the tests compare only the first one.
    QStringList dois;
    QString abstract;
    // The texts of note and bibtex-annote elements are appended with no separator between them.
    QString notes;
    // One entry per topic element. bibutils puts a whole BibTeX keyword list into a single entry.
    QStringList topics;
};

// A name as words: given names without full stops, the surname, the suffix
// ("King, M. L., Jr." -> "M L King Jr."); a name without a comma as written.
QString person_words(const QString &name)
{
    // The name is split at ", ", so "King, M. L., Jr." gives ["King", "M. L.", "Jr."]. Any part
    // after the third is ignored.
    const QStringList parts = name.split(u", "_s);
    // A name with no ", " (an organisation, say) is returned unchanged.
    if (parts.size() == 1)
        return name;
    QString given = parts.at(1);
    // Full stops become spaces, so "M. L." and "M L" both end as the words M and L. SkipEmptyParts
    // then drops the empty pieces left by the doubled spaces.
    given.replace(u'.', u' ');
    QStringList words = given.split(u' ', Qt::SkipEmptyParts);
    words.append(parts.at(0));
    if (parts.size() > 2)
        words.append(parts.at(2));
    return words.join(u' ');
}

// Streams MODS XML while keeping a stack of open elements, each tagged with its type attribute,
// for example "namePart[given]" or "title[]". Each non-whitespace text node is routed by the
// innermost element and by whether it lies inside relatedItem[host]. A record starts at each mods
// start tag and is appended at its end tag. A name is built at its end tag, from untyped namePart
// text if there was any, otherwise from given parts, family and suffix in that order.
QList<ModsRecord> read_mods(const QByteArray &xml)
{
    QList<ModsRecord> records;
    QXmlStreamReader reader(xml);
    ModsRecord record;
    // The open-element stack. Every start tag pushes and every end tag pops, so path.back() is
    // always the element that holds the current text.
    QStringList path;
    QStringList given;
    QString family;
    QString suffix;
    QString plain_name;
    QString subtitle;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QString name = reader.name().toString();
            const QString type = reader.attributes().value(u"type"_s).toString();
            // An element with no type attribute becomes "name[]", which is why the leaf checks
            // below compare against forms like "title[]".
            path.append(name + u'[' + type + u']');
            if (name == u"mods") {
                // A fresh record and subtitle are started at each mods element, so nothing carries
                // over between records.
                record = {};
                subtitle.clear();
            } else if (name == u"name") {
                // Clears the parts of the previous name so one author's given names cannot leak
                // into the next author.
                given.clear();
                family.clear();
                suffix.clear();
                plain_name.clear();
            }
            continue;
        }
        if (reader.isEndElement()) {
            const QString name = reader.name().toString();
            if (name == u"name") {
                // Builds given words, then family, then suffix, the same order person_words
                // produces from the expected "Family, Given, Suffix".
                QStringList words = given;
                if (!family.isEmpty())
                    words.append(family);
                if (!suffix.isEmpty())
                    words.append(suffix);
                // Untyped namePart text wins over typed parts when both are present.
                record.names.append(plain_name.isEmpty() ? words.join(u' ') : plain_name);
            } else if (name == u"mods") {
                // The subtitle is joined after ": ", so the record title matches the unsplit title
                // that was written.
                if (!subtitle.isEmpty())
                    record.title += u": "_s + subtitle;
                records.append(record);
            }
            path.removeLast();
            continue;
        }
        // Skips whitespace-only text between tags and any text outside an element.
        if (!reader.isCharacters() || reader.isWhitespace() || path.isEmpty())
            continue;
        const QString text = reader.text().toString();
        const QString joined = path.join(u'/');
        const QString leaf = path.back();
        // Titles inside the host item belong to the journal, not the article.
        const bool in_host = joined.contains(u"relatedItem[host]");
        // The first branch that matches decides where the text goes. The abbreviated title is
        // excluded so it is not appended to the article title. The journal takes only the first
        // host title. The year takes only the first dateIssued, or the first date inside part.
        if (leaf == u"title[]" && !in_host && !joined.contains(u"titleInfo[abbreviated]"))
            record.title += text;
        else if (leaf == u"subTitle[]" && !in_host)
            subtitle += text; // bibutils splits titles at the colon
        else if (leaf == u"title[]" && in_host && record.journal.isEmpty())
            record.journal = text;
        else if (leaf == u"subTitle[]" && in_host)
            record.journal += u": "_s + text; // bibutils splits titles at the colon
        else if (leaf == u"namePart[given]")
            given.append(text);
        else if (leaf == u"namePart[family]")
            family = text;
        else if (leaf == u"namePart[suffix]")
            suffix = text;
        else if (leaf == u"namePart[]")
            plain_name += text;
        else if ((leaf == u"dateIssued[]" || (leaf == u"date[]" && joined.contains(u"part[]")))
            && record.year.isEmpty())
            record.year = text;
        else if (leaf == u"number[]" && joined.contains(u"detail[volume]"))
            record.volume = text;
        else if (leaf == u"number[]" && joined.contains(u"detail[issue]"))
            record.issue = text;
        else if (leaf == u"start[]")
            record.first_page = text;
        else if (leaf == u"end[]")
            record.last_page = text;
        else if (leaf == u"identifier[doi]")
            record.dois.append(text);
        else if (leaf == u"abstract[]")
            record.abstract += text;
        else if (leaf == u"note[]" || leaf == u"bibtex-annote[]")
            record.notes += text;
        else if (leaf == u"topic[]")
            record.topics.append(text);
    }
    // On malformed XML the records completed before the error are still returned. The test's
    // record count comparison then reports the shortfall.
    if (reader.hasError())
        qWarning("MODS not read: %s", qPrintable(reader.errorString()));
    return records;
}

// The folder that scripts/setup fills with the Node.js readers.
QString node_readers_dir()
{
    // A non-empty PELORIN_TEST_READERS_DIR overrides the default folder inside the source tree.
    const QString set = qEnvironmentVariable("PELORIN_TEST_READERS_DIR");
    return set.isEmpty() ? QStringLiteral(PELORIN_SOURCE_DIR "/.cache/test-readers") : set;
}

// Returns the program's standard output. On a timeout after 120 s, a crash or a non-zero exit, it
// writes the program name and up to 2000 characters of standard error to *error and returns an
// empty array. error must not be null, and callers check it rather than the output.
QByteArray run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + u" failed: "_s + QString::fromUtf8(process.readAllStandardError()).left(2000);
        return {};
    }
    return process.readAllStandardOutput();
}

// bibutils' own gaps in reading LaTeX: it leaves "\\textbackslash" as it
// stands and reads "\\textasciicircum" as U+2303; and it reads straight
// quotes as the closing quotes that LaTeX prints for them.
QString as_bibutils_reads(QString text)
{
    // Every straight double quote becomes U+201D and every apostrophe becomes U+2019. For example,
    // "x" ends as x wrapped in two U+201D characters.
    text.replace(u'"', QChar(0x201D));
    text.replace(u'\'', QChar(0x2019));
    // Each single backslash in the expected text becomes the literal word \textbackslash. The
    // replacement contains no quote or caret, so the other replacements cannot touch it.
    text.replace(u"\\"_s, u"\\textbackslash"_s);
    text.replace(u'^', QChar(0x2303));
    return text;
}

QString pages_of(const ExpectedFields &expected)
{
    // The '|' keeps a record with only a first page distinct from one with only a last page. For
    // example, "100" and "" give "100|", while "" and "100" give "|100".
    return expected.first_page + u'|' + expected.last_page;
}

} // namespace

// initTestCase writes one BibTeX and one RIS file from the same fixture rows. Each test then runs
// external readers on both files and compares row i of the fixtures with record i of each reader's
// output.
class TestExportReaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void bibutils_reads_both_files();
    void node_readers_read_both_files();

private:
    // Created first in initTestCase and held for the whole run; config::storage_dir is read only
    // after it exists.
    std::unique_ptr<TestEnvironment> m_env;
    // Holds library.bib, library.ris and read.mjs. The folder is deleted when the test object is
    // destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The fixture order is both the write order and the order every reader is expected to return
    // the records in.
    QList<AwkwardRecord> m_rows;
    QString m_bib;
    QString m_ris;
};

void TestExportReaders::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    // The stub PDF is placed at STORED_RELATIVE inside the storage folder. Its parent folders are
    // created first.
    const QString pdf = QDir(config::storage_dir()).filePath(STORED_RELATIVE);
    QVERIFY(QDir().mkpath(QFileInfo(pdf).absolutePath()));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A PDF header line is enough for the file to exist at the stored path.
    file.write("%PDF-1.4\n");
    file.close();

    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_rows = awkward_records(STORED_RELATIVE);
    m_bib = m_dir->filePath(u"library.bib"_s);
    m_ris = m_dir->filePath(u"library.ris"_s);
    // Both writers receive the same records in the same order, so index i names one record in both
    // files.
    bibtex::write_bibtex_file(m_bib, records_of(m_rows));
    ris::write_ris_file(m_ris, records_of(m_rows));
}

void TestExportReaders::bibutils_reads_both_files()
{
    const QString bib2xml = QStandardPaths::findExecutable(u"bib2xml"_s);
    const QString ris2xml = QStandardPaths::findExecutable(u"ris2xml"_s);
    // Both converters are needed, because each pass of the loop uses one of them.
    if (bib2xml.isEmpty() || ris2xml.isEmpty())
        QSKIP("bibutils (bib2xml, ris2xml) is not installed; scripts/setup installs it");

    // The first pass runs bib2xml on the BibTeX file; the second runs ris2xml on the RIS file.
    for (const bool is_bibtex : {true, false}) {
        QString error;
        const QByteArray xml = run(is_bibtex ? bib2xml : ris2xml, {is_bibtex ? m_bib : m_ris}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QList<ModsRecord> records = read_mods(xml);
        // Equal counts are required before the index-by-index pairing below.
        QCOMPARE(records.size(), m_rows.size());
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            const ExpectedFields &expected = m_rows.at(i).expected;
            const ModsRecord &read = records.at(i);
            const QByteArray where = (is_bibtex ? "BibTeX / " : "RIS / ") + m_rows.at(i).name.toUtf8();

            QStringList names;
            for (const QString &author : expected.authors)
                names.append(person_words(author));
            // An et al. record gains a final "others" name only on the BibTeX side; RIS carries no
            // such name.
            if (expected.et_al && is_bibtex)
                names.append(u"others"_s);
            // BibTeX-side texts are compared after as_bibutils_reads. RIS texts are compared
            // exactly as written.
            QVERIFY2(read.title == (is_bibtex ? as_bibutils_reads(expected.title) : expected.title),
                QByteArray(where + " title: " + read.title.toUtf8()).constData());
            QVERIFY2(
                read.names == names, QByteArray(where + " names: " + read.names.join(u" | ").toUtf8()).constData());
            // bibutils reads BibTeX's year but not biblatex's date.
            const QString year
                = is_bibtex ? expected.year : (expected.year.isEmpty() ? expected.date.left(4) : expected.year);
            // For RIS with no year, the first four characters of the date are used, so "2021-03"
            // gives "2021". On the BibTeX side, a record that has only a date expects an empty
            // year.
            QVERIFY2(read.year == year, QByteArray(where + " year: " + read.year.toUtf8()).constData());
            QVERIFY2(read.journal == (is_bibtex ? as_bibutils_reads(expected.journal) : expected.journal),
                QByteArray(where + " journal: " + read.journal.toUtf8()).constData());
            QVERIFY2(read.volume == expected.volume && read.issue == expected.issue,
                QByteArray(where + " volume/issue").constData());
            QVERIFY2(read.first_page + u'|' + read.last_page == pages_of(expected),
                QByteArray(where + " pages").constData());
            // value(0) yields an empty string when no DOI was read, which matches a record whose
            // expected DOI is empty.
            QVERIFY2(read.dois.value(0) == expected.doi,
                QByteArray(where + " doi: " + read.dois.value(0).toUtf8()).constData());
            QVERIFY2(read.abstract == (is_bibtex ? as_bibutils_reads(expected.abstract) : expected.abstract),
                QByteArray(where + " abstract: " + read.abstract.left(200).toUtf8()).constData());
            // BibTeX's line breaks inside a field are spaces.
            const QString notes
                = is_bibtex ? as_bibutils_reads(expected.notes.join(u' ')) : expected.notes.join(u" | "_s);
            // For BibTeX, notes are expected joined by spaces. For RIS they are expected joined by
            // " | ".
            QVERIFY2(read.notes == notes, QByteArray(where + " notes: " + read.notes.toUtf8()).constData());
            // bibutils keeps a BibTeX keyword list as one topic.
            const QStringList topics = is_bibtex
                ? (read.topics.isEmpty() ? QStringList() : read.topics.join(u", "_s).split(u", "_s))
                : read.topics;
            // An empty topic list is kept empty, because splitting an empty join would give one
            // empty item. Otherwise the single BibTeX topic "a, b" splits back into ["a", "b"].
            QVERIFY2(topics == (is_bibtex ? expected.bibtex_keywords() : expected.keywords),
                QByteArray(where + " keywords: " + topics.join(u" | ").toUtf8()).constData());
        }
    }
}

void TestExportReaders::node_readers_read_both_files()
{
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    if (node.isEmpty())
        QSKIP("Node.js is not installed; scripts/setup installs it with the readers");
    const QString readers = node_readers_dir();
    // Only the package.json files of the bibtex-parser package and the RIS plugin are checked for.
    if (!QFileInfo::exists(readers + u"/node_modules/@retorquere/bibtex-parser/package.json"_s)
        || !QFileInfo::exists(readers + u"/node_modules/@citation-js/plugin-ris/package.json"_s))
        QSKIP(qPrintable(u"@retorquere/bibtex-parser and citation-js are not installed in "_s + readers
            + u" (scripts/setup installs them with npm)"_s));

    // The .mjs extension makes Node run the script as an ES module, which its top-level await and
    // import statements need.
    const QString script = m_dir->filePath(u"read.mjs"_s);
    QFile script_file(script);
    QVERIFY(script_file.open(QIODevice::WriteOnly));
    script_file.write(NODE_READER);
    script_file.close();
    QString error;
    // The arguments match the script's process.argv.slice(2): the readers folder, then the .bib
    // file, then the .ris file.
    const QByteArray output = run(node, {script, readers, m_bib, m_ris}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Output that is not JSON gives an empty object. Every reader's array is then empty, and the
    // size check fails with the reader's name.
    const QJsonObject all = QJsonDocument::fromJson(output).object();

    // The citation keys expected in fixture row order. They are checked only for the two BibTeX
    // readers.
    const QStringList keys {u"smith2020"_s, u"muller2020b"_s, u"muller2020a"_s, u"plato"_s, u"anon"_s, u"smith2021"_s,
        u"smith2019"_s, u"worldhealthorganization2021"_s};
    for (const QString &reader : {u"bibtex-parser"_s, u"citation-js bibtex"_s, u"citation-js ris"_s}) {
        const bool ris = reader.endsWith(u"ris");
        const bool csl = reader.startsWith(u"citation-js");
        const QJsonArray records = all.value(reader).toArray();
        QVERIFY2(records.size() == m_rows.size(), qPrintable(reader));
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            const ExpectedFields &expected = m_rows.at(i).expected;
            const QJsonObject read = records.at(i).toObject();
            const QByteArray where = reader.toUtf8() + " / " + m_rows.at(i).name.toUtf8();
            // Returns an empty string for a missing field or a non-string value, so an absent
            // field matches an empty expected one.
            const auto text = [&read](const char *name) { return read.value(QLatin1StringView(name)).toString(); };

            // RIS records are not checked for a citation key.
            if (!ris)
                QVERIFY2(text("key") == keys.at(i), QByteArray(where + " key: " + text("key").toUtf8()).constData());
            QVERIFY2(
                text("title") == expected.title, QByteArray(where + " title: " + text("title").toUtf8()).constData());
            QStringList authors = expected.authors;
            // Only the BibTeX readers are expected to end an et al. list with "others".
            if (expected.et_al && !ris)
                authors.append(u"others"_s);
            QStringList read_authors;
            for (const QJsonValue &author : read.value(u"authors").toArray())
                read_authors.append(author.toString());
            QVERIFY2(read_authors == authors,
                QByteArray(where + " authors: " + read_authors.join(u" | ").toUtf8()).constData());

            if (csl) {
                // CSL's date parts: [[2020]], [[2019], [2020]] or [[2021, 3]].
                QString dates;
                // Each date is joined with '-' and the dates with '/', so [[2019], [2020]] gives
                // "2019/2020" and [[2021, 3]] gives "2021-3".
                for (const QJsonValue &part : read.value(u"issued").toArray()) {
                    QStringList numbers;
                    for (const QJsonValue &n : part.toArray())
                        numbers.append(QString::number(n.toInt()));
                    dates += (dates.isEmpty() ? QString() : u"/"_s) + numbers.join(u'-');
                }
                // The year is used if present, otherwise the date. RIS keeps only the first four
                // characters.
                QString wanted = expected.year.isEmpty() ? expected.date : expected.year;
                if (ris)
                    wanted = wanted.left(4);
                // CSL numbers carry no leading zero, so "2021-03" is expected as "2021-3".
                wanted.replace(u"-03"_s, u"-3"_s);
                QVERIFY2(dates == wanted, QByteArray(where + " issued: " + dates.toUtf8()).constData());
            } else {
                // bibtex-parser keeps year and date as separate fields, and each must match its
                // own expected value.
                QVERIFY2(text("year") == expected.year && text("date") == expected.date,
                    QByteArray(where + " year/date").constData());
            }
            QVERIFY2(text("journal") == expected.journal,
                QByteArray(where + " journal: " + text("journal").toUtf8()).constData());
            QVERIFY2(text("volume") == expected.volume && text("issue") == expected.issue,
                QByteArray(where + " volume/issue").constData());
            QVERIFY2(text("first_page") + u'|' + text("last_page") == pages_of(expected),
                QByteArray(where + " pages").constData());
            QVERIFY2(text("doi") == expected.doi, QByteArray(where + " doi: " + text("doi").toUtf8()).constData());
            // BibTeX leaves out an address that needs percent escapes.
            const QString url = !ris && expected.url.contains(u'%') ? QString() : expected.url;
            // The url is expected to be empty on the BibTeX side whenever the written address
            // contains '%'.
            QVERIFY2(text("url") == url, QByteArray(where + " url: " + text("url").toUtf8()).constData());
            QVERIFY2(text("abstract") == expected.abstract,
                QByteArray(where + " abstract: " + text("abstract").left(300).toUtf8()).constData());
            // RIS notes are expected joined by " | "; BibTeX notes are expected joined by spaces.
            const QString notes = expected.notes.join(ris ? u" | "_s : u" "_s);
            QVERIFY2(text("notes") == notes, QByteArray(where + " notes: " + text("notes").toUtf8()).constData());

            // RIS keeps the plain keyword list, while BibTeX is compared with bibtex_keywords().
            const QStringList keywords = ris ? expected.keywords : expected.bibtex_keywords();
            if (csl) {
                // CSL keeps keywords as one text, joined by commas.
                QVERIFY2(text("keywords") == keywords.join(u','),
                    QByteArray(where + " keywords: " + text("keywords").toUtf8()).constData());
            } else {
                QStringList read_keywords;
                for (const QJsonValue &keyword : read.value(u"keywords").toArray())
                    read_keywords.append(keyword.toString());
                // Both lists are sorted case-insensitively, so only the set of keywords matters
                // and not the order the parser returns them in.
                QStringList sorted = keywords;
                read_keywords.sort(Qt::CaseInsensitive);
                sorted.sort(Qt::CaseInsensitive);
                QVERIFY2(read_keywords == sorted,
                    QByteArray(where + " keywords: " + read_keywords.join(u" | ").toUtf8()).constData());
            }
        }
    }
}

// Runs the test without a GUI application.
QTEST_GUILESS_MAIN(TestExportReaders)
#include "tst_export_readers.moc"
