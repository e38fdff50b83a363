// "Review Multiple Articles…" and the "Review Queue" window, driven offscreen
// through the real main window with scripted prompts and the fake
// chat-completions service.
#include "ai/credential_store.h"
#include "article_details_dialog.h"
#include "common/prompts.h"
#include "config/config.h"
#include "fake_openai_server.h"
#include "gui_fixture.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "main_window/review_controller.h"
#include "memory_credential_store.h"
#include "pdf_fixtures.h"
#include "review/review_queue.h"
#include "review_progress.h"
#include "review_queue/review_queue_window.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using pelorin::testing::FakeOpenAIServer;
using pelorin::testing::FakeResponse;
using ui::Prompts;
using ui::ReviewQueueWindow;

namespace {

// Builds the one-line JSON body the fake service returns as a model answer. Only the title varies,
// so two answers built from the same title carry identical text in every other field.
QString answerFor(const QString &title)
{
    // The keys from title through key_findings match the text columns that storedColumns reads
    // back. The confidence key has no column in that list.
    const QJsonObject fields {
        {QStringLiteral("title"), title},
        {QStringLiteral("authors"), QStringLiteral("Ana Ruiz, Ben Cole")},
        {QStringLiteral("year"), QStringLiteral("2021")},
        {QStringLiteral("journal"), QStringLiteral("Journal of Organizational Behavior")},
        {QStringLiteral("reference"), QStringLiteral("Ruiz, A., & Cole, B. (2021). A study. JOB, 42(3), 45-67.")},
        {QStringLiteral("summary"), QStringLiteral("The study examines how psychological safety shapes learning.")},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Little is known about remote teams.")},
        {QStringLiteral("research_problem"), QStringLiteral("How does safety affect learning?")},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Social Exchange Theory; Contingency Model")},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Psychological Safety; Team Learning; Trust Model")},
        {QStringLiteral("methodology"), QStringLiteral("A cross-sectional survey of 312 employees.")},
        {QStringLiteral("key_findings"), QStringLiteral("Psychological safety is related to learning.")},
        {QStringLiteral("confidence"), QStringLiteral("high")},
    };
    // Compact output keeps the answer on one line with no whitespace between keys and values.
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

// Every stored column of a record but its id and its random storage path,
// with the SQL type of each value.
QStringList storedColumns(qint64 id)
{
    // These are seventeen columns, which is the size the single-review test expects back. Their
    // order fixes the order of the returned strings, so two records can be compared position by
    // position.
    static const QStringList columns {QStringLiteral("title"), QStringLiteral("authors"), QStringLiteral("year"),
        QStringLiteral("journal"), QStringLiteral("reference"), QStringLiteral("summary"),
        QStringLiteral("identified_research_gaps"), QStringLiteral("research_problem"),
        QStringLiteral("theories_frameworks"), QStringLiteral("key_constructs_concepts"), QStringLiteral("methodology"),
        QStringLiteral("key_findings"), QStringLiteral("flagged"), QStringLiteral("pdf_data"),
        QStringLiteral("pdf_size"), QStringLiteral("pdf_sha256"), QStringLiteral("is_external")};
    QStringList parts;
    for (const QString &column : columns)
        parts << QStringLiteral("'%1=' || typeof(%1) || ':' || quote(%1)").arg(column);
    Session session;
    const QString sql = QStringLiteral("SELECT ") + parts.join(QStringLiteral(", "))
        + QStringLiteral(" FROM journal_reviews WHERE id = ?;");
    // The statement has a single placeholder, and SQLite numbers parameters from 1, so the id
    // binds at index 1.
    Statement query = session.prepare(sql.toStdString());
    query.bind(1, id);
    QStringList values;
    // If no row has the id, the list comes back empty rather than partly filled.
    if (query.step()) {
        // Column i of the result is the expression built from columns[i], so values line up with
        // the names above.
        for (int i = 0; i < columns.size(); ++i)
            values << query.text(i);
    }
    return values;
}

// Scans every prompt shown so far and matches both kind and title. A dialog can then be confirmed
// without relying on its position in the sequence.
bool promptShown(Prompts::Kind kind, const QString &title)
{
    for (const Prompts::Record &record : Prompts::shown()) {
        if (record.kind == kind && record.title == title)
            return true;
    }
    return false;
}

