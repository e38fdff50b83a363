#pragma once

#include <QMap>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>

struct fz_context;
struct fz_document;

namespace pelorin {

// A failure reported by MuPDF (missing, damaged, encrypted or unreadable file).
class PdfReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A document that needs more memory or time than the reading limits allow
// (hostile or pathological files: huge object numbers, decompression bombs,
// millions of operators). what() names the limit that was reached.
class PdfTooComplexError : public PdfReadError
{
public:
    using PdfReadError::PdfReadError;
};

// Limits of reading one document. The memory ceiling covers everything MuPDF
// allocates for the document (through its allocator hooks); the time bound is
// one budget for the whole file, shared by every call on it (opening, counting
// pages, each page's text including the decompression of its streams, the
// metadata).
struct PdfReadLimits
{
    std::size_t memory_bytes = std::size_t(512) * 1024 * 1024;
    std::chrono::milliseconds file_time {10000};
};

// The limits used by documents opened from now on (process-wide).
PdfReadLimits pdf_read_limits();
void set_pdf_read_limits(const PdfReadLimits &limits);

// One open PDF with its own MuPDF context, so that documents opened on
// different threads share nothing. Opening, counting pages, extracting text and
// reading metadata throw PdfReadError on failure, PdfTooComplexError when a
// limit of PdfReadLimits is reached; the destructor releases the document and
// the context. MuPDF's own error handling (setjmp/longjmp) stays inside small
// C-style functions and never crosses a C++ frame.
class MupdfDocument
{
public:
    // Opens the file at an absolute path. An encrypted document is opened only
    // when the empty password unlocks it.
    explicit MupdfDocument(const QString &absolute_path);
    ~MupdfDocument();

    MupdfDocument(const MupdfDocument &) = delete;
    MupdfDocument &operator=(const MupdfDocument &) = delete;

    int page_count() const;

    // MuPDF's plain-text extraction of one page (zero-based), byte for byte as
    // `mutool draw -D -F txt` prints it without the trailing form feed (the page
    // is run straight into the text device, without a display list): each line
    // followed by a line feed, each block by another. "" for a page without text.
    QString page_text(int index) const;

    // The document information map: "format", "encryption" and the info keys in
    // lower case ("title", "author", ...), only those that are present.
    QMap<QString, QString> metadata() const;

    // The information dictionary's title, "" when absent.
    QString metadata_title() const;

    struct Guard;

private:
    QString lookup_metadata(const char *key, bool *found) const;
    void release();

    std::unique_ptr<Guard> m_guard;
    fz_context *m_ctx = nullptr;
    fz_document *m_doc = nullptr;
};

} // namespace pelorin
