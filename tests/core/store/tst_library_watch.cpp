// A shared library on the private PostgreSQL test server: change announcements
// from other programs, broken connections replaced where nothing is lost, and
// an account that may only read. Skips without a test server.
#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "store/db_handler.h"
#include "store/engine.h"
#include "store/library_watch.h"
#include "store/postgres_engine.h"
#include "store/session.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

using namespace pelorin;
using pelorin::testing::OtherProgram;

namespace {

// Asks the server which backend process serves this session's connection, or -1 when no row comes
// back. Comparing the value before and after a termination tells whether the pooled connection was
// replaced.
qint64 ownBackendPid(Session &session)
{
    Statement query = session.prepare("SELECT pg_backend_pid();");
    return query.step() ? query.int64(0) : -1;
}

// Counts records through a new Session, so the count does not depend on a connection that a test
// has broken or left inside a transaction. Gives -1 when no row comes back.
qint64 reviewCount()
{
    Session session;
    Statement query = session.prepare("SELECT count(*) FROM journal_reviews;");
    return query.step() ? query.int64(0) : -1;
}

// Reads the first argument of the index-th captured library_changed emission as the set of table
// names it announced. The spy must already hold at least index + 1 emissions.
QSet<QString> tablesOf(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<QSet<QString>>();
}

} // namespace

// Runs every test function against a fresh PostgreSQL test database that init creates. When no
// server URL is configured, each function is skipped.
class TestLibraryWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void changesOfAnotherProgram_areAnnouncedOncePerBurst_data();
    void changesOfAnotherProgram_areAnnouncedOncePerBurst();
    void ownChanges_areNotAnnounced();
    void triggerHelper_coversEveryListedTableOnce();
    void lostListener_reconnectsAndAnnouncesEverything();
    void brokenPooledConnection_isReplacedWhereNothingIsLost_data();
    void brokenPooledConnection_isReplacedWhereNothingIsLost();
    void unreachableServer_isNamedWithPasswordMasked();
    void readOnlyAccount_readsButEveryWriteIsRefused();

private:
    // Made anew for each test function and reset in cleanup, together with the database below.
    std::unique_ptr<testing::TestEnvironment> m_env;
    // Stays null when init skips, so cleanup's reset has nothing to destroy.
    std::unique_ptr<testing::PostgresTestDatabase> m_postgres;
};

// The order matters here. The previous library is disposed before a new environment exists.
// DATABASE_URL is pointed at the new database before reload_config reads it. init_db comes last,
// so it connects to that database.
void TestLibraryWatch::init()
{
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    if (testing::postgres_test_server_url().isEmpty())
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    m_postgres = std::make_unique<testing::PostgresTestDatabase>();
    qputenv("DATABASE_URL", m_postgres->url().toUtf8());
    m_env->reload_config();
    init_db();
}

// The library is disposed before the database object is destroyed, so no store connection outlives
// the database it used.
void TestLibraryWatch::cleanup()
{
    dispose_db();
    m_postgres.reset();
    m_env.reset();
}

