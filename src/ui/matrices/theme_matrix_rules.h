#pragma once

#include "evidence/theme_matrix_service.h"

#include <QString>
#include <QStringView>

#include <array>

// The rules of the theme matrix window that need no widget: occurrence
// filters, sort orders, and the texts of the summary cards and the inspector.
namespace pelorin::ui::theme_rules {

struct Choice
{
    QStringView label;
    QStringView key;
};

inline constexpr std::array<Choice, 6> OCCURRENCE_MODES {{
    {u"All", u"all"},
    {u"Unique only", u"unique"},
    {u"Shared themes", u"shared"},
    {u"Rare but repeated", u"rare_repeated"},
    {u"Widely shared", u"widely_shared"},
    {u"Most shared theme", u"most_shared"},
}};

inline constexpr std::array<Choice, 5> SORT_ORDERS {{
    {u"Alphabetical", u"alpha"},
    {u"Most frequent first", u"most_freq"},
    {u"Least frequent first", u"least_freq"},
    {u"Coverage high to low", u"coverage_desc"},
    {u"Origin then theme", u"category"},
}};

// W: the larger of 2 and (article_columns + 1) / 2, or 2 without articles.
int widely_shared_threshold(int article_columns);

// Whether the occurrence mode keeps a row with this article count; an
// unknown mode keeps every row.
bool occurrence_keeps(QStringView mode, int article_count, int widely_shared);

// The themes in the sort order (stable; ties by lower-cased label). An
// unknown key sorts alphabetically.
QList<ThemeRow> sort_themes(QList<ThemeRow> themes, QStringView sort_key);

// A summary card's rich text.
QString card_html(const QString &title, const QString &value);
// "Most shared theme" and "Richest source" card values ("—" when absent).
QString most_shared_value(const ThemeMatrixSummary &summary);
QString richest_source_value(const ThemeMatrixSummary &summary);

// A supporting article's entry: "authors (year): <i>title</i>" when the
// citation shows them, else the whole citation.
QString format_supporting_article_html(const QString &citation);

} // namespace pelorin::ui::theme_rules
