#pragma once

#include <QByteArray>
#include <QString>

namespace pelorin {

// Small files written whole (data-folder state, exports). Both functions throw
// std::runtime_error with the system's reason on failure.

// The whole content of the file at path.
QByteArray read_data_file(const QString &path);

// The whole content of the file at path, refused without reading it when the
// file holds more than max_bytes ("file is too large ...").
QByteArray read_data_file(const QString &path, qint64 max_bytes);

// Replaces the file at path with content, creating its folder first. The
// old file stays untouched unless the whole new content reached the disk.
void write_data_file(const QString &path, const QByteArray &content);

// Renames the file at path to "<path>.bad-<UTC time as yyyyMMdd-HHmmss>"
// (a "-2", "-3", ... suffix when that name is taken) and returns the new
// path. Used before a save replaces a file that could not be read, so that
// nothing unread is destroyed. Throws when the file cannot be moved.
QString move_data_file_aside(const QString &path);

// When the file at path exists and readable(path) is false, moves it aside
// (above) and logs at WARNING where it went. Throws when it cannot be moved,
// so that the caller's save does not replace it.
void move_aside_if_unreadable(const QString &path, bool (*readable)(const QString &));

} // namespace pelorin
