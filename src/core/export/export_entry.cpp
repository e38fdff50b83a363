#include "export/export_entry.h"

#include "pdf/pdf_handler.h"
#include "store/pdf_storage.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace pelorin {

namespace {

QString line_of(const std::optional<QString> &value)
{
    return value ? single_line(*value) : QString();
}

bool is_line_break(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\t' || c == 0x85 || c == 0x2028
        || c == 0x2029;
}

} // namespace

QString single_line(const QString &text)
{
    const auto is_control = [](QChar ch) {
        const char16_t c = ch.unicode();
        return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029;
    };
    if (std::none_of(text.cbegin(), text.cend(), is_control))
        return text.trimmed();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (is_line_break(c)) {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out.append(u' ');
        } else if (c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0)) {
            out.append(QChar(c));
        }
    }
    return out.trimmed();
}

std::optional<QString> stored_pdf_file(const JournalReview &record)
{
    const QString relative = record.pdf_path.value_or(QString());
    if (relative.isEmpty())
        return std::nullopt;
    const std::optional<QString> absolute = _resolve_abs_path(relative);
    if (!absolute || !QFileInfo(*absolute).isFile())
        return std::nullopt;
    return absolute;
}

ExportEntry export_entry_from_record(const JournalReview &record, const PdfLinkResolver &resolve)
{
    ExportEntry entry;
    entry.id = record.id;
    entry.title = single_line(record.title);
    for (const AuthorName &author : extract_authors(_clean_authors(single_line(record.authors)))) {
        AuthorName name {author.family.trimmed(), author.given.trimmed()};
        if (!name.family.isEmpty())
            entry.authors.append(name);
    }
    entry.year = line_of(record.year);
    entry.journal = line_of(record.journal);
    if (record.reference)
        entry.doi = extract_doi_from_text(*record.reference);
    entry.abstract = line_of(record.summary);

    // The note carries the compared fields of an article, labelled as the
    // components matrix labels them; the journal stands for its context.
    for (const ReviewField *field : export_note_fields()) {
        const QString value = single_line(record.field(field->key));
        if (!value.isEmpty())
            entry.notes.append({field->short_label, value});
    }

    QSet<QString> seen;
    for (const auto *source : {&record.theories_frameworks, &record.key_constructs_concepts}) {
        for (const QString &part : line_of(*source).split(u';')) {
            const QString keyword = part.trimmed();
            if (keyword.isEmpty())
                continue;
            const QString folded = keyword.toCaseFolded();
            if (seen.contains(folded))
                continue;
            seen.insert(folded);
            entry.keywords.append(keyword);
        }
    }

    if (resolve) {
        if (const std::optional<QString> file = resolve(record))
            entry.pdf_file = *file;
    }
    return entry;
}

} // namespace pelorin
