#include "shell/resources_menu.h"

#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "desktop/system_open.h"
#include "shell/custom_link_widget.h"
#include "shell/user_link_dialog.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <QWidgetAction>

namespace pelorin::ui {

const QList<ResourceLink> &fixed_resource_links()
{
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
        connect(action, &QAction::triggered, this, [url = link.url] { open_url(QUrl(url)); });
    }
    m_menu->addSeparator();
    m_customMenu = m_menu->addMenu(QStringLiteral("Custom Links"));
    m_customMenu->setObjectName(QStringLiteral("custom_links_menu"));

    load_custom_links();
    refresh_custom_links_menu();
}

void ResourcesMenu::load_custom_links()
{
    m_links = CustomLinkList(read_custom_links(custom_links_path()));
}

void ResourcesMenu::save_custom_links()
{
    write_custom_links(custom_links_path(), m_links.links());
}

void ResourcesMenu::refresh_custom_links_menu()
{
    // The request may come from a widget inside the submenu, so the old
    // entries go once control is back in the event loop.
    const QList<QAction *> old = m_customMenu->actions();
    for (QAction *action : old) {
        m_customMenu->removeAction(action);
        action->deleteLater();
    }
    for (const CustomLink &link : m_links.links()) {
        auto *action = new QWidgetAction(m_customMenu);
        auto *widget = new CustomLinkWidget(
            link.title, link.url,
            [this](const QString &oldTitle, const QString &title, const QString &url) {
                edit_custom_link(oldTitle, title, url);
            },
            [this](const QString &title) { delete_custom_link(title); }, m_customMenu);
        action->setDefaultWidget(widget);
        m_customMenu->addAction(action);
    }
}

void ResourcesMenu::add_custom_link()
{
    show_dialog_with_overlay(m_parent, [this]() -> QDialog * {
        auto *dialog = new UserLinkDialog(m_parent);
        connect(dialog, &QDialog::accepted, this, [this, dialog] {
            const auto [title, url] = dialog->get_data();
            finish_add(title, url);
        });
        return dialog;
    });
}

void ResourcesMenu::finish_add(const QString &title, const QString &url)
{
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
    if (!m_links.edit(old_title, new_title, new_url))
        return;
    save_custom_links();
    refresh_custom_links_menu();
}

void ResourcesMenu::delete_custom_link(const QString &title)
{
    m_links.remove(title);
    save_custom_links();
    refresh_custom_links_menu();
}

} // namespace pelorin::ui
