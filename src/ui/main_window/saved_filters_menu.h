#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QMenu;

namespace pelorin::ui {

using ApplyFilterCallback = std::function<void(const QString &)>;
using RefreshCallback = std::function<void()>;

// The "My Searches" menu, built afresh from the saved-searches file: one
// entry per saved search (rows with a "Remove" context menu on Windows and
// Linux; plain entries after "Manage Saved Searches…" on macOS), then a
// separator and "Clear Filter". The menu is a child of parent.
QMenu *create_saved_filters_menu(
    QWidget *parent, ApplyFilterCallback apply_filter_callback, RefreshCallback refresh_callback);

// At most this many saved searches are menu entries; a longer list ends in
// "More…", which opens every one in a searchable window.
inline constexpr int MAX_MENU_SEARCHES = 50;

// Puts the text into the main window's filter field and calls the callback.
void apply_saved_filter_from_menu(QMenu *menu, const QString &text, const ApplyFilterCallback &apply_filter_callback);
// The same for the given main window.
void apply_saved_filter_in_window(
    QWidget *window, const QString &text, const ApplyFilterCallback &apply_filter_callback);

// "More…": every saved search in a searchable window, with "Apply" (also
// Return or a double-click) and "Remove" (asked first, then the menu is
// rebuilt).
void show_all_saved_filters(
    QWidget *parent, const ApplyFilterCallback &apply_filter_callback, const RefreshCallback &refresh_callback);

// One saved search embedded in the menu: a left click applies it, a right
// click offers "Remove".
class FilterItemWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilterItemWidget)

public:
    FilterItemWidget(const QString &text, QMenu *menu, ApplyFilterCallback apply_filter_callback,
        RefreshCallback refresh_callback, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    // The "Remove" entry of the context menu: asks, removes on Yes, and
    // rebuilds the menu whatever the answer.
    void remove_with_question();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QString m_text;
    QMenu *m_menu;
    QLabel *m_label;
    ApplyFilterCallback m_apply;
    RefreshCallback m_refresh;
};

// The manage dialog of the macOS menu: the saved searches with "Remove" and
// "Close".
class ManageSavedFiltersDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ManageSavedFiltersDialog)

public:
    ManageSavedFiltersDialog(RefreshCallback refresh_callback, QWidget *parent = nullptr);

private:
    void remove_current();

    QListWidget *m_list;
    RefreshCallback m_refresh;
};

} // namespace pelorin::ui
