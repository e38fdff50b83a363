/*
 * Cross-tabulates two chosen fields over a list of articles. Each article's values on each axis
 * are flattened, cleaned and merged by canonical key into labels, which are tallied per axis, and
 * every (row label, column label) combination records the article's id. The axes are then ordered
 * by count and capped, pairs outside the cap are dropped, and the rest become grid cells with the
 * strongest cell tracked. filter_result_by_minimum_count derives a smaller result from a finished
 * one, and the article_from_db_row overloads apply the citation label rule to the records the
 * builder reads.
 */
#include "evidence/synthesis_matrix.h"

#include "evidence/matrix_text.h"
#include "model/field_key.h"
#include "util/text.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pelorin {

namespace {

// One article's labels on one axis, distinct and in order of first appearance,
// with the tooltip text of each.
struct CanonicalLabels
{
    QStringList labels;
    QStringList tooltips;
};

// Items with the same canonical key collapse into one label. The first spelling wins, title-cased
// for theory-like fields, while the tooltip keeps the longest phrase by code points; on a tie the
// earlier phrase stays, because the comparison is strict.
CanonicalLabels canonicalise_items(const QStringList &items, const QString &field)
{
    CanonicalLabels result;
    // Key -> label index; an article has few items, so a list beats a hash.
    std::vector<std::pair<QString, qsizetype>> index_by_key;
    const bool capitalise = matrix_text::is_theory_like(field);
    for (const QString &item : items) {
        const QString phrase = matrix_text::clean_phrase(item);
        // Items that clean to nothing, or whose key is empty, are skipped, so the result can be
        // empty; the build's axis_labels handles that case.
        if (phrase.isEmpty())
            continue;
        const QString key = matrix_text::canonical_key(phrase);
        if (key.isEmpty())
            continue;
        auto found = std::find_if(
            index_by_key.cbegin(), index_by_key.cend(), [&key](const auto &entry) { return entry.first == key; });
        qsizetype index;
        if (found == index_by_key.cend()) {
            const QString label = capitalise ? matrix_text::to_title_case_preserving_acronyms(phrase) : phrase;
            // Two different keys can give the same label once title-cased; the new key then points
            // at the existing label, so no duplicate label is added.
            index = result.labels.indexOf(label);
            index_by_key.emplace_back(key, index < 0 ? result.labels.size() : index);
            if (index < 0) {
                result.labels.append(label);
                result.tooltips.append(phrase);
                // A new label's tooltip is already its own phrase, so the length comparison is
                // skipped.
                continue;
            }
        } else {
            index = found->second;
        }
        // The index is always valid here: it is either a found key's index or an existing label's
        // index.
        QString &tooltip = result.tooltips[index];
        if (text::code_point_count(phrase) > text::code_point_count(tooltip))
            tooltip = phrase;
    }
    return result;
}

// Per-axis tallies, remembering the order in which labels were first counted.
struct AxisTally
{
    // tooltip_length caches the code-point count, so add() does not recount the kept tooltip on
    // each call.
    struct Stat
    {
        QString label;
        int count = 0;
        QString tooltip;
        qsizetype tooltip_length = 0;
    };

    std::vector<Stat> stats;
    QHash<QString, int> index;

    // Returns the stat's index. Indexes follow first-appearance order and never change, so the
    // build can pack them into pair keys. Each call adds one to the count; because build calls it
    // once per distinct label per article, count is the number of articles with that label.
    int add(const QString &label, const QString &tooltip)
    {
        auto it = index.constFind(label);
        int i;
        if (it == index.cend()) {
            i = int(stats.size());
            index.insert(label, i);
            stats.push_back(Stat {label, 0, QString(), 0});
        } else {
            i = *it;
        }
        Stat &stat = stats[size_t(i)];
        const qsizetype tooltip_length = text::code_point_count(tooltip);
        if (tooltip_length > stat.tooltip_length) {
            stat.tooltip = tooltip;
            stat.tooltip_length = tooltip_length;
        }
        ++stat.count;
        return i;
    }

