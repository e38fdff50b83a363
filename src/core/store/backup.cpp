/*
 * Makes, lists, thins out, checks and restores backup copies of a library kept in an SQLite file,
 * in a backups folder. A backup is copied with SQLite's online backup API into a hidden .partial-
 * file, switched to a rollback journal and integrity-checked read-only. It is then flushed and
 * renamed to a name that encodes its UTC time and kind. list_backups reads those names back,
 * newest first, and backups_to_keep and rotate_backups thin them by day, week and kind. backupLock
 * serialises the operations that write files, and libraries on a database server get no file
 * backups.
 */
#include "store/backup.h"

#include "config/config.h"
#include "store/db_handler.h"
#include "store/engine.h"
#include "store/notes.h"
#include "util/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pelorin::backup {
namespace {

// Used both to write and to parse backup names; the millisecond field lets several backups share a
// second.
const QString NAME_TIME_FORMAT = QStringLiteral("yyyyMMdd-HHmmss-zzz");
// The leading dot hides these files on Unix, so removePartialFiles asks for QDir::Hidden. The
// pelorin-*.db pattern in list_backups never matches them.
const QString PARTIAL_PREFIX = QStringLiteral(".partial-");

// Backups and restores of this process one at a time (the start-up worker
// and a restore from the menu may meet).
QMutex &backupLock()
{
    // A function-local static: built on first use and shared by all threads of the process.
    static QMutex mutex;
    return mutex;
}

// Closes the handle when it leaves scope, including a handle that sqlite3_open_v2 returned along
// with an error.
struct Connection
{
    sqlite3 *db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

// With a handle this is its latest message; without one, the generic text for rc.
QString sqliteError(sqlite3 *db, int rc)
{
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Opens a database file. ReadOnly writes nothing at all; Existing is for a
// live library in write-ahead-log mode, which a reader may need to join.
enum class Open { ReadOnly, Existing, Create };

// Copies every page of `from` into `to` in one step: one read transaction
// on the source, so the copy is a consistent snapshot however the library
// changes. Waits out a busy source for about five seconds. Returns what went
// wrong, or empty text.
QString copy_whole_database(sqlite3 *from, sqlite3 *to)
{
    // A step of -1 copies all pages at once. finish is always called to release the copy, and an
    // error from the step is reported before one from finish.
    sqlite3_backup *copy = sqlite3_backup_init(to, "main", from, "main");
    if (!copy)
        return sqliteError(to, SQLITE_ERROR);
    int rc = SQLITE_OK;
    // 200 attempts of 25 ms come to about 5000 ms.
    for (int attempt = 0; attempt < 200; ++attempt) {
        rc = sqlite3_backup_step(copy, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        QThread::msleep(25);
    }
    const int finish = sqlite3_backup_finish(copy);
    if (rc != SQLITE_DONE)
        return sqliteError(to, rc);
    if (finish != SQLITE_OK)
        return sqliteError(to, finish);
    return {};
}

// The path becomes an encoded file: URI, so characters such as ? or # in it are not read as URI
// parameters. Existing opens read-write without create, so a missing file fails. After opening,
// extended result codes and a busy timeout are set.
bool openDatabase(const QString &path, Open mode, Connection &out, QString *error)
{
    int flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
    QByteArray name = QUrl::fromLocalFile(path).toEncoded();
    if (mode == Open::ReadOnly) {
        flags |= SQLITE_OPEN_READONLY;
        name += "?mode=ro";
    } else {
        flags |= SQLITE_OPEN_READWRITE;
        if (mode == Open::Create)
            flags |= SQLITE_OPEN_CREATE;
    }
    const int rc = sqlite3_open_v2(name.constData(), &out.db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = sqliteError(out.db, rc);
        return false;
    }
    sqlite3_extended_result_codes(out.db, 1);
    sqlite3_busy_timeout(out.db, BUSY_TIMEOUT_MS);
    return true;
}

// The message from sqlite3_exec is freed whether or not it was used.
bool exec(sqlite3 *db, const char *sql, QString *error)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return false;
}

// The rows of a one-column query, as text; false with the error on failure.
bool queryTexts(sqlite3 *db, const char *sql, QStringList &rows, QString *error)
{
    // Appends to rows without clearing them; check_database_structure relies on this to collect
    // three results in one list. A NULL value becomes empty text, and the statement is finalised
    // before its result code is judged.
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = sqliteError(db, rc);
        return false;
    }
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        rows.append(QString::fromUtf8(text ? text : ""));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        if (error)
            *error = sqliteError(db, rc);
        return false;
    }
    return true;
}

// The table name is spliced into the SQL text; the callers here pass only fixed names.
bool hasTable(sqlite3 *db, const char *table)
{
    QStringList rows;
    const QByteArray sql
        = QByteArray("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '") + table + "';";
    return queryTexts(db, sql.constData(), rows, nullptr) && !rows.isEmpty();
}

// An "ok" check gives the journal_reviews count, or leaves article_count unset when that table is
// missing.
DatabaseCheck checkOpen(sqlite3 *db, bool quick)
{
    DatabaseCheck check;
    QStringList rows;
    QString error;
    if (!queryTexts(db, quick ? "PRAGMA quick_check;" : "PRAGMA integrity_check;", rows, &error)) {
        // Masking keeps the primary code of an extended one, so any READONLY or BUSY variant lands
        // in the branch below.
        const int code = sqlite3_extended_errcode(db) & 0xff;
        if (code == SQLITE_READONLY || code == SQLITE_BUSY) {
            // A log left by a crash that a read-only reader may not replay,
            // or another writer: nothing says the file is damaged.
            log::warning("The database could not be checked read-only (%s); it is opened as usual", {error});
            check.ok = true;
            check.article_count = -1;
            return check;
        }
        check.problem = error;
        return check;
    }
    // Any answer other than the single row "ok" is a problem; at most its first three lines are
    // reported.
    if (rows != QStringList {QStringLiteral("ok")}) {
        check.problem = rows.mid(0, 3).join(QStringLiteral("; "));
        return check;
    }
    if (hasTable(db, "journal_reviews")) {
        rows.clear();
        if (!queryTexts(db, "SELECT count(*) FROM journal_reviews;", rows, &error)) {
            check.problem = error;
            return check;
        }
        check.article_count = rows.value(0).toLongLong();
    }
    check.ok = true;
    return check;
}

// Flushes a file (or folder) to the disk.
void syncPath(const QString &path)
{
#ifdef Q_OS_UNIX
    // On Unix the path is opened read-only and fsynced, which also works for a folder; failures
    // are ignored. On other systems nothing happens.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

// Renames over an existing file in one step where the system allows it.
bool replaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_UNIX
    // POSIX rename replaces the target in one step. The other branch removes the target first, so
    // for a moment neither file has the target's name.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#else
    QFile::remove(to);
    return QFile::rename(from, to);
#endif
}

// Copies a database with the online backup API into a new file in rollback
// journal mode, then checks it. The destination is removed on failure.
bool copyDatabase(const QString &source, const QString &destination, qint64 *articles, QString *error)
{
    // Removes the destination and any -journal file it left behind, so a failed copy leaves
    // nothing behind.
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        QFile::remove(destination);
        QFile::remove(destination + QStringLiteral("-journal"));
        return false;
    };
    {
        Connection from;
        Connection to;
        QString why;
        if (!openDatabase(source, Open::Existing, from, &why))
            return fail(QStringLiteral("cannot open %1: %2").arg(source, why));
        if (!openDatabase(destination, Open::Create, to, &why))
            return fail(QStringLiteral("cannot create %1: %2").arg(destination, why));
        if (const QString problem = copy_whole_database(from.db, to.db); !problem.isEmpty())
            return fail(problem);
        // A backup is one plain file: no write-ahead log beside it.
        if (!exec(to.db, "PRAGMA journal_mode=DELETE;", &why))
            return fail(why);
    }
    // Both copy connections have closed by now, so the read-only check sees the file exactly as
    // written, in DELETE journal mode.
    Connection check;
    QString why;
    if (!openDatabase(destination, Open::ReadOnly, check, &why))
        return fail(why);
    const DatabaseCheck result = checkOpen(check.db, false);
    if (!result.ok)
        return fail(QStringLiteral("the copy failed its integrity check: %1").arg(result.problem));
    if (articles)
        *articles = result.article_count;
    return true;
}

