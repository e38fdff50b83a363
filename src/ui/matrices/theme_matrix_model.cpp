/*
 * Presents a ThemeMatrix as a Qt table: one row per theme, fixed columns for label, article count,
 * coverage and category, then one column per article holding the first snippet of that theme's
 * evidence there. set_matrix indexes which article columns of each row hold evidence,
 * set_reordered_matrix reuses that index when only the row order changes, and both clear any
 * concept search. A search is worked out by run_concept_search from a SearchInput alone, with an
 * optional cancel flag, then installed with set_concept_search; search_for carries an active
 * search over to a new row order. The resulting row matches and UTF-16 cell spans reach the views
 * through row_matches_search and cell_match_spans.
 */
#include "matrices/theme_matrix_model.h"

#include "util/text.h"

#include <QRegularExpression>

#include <algorithm>

namespace pelorin::ui {

namespace {

// Titles longer than 70 code points are cut to 67, stripped of trailing spaces and given an
// ellipsis, so a shortened header has at most 68 code points.
constexpr int TITLE_HEADER_MAX = 70;
constexpr int TITLE_HEADER_CUT = 67;

// Packs the row into the high 32 bits and the column into the low ones: row 2, column 5 gives
// 0x0000000200000005; search_for unpacks keys the same way.
quint64 cell_key(int row, int column)
{
    return (quint64(quint32(row)) << 32) | quint32(column);
}

struct StaticColumn
{
    const char16_t *header;
    const char16_t *tooltip;
};

// Header text and tooltip of each column before FIRST_ARTICLE_COLUMN, indexed by section in
// headerData.
constexpr StaticColumn STATIC_COLUMNS[ThemeMatrixModel::FIRST_ARTICLE_COLUMN] = {
    {u"Theme", u"Theme label derived deterministically from article fields."},
    {u"Articles", u"Number of visible articles containing this theme."},
    {u"Coverage", u"Percentage of visible articles containing this theme."},
    {u"Origin", u"Primary origin based on the source field where the theme was identified."},
};

// Spans of the query engine count code points; the views index QStrings.
QList<TextSpan> to_utf16_spans(const QString &text, const QList<TextSpan> &spans)
{
    // When every code point is one UTF-16 unit the positions already agree; otherwise each is
    // converted, so after one leading emoji (two units) code point 3 becomes index 4.
    if (text.size() == text::code_point_count(text))
        return spans;
    QList<TextSpan> out;
    out.reserve(spans.size());
    for (const TextSpan &s : spans)
        out.append({text::utf16_index(text, s.start), text::utf16_index(text, s.end)});
    return out;
}

} // namespace

ThemeMatrixModel::ThemeMatrixModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void ThemeMatrixModel::set_matrix(const ThemeMatrix &matrix)
{
    // The reset brackets every change so attached views drop their rows and columns before the new
    // matrix is read.
    beginResetModel();
    m_matrix = matrix;
    // QHash::insert replaces, so with ids 7, 9, 7 the last insert leaves id 7 at column
    // FIRST_ARTICLE_COLUMN + 0.
    m_firstColumnById.clear();
    // Backwards, so that the first column wins for a repeated id.
    for (int i = int(matrix.articles.size()) - 1; i >= 0; --i)
        m_firstColumnById.insert(matrix.articles.at(i).id, FIRST_ARTICLE_COLUMN + i);

    // Which article columns of each row hold evidence, found in one walk of
    // the index rather than a probe of every cell.
    QHash<QString, int> row_by_key;
    // Theme key to row, and article id to every column it fills, so a repeated id puts its
    // evidence in each of its columns.
    row_by_key.reserve(matrix.themes.size());
    for (int r = 0; r < matrix.themes.size(); ++r)
        row_by_key.insert(matrix.themes.at(r).key, r);
    QHash<qint64, QList<int>> columns_by_id;
    for (int i = 0; i < matrix.articles.size(); ++i)
        columns_by_id[matrix.articles.at(i).id].append(FIRST_ARTICLE_COLUMN + i);
    // The cells point into the model's own (never modified) copy of the index.
    const ThemeEvidenceIndex &index = m_matrix->evidence_index;
    // One list per theme; index entries whose theme key or article id is not in the matrix are
    // skipped.
    m_evidenceCells = QList<QList<EvidenceCell>>(matrix.themes.size());
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        const auto row = row_by_key.constFind(it.key().first);
        const auto columns = columns_by_id.constFind(it.key().second);
        if (row == row_by_key.cend() || columns == columns_by_id.cend())
            continue;
        for (const int column : *columns)
            m_evidenceCells[*row].append({column, &it.value()});
    }
    // Hash iteration order is arbitrary, so each row's cells are sorted into column order.
    for (QList<EvidenceCell> &cells : m_evidenceCells)
        std::sort(cells.begin(), cells.end(),
            [](const EvidenceCell &a, const EvidenceCell &b) { return a.column < b.column; });

