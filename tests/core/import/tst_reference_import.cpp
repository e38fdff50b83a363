/*
 * Tests the import side: LaTeX-to-Unicode text, the BibTeX reader's authors, syntax, encoding and
 * error reports, the file-field path parser, find_entry_pdf on usable and unusable attachments,
 * the RIS reader, the sqlite library-folder reader, and list_import's counts. init gives each test
 * a fresh TestEnvironment, storage directories and database, and cleanup disposes them, database
 * first. Fixture PDFs come from the shared realpdfs directory through real_pdf. Each reader
 * returns an ImportParse whose entries, problems and base_folder the tests inspect, and
 * find_entry_pdf resolves an entry's attachment against that base_folder.
 */
#include "pdf_fixtures.h"
#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "import/author_list.h"
#include "import/bibtex_import.h"
#include "import/import_scan.h"
#include "import/latex_text.h"
#include "import/ris_import.h"
#include "import/zotero_import.h"
#include "store/db_handler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <sys/stat.h>

#include <memory>

using namespace pelorin;

namespace {

QString real_pdf(const char *name)
{
    // PELORIN_SHARED_DIR is a compile-time string joined by literal concatenation;
    // absoluteFilePath only normalises the path and does not check that the file exists.
    return QFileInfo(QStringLiteral(PELORIN_SHARED_DIR "/realpdfs/") + QString::fromLatin1(name)).absoluteFilePath();
}

const char *const REAL_PDF_A = "17_peerjcs2017_CC-BY_DOI-LINK.pdf";
const char *const REAL_PDF_B = "25_axioms2023_mdpi_HTTPS-DOI-LINK.pdf";

// A failed QVERIFY returns only from this helper, so the calling test carries on; the file is
// closed when QFile is destroyed.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// qFatal ends the whole test process on any SQL error and prints the sqlite message, so later
// tests in the run do not execute.
void run_sql(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
        qFatal("sql failed: %s", error);
}

// A small database with the tables and columns of Zotero's published schema
// that an import reads.
void write_zotero_db(const QString &path, bool complete = true)
{
    sqlite3 *db = nullptr;
    // Opening creates the file; QCOMPARE returns from this helper on failure.
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // The version row claims userdata 120, which the refused-layout test expects to see quoted
    // back in its error. The field IDs 1, 6, 12 and 26 are the ones the item data in zoteroFolder
    // refers to.
    run_sql(db,
        "CREATE TABLE version (schema TEXT PRIMARY KEY, version INT NOT NULL);"
        "INSERT INTO version VALUES ('userdata', 120);"
        "CREATE TABLE itemTypes (itemTypeID INTEGER PRIMARY KEY, typeName TEXT, templateItemTypeID INT,"
        " display INT DEFAULT 1);"
        "INSERT INTO itemTypes VALUES (2, 'journalArticle', NULL, 1), (3, 'attachment', NULL, 1),"
        " (4, 'note', NULL, 1);"
        "CREATE TABLE items (itemID INTEGER PRIMARY KEY, itemTypeID INT NOT NULL, dateAdded TEXT,"
        " dateModified TEXT, clientDateModified TEXT, libraryID INT NOT NULL DEFAULT 1, key TEXT NOT NULL,"
        " version INT NOT NULL DEFAULT 0, synced INT NOT NULL DEFAULT 0);"
        "CREATE TABLE fields (fieldID INTEGER PRIMARY KEY, fieldName TEXT, fieldFormatID INT);"
        "INSERT INTO fields VALUES (1, 'title', NULL), (6, 'date', NULL), (12, 'publicationTitle', NULL),"
        " (26, 'DOI', NULL);"
        "CREATE TABLE itemDataValues (valueID INTEGER PRIMARY KEY, value UNIQUE);"
        "CREATE TABLE itemData (itemID INT, fieldID INT, valueID INT, PRIMARY KEY (itemID, fieldID));"
        "CREATE TABLE creatorTypes (creatorTypeID INTEGER PRIMARY KEY, creatorType TEXT);"
        "INSERT INTO creatorTypes VALUES (1, 'author'), (2, 'editor');"
        "CREATE TABLE itemAttachments (itemID INTEGER PRIMARY KEY, parentItemID INT, linkMode INT,"
        " contentType TEXT, charsetID INT, path TEXT, syncState INT DEFAULT 0);"
        "CREATE TABLE deletedItems (itemID INTEGER PRIMARY KEY, dateDeleted DEFAULT CURRENT_TIMESTAMP);");
    // With complete false, creators and itemCreators lack firstName, lastName, fieldMode,
    // creatorTypeID and orderIndex, so the reader must refuse the layout even though the version
    // row still claims 120.
    if (complete)
        run_sql(db,
            "CREATE TABLE creators (creatorID INTEGER PRIMARY KEY, firstName TEXT, lastName TEXT,"
            " fieldMode INT);"
            "CREATE TABLE itemCreators (itemID INT, creatorID INT, creatorTypeID INT DEFAULT 1,"
            " orderIndex INT DEFAULT 0, PRIMARY KEY (itemID, creatorID, creatorTypeID, orderIndex));");
    else
        run_sql(db,
            "CREATE TABLE creators (creatorID INTEGER PRIMARY KEY, name TEXT);"
            "CREATE TABLE itemCreators (itemID INT, creatorID INT);");
    sqlite3_close(db);
}

} // namespace