// Only exact names of the three kinds are accepted, and an impossible time such as month 13 also
// gives nullopt. The time is marked UTC because create_backup_of writes names from now.toUTC().
std::optional<BackupInfo> parseName(const QFileInfo &file)
{
    static const QRegularExpression pattern(
        QStringLiteral("^pelorin-(\\d{8}-\\d{6}-\\d{3})-(daily|premigration|prerestore)\\.db$"));
    const QRegularExpressionMatch match = pattern.match(file.fileName());
    if (!match.hasMatch())
        return std::nullopt;
    BackupInfo info;
    info.path = file.absoluteFilePath();
    info.created = QDateTime::fromString(match.captured(1), NAME_TIME_FORMAT);
    if (!info.created.isValid())
        return std::nullopt;
    info.created.setTimeSpec(Qt::UTC);
    const QString kind = match.captured(2);
    info.kind = kind == QStringLiteral("daily")  ? Kind::Daily
        : kind == QStringLiteral("premigration") ? Kind::BeforeMigration
                                                 : Kind::BeforeRestore;
    info.size = file.size();
    return info;
}

// Removes copies left half-written by an interrupted backup.
void removePartialFiles(const QString &folder)
{
    const QStringList partial
        = QDir(folder).entryList({PARTIAL_PREFIX + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
    for (const QString &name : partial)
        QFile::remove(folder + QLatin1Char('/') + name);
}

// Uses the ISO week-year, so days early in January that belong to the previous year's last week
// share that week's key. Week 53 of week-year Y becomes Y*100 + 53.
qint64 isoWeekKey(const QDate &date)
{
    int year = 0;
    const int week = date.weekNumber(&year);
    return static_cast<qint64>(year) * 100 + week;
}

} // namespace

// The same three words that parseName's pattern accepts.
QString kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Daily:
        return QStringLiteral("daily");
    case Kind::BeforeMigration:
        return QStringLiteral("premigration");
    case Kind::BeforeRestore:
        return QStringLiteral("prerestore");
    }
    return {};
}

