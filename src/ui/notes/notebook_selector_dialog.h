#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLineEdit;
class QListWidget;

namespace pelorin::ui {

// Chooses an existing notebook from a list, or takes a typed title for a new
// one.
class NotebookSelectorDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotebookSelectorDialog)

public:
    NotebookSelectorDialog(QWidget *parent, const QStringList &notebook_titles);

    // The trimmed title once the dialog was accepted, else empty text.
    QString selected_title() const { return m_selected; }

    QListWidget *list() const { return m_list; }
    QLineEdit *title_field() const { return m_field; }

public Q_SLOTS:
    void accept() override;

private:
    QListWidget *m_list = nullptr;
    QLineEdit *m_field = nullptr;
    QString m_selected;
};

} // namespace pelorin::ui