    // Stat indexes ordered by count, highest first, stable; at most cap of them.
    std::vector<int> ordered(int cap) const
    {
        std::vector<int> order(stats.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        // The stable sort keeps first-appearance order among equal counts: counts [2, 5, 2] give
        // the order [1, 0, 2]. A cap of 0 leaves no labels on the axis.
        std::stable_sort(order.begin(), order.end(),
            [this](int a, int b) { return stats[size_t(a)].count > stats[size_t(b)].count; });
        if (order.size() > size_t(cap))
            order.resize(size_t(cap));
        return order;
    }
};

void check_field(const QString &field, const char *prefix)
{
    if (!MATRIX_FIELDS.contains(field))
        throw std::invalid_argument(std::string(prefix) + field.toStdString());
}

} // namespace

// ---------------------------------------------------------------------------
// Articles

ArticleForMatrix article_from_db_row(const ArticleDict &row)
{
    using namespace matrix_text;
    ArticleForMatrix article;
    article.id = row_article_id(row);
    article.citation = matrix_citation_label(safe_str(row.value(QStringLiteral("citation"))),
        safe_str(row.value(QStringLiteral("authors"))), safe_str(row.value(QStringLiteral("year"))),
        safe_str(row.value(QStringLiteral("title"))), article.id);
    copy_present_fields(row, article,
        {
            {u"theory", &ArticleForMatrix::theory},
            {u"constructs", &ArticleForMatrix::constructs},
            {u"method", &ArticleForMatrix::method},
            {u"sample", &ArticleForMatrix::sample},
            {u"context", &ArticleForMatrix::context},
            {field_key::key_findings, &ArticleForMatrix::key_findings},
            {u"research_gap", &ArticleForMatrix::research_gap},
        });
    return article;
}

ArticleForMatrix article_from_db_row(const ArticleForMatrix &row)
{
    // Only the citation changes: it is recomputed from the row's own citation, authors, year,
    // title and id.
    ArticleForMatrix article = row;
    article.citation = matrix_text::matrix_citation_label(row.citation, row.authors, row.year, row.title, row.id);
    return article;
}

ArticleForMatrix article_from_db_row(const ComponentsRow &row)
{
    ArticleForMatrix article;
    article.id = row.id;
    // A components row carries no citation, so the label is built from authors, year, title and id
    // alone.
    article.citation = matrix_text::matrix_citation_label(QString(), row.authors, row.year, row.title, row.id);
    article.context = row.context;
    article.key_findings = row.key_findings;
    article.research_gap = row.research_gap;
    return article;
}

// ---------------------------------------------------------------------------
// Grid and result

void MatrixGrid::insert(int row, int col, const MatrixCell &cell)
{
    // The key packs the row into the high 32 bits and the column into the low 32 bits. m_index
    // maps it to a position in m_entries, so replacing a cell keeps the entries in their original
    // order.
    const quint64 k = key(row, col);
    const auto it = m_index.constFind(k);
    if (it != m_index.cend()) {
        m_entries[*it].cell = cell;
        return;
    }
    m_index.insert(k, m_entries.size());
    m_entries.append(Entry {row, col, cell});
}

const MatrixCell *MatrixGrid::find(int row, int col) const
{
    const auto it = m_index.constFind(key(row, col));
    // The pointer refers into m_entries and can be invalidated when a later insert appends to the
    // list.
    return it == m_index.cend() ? nullptr : &m_entries.at(*it).cell;
}

qsizetype SynthesisMatrixResult::populated_cell_count() const
{
    return std::count_if(
        grid.entries().cbegin(), grid.entries().cend(), [](const MatrixGrid::Entry &e) { return e.cell.count() > 0; });
}

QList<qint64> SynthesisMatrixResult::represented_article_ids() const
{
    // Concatenating, sorting and removing duplicates gives the union: cells {3, 5} and {5, 9} give
    // {3, 5, 9}.
    std::vector<qint64> ids;
    for (const MatrixGrid::Entry &e : grid.entries())
        ids.insert(ids.end(), e.cell.article_ids.cbegin(), e.cell.article_ids.cend());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return QList<qint64>(ids.cbegin(), ids.cend());
}

// ---------------------------------------------------------------------------
// Builder

SynthesisMatrixBuilder::SynthesisMatrixBuilder(
    QList<ArticleForMatrix> articles, QString empty_label, int max_unique_values)
    : m_articles(std::move(articles))
    , m_emptyLabel(std::move(empty_label))
    , m_maxUniqueValues(qMax(0, max_unique_values))
{
}

void SynthesisMatrixBuilder::validate_fields(const QString &row_field, const QString &col_field)
{
    // Row first, then column, then equality, so a bad row field is reported even when both fields
    // are the same.
    check_field(row_field, "Invalid row_field: ");
    check_field(col_field, "Invalid col_field: ");
    if (row_field == col_field)
        throw std::invalid_argument("row_field and col_field must be different");
}

SynthesisMatrixResult SynthesisMatrixBuilder::build(const QString &row_field, const QString &col_field) const
{
    BuildControl control;
    // A fresh control is never cancelled, so the optional always holds a value here.
    return *build(row_field, col_field, control);
}

std::optional<SynthesisMatrixResult> SynthesisMatrixBuilder::build(
    const QString &row_field, const QString &col_field, BuildControl &control) const
{
    // Validation comes before any work, and its exceptions reach the caller.
    validate_fields(row_field, col_field);

    AxisTally row_tally;
    AxisTally col_tally;
    struct PairIds
    {
        int row;
        int col;
        std::vector<qint64> ids;
    };
    std::vector<PairIds> pairs;
    // Maps a packed (row stat index, column stat index) key to its position in pairs.
    QHash<quint64, size_t> pair_index;

    // With no items, or none left after canonicalisation, the article gets the empty label, so
    // every article adds at least one row label and one column label.
    auto axis_labels = [this](const ArticleForMatrix &article, const QString &field) {
        QStringList items = matrix_text::flatten_to_items(article.value(field));
        if (items.isEmpty())
            items.append(m_emptyLabel);
        CanonicalLabels labels = canonicalise_items(items, field);
        if (labels.labels.isEmpty()) {
            labels.labels.append(m_emptyLabel);
            labels.tooltips.append(m_emptyLabel);
        }
        return labels;
    };

    std::vector<int> row_ids;
    std::vector<int> col_ids;
    for (const ArticleForMatrix &article : m_articles) {
        // Cancellation is checked before each article, and step() counts the article as read.
        if (control.is_cancelled())
            return std::nullopt;
        control.step();
        const CanonicalLabels rows = axis_labels(article, row_field);
        const CanonicalLabels cols = axis_labels(article, col_field);
        row_ids.clear();
        col_ids.clear();
        for (qsizetype i = 0; i < rows.labels.size(); ++i)
            row_ids.push_back(row_tally.add(rows.labels.at(i), rows.tooltips.at(i)));
        for (qsizetype i = 0; i < cols.labels.size(); ++i)
            col_ids.push_back(col_tally.add(cols.labels.at(i), cols.tooltips.at(i)));
        // The cross product: an article with 2 row labels and 3 column labels adds its id to 6
        // pairs.
        for (const int r : row_ids) {
            for (const int c : col_ids) {
                const quint64 k = (quint64(quint32(r)) << 32) | quint32(c);
                auto it = pair_index.constFind(k);
                if (it == pair_index.cend()) {
                    it = pair_index.insert(k, pairs.size());
                    pairs.push_back(PairIds {r, c, {}});
                }
                pairs[*it].ids.push_back(article.id);
            }
        }
    }

    SynthesisMatrixResult result;
    result.row_field = row_field;
    result.col_field = col_field;

    auto fill_axis
        = [](const AxisTally &tally, const std::vector<int> &order, const QString &field, QStringList &labels,
              QStringList &display, QStringList &tooltips, QList<int> &counts, std::vector<int> &position) {
              // position maps each stat index to its output position, or -1 when the cap cut that
              // stat.
              position.assign(tally.stats.size(), -1);
              for (size_t p = 0; p < order.size(); ++p) {
                  const AxisTally::Stat &stat = tally.stats[size_t(order[p])];
                  position[size_t(order[p])] = int(p);
                  labels.append(stat.label);
                  display.append(matrix_text::display_label_for_field(field, stat.label));
                  // A stat keeps an empty tooltip only when every tooltip it was given was empty,
                  // so the label stands in.
                  tooltips.append(stat.tooltip.isEmpty() ? stat.label : stat.tooltip);
                  counts.append(stat.count);
              }
          };

    std::vector<int> row_position;
    std::vector<int> col_position;
    fill_axis(row_tally, row_tally.ordered(m_maxUniqueValues), row_field, result.rows, result.row_display_labels,
        result.row_tooltips, result.row_counts, row_position);
    fill_axis(col_tally, col_tally.ordered(m_maxUniqueValues), col_field, result.cols, result.col_display_labels,
        result.col_tooltips, result.col_counts, col_position);

    // Pairs are visited in creation order, so grid entries follow the order of first
    // co-occurrence, not axis order.
    for (PairIds &pair : pairs) {
        const int r = row_position[size_t(pair.row)];
        const int c = col_position[size_t(pair.col)];
        // A pair whose row or column fell beyond the cap is dropped entirely.
        if (r < 0 || c < 0)
            continue;
        // Sorting and removing duplicates keep a cell's ids distinct and ascending even when the
        // article list repeats an id.
        std::sort(pair.ids.begin(), pair.ids.end());
        pair.ids.erase(std::unique(pair.ids.begin(), pair.ids.end()), pair.ids.end());
        MatrixCell cell {QString::number(pair.ids.size()), QList<qint64>(pair.ids.cbegin(), pair.ids.cend())};
        const qsizetype count = cell.count();
        result.grid.insert(r, c, cell);
        // The comparison is strict, so among equal counts the earliest-created pair stays
        // strongest.
        if (!result.strongest_cell || count > result.strongest_cell->count)
            result.strongest_cell = StrongestCell {r, c, count};
    }
    return result;
}

SynthesisMatrixResult SynthesisMatrixBuilder::filter_result_by_minimum_count(
    const SynthesisMatrixResult &result, int minimum_count)
{
    // Every cell the builder makes has at least one article, so a threshold of 1 or less keeps
    // everything and returns a copy.
    if (minimum_count <= 1)
        return result;

    QList<const MatrixGrid::Entry *> kept;
    for (const MatrixGrid::Entry &e : result.grid.entries()) {
        if (e.cell.count() >= minimum_count)
            kept.append(&e);
    }

    SynthesisMatrixResult filtered;
    filtered.row_field = result.row_field;
    filtered.col_field = result.col_field;
    // With nothing kept, the result has only its two fields: empty axes, no cells and no strongest
    // cell.
    if (kept.isEmpty())
        return filtered;

    std::vector<int> row_position(size_t(result.rows.size()), -1);
    std::vector<int> col_position(size_t(result.cols.size()), -1);
    // Rows and columns that have a kept cell are marked 0, then renumbered in their original
    // order. Kept cells on rows 1 and 4 of 5 give the positions -1, 0, -1, -1, 1.
    for (const MatrixGrid::Entry *e : kept) {
        row_position[size_t(e->row)] = 0;
        col_position[size_t(e->col)] = 0;
    }
    auto renumber = [](std::vector<int> &position, const QStringList &labels, const QStringList &display,
                        const QStringList &tooltips, QStringList &out_labels, QStringList &out_display,
                        QStringList &out_tooltips) {
        int next = 0;
        for (size_t i = 0; i < position.size(); ++i) {
            if (position[i] < 0)
                continue;
            position[i] = next++;
            out_labels.append(labels.at(qsizetype(i)));
            // value() yields an empty string when the display or tooltip list is shorter than the
            // labels, whereas at() requires the label to exist.
            out_display.append(display.value(qsizetype(i)));
            out_tooltips.append(tooltips.value(qsizetype(i)));
        }
        return next;
    };
    const int row_total = renumber(row_position, result.rows, result.row_display_labels, result.row_tooltips,
        filtered.rows, filtered.row_display_labels, filtered.row_tooltips);
    const int col_total = renumber(col_position, result.cols, result.col_display_labels, result.col_tooltips,
        filtered.cols, filtered.col_display_labels, filtered.col_tooltips);

    std::vector<std::vector<qint64>> row_ids(static_cast<size_t>(row_total));
    std::vector<std::vector<qint64>> col_ids(static_cast<size_t>(col_total));
    for (const MatrixGrid::Entry *e : kept) {
        const int r = row_position[size_t(e->row)];
        const int c = col_position[size_t(e->col)];
        filtered.grid.insert(r, c, e->cell);
        // Row and column counts are recomputed as distinct articles across the kept cells, not
        // taken from the original tally: a row with the cells {1, 2} and {2, 3} counts 3.
        row_ids[size_t(r)].insert(row_ids[size_t(r)].end(), e->cell.article_ids.cbegin(), e->cell.article_ids.cend());
        col_ids[size_t(c)].insert(col_ids[size_t(c)].end(), e->cell.article_ids.cbegin(), e->cell.article_ids.cend());
        // The strongest cell is recomputed in kept order, and the first one wins a tie.
        if (!filtered.strongest_cell || e->cell.count() > filtered.strongest_cell->count)
            filtered.strongest_cell = StrongestCell {r, c, e->cell.count()};
    }
    auto distinct_count = [](std::vector<qint64> &ids) {
        std::sort(ids.begin(), ids.end());
        return int(std::unique(ids.begin(), ids.end()) - ids.begin());
    };
    for (auto &ids : row_ids)
        filtered.row_counts.append(distinct_count(ids));
    for (auto &ids : col_ids)
        filtered.col_counts.append(distinct_count(ids));
    return filtered;
}

} // namespace pelorin