    // A new matrix drops the search: no query, every row matching, no spans.
    m_activeQuery.clear();
    m_parsedQuery.reset();
    m_rowMatches = QList<bool>(matrix.themes.size(), true);
    m_cellSpans.clear();
    endResetModel();
}

void ThemeMatrixModel::set_reordered_matrix(const ThemeMatrix &matrix)
{
    // Reuses each row's evidence cells by theme key instead of walking the index again; a
    // different theme or article count, or a theme key the shown matrix lacks, falls back to a
    // full set_matrix.
    if (!m_matrix || matrix.themes.size() != m_matrix->themes.size()
        || matrix.articles.size() != m_matrix->articles.size()) {
        set_matrix(matrix);
        return;
    }
    QHash<QString, int> old_row;
    old_row.reserve(m_matrix->themes.size());
    for (int r = 0; r < m_matrix->themes.size(); ++r)
        old_row.insert(m_matrix->themes.at(r).key, r);
    QList<QList<EvidenceCell>> cells(matrix.themes.size());
    for (int r = 0; r < matrix.themes.size(); ++r) {
        const int old = old_row.value(matrix.themes.at(r).key, -1);
        if (old < 0) {
            set_matrix(matrix);
            return;
        }
        // Old rows a, b, c shown as c, a, b give new row 0 the cells of old row 2, row 1 those of
        // row 0 and row 2 those of row 1.
        cells[r] = m_evidenceCells.at(old);
    }
    beginResetModel();
    m_matrix = matrix;
    m_evidenceCells = std::move(cells);
    // The search is cleared here too, so search_for must be called before this to carry the search
    // over to the new order.
    m_activeQuery.clear();
    m_parsedQuery.reset();
    m_rowMatches = QList<bool>(matrix.themes.size(), true);
    m_cellSpans.clear();
    endResetModel();
}

void ThemeMatrixModel::apply_concept_search(const QString &query)
{
    if (!m_matrix)
        return;
    if (query.trimmed().isEmpty()) {
        clear_concept_search();
        return;
    }
    // No cancel flag is passed, and run_concept_search returns nullopt only when a set flag is
    // passed, so the dereference always has a value.
    set_concept_search(*run_concept_search(search_input(), query));
}

std::optional<ThemeMatrixModel::ConceptSearch> ThemeMatrixModel::run_concept_search(
    const SearchInput &input, const QString &query, const std::atomic<bool> *cancelled)
{
    ConceptSearch search;
    // No matrix gives an empty search, whose empty query set_concept_search treats as a clear.
    if (!input.matrix)
        return search;
    const QString trimmed = query.trimmed();
    const QList<ThemeRow> &themes = input.matrix->themes;
    // A blank query matches every row and leaves the query empty, which also clears on install.
    if (trimmed.isEmpty()) {
        search.row_matches = QList<bool>(themes.size(), true);
        return search;
    }
    // Normalised before parsing, and parsed once for all cells of all rows.
    const ParsedConceptQuery parsed = parse_concept_query(normalise_concept_query(trimmed));

    QList<bool> matches(themes.size(), false);
    QHash<quint64, QList<TextSpan>> spans;
    for (int r = 0; r < themes.size(); ++r) {
        // Checked once per row with a relaxed load; a cancelled run returns nullopt, having
        // written only locals.
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return std::nullopt;
        const ThemeRow &theme = themes.at(r);
        // A row matches if any of its cells does; spans are kept only when the match reports some,
        // so a match without spans selects the row but highlights nothing.
        auto evaluate = [&](int column, const QString &text) {
            const ConceptQueryMatch match = evaluate_concept_query(text, parsed);
            if (!match.matched)
                return;
            matches[r] = true;
            if (!match.spans.isEmpty())
                spans.insert(cell_key(r, column), to_utf16_spans(text, match.spans));
        };
        // Static cells are searched in the same strings data() displays, coverage as
        // coverage_number plus '%', so the spans index the painted text.
        evaluate(STATIC_COLUMN_THEME, theme.label);
        evaluate(STATIC_COLUMN_ARTICLES, QString::number(theme.article_count));
        evaluate(STATIC_COLUMN_COVERAGE, coverage_number(theme.coverage_pct) + QLatin1Char('%'));
        evaluate(STATIC_COLUMN_CATEGORY, theme.primary_category);
        // Guards input.cells being shorter than the theme list; evidence cells with an empty
        // snippet are not searched.
        if (r < input.cells.size())
            for (const EvidenceCell &cell : input.cells.at(r))
                if (!cell.summary->first_snippet.isEmpty())
                    evaluate(cell.column, cell.summary->first_snippet);
    }
    search.query = trimmed;
    search.parsed = parsed;
    search.row_matches = std::move(matches);
    search.cell_spans = std::move(spans);
    return search;
}

