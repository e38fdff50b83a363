// Verified backups of the library database: their rotation, failures that
// leave nothing under a backup's name, restores, and interruptions by SIGKILL.

#include "file_size_limit.h"
#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "store/backup.h"
#include "store/db_handler.h"
#include "store/trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <memory>

using namespace pelorin;
using backup::BackupInfo;
using backup::Kind;

namespace {

QDateTime at(int y, int m, int d, int h = 12)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

// Rows with enough text that a copy takes a moment.
void addArticles(int count, const QString &prefix)
{
    Session session;
    session.begin();
    Statement insert = session.prepare("INSERT INTO journal_reviews (title, authors, summary) VALUES (?, ?, ?);");
    const QString text = QString(2000, QLatin1Char('x'));
    for (int i = 0; i < count; ++i) {
        insert.reset();
        insert.bind(1, QString(prefix + QString::number(i))).bind(2, QStringLiteral("Author")).bind(3, text).run();
    }
    session.commit();
}

QStringList partialFiles()
{
    return QDir(backup::backups_dir()).entryList({QStringLiteral(".partial-*")}, QDir::Files | QDir::Hidden);
}

// The children of the interruption tests: back up, or restore two backups in
// turn, in a loop until killed.
int runChild(const QString &mode, const QString &programDir, const QStringList &backups)
{
    config::load(QString(), programDir);
    QDateTime clock = at(2030, 1, 1);
    for (int n = 0;; ++n) {
        clock = clock.addSecs(1);
        if (mode == QStringLiteral("backup"))
            backup::create_backup(Kind::Daily, clock);
        else
            backup::restore_backup(backups.at(n % 2), clock);
        std::fputs("done\n", stdout);
        std::fflush(stdout);
    }
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void backup_isACheckedCopyWithItsArticleCount();
    void listing_ignoresOtherFiles();
    void rotation_keepsTheRightCopies_data();
    void rotation_keepsTheRightCopies();
    void dailyBackup_atMostOncePerDayAndRotates();
    void failures_leaveNothingUnderABackupsName();
    void restore_keepsTheCurrentLibraryAsABackupFirst();
    void migration_isPrecededByABackup();
    void replaceDamaged_keepsTheDamagedFileAside();
    void structureCheck_seesTruncationAndABadHeader();
    void killedDuringBackup_neverLeavesABackupThatPassesForGood();
    void killedDuringRestore_neverLeavesATornDatabase();

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
};

void TestBackup::init()
{
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    config::ensure_storage_dirs();
    init_db();
}

void TestBackup::cleanup()
{
    dispose_db();
    m_env.reset();
}

void TestBackup::backup_isACheckedCopyWithItsArticleCount()
{
    addArticles(30, QStringLiteral("A"));
    const backup::Result result = backup::create_backup(Kind::Daily, at(2026, 5, 1));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.article_count, 30);
    QCOMPARE(QFileInfo(result.path).fileName(), QStringLiteral("pelorin-20260501-120000-000-daily.db"));
    QCOMPARE(QFileInfo(result.path).absolutePath(), config::app_data_dir() + QStringLiteral("/backups"));
    const backup::DatabaseCheck check = backup::check_database_file(result.path, false);
    QVERIFY(check.ok);
    QCOMPARE(check.article_count, 30);
    // One plain file: no write-ahead log left beside it.
    QVERIFY(!QFileInfo::exists(result.path + QStringLiteral("-wal")));
    QVERIFY(partialFiles().isEmpty());
    // A second backup in the same millisecond gets its own name.
    const backup::Result second = backup::create_backup(Kind::Daily, at(2026, 5, 1));
    QVERIFY(second.ok);
    QVERIFY(second.path != result.path);
    QCOMPARE(backup::list_backups().size(), 2);
    QCOMPARE(backup::article_count(result.path), 30);
}

