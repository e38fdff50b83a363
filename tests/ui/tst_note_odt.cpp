// The notebook's OpenDocument Text export, read back by pandoc (and by
// LibreOffice when it is installed): headings stay headings, a line break
// inside a paragraph stays a line break, and lists, tables and emphasis arrive.

#include "notes/notes_document.h"
#include "notes/odt_writer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

using namespace pelorin::ui;
using namespace Qt::StringLiterals;

namespace {

// Covers every check below: two heading levels, a break inside a paragraph, bold, italic and
// underline, a run of three spaces, a nested bullet list, a numbered list, a table, non-ASCII text
// and a link whose query keeps an escaped ampersand.
const QString NOTE_HTML = u"<h1>Findings</h1>"
                          "<p>First line<br />second line</p>"
                          "<h2>Trust &amp; teams</h2>"
                          "<p>Text with <b>bold</b>, <i>italic</i> and <u>under</u>   three spaces</p>"
                          "<ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul>"
                          "<ol><li>first step</li><li>second step</li></ol>"
                          "<table><tr><td>Cell A</td><td>Cell B</td></tr></table>"
                          "<p>Caf\u00e9 \u6DF1\u5EA6 <a href=\"https://example.org/x?a=1&amp;b=2\">link</a></p>"_s;

// Waits at most 120000 ms. A timeout, a crash or a nonzero exit puts the program name and up to
// 2000 characters of standard error into *error and returns an empty string. Otherwise it returns
// standard output as UTF-8 and leaves *error untouched, so callers pass an empty string and test
// isEmpty afterwards.
QString run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + u": "_s + QString::fromUtf8(process.readAllStandardError()).left(2000);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestNoteOdt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void package_starts_with_the_stored_mimetype();
    void pandoc_reads_headings_breaks_lists_and_tables();
    void libreoffice_reads_the_headings();

private:
    QTemporaryDir m_dir;
    // Path of the exported note.odt in m_dir, set by initTestCase and read by every other slot.
    QString m_path;
};

void TestNoteOdt::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QTextDocument document;
    document.setHtml(NOTE_HTML);
    // A soft line break typed with Shift+Enter.
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    // Empty block and block-character formats, so the appended paragraph does not take the formats
    // of the link paragraph before it.
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(u"Typed"_s);
    cursor.insertText(QString(QChar::LineSeparator));
    cursor.insertText(u"break"_s);
    m_path = m_dir.filePath(u"note.odt"_s);
    // export_note_document returns an empty string on success, so comparing with QString() prints
    // its error message on failure.
    QCOMPARE(export_note_document(document, m_path), QString());
}

void TestNoteOdt::package_starts_with_the_stored_mimetype()
{
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A local header of a stored member named "mimetype", then its text.
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    // Offsets in a zip local header: the compression method is at 8, where 0 means stored, and the
    // name is at 30. The content is at 38 only when the header has no extra field. The media type
    // is 39 characters long.
    QCOMPARE(bytes.mid(8, 2), QByteArray("\0\0", 2));
    QCOMPARE(bytes.mid(30, 8), QByteArray("mimetype"));
    QCOMPARE(bytes.mid(38, 39), QByteArray("application/vnd.oasis.opendocument.text"));
    // Member names sit uncompressed in the zip headers, so a byte search shows that each one
    // exists.
    for (const char *member : {"META-INF/manifest.xml", "content.xml", "styles.xml"})
        QVERIFY2(bytes.contains(member), member);
}

void TestNoteOdt::pandoc_reads_headings_breaks_lists_and_tables()
{
    const QString pandoc = QStandardPaths::findExecutable(u"pandoc"_s);
    // Skipped, not failed, when pandoc is not on the PATH.
    if (pandoc.isEmpty())
        QSKIP("pandoc is not installed; scripts/setup installs it");
    QString error;
    const QString html = run(pandoc, {u"-f"_s, u"odt"_s, u"-t"_s, u"html"_s, m_path}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Qt gives heading text a bold character format, which pandoc keeps.
    QVERIFY2(html.contains(u"<h1 id=\"findings\"><strong>Findings</strong></h1>"), qPrintable(html));
    QVERIFY2(html.contains(u"<h2 id=\"trust-teams\"><strong>Trust &amp; teams</strong></h2>"), qPrintable(html));
    // Both the HTML <br /> and the typed line separator must come back as breaks, not as new
    // paragraphs.
    QVERIFY2(html.contains(u"First line<br />\nsecond line"), qPrintable(html));
    QVERIFY2(html.contains(u"Typed<br />\nbreak"), qPrintable(html));
    QVERIFY2(html.contains(u"<strong>bold</strong>"), qPrintable(html));
    QVERIFY2(html.contains(u"<em>italic</em>"), qPrintable(html));
    // pandoc 2.17 has no underline of its own and reads it as emphasis.
    QVERIFY2(html.contains(u"<em>under</em>"), qPrintable(html));
    QVERIFY2(html.contains(u"three spaces"), qPrintable(html));
    QVERIFY2(html.contains(u"<ul>\n<li>one</li>"), qPrintable(html));
    QVERIFY2(html.contains(u"nested"), qPrintable(html));
    // Two distinct <ul> positions mean the nested items were not flattened into the outer list.
    QVERIFY2(html.indexOf(u"<ul>") != html.lastIndexOf(u"<ul>"), "the nested list is a list of its own");
    QVERIFY2(html.contains(u"<ol") && html.contains(u"<li>second step</li>"), qPrintable(html));
    QVERIFY2(html.contains(u"<td>Cell A</td>\n<td>Cell B</td>"), qPrintable(html));
    QVERIFY2(html.contains(u"Caf\u00e9 \u6DF1\u5EA6"), qPrintable(html));
    // The link text arrives as <em> because Qt's HTML reader underlines anchors, and underline is
    // read as emphasis.
    QVERIFY2(html.contains(u"href=\"https://example.org/x?a=1&amp;b=2\"><em>link</em></a>"), qPrintable(html));
    QVERIFY2(!html.contains(u'\t'), "a line break is not a tab");
}

void TestNoteOdt::libreoffice_reads_the_headings()
{
    QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
    if (soffice.isEmpty())
        soffice = QStandardPaths::findExecutable(u"libreoffice"_s);
    if (soffice.isEmpty())
        QSKIP("LibreOffice is not installed (it is too large for the test setup)");
    // A fresh profile, passed through -env:UserInstallation, keeps the headless conversion from
    // using a user's profile.
    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    QString error;
    run(soffice,
        {u"-env:UserInstallation=file://"_s + profile.path(), u"--headless"_s, u"--convert-to"_s, u"html"_s,
            u"--outdir"_s, m_dir.path(), m_path},
        &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The conversion writes note.html into m_dir, named after the input file.
    QFile html_file(m_dir.filePath(u"note.html"_s));
    QVERIFY(html_file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(html_file.readAll());
    QVERIFY2(html.contains(u"<h1"), qPrintable(html.left(2000)));
    QVERIFY2(html.contains(u"<h2"), qPrintable(html.left(2000)));
    QVERIFY2(html.contains(u"second line"), qPrintable(html.left(2000)));
}

QTEST_MAIN(TestNoteOdt)
#include "tst_note_odt.moc"
