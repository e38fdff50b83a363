/*
 * Asks for a link's title and URL and hands them back through get_data. update_ok_button runs on
 * every edit of either field and keeps OK disabled until both are filled. accept checks that state
 * again and writes the normalised URL back before closing. showEvent sizes the dialog and centres
 * it over its parent's window or the primary screen.
 */
#include "shell/user_link_dialog.h"

#include "util/log.h"
#include "workspace/custom_links.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace pelorin::ui {

UserLinkDialog::UserLinkDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("user_link_dialog"));
    setWindowTitle(QStringLiteral("Pelorin — Custom Link"));
    resize(400, 150);
    setMinimumSize(400, 150);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Link Title:"), this));
    m_titleEdit = new QLineEdit(this);
    m_titleEdit->setObjectName(QStringLiteral("link_title_edit"));
    m_titleEdit->setPlaceholderText(QStringLiteral("Enter link title."));
    layout->addWidget(m_titleEdit);
    layout->addWidget(new QLabel(QStringLiteral("Link URL:"), this));
    m_urlEdit = new QLineEdit(this);
    m_urlEdit->setObjectName(QStringLiteral("link_url_edit"));
    m_urlEdit->setPlaceholderText(QStringLiteral("Enter URL (including https://)."));
    layout->addWidget(m_urlEdit);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_okButton = buttons->button(QDialogButtonBox::Ok);
    m_okButton->setObjectName(QStringLiteral("link_ok_button"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &UserLinkDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(m_titleEdit, &QLineEdit::textChanged, this, &UserLinkDialog::update_ok_button);
    connect(m_urlEdit, &QLineEdit::textChanged, this, &UserLinkDialog::update_ok_button);
    update_ok_button();
}

void UserLinkDialog::update_ok_button()
{
    // Both fields are trimmed, so a field of only spaces counts as empty.
    m_okButton->setEnabled(!m_titleEdit->text().trimmed().isEmpty() && !m_urlEdit->text().trimmed().isEmpty());
}

QPair<QString, QString> UserLinkDialog::get_data() const
{
    const QString title = m_titleEdit->text().trimmed();
    // The URL is normalised here too, so a caller that reads the data without going through accept
    // still gets the normalised form.
    const QString url = normalise_link_url(m_urlEdit->text());
    log::debug("UserLinkDialog returning: title=%s, url=%s", {title, url});
    return {title, url};
}

void UserLinkDialog::accept()
{
    // Return in a field must not get past a disabled OK.
    if (!m_okButton->isEnabled())
        return;
    // The normalised URL goes back into the field, so the field shows what get_data will return.
    m_urlEdit->setText(normalise_link_url(m_urlEdit->text()));
    QDialog::accept();
}

void UserLinkDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Sized to its content before centring, so the centring uses the final size.
    adjustSize();
    QRect frame = geometry();
    if (QWidget *owner = parentWidget(); owner && owner->isVisible()) {
        // Centred over the parent's top-level window when that is visible, else over the primary
        // screen's available area; with no screen the position is left to the window system.
        frame.moveCenter(owner->window()->geometry().center());
        move(frame.topLeft());
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    } else {
        log::debug("No primary screen available to center UserLinkDialog");
    }
    m_titleEdit->setFocus();
    log::debug("UserLinkDialog opened");
}

} // namespace pelorin::ui
