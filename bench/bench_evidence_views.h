#pragma once

// Shared set-up of the evidence view benchmarks: realistic records for the
// visible-articles callback, and an offscreen application.

#include "bench_synthesis_data.h"
#include "store/article.h"

#include <QApplication>
#include <QList>

namespace pelorin::bench {

// The records behind make_rows(n), as the library table would hand them over.
inline QList<JournalReview> make_records(int n)
{
    QList<JournalReview> records;
    for (const ArticleForMatrix &row : make_rows(n)) {
        JournalReview r;
        r.id = row.id;
        r.title = row.title;
        r.authors = row.authors;
        r.year = row.year;
        r.theories_frameworks = row.theory.toString();
        r.key_constructs_concepts = row.constructs.toString();
        r.methodology = row.method.toString();
        r.journal = row.context.toString();
        r.key_findings = row.key_findings.toString();
        r.identified_research_gaps = row.research_gap.toString();
        records.append(r);
    }
    return records;
}

} // namespace pelorin::bench
