// The "Trash" and "Restore from Backup" windows of the File menu, and the
// status-line notice of a failed automatic backup.

#include "gui_fixture.h"
#include "store_fixtures.h"
#include "test_env.h"

#include "ai/credential_store.h"
#include "common/prompts.h"
#include "config/config.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "main_window/review_controller.h"
#include "memory_credential_store.h"
#include "store/backup.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "store/trash.h"
#include "trash/backup_dialog.h"
#include "trash/trash_dialog.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;

class TestTrashWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every test starts with a new fixture, the storage folders, an in-memory credential store and
    // then a main window, which is created last of all.
    void init();
    void cleanup();

    void fileMenu_holdsTrashAndRestoreFromBackup();
    void deleteThenRestore_bringsTheArticleBackToTheTable();
    void deletePermanentlyAndEmptyTrash_askFirst();
    void restoreFromBackup_asksThenReplacesTheLibrary();
    void failedAutomaticBackup_isAStatusNotice();
    void restoreFromBackup_onADatabaseServer_saysSoAndOffersNone();

private:
    qint64 store(const QString &title, quint32 seed);
    void selectRow(int row);

    std::unique_ptr<testing::GuiFixture> m_gui;
    std::unique_ptr<PelorinApp> m_window;
};

void TestTrashWindow::init()
{
    m_gui = std::make_unique<testing::GuiFixture>();
    config::ensure_storage_dirs();
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    m_window = std::make_unique<PelorinApp>();
}

// Teardown runs in the reverse order. Sending DeferredDelete events first destroys objects queued
// with deleteLater while the fixture still exists.
void TestTrashWindow::cleanup()
{
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    set_credential_store(nullptr);
    m_gui.reset();
}

// Writes a 4000-byte PDF-like source named after the seed into the fixture's "in" folder. It then
// saves a flagged review with fixed authors and year, and returns the new article id, or 0 if
// saving fails.
qint64 TestTrashWindow::store(const QString &title, quint32 seed)
{
    const QString source = m_gui->env.path() + QStringLiteral("/in/%1.pdf").arg(seed);
    testing::write_file(source, testing::pdf_like_bytes(4000, seed));
    ArticleDict data;
    data.set(QStringLiteral("title"), title);
    data.set(QStringLiteral("authors"), QStringLiteral("Ruiz, A."));
    data.set(QStringLiteral("year"), QStringLiteral("2021"));
    data.set(QStringLiteral("flagged"), true);
    qint64 id = 0;
    return save_review_and_attach(data, source, &id) ? id : 0;
}

void TestTrashWindow::selectRow(int row)
{
    // Setting the current index on column 0 selects the row that the delete and review actions
    // work on.
    QTableView *table = m_window->library_widget()->table_view();
    table->setCurrentIndex(table->model()->index(row, 0));
}

void TestTrashWindow::fileMenu_holdsTrashAndRestoreFromBackup()
{
    // Both entries must exist: the menu texts, with their mnemonic ampersands and ellipses, and
    // the object names that other code finds the actions by.
    auto *menu = m_window->findChild<QMenu *>(QStringLiteral("file_menu"));
    QVERIFY(menu);
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    QVERIFY(texts.contains(QStringLiteral("&Trash…")));
    QVERIFY(texts.contains(QStringLiteral("Restore from &Backup…")));
    QVERIFY(m_window->findChild<QAction *>(QStringLiteral("action_trash")));
    QVERIFY(m_window->findChild<QAction *>(QStringLiteral("action_restore_backup")));
}

