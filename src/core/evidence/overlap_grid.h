#pragma once

#include "model/article.h"
#include "model/projection_rows.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace pelorin {

// The comparable fields of the overlap grid, in menu order; their labels are
// those of FIELD_LABELS.
inline const QStringList OVERLAP_FIELDS = {
    QStringLiteral("theory"),
    QStringLiteral("constructs"),
    QStringLiteral("method"),
    QStringLiteral("sample"),
    QStringLiteral("context"),
};

namespace overlap {

// Converts a keyed row, with the errors of the synthesis matrix's converter.
ArticleForOverlap article_from_db_row(const ArticleDict &row);
// A projection row as it is, with the citation rule applied.
ArticleForOverlap article_from_db_row(const ArticleForOverlap &row);

// The prepared field values of every source of one build, shared by the pair
// details of that build.
struct PreparedSources;

} // namespace overlap

// Field key -> display values.
using OverlapFieldValues = QMap<QString, QStringList>;

// The comparison of one pair of sources; A is the source that comes first.
// A detail made by the builder refers to the prepared values of its build and
// lists its values when asked, so that a grid of many pairs stays small.
class OverlapPairDetail
{
public:
    // A detail with explicit values; the shared count is the number of shared values.
    OverlapPairDetail(qint64 article_a_id, qint64 article_b_id, OverlapFieldValues shared_by_field,
        OverlapFieldValues only_a_by_field, OverlapFieldValues only_b_by_field);

    qint64 article_a_id() const { return m_articleAId; }
    qint64 article_b_id() const { return m_articleBId; }
    int shared_count() const { return m_sharedCount; }

    // Only fields with at least one value have an entry; values are ordered by
    // their canonical keys.
    OverlapFieldValues shared_by_field() const;
    OverlapFieldValues only_a_by_field() const;
    OverlapFieldValues only_b_by_field() const;

private:
    friend class OverlapGrid;
    struct Explicit
    {
        OverlapFieldValues shared;
        OverlapFieldValues only_a;
        OverlapFieldValues only_b;
    };
    enum class Part { Shared, OnlyA, OnlyB };

    OverlapPairDetail(
        std::shared_ptr<const overlap::PreparedSources> sources, int position_a, int position_b, int shared_count);
    OverlapFieldValues values(Part part) const;

    qint64 m_articleAId = 0;
    qint64 m_articleBId = 0;
    int m_sharedCount = 0;
    int m_positionA = 0;
    int m_positionB = 0;
    std::shared_ptr<const overlap::PreparedSources> m_sources;
    std::shared_ptr<const Explicit> m_explicit;
};

// One cell of the grid, made when asked for: the two mirror positions of a
// pair give equal cells.
struct OverlapCell
{
    QString value; // count in decimal, "" for 0, "Same" on the diagonal
    int shared_count = 0; // 0 on the diagonal
    std::optional<OverlapPairDetail> pair_detail; // absent on the diagonal
    bool is_same_source = false;
};

// The pairs whose shared count reaches a minimum, over a whole grid.
struct OverlapSummary
{
    int minimum = 1; // the threshold, at least 1
    QList<int> sources; // positions in at least one such pair (every source for a minimum of 1 or less)
    qint64 pairs = 0;
    qint64 total = 0; // sum of their shared counts
    int highest = 0;
};

// Every (i, j) of n sources, diagonal included. The shared count of each pair
// is kept as one byte of a triangular array (larger counts beside it), and a
// cell's text and pair detail are made when the cell is asked for.
class OverlapGrid
{
public:
    OverlapGrid() = default;

    int source_count() const { return m_sourceCount; }
    bool contains(int i, int j) const;
    // The cell of positions i and j; both must be below source_count().
    OverlapCell at(int i, int j) const;
    // The shared count of positions i and j (0 on the diagonal); both must be
    // below source_count().
    int shared_count(int i, int j) const;
    // Number of (i, j) positions: source_count() squared.
    qsizetype size() const { return qsizetype(m_sourceCount) * m_sourceCount; }
    // The pairs with at least minimum shared values (pairs without any never
    // count), with the rows of pairs split over up to threads threads.
    OverlapSummary summarise(int minimum, int threads = 1) const;
    // Bytes held by the pair counts.
    qint64 count_bytes() const;

    // The number of pairs of n sources and the bytes a grid of them keeps.
    static qint64 pair_count(qint64 sources) { return sources * (sources - 1) / 2; }
    static qint64 estimated_bytes(qint64 sources);

private:
    friend class OverlapGridBuilder;
    struct Counts;

    int m_sourceCount = 0;
    std::shared_ptr<const Counts> m_counts;
    std::shared_ptr<const overlap::PreparedSources> m_sources;
};

// Progress and cancellation of a build running on another thread. The builder
// first counts each source whose values it has prepared in prepared, then adds
// each compared row of pairs to compared, and stops soon after cancelled is
// set.
struct OverlapBuildControl
{
    std::atomic<qint64> prepared {0};
    std::atomic<qint64> compared {0};
    std::atomic<bool> cancelled {false};
};

struct OverlapGridResult
{
    QList<qint64> article_ids; // in source order
    QStringList article_display_labels; // short and unique
    QStringList article_tooltips;
    QStringList included_fields;
    OverlapGrid grid;
    qint64 compared_pairs = 0;
    qint64 populated_pairs = 0;
    int highest_overlap = 0;
    double average_overlap = 0.0;

    int source_count() const { return int(article_ids.size()); }
};

// Compares every pair of sources on the values they share in chosen fields.
class OverlapGridBuilder
{
public:
    explicit OverlapGridBuilder(QList<ArticleForOverlap> articles);

    // The given keys without repeats, in order. Throws std::invalid_argument
    // "Invalid overlap field: <key>" or "At least one overlap field must be selected.".
    static QStringList validate_fields(const QStringList &included_fields);

    OverlapGridResult build(const QStringList &included_fields) const;
    // The same, reporting progress to control and splitting the comparisons
    // over up to threads threads; nothing when control was cancelled.
    std::optional<OverlapGridResult> build(
        const QStringList &included_fields, OverlapBuildControl &control, int threads = 1) const;

    const QList<ArticleForOverlap> &articles() const { return m_articles; }

private:
    QList<ArticleForOverlap> m_articles;
};

} // namespace pelorin