// Counts by title alone, across all kinds. The tests use it to check that a warning appeared
// exactly once, or that a confirmation appeared exactly twice.
int promptCount(const QString &title)
{
    int count = 0;
    for (const Prompts::Record &record : Prompts::shown())
        count += record.title == title ? 1 : 0;
    return count;
}

} // namespace

// QtTest calls init before each private slot and cleanup after it. Every test therefore starts
// with a fresh environment, fake service and main window.
class TestReviewQueueWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void chosenFiles_areReviewedAndTheTableGainsEachArticle();
    void folder_isReviewedRecursivelyInNameOrder();
    void missingKey_warnsBeforeAnyFileDialog();
    void cancelledChoice_opensNoWindow();
    void queueRecord_equalsTheRecordOfASingleReview();
    void close_asksWhileWorkRuns_andKeepsWhatIsInFlight();
    void secondEntry_whileRunning_raisesTheSameWindow();
    void keyRejectedMidQueue_showsTheKeyWarningOnce();
    void pauseAndCancelButtons_driveTheQueue();
    void progressBar_keepsItsTextUnderTheThinBarStyle();

private:
    QString writeArticle(const QString &relative, const QString &title);
    ReviewQueueWindow *startQueue(const QStringList &files);

    // m_env points into m_fixture, so it is valid only while the fixture lives. cleanup clears it
    // before the fixture is reset.
    std::unique_ptr<testing::GuiFixture> m_fixture;
    testing::TestEnvironment *m_env = nullptr;
    std::unique_ptr<FakeOpenAIServer> m_server;
    std::unique_ptr<PelorinApp> m_window;
};

// Sets up in dependency order. The fixture comes first because the storage directories and article
// paths hang off its environment. The fake service is made the OpenAI base URL before PelorinApp
// is built.
void TestReviewQueueWindow::init()
{
    m_fixture = std::make_unique<testing::GuiFixture>();
    m_env = &m_fixture->env;
    config::ensure_storage_dirs();
    // Installs an in-memory credential store for the test. cleanup sets the store back to null
    // afterwards.
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    // With a key present, each entry point goes on to its key check.
    // missingKey_warnsBeforeAnyFileDialog removes the key to take the other path.
    qputenv("OPENAI_API_KEY", "sk-test-queue-window-key");
    ReviewProgress::set_stage_pause_ms(0);
    m_server = std::make_unique<FakeOpenAIServer>();
    m_server->use_as_openai_base_url();
    m_window = std::make_unique<PelorinApp>();
}

// Teardown runs in reverse order. The window goes first, while the fake service still exists; then
// the service is removed. Flushing deferred deletes next destroys objects released with
// deleteLater, such as a closed queue window, while the credential store and the environment are
// still in place.
void TestReviewQueueWindow::cleanup()
{
    m_window.reset();
    m_server.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    set_credential_store(nullptr);
    qunsetenv("OPENAI_API_KEY");
    m_env = nullptr;
    m_fixture.reset();
}

// Places the article under <env>/pile/, creating any nested folders first so that paths like
// sub/deeper/z.pdf work. The title is the first line of text and the PDF title. An empty string is
// returned if writing fails.
QString TestReviewQueueWindow::writeArticle(const QString &relative, const QString &title)
{
    const QString path = m_env->path() + QStringLiteral("/pile/") + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QStringList lines {title, QStringLiteral("Ana Ruiz and Ben Cole"),
        QStringLiteral("Distributed teams depend on members who speak up about errors.")};
    return testing::write_text_pdf(path, {lines}, title) ? path : QString();
}

// Scripts the two prompts that the review-multiple action shows: answer 0 picks individual files,
// and the queued names answer the file dialog. It then triggers the action. The result is null if
// the controller opened no queue window.
ReviewQueueWindow *TestReviewQueueWindow::startQueue(const QStringList &files)
{
    Prompts::queue_choice(0);
    Prompts::queue_file_names(files);
    m_window->findChild<QAction *>(QStringLiteral("action_review_multiple"))->trigger();
    return m_window->review_controller()->review_queue_window();
}

