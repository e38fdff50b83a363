/*
 * Keeps a full-text index of article PDF pages in step with the library database. On SQLite, the
 * page table, the FTS5 index and the state table are created together, and triggers tie them to
 * `journal_reviews`. On PostgreSQL, each writer hands over to its `_pg` counterpart. The writers
 * expect a write transaction opened by the caller. `fulltext_pending_articles` and
 * `fulltext_counts` open their own Session and return empty results when the tables are missing,
 * so they can be called before the index exists.
 */
#include "store/fulltext_index.h"

#include "store/fulltext_index_pg.h"
#include "store/session.h"
#include "util/log.h"

namespace pelorin {

bool fulltext_tables_exist(const Session &session)
{
    // Each engine is probed for a different table name, because on PostgreSQL there is no
    // `fulltext_index` virtual table to look for.
    if (session.engine_kind() == EngineKind::Postgres)
        return session.table_exists("fulltext_pages");
    return session.table_exists("fulltext_index");
}

std::string fulltext_page_hits_sql(const char *extra)
{
    // The hit's article and page are read through the narrow `ix_fulltext_pages_rows` index,
    // forced with INDEXED BY, rather than from the page rows themselves. The FTS5 row id is
    // appended after `extra` as the last column.
    return std::string("SELECT p.article_id, p.page_no, ") + extra
        + ", fulltext_index.rowid FROM fulltext_index CROSS JOIN fulltext_pages p INDEXED BY ix_fulltext_pages_rows "
          "ON p.id = fulltext_index.rowid WHERE fulltext_index MATCH ?;";
}

bool create_fulltext_tables(Session &session)
{
    try {
        // Every statement runs in one transaction, so a failure such as a missing FTS5 module
        // leaves none of the tables or triggers behind.
        session.begin();
        session.exec("CREATE TABLE IF NOT EXISTS fulltext_pages ("
                     "id INTEGER PRIMARY KEY, "
                     "article_id INTEGER NOT NULL, "
                     "page_no INTEGER NOT NULL, "
                     "text TEXT NOT NULL);");
        session.exec("CREATE INDEX IF NOT EXISTS ix_fulltext_pages_article ON fulltext_pages (article_id);");
        session.exec("CREATE INDEX IF NOT EXISTS ix_fulltext_pages_rows ON fulltext_pages (id, article_id, page_no);");
        session.exec("CREATE TABLE IF NOT EXISTS fulltext_state ("
                     "article_id INTEGER PRIMARY KEY, "
                     "pdf_path TEXT, "
                     "page_count INTEGER NOT NULL DEFAULT 0, "
                     "status TEXT NOT NULL, "
                     "reason TEXT);");
        // The index is external-content over `fulltext_pages`. Its rows are therefore written only
        // by the two page triggers below, and the trigger for removed rows must pass the old text
        // so FTS5 can drop those terms.
        session.exec("CREATE VIRTUAL TABLE IF NOT EXISTS fulltext_index USING fts5("
                     "text, content = 'fulltext_pages', content_rowid = 'id', "
                     "tokenize = 'unicode61 remove_diacritics 2');");
        // These triggers refer to `journal_reviews`, so that table must already exist when this
        // runs.
        session.exec("CREATE TRIGGER IF NOT EXISTS fulltext_pages_added AFTER INSERT ON fulltext_pages BEGIN "
                     "INSERT INTO fulltext_index (rowid, text) VALUES (NEW.id, NEW.text); END;");
        session.exec("CREATE TRIGGER IF NOT EXISTS fulltext_pages_removed AFTER DELETE ON fulltext_pages BEGIN "
                     "INSERT INTO fulltext_index (fulltext_index, rowid, text) VALUES ('delete', OLD.id, OLD.text); "
                     "END;");
        // The record's pages (the page trigger takes them out of the index)
        // and its state go with the record.
        session.exec("CREATE TRIGGER IF NOT EXISTS fulltext_follow_delete AFTER DELETE ON journal_reviews BEGIN "
                     "DELETE FROM fulltext_pages WHERE article_id = OLD.id; "
                     "DELETE FROM fulltext_state WHERE article_id = OLD.id; END;");
        // Another PDF for the record (Replace PDF): the old pages go at once;
        // the new ones come with the same transaction or from the background
        // indexer.
        session.exec("CREATE TRIGGER IF NOT EXISTS fulltext_follow_pdf AFTER UPDATE OF pdf_path, pdf_data "
                     "ON journal_reviews WHEN OLD.pdf_path IS NOT NEW.pdf_path "
                     "OR length(OLD.pdf_data) IS NOT length(NEW.pdf_data) BEGIN "
                     "DELETE FROM fulltext_pages WHERE article_id = OLD.id; "
                     "DELETE FROM fulltext_state WHERE article_id = OLD.id; END;");
        // The PDF trigger uses IS NOT, which also fires on a change from or to NULL. For example,
        // an old pdf_path of NULL and a new one of 'a.pdf' clears the old pages.
        session.commit();
        return true;
    } catch (const std::exception &e) {
        session.rollback();
        log::exception("Full-text index not available (SQLite without FTS5?)", e);
        return false;
    }
}

// The page rows are replaced by deleting first and then inserting, so calling this again for the
// same article leaves no stale pages. The INSERT OR REPLACE on the state row's primary key
// overwrites any earlier state.
void store_fulltext_pages(Session &session, qint64 article_id, const QString &pdf_path, const QStringList &pages)
{
    if (session.engine_kind() == EngineKind::Postgres)
        return store_fulltext_pages_pg(session, article_id, pdf_path, pages);
    Statement forget = session.prepare("DELETE FROM fulltext_pages WHERE article_id = ?;");
    forget.bind(1, article_id).run();
    Statement insert = session.prepare("INSERT INTO fulltext_pages (article_id, page_no, text) VALUES (?, ?, ?);");
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // Blank pages get no row, but they still count in page_count. For example, three pages
        // where page 2 is blank store rows for pages 1 and 3 and record page_count 3.
        if (pages.at(i).trimmed().isEmpty())
            continue;
        insert.reset();
        insert.bind(1, article_id).bind(2, static_cast<qint64>(i + 1)).bind(3, pages.at(i)).run();
    }
    Statement state = session.prepare("INSERT OR REPLACE INTO fulltext_state (article_id, pdf_path, page_count, "
                                      "status, reason) VALUES (?, ?, ?, 'indexed', NULL);");
    state.bind(1, article_id).bind(2, pdf_path).bind(3, static_cast<qint64>(pages.size())).run();
}

