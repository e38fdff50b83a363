#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace pelorin::testing {

struct CsvDocument
{
    bool byte_order_mark = false;
    bool crlf_records = true; // every record ended by CR LF
    QList<QStringList> rows;
};

// Reads RFC 4180 comma-separated values (quoted fields with doubled quotes
// and line breaks inside them).
CsvDocument parse_csv(const QByteArray &bytes);
CsvDocument read_csv_file(const QString &path);

// The records of parse_csv(bytes).
inline QList<QStringList> read_csv(const QByteArray &bytes)
{
    return parse_csv(bytes).rows;
}

} // namespace pelorin::testing
