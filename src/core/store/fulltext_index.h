#pragma once

// The full-text index of the stored PDFs, kept in the library database.
//
// Page texts live in the ordinary table `fulltext_pages` (one row per page that
// holds text: article, page number from 1, text) and are indexed by the FTS5
// table `fulltext_index`, an external-content index over that table with the
// tokenizer "unicode61 remove_diacritics 2" (case and diacritics folded, so
// "Muller" finds "Müller"). External content rather than contentless: the
// search window shows snippets, which FTS5 builds only from the text itself,
// and a page table with an index on the article lets a record's pages go in
// one indexed delete (a contentless table on this SQLite cannot delete rows at
// all). The text is stored once, in `fulltext_pages`; the index holds only
// its terms and positions.
//
// The index's own rows are not enough to tell a hit's article and page: the
// narrow index `ix_fulltext_pages_rows` (row id, article, page number) maps
// them without reading the page table's rows, whose texts would make a
// common word's hundreds of thousands of hits read the whole table.
//
// `fulltext_state` says which PDF of an article was indexed (its pdf_path),
// or that it could not be read and why. Triggers keep all three in step with
// `journal_reviews` inside the statement that changes the record: deleting a
// record, or pointing it at another PDF, removes its pages and its state, so
// the index never describes a PDF the record no longer has.

#include <QList>
#include <QString>
#include <QStringList>
#include <string>

namespace pelorin {

class Session;

// Creates the page table, the index, the state table and the triggers unless
// they exist. Returns false (logged) when this SQLite has no FTS5; the rest
// of the store works without the index.
bool create_fulltext_tables(Session &session);

// A query over every page matching the FTS5 expression bound as parameter 1,
// in index order: the columns article_id, page_no, then `extra` (an
// expression over fulltext_index such as its bm25, or NULL), then the index
// row. Reads only the index and `ix_fulltext_pages_rows`.
std::string fulltext_page_hits_sql(const char *extra);

// Whether the index tables exist in the database of this unit of work.
bool fulltext_tables_exist(const Session &session);

// Inside the caller's write transaction: replaces the article's pages with
// these page texts (page i + 1 is pages[i]; blank pages are not stored) and
// records that the PDF at pdf_path is indexed. Raises DatabaseError.
void store_fulltext_pages(Session &session, qint64 article_id, const QString &pdf_path, const QStringList &pages);

// Inside the caller's write transaction: records that the article's PDF at
// pdf_path could not be read, and why, so that it is not tried again until
// the record points at another PDF.
void mark_fulltext_unreadable(Session &session, qint64 article_id, const QString &pdf_path, const QString &reason);

// An article whose PDF is not indexed yet.
struct FulltextPending
{
    qint64 article_id = 0;
    QString pdf_path; // empty for a legacy inline copy
};

// Articles that have a PDF (stored file or legacy inline copy) but no state
// row, by id.
QList<FulltextPending> fulltext_pending_articles();

struct FulltextCounts
{
    qint64 indexed_articles = 0;
    qint64 unreadable_articles = 0;
    qint64 pages = 0;
};
FulltextCounts fulltext_counts();

} // namespace pelorin