QString backups_dir()
{
    return config::app_data_dir() + QStringLiteral("/backups");
}

// Throws for any engine other than SQLite, so callers that catch std::exception turn a server
// library into an error.
QString database_path()
{
    const std::shared_ptr<Engine> engine = get_engine();
    if (engine->kind() != EngineKind::Sqlite)
        throw DatabaseError("The library is on a database server, not in a file of its own");
    return engine->database_path();
}

namespace {

bool libraryIsOnServer()
{
    return library_on_server();
}

} // namespace

// Any engine other than SQLite counts as a server; get_engine failing propagates to the caller.
bool library_on_server()
{
    return get_engine()->kind() != EngineKind::Sqlite;
}

QString server_backup_note()
{
    return QStringLiteral("This library is on the database server %1. Pelorin makes no backups of it and cannot "
                          "restore one into it: the server is backed up with its own tools (for example pg_dump). "
                          "Backups here are of a library in an SQLite file.")
        .arg(get_engine()->display_name());
}

// The whole backup happens under backupLock. Leftover partial files are cleared first, and the
// copy is made and checked under its .partial- name. The copy is then flushed, renamed to its
// final name, and the folder flushed so that the rename itself reaches the disk.
Result create_backup_of(const QString &database, const QString &folder, Kind kind, const QDateTime &now)
{
    QMutexLocker lock(&backupLock());
    Result result;
    auto failed = [&](const QString &why) {
        result.error = why;
        log::error("Backup of the library failed: %s", {why});
        return result;
    };
    if (!QFileInfo::exists(database))
        return failed(QStringLiteral("the database %1 does not exist").arg(database));
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("cannot create the folder %1").arg(folder));
    removePartialFiles(folder);
    // A unique name even for backups made within one millisecond.
    QDateTime stamp = now.toUTC();
    QString target;
    // A taken name moves the stamp on by 1 ms: a second backup in the same millisecond is named
    // one millisecond later.
    for (;;) {
        target = folder + QStringLiteral("/pelorin-") + stamp.toString(NAME_TIME_FORMAT) + QLatin1Char('-')
            + kind_name(kind) + QStringLiteral(".db");
        if (!QFileInfo::exists(target))
            break;
        stamp = stamp.addMSecs(1);
    }
    const QString partial = folder + QLatin1Char('/') + PARTIAL_PREFIX + QFileInfo(target).fileName();
    QString why;
    if (!copyDatabase(database, partial, &result.article_count, &why))
        return failed(why);
    syncPath(partial);
    // QFile::rename does not overwrite, which the loop above has made sure of.
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return failed(QStringLiteral("cannot rename the checked copy to %1").arg(target));
    }
    syncPath(folder);
    result.ok = true;
    result.path = target;
    log::info("Library backed up to %s (%d articles)", {target, result.article_count});
    return result;
}

