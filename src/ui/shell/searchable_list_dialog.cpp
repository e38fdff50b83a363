/*
 * A filterable list window. A QStringListModel holds the entries, a case-insensitive
 * QSortFilterProxyModel narrows them to the search text, and a QListView shows the proxy. Every
 * index that leaves the class is mapped back to the source model, so callers see positions in the
 * full list whatever is filtered. Buttons the caller adds go into m_buttons, and update_buttons
 * enables those that need a selection whenever the current entry or the filter changes.
 */
#include "shell/searchable_list_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QVBoxLayout>

#include <algorithm>

namespace pelorin::ui {

SearchableListDialog::SearchableListDialog(const QString &title, const QStringList &entries, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("searchableListDialog"));
    setWindowTitle(title);
    resize(480, 420);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("listFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Type to search…"));
    m_filter->setClearButtonEnabled(true);

    m_model = new QStringListModel(entries, this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    // Together with setFilterFixedString below, this matches the search text as a plain substring
    // anywhere in an entry, in any letter case.
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);

    m_view = new QListView(this);
    m_view->setObjectName(QStringLiteral("listView"));
    m_view->setModel(m_proxy);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows of one height let the view skip measuring every entry.
    m_view->setUniformItemSizes(true);

    m_buttons = new QHBoxLayout;
    m_buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    // With autoDefault off, no button becomes the dialog's default, so Return in the search field
    // reaches returnPressed instead of pressing a button.
    close->setAutoDefault(false);
    m_buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_filter);
    layout->addWidget(m_view, 1);
    layout->addLayout(m_buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_proxy->setFilterFixedString(text);
        // When the filter leaves rows but none is current, the first shown row becomes current, so
        // Return and the buttons have a target.
        if (m_proxy->rowCount() > 0 && !m_view->currentIndex().isValid())
            m_view->setCurrentIndex(m_proxy->index(0, 0));
        update_buttons();
    });
    connect(m_view, &QListView::activated, this, [this](const QModelIndex &index) {
        if (index.isValid())
            Q_EMIT activated(m_proxy->mapToSource(index).row());
    });
    connect(
        m_view->selectionModel(), &QItemSelectionModel::currentChanged, this, &SearchableListDialog::update_buttons);
    // Return in the search field opens the selected entry; the arrow keys
    // move through the list without leaving the field.
    m_filter->installEventFilter(this);
    connect(m_filter, &QLineEdit::returnPressed, this, [this] {
        const int index = current_index();
        if (index >= 0)
            Q_EMIT activated(index);
    });
    if (!entries.isEmpty())
        m_view->setCurrentIndex(m_proxy->index(0, 0));
    m_filter->setFocus();
}

void SearchableListDialog::set_entries(const QStringList &entries)
{
    // setStringList resets the model and loses the current index, so the proxy row is read first
    // and restored after, clamped to the rows still shown: row 4 with three rows left becomes row
    // 2, and no selection (-1) becomes row 0.
    const int row = m_view->currentIndex().row();
    m_model->setStringList(entries);
    if (m_proxy->rowCount() > 0)
        m_view->setCurrentIndex(m_proxy->index(std::clamp(row, 0, m_proxy->rowCount() - 1), 0));
    update_buttons();
}

int SearchableListDialog::current_index() const
{
    const QModelIndex index = m_view->currentIndex();
    return index.isValid() ? m_proxy->mapToSource(index).row() : -1;
}

void SearchableListDialog::select_index(int index)
{
    // An entry hidden by the filter maps to an invalid index, and then the selection stays as it
    // was.
    const QModelIndex shown = m_proxy->mapFromSource(m_model->index(index, 0));
    if (shown.isValid())
        m_view->setCurrentIndex(shown);
}

QPushButton *SearchableListDialog::add_button(const QString &text, const char *object_name, bool needs_selection)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setAutoDefault(false);
    // The row starts as stretch and Close, so the first button goes in at 0 and each later one
    // just before the stretch: added buttons line up on the left in the order added, with Close
    // alone on the right.
    m_buttons->insertWidget(m_buttons->count() - 2, button);
    if (needs_selection) {
        m_selectionButtons.append(button);
        button->setEnabled(current_index() >= 0);
    }
    return button;
}

bool SearchableListDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            // A fresh event with the same key and modifiers goes to the list, and returning true
            // keeps the key from the field.
            QKeyEvent copy(QEvent::KeyPress, key, static_cast<QKeyEvent *>(event)->modifiers());
            QCoreApplication::sendEvent(m_view, &copy);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void SearchableListDialog::update_buttons()
{
    const bool selected = current_index() >= 0;
    for (QPushButton *button : std::as_const(m_selectionButtons))
        button->setEnabled(selected);
}

} // namespace pelorin::ui
