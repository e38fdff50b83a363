/*
 * Turns each review into RIS text. to_ris maps every record to an ExportEntry through
 * export_entry_from_record and the given PDF resolver, record_lines lays that entry out as tagged
 * lines between TY and ER, and write_ris_file hands the resulting UTF-8 bytes to write_data_file.
 * An empty field produces no line at all.
 */
#include "export/ris_writer.h"

#include "util/data_file.h"

#include <QUrl>

namespace pelorin::ris {

namespace {

// An empty value adds no line, so a missing field leaves no tag behind; the tag array holds
// exactly two characters plus the terminating null.
void add(QStringList &lines, const char (&tag)[3], const QString &value)
{
    if (!value.isEmpty())
        lines.append(QLatin1StringView(tag) + QStringLiteral("  - ") + value);
}

// "Family, Given" or "Family, Given, Suffix"; a corporate author as written.
QString author_text(const PersonName &author)
{
    if (author.corporate)
        return author.family;
    QString text = author.family;
    // A suffix without a given name still gets the empty middle slot, so the suffix stays third:
    // Smith with suffix Jr. and no given name becomes "Smith, , Jr.".
    if (!author.given.isEmpty() || !author.suffix.isEmpty())
        text += QStringLiteral(", ") + author.given;
    if (!author.suffix.isEmpty())
        text += QStringLiteral(", ") + author.suffix;
    return text;
}

} // namespace

QStringList record_lines(const ExportEntry &entry)
{
    QStringList lines;
    lines.append(QStringLiteral("TY  - JOUR"));
    add(lines, "TI", entry.title);
    for (const PersonName &author : entry.authors)
        add(lines, "AU", author_text(author));
    // Falls back to the first four characters of the date, so when year is empty a date of
    // 2021-03-15 gives PY 2021.
    add(lines, "PY", entry.year.isEmpty() ? entry.date.left(4) : entry.year);
    add(lines, "T2", entry.journal);
    add(lines, "VL", entry.volume);
    add(lines, "IS", entry.issue);
    add(lines, "SP", entry.first_page);
    add(lines, "EP", entry.last_page);
    add(lines, "DO", entry.doi);
    add(lines, "UR", entry.url);
    add(lines, "AB", entry.abstract);
    // One note: reference managers make a separate note of every N1 line, and
    // RIS has no line breaks inside a value.
    QStringList notes;
    for (const auto &[label, value] : entry.notes)
        notes.append(label + QStringLiteral(": ") + value);
    add(lines, "N1", notes.join(QStringLiteral(" | ")));
    for (const QString &keyword : entry.keywords)
        add(lines, "KW", keyword);
    if (!entry.pdf_file.isEmpty())
        add(lines, "L1", QString::fromLatin1(QUrl::fromLocalFile(entry.pdf_file).toEncoded()));
    lines.append(QStringLiteral("ER  - "));
    return lines;
}

QByteArray to_ris(const QList<JournalReview> &records, const PdfLinkResolver &resolve)
{
    QString text;
    for (const JournalReview &record : records) {
        for (const QString &line : record_lines(export_entry_from_record(record, resolve))) {
            text += line;
            text += QLatin1StringView("\r\n");
        }
    }
    return text.toUtf8();
}

void write_ris_file(const QString &path, const QList<JournalReview> &records, const PdfLinkResolver &resolve)
{
    write_data_file(path, to_ris(records, resolve));
}

} // namespace pelorin::ris
