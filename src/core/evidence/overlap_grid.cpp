/*
 * Counts, for every pair of articles, how many normalised field values the two share, and keeps
 * the counts in a triangular array with one byte per pair. prepare_sources turns each article's
 * fields into value lists sorted by a global key rank, so that shared_key_count and
 * OverlapPairDetail::values compare two articles with a linear merge. OverlapGridBuilder::build
 * fills the array over several threads, row by row. Counts of 255 or more are kept exactly in a
 * side hash, and OverlapGrid reads cells and summaries from both. Pair details share the prepared
 * sources and rebuild their value lists on each request. An OverlapBuildControl lets another
 * thread cancel a build and watch its progress counters.
 */
#include "evidence/overlap_grid.h"

#include "evidence/matrix_text.h"
#include "evidence/synthesis_matrix.h"
#include "util/text.h"
#include "util/worker_pool.h"

#include <QHash>

#include <algorithm>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Turns on the sixteen-bytes-at-a-time path in pass_row; without it the scalar loop there handles
// every byte.
#define PELORIN_HAVE_SSE2 1
#endif

namespace pelorin {

namespace overlap {

// Built once by prepare_sources and then shared read-only, through a shared_ptr to const, by the
// grid and every lazy OverlapPairDetail.
struct PreparedSources
{
    struct Entry
    {
        // Ranks are unique per key across all sources, so equal ranks mean equal canonical keys,
        // and integer comparisons replace string comparisons in the merges.
        int key_rank = 0; // rank of the canonical key in plain character order
        // The longest display form seen for this key within one source's field.
        QString display;
    };

