/*
 * Shows the trashed articles and lets the user restore one, delete one permanently or empty the
 * trash, and provides restore_trashed_article() to other callers. reload() copies the trashed
 * records into m_items and writes one table row per item in the same order, so current() can map
 * the table's current row back to a record. Every action calls the store and then reloads the
 * list. Only a successful restore emits library_changed, which open_trash_window() turns into a
 * reload of the main window's article list.
 */
#include "trash/trash_dialog.h"

#include "common/guarded_call.h"
#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "embeddings/recommendation_engine.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pelorin::ui {

namespace {

const QString TITLE = QStringLiteral("Trash");

} // namespace

// Each RestoreOutcome is turned into a message. Only Restored returns true; NotInTrash and
// PdfHeldByAnotherRecord get their own warnings, and Failed leaves the switch to reach the generic
// warning at the end.
bool restore_trashed_article(QWidget *parent, qint64 trashed_id, qint64 *restored_id)
{
    qint64 id = 0;
    switch (restore_review_from_trash(trashed_id, &id)) {
    case RestoreOutcome::Restored:
        // A vector missing from the trash is computed again when it can be.
        embed_article_in_background(id);
        // restored_id may be null; when given, it receives the id the store reported, which can
        // differ from trashed_id.
        if (restored_id)
            *restored_id = id;
        return true;
    case RestoreOutcome::NotInTrash:
        Prompts::warning(parent, TITLE, QStringLiteral("The article is no longer in the trash."));
        return false;
    case RestoreOutcome::PdfHeldByAnotherRecord:
        Prompts::warning(parent, TITLE,
            QStringLiteral("The article could not be restored: its PDF is already attached to another "
                           "article in the library."));
        return false;
    case RestoreOutcome::Failed:
        break;
    }
    Prompts::warning(parent, TITLE, QStringLiteral("The article could not be restored."));
    return false;
}

TrashDialog::TrashDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(TITLE);
    setObjectName(QStringLiteral("trash_dialog"));
    resize(820, 460);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Deleted articles stay here until you delete them permanently."), this));

    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("trash_table"));
    m_table->setColumnCount(4);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Title"), QStringLiteral("Authors"), QStringLiteral("Year"), QStringLiteral("Deleted")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    layout->addWidget(m_table);

    auto *buttons = new QHBoxLayout;
    m_restore = new QPushButton(QStringLiteral("Restore"), this);
    m_restore->setObjectName(QStringLiteral("trash_restore"));
    m_delete = new QPushButton(QStringLiteral("Delete Permanently"), this);
    m_delete->setObjectName(QStringLiteral("trash_delete"));
    m_empty = new QPushButton(QStringLiteral("Empty Trash"), this);
    m_empty->setObjectName(QStringLiteral("trash_empty"));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(m_restore);
    buttons->addWidget(m_delete);
    buttons->addStretch();
    buttons->addWidget(m_empty);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(m_restore, &QPushButton::clicked, this, [this] { guarded_call([this] { restore_selected(); }); });
    connect(m_delete, &QPushButton::clicked, this, [this] { guarded_call([this] { delete_selected_permanently(); }); });
    connect(m_empty, &QPushButton::clicked, this, [this] { guarded_call([this] { empty_all(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Restore and Delete follow the selection through current(), which needs a selected item as
    // well as a current row.
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        const bool selected = current().has_value();
        m_restore->setEnabled(selected);
        m_delete->setEnabled(selected);
    });
    reload();
}

void TrashDialog::reload()
{
    m_items = get_trashed_reviews();
    // Old items are cleared before the row count changes, so rows that are kept hold no stale
    // cells.
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_items.size()));
    for (int row = 0; row < m_items.size(); ++row) {
        const JournalReview &review = m_items.at(row).review;
        // A missing year becomes an empty cell; the deletion time is shown in local time and the
        // short locale format.
        const QStringList cells = {review.title, review.authors, review.year.value_or(QString()),
            QLocale().toString(m_items.at(row).deleted_at.toLocalTime(), QLocale::ShortFormat)};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            // The tooltip carries the full text, since the stretched columns may elide long titles
            // and author lists.
            item->setToolTip(cells.at(column));
            m_table->setItem(row, column, item);
        }
    }
    if (!m_items.isEmpty())
        m_table->selectRow(0);
    // The buttons are set here as well, because with an empty list no row is selected and
    // itemSelectionChanged does not fire.
    const bool selected = current().has_value();
    m_restore->setEnabled(selected);
    m_delete->setEnabled(selected);
    m_empty->setEnabled(!m_items.isEmpty());
}

std::optional<TrashedReview> TrashDialog::current() const
{
    const int row = m_table->currentRow();
    // A current row alone is not enough; without a selected item nothing counts as chosen, so the
    // buttons and the actions agree.
    if (row < 0 || row >= m_items.size() || m_table->selectedItems().isEmpty())
        return std::nullopt;
    // A copy is returned, so callers keep the record after reload() replaces m_items.
    return m_items.at(row);
}

void TrashDialog::restore_selected()
{
    const std::optional<TrashedReview> item = current();
    if (!item)
        return;
    qint64 id = 0;
    // The record's own id is the trashed id the store expects.
    const bool restored = restore_trashed_article(this, item->review.id, &id);
    // The reload runs after failures too, since for NotInTrash the shown list is already out of
    // date.
    reload();
    if (restored)
        Q_EMIT library_changed(id);
}

void TrashDialog::delete_selected_permanently()
{
    const std::optional<TrashedReview> item = current();
    if (!item)
        return;
    const auto answer = Prompts::question(this, QStringLiteral("Delete Permanently"),
        QStringLiteral("Permanently delete the article:\n\n'%1'?\n\nThis cannot be undone.").arg(item->review.title),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // A failure is only reported, and the list is reloaded either way so it matches the store.
    if (!delete_trashed_review_permanently(item->review.id))
        Prompts::warning(this, TITLE, QStringLiteral("The article could not be deleted."));
    reload();
}

void TrashDialog::empty_all()
{
    // An empty trash asks nothing; otherwise the count in the prompt is the number of rows from
    // the last reload.
    if (m_items.isEmpty())
        return;
    const auto answer = Prompts::question(this, QStringLiteral("Empty Trash"),
        QStringLiteral("Permanently delete all %1 articles in the trash?\n\nThis cannot be undone.")
            .arg(m_items.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (!empty_trash())
        Prompts::warning(this, TITLE, QStringLiteral("The trash could not be emptied."));
    reload();
}

void open_trash_window(PelorinApp *window)
{
    QPointer<PelorinApp> owner(window);
    show_dialog_with_overlay(window, [window, owner]() -> QDialog * {
        auto *dialog = new TrashDialog(window);
        // The restored id is ignored here, because the whole article list is reloaded; owner
        // guards against a main window that is already gone.
        QObject::connect(dialog, &TrashDialog::library_changed, window, [owner](qint64) {
            if (owner)
                owner->library_widget()->load_articles_from_db();
        });
        return dialog;
    });
}

} // namespace pelorin::ui
