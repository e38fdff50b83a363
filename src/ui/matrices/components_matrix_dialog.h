#pragma once

#include "matrices/evidence_context.h"
#include "model/field_key.h"
#include "store/projection_rows.h"

#include <QDialog>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableView;

namespace pelorin::ui {

class ComponentsMatrixTableModel;

// One chosen review field of every visible article side by side: title and
// author-year frozen on the left, the compared field beside them, a side
// panel for the selected article, the full text of a cell, drill-down into
// details and PDFs, and a CSV export of the comparison.
class ComponentsMatrixDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComponentsMatrixDialog)

public:
    // Reads the components projection of the given records (the store's by
    // default); may throw.
    using Projection = std::function<QList<pelorin::ComponentsRow>(const QList<JournalReview> &)>;

    static constexpr int ROW_HEIGHT = 88;
    static constexpr int TITLE_WIDTH = 360;
    static constexpr int AUTHOR_YEAR_WIDTH = 220;
    static constexpr int FIELD_WIDTH = 620;

    explicit ComponentsMatrixDialog(const EvidenceContext &ctx, Projection projection = {});
    ~ComponentsMatrixDialog() override;

    // Loads the rows from the articles visible now (once, at construction).
    void refresh();

    ComponentsMatrixTableModel *model() const { return m_model; }
    QTableView *frozen_view() const { return m_frozen; }
    QTableView *main_view() const { return m_main; }
    QString compared_field() const { return m_compareKey; }
    // The displayed row selected in the views, if any.
    std::optional<int> selected_row() const;

    // The context menu of a cell of either view (selecting that row), its
    // entries wired; nullptr for an invalid cell. The caller owns it.
    QMenu *build_context_menu(QTableView *view, const QModelIndex &index);
    // Opens the full text of a cell in a modal viewer; nothing for a blank cell.
    void open_cell_text(const QModelIndex &index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build_window();
    void load_empty(const QString &message, bool warning);
    void apply_default_widths();
    void apply_column_visibility();
    void apply_focus_colours();
    void update_frozen_width();
    void update_main_stretch();
    void refresh_status();
    void select_first_row();
    void fill_detail_panel();
    void clear_detail_panel();
    void on_sort_changed();
    void on_compare_changed();
    void panel_open_details();
    void panel_open_pdf();
    void open_details(qint64 article_id);
    void open_pdf(qint64 article_id);
    void export_csv();

    EvidenceContext m_ctx;
    Projection m_projection;
    QString m_compareKey = field_key::research_problem.toString();

    ComponentsMatrixTableModel *m_model = nullptr;
    QComboBox *m_compare = nullptr;
    QComboBox *m_sort = nullptr;
    QTableView *m_frozen = nullptr;
    QTableView *m_main = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_author = nullptr;
    QLabel *m_field = nullptr;
    QLabel *m_fieldStatus = nullptr;
    QPlainTextEdit *m_preview = nullptr;
};

} // namespace pelorin::ui