void TestTrashWindow::deleteThenRestore_bringsTheArticleBackToTheTable()
{
    const qint64 id = store(QStringLiteral("Speaking Up in Teams"), 1);
    store(QStringLiteral("Other"), 2);
    m_window->library_widget()->load_articles_from_db();
    QCOMPARE(m_window->library_widget()->table_view()->model()->rowCount(), 2);
    selectRow(1); // newest first: the first article is the second row
    // The queued Yes answers the confirmation that delete_record asks before moving the article to
    // the trash.
    Prompts::queue_button(QMessageBox::Yes);
    m_window->review_controller()->delete_record();
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("The article was deleted."));
    QCOMPARE(m_window->library_widget()->table_view()->model()->rowCount(), 1);

    // The trash lists title, authors and year. Column 3 is only checked to be non-empty.
    TrashDialog dialog(m_window.get());
    QCOMPARE(dialog.table()->rowCount(), 1);
    QCOMPARE(dialog.table()->item(0, 0)->text(), QStringLiteral("Speaking Up in Teams"));
    QCOMPARE(dialog.table()->item(0, 1)->text(), QStringLiteral("Ruiz, A."));
    QCOMPARE(dialog.table()->item(0, 2)->text(), QStringLiteral("2021"));
    QVERIFY(!dialog.table()->item(0, 3)->text().isEmpty());
    // Without this connection, restoring would not reload the library table, and the row count
    // below would stay at 1.
    QObject::connect(
        &dialog, &TrashDialog::library_changed, m_window->library_widget(), &LibraryWidget::load_articles_from_db);
    QSignalSpy changed(&dialog, &TrashDialog::library_changed);
    dialog.restore_selected();
    QCOMPARE(changed.size(), 1);
    // The signal carries the id of the restored article.
    QCOMPARE(changed.first().first().toLongLong(), id);
    QCOMPARE(dialog.table()->rowCount(), 0);
    QCOMPARE(m_window->library_widget()->table_view()->model()->rowCount(), 2);
    // The flag set in store survives the trip through the trash.
    QVERIFY(get_review_by_id(id)->is_flagged());
}

void TestTrashWindow::deletePermanentlyAndEmptyTrash_askFirst()
{
    const qint64 a = store(QStringLiteral("A"), 1);
    const qint64 b = store(QStringLiteral("B"), 2);
    const qint64 c = store(QStringLiteral("C"), 3);
    // Moving to the trash directly keeps all three stored PDF files, as the next check shows.
    for (qint64 id : {a, b, c})
        QVERIFY(move_review_to_trash(id));
    QCOMPARE(testing::storage_files().size(), 3);
    TrashDialog dialog(m_window.get());
    QCOMPARE(dialog.table()->rowCount(), 3);

    // A No answer leaves both the trash and the stored files unchanged; a Yes removes the row and
    // its stored file.
    Prompts::queue_button(QMessageBox::No);
    dialog.delete_selected_permanently();
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Delete Permanently"));
    QCOMPARE(dialog.table()->rowCount(), 3);
    Prompts::queue_button(QMessageBox::Yes);
    dialog.delete_selected_permanently();
    QCOMPARE(dialog.table()->rowCount(), 2);
    QCOMPARE(testing::storage_files().size(), 2);

    Prompts::queue_button(QMessageBox::No);
    dialog.empty_all();
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Empty Trash"));
    QCOMPARE(dialog.table()->rowCount(), 2);
    Prompts::queue_button(QMessageBox::Yes);
    dialog.empty_all();
    QCOMPARE(dialog.table()->rowCount(), 0);
    QVERIFY(testing::storage_files().isEmpty());
}

