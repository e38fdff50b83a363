/*
 * Decides at start-up whether the library database may be opened. It checks the SQLite file, fully
 * when small and structurally when large. When the check fails and nobody can be asked, it logs
 * the newest passing backup and quits. Otherwise it asks the user to restore that backup or quit.
 * A failed restore also ends in Quit, so the damaged file is not opened by this path.
 */
#include "recovery.h"

#include "common/prompts.h"
#include "store/backup.h"
#include "util/log.h"

#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>

namespace pelorin {

namespace {

const QString TITLE = QStringLiteral("Library Damaged");

QString backupText(const backup::GoodBackup &good)
{
    return QStringLiteral("the backup of %1 (%2 articles)")
        .arg(QLocale().toString(good.info.created.toLocalTime(), QLocale::ShortFormat))
        .arg(good.article_count);
}

} // namespace

bool can_ask_about_recovery(const QString &platform_name, bool prompts_scripted)
{
    if (prompts_scripted)
        return true;
    const QString platform = platform_name.toLower();
    // The name is compared in lower case; an empty name counts as no display.
    return !platform.isEmpty() && platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

RecoveryOutcome recover_database_at_start(
    bool interactive, const QDateTime &now, const std::function<void()> &before_prompt)
{
    QString database;
    try {
        database = backup::database_path();
    } catch (const std::exception &) {
        // Not an SQLite file: the initialisation reports it as before.
        return RecoveryOutcome::Healthy;
    }
    // A large library gets the cheap check here and quick_check on the
    // backup worker once the window shows.
    const bool full = QFileInfo(database).size() <= backup::FULL_CHECK_AT_START_LIMIT;
    // full holds when the file is at most the limit; a missing file reads as size 0 and so also
    // gets the full check.
    const backup::DatabaseCheck check
        = full ? backup::check_database_file(database, true) : backup::check_database_structure(database);
    if (check.ok)
        return RecoveryOutcome::Healthy;

    log::error("The library database %s cannot be used: %s", {database, check.problem});
    const std::optional<backup::GoodBackup> good = backup::newest_good_backup();

    // Headless: no file is touched; the restorable backup is only logged, so the user can start
    // again with a display to restore it.
    if (!interactive) {
        log::error("Failed to initialise databases.");
        if (good)
            log::error("A backup could be restored: %s (%s, %d articles). Start Pelorin with a display to "
                       "restore it.",
                {good->info.path, good->info.created.toString(Qt::ISODate), good->article_count});
        else
            log::error("No backup could be restored.");
        return RecoveryOutcome::Quit;
    }

    if (before_prompt)
        before_prompt();
    const QString what = QStringLiteral("The library database cannot be used:\n%1\n\n").arg(check.problem);
    if (!good) {
        ui::Prompts::critical(nullptr, TITLE,
            what
                + QStringLiteral("No backup that passes the check was found. Pelorin will quit and leave every "
                                 "file as it is."));
        return RecoveryOutcome::Quit;
    }
    const int choice = ui::Prompts::choose(nullptr, QMessageBox::Critical, TITLE,
        what
            + QStringLiteral("Restore %1? The damaged file is kept beside it. Or quit and leave every file as it "
                             "is.")
                  .arg(backupText(*good)),
        {QStringLiteral("Restore Backup"), QStringLiteral("Quit")}, 0, 1);
    // Any answer but the first button quits.
    if (choice != 0) {
        log::info("Recovery declined; quitting with every file untouched.");
        return RecoveryOutcome::Quit;
    }
    QString error;
    // On failure the error text is shown and start-up quits instead of opening the unchanged
    // damaged file.
    if (!backup::replace_damaged_database(database, good->info.path, now, &error)) {
        ui::Prompts::critical(nullptr, TITLE, QStringLiteral("The backup could not be restored:\n%1").arg(error));
        return RecoveryOutcome::Quit;
    }
    return RecoveryOutcome::Restored;
}

} // namespace pelorin
