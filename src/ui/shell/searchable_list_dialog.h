#pragma once

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QListView;
class QPushButton;
class QSortFilterProxyModel;
class QStringListModel;
class QVBoxLayout;
class QHBoxLayout;

namespace pelorin::ui {

// A list too long for a menu, with a field that narrows it as the user
// types (case-insensitive, anywhere in the entry). Return or a double-click
// on an entry emits activated with the entry's index in the full list. The
// caller adds its own buttons, which act on current_index().
class SearchableListDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchableListDialog)

public:
    SearchableListDialog(const QString &title, const QStringList &entries, QWidget *parent = nullptr);

    QLineEdit *filter_edit() const { return m_filter; }
    QListView *list_view() const { return m_view; }
    // Replaces the entries, keeping the filter text.
    void set_entries(const QStringList &entries);
    // The full-list index of the selected entry, or -1.
    int current_index() const;
    // Selects the entry with that full-list index, if it is shown.
    void select_index(int index);
    // Adds a button to the row above "Close"; it is enabled only while an
    // entry is selected when needs_selection is true.
    QPushButton *add_button(const QString &text, const char *object_name, bool needs_selection = true);

Q_SIGNALS:
    void activated(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update_buttons();

    QLineEdit *m_filter = nullptr;
    QListView *m_view = nullptr;
    QStringListModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QHBoxLayout *m_buttons = nullptr;
    QList<QPushButton *> m_selectionButtons;
};

} // namespace pelorin::ui
