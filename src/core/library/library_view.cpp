#include "library/library_view.h"

#include "util/text.h"

#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace pelorin {

LibraryView::LibraryView(QObject *parent)
    : QObject(parent)
{
}

LibraryView::~LibraryView() = default;

void LibraryView::set_records(QList<JournalReview> records)
{
    std::sort(records.begin(), records.end(),
              [](const JournalReview &a, const JournalReview &b) { return a.id > b.id; });
    Q_EMIT rows_about_to_reset();
    m_records = std::move(records);
    m_rows = all_rows();
    m_visible.clear();
    m_visible_stale = true;
    rebuild_search_cache();
    m_flagged_only = false;
    Q_EMIT rows_reset();
}

const QList<JournalReview> &LibraryView::visible_records() const
{
    if (m_visible_stale) {
        m_visible.clear();
        m_visible.reserve(m_rows.size());
        for (const qsizetype index : m_rows)
            m_visible.append(m_records.at(index));
        m_visible_stale = false;
    }
    return m_visible;
}

const JournalReview *LibraryView::find_record(qint64 id) const
{
    for (const JournalReview &record : m_records) {
        if (record.id == id)
            return &record;
    }
    return nullptr;
}

bool LibraryView::any_flagged() const
{
    return std::any_of(m_records.cbegin(), m_records.cend(), [](const JournalReview &r) { return r.is_flagged(); });
}

QList<qsizetype> LibraryView::all_rows() const
{
    QList<qsizetype> rows(m_records.size());
    std::iota(rows.begin(), rows.end(), qsizetype(0));
    return rows;
}

QList<qsizetype> LibraryView::flagged_rows() const
{
    QList<qsizetype> rows;
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (m_records.at(i).is_flagged())
            rows.append(i);
    }
    return rows;
}

void LibraryView::set_rows(QList<qsizetype> rows)
{
    Q_EMIT rows_about_to_reset();
    m_rows = std::move(rows);
    m_visible.clear();
    m_visible_stale = true;
    Q_EMIT rows_reset();
}

void LibraryView::show_all()
{
    set_rows(all_rows());
}

void LibraryView::show_flagged()
{
    set_rows(flagged_rows());
}

QString LibraryView::normalise_search_text(const QString &value)
{
    // simplified() trims and collapses every run of white space to one space.
    return value.simplified().toLower();
}

QString LibraryView::build_search_blob(const JournalReview &record)
{
    QString blob;
    for (const QString &key : REVIEW_KEYS) {
        const QString value = normalise_search_text(record.field(key));
        if (value.isEmpty())
            continue;
        if (!blob.isEmpty())
            blob += QLatin1Char(' ');
        blob += value;
    }
    return blob;
}

void LibraryView::rebuild_search_cache()
{
    m_search_cache.clear();
    m_search_cache.reserve(m_records.size());
    for (const JournalReview &record : std::as_const(m_records))
        m_search_cache.append(record.id > 0 ? build_search_blob(record).toUtf8() : QByteArray());
}

qsizetype LibraryView::apply_filter(const QString &text)
{
    // The cache holds UTF-8 text, where a byte-wise substring test is the same
    // as a test on code points.
    const QByteArray query = normalise_search_text(text).toUtf8();
    const QList<qsizetype> base = m_flagged_only ? flagged_rows() : all_rows();

    if (query.isEmpty()) {
        set_rows(base);
        return base.size();
    }

    // Collects the matching rows of base[from, to) in order. Reads only the
    // cache and the records, so two halves can run at once.
    const auto scan = [this, &base, &query](qsizetype from, qsizetype to, QList<qsizetype> &out) {
        for (qsizetype i = from; i < to; ++i) {
            const qsizetype index = base.at(i);
            const QByteArray &cached = m_search_cache.at(index);
            const bool hit = cached.isEmpty()
                                 ? text::contains_bytes(build_search_blob(m_records.at(index)).toUtf8(), query)
                                 : text::contains_bytes(cached, query);
            if (hit)
                out.append(index);
        }
    };
    QList<qsizetype> matches;
    // The second half runs on a pool thread, so a keystroke on a large
    // library stays within one frame.
    if (base.size() >= PARALLEL_SCAN_MIN_ROWS && QThread::idealThreadCount() > 1) {
        const qsizetype middle = base.size() / 2;
        QList<qsizetype> secondHalf;
        QFuture<void> pending
            = QtConcurrent::run([&scan, &secondHalf, middle, &base] { scan(middle, base.size(), secondHalf); });
        scan(0, middle, matches);
        pending.waitForFinished();
        matches += secondHalf;
    } else {
        scan(0, base.size(), matches);
    }
    set_rows(std::move(matches));
    return base.size();
}

void LibraryView::sort_by(SortKey key)
{
    if (m_has_sort_key && key == m_sort_key) {
        m_sort_ascending = !m_sort_ascending;
    } else {
        m_has_sort_key = true;
        m_sort_key = key;
        m_sort_ascending = true;
    }

    // UTF-8 keys compare byte-wise in code-point order.
    std::vector<std::pair<QByteArray, qsizetype>> keyed;
    keyed.reserve(static_cast<size_t>(m_rows.size()));
    for (const qsizetype row : std::as_const(m_rows)) {
        const JournalReview &record = m_records.at(row);
        QString sortText;
        switch (key) {
        case SortKey::Title:
            sortText = text::full_casefold(record.title);
            break;
        case SortKey::Authors:
            sortText = text::full_casefold(record.authors);
            break;
        case SortKey::Year:
            sortText = record.year.value_or(QString());
            break;
        }
        keyed.emplace_back(sortText.toUtf8(), row);
    }
    const bool ascending = m_sort_ascending;
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto &a, const auto &b) {
        return ascending ? a.first < b.first : b.first < a.first;
    });

    QList<qsizetype> sorted;
    sorted.reserve(static_cast<qsizetype>(keyed.size()));
    for (const auto &entry : keyed)
        sorted.append(entry.second);
    set_rows(std::move(sorted));
}

void LibraryView::set_row_flag(qsizetype row, bool flagged)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_records[m_rows.at(row)].flagged = flagged;
    if (!m_visible_stale && row < m_visible.size())
        m_visible[row].flagged = flagged;
    Q_EMIT row_flag_changed(row);
}

void LibraryView::clear_all_flags()
{
    for (JournalReview &record : m_records)
        record.flagged = false;
    m_visible_stale = true;
}

bool LibraryView::show_flagged_or_leave()
{
    show_flagged();
    if (!m_rows.isEmpty())
        return false;
    m_flagged_only = false;
    return true;
}

} // namespace pelorin
