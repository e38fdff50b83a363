#include "store/review_columns.h"

namespace pelorin {

JournalReview review_from_row(const Statement &row)
{
    JournalReview r;
    r.id = row.int64(0);
    r.title = row.text(1);
    r.authors = row.text(2);
    r.year = row.optional_text(3);
    r.journal = row.optional_text(4);
    r.reference = row.optional_text(5);
    r.summary = row.optional_text(6);
    r.identified_research_gaps = row.optional_text(7);
    r.research_problem = row.optional_text(8);
    r.theories_frameworks = row.optional_text(9);
    r.key_constructs_concepts = row.optional_text(10);
    r.methodology = row.optional_text(11);
    r.key_findings = row.optional_text(12);
    r.flagged = row.optional_bool(13);
    r.has_pdf_data_column_value = !row.is_null(14);
    if (r.has_pdf_data_column_value)
        r.pdf_data = row.blob(14);
    r.pdf_path = row.optional_text(15);
    r.pdf_size = row.optional_int64(16);
    r.pdf_sha256 = row.optional_text(17);
    r.is_external = row.optional_bool(18);
    return r;
}

} // namespace pelorin
