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

} // namespace pelorin
