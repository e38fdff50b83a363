#pragma once

#include "evidence/overlap_grid.h"
#include "matrices/evidence_context.h"
#include "matrices/evidence_view_parts.h"

#include <QDialog>
#include <QHash>
#include <QList>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace pelorin::ui {

class OverlapGridTableModel;

// Compares every pair of visible sources on the extracted values they share,
// as a square heat-shaded table narrowed by an occurrence threshold.
class OverlapGridDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlapGridDialog)

public:
    explicit OverlapGridDialog(const EvidenceContext &ctx);

    OverlapGridTableModel *model() const { return m_model; }
    const QList<QAction *> &field_actions() const { return m_fieldActions; }

    void build_overlap();
    void open_cell(const QModelIndex &index);
    void export_csv();

private:
    void update_fields_button();
    void on_occurrences_changed();
    void update_chips();
    void reset_chips();
    void size_columns();
    void show_table();
    void show_empty(const QString &title, const QString &text);
    void build_from_rows(const QList<ArticleForMatrix> &rows, const QStringList &fields);

    EvidenceContext m_ctx;
    QHash<qint64, ArticleForOverlap> m_articles;

    OverlapGridTableModel *m_model = nullptr;
    QPushButton *m_build = nullptr;
    QToolButton *m_fields = nullptr;
    QList<QAction *> m_fieldActions;
    QComboBox *m_occurrencePicker = nullptr;
    QPushButton *m_export = nullptr;
    QList<QLabel *> m_chips;
    QStackedWidget *m_stack = nullptr;
    evidence_view::EmptyState m_empty;
    QTableView *m_table = nullptr;
};

} // namespace pelorin::ui
