/*
 * Reads and writes the session-state text file in the data folder, one value per line.
 * read_session_state first moves a file left at the legacy location into the data folder, then
 * reads it as UTF-8 and returns its trimmed, non-empty lines. write_session_state moves an
 * unreadable existing file aside, using a check that tests only size and access, then writes the
 * lines joined by line feeds. Failures in either direction are logged and give an empty list or
 * false.
 */
#include "workspace/session_state.h"

#include "config/config.h"
#include "util/data_file.h"
#include "util/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdexcept>

namespace pelorin {

namespace {

// The file holds two short lines; anything this large is not ours to load.
constexpr qint64 MAX_SESSION_STATE_BYTES = 1024 * 1024;

void migrate_legacy_file(const QString &path)
{
    const QString legacy = legacy_session_state_path();
    // Nothing to do when the new file already exists, so it is never overwritten; likewise when
    // both paths name the same file or there is no legacy file.
    if (QFileInfo::exists(path) || legacy == path || !QFileInfo::exists(legacy))
        return;
    try {
        // rename does not create the target folder, so the data folder is made first.
        if (!QDir().mkpath(config::app_data_dir()))
            throw std::runtime_error("cannot create the data folder");
        if (!QFile::rename(legacy, path))
            throw std::runtime_error("cannot move the file");
        log::info("Migrated legacy session_state.txt to %s", {path});
    } catch (const std::exception &e) {
        // The failure is only logged; the caller then finds no file at the new path and returns an
        // empty list.
        log::exception("Failed to migrate legacy session_state.txt", e);
    }
}

bool session_state_readable(const QString &path)
{
    try {
        // Only size and access are tested, since any content is acceptable text.
        read_data_file(path, MAX_SESSION_STATE_BYTES);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

QString session_state_path()
{
    return QDir(config::app_data_dir()).filePath(QStringLiteral("session_state.txt"));
}

QString legacy_session_state_path()
{
    return QDir(config::root_dir()).filePath(QStringLiteral("session_state.txt"));
}

QStringList read_session_state()
{
    const QString path = session_state_path();
    migrate_legacy_file(path);
    if (!QFileInfo::exists(path))
        return {};
    try {
        const QString content = QString::fromUtf8(read_data_file(path, MAX_SESSION_STATE_BYTES));
        // Example: "list\r\n\r\n  tag:x \n" gives {"list", "tag:x"}. Blank lines are dropped, so a
        // value's position counts only among non-empty lines.
        static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
        QStringList lines;
        for (const QString &line : content.split(lineEnd)) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                lines.append(trimmed);
        }
        return lines;
    } catch (const std::exception &e) {
        log::exception("Failed to read session state from %s", e, {path});
        return {};
    }
}

bool write_session_state(const QStringList &lines)
{
    const QString path = session_state_path();
    try {
        static const QRegularExpression trailingBreaks(QStringLiteral("[\r\n]+$"));
        QStringList cleaned;
        cleaned.reserve(lines.size());
        for (const QString &line : lines)
            cleaned.append(QString(line).remove(trailingBreaks));
        move_aside_if_unreadable(path, session_state_readable);
        write_data_file(path, (cleaned.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        return true;
    } catch (const std::exception &e) {
        log::exception("Failed to write session state to %s", e, {path});
        return false;
    }
}

} // namespace pelorin
