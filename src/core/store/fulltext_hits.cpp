#include "store/fulltext_hits.h"

#include "store/db_handler.h"
#include "store/session.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pelorin {

namespace {

// What "pelorin_fulltext_terms" gathers for the statement the calling thread
// steps: the query's figures that bm25() reads once, then per matching row
// its row id and each phrase's number of occurrences in it.
struct TermCollector
{
    const std::atomic<bool> *cancel = nullptr;
    bool started = false;
    bool complete = false; // every matching row is in (a single-phrase query)
    bool cancelled = false;
    bool count_bytes = true; // see count_by_bytes()
    int phrases = 0;
    sqlite3_int64 table_rows = 0;
    sqlite3_int64 table_tokens = 0;
    std::vector<sqlite3_int64> phrase_rows; // rows holding each phrase
    std::vector<sqlite3_int64> rows;
    std::vector<float> counts; // `phrases` per row; whole numbers, exact in a float
    // The first matching row's token count as FTS5 gives it, to check the
    // counts read from the index's size table against.
    sqlite3_int64 check_row = -1;
    int check_tokens = -1;

    bool stop_requested()
    {
        if (cancel && cancel->load(std::memory_order_relaxed))
            cancelled = true;
        return cancelled;
    }
};

thread_local TermCollector *t_collector = nullptr;

// A phrase's occurrences in the current row through the API, one call per
// occurrence: the same position lists as bm25()'s xInstCount()/xInst() read.
int count_by_api(const Fts5ExtensionApi *api, Fts5Context *fts, int phrase, int &count)
{
    Fts5PhraseIter iter;
    int column = 0;
    int offset = 0;
    count = 0;
    const int rc = api->xPhraseFirst(fts, phrase, &iter, &column, &offset);
    if (rc != SQLITE_OK)
        return rc;
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset))
        ++count;
    return SQLITE_OK;
}

// The same count read straight from the position list the iterator walks
// (the bytes from iter.a to iter.b after the first position): one varint per
// further occurrence, so one byte below 0x80 ends each. A varint 1 would mark
// a change of column, which an index of one column never has; such a list is
// counted through the API instead. A word on most pages has dozens of
// occurrences on each, and this spares a call for every one.
int count_by_bytes(const Fts5ExtensionApi *api, Fts5Context *fts, int phrase, int &count)
{
    Fts5PhraseIter iter;
    int column = 0;
    int offset = 0;
    count = 0;
    const int rc = api->xPhraseFirst(fts, phrase, &iter, &column, &offset);
    if (rc != SQLITE_OK || column < 0)
        return rc;
    int n = 1;
    bool varintStart = true;
    for (const unsigned char *p = iter.a; p < iter.b; ++p) {
        if (varintStart && *p == 0x01)
            return count_by_api(api, fts, phrase, count);
        varintStart = (*p & 0x80) == 0;
        n += varintStart ? 1 : 0;
    }
    count = n;
    return SQLITE_OK;
}

// Each phrase's occurrences in the current row, appended to the collector.
// The first row of a query is counted both ways; should the position list
// ever read differently from the API, the API counts every row.
int append_row(const Fts5ExtensionApi *api, Fts5Context *fts, TermCollector &collector, int phrases)
{
    const bool first = collector.rows.empty();
    collector.rows.push_back(api->xRowid(fts));
    for (int i = 0; i < phrases; ++i) {
        int count = 0;
        int rc = collector.count_bytes ? count_by_bytes(api, fts, i, count) : count_by_api(api, fts, i, count);
        if (rc == SQLITE_OK && first && collector.count_bytes) {
            int checked = 0;
            rc = count_by_api(api, fts, i, checked);
            if (checked != count) {
                collector.count_bytes = false;
                count = checked;
            }
        }
        if (rc != SQLITE_OK)
            return rc;
        collector.counts.push_back(static_cast<float>(count));
    }
    return SQLITE_OK;
}