void TestTrashWindow::restoreFromBackup_asksThenReplacesTheLibrary()
{
    store(QStringLiteral("Before"), 1);
    // This backup is dated one day back and holds only "Before"; "After" is stored once the backup
    // exists.
    QVERIFY(backup::create_backup(backup::Kind::Daily, QDateTime::currentDateTimeUtc().addDays(-1)).ok);
    store(QStringLiteral("After"), 2);
    m_window->library_widget()->load_articles_from_db();

    BackupDialog dialog(m_window.get());
    QCOMPARE(dialog.table()->rowCount(), 1);
    // Column 1 gives the number of articles in the backup.
    QCOMPARE(dialog.table()->item(0, 1)->text(), QStringLiteral("1"));
    QObject::connect(
        &dialog, &BackupDialog::library_restored, m_window->library_widget(), &LibraryWidget::load_articles_from_db);

    Prompts::queue_button(QMessageBox::No);
    dialog.restore_selected();
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Restore from Backup"));
    QVERIFY(Prompts::last_shown().text.contains(QStringLiteral("(1 articles)")));
    // Declining the restore leaves both articles in the database.
    QCOMPARE(testing::row_count(), 2);

    Prompts::queue_button(QMessageBox::Yes);
    dialog.restore_selected();
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Information);
    // The restore replaces the library with the backup's single article, and the connected reload
    // brings the table down to 1.
    QCOMPARE(testing::row_count(), 1);
    QCOMPARE(m_window->library_widget()->table_view()->model()->rowCount(), 1);
    // The library as it was is one more backup, listed first.
    QCOMPARE(dialog.table()->rowCount(), 2);
    // The new backup, made from the two-article library before it was replaced, now leads the
    // list.
    QCOMPARE(dialog.table()->item(0, 1)->text(), QStringLiteral("2"));
}

void TestTrashWindow::failedAutomaticBackup_isAStatusNotice()
{
    // A plain file in place of the backups folder makes the automatic backup fail.
    testing::write_file(backup::backups_dir(), "a file where the folder should be");
    start_daily_backup(m_window.get());
    // The backup result only reaches the status text while the event loop runs; QTRY polls for up
    // to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_window->library_widget()->status_text().startsWith(QStringLiteral("Automatic backup failed: ")), 10000);
    // With the file gone, the same call succeeds and leaves one backup.
    QFile::remove(backup::backups_dir());
    start_daily_backup(m_window.get());
    QTRY_COMPARE_WITH_TIMEOUT(backup::list_backups().size(), 1, 10000);
}

void TestTrashWindow::restoreFromBackup_onADatabaseServer_saysSoAndOffersNone()
{
    // A backup of an SQLite library lies in the data folder; the library
    // then moves to a server, which is backed up by its own tools.
    store(QStringLiteral("Local"), 1);
    // The local backup is made while the library is still SQLite, so it exists before the switch
    // to the server.
    const backup::Result local = backup::create_backup(backup::Kind::Daily, QDateTime::currentDateTimeUtc());
    QVERIFY(local.ok);
    testing::PostgresTestDatabase server;
    // Without a server URL the test stops here, before anything in the environment changes.
    if (server.url().isEmpty())
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    // The local database is closed first; the URL and reloaded config then make init_db connect to
    // the server.
    dispose_db();
    qputenv("DATABASE_URL", server.url().toUtf8());
    m_gui->env.reload_config();
    init_db();

    {
        BackupDialog dialog(m_window.get());
        // No backups are listed for a server library, and a note points to the server's own dump
        // tool.
        QCOMPARE(dialog.table()->rowCount(), 0);
        auto *note = dialog.findChild<QLabel *>(QStringLiteral("backup_note"));
        QVERIFY(note);
        QVERIFY2(note->text().contains(QStringLiteral("is on the database server")), qPrintable(note->text()));
        QVERIFY(note->text().contains(QStringLiteral("pg_dump")));
        QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("backup_restore"))->isEnabled());
        dialog.restore_selected(); // nothing selected, nothing done
    }
    QString error;
    // Restoring the local backup is refused, with an error that names the database server.
    QVERIFY(!backup::restore_backup(local.path, QDateTime::currentDateTimeUtc(), &error));
    QVERIFY2(error.contains(QStringLiteral("database server")), qPrintable(error));
    QVERIFY(!backup::create_backup(backup::Kind::Daily, QDateTime::currentDateTimeUtc()).ok);
    // No backup is due on a server library, and run_daily_backup reports that as success, not as a
    // failure.
    QVERIFY(backup::run_daily_backup(QDateTime::currentDateTimeUtc().addDays(1)).ok); // none due, no failure
    // The environment goes back to the default database so the next test starts from SQLite.
    dispose_db();
    qunsetenv("DATABASE_URL");
    m_gui->env.reload_config();
}

QTEST_MAIN(TestTrashWindow)
#include "tst_trash_window.moc"
