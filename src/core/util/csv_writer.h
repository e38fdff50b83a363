#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Comma-separated values that Excel and LibreOffice both open correctly:
// RFC 4180 quoting, CRLF between records, UTF-8 with a byte-order mark (the
// mark is what makes Excel read non-ASCII text as UTF-8).
namespace pelorin::csv {

// One field as it stands in a record. A value that a spreadsheet would run as
// a formula (its first character is "=", "+", "-", "@", a tab or a carriage
// return) gets a leading apostrophe; a value holding a comma, a quote, a line
// feed or a carriage return is quoted, with its quotes doubled.
QString escape_field(const QString &value);

// The whole document: the byte-order mark, then every row's escaped fields
// joined by commas, each row ended by CRLF.
QByteArray to_csv(const QList<QStringList> &rows);

// Writes to_csv(rows) to path; the old file survives a failed write. Throws
// std::runtime_error with the system's reason on failure.
void write_csv_file(const QString &path, const QList<QStringList> &rows);

} // namespace pelorin::csv
