#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

namespace pelorin {

// Raised when a library cannot be copied; the message names both libraries
// with any password as "***".
class LibraryCopyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What a copy carried over, counted in the target after it was checked.
struct LibraryCopyCounts
{
    qint64 articles = 0;
    qint64 pdfs = 0;
    qint64 notebooks = 0;
    qint64 flags = 0;
    qint64 vectors = 0;
};

// Called after each article copied, with how many are done of how many.
using LibraryCopyProgress = std::function<void(qint64 done, qint64 total)>;

// Copies the library at from_url (an "sqlite:///..." or "postgresql://..."
// URL, as DATABASE_URL names one) into the one at to_url: the records with
// their ids, their PDFs (files of the storage folder on SQLite, rows of
// pdf_blobs on PostgreSQL), the notebooks and the reading list (on
// PostgreSQL that of the role the URL connects as). The target's tables are
// made when missing; a target that already holds articles is refused. All
// of it is written in one transaction, so a failed copy leaves the target
// as it was; the source is only read. At the end the target's counts and
// every PDF's digest are checked against the source. Raises
// LibraryCopyError. The article vectors are not copied: the target's
// background worker embeds the articles that have none.
LibraryCopyCounts copy_library(
    const QString &from_url, const QString &to_url, const LibraryCopyProgress &progress = {});

} // namespace pelorin
