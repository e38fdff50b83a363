/*
 * Builds the SELECT list for journal_reviews once and reads a row back by position: the fixed
 * columns first, then one column per entry of review_fields(). review_from_row must walk
 * review_fields() in the same order that review_columns_sql() appended them, or values land in the
 * wrong fields.
 */
#include "store/review_columns.h"

namespace pelorin {

namespace {

// The columns before the text fields, at these positions.
enum : int { ID, FLAGGED, PDF_DATA, PDF_SIZE, IS_EXTERNAL, FIRST_TEXT_FIELD };

} // namespace

const std::string &review_columns_sql()
{
    static const std::string sql = [] {
        std::string columns = "id, flagged, pdf_data, pdf_size, is_external";
        for (const ReviewField &field : review_fields())
            columns += ", " + field.column.toStdString();
        return columns;
    }();
    return sql;
}

JournalReview review_from_row(const Statement &row)
{
    JournalReview r;
    r.id = row.int64(ID);
    r.flagged = row.optional_bool(FLAGGED);
    r.has_pdf_data_column_value = !row.is_null(PDF_DATA);
    if (r.has_pdf_data_column_value)
        r.pdf_data = row.blob(PDF_DATA);
    r.pdf_size = row.optional_int64(PDF_SIZE);
    r.is_external = row.optional_bool(IS_EXTERNAL);
    // Text fields start right after is_external, and the index advances once per field in list
    // order.
    int column = FIRST_TEXT_FIELD;
    for (const ReviewField &field : review_fields())
        field.write(r, row.optional_text(column++));
    return r;
}

} // namespace pelorin
