// The real main window and notes editor on a library that the private
// PostgreSQL test server shares with "another program" (a second engine in
// this process): its changes reach the table and the editor, the server is
// taken away and brought back during a save, and an account that may only
// read is refused changes. Skips without a test server. Runs alone (it stops
// the server that every other test uses).
#include "store_fixtures.h"

#include "ai/credential_store.h"
#include "article_details_dialog.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "fake_openai_server.h"
#include "gui_fixture.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "main_window/review_controller.h"
#include "memory_credential_store.h"
#include "modal_waiter.h"
#include "notes/notes_document.h"
#include "notes/notes_editor.h"
#include "pdf_fixtures.h"
#include "review_progress.h"
#include "store/library_watch.h"
#include "store/notes.h"
#include "store/postgres_engine.h"
#include "store/session.h"
#include "table/article_table_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using pelorin::testing::FakeOpenAIServer;
using pelorin::testing::FakeResponse;
using pelorin::testing::OtherProgram;

namespace {

// Stops (at once, as a crash would) or starts the private test server.
bool serverControl(const QString &command)
{
    // Runs the control program named by the environment variable with one argument and waits for
    // it to finish. Only exit code 0 counts as success; a program that cannot be started gives a
    // negative code, which counts as failure.
    return QProcess::execute(qEnvironmentVariable("PELORIN_TEST_PG_CTL"), {command}) == 0;
}

QString analysisAnswer(const QString &title)
{
    // A compact JSON object with the fields of an analysis result. The title also goes into the
    // reference string, so the saved review can be found by that title.
    QJsonObject fields {{QStringLiteral("title"), title}, {QStringLiteral("authors"), QStringLiteral("Ana Ruiz")},
        {QStringLiteral("year"), QStringLiteral("2021")}, {QStringLiteral("journal"), QStringLiteral("Journal")},
        {QStringLiteral("reference"),
            QString(QStringLiteral("Ruiz, A. (2021). ") + title + QStringLiteral(". Journal."))},
        {QStringLiteral("summary"), QStringLiteral("The study examines teams.")},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Remote teams.")},
        {QStringLiteral("research_problem"), QStringLiteral("How do teams learn?")},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Social Exchange Theory")},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Safety; Learning")},
        {QStringLiteral("methodology"), QStringLiteral("A survey.")},
        {QStringLiteral("key_findings"), QStringLiteral("Safety helps learning.")}};
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

QStringList shownTitles(const LibraryWidget *library)
{
    QStringList titles;
    // Rows come from the library's view, after filtering and sorting, not from the unfiltered
    // records.
    for (qsizetype row = 0; row < library->view().row_count(); ++row)
        titles << library->view().record_at(row).title;
    return titles;
}

} // namespace

// Every test runs against a fresh PostgreSQL database, and init points the application at it
// through DATABASE_URL.
class TestSharedLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void anotherProgramsChange_reloadsTableKeepingFilterSortSelectionAndScroll();
    void notebookSavedElsewhere_tellsTheEditorAndKeepsItsText_data();
    void notebookSavedElsewhere_tellsTheEditorAndKeepsItsText();
    void serverStoppedDuringSave_keepsTheReviewAndSavesItAgain();
    void readOnlyAccount_isRefusedChangesWithAMessage();

private:
    std::unique_ptr<testing::PostgresTestDatabase> m_postgres;
    std::unique_ptr<testing::GuiFixture> m_gui;
};

// The GUI fixture and the credential store are set before the possible skip, so cleanup always has
// them to release.
void TestSharedLibrary::init()
{
    m_gui = std::make_unique<testing::GuiFixture>();
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    // An API key in the environment lets review flows reach the fake service without a stored key.
    qputenv("OPENAI_API_KEY", "sk-test-review-key");
    if (testing::postgres_test_server_url().isEmpty())
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    // Any database already open is closed before DATABASE_URL changes. The config is reloaded
    // before init_db, so init_db opens the new PostgreSQL database.
    dispose_db();
    m_postgres = std::make_unique<testing::PostgresTestDatabase>();
    qputenv("DATABASE_URL", m_postgres->url().toUtf8());
    m_gui->env.reload_config();
    config::ensure_storage_dirs();
    init_db();
}

