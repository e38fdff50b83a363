#include "evidence/overlap_grid.h"

#include "evidence/matrix_text.h"
#include "evidence/synthesis_matrix.h"
#include "util/text.h"

#include <QHash>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace pelorin {

namespace overlap {

struct PreparedSources
{
    struct Entry
    {
        int key_rank = 0; // rank of the canonical key in plain character order
        QString display;
    };

    QStringList fields;
    QList<qint64> ids;
    // The entries of source s and field f are entries[offsets[s * F + f] .. offsets[s * F + f + 1]),
    // ordered by key rank.
    std::vector<Entry> entries;
    std::vector<size_t> offsets;
};

} // namespace overlap

namespace {

using overlap::PreparedSources;

// The longer of two texts; the first on equal length.
const QString &preferred_display(const QString &a, const QString &b)
{
    return text::code_point_count(b) > text::code_point_count(a) ? b : a;
}

// Canonical key -> display value of one source's field.
QHash<QString, QString> canonicalise_items(const QStringList &items, const QString &field)
{
    QHash<QString, QString> values;
    for (const QString &item : items) {
        const QString phrase = matrix_text::clean_phrase(item);
        if (phrase.isEmpty())
            continue;
        const QString key = matrix_text::canonical_key(phrase);
        if (key.isEmpty())
            continue;
        const QString display = matrix_text::display_label_for_field(field, phrase);
        QString &stored = values[key];
        stored = stored.isEmpty() ? display : preferred_display(stored, display);
    }
    return values;
}

QString base_axis_label(const ArticleForOverlap &article)
{
    // Trimming and splitting into words use one white space (the \s set), so
    // that a non-empty name always has a last word.
    const QString authors = text::trim_whitespace(article.authors);
    if (!authors.isEmpty()) {
        const QStringList words = text::split_at_whitespace(authors.section(u',', 0, 0));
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
    return QStringLiteral("Article ") + QString::number(article.id);
}

QStringList build_unique_axis_labels(const QList<ArticleForOverlap> &articles)
{
    QStringList labels;
    labels.reserve(articles.size());
    QHash<QString, int> seen;
    for (const ArticleForOverlap &article : articles) {
        const QString base = base_axis_label(article);
        const int n = ++seen[base];
        labels.append(n == 1 ? base : base + QStringLiteral(" (") + QString::number(n) + u')');
    }
    return labels;
}

QString build_article_tooltip(const ArticleForOverlap &article)
{
    QStringList lines;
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
    if (lines.isEmpty())
        return QStringLiteral("Article ") + QString::number(article.id);
    return lines.join(u'\n');
}

std::shared_ptr<const PreparedSources> prepare_sources(
    const QList<ArticleForOverlap> &articles, const QStringList &fields)
{
    auto prepared = std::make_shared<PreparedSources>();
    prepared->fields = fields;
    const qsizetype field_count = fields.size();

    // Canonicalise every (source, field); remember every key.
    std::vector<QHash<QString, QString>> maps;
    maps.reserve(size_t(articles.size() * field_count));
    QHash<QString, int> key_rank;
    for (const ArticleForOverlap &article : articles) {
        prepared->ids.append(article.id);
        for (const QString &field : fields) {
            maps.push_back(canonicalise_items(matrix_text::flatten_to_items(article.value(field)), field));
            for (auto it = maps.back().cbegin(); it != maps.back().cend(); ++it)
                key_rank.insert(it.key(), 0);
        }
    }
    QStringList keys = key_rank.keys();
    std::sort(keys.begin(), keys.end());
    for (int rank = 0; rank < keys.size(); ++rank)
        key_rank[keys.at(rank)] = rank;

    prepared->offsets.reserve(maps.size() + 1);
    for (const QHash<QString, QString> &map : maps) {
        prepared->offsets.push_back(prepared->entries.size());
        const size_t first = prepared->entries.size();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            prepared->entries.push_back(PreparedSources::Entry {key_rank.value(it.key()), it.value()});
        std::sort(prepared->entries.begin() + qsizetype(first), prepared->entries.end(),
            [](const PreparedSources::Entry &a, const PreparedSources::Entry &b) { return a.key_rank < b.key_rank; });
    }
    prepared->offsets.push_back(prepared->entries.size());
    return prepared;
}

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
    return count > 0 ? QString::number(count) : QString();
}

} // namespace

// ---------------------------------------------------------------------------
// Articles