    // The validated fields, in order; their count F is the stride used to index offsets.
    QStringList fields;
    // Article id per source position, in the builder's article order.
    QList<qint64> ids;
    // The entries of source s and field f are entries[offsets[s * F + f] .. offsets[s * F + f + 1]),
    // ordered by key rank.
    std::vector<Entry> entries;
    // Holds sources * F + 1 values; the last one equals entries.size().
    std::vector<size_t> offsets;
};

} // namespace overlap

namespace {

using overlap::PreparedSources;

// The longer of two texts; the first on equal length.
const QString &preferred_display(const QString &a, const QString &b)
{
    // Lengths are counted in code points, and ties keep a; for example, "trust" against "Trust"
    // keeps "trust".
    return text::code_point_count(b) > text::code_point_count(a) ? b : a;
}

// Canonical key -> display value of one source's field.
QHash<QString, QString> canonicalise_items(const QStringList &items, const QString &field)
{
    // Items whose keys match collapse into one entry, so a value repeated within one article's
    // field counts once in the overlap.
    QHash<QString, QString> values;
    for (const QString &item : items) {
        const QString phrase = matrix_text::clean_phrase(item);
        // Items that are only spaces and punctuation are dropped here.
        if (phrase.isEmpty())
            continue;
        const QString key = matrix_text::canonical_key(phrase);
        // A phrase that yields no key is dropped too.
        if (key.isEmpty())
            continue;
        const QString display = matrix_text::display_label_for_field(field, phrase);
        // operator[] inserts an empty string the first time a key is seen, which the isEmpty test
        // below relies on.
        QString &stored = values[key];
        stored = stored.isEmpty() ? display : preferred_display(stored, display);
    }
    return values;
}

// Label priority is the first author's last name plus the year, then the title, then the citation,
// then "Article <id>", each clipped to 34 code points.
QString base_axis_label(const ArticleForOverlap &article)
{
    // Trimming and splitting into words use one white space (the \s set), so
    // that a non-empty name always has a last word.
    const QString authors = text::trim_whitespace(article.authors);
    if (!authors.isEmpty()) {
        // Only the text before the first comma is used; for "P Q, R S" with year "Y" the label is
        // "Q Y".
        const QStringList words = text::split_at_whitespace(authors.section(u',', 0, 0));
        // An author text that starts with a comma gives no words, so the whole author text is used
        // instead.
        const QString name = words.isEmpty() ? authors : words.constLast();
        const QString year = text::trim_whitespace(article.year);
        return matrix_text::clip_to_length(year.isEmpty() ? name : name + u' ' + year, 34);
    }
    const QString title = article.title.trimmed();
    if (!title.isEmpty())
        return matrix_text::clip_to_length(title, 34);
    const QString citation = article.citation.trimmed();
    if (!citation.isEmpty())
        return matrix_text::clip_to_length(citation, 34);
    // Reached only when authors, title and citation are all blank.
    return QStringLiteral("Article ") + QString::number(article.id);
}

// Labels stay in article order, so label k belongs to ids[k].
QStringList build_unique_axis_labels(const QList<ArticleForOverlap> &articles)
{
    QStringList labels;
    labels.reserve(articles.size());
    QHash<QString, int> seen;
    for (const ArticleForOverlap &article : articles) {
        const QString base = base_axis_label(article);
        // The first copy of a label gets n == 1 and stays bare; later copies become "<label> (2)",
        // "<label> (3)" and so on.
        const int n = ++seen[base];
        labels.append(n == 1 ? base : base + QStringLiteral(" (") + QString::number(n) + u')');
    }
    return labels;
}

// Shows one line for each non-blank part, always in the order title, authors, year, citation.
QString build_article_tooltip(const ArticleForOverlap &article)
{
    QStringList lines;
    // Pointers avoid copying the four strings.
    const std::pair<const char *, const QString *> parts[] = {
        {"Title: ", &article.title},
        {"Authors: ", &article.authors},
        {"Year: ", &article.year},
        {"Citation: ", &article.citation},
    };
    for (const auto &[caption, value] : parts) {
        const QString trimmed = value->trimmed();
        if (!trimmed.isEmpty())
            lines.append(QLatin1StringView(caption) + trimmed);
    }
    // Reached only when all four parts are blank after trimming.
    if (lines.isEmpty())
        return QStringLiteral("Article ") + QString::number(article.id);
    return lines.join(u'\n');
}

// Nothing when cancelled is set on the way.
std::shared_ptr<const PreparedSources> prepare_sources(
    const QList<ArticleForOverlap> &articles, const QStringList &fields, OverlapBuildControl &control)
{
    // The first pass canonicalises each (article, field) pair and collects every key. Ranks are
    // then fixed in sorted key order, and the second pass lays out each map's entries in rank
    // order.
    auto prepared = std::make_shared<PreparedSources>();
    prepared->fields = fields;
    const qsizetype field_count = fields.size();

    // Canonicalise every (source, field); remember every key.
    std::vector<QHash<QString, QString>> maps;
    // maps is filled article by article, field by field, so map s * F + f lines up with offsets[s
    // * F + f].
    maps.reserve(size_t(articles.size() * field_count));
    QHash<QString, int> key_rank;
    for (const ArticleForOverlap &article : articles) {
        // Cancellation is checked once per article; returning nullptr makes build return nothing.
        if (control.cancelled.load(std::memory_order_relaxed))
            return nullptr;
        prepared->ids.append(article.id);
        for (const QString &field : fields) {
            maps.push_back(canonicalise_items(matrix_text::flatten_to_items(article.value(field)), field));
            for (auto it = maps.back().cbegin(); it != maps.back().cend(); ++it)
                key_rank.insert(it.key(), 0);
        }
        control.prepared.fetch_add(1, std::memory_order_relaxed);
    }
    QStringList keys = key_rank.keys();
    // The order only has to be the same for every source; QString's operator< compares UTF-16 code
    // units.
    std::sort(keys.begin(), keys.end());
    // For example, keys {"trust", "age"} sort to "age" = 0 and "trust" = 1.
    for (int rank = 0; rank < keys.size(); ++rank)
        key_rank[keys.at(rank)] = rank;

    prepared->offsets.reserve(maps.size() + 1);
    for (const QHash<QString, QString> &map : maps) {
        // Pushed before the map's entries, so this offset marks where the slice starts.
        prepared->offsets.push_back(prepared->entries.size());
        const size_t first = prepared->entries.size();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            prepared->entries.push_back(PreparedSources::Entry {key_rank.value(it.key()), it.value()});
        std::sort(prepared->entries.begin() + qsizetype(first), prepared->entries.end(),
            [](const PreparedSources::Entry &a, const PreparedSources::Entry &b) { return a.key_rank < b.key_rank; });
    }
    // The closing offset lets the last slice end at offsets[s * F + f + 1] like every other slice.
    prepared->offsets.push_back(prepared->entries.size());
    return prepared;
}

// Runs a two-pointer merge per field over the rank-sorted slices, counting equal ranks. The same
// key in two different fields is never matched across fields. For example, ranks {1, 4, 7} and {4,
// 5, 7} share 2.
int shared_key_count(const PreparedSources &sources, int a, int b)
{
    int shared = 0;
    const PreparedSources::Entry *entries = sources.entries.data();
    const size_t field_count = size_t(sources.fields.size());
    for (size_t f = 0; f < field_count; ++f) {
        const size_t ia = size_t(a) * field_count + f;
        const size_t ib = size_t(b) * field_count + f;
        const PreparedSources::Entry *pa = entries + sources.offsets[ia];
        const PreparedSources::Entry *ea = entries + sources.offsets[ia + 1];
        const PreparedSources::Entry *pb = entries + sources.offsets[ib];
        const PreparedSources::Entry *eb = entries + sources.offsets[ib + 1];
        // The merge stops as soon as either slice runs out, since no later match is possible.
        while (pa != ea && pb != eb) {
            if (pa->key_rank < pb->key_rank) {
                ++pa;
            } else if (pb->key_rank < pa->key_rank) {
                ++pb;
            } else {
                ++shared;
                ++pa;
                ++pb;
            }
        }
    }
    return shared;
}

QString count_text(int count)
{
    // A zero count gives empty cell text.
    return count > 0 ? QString::number(count) : QString();
}

// The place of pair (i, j), i < j, in the triangular array of n sources:
// row i holds the pairs (i, i + 1) to (i, n - 1).
qint64 pair_index(qint64 n, qint64 i, qint64 j)
{
    // i * (2n - i - 1) is always even, so the division is exact. For n = 4, the pairs (0,1),
    // (0,2), (0,3), (1,2), (1,3) and (2,3) get places 0 to 5; for (1,3) this gives 1 * 6 / 2 + 1 =
    // 4.
    return i * (2 * n - i - 1) / 2 + (j - i - 1);
}

// The largest count a byte of the array holds; pairs at it keep their count
// beside the array.
constexpr int SATURATED = 255;

// The pair (i, j) at a place of the triangular array of n sources.
std::pair<int, int> pair_position(qint64 n, qint64 index)
{
    // Rows are few enough to step over; the threshold pass asks for this only
    // for the rare counts beyond a byte.
    qint64 i = 0;
    // Inverts pair_index by subtracting whole row lengths (n - 1 - i). For n = 4 and index 4, row
    // 0 takes 3, leaving 1 in row 1, which gives (1, 3).
    while (index >= n - 1 - i) {
        index -= n - 1 - i;
        ++i;
    }
    return {int(i), int(i + 1 + index)};
}

// What a thread of the threshold pass finds in its rows.
struct RowTally
{
    // The number of passing pairs.
    qint64 pairs = 0;
    // The sum of their byte values.
    qint64 total = 0;
    // The largest passing byte.
    int highest = 0;
    std::vector<quint8> marked; // 1 for the sources in a passing pair
};

// Adds the bytes of one row at or above threshold (at least 1) to tally and,
// with Mark, sets partners[k] for each passing row[k].
template<bool Mark> void pass_row(const quint8 *row, int length, quint8 threshold, quint8 *partners, RowTally &tally)
{
    // 64-bit sums keep long rows from overflowing.
    int k = 0;
    quint64 pairs = 0;
    quint64 total = 0;
    quint8 highest = 0;
#ifdef PELORIN_HAVE_SSE2
    // Sixteen pairs at a time: a byte passes when it is its own maximum with
    // the threshold; the sums of passing flags and counts come from psadbw.
    const __m128i limit = _mm_set1_epi8(char(threshold));
    // Combined with the 0xFF pass mask, this gives a flag of 1 for each passing byte.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    __m128i pair_sums = zero;
    __m128i count_sums = zero;
    __m128i highs = zero;
    for (; k + 16 <= length; k += 16) {
        const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k));
        // The unsigned maximum equals the count only when count >= threshold, which yields an
        // all-ones byte for each passing pair.
        const __m128i passing = _mm_cmpeq_epi8(_mm_max_epu8(counts, limit), counts);
        // Bytes that fail are zeroed, so they add nothing to the sums or the maximum.
        const __m128i counted = _mm_and_si128(counts, passing);
        const __m128i flags = _mm_and_si128(passing, one);
        // psadbw against zero sums eight bytes into each 64-bit half, and the halves are added as
        // 64-bit values.
        pair_sums = _mm_add_epi64(pair_sums, _mm_sad_epu8(flags, zero));
        count_sums = _mm_add_epi64(count_sums, _mm_sad_epu8(counted, zero));
        highs = _mm_max_epu8(highs, counted);
        if constexpr (Mark) {
            auto *marks = reinterpret_cast<__m128i *>(partners + k);
            // ORs into the existing marks, so marks left by earlier rows of the same thread
            // survive.
            _mm_storeu_si128(marks, _mm_or_si128(_mm_loadu_si128(marks), flags));
        }
    }
    // Folds the two 64-bit halves and the sixteen byte maxima into scalars before the tail loop.
    alignas(16) quint64 lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), pair_sums);
    pairs = lanes[0] + lanes[1];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), count_sums);
    total = lanes[0] + lanes[1];
    alignas(16) quint8 high_bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(high_bytes), highs);
    for (const quint8 high : high_bytes)
        highest = std::max(highest, high);
