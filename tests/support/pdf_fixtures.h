#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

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

// Hand-built hostile PDFs for the reading limits (no QGuiApplication needed).
// Every page of the document runs the one content stream, so that a small file
// can hold many expensive pages.
struct RawPdfLayout
{
    QByteArray content; // the content stream, as the page runs it
    bool compressed = true; // FlateDecode (content is compressed here)
    QByteArray encoded_content; // already FlateDecode-encoded (wins over content)
    int page_count = 1; // pages sharing the content stream
    QList<std::pair<int, QByteArray>> extra; // further objects (number, body)
    bool with_xref = true; // without one, MuPDF repairs the file
};
QByteArray raw_pdf(const RawPdfLayout &layout);
bool write_raw_pdf(const QString &path, const RawPdfLayout &layout);

// The stream "BT /F1 12 Tf 72 720 Td (words) Tj ET".
QByteArray text_content(const QByteArray &words);

// The zlib-format (FlateDecode) encoding of `blank_bytes` blanks followed by
// tail, made without compressing the blanks one by one, so that a stream that
// inflates to gigabytes takes milliseconds and a few megabytes to build.
QByteArray flate_blanks_then(qint64 blank_bytes, const QByteArray &tail);

} // namespace pelorin::testing
