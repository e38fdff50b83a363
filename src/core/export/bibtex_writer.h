#pragma once

#include "export/export_entry.h"
#include "store/article.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// BibTeX for biber and modern BibTeX: one @article entry per record, every
// value in braces, non-ASCII text kept as UTF-8 in NFC. The review lines go
// in annote, which standard styles do not print; doi and url are written as
// verbatim fields; words of the title with a capital after their first letter
// are braced so that styles which lower-case titles keep them.
namespace pelorin::bibtex {

// text with the characters that LaTeX or the BibTeX parser treat specially
// ({ } \ % & $ # _ ~ ^) written as commands that print them. Braces become
// \textbraceleft{} and \textbraceright{} rather than \{ and \}, because
// BibTeX counts escaped braces too and an unbalanced one would end the field.
QString escape(const QString &text);

// The lower-case ASCII of text: accents dropped, a few letters without a
// decomposition spelt out ("ß" -> "ss", "ø" -> "o"), only a-z and 0-9 kept.
QString ascii_key_part(const QString &text);

// One key per entry, in the entries' order: the first author's surname in
// ASCII ("anon" without one) followed by the four digits of the year (or of
// the date's first year). Entries that
// share such a key get a, b, c... (then aa, ab...) in the order of their record
// ids, so a key does not depend on how the table was sorted.
QStringList citation_keys(const QList<ExportEntry> &entries);

// The text of one entry, ending in a line feed.
QString entry_text(const ExportEntry &entry, const QString &key);

// The whole file for the records, in their order, entries separated by a blank line.
QByteArray to_bibtex(const QList<JournalReview> &records, const PdfLinkResolver &resolve = stored_pdf_file);

// Writes to_bibtex(records) to path; the old file survives a failed write.
// Throws std::runtime_error with the system's reason on failure.
void write_bibtex_file(
    const QString &path, const QList<JournalReview> &records, const PdfLinkResolver &resolve = stored_pdf_file);

} // namespace pelorin::bibtex
