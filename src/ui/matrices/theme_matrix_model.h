#pragma once

#include "evidence/concept_query.h"
#include "evidence/theme_matrix_service.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include <atomic>
#include <optional>

namespace pelorin::ui {

// A theme matrix as a table: four fixed columns describing each theme, then
// one column per article holding the theme's evidence snippet for it. Also
// keeps the state of the concept search: which rows match and which spans of
// which cells to highlight. The model never filters rows; the view hides the
// rows that do not match.
class ThemeMatrixModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeMatrixModel)

public:
    static constexpr int STATIC_COLUMN_THEME = 0;
    static constexpr int STATIC_COLUMN_ARTICLES = 1;
    static constexpr int STATIC_COLUMN_COVERAGE = 2;
    static constexpr int STATIC_COLUMN_CATEGORY = 3;
    static constexpr int FIRST_ARTICLE_COLUMN = 4;

    explicit ThemeMatrixModel(QObject *parent = nullptr);

    // The article cells of a row that have evidence, by ascending column.
    struct EvidenceCell
    {
        int column = 0;
        const ThemeEvidenceSummary *summary = nullptr;
    };

    // A concept search worked out apart from the model (on a worker): the
    // rows that match and the spans to highlight.
    struct ConceptSearch
    {
        QString query; // trimmed; empty: no search
        std::optional<ParsedConceptQuery> parsed;
        QList<bool> row_matches;
        QHash<quint64, QList<TextSpan>> cell_spans; // key (row << 32) | column
    };
    // What a search reads: a share of the model's matrix and of its cell
    // lists, which stay valid while the model moves on to another matrix.
    struct SearchInput
    {
        std::optional<ThemeMatrix> matrix;
        QList<QList<EvidenceCell>> cells;
    };
    SearchInput search_input() const { return {m_matrix, m_evidenceCells}; }
    // Nothing when cancelled.
    static std::optional<ConceptSearch> run_concept_search(
        const SearchInput &input, const QString &query, const std::atomic<bool> *cancelled = nullptr);
    // Shows a search worked out from this model's current matrix.
    void set_concept_search(ConceptSearch search);
    // The search shown now, carried over to the same themes in another order
    // (the article columns unchanged); nothing without a search or when a
    // theme is missing from the current matrix.
    std::optional<ConceptSearch> search_for(const QList<ThemeRow> &themes) const;

    // Matrix and search.
    void set_matrix(const ThemeMatrix &matrix);
    // The same as set_matrix() for the current matrix's themes in another
    // order (same articles and evidence), reusing the rows' evidence cells.
    void set_reordered_matrix(const ThemeMatrix &matrix);
    const std::optional<ThemeMatrix> &matrix() const { return m_matrix; }
    bool has_active_search() const { return !m_activeQuery.trimmed().isEmpty(); }
    QString active_query() const { return m_activeQuery; }
    void apply_concept_search(const QString &query);
    void clear_concept_search();
    bool row_matches_search(int row) const;
    // Merged spans in UTF-16 positions of the cell's display text.
    QList<TextSpan> cell_match_spans(int row, int column) const;

    // Accessors by row.
    std::optional<ThemeRow> theme_at(int row) const;
    QString theme_key_at(int row) const;
    QString theme_label_at(int row) const;
    QString category_at(int row) const;
    int article_count_at(int row) const;
    QString coverage_display_at(int row) const;
    QList<qint64> supporting_article_ids_for_row(int row) const;
    std::optional<ThemeEvidenceSummary> evidence_for_cell(int row, int column) const;
    // The cell's evidence without a copy; nullptr when absent.
    const ThemeEvidenceSummary *evidence_ptr(int row, int column) const;

    const QList<EvidenceCell> &evidence_cells(int row) const;

    // Accessors by column.
    std::optional<qint64> article_id_at(int column) const;
    std::optional<ArticleHeader> article_header_at(int column) const;
    std::optional<ArticleHeader> article_header_by_id(qint64 article_id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    static QString build_title_header(const ArticleHeader &article);
    static QString normalise_concept_query(const QString &raw);
    // Coverage with one decimal and no percent sign ("33.3").
    static QString coverage_number(double coverage_pct);

private:
    const ThemeRow *row_ptr(int row) const;
    void announce_search_change();

    std::optional<ThemeMatrix> m_matrix;
    QHash<qint64, int> m_firstColumnById;
    QList<QList<EvidenceCell>> m_evidenceCells; // per row

    QString m_activeQuery;
    std::optional<ParsedConceptQuery> m_parsedQuery;
    QList<bool> m_rowMatches;
    QHash<quint64, QList<TextSpan>> m_cellSpans; // key (row << 32) | column
};

} // namespace pelorin::ui
