/*
 * Tests the custom-links list and its JSON file: the add, edit and remove rules, URL
 * normalisation, the exact bytes written, and how reading and saving handle missing, unusable and
 * unwritable files. init() builds a new TestEnvironment before each test and cleanup() drops it
 * after. The rules test replays text steps against a CustomLinkList, turns each return value into
 * a word, compares the words and the final list, and then sends that list through
 * write_custom_links and read_custom_links. An unusable file is expected to log a critical
 * message, to read as empty, and to be moved aside unchanged by the next save.
 */
#include "file_size_limit.h"
#include "test_env.h"
#include "workspace/custom_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace pelorin;
using namespace Qt::StringLiterals;

namespace {

// One step of a custom-links scenario: "add|title|url", "edit|old|title|url"
// or "delete|title".
using Steps = QStringList;
using Links = QList<CustomLink>;

// Takes UTF-8 literals, so rows can hold non-ASCII titles such as the accented and emoji text in
// file_isIndentedWithAsciiEscapes; title comes first, then url.
CustomLink mk(const char *title, const char *url)
{
    return {QString::fromUtf8(title), QString::fromUtf8(url)};
}

// Writes the bytes raw, so a test can plant malformed or oversized content; a failed open records
// a failure and returns from this helper only, and the calling test keeps running.
void write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened reads as an empty array, the same result as an empty file.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCustomLinks : public QObject
{
    Q_OBJECT

private:
    // Created in init() and reset in cleanup(), so each test gets its own environment.
    std::unique_ptr<testing::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<testing::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // Columns: the starting list, the steps, one expected result word per step, and the list that
    // should remain.
    void rules_data()
    {
        QTest::addColumn<Links>("start");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<Links>("expected");
        const Links scholar = {mk("Scholar", "https://scholar.example")};

        // Both fields are trimmed before storing, and the new link goes after the existing one.
        QTest::newRow("add trims and appends in order")
            << scholar << Steps {QStringLiteral("add|  Mine  |  https://mine.example  ")} << QStringList {u"Added"_s}
            << Links {mk("Scholar", "https://scholar.example"), mk("Mine", "https://mine.example")};
        // Titles are compared without regard to case: "scholar" clashes with "Scholar" and the
        // list stays unchanged.
        QTest::newRow("title differing only in case is a duplicate")
            << scholar << Steps {QStringLiteral("add|scholar|https://other.example")} << QStringList {u"Duplicate"_s}
            << scholar;
        QTest::newRow("same URL under a new title is a duplicate")
            << scholar << Steps {QStringLiteral("add|Other|https://scholar.example")} << QStringList {u"Duplicate"_s}
            << scholar;
        // URLs are compared with case: "SCHOLAR" in the host is a new link, unlike the title rule
        // above.
        QTest::newRow("URL differing in case is not a duplicate")
            << scholar << Steps {QStringLiteral("add|Other|https://SCHOLAR.example")} << QStringList {u"Added"_s}
            << Links {mk("Scholar", "https://scholar.example"), mk("Other", "https://SCHOLAR.example")};
        // Whitespace-only counts as blank on either side; both steps fail and nothing is added.
        QTest::newRow("blank title or URL is incomplete")
            << scholar << Steps {QStringLiteral("add|   |https://x.example"), QStringLiteral("add|X|  ")}
            << QStringList {u"Incomplete"_s, u"Incomplete"_s} << scholar;
        // edit does not apply the duplicate check that add does: B is renamed to A, and the
        // following delete|A returns 2 because two links now share that title.
        QTest::newRow("edit to an existing title is accepted; delete then removes both")
            << Links {mk("A", "https://a.example"), mk("B", "https://b.example")}
            << Steps {QStringLiteral("edit|B|A|https://b2.example"), QStringLiteral("delete|A")}
            << QStringList {u"true"_s, u"2"_s} << Links {};
        // Only the first entry with the title changes and it keeps its position; the second "A" is
        // left as it was.
        QTest::newRow("edit changes only the first of equal titles")
            << Links {mk("A", "https://a.example"), mk("A", "https://a2.example")}
            << Steps {QStringLiteral("edit|A|C|https://c.example")} << QStringList {u"true"_s}
            << Links {mk("C", "https://c.example"), mk("A", "https://a2.example")};
        // "scholar" matches nothing for edit, which returns false, and "SCHOLAR" matches nothing
        // for delete, which returns 0.
        QTest::newRow("edit and delete match titles exactly")
            << scholar << Steps {QStringLiteral("edit|scholar|X|https://x.example"), QStringLiteral("delete|SCHOLAR")}
            << QStringList {u"false"_s, u"0"_s} << scholar;
    }

    // Every scenario also goes through the file and back.
    void rules()
    {
        QFETCH(Links, start);
        QFETCH(Steps, steps);
        QFETCH(QStringList, results);
        QFETCH(Links, expected);

        CustomLinkList list(start);
        QStringList got;
        for (const QString &step : std::as_const(steps)) {
            // Splits on '|', so no title or URL in a step may contain '|', and the indexes below
            // assume each step has the right number of fields.
            const QStringList part = step.split(QLatin1Char('|'));
            if (part[0] == QLatin1String("add")) {
                // The order of names must follow add's result values: 0 reads Added, 1 Incomplete,
                // 2 Duplicate.
                static const QStringList names
                    = {QStringLiteral("Added"), QStringLiteral("Incomplete"), QStringLiteral("Duplicate")};
                got << names.at(int(list.add(part[1], part[2])));
            } else if (part[0] == QLatin1String("edit")) {
                got << QString::fromLatin1(list.edit(part[1], part[2], part[3]) ? "true" : "false");
            } else {
                got << QString::number(list.remove(part[1]));
            }
        }
        QCOMPARE(got, results);
        QCOMPARE(list.links(), expected);

        // The list is written and read back, so the file must also keep order, case and every
        // field.
        const QString path = custom_links_path();
        QVERIFY(write_custom_links(path, list.links()));
        QCOMPARE(read_custom_links(path), expected);
    }

    void normaliseUrl_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("no scheme") << QStringLiteral("  example.org/x ") << QStringLiteral("https://example.org/x");
        QTest::newRow("capital scheme kept")
            << QStringLiteral("HTTPS://Example.org") << QStringLiteral("HTTPS://Example.org");
        QTest::newRow("http kept") << QStringLiteral("http://example.org") << QStringLiteral("http://example.org");
        QTest::newRow("other scheme gets https") << QStringLiteral("ftp://x") << QStringLiteral("https://ftp://x");
        QTest::newRow("blank stays empty") << QStringLiteral("   ") << QString();
    }

