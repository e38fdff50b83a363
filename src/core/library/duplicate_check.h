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
    };

    Kind kind = Kind::None;
    QString title; // the title guess (SameTitle)
    QString doi; // the DOI as found (SameDoi)

    explicit operator bool() const { return kind != Kind::None; }
};

// The duplicate rules of a review, checked in this order before any text
// extraction or service request: content digest, legacy inline copies, the
// title guess, then the DOI (compared in full lower case; a template's
// placeholder DOI is never a match). Store and file errors propagate.
DuplicateFinding find_duplicate_article(const QString &pdf_path);

} // namespace pelorin
