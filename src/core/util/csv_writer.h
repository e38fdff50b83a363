#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Comma-separated values: RFC 4180 quoting, CRLF after every record, UTF-8
// without a byte-order mark (LibreOffice and scripts read it as UTF-8; in
// Excel, Data > From Text/CSV reads it as UTF-8).
namespace pelorin::csv {

// One field as it stands in a record. A value that a spreadsheet would run as
// a formula (its first character is "=", "+", "-", "@", a tab or a carriage
// return) gets a leading apostrophe, unless it is a plain number such as
// "-0.35" or "+2e3", which a spreadsheet reads as that number; a value holding
// a comma, a quote, a line feed or a carriage return is quoted, with its
// quotes doubled.
QString escape_field(const QString &value);

// The whole document: every row's escaped fields joined by commas, each row
// ended by CRLF.
QByteArray to_csv(const QList<QStringList> &rows);

// Writes to_csv(rows) to path; the old file survives a failed write. Throws
// std::runtime_error with the system's reason on failure.
void write_csv_file(const QString &path, const QList<QStringList> &rows);

} // namespace pelorin::csv