void TestBackup::listing_ignoresOtherFiles()
{
    const QString folder = backup::backups_dir();
    QDir().mkpath(folder);
    for (const char *name : {".partial-pelorin-20260101-000000-000-daily.db", "pelorin-2026-daily.db",
             "pelorin-20260101-000000-000-weekly.db", "notes.txt"})
        testing::write_file(folder + QLatin1Char('/') + QLatin1String(name), "x");
    testing::write_file(folder + QStringLiteral("/pelorin-20260102-030405-006-prerestore.db"), "x");
    const QList<BackupInfo> listed = backup::list_backups();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().kind, Kind::BeforeRestore);
    QCOMPARE(listed.first().created, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC));
}

void TestBackup::rotation_keepsTheRightCopies_data()
{
    QTest::addColumn<QList<int>>("days"); // days of backups, as offsets from 2026-03-01 (a Sunday)
    QTest::addColumn<QList<int>>("kept");

    // One backup a day for 60 days: the last 7 days (which reach into two
    // ISO weeks), then the newest of each of the two weeks before.
    QList<int> daily;
    for (int d = 0; d < 60; ++d)
        daily << d;
    QTest::newRow("60 days") << daily << QList<int> {59, 58, 57, 56, 55, 54, 53, 49, 42};
    QTest::newRow("sparse") << QList<int> {0, 1, 20, 40} << QList<int> {40, 20, 1, 0};
    QTest::newRow("two a day") << QList<int> {0, 0, 1, 1} << QList<int> {1, 0};
}

void TestBackup::rotation_keepsTheRightCopies()
{
    QFETCH(QList<int>, days);
    QFETCH(QList<int>, kept);
    const QDateTime start = at(2026, 3, 1, 6);
    QList<BackupInfo> backups;
    for (int i = 0; i < days.size(); ++i) {
        BackupInfo info;
        // Later entries of one day are later in the day.
        info.created = start.addDays(days.at(i)).addSecs(i * 60);
        info.path = QString::number(i);
        backups.prepend(info);
    }
    QList<int> result;
    for (const BackupInfo &info : backup::backups_to_keep(backups))
        result << static_cast<int>(start.date().daysTo(info.created.date()));
    QCOMPARE(result, kept);
}

void TestBackup::dailyBackup_atMostOncePerDayAndRotates()
{
    addArticles(3, QStringLiteral("D"));
    // Twenty days of starts, twice a day, with a backup made before a
    // migration on day 2: it outlives the daily rotation.
    QVERIFY(backup::create_backup(Kind::BeforeMigration, at(2026, 6, 2, 1)).ok);
    for (int day = 0; day < 20; ++day) {
        const QDateTime morning = at(2026, 6, 1, 8).addDays(day);
        QVERIFY(backup::daily_backup_due(morning) || day == 1);
        const backup::Result first = backup::run_daily_backup(morning);
        QVERIFY(first.ok);
        QCOMPARE(first.path.isEmpty(), day == 1); // day 2 had its copy already
        const backup::Result second = backup::run_daily_backup(morning.addSecs(3600));
        QVERIFY(second.ok);
        QVERIFY(second.path.isEmpty());
    }
    QStringList names;
    for (const BackupInfo &info : backup::list_backups())
        names << info.created.toString(QStringLiteral("MM-dd")) + QLatin1Char(' ') + backup::kind_name(info.kind);
    // 2026-06-20 is a Saturday: its ISO week starts on 06-15.
    QCOMPARE(names,
        (QStringList {QStringLiteral("06-20 daily"), QStringLiteral("06-19 daily"), QStringLiteral("06-18 daily"),
            QStringLiteral("06-17 daily"), QStringLiteral("06-16 daily"), QStringLiteral("06-15 daily"),
            QStringLiteral("06-14 daily"), QStringLiteral("06-07 daily"), QStringLiteral("06-02 premigration")}));
}