void ThemeMatrixModel::set_concept_search(ConceptSearch search)
{
    if (!m_matrix)
        return;
    // An empty query, from a blank or matrixless search, clears instead of installing; otherwise
    // every part of the result is moved in and the views are told.
    if (search.query.isEmpty()) {
        clear_concept_search();
        return;
    }
    m_activeQuery = std::move(search.query);
    m_parsedQuery = std::move(search.parsed);
    m_rowMatches = std::move(search.row_matches);
    m_cellSpans = std::move(search.cell_spans);
    announce_search_change();
}

std::optional<ThemeMatrixModel::ConceptSearch> ThemeMatrixModel::search_for(const QList<ThemeRow> &themes) const
{
    // Needs an active search, the shown matrix and the same theme count; a key missing from the
    // shown matrix or used by two new rows also gives nullopt.
    if (!m_matrix || !has_active_search() || themes.size() != m_matrix->themes.size())
        return std::nullopt;
    QHash<QString, int> old_row;
    old_row.reserve(m_matrix->themes.size());
    for (int r = 0; r < m_matrix->themes.size(); ++r)
        old_row.insert(m_matrix->themes.at(r).key, r);
    QList<int> new_row(themes.size(), -1);
    ConceptSearch search;
    search.query = m_activeQuery;
    search.parsed = m_parsedQuery;
    search.row_matches = QList<bool>(themes.size(), false);
    for (int r = 0; r < themes.size(); ++r) {
        const int old = old_row.value(themes.at(r).key, -1);
        // new_row records where each old row went; since the counts match, getting through this
        // loop makes the mapping a full permutation, so every old row has a new row.
        if (old < 0 || new_row.at(old) >= 0)
            return std::nullopt;
        new_row[old] = r;
        // value() gives true past the end of m_rowMatches, the same default as row_matches_search.
        search.row_matches[r] = m_rowMatches.value(old, true);
    }
    search.cell_spans.reserve(m_cellSpans.size());
    for (auto it = m_cellSpans.cbegin(); it != m_cellSpans.cend(); ++it) {
        // Only the row part of each key changes: a span at old row 2, column 5 whose theme is now
        // row 0 moves to key (0, 5).
        const int row = new_row.at(int(it.key() >> 32));
        search.cell_spans.insert(cell_key(row, int(it.key() & 0xffffffffu)), it.value());
    }
    return search;
}

void ThemeMatrixModel::clear_concept_search()
{
    if (!m_matrix)
        return;
    m_activeQuery.clear();
    m_parsedQuery.reset();
    m_rowMatches = QList<bool>(m_matrix->themes.size(), true);
    m_cellSpans.clear();
    announce_search_change();
}