// An exception, such as database_path refusing a server library, becomes the Result's error.
Result create_backup(Kind kind, const QDateTime &now)
{
    try {
        return create_backup_of(database_path(), backups_dir(), kind, now);
    } catch (const std::exception &e) {
        Result result;
        result.error = QString::fromUtf8(e.what());
        log::exception("Backup of the library failed: %s", e, {result.error});
        return result;
    }
}

// Files whose names parseName rejects are skipped. The order is newest first, and equal times go
// by path, descending.
QList<BackupInfo> list_backups(const QString &folder)
{
    QList<BackupInfo> backups;
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("pelorin-*.db")}, QDir::Files);
    for (const QFileInfo &file : files) {
        if (std::optional<BackupInfo> info = parseName(file))
            backups.append(*info);
    }
    std::sort(backups.begin(), backups.end(), [](const BackupInfo &a, const BackupInfo &b) {
        return a.created != b.created ? a.created > b.created : a.path > b.path;
    });
    return backups;
}

// Expects list_backups' newest-first order, so each first sighting is the newest. A backup is kept
// if it is the newest of one of the seven most recent days that have backups, or of one of the
// four most recent ISO weeks. The newest premigration and prerestore backups are also kept. With
// one backup a day over ten days in three weeks, the first seven are kept by day. Of the three
// older ones, only one that opens a week not yet seen is kept.
QList<BackupInfo> backups_to_keep(const QList<BackupInfo> &backups)
{
    QSet<QDate> days;
    QSet<qint64> weeks;
    bool migrationKept = false;
    bool restoreKept = false;
    QList<BackupInfo> kept;
    for (const BackupInfo &backup : backups) {
        const QDate day = backup.created.toUTC().date();
        bool keep = false;
        if (!days.contains(day) && days.size() < 7) {
            days.insert(day);
            keep = true;
        }
        const qint64 week = isoWeekKey(day);
        if (!weeks.contains(week) && weeks.size() < 4) {
            weeks.insert(week);
            keep = true;
        }
        if (backup.kind == Kind::BeforeMigration && !migrationKept)
            migrationKept = keep = true;
        if (backup.kind == Kind::BeforeRestore && !restoreKept)
            restoreKept = keep = true;
        if (keep)
            kept.append(backup);
    }
    return kept;
}

// Deletes every listed backup outside backups_to_keep. The return value counts only deletions that
// succeeded; failures are logged.
int rotate_backups(const QString &folder)
{
    QMutexLocker lock(&backupLock());
    const QList<BackupInfo> all = list_backups(folder);
    QSet<QString> keep;
    for (const BackupInfo &backup : backups_to_keep(all))
        keep.insert(backup.path);
    int removed = 0;
    for (const BackupInfo &backup : all) {
        if (keep.contains(backup.path))
            continue;
        if (QFile::remove(backup.path)) {
            ++removed;
            log::info("Removed old backup %s", {backup.path});
        } else {
            log::warning("Could not remove old backup %s", {backup.path});
        }
    }
    return removed;
}

// A backup of any kind made on today's UTC date counts, so a premigration backup today makes the
// daily one not due.
bool daily_backup_due(const QDateTime &now, const QString &folder)
{
    const QDate today = now.toUTC().date();
    for (const BackupInfo &backup : list_backups(folder)) {
        if (backup.created.date() == today)
            return false;
    }
    return true;
}

// A server library, or a day that already has a backup, gives ok with no path. Rotation runs only
// after a new backup succeeded.
Result run_daily_backup(const QDateTime &now)
{
    try {
        if (libraryIsOnServer()) {
            Result none;
            none.ok = true;
            return none;
        }
        const QString folder = backups_dir();
        if (!daily_backup_due(now, folder)) {
            Result none;
            none.ok = true;
            return none;
        }
        Result result = create_backup_of(database_path(), folder, Kind::Daily, now);
        if (result.ok)
            rotate_backups(folder);
        return result;
    } catch (const std::exception &e) {
        Result result;
        result.error = QString::fromUtf8(e.what());
        log::exception("Backup of the library failed: %s", e, {result.error});
        return result;
    }
}

// A missing file counts as ok, as for a library not yet created.
DatabaseCheck check_database_file(const QString &path, bool quick)
{
    if (!QFileInfo::exists(path)) {
        DatabaseCheck fresh;
        fresh.ok = true;
        return fresh;
    }
    Connection connection;
    DatabaseCheck check;
    if (!openDatabase(path, Open::ReadOnly, connection, &check.problem))
        return check;
    return checkOpen(connection.db, quick);
}

