#pragma once

#include "workspace/custom_links.h"

#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace pelorin::ui {

class CustomLinkWidget;

// A fixed web service of the Resources menu.
struct ResourceLink
{
    QString label;
    QString object_name;
    QString url;
};

// The seven scholarly services, in menu order.
const QList<ResourceLink> &fixed_resource_links();

// The "Resources" menu: the fixed services, a separator and the "Custom
// Links" submenu of the user's own links. The list in memory is the
// authority while the program runs; the file is read once, here, and
// rewritten after every add, edit and delete.
//
// The submenu's entries are made when it is about to show, and only the
// first MAX_MENU_LINKS of them; a longer list ends in "More…", which opens
// the whole list in a searchable window. An empty list shows one disabled
// entry, so the submenu never opens empty. The entries work from the
// keyboard: Return opens the current one, the context-menu key or
// Shift+F10 offers "Edit" and "Delete".
class ResourcesMenu final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResourcesMenu)

public:
    ResourcesMenu(QMenuBar *menu_bar, QWidget *parent);

    QMenu *menu() const { return m_menu; }
    QMenu *custom_links_menu() const { return m_customMenu; }
    const QList<CustomLink> &custom_links() const { return m_links.links(); }

    // "Add Custom Link": asks for a link and adds it under the duplicate rules.
    void add_custom_link();
    // The link widgets' callbacks.
    void edit_custom_link(const QString &old_title, const QString &new_title, const QString &new_url);
    void delete_custom_link(const QString &title);

    void load_custom_links();
    void save_custom_links();
    // Rebuilds the submenu now when it is open, else when it next shows.
    void refresh_custom_links_menu();
    // Makes the submenu's entries if they are out of date.
    void ensure_custom_links_menu();

    // "More…": every link in a searchable window (Open, Edit, Delete).
    void show_all_links();

    static constexpr int MAX_MENU_LINKS = 50;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish_add(const QString &title, const QString &url);
    void build_custom_links_menu();
    static CustomLinkWidget *link_widget(QAction *action);

    QWidget *m_parent;
    QMenu *m_menu = nullptr;
    QMenu *m_customMenu = nullptr;
    CustomLinkList m_links;
    bool m_menuDirty = true;
};

} // namespace pelorin::ui