void ThemeMatrixModel::announce_search_change()
{
    // The layout signals make attached views and proxies lay out their rows again; dataChanged
    // over the whole table then repaints every cell's highlighting.
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
    // Skipped on an empty table, where index(rowCount() - 1, columnCount() - 1) would be invalid.
    if (rowCount() > 0 && columnCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

const QList<ThemeMatrixModel::EvidenceCell> &ThemeMatrixModel::evidence_cells(int row) const
{
    // A static empty list, so a bad row still gets a reference that outlives the call.
    static const QList<EvidenceCell> none;
    return row >= 0 && row < m_evidenceCells.size() ? m_evidenceCells.at(row) : none;
}

bool ThemeMatrixModel::row_matches_search(int row) const
{
    // Out-of-range rows and an absent search count as matching.
    if (!m_matrix || !has_active_search() || row < 0 || row >= m_rowMatches.size())
        return true;
    return m_rowMatches.at(row);
}

QList<TextSpan> ThemeMatrixModel::cell_match_spans(int row, int column) const
{
    // Negative positions are refused before packing, since cell_key's unsigned casts would turn
    // them into large keys; cells with no spans give an empty list.
    if (row < 0 || column < 0)
        return {};
    return m_cellSpans.value(cell_key(row, column));
}

const ThemeRow *ThemeMatrixModel::row_ptr(int row) const
{
    // Null for a missing matrix or row; the helpers below copy from the pointer or return a
    // default.
    if (!m_matrix || row < 0 || row >= m_matrix->themes.size())
        return nullptr;
    return &m_matrix->themes.at(row);
}

std::optional<ThemeRow> ThemeMatrixModel::theme_at(int row) const
{
    if (const ThemeRow *theme = row_ptr(row))
        return *theme;
    return std::nullopt;
}

QString ThemeMatrixModel::theme_key_at(int row) const
{
    const ThemeRow *theme = row_ptr(row);
    return theme ? theme->key : QString();
}

QString ThemeMatrixModel::theme_label_at(int row) const
{
    const ThemeRow *theme = row_ptr(row);
    return theme ? theme->label : QString();
}

QString ThemeMatrixModel::category_at(int row) const
{
    const ThemeRow *theme = row_ptr(row);
    return theme ? theme->primary_category : QString();
}

int ThemeMatrixModel::article_count_at(int row) const
{
    const ThemeRow *theme = row_ptr(row);
    return theme ? theme->article_count : 0;
}

QString ThemeMatrixModel::coverage_number(double coverage_pct)
{
    return QString::number(coverage_pct, 'f', 1);
}

QString ThemeMatrixModel::coverage_display_at(int row) const
{
    const ThemeRow *theme = row_ptr(row);
    return theme ? coverage_number(theme->coverage_pct) + QLatin1Char('%') : QString();
}

QList<qint64> ThemeMatrixModel::supporting_article_ids_for_row(int row) const
{
    const ThemeRow *theme = row_ptr(row);
    if (!theme)
        return {};
    // In column order; an id in two columns appears twice.
    QList<qint64> ids;
    for (const ArticleHeader &article : m_matrix->articles)
        if (m_matrix->evidence(theme->key, article.id))
            ids.append(article.id);
    return ids;
}

const ThemeEvidenceSummary *ThemeMatrixModel::evidence_ptr(int row, int column) const
{
    const ThemeRow *theme = row_ptr(row);
    // Static columns give a negative article position and so null, as do columns past the last
    // article.
    const int article = column - FIRST_ARTICLE_COLUMN;
    if (!theme || article < 0 || article >= m_matrix->articles.size())
        return nullptr;
    return m_matrix->evidence(theme->key, m_matrix->articles.at(article).id);
}

std::optional<ThemeEvidenceSummary> ThemeMatrixModel::evidence_for_cell(int row, int column) const
{
    if (const ThemeEvidenceSummary *cell = evidence_ptr(row, column))
        return *cell;
    return std::nullopt;
}

std::optional<ArticleHeader> ThemeMatrixModel::article_header_at(int column) const
{
    const int article = column - FIRST_ARTICLE_COLUMN;
    if (!m_matrix || article < 0 || article >= m_matrix->articles.size())
        return std::nullopt;
    return m_matrix->articles.at(article);
}

std::optional<qint64> ThemeMatrixModel::article_id_at(int column) const
{
    if (const auto header = article_header_at(column))
        return header->id;
    return std::nullopt;
}

std::optional<ArticleHeader> ThemeMatrixModel::article_header_by_id(qint64 article_id) const
{
    if (!m_matrix)
        return std::nullopt;
    // Goes through m_firstColumnById, so a repeated id resolves to its first column.
    const auto it = m_firstColumnById.constFind(article_id);
    if (it == m_firstColumnById.cend())
        return std::nullopt;
    return article_header_at(*it);
}

int ThemeMatrixModel::rowCount(const QModelIndex &parent) const
{
    // A table model has children only under the invalid root index.
    if (!m_matrix || parent.isValid())
        return 0;
    return int(m_matrix->themes.size());
}

int ThemeMatrixModel::columnCount(const QModelIndex &parent) const
{
    if (!m_matrix || parent.isValid())
        return 0;
    return FIRST_ARTICLE_COLUMN + int(m_matrix->articles.size());
}

QVariant ThemeMatrixModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_matrix)
        return {};
    // Row headers are 1-based numbers.
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole && section >= 0 && section < rowCount())
            return QString::number(section + 1);
        return {};
    }
    if (section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole) {
        if (section < FIRST_ARTICLE_COLUMN)
            return QString::fromUtf16(STATIC_COLUMNS[section].header);
        // Article columns show the shortened title; their tooltip is the full citation.
        return build_title_header(m_matrix->articles.at(section - FIRST_ARTICLE_COLUMN));
    }
    if (role == Qt::ToolTipRole) {
        if (section < FIRST_ARTICLE_COLUMN)
            return QString::fromUtf16(STATIC_COLUMNS[section].tooltip);
        return m_matrix->articles.at(section - FIRST_ARTICLE_COLUMN).citation;
    }
    return {};
}

