#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Generated PDF files for the PDF reading tests and benchmarks. Text is drawn
// with QPainter on a QPdfWriter, so a QGuiApplication must exist.
namespace pelorin::testing {

// One page of a generated PDF: its text lines from the top, or no text layer at
// all (an image only, like a scanned page).
struct PdfPageSpec
{
    QStringList lines;
    bool image_only = false;
    qreal point_size = 10; // smaller sizes fit long lines on the page
};

// Writes a PDF with the given pages and metadata title (QPdfWriter::setTitle).
// Lines are drawn one below the other. Returns success.
bool write_pdf(const QString &path, const QList<PdfPageSpec> &pages, const QString &title = QString());

// Shorthand: one page per entry of pages, each a list of lines.
bool write_text_pdf(const QString &path, const QList<QStringList> &pages, const QString &title = QString());

// A text PDF of page_count pages, each filled with about 45 lines of prose.
bool write_long_text_pdf(const QString &path, int page_count);

// A PDF of at least min_bytes: a first page with a title, a DOI and prose, then
// pages with large incompressible images.
bool write_large_pdf(const QString &path, qint64 min_bytes);

// A file that starts like a PDF but holds no readable PDF structure.
bool write_damaged_pdf(const QString &path);

// A small PDF whose content is encrypted with an unknown user password.
bool write_encrypted_pdf(const QString &path);

// Arbitrary bytes that are not a PDF at all.
bool write_non_pdf(const QString &path);

} // namespace pelorin::testing
