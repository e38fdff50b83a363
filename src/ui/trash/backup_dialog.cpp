/*
 * Builds the backup window and the two entry points the main window uses for backups. reload()
 * fills m_backups, m_counts and the table row by row, so row i of all three refers to the same
 * backup. restore_selected() reads them by the table's current row, runs the restore on a worker,
 * reloads, and emits library_restored on success. open_backup_window() turns that signal into a
 * reload of the main window's article list, and start_daily_backup() runs the daily check off the
 * interface thread.
 */
#include "trash/backup_dialog.h"

#include "common/guarded_call.h"
#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "common/worker_wait.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "util/log.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace pelorin::ui {

namespace {

const QString TITLE = QStringLiteral("Restore from Backup");

// Backup times are shown in the local time zone and the locale's short format, the same text in
// the table, the prompt and the confirmation.
QString dateText(const QDateTime &created)
{
    return QLocale().toString(created.toLocalTime(), QLocale::ShortFormat);
}

} // namespace

BackupDialog::BackupDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(TITLE);
    setObjectName(QStringLiteral("backup_dialog"));
    resize(620, 400);
    auto *layout = new QVBoxLayout(this);
    m_note = new QLabel(QStringLiteral("Backups of the library database, newest first. Restoring one keeps the "
                                       "current library as one more backup first."),
        this);
    m_note->setObjectName(QStringLiteral("backup_note"));
    m_note->setWordWrap(true);
    layout->addWidget(m_note);

    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("backup_table"));
    m_table->setColumnCount(3);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Articles"), QStringLiteral("Size")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(m_table);

    auto *buttons = new QHBoxLayout;
    m_restore = new QPushButton(QStringLiteral("Restore"), this);
    m_restore->setObjectName(QStringLiteral("backup_restore"));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(m_restore);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(m_restore, &QPushButton::clicked, this, [this] { guarded_call([this] { restore_selected(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    reload();
}

void BackupDialog::reload()
{
    // If asking where the library is throws, the error is only logged and the library is treated
    // as local, so the file backups are still listed.
    bool onServer = false;
    try {
        onServer = backup::library_on_server();
    } catch (const std::exception &e) {
        log::exception("Cannot tell where the library is", e);
    }
    if (onServer) {
        m_note->setText(backup::server_backup_note());
        // For a server library both lists are emptied, and the table and Restore are disabled, so
        // restore_selected() finds no row to act on.
        m_backups.clear();
        m_counts.clear();
        m_table->setRowCount(0);
        m_table->setEnabled(false);
        m_restore->setEnabled(false);
        return;
    }
    m_backups = backup::list_backups();
    m_counts.clear();
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_backups.size()));
    for (int row = 0; row < m_backups.size(); ++row) {
        const backup::BackupInfo &info = m_backups.at(row);
        // A backup whose count cannot be read still gets a row: -1 is stored so m_counts stays
        // index-aligned with m_backups, and its cell reads "unreadable".
        const std::optional<qint64> count = backup::article_count(info.path);
        m_counts.append(count.value_or(-1));
        const QStringList cells = {dateText(info.created),
            count ? QString::number(*count) : QStringLiteral("unreadable"), QLocale().formattedDataSize(info.size)};
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    // Selecting the first row lets Restore act at once without a click; Restore stays disabled
    // when the list is empty.
    if (!m_backups.isEmpty())
        m_table->selectRow(0);
    m_restore->setEnabled(!m_backups.isEmpty());
}

void BackupDialog::restore_selected()
{
    const int row = m_table->currentRow();
    if (row < 0 || row >= m_backups.size())
        return;
    // Copied by value because reload() below replaces m_backups while info is still needed for the
    // final message.
    const backup::BackupInfo info = m_backups.at(row);
    const auto answer = Prompts::question(this, TITLE,
        QStringLiteral("Replace the current library with the backup of %1 (%2 articles)?\n\n"
                       "The current library is kept as one more backup first.")
            .arg(dateText(info.created))
            .arg(m_counts.at(row)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    bool restored = false;
    QString error;
    // The whole dialog is disabled while the copy runs, so events served during the wait cannot
    // start a second restore.
    setEnabled(false);
    // A large library takes a while: the copy runs on a worker while this
    // window stays painted and blocks the rest.
    run_on_worker_serving_events(
        [&] { restored = backup::restore_backup(info.path, QDateTime::currentDateTimeUtc(), &error); });
    setEnabled(true);
    // The list is reloaded whether or not the restore worked, so it shows the backups that exist
    // now.
    reload();
    if (!restored) {
        Prompts::warning(this, TITLE, QStringLiteral("The backup could not be restored:\n%1").arg(error));
        return;
    }
    Q_EMIT library_restored();
    Prompts::information(
        this, TITLE, QStringLiteral("The library was restored from the backup of %1.").arg(dateText(info.created)));
}

void open_backup_window(PelorinApp *window)
{
    // owner becomes null if the main window is destroyed, so the slot skips the reload instead of
    // touching a deleted window.
    QPointer<PelorinApp> owner(window);
    show_dialog_with_overlay(window, [window, owner]() -> QDialog * {
        auto *dialog = new BackupDialog(window);
        QObject::connect(dialog, &BackupDialog::library_restored, window, [owner] {
            if (owner)
                owner->library_widget()->load_articles_from_db();
        });
        return dialog;
    });
}

void start_daily_backup(PelorinApp *window)
{
    QPointer<PelorinApp> owner(window);
    // The watcher is a child of the window and deletes itself with deleteLater once its result has
    // been copied out.
    auto *watcher = new QFutureWatcher<backup::Result>(window);
    QObject::connect(watcher, &QFutureWatcher<backup::Result>::finished, window, [watcher, owner] {
        const backup::Result result = watcher->result();
        watcher->deleteLater();
        // Success is silent; a failure reaches the status line only while the window still exists.
        if (!result.ok && owner)
            owner->library_widget()->set_status(QStringLiteral("Automatic backup failed: %1").arg(result.error));
    });
    // The future is attached after the connection is made, so a run that finishes quickly still
    // delivers finished; the current time is taken on the worker when the task starts.
    watcher->setFuture(
        QtConcurrent::run([] { return backup::check_then_run_daily_backup(QDateTime::currentDateTimeUtc()); }));
}

} // namespace pelorin::ui
