#pragma once

#include "evidence/build_control.h"
#include "model/field_key.h"
#include "model/projection_rows.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>

namespace pelorin {

// Deterministic "Themes x Sources" matrix: short, reusable concept labels taken
// from four review fields of each article, with the evidence that ties each
// theme to each article. Narrative sentences never become themes; they survive
// only as evidence. Lengths and positions count code points.

// Fields that yield themes, in the order they are read.
inline constexpr std::array<QStringView, 4> THEME_GENERATION_FIELDS {field_key::theories_frameworks,
    field_key::key_constructs_concepts, field_key::identified_research_gaps, field_key::research_problem};
// Fields that only add evidence to themes an article already has.
inline constexpr std::array<QStringView, 1> EVIDENCE_ONLY_FIELDS {field_key::key_findings};
// Field -> category.
inline constexpr std::array<std::pair<QStringView, QStringView>, 5> FIELD_TO_CATEGORY {{
    {field_key::theories_frameworks, u"Theory"},
    {field_key::key_constructs_concepts, u"Construct"},
    {field_key::identified_research_gaps, u"Gap"},
    {field_key::research_problem, u"Problem"},
    {field_key::key_findings, u"Finding"},
}};
// Ties between categories go to the earliest of these.
inline constexpr std::array<QStringView, 6> CATEGORY_PRECEDENCE {
    u"Theory", u"Construct", u"Gap", u"Problem", u"Finding", u"Unclassified"};
// A candidate starting with one of these (lower-cased) reads as narrative.
inline constexpr std::array<QStringView, 13> NARRATIVE_PREFIXES {u"the authors", u"this study", u"this paper",
    u"the paper", u"the article", u"the study", u"they argue", u"they highlight", u"they identify", u"the researchers",
    u"the findings suggest", u"the authors explicitly", u"the authors identify"};
inline constexpr std::array<QStringView, 35> STOPWORD_HEAVY_TOKENS {u"a", u"across", u"an", u"and", u"are", u"as",
    u"be", u"been", u"being", u"by", u"for", u"from", u"had", u"has", u"have", u"in", u"is", u"of", u"on", u"or",
    u"that", u"the", u"their", u"them", u"there", u"these", u"they", u"this", u"those", u"through", u"to", u"was",
    u"were", u"with", u"within"};

// One article as input: a components projection row with the caller's
// citation. The theme and findings fields are read by key through value();
// the research-gaps field is the row's `research_gap`.
using ArticleDTO = ComponentsRow;

// The input article for a components projection row: the theme fields trimmed,
// the gap from `research_gap`. The citation is the caller's label.
ArticleDTO theme_article_from_components_row(const ComponentsRow &row, const QString &citation);

struct ThemeRow
{
    QString key; // trimmed, whitespace runs collapsed, lower-cased; unique in a matrix
    QString label; // the candidate as first accepted (article order, then field order)
    int article_count = 0;
    double coverage_pct = 0.0; // one decimal, halves to even
    QString primary_category = QStringLiteral("Unclassified");
    QSet<QString> source_fields;

    friend bool operator==(const ThemeRow &, const ThemeRow &) = default;
};

struct EvidenceItem
{
    QString theme_label;
    QString field_name;
    QString snippet;
    QString full_text;

    friend bool operator==(const EvidenceItem &, const EvidenceItem &) = default;
};

struct ThemeEvidenceSummary
{
    QString first_snippet;
    QList<EvidenceItem> evidence_items;

    friend bool operator==(const ThemeEvidenceSummary &, const ThemeEvidenceSummary &) = default;
};

struct ArticleHeader
{
    qint64 id = 0;
    QString citation;

    friend bool operator==(const ArticleHeader &, const ArticleHeader &) = default;
};

struct ThemeMatrixSummary
{
    int total_themes = 0;
    int unique_themes = 0;
    int shared_themes = 0;
    QString dominant_theme_label;
    int dominant_theme_count = 0;
    QString most_theme_rich_article_citation;
    int most_theme_rich_article_count = 0;

    friend bool operator==(const ThemeMatrixSummary &, const ThemeMatrixSummary &) = default;
};

// (theme key, article id) -> evidence of that cell. A pair is present exactly
// when the article "supports" the theme.
using ThemeCellKey = std::pair<QString, qint64>;
using ThemeEvidenceIndex = QHash<ThemeCellKey, ThemeEvidenceSummary>;

struct ThemeMatrix
{
    QList<ThemeRow> themes; // display order
    QList<ArticleHeader> articles; // column order (input order)
    ThemeEvidenceIndex evidence_index;
    ThemeMatrixSummary summary;

    // The cell's evidence, or nullptr when the article does not support the theme.
    const ThemeEvidenceSummary *evidence(const QString &theme_key, qint64 article_id) const;
};

struct ThemeMatrixOptions
{
    int snippet_max_len = 120;
    int max_unique_themes = 500;
    // A build on a worker: counts each article read, and stops early (with
    // a matrix to be thrown away) once cancelled.
    BuildControl *control = nullptr;
};

// Builds the matrix; pure and deterministic. Themes are ordered by their
// lower-cased label (code-point order).
ThemeMatrix build_theme_matrix(const QList<ArticleDTO> &articles, const ThemeMatrixOptions &options = {});

// A new matrix with the given parts replacing the matrix's own; theme rows are
// carried over unchanged and the summary is recomputed.
ThemeMatrix clone_theme_matrix(const ThemeMatrix &matrix, std::optional<QList<ThemeRow>> themes = std::nullopt,
    std::optional<QList<ArticleHeader>> articles = std::nullopt,
    std::optional<ThemeEvidenceIndex> evidence_index = std::nullopt);

// Building blocks, exposed for the tests.
QString normalise_theme_key(const QString &value);
QStringList split_into_candidates(const QString &raw, QStringView field_name);
QString clean_candidate(const QString &value);
QString build_snippet(const QString &text, int max_len);
QString build_match_snippet(const QString &full_text, const QString &theme_key, int max_len);
QString resolve_primary_category(const QMap<QString, int> &counts);
ThemeMatrixSummary build_theme_matrix_summary(const QList<ThemeRow> &themes, const QList<ArticleHeader> &articles,
    const QHash<qint64, QSet<QString>> &article_theme_ids);

} // namespace pelorin