// The files are created b then a, and passed as scan, second, first. That way neither creation
// order nor argument order can explain the table's order.
void TestReviewQueueWindow::chosenFiles_areReviewedAndTheTableGainsEachArticle()
{
    const QString second = writeArticle(QStringLiteral("b.pdf"), QStringLiteral("Second Article Of The Pile"));
    const QString first = writeArticle(QStringLiteral("a.pdf"), QStringLiteral("First Article Of The Pile"));
    const QString scan = m_env->path() + QStringLiteral("/pile/c-scan.pdf");
    // c-scan.pdf is built without extractable text. It is expected to fail with the scanned-PDF
    // message and never reach the service.
    QVERIFY(testing::write_pdf(scan, {{{}, true}}, QStringLiteral("Scanned Article Of The Pile")));
    // The first request is the key check, answered "pong". Every analysis after it gets the slowed
    // fallback. Its 250 accounts for "Tokens used: 500" across the two added articles.
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_server->set_fallback(FakeResponse::slow(100, FakeResponse::success(answerFor(QStringLiteral("Analysed")), 250)));

    ReviewQueueWindow *window = startQueue({scan, second, first});
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    QCOMPARE(window->windowTitle(), QStringLiteral("Review Queue"));
    // One key check, the choice, the many-file dialog: nothing else.
    QCOMPARE(Prompts::shown().size(), 2);
    QCOMPARE(Prompts::shown().at(0).kind, Prompts::Kind::Choice);
    QCOMPARE(Prompts::shown().at(1).kind, Prompts::Kind::OpenFiles);

    auto *table = window->findChild<QTableWidget *>(QStringLiteral("review_queue_table"));
    QCOMPARE(table->rowCount(), 3);
    // a.pdf comes first, even though it was passed last.
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("a.pdf")); // name order
    QCOMPARE(table->item(2, 0)->text(), QStringLiteral("c-scan.pdf"));

    // QTRY polls the status for up to 30 s while the event loop delivers the fake replies.
    QTRY_COMPARE_WITH_TIMEOUT(window->status_text(), QStringLiteral("Added 2, duplicates 0, failed 1."), 30000);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Added"));
    QCOMPARE(table->item(2, 1)->text(), QStringLiteral("Failed"));
    QCOMPARE(table->item(2, 2)->text(),
        QStringLiteral("Could not extract text from the selected PDF. It may be scanned/image-only."));
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("review_queue_progress"));
    // The bar counts the failed file as done, so it reads 3 of 3.
    QCOMPARE(bar->text(), QStringLiteral("3 of 3"));
    QCOMPARE(
        window->findChild<QLabel *>(QStringLiteral("review_queue_tokens"))->text(), QStringLiteral("Tokens used: 500"));
    // Once the queue has finished, Pause and Cancel stay disabled.
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("review_queue_pause"))->isEnabled());
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("review_queue_cancel"))->isEnabled());

    // The main window gained both articles.
    QCOMPARE(m_window->library_widget()->view().visible_records().size(), 2);
    QCOMPARE(m_window->library_widget()->table_view()->model()->rowCount(), 2);
    // Three requests: one key check plus two analyses. The scan never sends one.
    QCOMPARE(m_server->request_count(), 3);

    // The report lists each path with its state, plus the answer's title or the failure reason. It
    // ends with the same summary line the window shows.
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("review_queue_copy_report")), Qt::LeftButton);
    const QString report = QApplication::clipboard()->text();
    QVERIFY2(report.contains(first + QStringLiteral(": Added (Analysed)")), qPrintable(report));
    QVERIFY(report.contains(scan + QStringLiteral(": Failed - Could not extract text")));
    QVERIFY(report.endsWith(QStringLiteral("Added 2, duplicates 0, failed 1.\n")));

    // Finished: Close asks nothing.
    const qsizetype shown = Prompts::shown().size();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("review_queue_close")), Qt::LeftButton);
    // The window is removed asynchronously, so the check polls instead of testing once.
    QTRY_VERIFY(!m_window->review_controller()->review_queue_window());
    QCOMPARE(Prompts::shown().size(), shown);
}

