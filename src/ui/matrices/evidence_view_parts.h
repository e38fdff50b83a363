#pragma once

#include "common/style.h"
#include "common/wait_cursor.h"
#include "matrices/evidence_context.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAbstractItemModel;
class QApplication;
class QComboBox;
class QLabel;
class QStackedWidget;
class QTableView;
class QWidget;

// Pieces shared by the synthesis matrix and the overlap grid: the look of the
// table and the summary chips, the occurrence picker, the empty-state page,
// the busy state and the CSV export of what the table shows.
namespace pelorin::ui::evidence_view {

// The orange of populated cells and the colours around it.
inline QColor heat_colour(int alpha)
{
    return style::evidence_heat(alpha);
}
inline QColor label_column_background()
{
    return style::evidence_label_column_background();
}
inline QColor populated_text_colour()
{
    return style::evidence_populated_text();
}

// The style sheet of both views (table, headers, chips, messages, empty state).
QString view_style_sheet();

// The occurrence picker: "All", "2+", "3+", "5+", each carrying its minimum count.
QComboBox *make_occurrence_picker(QWidget *parent);
// The minimum count of the picker's current choice (at least 1).
int picker_minimum(const QComboBox *picker);

// A summary chip: a centred rich-text label titled over its value.
QLabel *make_chip(const QString &title, int minimum_width, QWidget *parent);
void set_chip_value(QLabel *chip, const QString &value);

// The two pages of a view's stack: a centred title over a text, with equal
// stretch above and below.
struct EmptyState
{
    QWidget *page = nullptr;
    QLabel *title = nullptr;
    QLabel *text = nullptr;

    void show(QStackedWidget *stack, const QString &title_text, const QString &body) const;
};
EmptyState make_empty_state(QWidget *parent);

// Read-only, single-cell selection, per-pixel scrolling, left-aligned header
// sections that neither move nor stretch the last column.
void configure_matrix_table(QTableView *table);

// Fits every row's height to its contents. Cells hold one line (no word
// wrap), so all rows fit the same height: a few rows are measured and the
// height is given to all at once, which stays fast for hundreds of rows.
void fit_row_heights(QTableView *table);

// Disables the given widgets for its lifetime, and shows the wait cursor
// meanwhile unless told not to (a build on a worker shows its own progress).
class BusyState final
{
public:
    explicit BusyState(QList<QWidget *> widgets, bool wait_cursor = true);
    ~BusyState();
    BusyState(const BusyState &) = delete;
    BusyState &operator=(const BusyState &) = delete;

private:
    QList<QWidget *> m_widgets;
    std::optional<WaitCursor> m_waitCursor;
};

// The window a view dialog belongs to: the context's parent, none on macOS.
QWidget *dialog_parent(const EvidenceContext &ctx);
// The visible records; a missing or failing provider gives none.
QList<JournalReview> visible_records(const EvidenceContext &ctx);
// The context's PDF opener, or the store's when the context has none.
std::function<bool(qint64)> pdf_opener(const EvidenceContext &ctx);

// The header texts and every row's display texts of a table model.
QList<QStringList> model_rows_for_csv(const QAbstractItemModel &model);

// Asks for a file and writes rows to it as CSV. With no row below the header
// it shows "Nothing to export."; a failed write shows a warning naming what
// (e.g. "Synthesis Matrix") with the reason.
void export_csv(QWidget *parent, const QList<QStringList> &rows, const QString &what, const QString &proposed_name);

} // namespace pelorin::ui::evidence_view