void TestSharedLibrary::cleanup()
{
    // Pending modal handlers are cancelled first, so none fires on a later test's dialog.
    testing::cancel_modal_waiters();
    // The library watch is deleted explicitly; deleting a null pointer does nothing.
    delete library_watch();
    // Objects scheduled with deleteLater are destroyed now, while the fixture and database they
    // may use still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    set_credential_store(nullptr);
    qunsetenv("OPENAI_API_KEY");
    m_gui.reset();
    // The database goes last, after everything that could still be connected to it.
    m_postgres.reset();
}

void TestSharedLibrary::anotherProgramsChange_reloadsTableKeepingFilterSortSelectionAndScroll()
{
    // Zero-padded numbers make title order match numeric order, Article 00 to Article 59.
    for (int i = 0; i < 60; ++i)
        testing::insert_review(QStringLiteral("Article %1").arg(i, 2, 10, QLatin1Char('0')));
    // A title that the filter word "article" does not match, so it is loaded but never shown.
    testing::insert_review(QStringLiteral("Unrelated"));
    PelorinApp window;
    window.resize(900, 500);
    Prompts::queue_choice(2); // "Close" on the start-up key reminder of a shown window
    window.show();
    LibraryWidget *library = window.library_widget();
    QTableView *table = library->table_view();

    // Filtering and sorting are set up first, so the test can check both survive a reload caused
    // from outside.
    library->filter_lineedit()->setText(QStringLiteral("article"));
    library->handle_header_click(ArticleTableModel::TitleColumn); // ascending by title
    QCOMPARE(shownTitles(library).first(), QStringLiteral("Article 00"));
    // Row 40 of the sorted, filtered view is Article 40; its id is kept to recognise the selection
    // later.
    table->setCurrentIndex(table->model()->index(40, 1));
    const qint64 selectedId = library->selected_record()->id;
    QCOMPARE(library->selected_record()->title, QStringLiteral("Article 40"));
    table->verticalScrollBar()->setValue(12);
    QVERIFY(table->verticalScrollBar()->value() == 12);

    // A details dialog for Article 05 stays open while another program deletes that article.
    const ArticleDict details = details_dict_from_record(*get_review_by_title(QStringLiteral("Article 05")));
    ArticleDetailsDialog dialog(
        details, [&window, details] { window.print_from_details(details); },
        [&window, details](QWidget *parent) { window.open_notes_from_details(details, parent); }, &window);
    dialog.show();

    // A separate connection, so the change arrives only through the library's change watching.
    OtherProgram other(m_postgres->url());
    other.exec(QStringLiteral("INSERT INTO journal_reviews (title, authors) VALUES ('Article 20b', 'B'), "
                              "('Not shown', 'B');"));
    other.exec(QStringLiteral("DELETE FROM journal_reviews WHERE title = 'Article 05';"));

    // 61 records at first, plus 2 inserted, minus 1 deleted, gives 62. The test waits up to 3
    // seconds for the reload.
    QTRY_COMPARE_WITH_TIMEOUT(library->view().records().size(), 62, 3000);
    QCOMPARE(library->filter_text(), QStringLiteral("article"));
    QStringList expected;
    // The filtered list keeps 59 of Article 00 to 59, drops Article 05, and places Article 20b
    // between Article 20 and Article 21, which is where string order puts it.
    for (int i = 0; i < 60; ++i) {
        if (i != 5)
            expected << QStringLiteral("Article %1").arg(i, 2, 10, QLatin1Char('0'));
        if (i == 20)
            expected << QStringLiteral("Article 20b");
    }
    QCOMPARE(shownTitles(library), expected);
    QVERIFY(library->selected_record());
    // The selection is matched by record id, not by row number.
    QCOMPARE(library->selected_record()->id, selectedId);
    QCOMPARE(table->verticalScrollBar()->value(), 12);
    // The details of the deleted article are still on screen, unharmed.
    QVERIFY(dialog.isVisible());
    // The open dialog keeps exactly the rows it was built from, though its article no longer
    // exists.
    QCOMPARE(dialog.rows(), ArticleDetailsDialog::rows_for(details));
}

void TestSharedLibrary::notebookSavedElsewhere_tellsTheEditorAndKeepsItsText_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("notice");
    // The updated_at value lies later than any save the editor makes, so the notebook counts as
    // newer elsewhere.
    QTest::newRow("saved elsewhere") << QStringLiteral(
        "UPDATE notebooks SET content = '<p>theirs</p>', updated_at = '2099-01-01 00:00:00.000000';")
                                     << QStringLiteral("Another program saved this notebook");
    QTest::newRow("deleted elsewhere") << QStringLiteral("DELETE FROM notebooks;")
                                       << QStringLiteral("deleted or renamed in another program");
}

