#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;

namespace pelorin::ui {

// One custom link inside the "Custom Links" submenu. A left click opens the
// link in the browser; a right click offers "Edit" and "Delete" and never
// opens it.
class CustomLinkWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomLinkWidget)

public:
    // (old title, new title, new URL)
    using EditCallback = std::function<void(const QString &, const QString &, const QString &)>;
    using DeleteCallback = std::function<void(const QString &)>;

    CustomLinkWidget(const QString &title, const QString &url, EditCallback on_edit, DeleteCallback on_delete,
        QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString url() const { return m_url; }

    // The two paths of the context menu.
    void edit_link();
    void delete_link();
    // Opens the link in the browser and closes the menus (left click, or
    // Return on the entry).
    void open_link();
    // The "Edit"/"Delete" menu at the pointer, or below the widget for the
    // keyboard (the context-menu key, Shift+F10).
    void show_context_menu(const QPoint &global_pos);
    void show_context_menu_from_keyboard();
    // Marks the entry as the menu's current one (keyboard or pointer).
    void set_active(bool active);

    // Titles and URLs longer than this are cut in the menu.
    static constexpr int MAX_SHOWN_CHARS = 80;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    // The nearest main window up the parent chain, else this widget's window.
    QWidget *main_window() const;
    void close_menus();

    QString m_title;
    QString m_url;
    EditCallback m_onEdit;
    DeleteCallback m_onDelete;
    QLabel *m_label = nullptr;
};

} // namespace pelorin::ui