#endif
    // Handles the fewer-than-16 bytes left over, or the whole row when SSE2 is absent. The
    // threshold is at least 1, so empty pairs (0) never pass.
    for (; k < length; ++k) {
        const quint8 count = row[k];
        if (count < threshold)
            continue;
        ++pairs;
        total += count;
        highest = std::max(highest, count);
        if constexpr (Mark)
            partners[k] = 1;
    }
    tally.pairs += qint64(pairs);
    tally.total += qint64(total);
    // tally is shared across all rows one thread handles, so it only accumulates.
    tally.highest = std::max(tally.highest, int(highest));
}

} // namespace

// ---------------------------------------------------------------------------
// Articles

namespace overlap {

ArticleForOverlap article_from_db_row(const ArticleDict &row)
{
    using namespace matrix_text;
    ArticleForOverlap article;
    // Throws std::invalid_argument before any other field is read when the row has no integer
    // "id".
    article.id = row_article_id(row);
    article.title = safe_str(row.value(QStringLiteral("title")));
    article.authors = safe_str(row.value(QStringLiteral("authors")));
    article.year = safe_str(row.value(QStringLiteral("year")));
    // Computed after authors, year and title, since a blank citation is rebuilt from them.
    article.citation = matrix_citation_label(
        safe_str(row.value(QStringLiteral("citation"))), article.authors, article.year, article.title, article.id);
    // Fields the row lacks keep ArticleForOverlap's own defaults.
    copy_present_fields(row, article,
        {
            {u"theory", &ArticleForOverlap::theory},
            {u"constructs", &ArticleForOverlap::constructs},
            {u"method", &ArticleForOverlap::method},
            {u"sample", &ArticleForOverlap::sample},
            {u"context", &ArticleForOverlap::context},
        });
    return article;
}

ArticleForOverlap article_from_db_row(const ArticleForOverlap &row)
{
    ArticleForOverlap article = row;
    // Only the citation is recomputed; every other field is copied unchanged.
    article.citation = matrix_text::matrix_citation_label(row.citation, row.authors, row.year, row.title, row.id);
    return article;
}

} // namespace overlap

