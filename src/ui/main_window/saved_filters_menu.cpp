/*
 * Builds the "My Searches" menu from the saved-searches file, along with the windows that apply
 * and remove its entries. Every apply path ends in apply_saved_filter_in_window, which writes the
 * text into the main window's "filter_lineedit" field and hands it to the caller's apply callback.
 * Each removal goes through remove_saved_filter and then the refresh callback, when one is set,
 * which the caller uses to rebuild the menu. On Windows and Linux the entries start as plain
 * actions and are swapped for FilterItemWidget rows the first time the menu is about to show.
 */
#include "main_window/saved_filters_menu.h"

#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "config/config.h"
#include "shell/searchable_list_dialog.h"
#include "util/platform.h"
#include "workspace/saved_filters.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace pelorin::ui {

namespace {

// Walks up the parent chain to the first QMainWindow. Without one it falls back to start's direct
// parent if that is a widget, so a menu parented straight to a dialog yields that dialog. A null
// start gives null.
QWidget *owning_window(QObject *start)
{
    for (QObject *object = start; object; object = object->parent()) {
        if (auto *window = qobject_cast<QMainWindow *>(object))
            return window;
    }
    return start ? qobject_cast<QWidget *>(start->parent()) : nullptr;
}

void close_menu_chain(QMenu *menu)
{
    // Hides this menu and every QMenu among its ancestors, so a click on a row in a submenu also
    // closes the menus it was opened from.
    for (QObject *object = menu; object; object = object->parent()) {
        if (auto *m = qobject_cast<QMenu *>(object))
            m->hide();
    }
}

} // namespace

void apply_saved_filter_from_menu(QMenu *menu, const QString &text, const ApplyFilterCallback &apply_filter_callback)
{
    apply_saved_filter_in_window(owning_window(menu), text, apply_filter_callback);
}

void apply_saved_filter_in_window(
    QWidget *window, const QString &text, const ApplyFilterCallback &apply_filter_callback)
{
    // With no window, or no field named "filter_lineedit" in it, the text reaches only the
    // callback.
    if (window) {
        if (auto *field = window->findChild<QLineEdit *>(QStringLiteral("filter_lineedit"))) {
            // With a callback the field only shows the text: its change
            // signal would apply the same filter a second time.
            const QSignalBlocker blocker(apply_filter_callback ? field : nullptr);
            // A blocker on a null object blocks nothing, so without a callback the field's own
            // change signal is what applies the filter.
            field->setText(text);
        }
    }
    if (apply_filter_callback)
        apply_filter_callback(text);
}

FilterItemWidget::FilterItemWidget(const QString &text, QMenu *menu, ApplyFilterCallback apply_filter_callback,
    RefreshCallback refresh_callback, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_menu(menu)
    , m_label(new QLabel(text, this))
    , m_apply(std::move(apply_filter_callback))
    , m_refresh(std::move(refresh_callback))
{
    setObjectName(QStringLiteral("filter_item_widget"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 2, 5, 2);
    layout->addWidget(m_label);
    setStyleSheet(QStringLiteral("QWidget { border: none; background: transparent; }"));
}

void FilterItemWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The text, menu and callback are copied to locals first, so nothing after the menus are
        // hidden reads this widget's members.
        const QString text = m_text;
        QMenu *menu = m_menu;
        const ApplyFilterCallback apply = m_apply;
        close_menu_chain(menu);
        apply_saved_filter_from_menu(menu, text, apply);
        event->accept();
        return;
    }
    // A right press is accepted here and kept from the base handler. The right click's menu comes
    // from contextMenuEvent instead.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FilterItemWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // The local menu's exec blocks until it closes. Only choosing "Remove" acts; dismissing the
    // menu does nothing.
    QMenu context(this);
    QAction *remove = context.addAction(QStringLiteral("Remove"));
    if (context.exec(event->globalPos()) == remove)
        remove_with_question();
    event->accept();
}