// Answer 1 to the choice picks a folder. The queued name then answers the directory dialog. One
// file sits two levels down to show that the scan recurses.
void TestReviewQueueWindow::folder_isReviewedRecursivelyInNameOrder()
{
    writeArticle(QStringLiteral("sub/deeper/z.pdf"), QStringLiteral("Deep Article In The Folder"));
    writeArticle(QStringLiteral("m.pdf"), QStringLiteral("Middle Article In The Folder"));
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_server->set_fallback(FakeResponse::success(answerFor(QStringLiteral("Folder Article"))));
    Prompts::queue_choice(1);
    Prompts::queue_file_name(m_env->path() + QStringLiteral("/pile"));
    m_window->findChild<QAction *>(QStringLiteral("action_review_multiple"))->trigger();
    ReviewQueueWindow *window = m_window->review_controller()->review_queue_window();
    QVERIFY(window);
    QCOMPARE(Prompts::shown().at(1).kind, Prompts::Kind::Directory);
    auto *table = window->findChild<QTableWidget *>(QStringLiteral("review_queue_table"));
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("m.pdf"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("z.pdf"));
    QTRY_COMPARE_WITH_TIMEOUT(window->status_text(), QStringLiteral("Added 2, duplicates 0, failed 0."), 30000);

    // An empty folder says so and opens nothing.
    window->close();
    QDir().mkpath(m_env->path() + QStringLiteral("/empty"));
    // A fresh "pong" is queued because each entry makes its own key check, even one that ends with
    // an empty folder.
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    Prompts::queue_choice(1);
    Prompts::queue_file_name(m_env->path() + QStringLiteral("/empty"));
    m_window->findChild<QAction *>(QStringLiteral("action_review_multiple"))->trigger();
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("No PDF files were found in the chosen folder."));
    QTRY_VERIFY(!m_window->review_controller()->review_queue_window());
}

// Without a key, the only prompt is the key warning, and cancelling it ends the action. No file
// dialog opens and nothing reaches the service.
void TestReviewQueueWindow::missingKey_warnsBeforeAnyFileDialog()
{
    qunsetenv("OPENAI_API_KEY");
    Prompts::queue_choice(1); // "Cancel" on the key warning
    m_window->findChild<QAction *>(QStringLiteral("action_review_multiple"))->trigger();
    QCOMPARE(Prompts::shown().size(), 1);
    QCOMPARE(Prompts::shown().first().title, QStringLiteral("OpenAI API key required"));
    QVERIFY(!m_window->review_controller()->review_queue_window());
    QCOMPARE(m_server->request_count(), 0);
}

// Answer 2 cancels at the choice. The second trigger picks files but queues no names, so the file
// dialog returns nothing. Both triggers still ran a key check, which makes the two requests below.
void TestReviewQueueWindow::cancelledChoice_opensNoWindow()
{
    m_server->set_fallback(FakeResponse::success(QStringLiteral("pong")));
    Prompts::queue_choice(2);
    m_window->findChild<QAction *>(QStringLiteral("action_review_multiple"))->trigger();
    Prompts::queue_choice(0); // files, then a cancelled dialog
    m_window->findChild<QAction *>(QStringLiteral("action_review_multiple"))->trigger();
    QVERIFY(promptShown(Prompts::Kind::OpenFiles, QStringLiteral("Select articles to Upload")));
    QVERIFY(!m_window->review_controller()->review_queue_window());
    QCOMPARE(m_server->request_count(), 2); // the two key checks
}

// Both paths receive the same PDF and the same answer, with 77 as its second argument. Every
// stored column except the storage path must then match.
void TestReviewQueueWindow::queueRecord_equalsTheRecordOfASingleReview()
{
    const QString pdf = writeArticle(QStringLiteral("same.pdf"), QStringLiteral("An Article Reviewed Twice"));
    const FakeResponse answer = FakeResponse::success(answerFor(QStringLiteral("An Article Reviewed Twice")), 77);

    // The single review, with its details dialog accepted as it appears.
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_server->enqueue(answer);
    Prompts::queue_file_name(pdf);
    // review_article shows the details dialog and waits on it. A timer that is already running
    // accepts the dialog from inside that wait, every 10 ms, since no code after the call runs
    // until it returns.
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, this, [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<ArticleDetailsDialog *>(widget); dialog && dialog->isVisible())
                dialog->accept();
        }
    });
    closer.start();
    m_window->review_controller()->review_article();
    closer.stop();
    const auto single = get_review_by_title(QStringLiteral("An Article Reviewed Twice"));
    QVERIFY(single);
    const QStringList singleColumns = storedColumns(single->id);
    // Seventeen strings means the row was found and every listed column was read.
    QCOMPARE(singleColumns.size(), 17);
    // Deleting the single review lets the queue add the same PDF again. The expected status below
    // counts no duplicate.
    QVERIFY(delete_review_by_id(single->id));

    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_server->enqueue(answer);
    ReviewQueueWindow *window = startQueue({pdf});
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(window->status_text(), QStringLiteral("Added 1, duplicates 0, failed 0."), 30000);
    const auto queued = get_review_by_title(QStringLiteral("An Article Reviewed Twice"));
    QVERIFY(queued);
    const QStringList queuedColumns = storedColumns(queued->id);
    for (int i = 0; i < singleColumns.size(); ++i)
        QCOMPARE(queuedColumns.at(i), singleColumns.at(i));
    // Each run stored its own copy path, which is why storedColumns leaves this column out.
    QVERIFY(queued->pdf_path.value_or(QString()) != single->pdf_path.value_or(QString()));
}

