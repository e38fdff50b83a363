#include "library/library_view.h"

#include "util/text.h"
#include "util/worker_pool.h"

#include <QThread>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <string>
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
    // The store hands the records over in ascending id order as a rule.
    const auto ascending = [](const JournalReview &a, const JournalReview &b) { return a.id < b.id; };
    if (std::is_sorted(records.cbegin(), records.cend(), ascending))
        std::reverse(records.begin(), records.end());
    else
        std::sort(
            records.begin(), records.end(), [](const JournalReview &a, const JournalReview &b) { return a.id > b.id; });
    Q_EMIT rows_about_to_reset();
    m_records = std::move(records);
    m_rows = all_rows();
    m_visible.clear();
    m_visibleStale = true;
    rebuild_search_cache();
    m_flaggedOnly = false;
    Q_EMIT rows_reset();
}

void LibraryView::release_records()
{
    Q_EMIT rows_about_to_reset();
    m_records = {};
    m_rows = {};
    m_visible = {};
    m_visibleStale = false;
    m_searchText = {};
    m_searchOffsets = {};
    Q_EMIT rows_reset();
}

const QList<JournalReview> &LibraryView::visible_records() const
{
    if (m_visibleStale) {
        m_visible.clear();
        m_visible.reserve(m_rows.size());
        for (const qsizetype index : m_rows)
            m_visible.append(m_records.at(index));
        m_visibleStale = false;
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
    m_visibleStale = true;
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

namespace {

// The searched fields of a record (the table's searchable fields, in table
// order), as views into the record; a null field gives an empty view.
QVarLengthArray<QStringView, 16> searched_fields(const JournalReview &r)
{
    static const QList<const ReviewField *> fields = review_fields_with(FieldRole::Searchable);
    QVarLengthArray<QStringView, 16> views;
    for (const ReviewField *field : fields) {
        const QString *value = field->read(r);
        views.append(value ? QStringView(*value) : QStringView());
    }
    return views;
}

// Appends the normalised value to out (UTF-8), preceded by one space when out
// already holds text of this record (from `start`).
void append_normalised(QByteArray &out, qsizetype start, QStringView value)
{
    bool ascii = true;
    for (const QChar c : value) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (!ascii) {
        // Collapse the white space into a reused buffer, lower-case that in
        // full, then append its UTF-8 (the same text as normalise_search_text,
        // without its intermediate strings).
        thread_local std::u16string collapsed;
        thread_local std::u16string lowered;
        collapsed.clear();
        bool pendingSpace = false;
        for (const QChar c : value) {
            if (c.isSpace()) {
                pendingSpace = !collapsed.empty();
                continue;
            }
            if (pendingSpace) {
                collapsed.push_back(u' ');
                pendingSpace = false;
            }
            collapsed.push_back(c.unicode());
        }
        if (collapsed.empty())
            return;
        lowered.resize(collapsed.size() * 3 + 8);
        const qsizetype length = text::full_lower_into(collapsed, lowered.data(), lowered.size());
        const QByteArray utf8 = length >= 0 ? QStringView(lowered.data(), length).toUtf8()
                                            : text::normalise_search_text(value.toString()).toUtf8();
        if (out.size() > start)
            out.append(' ');
        out.append(utf8);
        return;
    }

    // ASCII: lower-case and collapse white space (as QChar::isSpace sees it)
    // straight into the output.
    const qsizetype before = out.size();
    out.resize(before + value.size() + 1);
    char *const begin = out.data() + before;
    char *dst = begin;
    bool pendingSpace = before > start;
    bool wroteAny = false;
    for (const QChar qc : value) {
        const auto c = static_cast<char>(qc.unicode());
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            pendingSpace = pendingSpace || wroteAny;
            continue;
        }
        if (pendingSpace) {
            *dst++ = ' ';
            pendingSpace = false;
        }
        *dst++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
        wroteAny = true;
    }
    out.resize(wroteAny ? before + (dst - begin) : before);
}

} // namespace

void LibraryView::append_search_blob_utf8(const JournalReview &record, QByteArray &out)
{
    const qsizetype start = out.size();
    for (const QStringView value : searched_fields(record)) {
        if (!value.isEmpty())
            append_normalised(out, start, value);
    }
}

QString LibraryView::build_search_blob(const JournalReview &record)
{
    QString blob;
    for (const QStringView field : searched_fields(record)) {
        const QString value = text::normalise_search_text(field.toString());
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
    m_searchText.clear();
    m_searchOffsets.clear();
    // One reservation for the whole block, large enough that it never grows
    // (a growth would copy it): lower-cased UTF-8 takes at most three bytes
    // per UTF-16 unit, plus one separator per field. Only the pages written
    // become resident, and the unused end is given back afterwards.
    qsizetype bound = 0;
    for (const JournalReview &record : std::as_const(m_records)) {
        for (const QStringView value : searched_fields(record))
            bound += 3 * value.size() + 1;
    }
    m_searchText.reserve(bound);
    m_searchOffsets.reserve(static_cast<size_t>(m_records.size()) + 1);
    m_searchOffsets.push_back(0);
    for (const JournalReview &record : std::as_const(m_records)) {
        if (record.id > 0)
            append_search_blob_utf8(record, m_searchText);
        m_searchOffsets.push_back(m_searchText.size());
    }
    m_searchText.squeeze();
}

qsizetype LibraryView::apply_filter(const QString &text, const QSet<qint64> *also_matching)
{
    // The cache holds UTF-8 text, where a byte-wise substring test is the same
    // as a test on code points.
    const QByteArray query = pelorin::text::normalise_search_text(text).toUtf8();
    const QList<qsizetype> base = m_flaggedOnly ? flagged_rows() : all_rows();

    if (query.isEmpty()) {
        set_rows(base);
        return base.size();
    }

    // Collects the matching rows of base[from, to) in order. Reads only the
    // cache and the records, so two halves can run at once.
    const auto scan = [this, &base, &query, also_matching](qsizetype from, qsizetype to, QList<qsizetype> &out) {
        for (qsizetype i = from; i < to; ++i) {
            const qsizetype index = base.at(i);
            const auto at = static_cast<size_t>(index);
            const QByteArrayView cached(
                m_searchText.constData() + m_searchOffsets[at], m_searchOffsets[at + 1] - m_searchOffsets[at]);
            const bool hit = cached.isEmpty()
                ? text::contains_bytes(build_search_blob(m_records.at(index)).toUtf8(), query)
                : text::contains_bytes(cached, query);
            if (hit || (also_matching && also_matching->contains(m_records.at(index).id)))
                out.append(index);
        }
    };
    QList<qsizetype> matches;
    // The second half runs on a second thread, so a keystroke on a large
    // library stays within one frame.
    if (base.size() >= PARALLEL_SCAN_MIN_ROWS && QThread::idealThreadCount() > 1) {
        QList<qsizetype> halves[2];
        split_range(base.size(), 2, [&scan, &halves, &base](std::ptrdiff_t begin, std::ptrdiff_t end) {
            scan(begin, end, halves[begin == 0 ? 0 : 1]);
        });
        matches = std::move(halves[0]);
        matches += halves[1];
    } else {
        scan(0, base.size(), matches);
    }
    set_rows(std::move(matches));
    return base.size();
}

void LibraryView::sort_again()
{
    if (!m_hasSortKey)
        return;
    // sort_by() turns the direction round for the key sorted last.
    m_sortAscending = !m_sortAscending;
    sort_by(m_sortKey);
}

void LibraryView::sort_by(SortKey key)
{
    if (m_hasSortKey && key == m_sortKey) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_hasSortKey = true;
        m_sortKey = key;
        m_sortAscending = true;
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
            sortText = record.field(u"year");
            break;
        }
        keyed.emplace_back(sortText.toUtf8(), row);
    }
    const bool ascending = m_sortAscending;
    std::stable_sort(keyed.begin(), keyed.end(),
        [ascending](const auto &a, const auto &b) { return ascending ? a.first < b.first : b.first < a.first; });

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
    if (!m_visibleStale && row < m_visible.size())
        m_visible[row].flagged = flagged;
    Q_EMIT row_flag_changed(row);
}

void LibraryView::clear_all_flags()
{
    for (JournalReview &record : m_records)
        record.flagged = false;
    m_visibleStale = true;
}

bool LibraryView::show_flagged_or_leave()
{
    show_flagged();
    if (!m_rows.isEmpty())
        return false;
    m_flaggedOnly = false;
    return true;
}

} // namespace pelorin