void FilterItemWidget::remove_with_question()
{
    QWidget *window = owning_window(m_menu);
    // The question is parented to the main window only while that window is visible; otherwise it
    // is parented to this row, so the prompt always has an owner.
    QWidget *parent = (window && window->isVisible()) ? window : this;
    const QMessageBox::StandardButton answer = Prompts::question(parent, QStringLiteral("Remove Filter"),
        QStringLiteral("Are you sure you want to remove '%1'?").arg(m_text), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No);
    if (answer == QMessageBox::Yes)
        remove_saved_filter(m_text);
    if (m_refresh)
        m_refresh();
}

ManageSavedFiltersDialog::ManageSavedFiltersDialog(RefreshCallback refresh_callback, QWidget *parent)
    : QDialog(parent)
    , m_list(new QListWidget(this))
    , m_refresh(std::move(refresh_callback))
{
    setWindowTitle(QStringLiteral("Manage Saved Searches"));
    setModal(true);
    resize(420, 280);
    m_list->addItems(load_saved_filters());
    auto *removeButton = new QPushButton(QStringLiteral("Remove"), this);
    auto *closeButton = new QPushButton(QStringLiteral("Close"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(removeButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    connect(removeButton, &QPushButton::clicked, this, &ManageSavedFiltersDialog::remove_current);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
}

void ManageSavedFiltersDialog::remove_current()
{
    QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    const QString text = item->text();
    // Any answer other than Yes, including closing the prompt, leaves the search in place.
    if (Prompts::question(this, QStringLiteral("Remove saved search"), QStringLiteral("Remove '%1'?").arg(text))
        != QMessageBox::Yes)
        return;
    remove_saved_filter(text);
    // takeItem detaches the row and gives up ownership of it, so the row is deleted here.
    delete m_list->takeItem(m_list->row(item));
    if (m_refresh)
        m_refresh();
}

void show_all_saved_filters(
    QWidget *parent, const ApplyFilterCallback &apply_filter_callback, const RefreshCallback &refresh_callback)
{
    // Applying uses the main window when one is found, else parent itself, and the filter field is
    // searched for there.
    QWidget *window = owning_window(parent);
    if (!window)
        window = parent;
    QStringList filters = load_saved_filters();
    // filters must stay in step with the dialog's entries, because the dialog reports a row index
    // that is looked up in this list.
    SearchableListDialog dialog(QStringLiteral("Saved Searches"), filters, parent);
    dialog.setObjectName(QStringLiteral("all_saved_searches_dialog"));
    QPushButton *apply = dialog.add_button(QStringLiteral("Apply"), "applyButton");
    QPushButton *remove = dialog.add_button(QStringLiteral("Remove"), "removeButton");
    // Both lambdas capture the locals by reference, which holds because dialog.exec() below blocks
    // until the dialog closes. An index of -1 (nothing selected), or one past the end of the list,
    // does nothing.
    const auto apply_current = [&] {
        const int index = dialog.current_index();
        if (index < 0 || index >= filters.size())
            return;
        dialog.accept();
        apply_saved_filter_in_window(window, filters.at(index), apply_filter_callback);
    };
    QObject::connect(&dialog, &SearchableListDialog::activated, &dialog, apply_current);
    QObject::connect(apply, &QPushButton::clicked, &dialog, apply_current);
    QObject::connect(remove, &QPushButton::clicked, &dialog, [&] {
        const int index = dialog.current_index();
        if (index < 0 || index >= filters.size())
            return;
        const QString text = filters.at(index);
        if (Prompts::question(&dialog, QStringLiteral("Remove Filter"),
                QStringLiteral("Are you sure you want to remove '%1'?").arg(text), QMessageBox::Yes | QMessageBox::No,
                QMessageBox::No)
            != QMessageBox::Yes)
            return;
        remove_saved_filter(text);
        // After a removal the list is reread and pushed into the dialog, so the indices of later
        // clicks match the new entries.
        filters = load_saved_filters();
        dialog.set_entries(filters);
        if (refresh_callback)
            refresh_callback();
    });
    dialog.exec();
}

QMenu *create_saved_filters_menu(
    QWidget *parent, ApplyFilterCallback apply_filter_callback, RefreshCallback refresh_callback)
{
    auto *menu = new QMenu(QStringLiteral("&My Searches"), parent);
    menu->setObjectName(QStringLiteral("my_searches_menu"));
    // A long list shows its first entries and "More…", which opens all of
    // them in a searchable window: a menu entry costs a widget, and adding
    // entries to a menu grows with the square of their number.
    QStringList filters = load_saved_filters();
    // Example: 120 saved searches keep the first 50 as entries and add "More…". Exactly 50 keep
    // all of them and add no "More…".
    const bool more = filters.size() > MAX_MENU_SEARCHES;
    if (more)
        filters.resize(MAX_MENU_SEARCHES);

    if (platform::is_macos()) {
        QAction *manage = menu->addAction(QStringLiteral("Manage Saved Searches…"));
        manage->setObjectName(QStringLiteral("action_manage_saved_searches"));
        // The manage dialog is built inside show_dialog_with_overlay's factory, parented to
        // parent, and given the refresh callback so that its removals rebuild the menu.
        QObject::connect(manage, &QAction::triggered, menu, [parent, refresh_callback] {
            show_dialog_with_overlay(parent, [parent, refresh_callback]() -> QDialog * {
                return new ManageSavedFiltersDialog(refresh_callback, parent);
            });
        });
        menu->addSeparator();
        for (const QString &text : filters) {
            QAction *entry = menu->addAction(text);
            QObject::connect(entry, &QAction::triggered, menu, [menu, text, apply_filter_callback] {
                apply_saved_filter_from_menu(menu, text, apply_filter_callback);
            });
        }
    } else {
        // Plain entries stand in for the rows until the menu is first about
        // to show: a file of thousands of saved searches must not cost a
        // widget per entry at every start and every rebuild of the menu.
        QList<QAction *> placeholders;
        placeholders.reserve(filters.size());
        for (const QString &text : filters)
            placeholders.append(menu->addAction(text));
        QObject::connect(
            menu, &QMenu::aboutToShow, menu, [menu, placeholders, apply_filter_callback, refresh_callback]() mutable {
                for (QAction *placeholder : std::as_const(placeholders)) {
                    auto *row = new QWidgetAction(menu);
                    row->setText(placeholder->text());
                    row->setDefaultWidget(
                        new FilterItemWidget(placeholder->text(), menu, apply_filter_callback, refresh_callback));
                    // The row is inserted before its placeholder to keep the order. The
                    // placeholder is then removed and deleted, so the menu holds only the row.
                    menu->insertAction(placeholder, row);
                    menu->removeAction(placeholder);
                    delete placeholder;
                }
                placeholders.clear();
            });
    }

    if (more) {
        QAction *all = menu->addAction(QStringLiteral("More…"));
        all->setObjectName(QStringLiteral("action_more_saved_filters"));
        // The connection is queued, so show_all_saved_filters runs from the event loop after the
        // triggered signal has been handled, rather than inside that handling.
        QObject::connect(
            all, &QAction::triggered, menu,
            [parent, apply_filter_callback, refresh_callback] {
                show_all_saved_filters(parent, apply_filter_callback, refresh_callback);
            },
            Qt::QueuedConnection);
    }

    menu->addSeparator();
    QAction *clear = menu->addAction(QStringLiteral("Clear Filter"));
    clear->setObjectName(QStringLiteral("action_clear_saved_filter"));
    // Clearing applies an empty string through the same path, which also empties the filter field.
    QObject::connect(clear, &QAction::triggered, menu,
        [menu, apply_filter_callback] { apply_saved_filter_from_menu(menu, QString(), apply_filter_callback); });
    return menu;
}

} // namespace pelorin::ui
