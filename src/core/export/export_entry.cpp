/*
 * Builds the ExportEntry that the reference-manager exports read from one stored review record.
 * export_entry_from_record sends every text through single_line and NFC, then reads the authors
 * with read_author_names and the year with set_entry_date. It takes the DOI and the volume, issue
 * and pages from the reference text, and collects the note fields, the deduplicated keywords and
 * the PDF path that the resolver supplies. stored_pdf_file is the default resolver; it logs a
 * storage failure and returns nothing, so one unreadable PDF does not abort the export.
 */
#include "export/export_entry.h"

#include "export/reference_parts.h"
#include "store/pdf_storage.h"
#include "util/log.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace pelorin {

namespace {

// Decomposed accents ("e" + combining acute) break pdflatex with BibTeX.
QString export_text(const QString &value)
{
    // Control characters are removed and the text trimmed before NFC composition.
    return single_line(value).normalized(QString::NormalizationForm_C);
}

QString line_of(const std::optional<QString> &value)
{
    // An absent value and an empty one both give an empty string, so callers need not check for
    // either.
    return value ? export_text(*value) : QString();
}

bool is_line_break(char16_t c)
{
    // Tab and NEL count as breaks here, so they become spaces instead of being dropped with the
    // other controls.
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
    // When the text holds no control character it only needs trimming, and no copy is built.
    if (std::none_of(text.cbegin(), text.cend(), is_control))
        return text.trimmed();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (is_line_break(c)) {
            // CR LF is one break: the LF is skipped, so "a\r\nb" gives "a b" and not "a  b".
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out.append(u' ');
        } else if (c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0)) {
            // Only non-control characters reach this line; the other C0 and C1 controls and DEL
            // match neither branch and are dropped.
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
    // A PDF kept in the database is linked as its copy in the PDF cache.
    try {
        return stored_pdf_on_disk(relative);
    } catch (const std::exception &e) {
        // Any std::exception from the storage lookup is logged with the record id and yields no
        // link, so the entry is written without a file.
        log::exception("The PDF of record ID %s cannot be linked", e, {record.id});
        return std::nullopt;
    }
}

void set_entry_date(ExportEntry &entry, const QString &year_text)
{
    static const QRegularExpression year(QStringLiteral("^[0-9]{4}$"));
    static const QRegularExpression range(QStringLiteral("^([0-9]{4})\\s*[-/\\x{2010}-\\x{2015}]\\s*([0-9]{4})$"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression iso_date(
        QStringLiteral("^[0-9]{4}-(?:0[1-9]|1[0-2])(?:-(?:0[1-9]|[12][0-9]|3[01]))?$"));
    static const QRegularExpression any_year(QStringLiteral("(?<![0-9])[0-9]{4}(?![0-9])"));
    // Both fields are cleared first, so at most one of them is set and nothing from an earlier
    // call survives.
    entry.year.clear();
    entry.date.clear();
    const QString text = year_text.trimmed();
    QRegularExpressionMatch match;
    // The order of the tests matters: "2019-2020" must reach range before any_year would take
    // "2019", and "2021-03" must reach iso_date; "(2020)" falls through to any_year and gives the
    // year "2020".
    if (year.match(text).hasMatch())
        entry.year = text;
    else if ((match = range.match(text)).hasMatch())
        entry.date = match.captured(1) + u'/' + match.captured(2);
    else if (iso_date.match(text).hasMatch())
        entry.date = text;
    else if ((match = any_year.match(text)).hasMatch())
        entry.year = match.captured();
}

ExportEntry export_entry_from_record(const JournalReview &record, const PdfLinkResolver &resolve)
{
    ExportEntry entry;
    entry.id = record.id;
    entry.title = export_text(record.title);
    // The author text is normalised before parsing, so names spread over several lines read as one
    // list.
    const AuthorList authors = read_author_names(export_text(record.authors));
    entry.authors = authors.names;
    entry.authors_et_al = authors.et_al;
    set_entry_date(entry, line_of(record.year));
    entry.journal = line_of(record.journal);
    if (record.reference) {
        const QString reference = export_text(*record.reference);
        entry.doi = read_doi(reference);
        // The url is set only together with a DOI and stays empty without one.
        if (!entry.doi.isEmpty())
            entry.url = doi_url(entry.doi);
        const ReferenceLocation location = read_reference_location(reference);
        entry.volume = location.volume;
        entry.issue = location.issue;
        entry.first_page = location.first_page;
        entry.last_page = location.last_page;
    }
    entry.abstract = line_of(record.summary);

    // The note carries the compared fields of an article, labelled as the
    // components matrix labels them; the journal stands for its context.
    for (const ReviewField *field : export_note_fields()) {
        const QString value = export_text(record.field(field->key));
        if (!value.isEmpty())
            entry.notes.append({field->short_label, value});
    }

    QSet<QString> seen;
    // Keywords from both fields share one set of case-folded forms, so "TAM; tam" keeps only the
    // first spelling, "TAM", even across the two fields.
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

    // An empty resolver, or one that returns nothing, leaves pdf_file empty.
    if (resolve) {
        if (const std::optional<QString> file = resolve(record))
            entry.pdf_file = *file;
    }
    return entry;
}

} // namespace pelorin