void TestLibraryWatch::changesOfAnotherProgram_areAnnouncedOncePerBurst_data()
{
    // Each row gives the statements another program runs and the set of tables that its single
    // announcement must name.
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QStringList>("tables");
    const QString insert = QStringLiteral("INSERT INTO journal_reviews (title, authors) VALUES ('T%1', 'A');");
    QStringList burst;
    // Twenty inserts in quick succession must still come out as one announcement, not twenty.
    for (int i = 0; i < 20; ++i)
        burst << insert.arg(i);
    QTest::newRow("a burst of inserts") << burst << QStringList {QStringLiteral("journal_reviews")};
    QTest::newRow("an edit") << QStringList {insert.arg(1), QStringLiteral("UPDATE journal_reviews SET title = 'U';")}
                             << QStringList {QStringLiteral("journal_reviews")};
    QTest::newRow("a flag") << QStringList {QStringLiteral("UPDATE journal_reviews SET flagged = 1;")}
                            << QStringList {QStringLiteral("journal_reviews")};
    // Both a DELETE and a TRUNCATE count as changes of journal_reviews and fall into the same
    // single announcement.
    QTest::newRow("a delete and a truncation") << QStringList {QStringLiteral("DELETE FROM journal_reviews;"),
        QStringLiteral("TRUNCATE journal_reviews CASCADE;")}
                                               << QStringList {QStringLiteral("journal_reviews")};
    // Two tables in one burst: the one announcement carries both names.
    QTest::newRow("a notebook and an article")
        << QStringList {QStringLiteral("INSERT INTO notebooks (title, content) VALUES ('N', 'x');"), insert.arg(2)}
        << QStringList {QStringLiteral("notebooks"), QStringLiteral("journal_reviews")};
}

void TestLibraryWatch::changesOfAnotherProgram_areAnnouncedOncePerBurst()
{
    QFETCH(QStringList, statements);
    QFETCH(QStringList, tables);
    LibraryWatch watch;
    // The watch must already be listening before any change is made, or the other program's
    // notifications could be missed.
    QVERIFY(watch.listening());
    QSignalSpy spy(&watch, &LibraryWatch::library_changed);
    // OtherProgram uses its own connection, so its writes count as changes of another program.
    OtherProgram other(m_postgres->url());
    for (const QString &sql : std::as_const(statements))
        other.exec(sql);
    // Waits up to three seconds for the burst to be announced.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(tablesOf(spy, 0), QSet<QString>(tables.cbegin(), tables.cend()));
    // Waiting three coalescing windows after the first announcement makes sure that no late second
    // announcement comes from the same burst.
    QTest::qWait(3 * LibraryWatch::COALESCE_MS);
    QCOMPARE(spy.count(), 1);
}

void TestLibraryWatch::ownChanges_areNotAnnounced()
{
    LibraryWatch watch;
    QSignalSpy spy(&watch, &LibraryWatch::library_changed);
    // These two writes go through this program's own store, so the watch must stay silent about
    // them.
    testing::insert_review(QStringLiteral("Mine"));
    QVERIFY(update_flag_status(get_review_by_title(QStringLiteral("Mine"))->id, true));
    // A change of another program after them is the only news.
    OtherProgram(m_postgres->url()).exec(QStringLiteral("INSERT INTO notebooks (title) VALUES ('Theirs');"));
    // Had the own writes been announced, the first emission would name journal_reviews and the set
    // comparison below would fail.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(tablesOf(spy, 0), QSet<QString> {QStringLiteral("notebooks")});
}

