#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "store/db_handler.h"

#include <QProcess>
#include <QTest>

#include <memory>

using namespace pelorin;

namespace {

struct Run
{
    int code = -1;
    QString output;
};

// The real executable on the test's data folder, with these arguments.
Run runPelorin(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DATABASE_URL"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(PELORIN_APP_BINARY), arguments);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    run.output = QString::fromUtf8(process.readAll());
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

} // namespace

class TestCopyLibraryCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copiesWithCountOnTheTerminal_andRefusesClearly();
};

void TestCopyLibraryCommand::copiesWithCountOnTheTerminal_andRefusesClearly()
{
    testing::TestEnvironment env;
    if (testing::postgres_test_server_url().isEmpty())
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    testing::PostgresTestDatabase target;
    init_db();
    const qint64 first = testing::insert_review(QStringLiteral("First"));
    testing::insert_review(QStringLiteral("Second"));
    QVERIFY(update_flag_status(first, true));
    dispose_db();
    const QString source = QStringLiteral("sqlite:///") + config::db_path();

    Run run = runPelorin({QStringLiteral("--copy-library"), source, target.url()});
    QVERIFY2(run.code == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("\rCopied 2 of 2 articles")), qPrintable(run.output));
    QVERIFY2(
        run.output.contains(QStringLiteral("Copied and checked: 2 articles, 0 PDFs, 0 notebooks, 1 flags, 0 vectors.")),
        qPrintable(run.output));

    run = runPelorin({QStringLiteral("--copy-library"), source, target.url()});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.output.contains(QStringLiteral("The library was not copied: The target ")), qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("already holds 2 articles")), qPrintable(run.output));

    run = runPelorin({QStringLiteral("--copy-library"), source,
        QStringLiteral("postgresql://reviewer:hunter2@/pelorin?host=/nonexistent-socket")});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.output.contains(QStringLiteral("reviewer:***@")), qPrintable(run.output));
    QVERIFY(!run.output.contains(QStringLiteral("hunter2")));

    run = runPelorin({QStringLiteral("--copy-library"), source});
    QCOMPARE(run.code, 2);
    QVERIFY(run.output.startsWith(QStringLiteral("Usage: pelorin --copy-library FROM_URL TO_URL")));
}

QTEST_GUILESS_MAIN(TestCopyLibraryCommand)
#include "tst_copy_library_command.moc"