namespace overlap {

ArticleForOverlap article_from_db_row(const ArticleDict &row)
{
    using namespace matrix_text;
    ArticleForOverlap article;
    article.id = row_article_id(row);
    article.title = safe_str(row.value(QStringLiteral("title")));
    article.authors = safe_str(row.value(QStringLiteral("authors")));
    article.year = safe_str(row.value(QStringLiteral("year")));
    article.citation = matrix_citation_label(
        safe_str(row.value(QStringLiteral("citation"))), article.authors, article.year, article.title, article.id);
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
    for (const QStringList &values : std::as_const(shared_by_field))
        m_sharedCount += int(values.size());
    m_explicit = std::make_shared<const Explicit>(
        Explicit {std::move(shared_by_field), std::move(only_a_by_field), std::move(only_b_by_field)});
}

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
    if (!m_sources)
        return result;
    const PreparedSources &sources = *m_sources;
    const size_t field_count = size_t(sources.fields.size());
    for (size_t f = 0; f < field_count; ++f) {
        const size_t ia = size_t(m_positionA) * field_count + f;
        const size_t ib = size_t(m_positionB) * field_count + f;
        auto pa = sources.entries.cbegin() + qsizetype(sources.offsets[ia]);
        const auto ea = sources.entries.cbegin() + qsizetype(sources.offsets[ia + 1]);
        auto pb = sources.entries.cbegin() + qsizetype(sources.offsets[ib]);
        const auto eb = sources.entries.cbegin() + qsizetype(sources.offsets[ib + 1]);
        QStringList list;
        while (pa != ea || pb != eb) {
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
        if (!list.isEmpty())
            result.insert(sources.fields.at(qsizetype(f)), list);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Grid

OverlapGrid::OverlapGrid(int source_count, std::vector<OverlapCell> upper_triangle)
    : m_sourceCount(source_count)
    , m_cells(std::make_shared<const std::vector<OverlapCell>>(std::move(upper_triangle)))
{
}

bool OverlapGrid::contains(int i, int j) const
{
    return i >= 0 && j >= 0 && i < m_sourceCount && j < m_sourceCount;
}

const OverlapCell &OverlapGrid::at(int i, int j) const
{
    if (!contains(i, j))
        throw std::out_of_range("Overlap grid position out of range");
    if (i > j)
        std::swap(i, j);
    const qsizetype n = m_sourceCount;
    const qsizetype row_start = qsizetype(i) * n - qsizetype(i) * (i - 1) / 2;
    return (*m_cells)[size_t(row_start + (j - i))];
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
        if (!OVERLAP_FIELDS.contains(field))
            throw std::invalid_argument("Invalid overlap field: " + field.toStdString());
        if (!cleaned.contains(field))
            cleaned.append(field);
    }
    if (cleaned.isEmpty())
        throw std::invalid_argument("At least one overlap field must be selected.");
    return cleaned;
}

OverlapGridResult OverlapGridBuilder::build(const QStringList &included_fields) const
{
    OverlapGridResult result;
    result.included_fields = validate_fields(included_fields);

    const std::shared_ptr<const PreparedSources> sources = prepare_sources(m_articles, result.included_fields);
    result.article_ids = sources->ids;
    result.article_display_labels = build_unique_axis_labels(m_articles);
    result.article_tooltips.reserve(m_articles.size());
    for (const ArticleForOverlap &article : m_articles)
        result.article_tooltips.append(build_article_tooltip(article));

    const int n = int(m_articles.size());
    std::vector<OverlapCell> cells;
    cells.reserve(size_t(n) * size_t(n + 1) / 2);
    // Cells with the same count share one text.
    QList<QString> count_texts;
    qint64 total = 0;
    for (int i = 0; i < n; ++i) {
        cells.push_back(OverlapCell {QStringLiteral("Same"), 0, std::nullopt, true});
        for (int j = i + 1; j < n; ++j) {
            ++result.compared_pairs;
            const int shared = shared_key_count(*sources, i, j);
            if (shared > 0) {
                ++result.populated_pairs;
                result.highest_overlap = std::max(result.highest_overlap, shared);
                total += shared;
            }
            while (count_texts.size() <= shared)
                count_texts.append(count_text(int(count_texts.size())));
            cells.push_back(
                OverlapCell {count_texts.at(shared), shared, OverlapPairDetail(sources, i, j, shared), false});
        }
    }
    result.grid = OverlapGrid(n, std::move(cells));
    result.average_overlap = result.populated_pairs > 0 ? double(total) / double(result.populated_pairs) : 0.0;
    return result;
}

} // namespace pelorin
