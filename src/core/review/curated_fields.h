#pragma once

#include "model/article.h"

#include <QString>

namespace pelorin {

// The fields a reference manager curated for an article, in the stored
// form of a review. Empty text: the reference manager has none.
struct CuratedFields
{
    QString title;
    QString authors;
    QString year;
    QString journal;
    QString doi;
};

// The analysis with the curated title, authors, year and journal in place of
// the model's guesses; a curated DOI that the reference does not hold yet
// is added to it as "https://doi.org/…". The analysis fields stay the model's.
ArticleDict with_curated_fields(const ArticleDict &analysis, const CuratedFields &curated);

} // namespace pelorin
