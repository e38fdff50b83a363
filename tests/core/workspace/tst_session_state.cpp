/*
 * Tests the session-state file at session_state_path(), plain text with one entry per line.
 * Writing ends every entry with "\n", strips an entry's own line breaks, and leaves no temporary
 * file. Reading accepts \n, \r\n and \r, trims each line, and drops empty ones. A file over the
 * size limit is refused with a logged error and moved aside by the next write. A file at
 * legacy_session_state_path() is moved to the new path once, on a read that finds no file there.
 */
#include "file_size_limit.h"
#include "test_env.h"
#include "workspace/session_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace pelorin;

namespace {

// A file that cannot be opened reads as empty bytes.
QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed open records a failure and returns from this helper only.
void write_bytes(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestSessionState : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<testing::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void write_thenRead_dropsEmptyLines()
    {
        // The empty entry is written as an empty line, so the file is "all\n\n", but reading drops
        // it and returns just "all".
        QVERIFY(write_session_state({QStringLiteral("all"), QString()}));
        QCOMPARE(read_bytes(session_state_path()), QByteArray("all\n\n"));
        QCOMPARE(read_session_state(), QStringList({QStringLiteral("all")}));

        // The entry's own "\r\n" is not written out: "flagged_only\r\n" is stored as
        // "flagged_only\n".
        QVERIFY(write_session_state({QStringLiteral("flagged_only\r\n"), QStringLiteral("Straße trust")}));
        QCOMPARE(read_bytes(session_state_path()), QByteArray("flagged_only\nStraße trust\n"));
        QCOMPARE(read_session_state(), QStringList({QStringLiteral("flagged_only"), QStringLiteral("Straße trust")}));
        // No temporary file is left beside the session file.
        QCOMPARE(QDir(m_env->data_dir()).entryList(QDir::Files | QDir::Hidden),
            QStringList {QStringLiteral("session_state.txt")});
    }

    void read_acceptsAnyLineEndAndTrims()
    {
        // Trace: the lines are "  flagged_only ", "", "\ttrust  ", "third"; trimming and dropping
        // the empty one leaves three entries.
        write_bytes(session_state_path(), QByteArray("  flagged_only \r\n\r\n\ttrust  \rthird\n"));
        QCOMPARE(read_session_state(),
            QStringList({QStringLiteral("flagged_only"), QStringLiteral("trust"), QStringLiteral("third")}));
    }

    void read_missingFile_isEmpty() { QCOMPARE(read_session_state(), QStringList()); }

    void read_manyLinesAndHugeFiles()
    {
        QByteArray many;
        for (int i = 0; i < 20000; ++i)
            many += "line " + QByteArray::number(i) + "\r\n\n";
        write_bytes(session_state_path(), many);
        const QStringList lines = read_session_state();
        QCOMPARE(lines.size(), 20000);
        QCOMPARE(lines.last(), QStringLiteral("line 19999"));

        // "all\n" plus 2 MiB of 'x' goes over the limit, so nothing is read, not even the first
        // line.
        write_bytes(session_state_path(), "all\n" + QByteArray(2 * 1024 * 1024, 'x'));
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("(?s)^Failed to read session state from .*too large")));
        QCOMPARE(read_session_state(), QStringList());

        // Closing the window replaces it; the unread file is moved aside first.
        const QByteArray huge = "all\n" + QByteArray(2 * 1024 * 1024, 'x');
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Moved the unreadable .*session_state\\.txt aside to .*"
                                              "session_state\\.txt\\.bad-\\d{8}-\\d{6} ")));
        // A warning for the move is expected first; the aside name ends in "bad-", eight digits, a
        // dash and six digits.
        QVERIFY(write_session_state({QStringLiteral("all"), QStringLiteral("trust")}));
        QCOMPARE(read_session_state(), (QStringList {QStringLiteral("all"), QStringLiteral("trust")}));
        const QDir folder = QFileInfo(session_state_path()).absoluteDir();
        const QStringList aside = folder.entryList({QStringLiteral("session_state.txt.bad-*")});
        QCOMPARE(aside.size(), 1);
        QFile moved(folder.filePath(aside.first()));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), huge);
    }

    void read_movesLegacyFileOnce()
    {
        const QString legacy = legacy_session_state_path();
        write_bytes(legacy, QByteArray("flagged_only\nleadership\n"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Migrated legacy session_state.txt to ")));
        // The first read finds no session file, moves the legacy one in, logs an info message, and
        // reads it.
        QCOMPARE(read_session_state(), QStringList({QStringLiteral("flagged_only"), QStringLiteral("leadership")}));
        QVERIFY(!QFile::exists(legacy));
        QVERIFY(QFile::exists(session_state_path()));

        // A legacy file appearing later does not replace the moved one.
        write_bytes(legacy, QByteArray("all\n"));
        // The session file now exists, so the new legacy file is neither read nor moved and stays
        // where it is.
        QCOMPARE(read_session_state(), QStringList({QStringLiteral("flagged_only"), QStringLiteral("leadership")}));
        QVERIFY(QFile::exists(legacy));
    }

    void write_unwritableDataFolder_isLogged()
    {
        const QString blocker = m_env->path() + QStringLiteral("/blocker");
        write_bytes(blocker, QByteArray("old"));
        // The data folder is pointed at a regular file, so writing inside it fails; reload_config
        // makes the change take effect.
        qputenv("PELORIN_DATA_DIR", blocker.toUtf8());
        m_env->reload_config();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to write session state to ")));
        QVERIFY(!write_session_state({QStringLiteral("all"), QStringLiteral("x")}));
        // The failed write leaves the blocking file's content unchanged.
        QCOMPARE(read_bytes(blocker), QByteArray("old"));
    }

    void write_failedWrite_leavesOldFileIntact()
    {
#ifdef Q_OS_UNIX
        QVERIFY(write_session_state({QStringLiteral("flagged_only"), QStringLiteral("trust")}));
        const QByteArray before = read_bytes(session_state_path());

        testing::ZeroFileSizeLimit limit;
        // Skipped when the limit cannot be lowered, since nothing else here forces the failure.
        if (!limit.active())
            QSKIP("cannot lower the file-size limit to provoke a write failure");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to write session state to ")));
        const bool written = write_session_state({QStringLiteral("all"), QStringLiteral("something else")});
        // Lifted before the checks, so the old file can be read back.
        limit.lift();

        QVERIFY(!written);
        QCOMPARE(read_bytes(session_state_path()), before);
        // A failed write must also leave no temporary file behind.
        QCOMPARE(QDir(m_env->data_dir()).entryList(QDir::Files | QDir::Hidden),
            QStringList {QStringLiteral("session_state.txt")});
#else
        QSKIP("needs a POSIX file-size limit to provoke a write failure");
#endif
    }
};

QTEST_GUILESS_MAIN(TestSessionState)
#include "tst_session_state.moc"