    void normaliseUrl()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(normalise_link_url(typed), stored);
    }

    void file_isIndentedWithAsciiEscapes()
    {
        const Links links = {mk("Café \"Ω\" 😀", "https://x.example/ä")};
        QCOMPARE(custom_links_json(links),
            QByteArray("[\n    {\n        \"title\": \"Caf\\u00e9 \\\"\\u03a9\\\" \\ud83d\\ude00\",\n"
                       "        \"url\": \"https://x.example/\\u00e4\"\n    }\n]"));
        QCOMPARE(custom_links_json({}), QByteArray("[]"));
        QVERIFY(write_custom_links(custom_links_path(), links));
        QCOMPARE(read_custom_links(custom_links_path()), links);
    }

    // A missing file reads as an empty list; unlike the unusable-file cases, no logged message is
    // declared here.
    void read_missingFileIsEmptyWithoutLog() { QCOMPARE(read_custom_links(custom_links_path()), Links {}); }

    // Each row fails in a different way: broken syntax, the wrong top-level shape, wrong value
    // types, trailing text, invalid UTF-8, extreme nesting, a single bad byte after fifty valid
    // links, and a size above 16 MB.
    void read_unusableFile_isLoggedAndEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("truncated") << QByteArray("[{\"title\": \"A\", \"url\": \"https://a\"");
        QTest::newRow("object at the top") << QByteArray("{\"title\": \"A\", \"url\": \"https://a\"}");
        QTest::newRow("array of strings") << QByteArray("[\"A\"]");
        QTest::newRow("missing url") << QByteArray("[{\"title\": \"A\"}]");
        QTest::newRow("number as title") << QByteArray("[{\"title\": 1, \"url\": \"https://a\"}]");
        QTest::newRow("nested value") << QByteArray("[{\"title\": \"A\", \"url\": [\"https://a\"]}]");
        QTest::newRow("trailing text") << QByteArray("[] x");
        QTest::newRow("invalid UTF-8") << QByteArray("[{\"title\": \"\xff\", \"url\": \"u\"}]");
        QTest::newRow("a million open brackets") << QByteArray(1000000, '[');
        QTest::newRow("a million nested links") << QByteArray("[{\"title\": \"A\", \"url\": ")
                + QByteArray(1000000, '[') + QByteArray(1000000, ']') + QByteArray("}]");
        // Fifty good links before the stray byte still give an empty list: the whole file is
        // rejected, not just its bad part.
        QTest::newRow("fifty links and one bad byte") << QByteArray("[")
                + QByteArray("{\"title\": \"T\", \"url\": \"https://t\"},").repeated(50) + QByteArray("\x01]");
        QTest::newRow("larger than 16 MB")
            << QByteArray("[{\"title\": \"A\", \"url\": \"") + QByteArray(16 * 1024 * 1024, 'u') + QByteArray("\"}]");
    }

    void read_unusableFile_isLoggedAndEmpty()
    {
        QFETCH(QByteArray, content);
        const QString path = custom_links_path();
        write_file(path, content);
        // The path is escaped because it is inserted into a regular expression and may contain
        // characters such as '.'.
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(
                QStringLiteral("^Failed to load custom links from ") + QRegularExpression::escape(path)));
        QCOMPARE(read_custom_links(path), Links {});
        // The next save replaces the file, but first moves the unread one
        // aside unchanged and logs where.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Moved the unreadable ") + QRegularExpression::escape(path)
                + QStringLiteral(" aside to .*custom_links\\.json\\.bad-\\d{8}-\\d{6}")));
        // Before this save, a warning naming the aside file is expected, with "bad-" followed by
        // eight digits, a dash and six digits.
        QVERIFY(write_custom_links(path, {mk("A", "https://a")}));
        QCOMPARE(read_custom_links(path), Links {mk("A", "https://a")});
        // Exactly one file is moved aside for the one unreadable file.
        const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({u"custom_links.json.bad-*"_s});
        QCOMPARE(aside.size(), 1);
        // The moved file holds the original bytes, including the one-million-bracket and
        // over-16-MB cases.
        QCOMPARE(read_file(QFileInfo(path).absoluteDir().filePath(aside.first())), content);
        // A readable file is replaced in place, nothing more is moved.
        QVERIFY(write_custom_links(path, {mk("B", "https://b")}));
        // Still one aside file: the file written above was readable, so the second save only
        // overwrites it.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList({u"custom_links.json.bad-*"_s}).size(), 1);
    }

    // Keys may come in any order, and unknown keys such as "note" are dropped without error.
    void read_extraKeysAreIgnored()
    {
        write_file(custom_links_path(), "[{\"url\": \"https://a\", \"note\": \"x\", \"title\": \"A\"}]");
        QCOMPARE(read_custom_links(custom_links_path()), Links {mk("A", "https://a")});
    }

    void save_failedWrite_isLoggedAndLeavesOldFileIntact()
    {
#ifdef Q_OS_UNIX
        const QString path = custom_links_path();
        QVERIFY(write_custom_links(path, {mk("A", "https://a")}));
        const QByteArray before = read_file(path);
        // If the limit cannot be lowered there is no way to force the failure, so the test is
        // skipped rather than failed.
        testing::ZeroFileSizeLimit limit;
        if (!limit.active())
            QSKIP("cannot lower the file-size limit to provoke a write failure");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to save custom links to ")));
        const bool written = write_custom_links(path, {mk("A", "https://a"), mk("B", "https://b")});
        // The limit is lifted before the checks, so it is gone before read_file reads the old file
        // back.
        limit.lift();
        QVERIFY(!written);
        QCOMPARE(read_file(path), before);
#else
        QSKIP("needs a POSIX file-size limit to provoke a write failure");
#endif
    }
};

QTEST_GUILESS_MAIN(TestCustomLinks)
#include "tst_custom_links.moc"
