/*
 * Widget-free rules for the theme matrix window. Two are threshold and filter checks on a theme's
 * article count. One is a stable sort of theme rows with a lower-cased label tie-break. The rest
 * build the escaped rich-text strings shown on the summary cards and in the inspector's
 * supporting-article entries. Every function depends only on its arguments, apart from the static
 * regular expressions, which are built once.
 */
#include "matrices/theme_matrix_rules.h"

#include "common/style.h"
#include "util/text.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>

namespace pelorin::ui::theme_rules {

namespace {

// A citation longer than 56 code points is cut to 55 and ends with an ellipsis, so it never grows
// past 56.
constexpr int RICHEST_SOURCE_MAX = 56;
constexpr int RICHEST_SOURCE_CUT = 55;
const QString DASH = QStringLiteral("\u2014");

// The lower-cased keys are built once per row rather than in every comparison; row points into the
// vector that sort_themes received.
struct SortEntry
{
    QString label_lc;
    QString category_lc;
    const ThemeRow *row;
};

} // namespace

int widely_shared_threshold(int article_columns)
{
    // For example, 5 article columns give (5 + 1) / 2 = 3, and 2 columns give 1, which is raised
    // to the floor of 2.
    if (article_columns <= 0)
        return 2;
    return std::max(2, (article_columns + 1) / 2);
}

bool occurrence_keeps(QStringView mode, int article_count, int widely_shared)
{
    if (mode == u"unique")
        return article_count == 1;
    if (mode == u"shared")
        return article_count >= 2;
    if (mode == u"rare_repeated")
        return article_count == 2;
    if (mode == u"widely_shared")
        return article_count >= widely_shared;
    if (mode == u"most_shared")
        return article_count >= 3;
    // Modes not listed, such as "all", keep the row.
    return true;
}

QList<ThemeRow> sort_themes(QList<ThemeRow> themes, QStringView sort_key)
{
    QList<SortEntry> entries;
    entries.reserve(themes.size());
    const bool by_category = sort_key == u"category";
    // The pointers stay valid because themes is not changed until the sorted copy has been built.
    for (const ThemeRow &row : themes)
        entries.append({row.label.toLower(), by_category ? row.primary_category.toLower() : QString(), &row});

    // Left empty for "alpha" and for unknown keys, so only the label tie-break orders the rows.
    std::function<bool(const SortEntry &, const SortEntry &)> primary_less;
    if (sort_key == u"most_freq")
        primary_less
            = [](const SortEntry &a, const SortEntry &b) { return a.row->article_count > b.row->article_count; };
    else if (sort_key == u"least_freq")
        primary_less
            = [](const SortEntry &a, const SortEntry &b) { return a.row->article_count < b.row->article_count; };
    else if (sort_key == u"coverage_desc")
        primary_less = [](const SortEntry &a, const SortEntry &b) { return a.row->coverage_pct > b.row->coverage_pct; };
    else if (by_category)
        primary_less = [](const SortEntry &a, const SortEntry &b) { return a.category_lc < b.category_lc; };

    // For example, "most_freq" with beta (4), Alpha (4) and gamma (2) gives Alpha, beta, gamma.
    // Count decides first, then the lower-cased label. Rows whose labels are equal keep their
    // input order.
    std::stable_sort(entries.begin(), entries.end(), [&primary_less](const SortEntry &a, const SortEntry &b) {
        if (primary_less) {
            if (primary_less(a, b))
                return true;
            if (primary_less(b, a))
                return false;
        }
        return a.label_lc < b.label_lc;
    });
    QList<ThemeRow> sorted;
    sorted.reserve(entries.size());
    for (const SortEntry &entry : entries)
        sorted.append(*entry.row);
    return sorted;
}

// Title and value are both HTML-escaped; only the colour constant goes in unescaped.
QString card_html(const QString &title, const QString &value)
{
    return QStringLiteral("<div style='font-size:11px;color:") + style::matrix_status_text + QStringLiteral(";'>")
        + text::escape_html(title) + QStringLiteral("</div><div style='font-size:16px;font-weight:600;'>")
        + text::escape_html(value) + QStringLiteral("</div>");
}

QString most_shared_value(const ThemeMatrixSummary &summary)
{
    if (summary.dominant_theme_label.isEmpty())
        return DASH;
    // For example, label "Trust" with count 4 gives "Trust (4)".
    return summary.dominant_theme_label + QStringLiteral(" (") + QString::number(summary.dominant_theme_count)
        + QLatin1Char(')');
}

QString richest_source_value(const ThemeMatrixSummary &summary)
{
    QString citation = summary.most_theme_rich_article_citation;
    if (citation.isEmpty())
        return DASH;
    if (text::code_point_count(citation) > RICHEST_SOURCE_MAX) {
        citation = text::left_code_points(citation, RICHEST_SOURCE_CUT);
        // Trailing white space is removed so that the ellipsis follows the last word directly.
        while (!citation.isEmpty() && citation.back().isSpace())
            citation.chop(1);
        citation += QChar(0x2026);
    }
    return citation + QStringLiteral(" (") + QString::number(summary.most_theme_rich_article_count) + QLatin1Char(')');
}

QString format_supporting_article_html(const QString &raw)
{
    // Matches "authors - year - title". The lazy first group makes the first dash-year-dash
    // sequence do the split, so "Smith, J. - 2019 - On trees" gives "Smith, J.", "2019" and "On
    // trees".
    static const QRegularExpression dashed(
        QStringLiteral("^(.*?)\\s*-\\s*(\\d{4})\\s*-\\s*(.*)$"), QRegularExpression::DotMatchesEverythingOption);
    // The fallback looks for a standalone four-digit number starting with 19 or 20.
    static const QRegularExpression year_re(QStringLiteral("\\b(19|20)\\d{2}\\b"));
    static const QString strip = QStringLiteral(" ,:;");

    const QString citation = raw.trimmed();
    if (citation.isEmpty())
        return {};
    QString authors;
    QString year;
    QString title;
    if (const QRegularExpressionMatch m = dashed.match(citation); m.hasMatch()) {
        authors = m.captured(1).trimmed();
        year = m.captured(2).trimmed();
        title = m.captured(3).trimmed();
    } else if (const QRegularExpressionMatch y = year_re.match(citation); y.hasMatch()) {
        year = y.captured(0);
        authors = text::strip_chars(citation.left(y.capturedStart()), strip);
        title = text::strip_chars(citation.mid(y.capturedEnd()), strip);
        // With the year at the very start there is no author text, so the whole citation stands in
        // the author position.
        if (authors.isEmpty())
            authors = citation;
    }
    if (!year.isEmpty() && !title.isEmpty())
        return QStringLiteral("<div>") + text::escape_html(authors) + QStringLiteral(" (") + text::escape_html(year)
            + QStringLiteral("): <i>") + text::escape_html(title) + QStringLiteral("</i></div>");
    if (!year.isEmpty())
        return QStringLiteral("<div>") + text::escape_html(authors) + QStringLiteral(" (") + text::escape_html(year)
            + QStringLiteral(")</div>");
    // Reached when no year was found; the whole trimmed citation is escaped and shown.
    return QStringLiteral("<div>") + text::escape_html(citation) + QStringLiteral("</div>");
}

} // namespace pelorin::ui::theme_rules
