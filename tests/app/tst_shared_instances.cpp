// The real program on a library that the private PostgreSQL test server
// shares: a change written by another program (this test, through an engine
// of its own) reaches the running program's table. Skips without a server.
#include "store_fixtures.h"

#include "store/postgres_engine.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace pelorin;

class TestSharedInstances : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changeOfAnotherProgram_reachesTheRunningProgramsTable();
};

void TestSharedInstances::changeOfAnotherProgram_reachesTheRunningProgramsTable()
{
    if (testing::postgres_test_server_url().isEmpty())
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    testing::PostgresTestDatabase database;
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.path() + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.path() + QStringLiteral("/xdg-data"));
    env.insert(QStringLiteral("PELORIN_DATA_DIR"), root.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DATABASE_URL"), database.url());
    env.remove(QStringLiteral("PELORIN_DEBUG"));
    env.remove(QStringLiteral("OPENAI_API_KEY"));
    env.insert(QStringLiteral("OPENAI_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    const auto waitFor = [&](const QString &line) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            output += QString::fromUtf8(app.readAll());
            if (output.contains(line))
                return true;
            if (app.state() == QProcess::NotRunning)
                return false;
            app.waitForReadyRead(50);
        }
        return false;
    };
    app.start(QStringLiteral(PELORIN_APP_BINARY), {});
    QVERIFY2(waitFor(QStringLiteral("Pelorin started.")), qPrintable(output.right(4000)));

    PostgresEngine other(database.url());
    other.connect()->exec("INSERT INTO journal_reviews (title, authors) VALUES ('From afar', 'A'), ('Also', 'B');");
    QVERIFY2(waitFor(QStringLiteral("Reloaded the library after a change in another program (2 rows shown)")),
        qPrintable(output.right(4000)));

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSharedInstances)
#include "tst_shared_instances.moc"
