#pragma once

// The one builder of article records for tests.

#include "model/article.h"

#include <QString>

#include <optional>
#include <utility>

namespace pelorin::testing {

// A record with this id, title, authors and year (nullopt stores NULL),
// flagged when asked; every other field is NULL.
inline JournalReview make_record(qint64 id, const QString &title = {}, const QString &authors = {},
    std::optional<QString> year = std::nullopt, bool flagged = false)
{
    JournalReview record;
    record.id = id;
    record.title = title;
    record.authors = authors;
    record.year = std::move(year);
    if (flagged)
        record.flagged = true;
    return record;
}

} // namespace pelorin::testing