void TestSharedLibrary::notebookSavedElsewhere_tellsTheEditorAndKeepsItsText()
{
    QFETCH(QString, statement);
    QFETCH(QString, notice);
    create_notebook(QStringLiteral("Lab notes"), QStringLiteral("<p>mine</p>"));
    NotesEditor editor(QStringLiteral("Lab notes"));
    editor.show();
    // A freshly opened notebook is not dirty; the append and the save below make the editor's
    // version the last one stored.
    QVERIFY(!editor.is_dirty());
    editor.text_area()->append(QStringLiteral("and more of mine"));
    QVERIFY(editor.save() == NotesEditor::SaveResult::Saved);

    // The change comes from a separate connection; the editor must learn of it within 3 seconds.
    OtherProgram(m_postgres->url()).exec(statement);
    QTRY_VERIFY_WITH_TIMEOUT(editor.notice().contains(notice), 3000);
    QVERIFY(editor.text_area()->toPlainText().contains(QStringLiteral("and more of mine")));
    // After the notice, the editor counts as unsaved, so its text is not lost silently.
    QVERIFY(editor.is_dirty());

    // The last save wins, and afterwards nothing more is said.
    QVERIFY(editor.save() == NotesEditor::SaveResult::Saved);
    // In both rows the notebook reads back with the editor's text after the second save.
    QVERIFY(get_notebook_by_title(QStringLiteral("Lab notes"))->content.contains(QStringLiteral("and more of mine")));
    QVERIFY(!editor.is_dirty());
}

void TestSharedLibrary::serverStoppedDuringSave_keepsTheReviewAndSavesItAgain()
{
    if (qEnvironmentVariableIsEmpty("PELORIN_TEST_PG_CTL"))
        QSKIP("The test server cannot be stopped here (PELORIN_TEST_PG_CTL is not set)");
    bool down = false; // the server is stopped and not yet started again
    // The guard runs on every exit, including a failed check, so the server is started again if it
    // is still down and prompts go back to scripted.
    const auto restore = qScopeGuard([&down] {
        if (down)
            serverControl(QStringLiteral("start"));
        Prompts::set_scripted(true);
    });
    settings::open()->clear();
    // A zero stage pause lets the review run without deliberate waits.
    ReviewProgress::set_stage_pause_ms(0);
    FakeOpenAIServer service;
    service.use_as_openai_base_url();
    const QString title = QStringLiteral("Saved Through An Outage");
    const QString pdf = m_gui->env.path() + QStringLiteral("/home/outage.pdf");
    QDir().mkpath(QFileInfo(pdf).absolutePath());
    QVERIFY(testing::write_text_pdf(
        pdf, {{title, QStringLiteral("Ana Ruiz"), QStringLiteral("Teams that speak up learn more.")}}, title));
    // Answers are served in order. The second, the analysis, is held back for 800 ms, leaving time
    // to stop the server while it is pending.
    service.enqueue(FakeResponse::success(QStringLiteral("pong")));
    service.enqueue(FakeResponse::slow(800, FakeResponse::success(analysisAnswer(title))));
    // The file chooser is scripted to return the PDF just written.
    Prompts::queue_file_name(pdf);

    PelorinApp window;
    // While the analysis runs, the server goes away; the save then fails and
    // a real message box offers to save again, which is taken once the
    // server is back.
    QString offered;
    bool stopped = false;
    QTimer watcher;
    watcher.setInterval(5);
    // Polled every 5 ms. It acts once, after the second request, the slow analysis, has reached
    // the fake service.
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (stopped || service.request_count() < 2)
            return;
        stopped = true;
        // The test server commits without waiting for the disk: what is
        // committed is made durable before the crash.
        OtherProgram(m_postgres->url()).exec(QStringLiteral("CHECKPOINT;"));
        down = serverControl(QStringLiteral("stop"));
        QVERIFY(down);
        // Scripting is turned off so the save failure appears as a real QMessageBox, which the
        // waiter below catches.
        Prompts::set_scripted(false);
        testing::on_next_modal<QMessageBox>([&offered, &down](QMessageBox *box) {
            offered = box->text();
            Prompts::set_scripted(true);
            // The server is started before Save Again is clicked. down is set only if the start
            // failed, so the guard then retries it.
            down = !serverControl(QStringLiteral("start"));
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QStringLiteral("Save Again"))
                    button->click();
            }
        });
    });
    watcher.start();
    // The details of the saved article are closed as they appear.
    QTimer closer;
    closer.setInterval(10);
    // Every 10 ms, any visible details dialog is accepted, so the review flow is not left waiting
    // on it.
    connect(&closer, &QTimer::timeout, this, [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *details = qobject_cast<ArticleDetailsDialog *>(widget); details && details->isVisible())
                details->accept();
        }
    });
    closer.start();

    // This returns only after the failed save, the offer and the second save, with the timers
    // driven by the event loops run inside it.
    window.review_controller()->review_article();
    watcher.stop();

    QVERIFY(stopped);
    QVERIFY2(offered.contains(QStringLiteral("Could not save the article.")), qPrintable(offered));
    // The message names the database address in masked form.
    QVERIFY2(offered.contains(config::masked_database_url(m_postgres->url())), qPrintable(offered));
    QVERIFY2(offered.contains(QStringLiteral("The analysis is kept")), qPrintable(offered));
    const auto stored = get_review_by_title(title);
    QVERIFY(stored);
    // One review in the database and in the library: the retry saved the analysis once, without a
    // duplicate.
    QCOMPARE(get_all_reviews().size(), 1);
    QCOMPARE(window.library_widget()->view().records().size(), 1);
}

