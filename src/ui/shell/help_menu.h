#pragma once

#include <QString>

class QMenu;
class QMenuBar;
class QWidget;

namespace pelorin::ui {

// Where "Contact support" and "Have an Idea?" write to.
inline const QString SUPPORT_EMAIL = QStringLiteral("support@morvath.com");

// The mail link of the support address with an already URL-encoded subject.
QString support_mail_link(const QString &encoded_subject);

// Appends the "Help" menu (About, Disclaimer, separator, the two mail links)
// to the menu bar and returns it. Dialogs open over parent.
QMenu *create_help_menu(QMenuBar *menu_bar, QWidget *parent);

// The "About Pelorin" box.
void show_about_dialog(QWidget *parent);

// The disclaimer again, over parent; it closes itself after 4 seconds.
void show_disclaimer(QWidget *parent);

} // namespace pelorin::ui