// ---------------------------------------------------------------------------
// Pair detail

OverlapPairDetail::OverlapPairDetail(qint64 article_a_id, qint64 article_b_id, OverlapFieldValues shared_by_field,
    OverlapFieldValues only_a_by_field, OverlapFieldValues only_b_by_field)
    : m_articleAId(article_a_id)
    , m_articleBId(article_b_id)
{
    // The shared count is the total number of shared values over all fields.
    for (const QStringList &values : std::as_const(shared_by_field))
        m_sharedCount += int(values.size());
    // Lists given this way are returned exactly as given, without any merging.
    m_explicit = std::make_shared<const Explicit>(
        Explicit {std::move(shared_by_field), std::move(only_a_by_field), std::move(only_b_by_field)});
}

// This lazy form keeps only the two positions and the shared sources, and values() rebuilds the
// lists on each call.
OverlapPairDetail::OverlapPairDetail(
    std::shared_ptr<const overlap::PreparedSources> sources, int position_a, int position_b, int shared_count)
    : m_articleAId(sources->ids.at(position_a))
    , m_articleBId(sources->ids.at(position_b))
    , m_sharedCount(shared_count)
    , m_positionA(position_a)
    , m_positionB(position_b)
    , m_sources(std::move(sources))
{
}

OverlapFieldValues OverlapPairDetail::shared_by_field() const
{
    return values(Part::Shared);
}

