#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace pelorin {

// Whether start-up may ask the user how to recover a damaged library: not on
// a platform without a display ("offscreen", "minimal"), unless the prompts
// are scripted (tests answer them).
bool can_ask_about_recovery(const QString &platform_name, bool prompts_scripted);

enum class RecoveryOutcome {
    Healthy, // nothing wrong (or nothing this check can tell)
    Restored, // the newest good backup replaced the damaged file
    Quit, // the user chose to quit, or nobody could be asked: files untouched
};

// Checks the library database before anything opens it (PRAGMA quick_check on
// a read-only connection; for a library larger than
// backup::FULL_CHECK_AT_START_LIMIT the cheap structural check, quick_check
// then following on the backup worker). When it is damaged: interactive, the user is told
// what is wrong and offered the newest backup that passes the check (its date
// and article count) or quitting; headless, the problem, "Failed to
// initialise databases." and the backup that could be restored are logged.
// before_prompt runs before the first question (to close the splash).
RecoveryOutcome recover_database_at_start(
    bool interactive, const QDateTime &now, const std::function<void()> &before_prompt = {});

} // namespace pelorin
