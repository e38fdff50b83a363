#pragma once

#include <QDialog>
#include <QPair>
#include <QString>

class QLineEdit;
class QPushButton;

namespace pelorin::ui {

// Asks for a link's title and URL. OK is enabled only while both fields hold
// more than blanks; on OK the URL is normalised ("https://" in front when it
// has no http or https scheme) and written back into its field.
class UserLinkDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserLinkDialog)

public:
    explicit UserLinkDialog(QWidget *parent = nullptr);

    // The trimmed title and the normalised URL.
    QPair<QString, QString> get_data() const;

    QLineEdit *title_edit() const { return m_titleEdit; }
    QLineEdit *url_edit() const { return m_urlEdit; }

public Q_SLOTS:
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void update_ok_button();

    QLineEdit *m_titleEdit = nullptr;
    QLineEdit *m_urlEdit = nullptr;
    QPushButton *m_okButton = nullptr;
};

} // namespace pelorin::ui
