/*
 * Turns rows of strings into CSV bytes. escape_field puts an apostrophe before formula-like text
 * and quotes fields where needed, to_csv joins fields with commas, ends each row with CRLF and
 * encodes the text as UTF-8, and write_csv_file hands those bytes to write_data_file.
 */
#include "util/csv_writer.h"

#include "util/data_file.h"

#include <QRegularExpression>

namespace pelorin::csv {

namespace {

// A number as a spreadsheet reads it: optional sign, digits with an optional
// decimal point, an optional exponent.
bool is_plain_number(const QString &value)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    return number.match(value).hasMatch();
}

} // namespace

QString escape_field(const QString &value)
{
    QString field = value;
    if (!field.isEmpty()) {
        const QChar first = field.front();
        const bool formula_start
            = first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r';
        // For example "=1+1" becomes "'=1+1" while "-5" passes unchanged. The apostrophe is added
        // before the quoting check, so it ends up inside any quotes.
        if (formula_start && !is_plain_number(field))
            field.prepend(u'\'');
    }
    const bool needsQuotes
        = field.contains(u',') || field.contains(u'"') || field.contains(u'\n') || field.contains(u'\r');
    if (!needsQuotes)
        return field;
    // Quotes are doubled before the outer pair is added, so a"b becomes "a""b".
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

QByteArray to_csv(const QList<QStringList> &rows)
{
    QString text;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += u',';
            text += escape_field(row.at(i));
        }
        text += QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

void write_csv_file(const QString &path, const QList<QStringList> &rows)
{
    write_data_file(path, to_csv(rows));
}

} // namespace pelorin::csv