int count_row(const Fts5ExtensionApi *, Fts5Context *, void *user)
{
    auto *pair = static_cast<std::pair<TermCollector *, sqlite3_int64> *>(user);
    if ((++pair->second & 4095) == 0 && pair->first->stop_requested())
        return SQLITE_DONE;
    return SQLITE_OK;
}

int collect_phrase_row(const Fts5ExtensionApi *api, Fts5Context *fts, void *user)
{
    auto *collector = static_cast<TermCollector *>(user);
    if ((collector->rows.size() & 4095) == 0 && collector->stop_requested())
        return SQLITE_DONE;
    return append_row(api, fts, *collector, 1);
}

void terms_function(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context, int, sqlite3_value **)
{
    TermCollector *collector = t_collector;
    if (!collector) {
        sqlite3_result_error(context, "pelorin_fulltext_terms outside a search", -1);
        return;
    }
    int rc = SQLITE_OK;
    if (!collector->started) {
        collector->started = true;
        collector->phrases = api->xPhraseCount(fts);
        rc = api->xRowCount(fts, &collector->table_rows);
        if (rc == SQLITE_OK)
            rc = api->xColumnTotalSize(fts, -1, &collector->table_tokens);
        if (rc == SQLITE_OK) {
            collector->check_row = api->xRowid(fts);
            rc = api->xColumnSize(fts, -1, &collector->check_tokens);
        }
        collector->phrase_rows.assign(static_cast<std::size_t>(collector->phrases), 0);
        if (rc == SQLITE_OK && collector->phrases == 1) {
            // A query of one phrase matches exactly the rows holding it:
            // they are read here in one go, and counted for the phrase.
            rc = api->xQueryPhrase(fts, 0, collector, collect_phrase_row);
            collector->complete = true;
            collector->phrase_rows[0] = static_cast<sqlite3_int64>(collector->rows.size());
            if (rc == SQLITE_OK)
                sqlite3_result_null(context);
            else
                sqlite3_result_error_code(context, rc);
            return;
        }
        // As bm25() does: each phrase's rows counted over the whole index.
        for (int i = 0; rc == SQLITE_OK && i < collector->phrases && !collector->cancelled; ++i) {
            std::pair<TermCollector *, sqlite3_int64> counter {collector, 0};
            rc = api->xQueryPhrase(fts, i, &counter, count_row);
            collector->phrase_rows[static_cast<std::size_t>(i)] = counter.second;
        }
    }
    if (rc == SQLITE_OK && !collector->cancelled)
        rc = append_row(api, fts, *collector, collector->phrases);
    if (rc == SQLITE_OK)
        sqlite3_result_null(context);
    else
        sqlite3_result_error_code(context, rc);
}

// Sets the calling thread's collector for as long as it lives.
class CollectorScope
{
public:
    explicit CollectorScope(TermCollector &collector)
        : m_previous(t_collector)
    {
        t_collector = &collector;
    }
    ~CollectorScope() { t_collector = m_previous; }
    Q_DISABLE_COPY_MOVE(CollectorScope)

private:
    TermCollector *m_previous;
};

// The rows of a table or index ordered by id, read forward for ids that
// mostly come close after one another: a short step reads on, a long jump
// seeks anew.
class ForwardRows
{
public:
    ForwardRows(Session &session, const char *sql)
        : m_query(session.prepare(sql))
    {
    }

    // Whether the row with that id exists; the cursor is then on it. Ids
    // must not decrease between calls.
    bool find(qint64 id)
    {
        constexpr qint64 LONG_JUMP = 32;
        if (!m_started || id < m_id || id - m_id > LONG_JUMP) {
            m_started = true;
            m_query.reset();
            m_query.bind(1, id);
            advance();
        }
        while (m_valid && m_id < id)
            advance();
        return m_valid && m_id == id;
    }

    Statement &row() { return m_query; }

private:
    void advance()
    {
        m_valid = m_query.step();
        m_id = m_valid ? m_query.int64(0) : std::numeric_limits<qint64>::max();
    }

