#pragma once

#include <QString>

namespace pelorin {

// Why a PDF about to be reviewed is already in the library.
struct DuplicateFinding
{
    enum class Kind {
        None,
        SameFile, // same content digest, as a stored file or a legacy inline copy
        SameTitle, // the title guessed from the PDF names a stored record
        SameDoi, // a stored reference holds the DOI found on the first pages
        InTrash, // not in the library, but a trashed article matches (any rule)
    };

    DuplicateFinding() = default;
    DuplicateFinding(Kind kind_, QString title_, QString doi_)
        : kind(kind_)
        , title(std::move(title_))
        , doi(std::move(doi_))
    {
    }

    Kind kind = Kind::None;
    QString title; // the title guess (SameTitle)
    QString doi; // the DOI as found (SameDoi)
    qint64 trashed_id = 0; // the trashed article (InTrash)
    QString trashed_title; // its title (InTrash)

    explicit operator bool() const { return kind != Kind::None; }
};

// What the duplicate rules read from a PDF: its digest and size, the title
// guess and the DOI of its first two pages. Reading them touches only the
// file, never the store, so it may run on a worker thread.
struct DuplicateKeys
{
    QString sha256;
    qint64 size = 0;
    QString title_guess; // empty when there is none
    QString doi; // as extracted; empty when there is none
};

// Reads the keys of a PDF. Raises PdfStorageError when the file cannot be read.
DuplicateKeys read_duplicate_keys(const QString &pdf_path);

// The duplicate rules against the store, in order: content digest, legacy
// inline copies, the title guess, then the DOI; then the same rules (but
// legacy copies) against the trash. Store errors propagate.
DuplicateFinding find_duplicate_in_library(const DuplicateKeys &keys);

// The duplicate rules of a review, checked in this order before any text
// extraction or service request: content digest, legacy inline copies, the
// title guess, then the DOI (compared in full lower case; a template's
// placeholder DOI is never a match); then the trash. Store and file errors
// propagate.
DuplicateFinding find_duplicate_article(const QString &pdf_path);

// The warning text of a finding, as a review shows it.
QString duplicate_message(const DuplicateFinding &finding);
// The warning title of a finding ("Duplicate Article" or "Duplicate DOI").
QString duplicate_message_title(const DuplicateFinding &finding);

} // namespace pelorin