void TestLibraryWatch::triggerHelper_coversEveryListedTableOnce()
{
    // The helper gets one table that change_notify_tables does not list, to show that it works on
    // any table it is given.
    const QStringList tables = change_notify_tables() << QStringLiteral("extra_things");
    {
        Session session;
        // The table is created before the triggers are installed, because a trigger needs an
        // existing table.
        session.exec("CREATE TABLE extra_things (id INTEGER);");
        // Twice: what exists already is left as it is.
        for (int round = 0; round < 2; ++round) {
            session.begin();
            install_change_triggers(session, tables);
            session.commit();
        }
        // One trigger per listed table after two rounds. For example, N notify tables plus
        // extra_things give N + 1 rows, not 2N + 2.
        Statement count = session.prepare("SELECT count(*) FROM pg_trigger WHERE tgname = 'pelorin_notify_change';");
        QVERIFY(count.step());
        QCOMPARE(count.int64(0), qint64(tables.size()));
    }
    LibraryWatch watch;
    QSignalSpy spy(&watch, &LibraryWatch::library_changed);
    OtherProgram(m_postgres->url()).exec(QStringLiteral("INSERT INTO extra_things VALUES (1);"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(tablesOf(spy, 0), QSet<QString> {QStringLiteral("extra_things")});
}

void TestLibraryWatch::lostListener_reconnectsAndAnnouncesEverything()
{
    LibraryWatch watch;
    QSignalSpy lost(&watch, &LibraryWatch::connection_lost);
    QSignalSpy restored(&watch, &LibraryWatch::connection_restored);
    QSignalSpy changed(&watch, &LibraryWatch::library_changed);
    OtherProgram other(m_postgres->url());
    // Finds the watch's backend as a session whose current query starts with LISTEN. LIMIT 1 takes
    // the first one if there are several.
    const qint64 listener = other.value(QStringLiteral(
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND query LIKE 'LISTEN%' LIMIT 1;"));
    QVERIFY(listener > 0);
    // Terminating that backend from the other connection breaks only the watch's listening
    // connection.
    other.terminate(listener);
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 3000);
    // The first argument of connection_lost is a readable message that mentions the database
    // server. It is printed when the check fails.
    QVERIFY2(lost.at(0).at(0).toString().contains(QStringLiteral("database server")),
        qPrintable(lost.at(0).at(0).toString()));
    // The timeout allows three RECONNECT_MS periods for the watch to come back.
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 3 * LibraryWatch::RECONNECT_MS);
    // Changes made while nobody listened are unknown, so after reconnecting the watch announces
    // every table of change_notify_tables in one emission.
    QTRY_COMPARE(changed.count(), 1);
    const QStringList all = change_notify_tables();
    QCOMPARE(tablesOf(changed, 0), QSet<QString>(all.cbegin(), all.cend()));
    // And it listens again.
    other.exec(QStringLiteral("INSERT INTO notebooks (title) VALUES ('After');"));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 3000);
}

void TestLibraryWatch::brokenPooledConnection_isReplacedWhereNothingIsLost_data()
{
    // inTransaction and workDone describe the session's state when its connection is killed.
    // replaced says whether the next statement runs on a new connection instead of raising an
    // error.
    QTest::addColumn<bool>("inTransaction");
    QTest::addColumn<bool>("workDone");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("between units of work") << false << false << true;
    QTest::newRow("transaction begun, nothing done yet") << true << false << true;
    // Once a transaction has written, a silent replacement would drop that write, so this row
    // expects a DatabaseError instead.
    QTest::newRow("transaction that already wrote") << true << true << false;
}

void TestLibraryWatch::brokenPooledConnection_isReplacedWhereNothingIsLost()
{
    QFETCH(bool, inTransaction);
    QFETCH(bool, workDone);
    QFETCH(bool, replaced);
    OtherProgram other(m_postgres->url());
    qint64 pid = 0;
    {
        Session session; // its connection goes back to the pool
        pid = ownBackendPid(session);
    }
    Session session;
    // The second session must receive the same pooled connection, or terminating pid would not
    // affect it.
    QCOMPARE(ownBackendPid(session), pid);
    if (inTransaction)
        session.begin();
    if (workDone)
        session.exec("INSERT INTO journal_reviews (title, authors) VALUES ('First', 'A');");
    other.terminate(pid);
    // The short pause gives the server time to close the connection before the next statement
    // tries to use it.
    QTest::qWait(50);
    try {
        session.exec("INSERT INTO journal_reviews (title, authors) VALUES ('Second', 'A');");
        if (inTransaction)
            session.commit();
        // Reaching this line in the "already wrote" row means the first insert vanished without an
        // error.
        QVERIFY2(replaced, "the lost transaction's work was silently dropped");
        QVERIFY(ownBackendPid(session) != pid);
        // In every replaced row workDone is false, so 'Second' is the only row written.
        QCOMPARE(reviewCount(), qint64(1));
    } catch (const DatabaseError &e) {
        QVERIFY2(!replaced, e.what());
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains(QStringLiteral("was lost")), e.what());
        // The error names the library by its masked URL, so the password never appears in the
        // message.
        QVERIFY2(message.contains(config::masked_database_url(m_postgres->url())), e.what());
        // Rollback ends the failed transaction before the count is read on a separate session.
        session.rollback();
        QCOMPARE(reviewCount(), qint64(0)); // nothing half-written, and the next unit of work reconnects
    }
}

