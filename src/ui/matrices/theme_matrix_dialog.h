#pragma once

#include "evidence/theme_matrix_service.h"
#include "matrices/evidence_context.h"
#include "store/projection_rows.h"

#include <QDialog>
#include <QHash>
#include <QMap>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;

namespace pelorin::ui {

class ThemeMatrixInspector;
class ThemeMatrixModel;

// The recurring themes of the visible articles: a "Themes x Sources" table
// with a concept search, an occurrence filter, five sort orders, summary
// cards, an inspector of the selected theme, the evidence dialog, drill-down
// into details and PDFs, and a CSV export.
class ThemeMatrixDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeMatrixDialog)

public:
    // Reads the components projection of the given records (the store's by
    // default); may throw.
    using Projection = std::function<QList<ComponentsRow>(const QList<JournalReview> &)>;

    static constexpr int SNIPPET_MAX_LEN = 80;

    explicit ThemeMatrixDialog(const EvidenceContext &ctx, Projection projection = {});
    ~ThemeMatrixDialog() override;

    // Builds the matrix again from the articles visible now ("Rebuild").
    void refresh();

    // State for the window's own use and for tests.
    ThemeMatrixModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }
    const std::optional<ThemeMatrix> &source_matrix() const { return m_source; }
    const std::optional<ThemeMatrix> &filtered_matrix() const { return m_filtered; }
    std::optional<int> selected_row() const { return m_selectedRow; }
    std::optional<int> selected_column() const { return m_selectedColumn; }
    // The article the actions act on: the one selected in the supporting
    // list, else the one of the table's current column.
    std::optional<qint64> active_article_id() const;
    // The labels of the rows shown, in table order.
    QStringList visible_theme_labels() const;

    // The context menu of a cell, its entries already wired (nullptr when no
    // entry applies). The caller owns the menu.
    QMenu *build_context_menu(const QModelIndex &index);
    // Opens the evidence dialog of a row and an article (modal).
    void open_evidence(int row, qint64 article_id);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build_window();
    void install_empty(const QString &message, bool warning);
    void apply_all_filters();
    void apply_concept_search();
    void clear_search();
    void apply_occurrence_filter();
    void apply_default_column_widths();
    void apply_responsive_widths();
    void fit_rows();
    void show_summary(const ThemeMatrixSummary &summary);
    void reset_inspector();
    void show_theme(int row);
    void update_buttons();
    void on_current_cell(const QModelIndex &index);
    void on_table_double_click(const QModelIndex &index);
    void on_context_menu(const QPoint &pos);
    void open_active_evidence();
    void open_details(qint64 article_id);
    void open_pdf(qint64 article_id);
    void export_csv();

    EvidenceContext m_ctx;
    Projection m_projection;
    std::optional<ThemeMatrix> m_source;
    std::optional<ThemeMatrix> m_filtered;
    QHash<int, int> m_rowCounts;
    // Measured text heights by cell width and text, for the current matrix.
    QHash<std::pair<int, QString>, int> m_textHeights;
    // Measured snippet heights by cell width and evidence cell of the source matrix.
    QHash<std::pair<int, const void *>, int> m_cellHeights;
    std::optional<int> m_selectedRow;
    std::optional<int> m_selectedColumn;

    ThemeMatrixModel *m_model = nullptr;
    QLineEdit *m_search = nullptr;
    QComboBox *m_occurrence = nullptr;
    QComboBox *m_sort = nullptr;
    QMap<QString, QLabel *> m_cards;
    QTableView *m_table = nullptr;
    ThemeMatrixInspector *m_inspector = nullptr;
};

} // namespace pelorin::ui
