// Recovery of a damaged library at start: the user is told what is wrong and
// offered the newest good backup, or quits with every file untouched; without
// a display the program exits with 1 and logs which backup could be restored.

#include "log_capture.h"
#include "store_fixtures.h"
#include "test_env.h"

#include "common/prompts.h"
#include "config/config.h"
#include "recovery.h"
#include "startup.h"
#include "store/backup.h"
#include "store/db_handler.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace pelorin;
using pelorin::ui::Prompts;

namespace {

QDateTime at(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(9, 30), Qt::UTC);
}

void addArticles(int count)
{
    Session session;
    session.begin();
    Statement insert = session.prepare("INSERT INTO journal_reviews (title, authors, summary) VALUES (?, 'A', ?);");
    for (int i = 0; i < count; ++i) {
        insert.reset();
        insert.bind(1, QStringLiteral("T%1").arg(i)).bind(2, QString(900, QLatin1Char('s'))).run();
    }
    session.commit();
}

enum class Damage { ZeroedPage, Truncated, RandomHeader };

void damage(const QString &path, Damage how)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    QVERIFY(size > 16 * 4096);
    switch (how) {
    case Damage::ZeroedPage:
        // The root page of the article table and a page among its leaves.
        file.seek(4096);
        file.write(QByteArray(4096, '\0'));
        file.seek(8 * 4096);
        file.write(QByteArray(4096, '\0'));
        break;
    case Damage::Truncated:
        QVERIFY(file.resize(size / 3));
        break;
    case Damage::RandomHeader: {
        QByteArray bytes(100, Qt::Uninitialized);
        QRandomGenerator generator(99);
        for (char &b : bytes)
            b = static_cast<char>(generator.bounded(256));
        file.seek(0);
        file.write(bytes);
        break;
    }
    }
}

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void askingRule_data();
    void askingRule();
    void damagedLibrary_restoresTheNewestGoodBackup_data();
    void damagedLibrary_restoresTheNewestGoodBackup();
    void declining_leavesEveryFileUntouched();
    void headless_logsWhichBackupCouldBeRestored();
    void noBackup_saysSoAndQuits();
    void realProgram_withoutDisplay_exitsWithOneNamingTheBackup();

private:
    // A library of 60 articles with an older backup of 20 and a newer one
    // of 40, and a newest "backup" that is damaged; returns the good newer one.
    QString prepareLibraryWithBackups();

    std::unique_ptr<testing::TestEnvironment> m_env;
};

void TestRecovery::init()
{
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    config::ensure_storage_dirs();
    init_db();
    Prompts::set_scripted(true);
    Prompts::clear();
}

void TestRecovery::cleanup()
{
    Prompts::clear();
    dispose_db();
    m_env.reset();
}

QString TestRecovery::prepareLibraryWithBackups()
{
    addArticles(20);
    if (!backup::create_backup(backup::Kind::Daily, at(2026, 7, 1)).ok)
        return {};
    addArticles(20);
    const backup::Result newer = backup::create_backup(backup::Kind::Daily, at(2026, 7, 2));
    addArticles(20);
    testing::write_file(
        backup::backups_dir() + QStringLiteral("/pelorin-20260703-000000-000-daily.db"), QByteArray(9000, 'q'));
    dispose_db();
    return newer.path;
}

void TestRecovery::askingRule_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("scripted");
    QTest::addColumn<bool>("asks");
    QTest::newRow("offscreen") << QStringLiteral("offscreen") << false << false;
    QTest::newRow("minimal") << QStringLiteral("minimal") << false << false;
    QTest::newRow("none") << QString() << false << false;
    QTest::newRow("xcb") << QStringLiteral("xcb") << false << true;
    QTest::newRow("wayland") << QStringLiteral("wayland") << false << true;
    QTest::newRow("offscreen, scripted prompts") << QStringLiteral("offscreen") << true << true;
}

void TestRecovery::askingRule()
{
    QFETCH(QString, platform);
    QFETCH(bool, scripted);
    QFETCH(bool, asks);
    QCOMPARE(can_ask_about_recovery(platform, scripted), asks);
}

void TestRecovery::damagedLibrary_restoresTheNewestGoodBackup_data()
{
    QTest::addColumn<Damage>("how");
    QTest::newRow("zeroed page") << Damage::ZeroedPage;
    QTest::newRow("truncated file") << Damage::Truncated;
    QTest::newRow("random header bytes") << Damage::RandomHeader;
}