OverlapFieldValues OverlapPairDetail::only_a_by_field() const
{
    return values(Part::OnlyA);
}

OverlapFieldValues OverlapPairDetail::only_b_by_field() const
{
    return values(Part::OnlyB);
}

OverlapFieldValues OverlapPairDetail::values(Part part) const
{
    // Explicit lists, when present, take precedence over the prepared sources.
    if (m_explicit) {
        switch (part) {
        case Part::Shared:
            return m_explicit->shared;
        case Part::OnlyA:
            return m_explicit->only_a;
        case Part::OnlyB:
            return m_explicit->only_b;
        }
    }
    OverlapFieldValues result;
    // With neither explicit lists nor sources, every part is empty.
    if (!m_sources)
        return result;
    const PreparedSources &sources = *m_sources;
    const size_t field_count = size_t(sources.fields.size());
    // Each field gets the same merge as shared_key_count, but this one runs until both slices are
    // exhausted, so that the one-sided values are collected too.
    for (size_t f = 0; f < field_count; ++f) {
        const size_t ia = size_t(m_positionA) * field_count + f;
        const size_t ib = size_t(m_positionB) * field_count + f;
        auto pa = sources.entries.cbegin() + qsizetype(sources.offsets[ia]);
        const auto ea = sources.entries.cbegin() + qsizetype(sources.offsets[ia + 1]);
        auto pb = sources.entries.cbegin() + qsizetype(sources.offsets[ib]);
        const auto eb = sources.entries.cbegin() + qsizetype(sources.offsets[ib + 1]);
        QStringList list;
        while (pa != ea || pb != eb) {
            // Equal ranks make both take_a and take_b false, which leads to the shared branch
            // below.
            const bool take_a = pb == eb || (pa != ea && pa->key_rank < pb->key_rank);
            const bool take_b = pa == ea || (pb != eb && pb->key_rank < pa->key_rank);
            if (take_a) {
                if (part == Part::OnlyA)
                    list.append(pa->display);
                ++pa;
            } else if (take_b) {
                if (part == Part::OnlyB)
                    list.append(pb->display);
                ++pb;
            } else {
                if (part == Part::Shared)
                    list.append(preferred_display(pa->display, pb->display));
                ++pa;
                ++pb;
            }
        }
        // Fields with nothing in the requested part are left out of the result.
        if (!list.isEmpty())
            result.insert(sources.fields.at(qsizetype(f)), list);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Grid

struct OverlapGrid::Counts
{
    // pair_count(n) bytes, each holding min(count, 255).
    std::vector<quint8> bytes; // one per pair, at pair_index
    // Every pair whose count reached 255 has an exact entry here, so a 255 byte is always resolved
    // from this hash.
    QHash<qint64, int> large; // pair index -> count, for bytes at SATURATED
};

bool OverlapGrid::contains(int i, int j) const
{
    // Both indices must lie in [0, m_sourceCount).
    return i >= 0 && j >= 0 && i < m_sourceCount && j < m_sourceCount;
}

int OverlapGrid::shared_count(int i, int j) const
{
    // The range check comes before the diagonal shortcut, so (n, n) still throws.
    if (!contains(i, j))
        throw std::out_of_range("Overlap grid position out of range");
    if (i == j)
        return 0;
    // The grid is symmetric, and only pairs with i < j are stored.
    if (i > j)
        std::swap(i, j);
    const qint64 index = pair_index(m_sourceCount, i, j);
    const int count = m_counts->bytes[size_t(index)];
    return count == SATURATED ? m_counts->large.value(index, SATURATED) : count;
}

OverlapCell OverlapGrid::at(int i, int j) const
{
    const int shared = shared_count(i, j);
    // The diagonal cell has no detail.
    if (i == j)
        return OverlapCell {QStringLiteral("Same"), 0, std::nullopt, true};
    if (i > j)
        std::swap(i, j);
    // Swapped so that side A of the detail is always the lower position.
    return OverlapCell {count_text(shared), shared, OverlapPairDetail(m_sources, i, j, shared), false};
}

OverlapSummary OverlapGrid::summarise(int minimum, int threads) const
{
    OverlapSummary summary;
    const int n = m_sourceCount;
    // A minimum below 1 is treated as 1, so pairs with nothing shared never count.
    const int floor = std::max(minimum, 1);
    summary.minimum = floor;
    // With a floor of 1, every source is listed, and no marks are kept.
    const bool marking = floor > 1;
    std::vector<quint8> marked(size_t(marking ? n : 0), 0);
    // For a floor up to 255, comparing bytes is exact, because every count of 255 or more is
    // stored as 255 and so passes.
    if (floor <= SATURATED && m_counts) {
        // Every byte at the threshold passes: one pass over the rows, split
        // over the threads (each takes every parts-th row, since rows shrink
        // from n - 1 pairs to one), then the counts beyond a byte corrected
        // from beside the array.
        const int parts = std::clamp(threads, 1, std::max(1, n / 64));
        // At most n / 64 parts; for example, n = 1000 with 8 threads gives 8 parts, and n = 100
        // gives 1.
        std::vector<RowTally> tallies(static_cast<size_t>(parts));
        const quint8 *bytes = m_counts->bytes.data();
        split_range(parts, parts, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
            for (std::ptrdiff_t part = begin; part < end; ++part) {
                RowTally &tally = tallies[size_t(part)];
                // Each part marks into its own vector, so no two threads write the same memory;
                // the marks are ORed together afterwards.
                tally.marked.assign(marked.size(), 0);
                quint8 *partners = tally.marked.empty() ? nullptr : tally.marked.data();
                // The last source has no row of its own, since its pairs all lie in earlier rows.
                for (int i = int(part); i + 1 < n; i += parts) {
                    const qint64 before = tally.pairs;
                    if (partners)
                        pass_row<true>(
                            bytes + pair_index(n, i, i + 1), n - i - 1, quint8(floor), partners + i + 1, tally);
                    else
                        pass_row<false>(bytes + pair_index(n, i, i + 1), n - i - 1, quint8(floor), nullptr, tally);
                    // Any pass in this row also marks source i, the row's own source.
                    if (partners && tally.pairs > before)
                        partners[i] = 1;
                }
            }
        });
        for (const RowTally &tally : tallies) {
            summary.pairs += tally.pairs;
            summary.total += tally.total;
            summary.highest = std::max(summary.highest, tally.highest);
            for (size_t s = 0; s < tally.marked.size(); ++s)
                marked[s] |= tally.marked[s];
        }
        // Each large pair was counted as 255 in the pass above, so only the excess over 255 is
        // added here.
        for (auto it = m_counts->large.cbegin(); it != m_counts->large.cend(); ++it) {
            summary.total += it.value() - SATURATED;
            summary.highest = std::max(summary.highest, it.value());
        }
    } else if (m_counts) {
        // Only counts beyond a byte can pass.
        for (auto it = m_counts->large.cbegin(); it != m_counts->large.cend(); ++it) {
            if (it.value() < floor)
                continue;
            ++summary.pairs;
            summary.total += it.value();
            summary.highest = std::max(summary.highest, it.value());
            // Only this branch needs a pair's sources back from its index.
            const auto [i, j] = pair_position(n, it.key());
            marked[size_t(i)] = 1;
            marked[size_t(j)] = 1;
        }
    }
    summary.sources.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Without marking, every source is listed.
        if (!marking || marked[size_t(i)])
            summary.sources.append(i);
    }
    return summary;
}

