#pragma once

#include "store/article.h"

namespace pelorin {

// What a review stores from an analysis: the twelve review fields and the
// flag (false unless the analysis set it). Any other key the service returned
// is left out, since the record has no column for it. The single review and
// the review queue both store exactly this.
ArticleDict review_record_fields(const ArticleDict &analysis);

// An analysis that can be stored: not empty and with a title that is not
// only white space.
bool analysis_is_usable(const ArticleDict &analysis);

} // namespace pelorin
