#pragma once

#include "store/article.h"
#include "store/statement.h"

#include <string>

namespace pelorin {

// Every column of journal_reviews for SELECT lists: the columns that are not
// text fields, then the column of each field of review_fields(), in table order.
const std::string &review_columns_sql();

// Reads one row selected with review_columns_sql().
JournalReview review_from_row(const Statement &row);

} // namespace pelorin