    Statement m_query;
    bool m_started = false;
    bool m_valid = false;
    qint64 m_id = 0;
};

// The token count of a row of the FTS5 size table: one varint per column
// (SQLite's varint: seven bits a byte, high bit set on all but the last).
qint64 size_table_tokens(const Statement &row)
{
    const auto *data = static_cast<const unsigned char *>(row.blob_data(1));
    const int bytes = row.bytes(1);
    qint64 value = 0;
    for (int i = 0; i < bytes && i < 9; ++i) {
        value = (value << 7) | (data[i] & 0x7f);
        if ((data[i] & 0x80) == 0)
            return value;
    }
    throw DatabaseError("The full-text index's size table could not be read");
}

} // namespace

void register_fulltext_functions(sqlite3 *db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1);", -1, &query, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(query, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(query);
    }
    sqlite3_finalize(query);
    if (api)
        api->xCreateFunction(api, "pelorin_fulltext_terms", nullptr, terms_function, nullptr);
}

bool for_each_fulltext_hit(Session &session, const QString &fts, const std::atomic<bool> *cancel,
    const std::function<void(const FulltextHit &)> &visit)
{
    TermCollector collector;
    collector.cancel = cancel;
    {
        CollectorScope scope(collector);
        Statement hits = session.prepare(
            "SELECT pelorin_fulltext_terms(fulltext_index) FROM fulltext_index WHERE fulltext_index MATCH ?;");
        hits.bind(1, fts);
        for (qint64 row = 0; !collector.complete && hits.step(); ++row) {
            if ((row & 1023) == 0 && collector.stop_requested())
                break;
        }
    }
    if (collector.stop_requested())
        return false;
    if (collector.rows.empty())
        return true;

    // bm25()'s figures of the query, computed as it computes them.
    const double k1 = 1.2;
    const double b = 0.75;
    const double avgdl = static_cast<double>(collector.table_tokens) / static_cast<double>(collector.table_rows);
    std::vector<double> idf;
    for (const sqlite3_int64 hit : collector.phrase_rows) {
        double value = std::log((collector.table_rows - hit + 0.5) / (hit + 0.5));
        if (value <= 0.0)
            value = 1e-6;
        idf.push_back(value);
    }

    ForwardRows pages(session,
        "SELECT id, article_id, page_no FROM fulltext_pages INDEXED BY ix_fulltext_pages_rows "
        "WHERE id >= ? ORDER BY id;");
    ForwardRows sizes(session, "SELECT id, sz FROM fulltext_index_docsize WHERE id >= ? ORDER BY id;");
    const std::size_t phrases = static_cast<std::size_t>(collector.phrases);
    FulltextHit hit;
    for (std::size_t r = 0; r < collector.rows.size(); ++r) {
        if ((r & 1023) == 0 && collector.stop_requested())
            return false;
        hit.row = collector.rows[r];
        // A row of the index without its page would be an index out of step
        // with its table; the join this replaces dropped such rows too.
        if (!pages.find(hit.row))
            continue;
        if (!sizes.find(hit.row))
            throw DatabaseError("The full-text index has no size for row " + std::to_string(hit.row));
        const qint64 tokens = size_table_tokens(sizes.row());
        if (hit.row == collector.check_row && tokens != collector.check_tokens)
            throw DatabaseError("The full-text index's size table does not match the index");
        hit.article_id = pages.row().int64(1);
        hit.page_no = static_cast<int>(pages.row().int64(2));

        const double D = static_cast<double>(tokens);
        const float *counts = collector.counts.data() + r * phrases;
        double score = 0.0;
        for (std::size_t i = 0; i < phrases; ++i) {
            const double freq = counts[i];
            score += idf[i] * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl)));
        }
        hit.score = -1.0 * score;
        visit(hit);
    }
    return true;
}

} // namespace pelorin
