/*
 * Builds the Resources menu on the menu bar and keeps the user's custom links behind its submenu.
 * The constructor adds one action per fixed service, then the submenu, whose entries are rebuilt
 * lazily. Every add, edit, delete or load sets m_menuDirty, and the submenu's aboutToShow, or an
 * immediate refresh while it is open, then calls build_custom_links_menu. Every change goes to
 * m_links first; save_custom_links then rewrites the file, and the submenu is marked for
 * rebuilding. Each link entry is a CustomLinkWidget whose callbacks lead back to edit_custom_link
 * and delete_custom_link, and the searchable window behind "More…" uses the same two methods.
 */
#include "shell/resources_menu.h"

#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "desktop/system_open.h"
#include "shell/custom_link_widget.h"
#include "shell/searchable_list_dialog.h"
#include "shell/user_link_dialog.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QUrl>
#include <QWidgetAction>

#include <algorithm>
#include <optional>

namespace pelorin::ui {

const QList<ResourceLink> &fixed_resource_links()
{
    // A function-local static, built on first call and shared by every caller; each entry is
    // label, object name and URL, in menu order.
    static const QList<ResourceLink> links = {
        {QStringLiteral("Google Scholar"), QStringLiteral("action_resource_google_scholar"),
            QStringLiteral("https://scholar.google.com/")},
        {QStringLiteral("ResearchGate"), QStringLiteral("action_resource_researchgate"),
            QStringLiteral("https://www.researchgate.net/")},
        {QStringLiteral("JSTOR"), QStringLiteral("action_resource_jstor"), QStringLiteral("https://www.jstor.org/")},
        {QStringLiteral("CORE"), QStringLiteral("action_resource_core"), QStringLiteral("https://core.ac.uk/")},
        {QStringLiteral("SpringerLink"), QStringLiteral("action_resource_springerlink"),
            QStringLiteral("https://link.springer.com/")},
        {QStringLiteral("ScienceDirect"), QStringLiteral("action_resource_sciencedirect"),
            QStringLiteral("https://www.sciencedirect.com/")},
        {QStringLiteral("DOAJ (Directory of Open Access Journals)"), QStringLiteral("action_resource_doaj"),
            QStringLiteral("https://doaj.org/")},
    };
    return links;
}

ResourcesMenu::ResourcesMenu(QMenuBar *menu_bar, QWidget *parent)
    : QObject(parent)
    , m_parent(parent)
{
    m_menu = menu_bar->addMenu(QStringLiteral("Res&ources"));
    m_menu->setObjectName(QStringLiteral("resources_menu"));
    for (const ResourceLink &link : fixed_resource_links()) {
        QAction *action = m_menu->addAction(link.label);
        action->setObjectName(link.object_name);
        // Each action captures its own URL string by value, so the lambda does not refer back into
        // the list.
        connect(action, &QAction::triggered, this, [url = link.url] { open_url(QUrl(url)); });
    }
    m_menu->addSeparator();
    m_customMenu = m_menu->addMenu(QStringLiteral("Custom Links"));
    m_customMenu->setObjectName(QStringLiteral("custom_links_menu"));
    // The filter catches the context-menu keys on the submenu; see eventFilter.
    m_customMenu->installEventFilter(this);
    // Entries are built only when the submenu is about to show and only if they are marked stale,
    // so nothing is built until the user first opens it.
    connect(m_customMenu, &QMenu::aboutToShow, this, &ResourcesMenu::ensure_custom_links_menu);
    // Hover moves the highlight between link widgets: the hovered action's widget becomes active
    // and every other one inactive. Plain actions such as "More…" have no widget and are skipped.
    connect(m_customMenu, &QMenu::hovered, this, [this](QAction *current) {
        for (QAction *action : m_customMenu->actions())
            if (auto *widget = link_widget(action))
                widget->set_active(action == current);
    });

    // Only the file is read here; the entries are made when first shown.
    load_custom_links();
}

CustomLinkWidget *ResourcesMenu::link_widget(QAction *action)
{
    // Separators, "More…" and the placeholder are plain actions, so the cast fails and nullptr
    // comes back; a null action, as activeAction() gives with nothing current, also yields
    // nullptr.
    auto *widgetAction = qobject_cast<QWidgetAction *>(action);
    return widgetAction ? qobject_cast<CustomLinkWidget *>(widgetAction->defaultWidget()) : nullptr;
}

void ResourcesMenu::load_custom_links()
{
    // Replaces the whole in-memory list with the file's content and marks the submenu stale, so
    // the next show rebuilds from it.
    m_links = CustomLinkList(read_custom_links(custom_links_path()));
    m_menuDirty = true;
}

void ResourcesMenu::save_custom_links()
{
    // Writes the full current list, not just the last change.
    write_custom_links(custom_links_path(), m_links.links());
}

void ResourcesMenu::refresh_custom_links_menu()
{
    // Set even while the menu is open, because ensure_custom_links_menu builds only when this flag
    // is set.
    m_menuDirty = true;
    // An open submenu is rebuilt at once so the change shows; otherwise the rebuild waits for the
    // next aboutToShow.
    if (m_customMenu->isVisible())
        ensure_custom_links_menu();
}

void ResourcesMenu::ensure_custom_links_menu()
{
    if (m_menuDirty)
        build_custom_links_menu();
}

void ResourcesMenu::build_custom_links_menu()
{
    // Cleared first, so a change made during or after this build marks the menu stale again.
    m_menuDirty = false;
    // The request may come from a widget inside the submenu, so the old
    // entries go once control is back in the event loop.
    const QList<QAction *> old = m_customMenu->actions();
    for (QAction *action : old) {
        m_customMenu->removeAction(action);
        action->deleteLater();
    }
    const QList<CustomLink> &links = m_links.links();
    if (links.isEmpty()) {
        // An empty popup is never mapped by some window systems and then
        // never shows again: the submenu always holds an entry.
        QAction *none = m_customMenu->addAction(QStringLiteral("No custom links yet"));
        none->setObjectName(QStringLiteral("custom_links_none"));
        none->setEnabled(false);
        return;
    }
    // At most MAX_MENU_LINKS entries: with 120 links, 50 widgets are made and "More…" stands for
    // all 120.
    const qsizetype shown = std::min<qsizetype>(links.size(), MAX_MENU_LINKS);
    for (qsizetype i = 0; i < shown; ++i) {
        const CustomLink &link = links.at(i);
        // Each entry is a QWidgetAction owned by the submenu, holding a CustomLinkWidget for one
        // link.
        auto *action = new QWidgetAction(m_customMenu);
        action->setText(link.title);
        auto *widget = new CustomLinkWidget(
            link.title, link.url,
            [this](const QString &oldTitle, const QString &title, const QString &url) {
                edit_custom_link(oldTitle, title, url);
            },
            [this](const QString &title) { delete_custom_link(title); }, m_customMenu);
        action->setDefaultWidget(widget);
        // Return on the current entry triggers its action.
        connect(action, &QAction::triggered, widget, &CustomLinkWidget::open_link);
        m_customMenu->addAction(action);
    }
    // "More…" appears only when links were cut off.
    if (links.size() > shown) {
        m_customMenu->addSeparator();
        QAction *more = m_customMenu->addAction(QStringLiteral("More…"));
        more->setObjectName(QStringLiteral("custom_links_more"));
        more->setToolTip(QStringLiteral("All %1 custom links").arg(links.size()));
        // Queued, so show_all_links runs from the event loop after the trigger's emission has
        // returned, not with its modal loop nested inside that emission.
        connect(more, &QAction::triggered, this, &ResourcesMenu::show_all_links, Qt::QueuedConnection);
    }
}

bool ResourcesMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_customMenu && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool contextKey
            = key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier));
        // Key_Menu, or Shift+F10, opens the current link's own menu.
        if (contextKey) {
            if (CustomLinkWidget *widget = link_widget(m_customMenu->activeAction()))
                widget->show_context_menu_from_keyboard();
            // The key is consumed even when the current entry is no link widget, so the submenu
            // never handles it itself.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ResourcesMenu::show_all_links()
{
    // Titles are listed in m_links order, so an index from the dialog is also an index into
    // m_links.links().
    QStringList titles;
    titles.reserve(m_links.links().size());
    for (const CustomLink &link : m_links.links())
        titles.append(link.title);
    SearchableListDialog dialog(QStringLiteral("Custom Links"), titles, m_parent);
    dialog.setObjectName(QStringLiteral("all_custom_links_dialog"));
    // All three buttons keep the default needs_selection, so they are disabled while no entry is
    // selected.
    QPushButton *open = dialog.add_button(QStringLiteral("Open"), "openButton");
    QPushButton *edit = dialog.add_button(QStringLiteral("Edit"), "editButton");
    QPushButton *remove = dialog.add_button(QStringLiteral("Delete"), "deleteButton");
    // Reads the list afresh on each call and checks the bounds, so it returns nothing when no
    // entry is selected or the list has shrunk below the index.
    const auto current = [this, &dialog]() -> std::optional<CustomLink> {
        const int index = dialog.current_index();
        if (index < 0 || index >= m_links.links().size())
            return std::nullopt;
        return m_links.links().at(index);
    };
    // After an edit or delete the entries are rebuilt from m_links; set_entries keeps the filter
    // text and clamps the selection.
    const auto reload = [this, &dialog] {
        QStringList now;
        for (const CustomLink &link : m_links.links())
            now.append(link.title);
        dialog.set_entries(now);
    };
    // Closes the window before opening the link, and does nothing when no entry is selected.
    const auto open_current = [&dialog, current] {
        if (const std::optional<CustomLink> link = current()) {
            dialog.accept();
            open_url(QUrl(link->url));
        }
    };
    // Return or a double-click in the list acts as Open.
    connect(&dialog, &SearchableListDialog::activated, &dialog, open_current);
    connect(open, &QPushButton::clicked, &dialog, open_current);
    connect(edit, &QPushButton::clicked, &dialog, [this, &dialog, current, reload] {
        const std::optional<CustomLink> link = current();
        if (!link)
            return;
        // The editor is modal over the list window and starts filled with the link's current title
        // and URL.
        UserLinkDialog editor(&dialog);
        editor.title_edit()->setText(link->title);
        editor.url_edit()->setText(link->url);
        if (editor.exec() != QDialog::Accepted)
            return;
        const auto [title, url] = editor.get_data();
        // Blank values leave the link untouched.
        if (title.isEmpty() || url.isEmpty())
            return;
        // Changes the link found by its old title; this also saves the file and refreshes the
        // submenu.
        edit_custom_link(link->title, title, url);
        reload();
    });
    connect(remove, &QPushButton::clicked, &dialog, [this, &dialog, current, reload] {
        const std::optional<CustomLink> link = current();
        if (!link)
            return;
        // Only an explicit Yes deletes; No is the default button.
        if (Prompts::question(&dialog, QStringLiteral("Delete Link"),
                QStringLiteral("Are you sure you want to delete this link?"), QMessageBox::Yes | QMessageBox::No,
                QMessageBox::No)
            != QMessageBox::Yes)
            return;
        delete_custom_link(link->title);
        reload();
    });
    // Runs modally; the dialog and the lambdas that refer to it live on this stack frame until
    // exec returns.
    dialog.exec();
}

void ResourcesMenu::add_custom_link()
{
    // show_dialog_with_overlay gets a factory; the dialog is made on the heap with m_parent as its
    // parent.
    show_dialog_with_overlay(m_parent, [this]() -> QDialog * {
        auto *dialog = new UserLinkDialog(m_parent);
        // The link is added only when the dialog is accepted; Cancel leaves list and file
        // unchanged.
        connect(dialog, &QDialog::accepted, this, [this, dialog] {
            const auto [title, url] = dialog->get_data();
            finish_add(title, url);
        });
        return dialog;
    });
}

void ResourcesMenu::finish_add(const QString &title, const QString &url)
{
    // Only Added is saved and shown; Incomplete and Duplicate raise a warning and leave both the
    // list and the file as they were.
    switch (m_links.add(title, url)) {
    case CustomLinkList::AddResult::Incomplete:
        Prompts::warning(
            m_parent, QStringLiteral("Incomplete Data"), QStringLiteral("Please provide both a title and a URL."));
        return;
    case CustomLinkList::AddResult::Duplicate:
        Prompts::warning(m_parent, QStringLiteral("Duplicate Link"), QStringLiteral("This link already exists."));
        return;
    case CustomLinkList::AddResult::Added:
        break;
    }
    save_custom_links();
    refresh_custom_links_menu();
}

void ResourcesMenu::edit_custom_link(const QString &old_title, const QString &new_title, const QString &new_url)
{
    // When m_links reports the edit failed, nothing is written and the submenu stays as it is.
    if (!m_links.edit(old_title, new_title, new_url))
        return;
    save_custom_links();
    refresh_custom_links_menu();
}

void ResourcesMenu::delete_custom_link(const QString &title)
{
    // The file is rewritten and the submenu refreshed whatever remove did.
    m_links.remove(title);
    save_custom_links();
    refresh_custom_links_menu();
}

} // namespace pelorin::ui