void mark_fulltext_unreadable(Session &session, qint64 article_id, const QString &pdf_path, const QString &reason)
{
    if (session.engine_kind() == EngineKind::Postgres)
        return mark_fulltext_unreadable_pg(session, article_id, pdf_path, reason);
    // Pages from an earlier successful indexing are dropped, so an article marked unreadable has
    // no searchable text.
    Statement forget = session.prepare("DELETE FROM fulltext_pages WHERE article_id = ?;");
    forget.bind(1, article_id).run();
    Statement state = session.prepare("INSERT OR REPLACE INTO fulltext_state (article_id, pdf_path, page_count, "
                                      "status, reason) VALUES (?, ?, 0, 'unreadable', ?);");
    state.bind(1, article_id).bind(2, pdf_path).bind(3, reason).run();
}

QList<FulltextPending> fulltext_pending_articles()
{
    Session session;
    QList<FulltextPending> pending;
    if (!fulltext_tables_exist(session))
        return pending;
    // An article counts as pending when it has either a stored file or inline data and no state
    // row. Because the triggers delete the state row when the PDF changes, such an article
    // reappears here.
    Statement query = session.prepare("SELECT r.id, r.pdf_path FROM journal_reviews r "
                                      "WHERE (coalesce(r.pdf_path, '') <> '' OR r.pdf_data IS NOT NULL) "
                                      "AND NOT EXISTS (SELECT 1 FROM fulltext_state s WHERE s.article_id = r.id) "
                                      "ORDER BY r.id;");
    while (query.step())
        pending.append(FulltextPending {query.int64(0), query.text(1)});
    return pending;
}

FulltextCounts fulltext_counts()
{
    Session session;
    FulltextCounts counts;
    if (!fulltext_tables_exist(session))
        return counts;
    Statement states = session.prepare("SELECT status, count(*) FROM fulltext_state GROUP BY status;");
    // Any status other than 'indexed' is added to the unreadable count.
    while (states.step()) {
        if (states.text(0) == u"indexed")
            counts.indexed_articles = states.int64(1);
        else
            counts.unreadable_articles += states.int64(1);
    }
    Statement pages = session.prepare("SELECT count(*) FROM fulltext_pages;");
    if (pages.step())
        counts.pages = pages.int64(0);
    return counts;
}

} // namespace pelorin
