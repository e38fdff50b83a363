/*
 * Provides one link entry for a menu: a widget holding a title and URL, showing the title
 * (shortened by shown_text) in a plain-text label and the URL as its tooltip. A left press goes to
 * open_link and a right press to show_context_menu, which hands "Edit" or "Delete" on to edit_link
 * or delete_link. Those find the owning main window, hide the enclosing menus, run a dialog and
 * report through the callbacks given at construction. They copy the title and callbacks first,
 * because a callback may rebuild the menu and destroy this widget. set_active drives the "active"
 * property that the style sheet matches.
 */
#include "shell/custom_link_widget.h"

#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "common/style.h"
#include "desktop/system_open.h"
#include "shell/user_link_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QUrl>

namespace pelorin::ui {

namespace {

QString shown_text(const QString &text)
{
    if (text.size() <= CustomLinkWidget::MAX_SHOWN_CHARS)
        return text;
    // Text longer than the limit keeps MAX_SHOWN_CHARS - 1 characters plus an ellipsis, so the
    // result is exactly the limit. A 100-character title becomes 79 characters plus the ellipsis,
    // 80 in all; an 80-character title is returned unchanged.
    return text.left(CustomLinkWidget::MAX_SHOWN_CHARS - 1) + QChar(0x2026);
}

} // namespace

CustomLinkWidget::CustomLinkWidget(
    const QString &title, const QString &url, EditCallback on_edit, DeleteCallback on_delete, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_url(url)
    , m_onEdit(std::move(on_edit))
    , m_onDelete(std::move(on_delete))
{
    setObjectName(QStringLiteral("custom_link_widget"));
    // A plain QWidget subclass paints style-sheet backgrounds only with this attribute, so without
    // it the hover and active rules would show nothing.
    setAttribute(Qt::WA_StyledBackground, true);
    setMouseTracking(true);
    setMinimumWidth(160);
    // The menu keeps the keyboard: arrow keys, Return and the context-menu
    // key reach it and act on its current entry.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(shown_text(url));
    // Both %1 markers take the same colour, so hovering and being the menu's current entry look
    // the same.
    setStyleSheet(QStringLiteral("QWidget#custom_link_widget { background: transparent; border-radius: 3px; }"
                                 "QWidget#custom_link_widget:hover { background: %1; }"
                                 "QWidget#custom_link_widget[active=\"true\"] { background: %1; }")
                      .arg(style::link_hover_background));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    m_label = new QLabel(shown_text(title), this);
    // Plain text keeps a title that contains markup from being rendered as rich text.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setObjectName(QStringLiteral("custom_link_label"));
    layout->addWidget(m_label);
}

void CustomLinkWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        open_link();
        event->accept();
    } else if (event->button() == Qt::RightButton) {
        show_context_menu(event->globalPosition().toPoint());
        event->accept();
    } else {
        QWidget::mousePressEvent(event);
    }
}

void CustomLinkWidget::open_link()
{
    const QString url = m_url;
    close_menus();
    open_url(QUrl(url));
}

void CustomLinkWidget::show_context_menu(const QPoint &global_pos)
{
    // menu.exec runs a nested event loop in which this widget can be deleted. The guard turns null
    // then, and the choice is dropped.
    QPointer<CustomLinkWidget> self(this);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("custom_link_context_menu"));
    QAction *edit = menu.addAction(QStringLiteral("Edit"));
    QAction *remove = menu.addAction(QStringLiteral("Delete"));
    QAction *chosen = menu.exec(global_pos);
    if (!self || !chosen)
        return;
    if (chosen == edit)
        edit_link();
    else if (chosen == remove)
        delete_link();
}

void CustomLinkWidget::show_context_menu_from_keyboard()
{
    // Opens the menu at the widget's bottom-left corner in screen coordinates.
    show_context_menu(mapToGlobal(QPoint(0, height())));
}

void CustomLinkWidget::set_active(bool active)
{
    if (property("active").toBool() == active)
        return;
    setProperty("active", active);
    // Dynamic-property selectors are evaluated only on polish, so the style is removed and
    // reapplied for the [active="true"] rule to take effect.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

QWidget *CustomLinkWidget::main_window() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<QMainWindow *>(w))
            return w;
    }
    return window();
}

void CustomLinkWidget::close_menus()
{
    // Hides every QMenu up the parent chain, so the whole cascade closes before a dialog or the
    // browser opens.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *menu = qobject_cast<QMenu *>(w))
            menu->hide();
    }
}

void CustomLinkWidget::edit_link()
{
    // The owner is resolved while the parent chain is intact, before the menus are hidden.
    QWidget *owner = main_window();
    close_menus();
    const QString oldTitle = m_title;
    const QPointer<CustomLinkWidget> self(this);
    const EditCallback onEdit = m_onEdit;
    // Acting on the accepted signal also covers the presenter returning at
    // once (macOS). The submenu is rebuilt by the callback, so this widget
    // may be gone afterwards: only copies are used after it.
    show_dialog_with_overlay(owner, [owner, self, oldTitle, onEdit]() -> QDialog * {
        auto *dialog = new UserLinkDialog(owner);
        // If the widget is already gone when the dialog is built, the fields start empty.
        if (self) {
            dialog->title_edit()->setText(self->m_title);
            dialog->url_edit()->setText(self->m_url);
        }
        QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, self, oldTitle, onEdit] {
            const auto [title, url] = dialog->get_data();
            // An accepted dialog with an empty title or URL changes nothing and does not call the
            // callback.
            if (title.isEmpty() || url.isEmpty())
                return;
            if (self) {
                self->m_title = title;
                self->m_url = url;
                self->m_label->setText(shown_text(title));
            }
            // The old title is passed so the owner can find the entry being replaced.
            if (onEdit)
                onEdit(oldTitle, title, url);
        });
        return dialog;
    });
}

void CustomLinkWidget::delete_link()
{
    QWidget *owner = main_window();
    close_menus();
    const QString title = m_title;
    const DeleteCallback onDelete = m_onDelete;
    // No is the default button, so pressing Return alone keeps the link.
    const QMessageBox::StandardButton answer = Prompts::question(owner, QStringLiteral("Delete Link"),
        QStringLiteral("Are you sure you want to delete this link?"), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No);
    if (answer == QMessageBox::Yes && onDelete)
        onDelete(title);
}

} // namespace pelorin::ui
