/*
 * Keeps the session as a list of text lines in session_state.txt under the app data folder, and
 * moves a copy left in the root folder there on the first read. read_session_state returns the
 * non-blank lines, trimmed. write_session_state replaces the whole file in one atomic step.
 * Neither call throws: a failure is logged, and the read gives an empty list while the write gives
 * false.
 */
#include "library/session_state.h"

#include "config/config.h"
#include "util/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <stdexcept>

namespace pelorin {

namespace {

void migrate_legacy_file(const QString &path)
{
    const QString legacy = legacy_session_state_path();
    // Migration runs only when the new file is absent, the two paths differ and the legacy file
    // exists. So an existing new file is never overwritten, and every call after a successful move
    // returns here.
    if (QFileInfo::exists(path) || legacy == path || !QFileInfo::exists(legacy))
        return;
    try {
        // The rename cannot create the target folder, so it is made first.
        if (!QDir().mkpath(config::app_data_dir()))
            throw std::runtime_error("cannot create the data folder");
        if (!QFile::rename(legacy, path))
            throw std::runtime_error("cannot move the file");
        log::info("Migrated legacy session_state.txt to %s", {path});
    } catch (const std::exception &e) {
        log::exception("Failed to migrate legacy session_state.txt", e);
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
    // Migration comes before the existence check, so a file found only at the legacy path is still
    // read on this first call.
    migrate_legacy_file(path);
    if (!QFileInfo::exists(path))
        return {};
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QString content = QString::fromUtf8(file.readAll());
        // Splits on CRLF, CR or LF alike. For example, "a\r\n\r\n b \n" gives "a", "", " b " and
        // "", which the trim and the empty check reduce to ["a", "b"].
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
        if (!QDir().mkpath(config::app_data_dir()))
            throw std::runtime_error("cannot create the data folder");
        static const QRegularExpression trailingBreaks(QStringLiteral("[\r\n]+$"));
        QStringList cleaned;
        cleaned.reserve(lines.size());
        for (const QString &line : lines)
            cleaned.append(QString(line).remove(trailingBreaks));
        // Each line ends with one LF. An empty list writes a single "\n", which reads back as an
        // empty list.
        const QByteArray content = (cleaned.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();

        // QSaveFile writes a temporary file beside the target, flushes it to
        // disk and renames it over the target on commit; a failed write leaves
        // the old file untouched and removes the temporary file. Unbuffered,
        // so that a failing write is seen here: an error raised only by the
        // flush inside commit() can go unreported and commit a short file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw std::runtime_error(file.errorString().toStdString());
        // A short write counts as a failure. Cancelling keeps the old file as it was.
        if (file.write(content) != content.size()) {
            const std::string reason = file.errorString().toStdString();
            file.cancelWriting();
            throw std::runtime_error(reason);
        }
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        return true;
    } catch (const std::exception &e) {
        log::exception("Failed to write session state to %s", e, {path});
        return false;
    }
}

} // namespace pelorin
