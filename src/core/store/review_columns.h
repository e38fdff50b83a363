#pragma once

#include "store/article.h"
#include "store/statement.h"

namespace pelorin {

// Every column of journal_reviews, in table order, for SELECT lists.
inline constexpr const char REVIEW_COLUMNS_SQL[]
    = "id, title, authors, year, journal, reference, summary, identified_research_gaps, research_problem, "
      "theories_frameworks, key_constructs_concepts, methodology, key_findings, flagged, pdf_data, pdf_path, "
      "pdf_size, pdf_sha256, is_external";

// Reads one row selected with REVIEW_COLUMNS_SQL.
JournalReview review_from_row(const Statement &row);

} // namespace pelorin
