#pragma once

#include "export/export_entry.h"
#include "store/article.h"

#include <QByteArray>
#include <QList>
#include <QString>

// RIS, the tagged format that EndNote, Zotero and Mendeley import: every line
// is a two-character tag, two spaces, a hyphen, a space and the value; each
// record runs from "TY  - JOUR" to "ER  - "; lines end in CR LF; UTF-8.
namespace pelorin::ris {

// The lines of one record, without line ends.
QStringList record_lines(const ExportEntry &entry);

// The whole file for the records, in their order.
QByteArray to_ris(const QList<JournalReview> &records, const PdfLinkResolver &resolve = stored_pdf_file);

// Writes to_ris(records) to path; the old file survives a failed write.
// Throws std::runtime_error with the system's reason on failure.
void write_ris_file(
    const QString &path, const QList<JournalReview> &records, const PdfLinkResolver &resolve = stored_pdf_file);

} // namespace pelorin::ris
