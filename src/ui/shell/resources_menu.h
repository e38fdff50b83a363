#pragma once

#include "workspace/custom_links.h"

#include <QList>
#include <QObject>
#include <QString>

class QMenu;
class QMenuBar;
class QWidget;

namespace pelorin::ui {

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
    void refresh_custom_links_menu();

private:
    void finish_add(const QString &title, const QString &url);

    QWidget *m_parent;
    QMenu *m_menu = nullptr;
    QMenu *m_customMenu = nullptr;
    CustomLinkList m_links;
};

} // namespace pelorin::ui
