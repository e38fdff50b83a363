#pragma once

#include <QMap>
#include <QString>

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

// One open PDF with its own MuPDF context, so that documents opened on
// different threads share nothing. Opening, counting pages, extracting text and
// reading metadata throw PdfReadError on failure; the destructor releases the
// document and the context. MuPDF's own error handling (setjmp/longjmp) stays
// inside small C-style functions and never crosses a C++ frame.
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

    // MuPDF's plain-text extraction of one page (zero-based), exactly as
    // `mutool draw -F txt` prints it without the trailing form feed: each line
    // followed by a line feed, each block by another. "" for a page without text.
    QString page_text(int index) const;

    // The document information map: "format", "encryption" and the info keys in
    // lower case ("title", "author", ...), only those that are present.
    QMap<QString, QString> metadata() const;

    // The information dictionary's title, "" when absent.
    QString metadata_title() const;

private:
    QString lookup_metadata(const char *key, bool *found) const;

    fz_context *m_ctx = nullptr;
    fz_document *m_doc = nullptr;
};

} // namespace pelorin