// Reads only the schema and the page count and size instead of scanning every page.
DatabaseCheck check_database_structure(const QString &path)
{
    DatabaseCheck check;
    if (!QFileInfo::exists(path)) {
        check.ok = true;
        return check;
    }
    Connection connection;
    if (!openDatabase(path, Open::ReadOnly, connection, &check.problem))
        return check;
    QStringList rows;
    QString error;
    if (!queryTexts(connection.db, "SELECT count(*) FROM sqlite_master;", rows, &error)
        || !queryTexts(connection.db, "PRAGMA page_count;", rows, &error)
        || !queryTexts(connection.db, "PRAGMA page_size;", rows, &error)) {
        const int code = sqlite3_extended_errcode(connection.db) & 0xff;
        // A read-only or busy refusal yields ok while still carrying the error text in problem.
        check.ok = code == SQLITE_READONLY || code == SQLITE_BUSY;
        check.problem = error;
        return check;
    }
    // Without a write-ahead log the file holds exactly its pages; a file cut
    // short holds fewer.
    const qint64 expected = rows.value(1).toLongLong() * rows.value(2).toLongLong();
    if (!QFileInfo::exists(path + QStringLiteral("-wal")) && QFileInfo(path).size() < expected) {
        check.problem = QStringLiteral("the file is shorter than its %1 pages").arg(rows.value(1));
        return check;
    }
    check.ok = true;
    check.article_count = -1;
    return check;
}

// The quick check runs only for a file above FULL_CHECK_AT_START_LIMIT and only when a daily
// backup is due. A failing check returns an error and makes no backup. An exception during the
// check is logged, and the backup runs anyway.
Result check_then_run_daily_backup(const QDateTime &now)
{
    try {
        if (libraryIsOnServer())
            return run_daily_backup(now);
        const QString database = database_path();
        if (QFileInfo(database).size() > FULL_CHECK_AT_START_LIMIT && daily_backup_due(now)) {
            const DatabaseCheck check = check_database_file(database, true);
            if (!check.ok) {
                Result damaged;
                damaged.error = QStringLiteral("the library database fails its check (%1); use File > Restore "
                                               "from Backup…")
                                    .arg(check.problem);
                log::error("The library database %s fails its check: %s", {database, check.problem});
                return damaged;
            }
        }
    } catch (const std::exception &e) {
        log::exception("The library database could not be checked", e);
    }
    return run_daily_backup(now);
}

// nullopt for a missing or unreadable file or a failed count; 0 when the table does not exist.
std::optional<qint64> article_count(const QString &path)
{
    Connection connection;
    if (!QFileInfo::exists(path) || !openDatabase(path, Open::ReadOnly, connection, nullptr))
        return std::nullopt;
    if (!hasTable(connection.db, "journal_reviews"))
        return 0;
    QStringList rows;
    if (!queryTexts(connection.db, "SELECT count(*) FROM journal_reviews;", rows, nullptr))
        return std::nullopt;
    return rows.value(0).toLongLong();
}

// Runs a full integrity check on each backup, newest first, until one passes.
std::optional<GoodBackup> newest_good_backup(const QString &folder)
{
    for (const BackupInfo &backup : list_backups(folder)) {
        const DatabaseCheck check = check_database_file(backup.path, false);
        if (check.ok)
            return GoodBackup {backup, check.article_count};
        log::warning("Backup %s fails its check: %s", {backup.path, check.problem});
    }
    return std::nullopt;
}

