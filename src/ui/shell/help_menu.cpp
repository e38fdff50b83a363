/*
 * Builds the Help menu on the given menu bar: About, Disclaimer, a separator, then two entries
 * that open a support mail. Each action's triggered signal is connected with parent as context, so
 * the connections end when parent is destroyed. About shows an information prompt; Disclaimer
 * shows a new DisclaimerDialog through the overlay helper; the mail entries build mailto links and
 * hand them to the system opener.
 */
#include "shell/help_menu.h"

#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "desktop/system_open.h"
#include "shell/disclaimer_dialog.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

namespace pelorin::ui {

namespace {

QAction *add_entry(QMenu *menu, const QString &text, const QString &object_name)
{
    // The object name lets the action be looked up by name.
    QAction *action = menu->addAction(text);
    action->setObjectName(object_name);
    return action;
}

} // namespace

QString support_mail_link(const QString &encoded_subject)
{
    // The subject is appended as given, so it must already be percent-encoded. For example,
    // "I%20have%20an%20Idea" yields mailto:, then the support address, then
    // ?subject=I%20have%20an%20Idea.
    return QStringLiteral("mailto:") + SUPPORT_EMAIL + QStringLiteral("?subject=") + encoded_subject;
}

QMenu *create_help_menu(QMenuBar *menu_bar, QWidget *parent)
{
    QMenu *menu = menu_bar->addMenu(QStringLiteral("&Help"));
    menu->setObjectName(QStringLiteral("help_menu"));

    QObject::connect(add_entry(menu, QStringLiteral("&About"), QStringLiteral("action_about")), &QAction::triggered,
        parent, [parent] { show_about_dialog(parent); });
    QObject::connect(add_entry(menu, QStringLiteral("&Disclaimer"), QStringLiteral("action_disclaimer")),
        &QAction::triggered, parent, [parent] { show_disclaimer(parent); });
    menu->addSeparator();
    QObject::connect(add_entry(menu, QStringLiteral("&Contact support"), QStringLiteral("action_contact_support")),
        &QAction::triggered, parent,
        [] { open_url(QUrl(support_mail_link(QStringLiteral("Assistance%20required")))); });
    QObject::connect(add_entry(menu, QStringLiteral("&Have an Idea?"), QStringLiteral("action_have_an_idea")),
        &QAction::triggered, parent, [] { open_url(QUrl(support_mail_link(QStringLiteral("I%20have%20an%20Idea")))); });
    return menu;
}

void show_about_dialog(QWidget *parent)
{
    Prompts::information(parent, QStringLiteral("About Pelorin"),
        QStringLiteral("Pelorin v 1.0.0.2\n"
                       "Your Literature Review Assistant\n\n"
                       "Turning dense literature into clear insight.\n\n"
                       "Developed by Morvath Digital Hub, supported by Morvath Consulting.\n"
                       "Support: ")
            + SUPPORT_EMAIL);
}

void show_disclaimer(QWidget *parent)
{
    // The factory builds a fresh dialog on each call, so every menu use shows a new disclaimer
    // with its default timer.
    show_dialog_with_overlay(parent, [parent]() -> QDialog * { return new DisclaimerDialog(parent); });
}

} // namespace pelorin::ui