void TestRecovery::damagedLibrary_restoresTheNewestGoodBackup()
{
    QFETCH(Damage, how);
    const QString newer = prepareLibraryWithBackups();
    QVERIFY(!newer.isEmpty());
    QVERIFY(backup::check_database_file(config::db_path()).ok);
    damage(config::db_path(), how);
    QVERIFY(!backup::check_database_file(config::db_path()).ok);

    Prompts::queue_choice(0);
    bool prompted = false;
    QCOMPARE(recover_database_at_start(true, at(2026, 7, 4), [&] { prompted = true; }), RecoveryOutcome::Restored);
    QVERIFY(prompted);
    const Prompts::Record shown = Prompts::last_shown();
    QCOMPARE(shown.title, QStringLiteral("Library Damaged"));
    QVERIFY2(shown.text.contains(QStringLiteral("(40 articles)")), qPrintable(shown.text));
    QCOMPARE(shown.buttons, (QStringList {QStringLiteral("Restore Backup"), QStringLiteral("Quit")}));

    // Start-up goes on with the restored library.
    QVERIFY(initialise_databases());
    QCOMPARE(testing::row_count(), 40);
    QVERIFY(QFileInfo::exists(config::db_path() + QStringLiteral(".damaged-20260704-093000")));
    QCOMPARE(recover_database_at_start(true, at(2026, 7, 4)), RecoveryOutcome::Healthy);
}

void TestRecovery::declining_leavesEveryFileUntouched()
{
    QVERIFY(!prepareLibraryWithBackups().isEmpty());
    damage(config::db_path(), Damage::RandomHeader);
    const QByteArray before = testing::read_file(config::db_path());
    const QStringList files = QDir(config::app_data_dir()).entryList(QDir::Files | QDir::Hidden);
    Prompts::queue_choice(1);
    QCOMPARE(recover_database_at_start(true, at(2026, 7, 4)), RecoveryOutcome::Quit);
    QCOMPARE(testing::read_file(config::db_path()), before);
    QCOMPARE(QDir(config::app_data_dir()).entryList(QDir::Files | QDir::Hidden), files);
}

void TestRecovery::headless_logsWhichBackupCouldBeRestored()
{
    const QString newer = prepareLibraryWithBackups();
    damage(config::db_path(), Damage::Truncated);
    const QByteArray before = testing::read_file(config::db_path());
    testing::LogCapture log;
    QCOMPARE(recover_database_at_start(false, at(2026, 7, 4)), RecoveryOutcome::Quit);
    QVERIFY(Prompts::shown().isEmpty());
    QVERIFY(log.all().contains(QStringLiteral("Failed to initialise databases.")));
    QVERIFY2(log.all().contains(QStringLiteral("A backup could be restored: ") + newer), qPrintable(log.all()));
    QVERIFY(log.all().contains(QStringLiteral("40 articles")));
    QCOMPARE(testing::read_file(config::db_path()), before);
}

void TestRecovery::noBackup_saysSoAndQuits()
{
    addArticles(80);
    dispose_db();
    damage(config::db_path(), Damage::ZeroedPage);
    QCOMPARE(recover_database_at_start(true, at(2026, 7, 4)), RecoveryOutcome::Quit);
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Critical);
    QVERIFY(Prompts::last_shown().text.contains(QStringLiteral("No backup that passes the check was found")));
    testing::LogCapture log;
    QCOMPARE(recover_database_at_start(false, at(2026, 7, 4)), RecoveryOutcome::Quit);
    QVERIFY(log.all().contains(QStringLiteral("No backup could be restored.")));
}

void TestRecovery::realProgram_withoutDisplay_exitsWithOneNamingTheBackup()
{
    const QString newer = prepareLibraryWithBackups();
    damage(config::db_path(), Damage::RandomHeader);
    const QByteArray before = testing::read_file(config::db_path());

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_env->path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_env->path() + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_env->path() + QStringLiteral("/xdg-data"));
    env.insert(QStringLiteral("PELORIN_DATA_DIR"), m_env->data_dir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DATABASE_URL"));
    env.remove(QStringLiteral("OPENAI_API_KEY"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(PELORIN_APP_BINARY), {});
    QVERIFY(app.waitForFinished(30000));
    const QString output = QString::fromUtf8(app.readAll());
    QCOMPARE(app.exitCode(), 1);
    QVERIFY2(
        output.contains(QStringLiteral("| ERROR | pelorin | Failed to initialise databases.")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("A backup could be restored: ") + newer), qPrintable(output));
    QVERIFY(!output.contains(QStringLiteral("Pelorin started.")));
    QCOMPARE(testing::read_file(config::db_path()), before);
}

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
