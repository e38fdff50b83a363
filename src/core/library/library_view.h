#pragma once

#include "store/article.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <vector>

namespace pelorin {

// What the library table shows, without any widget: every loaded record
// (newest first), the visible rows as indices into that list, the search text
// of each record, the filter rule, the case-folded sort and the flagged-only
// view. Filtering and sorting never copy records.
//
// Every replacement of the visible rows is announced by rows_about_to_reset()
// before and rows_reset() after the change, so a table model over this object
// can wrap it in beginResetModel()/endResetModel().
class LibraryView final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LibraryView)

public:
    // Sortable keys; the values match the first three table columns.
    enum class SortKey { Title = 0, Authors = 1, Year = 2 };

    // A large library is filtered in two halves on two threads.
    static constexpr qsizetype PARALLEL_SCAN_MIN_ROWS = 4096;

    explicit LibraryView(QObject *parent = nullptr);
    ~LibraryView() override;

    // Replaces every record (sorted newest first by id), shows them all and
    // leaves the flagged-only view.
    void set_records(QList<JournalReview> records);

    // Drops every record and its search text, showing no rows; the
    // flagged-only view and the sort stay as they are. A reload calls this
    // before reading the store, so that a large library is not held twice.
    void release_records();

    const QList<JournalReview> &records() const { return m_records; }
    // Every record, for attaching data that is not shown or searched (the
    // recommendation search's sentence vectors). Rows and order must stay.
    QList<JournalReview> &records_for_annotation() { return m_records; }
    const QList<qsizetype> &rows() const { return m_rows; }
    qsizetype row_count() const { return m_rows.size(); }
    // The record shown in that row (0 <= row < row_count()).
    const JournalReview &record_at(qsizetype row) const { return m_records.at(m_rows.at(row)); }
    // The shown records, in row order (built on demand and kept until the
    // rows change).
    const QList<JournalReview> &visible_records() const;
    // The loaded record with that id, or nullptr.
    const JournalReview *find_record(qint64 id) const;

    bool flagged_only() const { return m_flaggedOnly; }
    void set_flagged_only(bool flagged_only) { m_flaggedOnly = flagged_only; }
    bool any_flagged() const;

    // Shows every record, or every flagged record.
    void show_all();
    void show_flagged();

    // Shows the records of the current base (flagged records in the
    // flagged-only view, else all) whose search text contains the normalised
    // text, or whose id is in also_matching when given (the articles whose
    // full text matches). Returns the size of the base.
    qsizetype apply_filter(const QString &text, const QSet<qint64> *also_matching = nullptr);

    // Sorts the shown rows by that key: ascending, or the other way round when
    // the key is the one sorted last.
    void sort_by(SortKey key);
    // Sorts the shown rows again by the key and direction sorted last (after
    // the rows were refilled); nothing when no sort was chosen.
    void sort_again();
    // The key sorted last, if any.
    bool has_sort_key() const { return m_hasSortKey; }
    SortKey last_sort_key() const { return m_sortKey; }
    bool sort_ascending() const { return m_sortAscending; }

    // Sets the flag of the record shown in that row and announces it.
    void set_row_flag(qsizetype row, bool flagged);
    // Clears the flag of every record (the rows stay as they are).
    void clear_all_flags();

    // After a record of the flagged-only view was unflagged: shows the flagged
    // records, or, when none is left, leaves the view and returns true.
    bool show_flagged_or_leave();

    // The normalised review fields of the record, joined by spaces.
    static QString build_search_blob(const JournalReview &record);
    // The same text in UTF-8, appended to out; built in one pass without
    // intermediate strings for the common case of ASCII fields.
    static void append_search_blob_utf8(const JournalReview &record, QByteArray &out);

Q_SIGNALS:
    void rows_about_to_reset();
    void rows_reset();
    void row_flag_changed(qsizetype row);

private:
    QList<qsizetype> all_rows() const;
    QList<qsizetype> flagged_rows() const;
    void set_rows(QList<qsizetype> rows);
    void rebuild_search_cache();

    QList<JournalReview> m_records;
    QList<qsizetype> m_rows;
    // Search text of the record at index i (normalised, UTF-8): bytes
    // [m_searchOffsets[i], m_searchOffsets[i + 1]) of m_searchText, one
    // block for the whole library. Empty for records without a positive id,
    // which are matched from their fields.
    QByteArray m_searchText;
    std::vector<qsizetype> m_searchOffsets;
    mutable QList<JournalReview> m_visible;
    mutable bool m_visibleStale = false;
    bool m_flaggedOnly = false;
    bool m_hasSortKey = false;
    SortKey m_sortKey = SortKey::Title;
    bool m_sortAscending = true;
};

} // namespace pelorin