QVariant ThemeMatrixModel::data(const QModelIndex &index, int role) const
{
    if (!m_matrix || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        const ThemeRow &theme = m_matrix->themes.at(index.row());
        switch (column) {
        case STATIC_COLUMN_THEME:
            return theme.label;
        case STATIC_COLUMN_ARTICLES:
            return QString::number(theme.article_count);
        case STATIC_COLUMN_COVERAGE:
            return coverage_display_at(index.row());
        case STATIC_COLUMN_CATEGORY:
            return theme.primary_category;
        default: {
            const ThemeEvidenceSummary *cell = evidence_ptr(index.row(), column);
            // An article column without evidence shows an empty string, which the delegate paints
            // as background only.
            return cell ? cell->first_snippet : QString();
        }
        }
    }
    // Counts are centred, labels centred vertically, and snippets start at the top so long wrapped
    // text reads from its first line.
    if (role == Qt::TextAlignmentRole) {
        if (column == STATIC_COLUMN_ARTICLES || column == STATIC_COLUMN_COVERAGE)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        if (column == STATIC_COLUMN_THEME || column == STATIC_COLUMN_CATEGORY)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));
    }
    return {};
}

Qt::ItemFlags ThemeMatrixModel::flags(const QModelIndex &index) const
{
    // No flags for the invalid (root) index, as Qt's model contract asks.
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QString ThemeMatrixModel::build_title_header(const ArticleHeader &article)
{
    const QString citation = article.citation;
    // Takes the text after the first " - ", so "Author - Title" gives "Title"; without one, the
    // whole citation.
    const qsizetype dash = citation.indexOf(QStringLiteral(" - "));
    QString title = (dash >= 0 ? citation.mid(dash + 3) : citation).trimmed();
    // A 75-code-point title whose 67th code point is a space is cut to 66 code points plus the
    // ellipsis, 67 in all.
    if (text::code_point_count(title) > TITLE_HEADER_MAX) {
        QString cut = text::left_code_points(title, TITLE_HEADER_CUT);
        while (!cut.isEmpty() && cut.back().isSpace())
            cut.chop(1);
        title = cut + QChar(0x2026);
    }
    return title;
}

QString ThemeMatrixModel::normalise_concept_query(const QString &raw)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Splitting on '"' puts text outside quotes at even indices and quoted text at odd ones, which
    // is left as typed; after an unpaired quote the rest falls at an odd index and is untouched
    // too.
    QStringList pieces = trimmed.split(QLatin1Char('"'));
    for (qsizetype i = 0; i < pieces.size(); i += 2) {
        QString piece = pieces.at(i);
        piece.replace(QLatin1Char('+'), QStringLiteral(" and "));
        piece.replace(QLatin1Char(','), QStringLiteral(" or "));
        piece.replace(whitespace, QStringLiteral(" "));
        // Outside quotes "+" becomes "and", "," becomes "or" and whitespace runs collapse: "fear+
        // loss,grief" becomes "fear and loss or grief".
        pieces[i] = piece.trimmed();
    }
    return pieces.join(QLatin1Char('"')).trimmed();
}

} // namespace pelorin::ui
