/*
 * Builds a window-modal notebook picker in which the list feeds the title field and the field
 * decides the result. Choosing a row copies its title into the field, and double-clicking a row
 * also accepts. accept keeps the field's trimmed text only when it is not empty. The first title
 * starts selected, so a non-empty list opens with a title already in the field.
 */
#include "notes/notebook_selector_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace pelorin::ui {

NotebookSelectorDialog::NotebookSelectorDialog(QWidget *parent, const QStringList &notebook_titles)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("notebookSelectorDialog"));
    setWindowTitle(QStringLiteral("Select Notebook"));
    // Window modality blocks input only to the parent's window, not to the whole application.
    setWindowModality(Qt::WindowModal);
    resize(520, 360);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto *label = new QLabel(QStringLiteral("Choose an existing notebook or type a title for a new one:"), this);
    label->setWordWrap(true);
    layout->addWidget(label);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("notebookList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->addItems(notebook_titles);
    layout->addWidget(m_list, 1);

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Notebook title:"), this));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("notebookTitleField"));
    m_field->setPlaceholderText(QStringLiteral("Type a new title or edit the selected one"));
    row->addWidget(m_field, 1);
    layout->addLayout(row);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &NotebookSelectorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // item is null when the list loses its current item; the field then keeps whatever it holds.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (item)
            m_field->setText(item->text());
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        m_field->setText(item->text());
        accept();
    });

    // Selecting row 0 fires currentItemChanged, which fills the field before focus moves to it.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    m_field->setFocus();
}

void NotebookSelectorDialog::accept()
{
    const QString title = m_field->text().trimmed();
    // An empty or all-space title keeps the dialog open, so OK and double-clicks do nothing until
    // a title is typed.
    if (title.isEmpty()) {
        m_field->setFocus();
        return;
    }
    m_selected = title;
    QDialog::accept();
}

} // namespace pelorin::ui