void TestLibraryWatch::unreachableServer_isNamedWithPasswordMasked()
{
    // A socket folder where no server listens, with a password in the URL.
    const QString url = QStringLiteral("postgresql://someone:s3cr3t@/pelorin?host=%1/nowhere").arg(m_env->path());
    // A separate engine is used here, so the test's own library stays connected throughout.
    PostgresEngine engine(url);
    try {
        engine.connect();
        QFAIL("connected to nothing");
    } catch (const DatabaseError &e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains(config::masked_database_url(url)), e.what());
        QVERIFY2(!message.contains(QStringLiteral("s3cr3t")), e.what());
    }
    QVERIFY(!library_unreachable_reason()); // the library itself is reachable
}

void TestLibraryWatch::readOnlyAccount_readsButEveryWriteIsRefused()
{
    testing::insert_review(QStringLiteral("Shared article"));
    QVERIFY(!library_is_read_only());
    // The role name carries this process id, so runs in parallel against one server do not share a
    // role.
    const QString role = QStringLiteral("pelorin_reader_%1").arg(QCoreApplication::applicationPid());
    {
        OtherProgram admin(m_postgres->url());
        // DROP IF EXISTS first clears a role that a process with the same id left behind.
        admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1;").arg(role));
        admin.exec(QStringLiteral("CREATE ROLE %1 LOGIN;").arg(role));
        // Only SELECT is granted, on the tables that exist now, so the role can read every table
        // but write none.
        admin.exec(QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1;").arg(role));
    }
    // The guard runs on every exit, a failed check included. It disposes the library so the
    // reader's connections close before DROP OWNED revokes the role's privileges and the role is
    // dropped.
    const auto dropRole = qScopeGuard([this, role] {
        dispose_db();
        OtherProgram admin(m_postgres->url());
        admin.exec(QStringLiteral("DROP OWNED BY %1;").arg(role));
        admin.exec(QStringLiteral("DROP ROLE %1;").arg(role));
    });
    // Disposing here makes init_db below connect as the reader instead of reusing the owner's
    // connections.
    dispose_db();
    QUrl url(m_postgres->url());
    QUrlQuery query(url);
    // The existing user item is removed first, so the URL carries exactly one user: the reader.
    query.removeAllQueryItems(QStringLiteral("user"));
    query.addQueryItem(QStringLiteral("user"), role);
    url.setQuery(query);
    qputenv("DATABASE_URL", url.toString().toUtf8());
    m_env->reload_config();

    init_db();
    QVERIFY(library_is_read_only());
    QCOMPARE(get_all_reviews().size(), 1);
    const qint64 id = get_review_by_title(QStringLiteral("Shared article"))->id;
    // Store functions report a refused write as false. A raw Session write throws
    // ReadOnlyLibraryError instead, which is checked next.
    QVERIFY(!update_flag_status(id, true));
    QVERIFY(!delete_review_by_id(id));
    try {
        Session session;
        session.exec("INSERT INTO notebooks (title) VALUES ('x');");
        QFAIL("the write went through");
    } catch (const ReadOnlyLibraryError &e) {
        // Only the start of the message is checked; text appended after READ_ONLY_LIBRARY_MESSAGE
        // may vary.
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QString::fromStdString(READ_ONLY_LIBRARY_MESSAGE)), e.what());
    }
    // Still one record: none of the refused writes reached the table.
    QCOMPARE(get_all_reviews().size(), 1);
}

QTEST_GUILESS_MAIN(TestLibraryWatch)
#include "tst_library_watch.moc"