qint64 OverlapGrid::count_bytes() const
{
    if (!m_counts)
        return 0;
    // Counts the vector's capacity, and for each hash entry only the sizes of its key and value.
    return qint64(m_counts->bytes.capacity()) + qint64(m_counts->large.size()) * qint64(sizeof(qint64) + sizeof(int));
}

qint64 OverlapGrid::estimated_bytes(qint64 sources)
{
    // One byte per pair, and the prepared values, labels and tooltips of each
    // source (a few kilobytes).
    return pair_count(sources) + sources * 4096;
}

// ---------------------------------------------------------------------------
// Builder

OverlapGridBuilder::OverlapGridBuilder(QList<ArticleForOverlap> articles)
    : m_articles(std::move(articles))
{
}

QStringList OverlapGridBuilder::validate_fields(const QStringList &included_fields)
{
    QStringList cleaned;
    for (const QString &field : included_fields) {
        // An unknown field rejects the whole list.
        if (!OVERLAP_FIELDS.contains(field))
            throw std::invalid_argument("Invalid overlap field: " + field.toStdString());
        // Duplicates are dropped, keeping first-seen order; this order fixes the field stride in
        // PreparedSources.
        if (!cleaned.contains(field))
            cleaned.append(field);
    }
    if (cleaned.isEmpty())
        throw std::invalid_argument("At least one overlap field must be selected.");
    return cleaned;
}