void TestBackup::failures_leaveNothingUnderABackupsName()
{
    addArticles(50, QStringLiteral("F"));
    {
        // A full disk: every write fails.
        testing::ZeroFileSizeLimit full;
        QVERIFY(full.active());
        testing::LogCapture log;
        const backup::Result result = backup::create_backup(Kind::Daily, at(2026, 1, 1));
        full.lift();
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
        QVERIFY(log.all().contains(QStringLiteral("Backup of the library failed")));
    }
    QVERIFY(backup::list_backups().isEmpty());
    QVERIFY(partialFiles().isEmpty());

    // A folder that cannot be made (a file stands in its place).
    QDir(backup::backups_dir()).removeRecursively();
    testing::write_file(backup::backups_dir(), "not a folder");
    const backup::Result blocked = backup::create_backup(Kind::Daily, at(2026, 1, 2));
    QVERIFY(!blocked.ok);
    QVERIFY(blocked.error.contains(QStringLiteral("cannot create the folder")));
    QVERIFY(!backup::run_daily_backup(at(2026, 1, 2)).ok);
}

void TestBackup::restore_keepsTheCurrentLibraryAsABackupFirst()
{
    addArticles(5, QStringLiteral("Old"));
    const backup::Result old = backup::create_backup(Kind::Daily, at(2026, 2, 1));
    QVERIFY(old.ok);
    addArticles(7, QStringLiteral("New"));
    QCOMPARE(testing::row_count(), 12);

    QString error;
    QVERIFY2(backup::restore_backup(old.path, at(2026, 2, 3), &error), qPrintable(error));
    QCOMPARE(testing::row_count(), 5);
    const QList<BackupInfo> backups = backup::list_backups();
    QCOMPARE(backups.size(), 2);
    QCOMPARE(backups.first().kind, Kind::BeforeRestore);
    QCOMPARE(backup::article_count(backups.first().path), 12);
    QCOMPARE(backup::check_database_file(backup::database_path()).ok, true);

    // A damaged backup is refused and changes nothing.
    const QString damaged = backup::backups_dir() + QStringLiteral("/pelorin-20260101-000000-000-daily.db");
    testing::write_file(damaged, QByteArray(8192, 'z'));
    QVERIFY(!backup::restore_backup(damaged, at(2026, 2, 4), &error));
    QVERIFY(error.contains(QStringLiteral("damaged")));
    QCOMPARE(testing::row_count(), 5);
}

void TestBackup::migration_isPrecededByABackup()
{
    dispose_db();
    QFile::remove(config::db_path());
    testing::exec_sql("CREATE TABLE journal_reviews (id INTEGER NOT NULL PRIMARY KEY, title VARCHAR NOT NULL, "
                      "authors VARCHAR NOT NULL, flagged BOOLEAN, pdf_data BLOB);"
                      "INSERT INTO journal_reviews (title, authors) VALUES ('Old', 'A');");
    init_db();
    QList<BackupInfo> backups = backup::list_backups();
    QCOMPARE(backups.size(), 1);
    QCOMPARE(backups.first().kind, Kind::BeforeMigration);
    // The copy holds the table as it was before the migration.
    QCOMPARE(backup::article_count(backups.first().path), 1);
    init_db(); // nothing to migrate: no further copy
    QCOMPARE(backup::list_backups().size(), 1);
}

void TestBackup::replaceDamaged_keepsTheDamagedFileAside()
{
    addArticles(4, QStringLiteral("R"));
    const backup::Result good = backup::create_backup(Kind::Daily, at(2026, 4, 1));
    QVERIFY(good.ok);
    dispose_db();
    const QString db = config::db_path();
    QFile file(db);
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.seek(0);
    file.write(QByteArray(100, '\x5a'));
    file.close();
    const QByteArray damagedBytes = testing::read_file(db);
    testing::write_file(db + QStringLiteral("-wal"), "stale log");
    QVERIFY(!backup::check_database_file(db).ok);

    QString error;
    QVERIFY2(backup::replace_damaged_database(db, good.path, at(2026, 4, 2), &error), qPrintable(error));
    QCOMPARE(backup::check_database_file(db).article_count, 4);
    QCOMPARE(testing::read_file(db + QStringLiteral(".damaged-20260402-120000")), damagedBytes);
    QVERIFY(QFileInfo::exists(db + QStringLiteral(".damaged-20260402-120000-wal")));
    QVERIFY(!QFileInfo::exists(db + QStringLiteral("-wal")));
    QCOMPARE(testing::row_count(), 4);
}