// Five slow files with two analyses in flight leave work running when Close is pressed. This makes
// the window ask before closing.
void TestReviewQueueWindow::close_asksWhileWorkRuns_andKeepsWhatIsInFlight()
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << writeArticle(QStringLiteral("f%1.pdf").arg(i), QStringLiteral("Closing Window Article %1").arg(i));
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_server->set_fallback(FakeResponse::slow(400, FakeResponse::success(answerFor(QStringLiteral("In Flight")))));
    ReviewQueueWindow *window = startQueue(files);
    QVERIFY(window);
    ReviewQueue *queue = window->queue();
    // The rest of the test relies on exactly two items analysing at once.
    QTRY_COMPARE(queue->count_in_state(QueueItemState::Analysing), 2);

    // No: the window stays, by the button and by Escape.
    Prompts::queue_button(QMessageBox::No);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("review_queue_close")), Qt::LeftButton);
    QVERIFY(window->isVisible());
    Prompts::queue_button(QMessageBox::No);
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(window->isVisible());
    // The Close button and Escape each raised one "Review Queue" confirmation.
    QCOMPARE(promptCount(QStringLiteral("Review Queue")), 2);

    // Yes: the window goes; the two files in flight are still stored.
    Prompts::queue_button(QMessageBox::Yes);
    window->close();
    QTRY_VERIFY(!m_window->review_controller()->review_queue_window());
    // After Yes, the two analyses already sent still finish and appear in the library.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->library_widget()->view().visible_records().size(), 2, 30000);
    // The short wait lets any late write land before the database count is taken.
    QTest::qWait(50);
    QCOMPARE(get_all_reviews().size(), 2);
    // Three requests: the key check and the two in flight. The remaining three files were never
    // sent.
    QCOMPARE(m_server->request_count(), 3);
}