OverlapGridResult OverlapGridBuilder::build(const QStringList &included_fields) const
{
    // A local control that no other code can reach, so nothing outside can cancel this build.
    OverlapBuildControl control;
    return *build(included_fields, control);
}

std::optional<OverlapGridResult> OverlapGridBuilder::build(
    const QStringList &included_fields, OverlapBuildControl &control, int threads) const
{
    OverlapGridResult result;
    // Invalid fields throw here, before any work is done.
    result.included_fields = validate_fields(included_fields);

    const std::shared_ptr<const PreparedSources> sources = prepare_sources(m_articles, result.included_fields, control);
    if (!sources)
        return std::nullopt;
    result.article_ids = sources->ids;
    // Labels and tooltips follow m_articles order, the same order as article_ids.
    result.article_display_labels = build_unique_axis_labels(m_articles);
    result.article_tooltips.reserve(m_articles.size());
    for (const ArticleForOverlap &article : m_articles)
        result.article_tooltips.append(build_article_tooltip(article));

    const int n = int(m_articles.size());
    auto counts = std::make_shared<OverlapGrid::Counts>();
    // Zero-filled, so pairs with nothing shared need no write.
    counts->bytes.assign(size_t(OverlapGrid::pair_count(n)), 0);

    // Rows shrink from n - 1 pairs to one, so each thread takes every
    // parts-th row; each keeps its own tallies until all have finished.
    struct Tally
    {
        qint64 populated = 0;
        qint64 total = 0;
        int highest = 0;
        QHash<qint64, int> large;
    };
    const int parts = std::clamp(threads, 1, std::max(1, n / 64));
    std::vector<Tally> tallies(static_cast<size_t>(parts));
    quint8 *bytes = counts->bytes.data();
    split_range(parts, parts, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        for (std::ptrdiff_t part = begin; part < end; ++part) {
            Tally &tally = tallies[size_t(part)];
            // Each row belongs to one thread and covers its own byte range, so writes to bytes
            // need no locking; cancellation is checked once per row.
            for (int i = int(part); i < n - 1; i += parts) {
                if (control.cancelled.load(std::memory_order_relaxed))
                    return;
                const qint64 row = pair_index(n, i, i + 1);
                for (int j = i + 1; j < n; ++j) {
                    const int shared = shared_key_count(*sources, i, j);
                    if (shared <= 0)
                        continue;
                    ++tally.populated;
                    tally.total += shared;
                    tally.highest = std::max(tally.highest, shared);
                    // Equals pair_index(n, i, j), using the row start computed once.
                    const qint64 index = row + (j - i - 1);
                    // A count of exactly 255 also goes to the large hash, matching how
                    // shared_count reads saturated bytes.
                    bytes[index] = quint8(std::min(shared, SATURATED));
                    if (shared >= SATURATED)
                        tally.large.insert(index, shared);
                }
                // Rows add n - 1 - i each, so a finished build reports n(n - 1) / 2 comparisons.
                control.compared.fetch_add(n - 1 - i, std::memory_order_relaxed);
            }
        }
    });
    // Read after every thread has finished, so a cancel arriving at any point drops the result.
    if (control.cancelled.load())
        return std::nullopt;

    qint64 total = 0;
    for (const Tally &tally : tallies) {
        result.populated_pairs += tally.populated;
        total += tally.total;
        result.highest_overlap = std::max(result.highest_overlap, tally.highest);
        // Pair indices come from disjoint rows, so merging the per-thread hashes never overwrites
        // an entry.
        counts->large.insert(tally.large);
    }
    // Every pair is compared, while populated_pairs counts only pairs with at least one shared
    // value.
    result.compared_pairs = OverlapGrid::pair_count(n);
    result.grid.m_sourceCount = n;
    result.grid.m_counts = std::move(counts);
    result.grid.m_sources = sources;
    // The average is taken over populated pairs only; for example, 4 pairs sharing 10 values in
    // all give 2.5.
    result.average_overlap = result.populated_pairs > 0 ? double(total) / double(result.populated_pairs) : 0.0;
    return result;
}

} // namespace pelorin