void TestSharedLibrary::readOnlyAccount_isRefusedChangesWithAMessage()
{
    const qint64 id = testing::insert_review(QStringLiteral("Shared article"));
    // The process id in the role name keeps concurrent runs on one server from sharing a role.
    const QString role = QStringLiteral("pelorin_ui_reader_%1").arg(QCoreApplication::applicationPid());
    {
        OtherProgram admin(m_postgres->url());
        admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1;").arg(role));
        admin.exec(QStringLiteral("CREATE ROLE %1 LOGIN;").arg(role));
        // The role can only read the existing tables, so every change the app tries must be
        // refused.
        admin.exec(QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1;").arg(role));
    }
    // The application's connection is closed before the role goes. DROP OWNED BY removes the
    // privileges granted to the role, which would otherwise stop DROP ROLE.
    const auto dropRole = qScopeGuard([this, role] {
        delete library_watch();
        dispose_db();
        OtherProgram admin(m_postgres->url());
        admin.exec(QStringLiteral("DROP OWNED BY %1;").arg(role));
        admin.exec(QStringLiteral("DROP ROLE %1;").arg(role));
    });
    dispose_db();
    QUrl url(m_postgres->url());
    QUrlQuery query(url);
    // Only the user in the connection URL is replaced; the rest of the test server's address
    // stays.
    query.removeAllQueryItems(QStringLiteral("user"));
    query.addQueryItem(QStringLiteral("user"), role);
    url.setQuery(query);
    qputenv("DATABASE_URL", url.toString().toUtf8());
    m_gui->env.reload_config();
    // The application reconnects as the read-only role through the reloaded config.
    init_db();

    PelorinApp window;
    LibraryWidget *library = window.library_widget();
    // Reading works: the one inserted article is listed, and the filter still finds it.
    QCOMPARE(library->view().row_count(), 1);
    library->filter_lineedit()->setText(QStringLiteral("shared")); // browsing and searching work
    QCOMPARE(library->view().row_count(), 1);
    library->table_view()->setCurrentIndex(library->table_view()->model()->index(0, 0));

    // Three changes are attempted: flagging, deleting and reviewing.
    library->handle_table_click(0, ArticleTableModel::FlagColumn);
    window.review_controller()->delete_record();
    window.review_controller()->review_article();
    const QList<Prompts::Record> &shown = Prompts::shown();
    // Each attempt gives exactly one warning, all with the read-only message, so the count is 3.
    QCOMPARE(shown.size(), 3);
    for (const Prompts::Record &record : shown) {
        QCOMPARE(record.kind, Prompts::Kind::Warning);
        QCOMPARE(record.text, QString::fromStdString(READ_ONLY_LIBRARY_MESSAGE));
    }
    // The refused flag never reached the database.
    QCOMPARE(get_review_by_id(id)->flagged.value_or(false), false);
}

QTEST_MAIN(TestSharedLibrary)
#include "tst_shared_library.moc"