// The current library is first kept as a prerestore backup. Then, under backupLock, the backup's
// pages are copied into the live file in place. Schema set-up and rotation run after the lock is
// released.
bool restore_backup(const QString &backup_path, const QDateTime &now, QString *error)
{
    auto failed = [&](const QString &why) {
        if (error)
            *error = why;
        log::error("Restore from backup %s failed: %s", {backup_path, why});
        return false;
    };
    try {
        if (library_on_server())
            return failed(QStringLiteral("the library is on a database server, which is backed up with its own "
                                         "tools; a backup can only be restored into a library in an SQLite file"));
        const DatabaseCheck check = check_database_file(backup_path, false);
        // check_database_file calls a missing file ok, so the existence test is needed as well.
        if (!QFileInfo::exists(backup_path) || !check.ok)
            return failed(QStringLiteral("the backup is damaged or missing (%1)").arg(check.problem));
        const Result kept = create_backup(Kind::BeforeRestore, now);
        if (!kept.ok)
            return failed(
                QStringLiteral("the current library could not be kept as a backup first: %1").arg(kept.error));
        {
            QMutexLocker lock(&backupLock());
            Connection from;
            Connection to;
            QString why;
            if (!openDatabase(backup_path, Open::ReadOnly, from, &why))
                return failed(why);
            // The live library is opened read-write in Existing mode and joins its write-ahead log
            // if it has one.
            if (!openDatabase(database_path(), Open::Existing, to, &why))
                return failed(why);
            if (const QString problem = copy_whole_database(from.db, to.db); !problem.isEmpty())
                return failed(problem);
        }
        // An older copy may predate columns and tables of this version.
        init_db();
        init_notebooks_db();
        rotate_backups();
        log::info("Library restored from backup %s", {backup_path});
        return true;
    } catch (const std::exception &e) {
        return failed(QString::fromUtf8(e.what()));
    }
}

// Replaces the database file itself rather than copying pages into it. A checked copy is made
// beside the database under the partial name and flushed. The damaged file is copied to
// .damaged-<stamp>, and its -wal, -shm and -journal files are moved to matching names. Then the
// copy is renamed over the database and the folder flushed. The stamp has only seconds, so a
// second recovery in the same second keeps the first damaged copy.
bool replace_damaged_database(const QString &database, const QString &backup_path, const QDateTime &now, QString *error)
{
    QMutexLocker lock(&backupLock());
    auto failed = [&](const QString &why) {
        if (error)
            *error = why;
        log::error("Recovery from backup %s failed: %s", {backup_path, why});
        return false;
    };
    const QFileInfo target(database);
    const QString folder = target.absolutePath();
    const QString stamp = now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString partial = folder + QLatin1Char('/') + PARTIAL_PREFIX + target.fileName();
    QString why;
    // A partial file left by an earlier attempt is removed so the copy starts from no file.
    QFile::remove(partial);
    if (!copyDatabase(backup_path, partial, nullptr, &why))
        return failed(why);
    syncPath(partial);
    // The damaged file is kept as a copy; its journal files are moved away so
    // that SQLite never applies them to the restored database.
    const QString damaged = database + QStringLiteral(".damaged-") + stamp;
    if (QFileInfo::exists(database) && !QFileInfo::exists(damaged) && !QFile::copy(database, damaged)) {
        QFile::remove(partial);
        return failed(QStringLiteral("cannot keep a copy of the damaged database at %1").arg(damaged));
    }
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        if (QFileInfo::exists(database + suffix) && !replaceFile(database + suffix, damaged + suffix)) {
            QFile::remove(partial);
            return failed(QStringLiteral("cannot move %1 aside").arg(database + suffix));
        }
    }
    if (!replaceFile(partial, database)) {
        QFile::remove(partial);
        return failed(QStringLiteral("cannot put the restored copy in place of %1").arg(database));
    }
    syncPath(folder);
    log::info("Database %s restored from backup %s; the damaged file is kept as %s", {database, backup_path, damaged});
    return true;
}

// Collects the distinct non-empty pdf_path values of journal_reviews and trashed_reviews across
// every listed backup. A backup that cannot be opened is logged and skipped. If a query fails
// partway, the rows read before the failure still count, since queryTexts appends as it reads.
QSet<QString> pdf_paths_in_backups(const QString &folder)
{
    QSet<QString> paths;
    for (const BackupInfo &backup : list_backups(folder)) {
        Connection connection;
        QString why;
        if (!openDatabase(backup.path, Open::ReadOnly, connection, &why)) {
            log::warning("Cannot read backup %s: %s", {backup.path, why});
            continue;
        }
        for (const char *table : {"journal_reviews", "trashed_reviews"}) {
            if (!hasTable(connection.db, table))
                continue;
            QStringList rows;
            const QByteArray sql = QByteArray("SELECT DISTINCT pdf_path FROM ") + table
                + " WHERE pdf_path IS NOT NULL AND pdf_path <> '';";
            if (!queryTexts(connection.db, sql.constData(), rows, &why))
                log::warning("Cannot read backup %s: %s", {backup.path, why});
            for (const QString &row : rows)
                paths.insert(row);
        }
    }
    return paths;
}

} // namespace pelorin::backup
