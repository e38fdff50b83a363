#pragma once

#include "store/trash.h"

#include <QDialog>
#include <QList>

class QPushButton;
class QTableWidget;

namespace pelorin::ui {

class PelorinApp;

// "Trash": the deleted articles (title, authors, year, when deleted) with
// "Restore", "Delete Permanently" and "Empty Trash".
class TrashDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TrashDialog(QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    // The trashed article of the current row, if any.
    std::optional<TrashedReview> current() const;

    void restore_selected();
    void delete_selected_permanently();
    void empty_all();

Q_SIGNALS:
    // The library's records changed (an article came back).
    void library_changed(qint64 restored_id);

private:
    void reload();

    QTableWidget *m_table = nullptr;
    QPushButton *m_restore = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_empty = nullptr;
    QList<TrashedReview> m_items;
};

// Restores a trashed article and tells the user what happened; true when it
// is back in the library (its id, possibly new, goes to restored_id).
bool restore_trashed_article(QWidget *parent, qint64 trashed_id, qint64 *restored_id = nullptr);

// File > "Trash…" of the main window.
void open_trash_window(PelorinApp *window);

} // namespace pelorin::ui