// Reading reference-manager libraries: the BibTeX, RIS and Zotero readers,
// how they find each entry's PDF, and the listing shown before an import.
class TestReferenceImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test; dispose_db comes first so that no database from an earlier test stays
    // open while the environment is replaced.
    void init()
    {
        dispose_db();
        m_env = std::make_unique<testing::TestEnvironment>();
        config::ensure_storage_dirs();
        init_db();
    }

    void cleanup()
    {
        // The database is closed before the environment it lives in is dropped.
        dispose_db();
        m_env.reset();
    }

    void latexBecomesUnicode_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::addColumn<QString>("unicode");
        QTest::newRow("umlaut in braces") << QStringLiteral("M{\\\"u}ller") << QStringLiteral("Müller");
        QTest::newRow("acute with braced letter") << QStringLiteral("\\'{e}cole") << QStringLiteral("école");
        QTest::newRow("acute bare") << QStringLiteral("caf\\'e") << QStringLiteral("café");
        QTest::newRow("cedilla") << QStringLiteral("Fran\\c{c}ois") << QStringLiteral("François");
        QTest::newRow("cedilla with space") << QStringLiteral("Fran\\c cois") << QStringLiteral("François");
        QTest::newRow("sharp s") << QStringLiteral("Stra{\\ss}e") << QStringLiteral("Straße");
        // {\i} gives the dotless ı, and \"{\i} gives ï.
        QTest::newRow("dotless i accent") << QStringLiteral("Y{\\i}lmaz \\\"{\\i}") << QStringLiteral("Yılmaz ï");
        QTest::newRow("caron") << QStringLiteral("\\v{S}koda") << QStringLiteral("Škoda");
        QTest::newRow("slashed o") << QStringLiteral("S{\\o}ren") << QStringLiteral("Søren");
        // Two hyphens give an en dash and three give an em dash.
        QTest::newRow("en dash") << QStringLiteral("100--200") << QStringLiteral("100–200");
        QTest::newRow("em dash") << QStringLiteral("a---b") << QStringLiteral("a—b");
        QTest::newRow("tie") << QStringLiteral("Fig.~3") << QStringLiteral("Fig. 3");
        QTest::newRow("escaped ampersand") << QStringLiteral("R{\\&}D and \\%") << QStringLiteral("R&D and %");
        // Nested protecting braces are all removed, not just the outer pair.
        QTest::newRow("protected braces")
            << QStringLiteral("{The {DNA} of {NASA}}") << QStringLiteral("The DNA of NASA");
        QTest::newRow("text command") << QStringLiteral("An \\emph{open} question")
                                      << QStringLiteral("An open question");
        QTest::newRow("quotes") << QStringLiteral("``Work'' engagement") << QStringLiteral("“Work” engagement");
        QTest::newRow("math dollars") << QStringLiteral("$\\alpha$ level") << QStringLiteral("α level");
        // Runs of white space, newlines included, become one space, and both ends are trimmed.
        QTest::newRow("white space") << QStringLiteral("  two\n   lines ") << QStringLiteral("two lines");
    }

    void latexBecomesUnicode()
    {
        QFETCH(QString, latex);
        QFETCH(QString, unicode);
        QCOMPARE(latex::to_unicode(latex), unicode);
    }

    void bibtexAuthorsBecomeStoredForm_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("stored");
        // Given names become initials. Two authors are joined with ", & ", three become "A, B, &
        // C", and "and others" becomes "et al." with no ampersand.
        QTest::newRow("one") << QStringLiteral("Smith, John") << QStringLiteral("Smith, J.");
        QTest::newRow("two") << QStringLiteral("Smith, John and Li Chen") << QStringLiteral("Smith, J., & Chen, L.");
        QTest::newRow("three") << QStringLiteral("Smith, J. and Chen, L. and Rossi, Maria")
                               << QStringLiteral("Smith, J., Chen, L., & Rossi, M.");
        QTest::newRow("and others") << QStringLiteral("Smith, John and Chen, Li and others")
                                    << QStringLiteral("Smith, J., Chen, L., et al.");
        // The particle "van" moves in front of the last name.
        QTest::newRow("particle") << QStringLiteral("Ludwig van Beethoven") << QStringLiteral("van Beethoven, L.");
        // A suffix from the three-part "Last, Jr., First" form goes after the initials.
        QTest::newRow("suffix") << QStringLiteral("Smith, Jr., John") << QStringLiteral("Smith, J., Jr.");
        // A name in braces is kept whole and never split into initials.
        QTest::newRow("corporate") << QStringLiteral("{World Health Organization}")
                                   << QStringLiteral("World Health Organization");
        QTest::newRow("accents") << QStringLiteral("M{\\\"u}ller, J{\\\"o}rg") << QStringLiteral("Müller, J.");
        QTest::newRow("hyphenated given") << QStringLiteral("Sartre, Jean-Paul") << QStringLiteral("Sartre, J.-P.");
    }

    void bibtexAuthorsBecomeStoredForm()
    {
        QFETCH(QString, author);
        QFETCH(QString, stored);
        // Each author string is placed in a minimal @article with one title field, so exactly one
        // entry is expected.
        const ImportParse parse
            = read_bibtex_text(QStringLiteral("@article{k, author = {%1}, title = {T}}").arg(author).toUtf8(), {});
        QCOMPARE(parse.entries.size(), 1);
        QCOMPARE(parse.entries.first().authors, stored);
    }

    void bibtexSyntax()
    {
        // The comment, @comment, @preamble and @string blocks give no entries. "#" joins strings
        // and the jwe macro, a bare 2020 is accepted, and the DOI loses its URL prefix and
        // fragment while %20 becomes a space. A parenthesised @book takes its year from date.
        const QByteArray bib = "% a comment line\n"
                               "@comment{ignored = {x}}\n"
                               "@preamble{\"\\newcommand{\\noop}[1]{}\"}\n"
                               "@string{jwe = \"Journal of Work\"}\n"
                               "@string{and = \" and \"}\n"
                               "@Article{smith2020,\n"
                               "  title = \"{Engagement} at \" # \"Work\",\n"
                               "  author = {Smith, John},\n"
                               "  journal = jwe # { Engagement},\n"
                               "  year = 2020,\n"
                               "  doi = {https://doi.org/10.1000/a_b%20c#frag}\n"
                               "}\n"
                               "@book(chen2019, title = {Parenthesised}, date = {2019-05-01})\n";
        const ImportParse parse = read_bibtex_text(bib, {});
        QVERIFY2(parse.problems.isEmpty(), qPrintable(parse.problems.value(0).reason));
        QCOMPARE(parse.entries.size(), 2);
        const ImportEntry &first = parse.entries.at(0);
        QCOMPARE(first.key, QStringLiteral("smith2020"));
        QCOMPARE(first.line, 6);
        QCOMPARE(first.title, QStringLiteral("Engagement at Work"));
        QCOMPARE(first.journal, QStringLiteral("Journal of Work Engagement"));
        QCOMPARE(first.year, QStringLiteral("2020"));
        QCOMPARE(first.doi, QStringLiteral("10.1000/a_b c"));
        QCOMPARE(parse.entries.at(1).title, QStringLiteral("Parenthesised"));
        QCOMPARE(parse.entries.at(1).year, QStringLiteral("2019"));
        QCOMPARE(parse.entries.at(1).line, 13);
    }

    void latin1FileIsDetectedForTheWholeFile()
    {
        // \xe9 alone is not valid UTF-8, so the whole file is decoded as Latin-1 and the plain
        // second entry is still read.
        QByteArray bib = "@article{a, title = {Caf\xe9}}\n@article{b, title = {Plain}}\n";
        const ImportParse parse = read_bibtex_text(bib, {});
        QCOMPARE(parse.entries.size(), 2);
        QCOMPARE(parse.entries.at(0).title, QStringLiteral("Café"));
        // The same title in valid UTF-8 must give the same result, so the fallback does not
        // misread correct files.
        const ImportParse utf8 = read_bibtex_text(QStringLiteral("@article{a, title = {Café}}").toUtf8(), {});
        QCOMPARE(utf8.entries.at(0).title, QStringLiteral("Café"));
    }

    // A broken entry costs only itself: the others are read and the report
    // names its key and line. Hostile nesting and sizes are bounded.
    void brokenAndHostileEntries_data()
    {
        QTest::addColumn<QByteArray>("broken");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("unbalanced brace") << QByteArray("@article{broken, title = {Never closed,\n  year = 2020\n")
                                          << QStringLiteral("broken") << QStringLiteral("unbalanced");
        QTest::newRow("extra closing brace")
            << QByteArray("@article(paren, title = {a}})\n") << QStringLiteral("paren") << QStringLiteral("unbalanced");
        QTest::newRow("no equals sign") << QByteArray("@article{nosign, title {a}}\n") << QStringLiteral("nosign")
                                        << QStringLiteral("not valid");
        // A million nested braces must be reported as a problem with "nested" in its reason rather
        // than read.
        QTest::newRow("a million braces")
            << QByteArray("@article{deep, title = ") + QByteArray(1000000, '{') + QByteArray(1000000, '}') + "}\n"
            << QStringLiteral("deep") << QStringLiteral("nested");
        QByteArray joined = "@article{joined, title = \"a\"";
        // 100,000 "#" joins in one value must give a problem whose reason mentions joined parts.
        for (int i = 0; i < 100000; ++i)
            joined += " # \"a\"";
        QTest::newRow("a hundred thousand joined parts") << joined + "}\n"
                                                         << QStringLiteral("joined") << QStringLiteral("joined parts");
    }

    void brokenAndHostileEntries()
    {
        QFETCH(QByteArray, broken);
        QFETCH(QString, key);
        QFETCH(QString, reasonPart);
        const QByteArray bib = "@article{before, title = {Before}}\n" + broken
            + "@article{after, title = {After}}\n@string{self = self # \"x\"}\n@article{last, title = self}\n";
        const ImportParse parse = read_bibtex_text(bib, {});
        QStringList keys;
        for (const ImportEntry &entry : parse.entries)
            keys << entry.key;
        QCOMPARE(keys, (QStringList {QStringLiteral("before"), QStringLiteral("after"), QStringLiteral("last")}));
        // Only the broken entry is reported; the self-referencing macro adds no problem.
        QCOMPARE(parse.problems.size(), 1);
        QCOMPARE(parse.problems.first().key, key);
        QCOMPARE(parse.problems.first().line, 2);
        QVERIFY2(parse.problems.first().reason.contains(reasonPart), qPrintable(parse.problems.first().reason));
    }

    void oversizedFileIsRefusedWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("huge.bib"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize gives a sparse file one byte over MAX_LIBRARY_FILE_BYTES, so the size check must
        // refuse it without reading the content.
        QVERIFY(file.resize(MAX_LIBRARY_FILE_BYTES + 1));
        file.close();
        QVERIFY_THROWS_EXCEPTION(ImportError, read_bibtex_file(path));
        // A missing .bib file and a path with a .txt extension both throw ImportError.
        QVERIFY_THROWS_EXCEPTION(ImportError, read_reference_library(dir.path() + QStringLiteral("/none.bib")));
        QVERIFY_THROWS_EXCEPTION(ImportError, read_reference_library(dir.filePath(QStringLiteral("x.txt"))));
    }

    void bibtexFileFieldForms_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("paths");
        // Each row is "description:path:type", with several files joined by ';'. A bare path is
        // kept whole, spaces included.
        QTest::newRow("JabRef") << QStringLiteral(":papers/smith.pdf:PDF")
                                << QStringList {QStringLiteral("papers/smith.pdf")};
        QTest::newRow("JabRef described")
            << QStringLiteral("Full text:papers/smith.pdf:PDF") << QStringList {QStringLiteral("papers/smith.pdf")};
        QTest::newRow("Zotero export, two files")
            << QStringLiteral("Snapshot:/z/storage/AB/page.html:text/html;Full Text PDF:/z/storage/CD/a.pdf:"
                              "application/pdf")
            << QStringList {QStringLiteral("/z/storage/AB/page.html"), QStringLiteral("/z/storage/CD/a.pdf")};
        QTest::newRow("bare path (BibTeX plugin)") << QStringLiteral("/home/u/Zotero/storage/X/a b.pdf")
                                                   << QStringList {QStringLiteral("/home/u/Zotero/storage/X/a b.pdf")};
        // "\:" and "$\backslash$" are unescaped, so both Windows forms give C:/Users/u/a.pdf.
        QTest::newRow("escaped colon (Windows)")
            << QStringLiteral(":C\\:/Users/u/a.pdf:PDF") << QStringList {QStringLiteral("C:/Users/u/a.pdf")};
        QTest::newRow("Mendeley backslash")
            << QStringLiteral(":C$\\backslash$:/Users/u/a.pdf:pdf") << QStringList {QStringLiteral("C:/Users/u/a.pdf")};
        // A path without a leading slash is returned as it stands, still relative.
        QTest::newRow("Mendeley macOS") << QStringLiteral(":Users/u/Documents/Mendeley Desktop/a.pdf:pdf")
                                        << QStringList {QStringLiteral("Users/u/Documents/Mendeley Desktop/a.pdf")};
        // "\;" gives a literal semicolon inside the name instead of separating two files.
        QTest::newRow("escaped semicolon")
            << QStringLiteral(":a\\;b.pdf:PDF") << QStringList {QStringLiteral("a;b.pdf")};
    }

    void bibtexFileFieldForms()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, paths);
        QCOMPARE(bibtex_file_field_paths(value), paths);
    }

    // The first PDF an entry leads to, or the reason there is none.
    void attachmentForms()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("papers"));
        const QString local = dir.filePath(QStringLiteral("papers/local.pdf"));
        QVERIFY(QFile::copy(real_pdf(REAL_PDF_A), local));
        write(dir.filePath(QStringLiteral("notes.txt")), "just text");
        // A named pipe and a folder both carry a .pdf name, and each must still be reported as
        // "not a PDF".
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.pdf"))).constData(), 0600) == 0);
        QDir(dir.path()).mkpath(QStringLiteral("folder.pdf"));
        const QString remote = real_pdf(REAL_PDF_B);

        const QByteArray bib = QStringLiteral("@article{relative, file = {:papers/local.pdf:PDF}}\n"
                                              "@article{absolute, file = {Full Text:%1:application/pdf}}\n"
                                              "@article{second, file = {Snapshot:page.html:text/html;:%1:PDF}}\n"
                                              "@article{pdffield, pdf = {papers/local.pdf}}\n"
                                              "@article{fileurl, file = {file://%2}}\n"
                                              "@article{missing, file = {:papers/gone.pdf:PDF}}\n"
                                              "@article{notpdf, file = {:notes.txt:PDF}}\n"
                                              "@article{fifo, file = {:pipe.pdf:PDF}}\n"
                                              "@article{folder, file = {:folder.pdf:PDF}}\n"
                                              "@article{device, file = {:/dev/zero:PDF}}\n"
                                              "@article{web, url = {https://example.org/paper}}\n"
                                              "@article{none, title = {No file}}\n")
                                   .arg(remote, QString::fromUtf8(QUrl::fromLocalFile(remote).toEncoded().mid(7)))
                                   .toUtf8();
        write(dir.filePath(QStringLiteral("lib.bib")), bib);
        const ImportParse parse = read_bibtex_file(dir.filePath(QStringLiteral("lib.bib")));
        // All 12 entries parse, including those whose attachment is unusable.
        QCOMPARE(parse.entries.size(), 12);
        const QHash<QString, QString> expected = {
            {QStringLiteral("relative"), local},
            {QStringLiteral("absolute"), remote},
            {QStringLiteral("second"), remote},
            {QStringLiteral("pdffield"), local},
            {QStringLiteral("fileurl"), remote},
            {QStringLiteral("missing"), QStringLiteral("file missing")},
            {QStringLiteral("notpdf"), QStringLiteral("not a PDF")},
            {QStringLiteral("fifo"), QStringLiteral("not a PDF")},
            {QStringLiteral("folder"), QStringLiteral("not a PDF")},
            {QStringLiteral("device"), QStringLiteral("not a PDF")},
            {QStringLiteral("web"), WEB_LINK_ONLY_REASON},
            {QStringLiteral("none"), NO_ATTACHMENT_REASON},
        };
        // An expected value starting with '/' is a path to match; any other value is the required
        // start of the reason, with no path given.
        for (const ImportEntry &entry : parse.entries) {
            // Relative paths such as papers/local.pdf resolve against parse.base_folder, here the
            // folder holding lib.bib.
            const AttachmentCheck check = find_entry_pdf(entry, parse.base_folder);
            const QString want = expected.value(entry.key);
            // The entry "second" lists an HTML snapshot first, so the PDF it finds comes from its
            // second file.
            if (want.startsWith(u'/')) {
                QCOMPARE(check.pdf_path, QFileInfo(want).absoluteFilePath());
            } else {
                QVERIFY2(check.pdf_path.isEmpty(), qPrintable(entry.key));
                QVERIFY2(check.reason.startsWith(want), qPrintable(entry.key + u' ' + check.reason));
            }
        }
    }

    void risRecords()
    {
        const QString pdf = real_pdf(REAL_PDF_A);
        // The continuation line "  and burnout" joins the title with a space, and AU and A1 are
        // both read as authors in order. The second record uses LF endings and "ER  -" without a
        // trailing space, and the third lacks TY.
        const QByteArray ris = QStringLiteral("TY  - JOUR\r\n"
                                              "ID  - r1\r\n"
                                              "TI  - Work engagement\r\n"
                                              "  and burnout\r\n"
                                              "AU  - Smith, John\r\n"
                                              "A1  - Chen, Li\r\n"
                                              "AU  - World Health Organization\r\n"
                                              "PY  - 2019/05/01/\r\n"
                                              "T2  - Journal of Work\r\n"
                                              "DO  - https://doi.org/10.1000/XYZ\r\n"
                                              "L1  - %1\r\n"
                                              "ER  - \r\n"
                                              "\r\n"
                                              "TY  - JOUR\n"
                                              "TI  - Second\n"
                                              "PY  - 2020///\n"
                                              "UR  - https://example.org/x\n"
                                              "ER  -\n"
                                              "TI  - No type\n"
                                              "ER  - \n")
                                   .arg(QString::fromUtf8(QUrl::fromLocalFile(pdf).toEncoded()))
                                   .toUtf8();
        const ImportParse parse = read_ris_text(ris, {});
        QCOMPARE(parse.entries.size(), 2);
        const ImportEntry &first = parse.entries.at(0);
        QCOMPARE(first.key, QStringLiteral("r1"));
        QCOMPARE(first.title, QStringLiteral("Work engagement and burnout"));
        // The corporate name is kept whole with no initials, and the last of three authors gets
        // the "&".
        QCOMPARE(first.authors, QStringLiteral("Smith, J., Chen, L., & World Health Organization"));
        QCOMPARE(first.year, QStringLiteral("2019"));
        QCOMPARE(first.journal, QStringLiteral("Journal of Work"));
        QCOMPARE(first.doi, QStringLiteral("10.1000/XYZ"));
        // The L1 file URL decodes to an absolute path, so no base folder is needed.
        QCOMPARE(find_entry_pdf(first, {}).pdf_path, pdf);
        QCOMPARE(parse.entries.at(1).year, QStringLiteral("2020"));
        QCOMPARE(find_entry_pdf(parse.entries.at(1), {}).reason, WEB_LINK_ONLY_REASON);
        QCOMPARE(parse.problems.size(), 1);
        QCOMPARE(parse.problems.first().line, 19);
    }

    void zoteroFolder()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("zotero.sqlite"));
        write_zotero_db(db);
        QDir(dir.path()).mkpath(QStringLiteral("storage/ATT1"));
        QVERIFY(QFile::copy(real_pdf(REAL_PDF_A), dir.filePath(QStringLiteral("storage/ATT1/smith.pdf"))));
        sqlite3 *raw = nullptr;
        QCOMPARE(sqlite3_open(db.toUtf8().constData(), &raw), SQLITE_OK);
        const QString linked = real_pdf(REAL_PDF_B);
        // Items: ITEM1 has a stored file under storage/ATT1, ITEM2 a linked absolute path, ITEM3
        // only a web link, and ITEM4 a path relative to the base attachment folder. TRASHED is in
        // deletedItems. Creator 3 is an editor, and creator 2 has fieldMode 1, a single-field
        // name.
        run_sql(raw,
            QStringLiteral(
                "INSERT INTO items (itemID, itemTypeID, key) VALUES (1, 2, 'ITEM1'), (2, 3, 'ATT1'),"
                " (3, 2, 'ITEM2'), (4, 3, 'ATT2'), (5, 2, 'ITEM3'), (6, 3, 'ATT3'), (7, 2, 'TRASHED'),"
                " (8, 2, 'ITEM4'), (9, 3, 'ATT4');"
                "INSERT INTO itemDataValues VALUES (1, 'Engagement at work'), (2, '2019-05-01 2019-05-01'),"
                " (3, 'Journal of Work'), (4, '10.1000/abc'), (5, 'Linked paper'), (6, 'Web only'),"
                " (7, 'Thrown away');"
                "INSERT INTO itemData VALUES (1, 1, 1), (1, 6, 2), (1, 12, 3), (1, 26, 4), (3, 1, 5),"
                " (5, 1, 6), (7, 1, 7);"
                "INSERT INTO creators VALUES (1, 'John', 'Smith', 0), (2, '', 'World Health Organization', 1),"
                " (3, 'Eve', 'Editor', 0);"
                "INSERT INTO itemCreators VALUES (1, 1, 1, 0), (1, 2, 1, 1), (1, 3, 2, 2);"
                "INSERT INTO itemAttachments VALUES (2, 1, 0, 'application/pdf', NULL, 'storage:smith.pdf', 0),"
                " (4, 3, 2, 'application/pdf', NULL, '%1', 0),"
                " (6, 5, 3, 'text/html', NULL, 'https://example.org', 0),"
                " (9, 8, 2, 'application/pdf', NULL, 'attachments:%2', 0);"
                "INSERT INTO deletedItems (itemID) VALUES (7);")
                .arg(linked, QFileInfo(linked).fileName())
                .toUtf8()
                .constData());
        sqlite3_close(raw);
        // Byte snapshot taken before reading, to show that the reader never writes to the
        // database.
        const QByteArray before = [&] {
            QFile file(db);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();

        // Linked files relative to the base folder that Zotero's profile names.
        const QString profile = QDir::homePath() + QStringLiteral("/.zotero/zotero/abc.default");
        QVERIFY(QDir().mkpath(profile));
        // The prefs file names the base attachment folder that ITEM4's "attachments:" path
        // resolves against, and the data folder.
        write(profile + QStringLiteral("/prefs.js"),
            QStringLiteral("user_pref(\"extensions.zotero.baseAttachmentPath\", \"%1\");\n"
                           "user_pref(\"extensions.zotero.dataDir\", \"%2\");\n")
                .arg(QFileInfo(linked).absolutePath(), dir.path())
                .toUtf8());

        const ImportParse parse = read_reference_library(dir.path());
        // Nine items give four entries: attachment items and the trashed item are not entries.
        QCOMPARE(parse.entries.size(), 4);
        QCOMPARE(find_entry_pdf(parse.entries.at(3), parse.base_folder).pdf_path, linked);
        const ImportEntry &first = parse.entries.at(0);
        QCOMPARE(first.key, QStringLiteral("ITEM1"));
        QCOMPARE(first.title, QStringLiteral("Engagement at work"));
        // The editor is left out, and the single-field name is kept whole, for example "Smith, J.,
        // & World Health Organization".
        QCOMPARE(first.authors, QStringLiteral("Smith, J., & World Health Organization"));
        // The stored date "2019-05-01 2019-05-01" gives the year 2019.
        QCOMPARE(first.year, QStringLiteral("2019"));
        QCOMPARE(first.journal, QStringLiteral("Journal of Work"));
        QCOMPARE(first.doi, QStringLiteral("10.1000/abc"));
        QCOMPARE(
            find_entry_pdf(first, parse.base_folder).pdf_path, dir.filePath(QStringLiteral("storage/ATT1/smith.pdf")));
        QCOMPARE(find_entry_pdf(parse.entries.at(1), parse.base_folder).pdf_path, linked);
        QCOMPARE(find_entry_pdf(parse.entries.at(2), parse.base_folder).reason, WEB_LINK_ONLY_REASON);
        // The same through the database file, and never written.
        QCOMPARE(read_reference_library(db).entries.size(), 4);
        QFile after(db);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
    }

    void zoteroOfUnknownLayoutIsRefused()
    {
        QTemporaryDir dir;
        // The incomplete layout is refused, and the message must quote the claimed schema version.
        write_zotero_db(dir.filePath(QStringLiteral("zotero.sqlite")), false);
        try {
            read_zotero_folder(dir.path());
            QFAIL("an unknown layout was read");
        } catch (const ImportError &error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("schema version 120")));
        }
        // A text file in place of the database, and a folder that does not exist, both throw
        // ImportError.
        write(dir.filePath(QStringLiteral("zotero.sqlite")), "not a database at all, just text");
        QVERIFY_THROWS_EXCEPTION(ImportError, read_zotero_folder(dir.path()));
        QVERIFY_THROWS_EXCEPTION(ImportError, read_zotero_folder(dir.filePath(QStringLiteral("none"))));
    }

    // The listing counts entries with and without a PDF and those the
    // library holds already, by the file, the title or the DOI.
    void listingBeforeImport()
    {
        // The stored row's title and the DOI inside its reference are what the "bytitle" and
        // "bydoi" entries must match, ignoring case in each.
        testing::insert_row({{QStringLiteral("title"), QStringLiteral("Stored Title")},
            {QStringLiteral("authors"), QStringLiteral("A")},
            {QStringLiteral("reference"), QStringLiteral("X (2020). https://doi.org/10.1000/Stored")}});
        QTemporaryDir dir;
        // Each PDF gets a different body, so the three are different files.
        for (const char *name : {"a.pdf", "b.pdf", "c.pdf"}) {
            QVERIFY(testing::write_text_pdf(dir.filePath(QString::fromLatin1(name)),
                {{QStringLiteral("Body of %1").arg(QString::fromLatin1(name))}}));
        }
        const QByteArray bib = "@article{new, title = {Fresh}, file = {:a.pdf:PDF}}\n"
                               "@article{bytitle, title = {stored title}, file = {:b.pdf:PDF}}\n"
                               "@article{bydoi, title = {Other}, doi = {10.1000/STORED}, file = {:c.pdf:PDF}}\n"
                               "@article{nofile, title = {Nothing}}\n";
        const ImportParse parse = read_bibtex_text(bib, dir.path());
        int lastDone = 0;
        // The progress callback's last done value must equal the number of candidates, four.
        const ImportListing listing = list_import(parse, [&](int done, int) { lastDone = done; });
        QCOMPARE(lastDone, 4);
        QCOMPARE(listing.candidates.size(), 4);
        QCOMPARE(listing.with_pdf(), 3);
        QCOMPARE(listing.without_pdf(), 1);
        // "bytitle" and "bydoi" are already held, "nofile" has no PDF, so only "new" can be
        // imported.
        QCOMPARE(listing.already_in_library(), 2);
        QCOMPARE(listing.importable(), 1);
        QCOMPARE(listing.candidates.at(3).skip_reason, NO_ATTACHMENT_REASON);
        // A skip line reads "key (line N): reason", with the line taken from the entry.
        QCOMPARE(import_skip_line(listing.candidates.at(3)), QStringLiteral("nofile (line 4): no attachment"));
    }

private:
    // Replaced in init and reset in cleanup, so each test gets its own environment.
    std::unique_ptr<testing::TestEnvironment> m_env;
};

QTEST_MAIN(TestReferenceImport)
#include "tst_reference_import.moc"
