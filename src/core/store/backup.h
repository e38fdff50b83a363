#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Verified copies of the library database in the folder "backups" of the data
// folder. A copy is made with SQLite's online backup API under a temporary
// name, checked with PRAGMA integrity_check and only then renamed to its
// backup name, so a file under a backup's name is always a whole, checked
// database. Stored PDFs are not copied: a copy refers to them by path, and
// the store keeps every file that a kept backup refers to.
//
// Names: "pelorin-YYYYMMDD-HHMMSS-mmm-<kind>.db" (UTC), kind "daily",
// "premigration" or "prerestore". Times are passed in so that tests can set
// the clock.
namespace pelorin::backup {

enum class Kind { Daily, BeforeMigration, BeforeRestore };

struct BackupInfo
{
    QString path;
    QDateTime created; // UTC
    Kind kind = Kind::Daily;
    qint64 size = 0;
};

struct Result
{
    bool ok = false;
    QString path; // the backup made (empty when none was due)
    QString error; // why it failed
    qint64 article_count = 0;
};

struct DatabaseCheck
{
    bool ok = false;
    QString problem; // what is wrong, when not ok
    qint64 article_count = 0; // -1 when the check could not read the file
};

// Whether the library is on a database server: backups and file checks are
// of an SQLite file, a server is backed up by its own tools. Raises
// DatabaseError when no engine can be made.
bool library_on_server();
// What the interface says where backups are offered and the library is on a
// server (the server named with its password masked).
QString server_backup_note();

// The folder of the backups.
QString backups_dir();
// The library database file. Raises DatabaseError when the library is on a
// database server (no file to back up or check).
QString database_path();

// Copies the library database into a new verified backup. Never raises; on
// failure (full disk, read-only folder, unreadable database) nothing is left
// under a backup's name and the reason is logged and returned.
Result create_backup(Kind kind, const QDateTime &now);
// Same, for any database file into any folder.
Result create_backup_of(const QString &database, const QString &folder, Kind kind, const QDateTime &now);

// Backups in the folder, newest first. Files of other names (a copy still
// being written, for instance) are not backups.
QList<BackupInfo> list_backups(const QString &folder = backups_dir());

// Which backups the rotation keeps: the newest backup of each of the seven
// most recent days that have one, the newest of each of the four most recent
// ISO weeks that have one, and the newest made before a migration or before
// a restore. The list is newest first; so is the result.
QList<BackupInfo> backups_to_keep(const QList<BackupInfo> &backups);
// Removes the backups the rotation does not keep. Returns how many went.
int rotate_backups(const QString &folder = backups_dir());

// True when no backup was made on the day of now (UTC).
bool daily_backup_due(const QDateTime &now, const QString &folder = backups_dir());
// The start-up backup: when due, a daily backup and the rotation. A Result
// with ok and no path means none was due.
Result run_daily_backup(const QDateTime &now);

// PRAGMA quick_check (quick) or integrity_check of a database file opened
// read-only; a missing file is fine (a new library). Never raises.
DatabaseCheck check_database_file(const QString &path, bool quick = true);

// Number of articles in a database file; nothing when it cannot be read.
std::optional<qint64> article_count(const QString &path);

// The cheap check of a database file opened read-only: its header and schema
// read, and its size agrees with its page count. Reads a few pages only.
DatabaseCheck check_database_structure(const QString &path);

// Up to this size start-up runs PRAGMA quick_check before opening the
// library; a larger library gets the cheap check at start and quick_check on
// the worker after the window shows, so start-up time does not grow with it.
inline constexpr qint64 FULL_CHECK_AT_START_LIMIT = 64LL * 1024 * 1024;

// The start-up backup of a large library, after its quick_check on the
// worker; a library that fails the check is reported, not backed up.
Result check_then_run_daily_backup(const QDateTime &now);

// The newest backup that passes integrity_check, with its article count.
struct GoodBackup
{
    BackupInfo info;
    qint64 article_count = 0;
};
std::optional<GoodBackup> newest_good_backup(const QString &folder = backups_dir());

// Replaces the library's content with a backup's while the program runs:
// the backup is checked, the current database is kept as one more backup
// ("prerestore") and the copy is one transaction of the online backup API,
// so an interruption leaves either the old or the new content. The restored
// database is then brought up to the current schema. False with a reason.
bool restore_backup(const QString &backup_path, const QDateTime &now, QString *error = nullptr);

// The start-up recovery: replaces a damaged database file (not opened by
// anyone) with a checked copy of a backup. The damaged file and its journal
// files are kept beside it as "<name>.damaged-YYYYMMDD-HHMMSS*". Every step
// before the final rename leaves the damaged file in place.
bool replace_damaged_database(
    const QString &database, const QString &backup_path, const QDateTime &now, QString *error = nullptr);

// Relative paths of stored PDFs that the records and trashed records of the
// kept backups refer to.
QSet<QString> pdf_paths_in_backups(const QString &folder = backups_dir());

// Text of a kind as it appears in a backup's name.
QString kind_name(Kind kind);

} // namespace pelorin::backup
