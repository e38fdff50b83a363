#pragma once

// Reading journal-article PDFs: the full text for the analysis, the first pages
// in which a DOI is looked for, the DOI itself and a title guess for the
// duplicate checks.
//
// None of these functions throws. A missing, damaged, encrypted or non-PDF file
// is logged at error level and gives the empty result. So does a file that
// needs more memory or time than PdfReadLimits allow (mupdf_document.h), with
// one log line saying it is too large or too complex to read. Every call opens the
// document afresh and releases it before returning; calls hold no shared state
// and may run on any thread.
//
// A path may start with "~" (the home folder); it is made absolute with
// symbolic links resolved before it is opened.

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace pelorin {

using PdfMetadata = QMap<QString, QString>;

// The text of every page (MuPDF's plain-text extraction, pages joined by one
// line feed) and the document information map (key "title" among others).
// ("", {}) on failure.
std::pair<QString, PdfMetadata> extract_text_and_metadata_from_pdf(const QString &pdf_path);

// The text of each page, in order (MuPDF's plain-text extraction; "" for a
// page without text), joined by one line feed equal to
// extract_text_from_pdf. Fails as that call does, with its log line, giving
// nothing; the reason then goes to error when given.
std::optional<QStringList> extract_page_texts_from_pdf(const QString &pdf_path, QString *error = nullptr);

// The full text of extract_text_and_metadata_from_pdf. Pages without a text
// layer contribute "", so three such pages give "\n\n".
QString extract_text_from_pdf(const QString &pdf_path);
// The same; on failure (logged as above) error receives why the file could
// not be read, so that an unreadable file is told apart from one without a
// text layer. error is cleared on success.
QString extract_text_from_pdf(const QString &pdf_path, QString *error);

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

// What the review needs from a chosen file, read with the document opened
// once: the title guess of extract_title_from_pdf, the DOI of
// extract_doi_from_text(extract_text_first_pages(path, 2)) and the full text
// of extract_text_from_pdf, each equal to what those calls give. A step that
// fails logs that call's message and leaves its result empty; a failure to
// open, or a reached limit, ends the reading with one log line. Meant for a
// worker thread: it blocks for as long as MuPDF works.
struct PdfReviewInput
{
    QString title_guess;
    QString doi;
    QString full_text;
};
PdfReviewInput read_pdf_for_review(const QString &pdf_path);

} // namespace pelorin
