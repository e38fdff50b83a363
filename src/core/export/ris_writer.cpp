#include "export/ris_writer.h"

#include "util/data_file.h"

#include <QUrl>

namespace pelorin::ris {

namespace {

void add(QStringList &lines, const char (&tag)[3], const QString &value)
{
    if (!value.isEmpty())
        lines.append(QLatin1StringView(tag) + QStringLiteral("  - ") + value);
}

QString author_text(const AuthorName &author)
{
    return author.given.isEmpty() ? author.family : author.family + QStringLiteral(", ") + author.given;
}

} // namespace

QStringList record_lines(const ExportEntry &entry)
{
    QStringList lines;
    lines.append(QStringLiteral("TY  - JOUR"));
    add(lines, "TI", entry.title);
    for (const AuthorName &author : entry.authors)
        add(lines, "AU", author_text(author));
    add(lines, "PY", entry.year);
    add(lines, "T2", entry.journal);
    add(lines, "DO", entry.doi);
    add(lines, "AB", entry.abstract);
    // RIS has no line breaks inside a value: each labelled field is a note
    // line of its own, which EndNote joins into one note.
    for (const auto &[label, value] : entry.notes)
        add(lines, "N1", label + QStringLiteral(": ") + value);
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
