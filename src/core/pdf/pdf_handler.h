#pragma once

// Reading journal-article PDFs: the full text for the analysis, the first pages
// in which a DOI is looked for, the DOI itself and a title guess for the
// duplicate checks.
//
// None of these functions throws. A missing, damaged, encrypted or non-PDF file
// is logged at error level and gives the empty result. Every call opens the
// document afresh and releases it before returning; calls hold no shared state
// and may run on any thread.
//
// A path may start with "~" (the home folder); it is made absolute with
// symbolic links resolved before it is opened.

#include <QMap>
#include <QString>

#include <utility>

namespace pelorin {

using PdfMetadata = QMap<QString, QString>;

// The text of every page (MuPDF's plain-text extraction, pages joined by one
// line feed) and the document information map (key "title" among others).
// ("", {}) on failure.
std::pair<QString, PdfMetadata> extract_text_and_metadata_from_pdf(const QString &pdf_path);

// The full text of extract_text_and_metadata_from_pdf. Pages without a text
// layer contribute "", so three such pages give "\n\n".
QString extract_text_from_pdf(const QString &pdf_path);

// The text of the first max(1, min(pages, page count)) pages, joined by one
// line feed; "" on failure.
QString extract_text_first_pages(const QString &pdf_path, int pages = 2);

// The first DOI in text ("10." + 4-9 digits + "/" + suffix), without trailing
// ")", ".", ",", ";", "]", ">", "}" and in lower case (full Unicode
// lower-casing); "" when there is none. A template placeholder DOI is
// returned like any other: is_placeholder_doi (util/doi.h) tells it apart.
QString extract_doi_from_text(const QString &text);

// The document's metadata title when it is usable (6+ characters, not
// "untitled"); otherwise the longest plausible title line of the first page;
// "" when there is none or on failure.
QString extract_title_from_pdf(const QString &pdf_path);

} // namespace pelorin
