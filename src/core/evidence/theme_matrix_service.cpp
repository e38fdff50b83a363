/*
 * Turns a list of articles into a themes-by-articles matrix. build_theme_matrix reads each
 * article's theme fields in order and splits each into candidate phrases with split_candidates. It
 * keeps those that pass is_valid_candidate, merges them into rows by normalised key, and records
 * evidence for each (key, article) cell. A second pass adds key-findings snippets for themes the
 * article already has. Rows then get counts, coverage and a primary category and are sorted by
 * key. summary_from_counts derives the summary, which clone_theme_matrix also uses after swapping
 * parts.
 */
#include "evidence/theme_matrix_service.h"

#include "model/field_key.h"
#include "model/projection_rows.h"
#include "util/text.h"

#include <QRegularExpression>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>

namespace pelorin {

namespace {

constexpr QChar ELLIPSIS(0x2026);
// Comma lists longer than this many code points are kept as one chunk, so a long sentence
// containing commas stays whole and then usually fails the 80-code-point limit in
// is_valid_candidate.
constexpr qsizetype MAX_SPLITTABLE_CHUNK = 140;
constexpr QStringView FINDINGS_FIELD = field_key::key_findings;
constexpr QStringView UNCLASSIFIED = u"Unclassified";

const QRegularExpression &chunk_separator()
{
    // Any run of the listed separators (newlines, semicolons and the third listed character)
    // counts as one break, so doubled separators and blank lines yield only empty chunks, which
    // split_candidates drops.
    static const QRegularExpression re(QStringLiteral("[\\n;\\x{2022}]+"));
    return re;
}

const QRegularExpression &word_pattern()
{
    // A word starts with an ASCII letter and may continue with letters and hyphens; digits and
    // other scripts end a word, so a candidate with no ASCII letter has no words and is rejected.
    static const QRegularExpression re(QStringLiteral("[A-Za-z][A-Za-z\\-]*"));
    return re;
}

const QRegularExpression &narrative_verb()
{
    // Matched against the lower-cased candidate; the word boundaries mean "focused" does not match
    // "focus", so only the listed forms count as narrative.
    static const QRegularExpression re(
        QStringLiteral("\\b(identify|argue|highlight|suggest|focus|examined|examines|noting|addressing|captures)\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Words are ASCII letters and hyphens, so a case-insensitive comparison
// with the lower-case list is the lower-cased lookup.
bool is_stopword(QStringView word)
{
    // Built once on first call so each lookup is a binary search; the list is all lower-case, so
    // its plain sort agrees with the case-insensitive comparator below.
    static const auto sorted = [] {
        auto list = STOPWORD_HEAVY_TOKENS;
        std::sort(list.begin(), list.end());
        return list;
    }();
    const auto less = [](QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    const auto it = std::lower_bound(sorted.cbegin(), sorted.cend(), word, less);
    return it != sorted.cend() && it->compare(word, Qt::CaseInsensitive) == 0;
}

// Full Unicode lower-casing (final sigma included), quick for ASCII labels.
QString lower(const QString &s)
{
    return text::full_lowercase(s);
}

// The first max_len - 1 code points, trailing whitespace dropped, and "…".
QString clip_with_ellipsis(const QString &s, int max_len)
{
    // Example: max_len 5 on "hello world" keeps "hell" and appends the ellipsis, five code points
    // in all; a max_len of 1 or less yields the ellipsis alone.
    return text::right_trimmed(text::left_code_points(s, std::max(0, max_len - 1))) + ELLIPSIS;
}

// Compares by code point (QString compares UTF-16 units, which puts
// supplementary characters before U+E000..U+FFFF).
int compare_code_points(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x == y)
            continue;
        // Code units from U+E000 up move down by 0x800 and surrogates move up by 0x2000, so every
        // surrogate ranks above every other BMP unit, as the code point it encodes (U+10000 and
        // above) does.
        const auto rank = [](char16_t u) -> int {
            if (u >= 0xE000)
                return u - 0x800;
            if (u >= 0xD800)
                return u + 0x2000;
            return u;
        };
        return rank(x) < rank(y) ? -1 : 1;
    }
    // With an equal common prefix the shorter string sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QStringView category_for_field(QStringView field_name)
{
    // Linear search of the field table; a field that is not listed gets the unclassified category.
    for (const auto &[field, category] : FIELD_TO_CATEGORY) {
        if (field == field_name)
            return category;
    }
    return UNCLASSIFIED;
}

// Rounds to one decimal place with the exact binary value, halves to even.
double round_one_decimal(double value)
{
    char buffer[64];
    // to_chars with fixed precision rounds from the exact binary value. 0.15 is stored slightly
    // below 0.15, so it gives "0.1". Parsing the text back yields the double nearest to the
    // one-decimal result.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    double rounded = value;
    // If parsing fails, rounded keeps the unrounded input.
    std::from_chars(buffer, written.ptr, rounded);
    return rounded;
}

// Position [start, end) in code points of the first occurrence of needle_lc
// in the lower-cased s, mapped back onto s.
std::optional<std::pair<qsizetype, qsizetype>> find_lowered(
    const QString &s, const QString &lowered, const QString &needle_lc)
{
    // Equal UTF-16 lengths are taken to mean that no character changed length, so an index found
    // in lowered is also an index into s.
    if (lowered.size() == s.size()) {
        // Every character kept its UTF-16 length: positions carry over.
        const qsizetype idx = lowered.indexOf(needle_lc);
        if (idx < 0)
            return std::nullopt;
        // UTF-16 indices become code-point indices, since callers count code points throughout.
        return std::pair {text::code_point_index(s, idx), text::code_point_index(s, idx + needle_lc.size())};
    }
    // Some character lower-cases to several (U+0130): map each lowered unit
    // back to the code point it came from.
    // A character lower-cases to as many units alone as in context (the
    // final sigma is one unit like the other sigma), so the length of each
    // character's own lower case tells which code point each unit of the
    // lowered text came from.
    QList<qsizetype> origin;
    origin.reserve(lowered.size());
    qsizetype cp = 0;
    // Walks s one code point at a time; an unpaired surrogate counts as a one-unit code point.
    for (qsizetype i = 0; i < s.size(); ++cp) {
        const qsizetype step = (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
        const qsizetype length = text::full_lowercase(s.mid(i, step)).size();
        for (qsizetype k = 0; k < length; ++k)
            origin.append(cp);
        i += step;
    }
    const qsizetype idx = lowered.indexOf(needle_lc);
    if (idx < 0 || idx + needle_lc.size() > origin.size())
        return std::nullopt;
    // The end is one past the code point that produced the needle's last unit, so a match ending
    // partway through an expanded character still covers that whole character.
    return std::pair {origin.at(idx), origin.at(idx + needle_lc.size() - 1) + 1};
}

} // namespace

ArticleDTO theme_article_from_components_row(const ComponentsRow &row, const QString &citation)
{
    // Copies the whole row and then trims only the five text fields used for themes and findings;
    // the other fields stay as given.
    ArticleDTO article = row;
    article.citation = citation;
    article.theories_frameworks = row.theories_frameworks.trimmed();
    article.key_constructs_concepts = row.key_constructs_concepts.trimmed();
    article.research_gap = row.research_gap.trimmed();
    article.research_problem = row.research_problem.trimmed();
    article.key_findings = row.key_findings.trimmed();
    return article;
}

const ThemeEvidenceSummary *ThemeMatrix::evidence(const QString &theme_key, qint64 article_id) const
{
    const auto it = evidence_index.constFind(ThemeCellKey(theme_key, article_id));
    // The pointer points into evidence_index and is valid only while that hash is neither modified
    // nor destroyed.
    return it == evidence_index.constEnd() ? nullptr : &*it;
}

QString normalise_theme_key(const QString &value)
{
    const QString s = value.trimmed();
    if (s.isEmpty())
        return {};
    // Example: "  Social   Capital " becomes "social capital"; an all-whitespace value becomes
    // empty, and build_theme_matrix skips empty keys.
    return lower(text::collapse_whitespace(s));
}

QString clean_candidate(const QString &value)
{
    return text::strip_chars(text::collapse_whitespace(value.trimmed()), u" ,;:-");
}

// Validity of a trimmed candidate s whose lower-cased form is s_lc.
static bool is_valid_candidate(const QString &s, const QString &s_lc, QStringView field_name)
{
    // Rejections run roughly cheapest first; any sentence punctuation marks the text as narrative
    // rather than a label.
    if (s.isEmpty())
        return false;
    if (s.contains(u'.') || s.contains(u'!') || s.contains(u'?'))
        return false;

    for (const QStringView prefix : NARRATIVE_PREFIXES) {
        if (s_lc.startsWith(prefix))
            return false;
    }

    const qsizetype len = text::code_point_count(s);
    // A colon is allowed only in labels of up to 60 code points, such as a short title with a
    // subtitle; over 80 is rejected either way.
    if (s.contains(u':') && len > 60)
        return false;
    if (len > 80)
        return false;

    QVarLengthArray<QStringView, 12> words;
    for (QRegularExpressionMatchIterator it = word_pattern().globalMatch(s); it.hasNext();) {
        words.append(it.next().capturedView());
        // Scanning stops at the eleventh word, so long text costs at most eleven matches, and the
        // inline capacity of 12 holds that without heap use.
        if (words.size() > 10)
            return false;
    }
    if (words.isEmpty())
        return false;

    const auto stop_count = std::count_if(words.cbegin(), words.cend(), is_stopword);
    // Example: "the role of trust in the use of apps" has 9 words, 5 of them stopwords, so it is
    // rejected.
    if (words.size() >= 7 && stop_count >= 4)
        return false;

    if (narrative_verb().match(s_lc).hasMatch())
        return false;

    // Gap and problem fields tend to hold prose, so they are stricter: more than 8 words or 3
    // stopwords rejects.
    if (field_name == field_key::research_problem || field_name == field_key::identified_research_gaps) {
        if (words.size() > 8 || stop_count >= 3)
            return false;
    }

    // Letters, not hyphens: "a-b" is two letters.
    return std::any_of(words.cbegin(), words.cend(), [](QStringView w) { return w.size() - w.count(u'-') >= 3; });
}

namespace {

// label is the cleaned text as written; key is its theme key, which merges equal candidates across
// fields and articles.
struct Candidate
{
    QString label;
    QString key;
};

// The accepted candidates of a field with their theme keys.
QList<Candidate> split_candidates(const QString &raw, QStringView field_name)
{
    QList<Candidate> accepted;
    const QString s = raw.trimmed();
    if (s.isEmpty())
        return accepted;

    QStringList pieces;
    // Splits at separators first, then at commas within each short chunk, dropping empty pieces at
    // both levels. Example: "TAM, UTAUT; trust" yields "TAM", "UTAUT" and "trust".
    for (const QString &raw_chunk : s.split(chunk_separator())) {
        const QString chunk = raw_chunk.trimmed();
        if (chunk.isEmpty())
            continue;
        if (chunk.contains(u',') && text::code_point_count(chunk) <= MAX_SPLITTABLE_CHUNK) {
            for (const QString &piece : chunk.split(u',')) {
                const QString trimmed = piece.trimmed();
                if (!trimmed.isEmpty())
                    pieces.append(trimmed);
            }
        } else {
            pieces.append(chunk);
        }
    }

    QSet<QString> seen;
    for (const QString &piece : std::as_const(pieces)) {
        const QString cleaned = clean_candidate(piece);
        if (cleaned.isEmpty())
            continue;
        const QString trimmed = cleaned.trimmed();
        const QString trimmed_lc = lower(trimmed);
        if (!is_valid_candidate(trimmed, trimmed_lc, field_name))
            continue;
        // Cleaning leaves no surrounding or repeated whitespace in practice, so
        // the lower-cased text usually is the key already.
        const bool plain = trimmed.size() == cleaned.size() && !text::has_whitespace_to_collapse(cleaned);
        // When cleaning left whitespace to collapse, the key is rebuilt by normalise_theme_key so
        // it matches keys built elsewhere.
        const QString folded = plain ? trimmed_lc : lower(cleaned);
        // Duplicates within one field are dropped by lower-cased text, keeping the first spelling;
        // repeats across fields or articles merge later by key.
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        accepted.append({cleaned, plain ? trimmed_lc : normalise_theme_key(cleaned)});
    }
    return accepted;
}

} // namespace

// Only the labels are returned, in acceptance order.
QStringList split_into_candidates(const QString &raw, QStringView field_name)
{
    QStringList labels;
    for (const Candidate &candidate : split_candidates(raw, field_name))
        labels.append(candidate.label);
    return labels;
}

QString build_snippet(const QString &text, int max_len)
{
    const QString s = text.trimmed();
    // Text already within max_len is returned trimmed but otherwise whole.
    if (s.isEmpty() || text::code_point_count(s) <= max_len)
        return s;
    return clip_with_ellipsis(s, max_len);
}

// The match snippet of a trimmed, non-empty text s whose lower-cased form is s_lc.
static QString match_snippet(const QString &s, const QString &s_lc, const QString &needle, int max_len)
{
    // With no needle, or no match, the snippet is the head of the text.
    if (needle.isEmpty())
        return build_snippet(s, max_len);
    const auto found = find_lowered(s, s_lc, needle);
    if (!found)
        return build_snippet(s, max_len);

    const qsizetype total = text::code_point_count(s);
    const qsizetype needle_len = text::code_point_count(needle);
    const auto [idx, match_end] = *found;
    // Each side gets half the room the needle leaves, but at least 20 code points. Example:
    // max_len 120 and a 10-code-point needle give 55 on each side.
    const qsizetype context = std::max<qsizetype>(20, (max_len - needle_len) / 2);
    const qsizetype start = std::max<qsizetype>(0, idx - context);
    const qsizetype end = std::min(total, match_end + context);

    QString snippet = text::mid_code_points(s, start, end - start).trimmed();
    if (start > 0)
        snippet.prepend(ELLIPSIS);
    if (end < total)
        snippet.append(ELLIPSIS);
    // The ellipses and the 20-code-point minimum can push the window past max_len, so it is
    // clipped again from its start.
    if (text::code_point_count(snippet) > max_len)
        snippet = clip_with_ellipsis(snippet, max_len);
    return snippet;
}

QString build_match_snippet(const QString &full_text, const QString &theme_key, int max_len)
{
    const QString s = full_text.trimmed();
    if (s.isEmpty())
        return s;
    // The theme key is trimmed and lower-cased so it can be found in the lower-cased text.
    return match_snippet(s, lower(s), lower(theme_key.trimmed()), max_len);
}

QString resolve_primary_category(const QMap<QString, int> &counts)
{
    if (counts.isEmpty())
        return UNCLASSIFIED.toString();
    // Example: {"Construct": 2, "Theory": 2} has best 2; Theory comes first in the precedence
    // list, so it wins.
    const int best = *std::max_element(counts.cbegin(), counts.cend());
    for (const QStringView category : CATEGORY_PRECEDENCE) {
        // -1 marks a missing category so it never equals a real count.
        if (counts.value(category.toString(), -1) == best)
            return category.toString();
    }
    // Only names outside the precedence list share the top count.
    return counts.key(best);
}

// The summary from the number of themes of each article id.
static ThemeMatrixSummary summary_from_counts(
    const QList<ThemeRow> &themes, const QList<ArticleHeader> &articles, const QHash<qint64, int> &article_theme_counts)
{
    ThemeMatrixSummary summary;
    summary.total_themes = int(themes.size());
    const ThemeRow *dominant = nullptr;
    QString dominant_lc;
    for (const ThemeRow &row : themes) {
        // Rows with an article count of zero count as neither unique nor shared.
        if (row.article_count == 1)
            ++summary.unique_themes;
        else if (row.article_count >= 2)
            ++summary.shared_themes;
        // Rows below the current best are skipped. Among equal counts, the label whose lower-cased
        // form is greatest in code-point order replaces the earlier one.
        if (dominant && row.article_count < dominant->article_count)
            continue;
        const QString label_lc = lower(row.label);
        if (!dominant || row.article_count > dominant->article_count
            || compare_code_points(label_lc, dominant_lc) > 0) {
            dominant = &row;
            dominant_lc = label_lc;
        }
    }
    if (dominant) {
        summary.dominant_theme_label = dominant->label;
        summary.dominant_theme_count = dominant->article_count;
    }

    for (const ArticleHeader &article : articles) {
        const int count = article_theme_counts.value(article.id);
        // Strictly greater, so the first article in column order wins a tie, and articles with no
        // themes never set the citation.
        if (count > summary.most_theme_rich_article_count) {
            summary.most_theme_rich_article_count = count;
            summary.most_theme_rich_article_citation = article.citation;
        }
    }
    return summary;
}

ThemeMatrixSummary build_theme_matrix_summary(const QList<ThemeRow> &themes, const QList<ArticleHeader> &articles,
    const QHash<qint64, QSet<QString>> &article_theme_ids)
{
    QHash<qint64, int> counts;
    // Only the size of each article's key set is needed for the summary.
    for (auto it = article_theme_ids.cbegin(); it != article_theme_ids.cend(); ++it)
        counts.insert(it.key(), int(it->size()));
    return summary_from_counts(themes, articles, counts);
}

ThemeMatrix build_theme_matrix(const QList<ArticleDTO> &articles, const ThemeMatrixOptions &options)
{
    ThemeMatrix matrix;
    matrix.articles.reserve(articles.size());
    for (const ArticleDTO &article : articles)
        matrix.articles.append({article.id, article.citation});

    QList<ThemeRow> rows;
    QHash<QString, qsizetype> row_by_key;
    QList<QSet<qint64>> theme_article_ids;
    QList<QMap<QString, int>> category_counts;
    QHash<qint64, QSet<QString>> article_theme_ids;
    ThemeEvidenceIndex &index = matrix.evidence_index;

    for (const ArticleDTO &article : articles) {
        // Checked once per article, before it is read; a cancelled build returns an empty matrix.
        if (options.control) {
            if (options.control->is_cancelled())
                return {};
            options.control->step();
        }
        // Created even for articles that yield no themes; it holds this article's keys for the
        // findings pass below.
        QSet<QString> &article_themes = article_theme_ids[article.id];

        for (const QStringView field : THEME_GENERATION_FIELDS) {
            const QString field_text = article.value(field);
            if (field_text.trimmed().isEmpty())
                continue;
            const QString field_name = field.toString();
            const QString category = category_for_field(field).toString();

            for (const auto &[candidate, key] : split_candidates(field_text, field)) {
                // A candidate whose key normalises to empty is skipped.
                if (key.isEmpty())
                    continue;
                auto row_it = row_by_key.constFind(key);
                if (row_it == row_by_key.constEnd()) {
                    // At the cap, new keys are dropped, but keys already in rows still gather
                    // articles and evidence.
                    if (rows.size() >= options.max_unique_themes)
                        continue;
                    ThemeRow row;
                    row.key = key;
                    row.label = candidate;
                    rows.append(row);
                    theme_article_ids.append(QSet<qint64>());
                    category_counts.append(QMap<QString, int>());
                    // The three parallel lists share the row position stored in row_by_key, so
                    // they must grow together.
                    row_it = row_by_key.insert(key, rows.size() - 1);
                }
                const qsizetype r = *row_it;
                rows[r].source_fields.insert(field_name);
                theme_article_ids[r].insert(article.id);
                article_themes.insert(key);
                // Counts one per candidate occurrence under the field's category; these counts
                // feed resolve_primary_category.
                ++category_counts[r][category];

                // The item carries the row's first label, which may differ in case or spacing from
                // this candidate. The snippet is this candidate clipped, and the whole field text
                // is kept as well.
                EvidenceItem item {
                    rows.at(r).label, field_name, build_snippet(candidate, options.snippet_max_len), field_text};
                const ThemeCellKey cell(key, article.id);
                auto cell_it = index.find(cell);
                // The first item of a cell also supplies its first_snippet; later items for the
                // same cell only append.
                if (cell_it == index.end())
                    index.insert(cell, ThemeEvidenceSummary {item.snippet, {item}});
                else
                    cell_it->evidence_items.append(item);
            }
        }

        const QString &findings = article.key_findings;
        const QString findings_trimmed = findings.trimmed();
        // Findings only add evidence, so an article with no themes from the generation fields gets
        // nothing from its findings.
        if (findings_trimmed.isEmpty() || article_themes.isEmpty())
            continue;
        // Keys are trimmed, so they occur in the whole text exactly when they
        // occur in the trimmed one.
        const QString findings_lc = lower(findings_trimmed);
        for (const QString &key : std::as_const(article_themes)) {
            // This is a plain substring test, so a key also matches inside a longer word.
            if (!findings_lc.contains(key))
                continue;
            const auto cell_it = index.find(ThemeCellKey(key, article.id));
            if (cell_it == index.end())
                continue;
            const EvidenceItem item {rows.at(row_by_key.value(key)).label, FINDINGS_FIELD.toString(),
                match_snippet(findings_trimmed, findings_lc, key, options.snippet_max_len), findings};
            // An item equal in all four fields is not added twice.
            if (!cell_it->evidence_items.contains(item))
                cell_it->evidence_items.append(item);
        }
    }

    const qsizetype n = matrix.articles.size();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        ThemeRow &row = rows[r];
        row.article_count = int(theme_article_ids.at(r).size());
        // Example: 3 of 7 articles gives 42.857..., stored as 42.9; an empty article list gives 0.
        row.coverage_pct = n == 0 ? 0.0 : round_one_decimal(double(row.article_count) / double(n) * 100.0);
        row.primary_category = resolve_primary_category(category_counts.at(r));
    }

    // Keys are unique, so this order is total and the row order does not depend on input order.
    std::sort(rows.begin(), rows.end(),
        [](const ThemeRow &a, const ThemeRow &b) { return compare_code_points(a.key, b.key) < 0; });

    matrix.themes = std::move(rows);
    matrix.summary = build_theme_matrix_summary(matrix.themes, matrix.articles, article_theme_ids);
    return matrix;
}

ThemeMatrix clone_theme_matrix(const ThemeMatrix &matrix, std::optional<QList<ThemeRow>> themes,
    std::optional<QList<ArticleHeader>> articles, std::optional<ThemeEvidenceIndex> evidence_index)
{
    ThemeMatrix clone;
    // Given parts are moved in as they are; theme rows are not recounted, and only the summary is
    // rebuilt.
    clone.themes = themes ? std::move(*themes) : matrix.themes;
    clone.articles = articles ? std::move(*articles) : matrix.articles;
    clone.evidence_index = evidence_index ? std::move(*evidence_index) : matrix.evidence_index;

    QSet<QString> theme_keys;
    theme_keys.reserve(clone.themes.size());
    for (const ThemeRow &row : std::as_const(clone.themes))
        theme_keys.insert(row.key);
    QSet<qint64> article_ids;
    for (const ArticleHeader &article : std::as_const(clone.articles))
        article_ids.insert(article.id);

    // Index keys are distinct (theme, article) pairs, so counting the entries
    // of listed themes and articles counts each article's theme set; one walk
    // of the index instead of a probe for every pair.
    QHash<qint64, int> article_theme_counts;
    for (auto it = clone.evidence_index.cbegin(); it != clone.evidence_index.cend(); ++it) {
        const auto &[key, article_id] = it.key();
        if (article_ids.contains(article_id) && theme_keys.contains(key))
            ++article_theme_counts[article_id];
    }
    clone.summary = summary_from_counts(clone.themes, clone.articles, article_theme_counts);
    return clone;
}

} // namespace pelorin
