/*
 * Tests saved-filter storage, a JSON array of texts at saved_filters_path(), through save, load,
 * add and remove. init() builds a new TestEnvironment before each test and cleanup() drops it
 * after. Load is expected to accept any array and turn non-string elements into their JSON text,
 * to return an empty list for other valid JSON shapes, and to log a critical message only for
 * files it cannot parse or that are too large. add_saved_filter trims, ignores blank text and case
 * duplicates, and appends; remove_saved_filter takes only the first exact match.
 */
#include "file_size_limit.h"
#include "test_env.h"
#include "workspace/saved_filters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace pelorin;

class TestSavedFilters : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TestEnvironment> m_env;

    // Writes straight to saved_filters_path(), so tests can plant any bytes; a failed open returns
    // from this helper only.
    static void write_file(const QByteArray &content)
    {
        QFile file(saved_filters_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    static QByteArray read_file()
    {
        QFile file(saved_filters_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init() { m_env = std::make_unique<testing::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // Unlike the custom-links file, non-ASCII text such as "ß" is written as UTF-8 rather than
    // escaped; only the quotes are escaped, with four-space indentation, and an empty list gives
    // "[]".
    void save_writesIndentedArrayWithNonAsciiAsIs()
    {
        QVERIFY(save_saved_filters({QStringLiteral("trust"), QStringLiteral("Straße \"x\"")}));
        QCOMPARE(read_file(), QByteArray("[\n    \"trust\",\n    \"Straße \\\"x\\\"\"\n]"));
        QCOMPARE(load_saved_filters(), QStringList({QStringLiteral("trust"), QStringLiteral("Straße \"x\"")}));
        QVERIFY(save_saved_filters({}));
        QCOMPARE(read_file(), QByteArray("[]"));
    }

    void load_missingFile_isEmpty() { QCOMPARE(load_saved_filters(), QStringList()); }

    // logsError marks the rows that must log a critical message; valid JSON that is not an array,
    // such as "object" and "string", loads as empty without logging.
    void load_unusualFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("logsError");
        QTest::newRow("object") << QByteArray(R"({"a": "trust"})") << QStringList() << false;
        QTest::newRow("string") << QByteArray(R"("trust")") << QStringList() << false;
        // Non-string elements are kept as their JSON text: 2019 becomes "2019", null becomes
        // "null", and ["x"] becomes "[\"x\"]".
        QTest::newRow("non-string elements")
            << QByteArray(R"(["a", 2019, 1.5, true, null, ["x"]])")
            << QStringList({QStringLiteral("a"), QStringLiteral("2019"), QStringLiteral("1.5"), QStringLiteral("true"),
                   QStringLiteral("null"), QStringLiteral("[\"x\"]")})
            << false;
        QTest::newRow("invalid json") << QByteArray("[\"trust\",") << QStringList() << true;
        QTest::newRow("empty file") << QByteArray() << QStringList() << true;
        QTest::newRow("array nested a million levels")
            << QByteArray(1000000, '[') + QByteArray(1000000, ']') << QStringList() << true;
        QTest::newRow("unclosed million-level array") << QByteArray(1000000, '[') << QStringList() << true;
        // Builds 200,000 openings of {"a":, then a 1, then 200,000 closing braces.
        QByteArray deepObject;
        for (int i = 0; i < 200000; ++i)
            deepObject += "{\"a\":";
        deepObject += "1" + QByteArray(200000, '}');
        QTest::newRow("object nested 200,000 levels") << deepObject << QStringList() << true;
        // An element nested 100 levels deep is accepted and kept as compact text, while the
        // million-level rows above are refused.
        QTest::newRow("element nested 100 levels is kept as text")
            << "[\"a\", " + QByteArray(100, '[') + QByteArray(100, ']') + "]"
            << QStringList({QStringLiteral("a"), QString::fromLatin1(QByteArray(100, '[') + QByteArray(100, ']'))})
            << false;
    }

    // Then the next save: a file that held something else than an array of
    // texts is moved aside unchanged first (and where is logged).
    void load_unusualFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QFETCH(bool, logsError);
        write_file(content);
        if (logsError)
            QTest::ignoreMessage(
                QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to load saved filters from ")));
        QCOMPARE(load_saved_filters(), expected);

        // If loading gave any entries, add appends to them and nothing is moved; otherwise the
        // file is moved aside. For example, the "object" row loads empty without an error, yet it
        // still ends with one aside file holding {"a": "trust"}.
        const bool replaced = !expected.isEmpty();
        // add_saved_filter loads the file again first, so the rows that logged on load log the
        // same error here.
        if (logsError)
            QTest::ignoreMessage(
                QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to load saved filters from ")));
        if (!replaced)
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^Moved the unreadable .*saved_filters\\.json aside to .*"
                                                  "saved_filters\\.json\\.bad-\\d{8}-\\d{6} ")));
        add_saved_filter(QStringLiteral("new search"));
        QCOMPARE(load_saved_filters(), expected + QStringList {QStringLiteral("new search")});
        const QDir folder = QFileInfo(saved_filters_path()).absoluteDir();
        const QStringList aside = folder.entryList({QStringLiteral("saved_filters.json.bad-*")});
        QCOMPARE(aside.size(), replaced ? 0 : 1);
        if (!replaced) {
            QFile moved(folder.filePath(aside.first()));
            QVERIFY(moved.open(QIODevice::ReadOnly));
            QCOMPARE(moved.readAll(), content);
        }
    }

    // The duplicate check also covers the end of a long list: "SEARCH NUMBER 19999" matches entry
    // 19999 apart from case and is dropped, and only "one more" is added, giving 20001.
    void load_twentyThousandEntries_keepsThemAllInOrder()
    {
        QStringList many;
        for (int i = 0; i < 20000; ++i)
            many.append(QStringLiteral("search number %1").arg(i));
        QVERIFY(save_saved_filters(many));
        QCOMPARE(load_saved_filters(), many);
        add_saved_filter(QStringLiteral("SEARCH NUMBER 19999"));
        add_saved_filter(QStringLiteral("one more"));
        QCOMPARE(load_saved_filters().size(), 20001);
    }

    void load_fileLargerThanTheLimit_isRefusedUnread()
    {
        // A valid array of 17 MB: refused by size, not by content.
        QByteArray big = "[\"" + QByteArray(17 * 1024 * 1024, 'x') + "\"]";
        write_file(big);
        // Frees the 17 MB buffer, which is not needed once the file is written.
        big.clear();
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("(?s)^Failed to load saved filters from .*too large")));
        QCOMPARE(load_saved_filters(), QStringList());
    }

    // Of each pair that differs only in case, the first spelling is kept: "ÉCOLE" stays and
    // "école" is dropped, and "οδος" counts as a duplicate of "ΟΔΟΣ".
    void add_trimsAndIgnoresCaseDuplicatesAndEmptyText()
    {
        add_saved_filter(QStringLiteral("  trust  "));
        add_saved_filter(QStringLiteral("TRUST"));
        add_saved_filter(QStringLiteral("   "));
        add_saved_filter(QStringLiteral("leadership"));
        add_saved_filter(QStringLiteral("ÉCOLE"));
        add_saved_filter(QStringLiteral("école"));
        // Full lower-casing: the capital sigma at the end of a word is a final sigma.
        add_saved_filter(QStringLiteral("ΟΔΟΣ"));
        add_saved_filter(QStringLiteral("οδος"));
        QCOMPARE(load_saved_filters(),
            QStringList({QStringLiteral("trust"), QStringLiteral("leadership"), QStringLiteral("ÉCOLE"),
                QStringLiteral("ΟΔΟΣ")}));
    }

    // remove neither trims nor ignores case, and only the first "Trust", at index 1, is taken; the
    // later one stays.
    void remove_takesFirstExactMatchOnly()
    {
        save_saved_filters(
            {QStringLiteral("a"), QStringLiteral("Trust"), QStringLiteral("b"), QStringLiteral("Trust")});
        remove_saved_filter(QStringLiteral("trust")); // case differs: nothing removed
        QCOMPARE(load_saved_filters().size(), 4);
        remove_saved_filter(QStringLiteral(" Trust "));
        QCOMPARE(
            load_saved_filters(), QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Trust")}));
    }

    void save_failure_isLoggedAndLeavesNoFile()
    {
        // A file where the data folder should be makes the folder impossible.
        const QString blocker = m_env->path() + QStringLiteral("/blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("PELORIN_DATA_DIR", (blocker + QStringLiteral("/data")).toUtf8());
        // Rereads the configuration so the new PELORIN_DATA_DIR takes effect.
        m_env->reload_config();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to save saved filters to ")));
        QVERIFY(!save_saved_filters({QStringLiteral("x")}));
    }

    void save_failedWrite_leavesOldFileIntact()
    {
#ifdef Q_OS_UNIX
        QVERIFY(save_saved_filters({QStringLiteral("trust")}));
        const QByteArray before = read_file();
        testing::ZeroFileSizeLimit limit;
        if (!limit.active())
            QSKIP("cannot lower the file-size limit to provoke a write failure");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to save saved filters to ")));
        const bool written = save_saved_filters({QStringLiteral("trust"), QStringLiteral("leadership")});
        // Lifted before the checks, so read_file below can read the old file.
        limit.lift();
        QVERIFY(!written);
        QCOMPARE(read_file(), before);
#else
        QSKIP("needs a POSIX file-size limit to provoke a write failure");
#endif
    }
};

QTEST_GUILESS_MAIN(TestSavedFilters)
#include "tst_saved_filters.moc"