// Triggering the action again while the queue runs shows no prompt and makes no key check. It
// hands back the same window.
void TestReviewQueueWindow::secondEntry_whileRunning_raisesTheSameWindow()
{
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << writeArticle(QStringLiteral("s%1.pdf").arg(i), QStringLiteral("Single Window Article %1").arg(i));
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_server->set_fallback(FakeResponse::slow(300, FakeResponse::success(answerFor(QStringLiteral("Once")))));
    ReviewQueueWindow *window = startQueue(files);
    QVERIFY(window);
    const qsizetype shown = Prompts::shown().size();
    m_window->findChild<QAction *>(QStringLiteral("action_review_multiple"))->trigger();
    QCOMPARE(m_window->review_controller()->review_queue_window(), window);
    QCOMPARE(Prompts::shown().size(), shown);
    QCOMPARE(m_window->findChildren<ReviewQueueWindow *>().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(window->status_text(), QStringLiteral("Added 3, duplicates 0, failed 0."), 30000);
    // Four requests: a single key check plus three analyses. This confirms the second trigger sent
    // nothing.
    QCOMPARE(m_server->request_count(), 4);
}

// Every analysis is rejected as unauthorised. Cancelling the key warning skips the whole queue.
// The warning is counted once even though several requests may have been rejected.
void TestReviewQueueWindow::keyRejectedMidQueue_showsTheKeyWarningOnce()
{
    QStringList files;
    for (int i = 0; i < 4; ++i)
        files << writeArticle(
            QStringLiteral("k%1.pdf").arg(i), QStringLiteral("Rejected Key Window Article %1").arg(i));
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_server->set_fallback(FakeResponse::auth_error());
    Prompts::queue_choice(0); // choose files
    Prompts::queue_file_names(files);
    Prompts::queue_choice(1); // "Cancel" on the key warning
    m_window->findChild<QAction *>(QStringLiteral("action_review_multiple"))->trigger();
    ReviewQueueWindow *window = m_window->review_controller()->review_queue_window();
    QVERIFY(window);
    // Every file is named as not sent, with the reason, and counted.
    QTRY_COMPARE_WITH_TIMEOUT(
        window->status_text(), QStringLiteral("Added 0, duplicates 0, failed 0, skipped 4."), 30000);
    QCOMPARE(promptCount(QStringLiteral("OpenAI API key required")), 1);
    auto *table = window->findChild<QTableWidget *>(QStringLiteral("review_queue_table"));
    for (int row = 0; row < table->rowCount(); ++row) {
        QCOMPARE(table->item(row, 1)->text(), QStringLiteral("Skipped"));
        QCOMPARE(table->item(row, 2)->text(), KEY_REJECTED_REASON);
    }
}

// Pausing right after the start stops new sends. Requests already in flight may still complete,
// which gives the bound of two.
void TestReviewQueueWindow::pauseAndCancelButtons_driveTheQueue()
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << writeArticle(QStringLiteral("p%1.pdf").arg(i), QStringLiteral("Paused Window Article %1").arg(i));
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_server->set_fallback(FakeResponse::slow(200, FakeResponse::success(answerFor(QStringLiteral("Paused")))));
    ReviewQueueWindow *window = startQueue(files);
    QVERIFY(window);
    auto *pause = window->findChild<QPushButton *>(QStringLiteral("review_queue_pause"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    QVERIFY(window->status_text().startsWith(QStringLiteral("Paused.")));
    // Pausing right after the start stops new sends, but requests already in flight may still
    // complete, hence the bound of two after 600 ms.
    const int sentBefore = m_server->request_count();
    QTest::qWait(600);
    QVERIFY(m_server->request_count() <= sentBefore + 2); // at most what was already in flight
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QStringLiteral("Pause"));

    // At least one article is added before Cancel is pressed, so the split between added and
    // skipped is tested on both sides.
    QTRY_VERIFY(window->queue()->count_in_state(QueueItemState::Added) >= 1);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("review_queue_cancel")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->queue()->is_finished(), 30000);
    const int added = window->queue()->count_in_state(QueueItemState::Added);
    QVERIFY(added < 5);
    // Every item not added when Cancel took effect counts as skipped. None counts as failed or
    // duplicate.
    QCOMPARE(window->queue()->count_in_state(QueueItemState::Skipped), 5 - added);
    QCOMPARE(window->status_text(),
        QStringLiteral("Added %1, duplicates 0, failed 0, skipped %2.").arg(added).arg(5 - added));
    auto *table = window->findChild<QTableWidget *>(QStringLiteral("review_queue_table"));
    // Each row that was not added shows the cancellation reason, and the database holds exactly
    // the added articles.
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 1)->text() != QStringLiteral("Added"))
            QCOMPARE(table->item(row, 2)->text(), CANCELLED_REASON);
    QCOMPARE(static_cast<int>(get_all_reviews().size()), added);
}

void TestReviewQueueWindow::progressBar_keepsItsTextUnderTheThinBarStyle()
{
    // The application styles every progress bar as a 4-px line; the queue's
    // bar shows "n of N" and must stay tall enough for it.
    const QString previous = qApp->styleSheet();
    // The queue is built directly from one path that does not exist. No controller is involved,
    // and nothing here starts the queue, so the bar reads 0 of 1.
    qApp->setStyleSheet(QStringLiteral(
        "QProgressBar { border: none; background: transparent; height: 4px; min-height: 4px; max-height: 4px; }"));
    auto *queue = new ReviewQueue({m_env->path() + QStringLiteral("/none.pdf")}, ReviewQueueOptions {});
    ReviewQueueWindow window(queue, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("review_queue_progress"));
    QCOMPARE(bar->text(), QStringLiteral("0 of 1"));
    // The bar must be at least one font line tall under the 4-px rule. The message reports the
    // actual height if it is not.
    QVERIFY2(bar->height() >= bar->fontMetrics().height(), qPrintable(QString::number(bar->height())));
    // The application's style sheet is restored so later tests see the earlier styling.
    qApp->setStyleSheet(previous);
}

// QTEST_MAIN supplies main with a QApplication, which the widgets need. The moc include is
// required because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestReviewQueueWindow)
#include "tst_review_queue_window.moc"
