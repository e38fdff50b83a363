#include "csv_reader.h"

#include <QFile>

namespace pelorin::testing {

CsvDocument parse_csv(const QByteArray &bytes)
{
    CsvDocument doc;
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) {
        doc.byte_order_mark = true;
        data.remove(0, 3);
    }
    const QString text = QString::fromUtf8(data);
    QStringList row;
    QString field;
    bool quoted = false;
    bool field_started = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'"') {
            quoted = true;
            field_started = true;
        } else if (c == u',') {
            row.append(field);
            field.clear();
            field_started = false;
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            else
                doc.crlf_records = false;
            row.append(field);
            doc.rows.append(row);
            row.clear();
            field.clear();
            field_started = false;
        } else {
            field += c;
            field_started = true;
        }
    }
    if (field_started || !row.isEmpty()) {
        row.append(field);
        doc.rows.append(row);
        doc.crlf_records = false;
    }
    return doc;
}

CsvDocument read_csv_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse_csv(file.readAll());
}

} // namespace pelorin::testing
