#include "util/data_file.h"

#include "util/log.h"

#include <QDateTime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>
#include <string>

namespace pelorin {

QByteArray read_data_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    return file.readAll();
}

QByteArray read_data_file(const QString &path, qint64 max_bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const qint64 size = file.size();
    if (size > max_bytes)
        throw std::runtime_error("file is too large (" + std::to_string(size) + " bytes; at most "
            + std::to_string(max_bytes) + " are read)");
    // A file that grows while it is read is cut at the limit plus one byte,
    // which the check below still refuses.
    QByteArray content = file.read(max_bytes + 1);
    if (content.size() > max_bytes)
        throw std::runtime_error("file is too large (more than " + std::to_string(max_bytes) + " bytes)");
    return content;
}

void write_data_file(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error("cannot create the folder of the file");
    // QSaveFile writes a temporary file beside the target, flushes it to disk
    // and renames it over the target on commit; a failed write leaves the old
    // file untouched and removes the temporary file. Unbuffered, so that a
    // failing write is seen here: an error raised only by the flush inside
    // commit() can go unreported and commit a short file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw std::runtime_error(file.errorString().toStdString());
    if (file.write(content) != content.size()) {
        const std::string reason = file.errorString().toStdString();
        file.cancelWriting();
        throw std::runtime_error(reason);
    }
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

QString move_data_file_aside(const QString &path)
{
    const QString stem
        = path + QStringLiteral(".bad-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = stem + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target))
        throw std::runtime_error("cannot move the unreadable file aside to " + target.toStdString());
    return target;
}

void move_aside_if_unreadable(const QString &path, bool (*readable)(const QString &))
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    if (readable(path))
        return;
    const QString target = move_data_file_aside(path);
    log::warning("Moved the unreadable %s aside to %s before replacing it", {path, target});
}

} // namespace pelorin