void TestBackup::structureCheck_seesTruncationAndABadHeader()
{
    addArticles(200, QStringLiteral("C"));
    dispose_db();
    const QString db = config::db_path();
    QVERIFY(backup::check_database_structure(db).ok);
    const QByteArray whole = testing::read_file(db);
    QFile file(db);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(whole.size() / 2));
    file.close();
    QVERIFY(!backup::check_database_structure(db).ok);
    QVERIFY(!backup::check_database_file(db).ok);
    testing::write_file(db, QByteArray(100, '\x13') + whole.mid(100));
    QVERIFY(!backup::check_database_structure(db).ok);
    testing::write_file(db, whole);
    QVERIFY(backup::check_database_structure(db).ok);
}

void TestBackup::killedDuringBackup_neverLeavesABackupThatPassesForGood()
{
    addArticles(3000, QStringLiteral("K")); // about 6 MB
    dispose_db();
    QRandomGenerator generator(424242);
    constexpr int KILLS = 12;
    for (int i = 0; i < KILLS; ++i) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child"), QStringLiteral("backup"), m_env->program_dir()});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        while (!said.contains("done\n") && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        QVERIFY2(said.contains("done\n"), "the child made no backup");
        QThread::msleep(generator.bounded(0, 150));
        child.kill();
        QVERIFY(child.waitForFinished());
    }
    const QList<BackupInfo> backups = backup::list_backups();
    QVERIFY(backups.size() >= KILLS);
    for (const BackupInfo &info : backups) {
        const backup::DatabaseCheck check = backup::check_database_file(info.path, false);
        QVERIFY2(check.ok, qPrintable(info.path + QLatin1Char(' ') + check.problem));
        QCOMPARE(check.article_count, 3000);
    }
    // The next backup clears what an interrupted one left.
    QVERIFY(backup::create_backup(Kind::Daily, at(2031, 1, 1)).ok);
    QVERIFY(partialFiles().isEmpty());
}

void TestBackup::killedDuringRestore_neverLeavesATornDatabase()
{
    addArticles(1500, QStringLiteral("S"));
    const backup::Result small = backup::create_backup(Kind::Daily, at(2026, 1, 1));
    addArticles(1500, QStringLiteral("T"));
    const backup::Result large = backup::create_backup(Kind::Daily, at(2026, 1, 2));
    QVERIFY(small.ok && large.ok);
    dispose_db();
    QRandomGenerator generator(777);
    constexpr int KILLS = 12;
    for (int i = 0; i < KILLS; ++i) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child"), QStringLiteral("restore"), m_env->program_dir(), small.path, large.path});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        while (!said.contains("done\n") && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        QVERIFY2(said.contains("done\n"), "the child restored nothing");
        QThread::msleep(generator.bounded(0, 200));
        child.kill();
        QVERIFY(child.waitForFinished());
        // The start-up check does not take an interrupted write for damage.
        const backup::DatabaseCheck atStart = backup::check_database_file(config::db_path());
        QVERIFY2(atStart.ok, qPrintable(atStart.problem));
        // Whatever the moment, the library opens whole (SQLite rolls back an
        // unfinished copy from its log) with one of the two contents.
        {
            Session session;
            Statement integrity = session.prepare("PRAGMA integrity_check;");
            QVERIFY(integrity.step());
            QCOMPARE(integrity.text(0), QStringLiteral("ok"));
        }
        const qint64 count = testing::row_count();
        QVERIFY2(count == 1500 || count == 3000, qPrintable(QString::number(count)));
        dispose_db();
    }
    for (const BackupInfo &info : backup::list_backups())
        QVERIFY2(backup::check_database_file(info.path, false).ok, qPrintable(info.path));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype child = arguments.indexOf(QStringLiteral("--child"));
    if (child >= 0)
        return runChild(arguments.value(child + 1), arguments.value(child + 2), arguments.mid(child + 3));
    TestBackup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backup.moc"
