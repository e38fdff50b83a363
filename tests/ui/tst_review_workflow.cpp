// Drives the real main window through "Review Article", "Delete Record" and
// "Replace PDF", with scripted prompts, a fake chat-completions service and
// generated PDFs in a temporary data folder.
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
#include "pdf_fixtures.h"
#include "review_progress.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "store/trash.h"
#include "test_env.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using pelorin::testing::FakeOpenAIServer;
using pelorin::testing::FakeResponse;
using ui::Prompts;

namespace {

// The file dialog's title. Tests match it against the Prompts records to tell the review's file
// dialog apart from other prompts.
const QString REVIEW_CAPTION = QStringLiteral("Select article to Upload");
const QString NEW_TITLE = QStringLiteral("Psychological Safety in Distributed Teams");
// The same DOI goes into the generated PDF text as "doi: …" and into the analysis reference. The
// DOI duplicate case stores it upper-cased, so the workflow must match it without regard to case.
const QString DOI = QStringLiteral("10.4321/jpst.2021.0042");

// The service's answer, with any extra keys it may add.
QString analysisAnswer(const QString &title, const QJsonObject &extra = {})
{
    // The review test requires every key in REVIEW_KEYS to be non-empty after storing this answer,
    // so these fields must keep covering that list.
    QJsonObject fields {
        {QStringLiteral("title"), title},
        {QStringLiteral("authors"), QStringLiteral("Ana Ruiz, Ben Cole")},
        {QStringLiteral("year"), QStringLiteral("2021")},
        {QStringLiteral("journal"), QStringLiteral("Journal of Organizational Behavior")},
        {QStringLiteral("reference"),
            QString(QStringLiteral("Ruiz, A., & Cole, B. (2021). Psychological safety in distributed teams. "
                                   "Journal of Organizational Behavior, 42(3), 45-67. https://doi.org/")
                + DOI)},
        {QStringLiteral("summary"),
            QStringLiteral("The study examines how psychological safety shapes team learning.")},
        {QStringLiteral("identified_research_gaps"),
            QStringLiteral("Little is known about psychological safety in fully remote teams.")},
        {QStringLiteral("research_problem"),
            QStringLiteral("How does psychological safety affect remote team learning?")},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Social Exchange Theory")},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Psychological Safety; Team Learning")},
        {QStringLiteral("methodology"), QStringLiteral("A cross-sectional survey of 312 employees analysed with SEM.")},
        {QStringLiteral("key_findings"),
            QStringLiteral("Psychological safety is positively related to team learning.")},
    };
    // The extra keys are inserted after the base fields, so an extra key that is also a base key
    // replaces its value. For example, extra {"title": "X"} would make the answer's title "X".
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    // Compact JSON text, handed to FakeResponse::success as the body the fake service answers
    // with.
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

// Returns an empty array when the file cannot be opened. A comparison with a vanished copy then
// fails against any non-empty source instead of aborting.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lowercase hex digest, the form the tests compare with the record's pdf_sha256.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Searches every record Prompts::shown() holds, not just the last one, so a prompt is found even
// when others followed it.
bool promptWasShown(Prompts::Kind kind, const QString &title)
{
    for (const Prompts::Record &record : Prompts::shown()) {
        if (record.kind == kind && record.title == title)
            return true;
    }
    return false;
}

// Only visible dialogs count. A progress dialog that is hidden but still a child of the window
// does not make this true.
bool anyProgressVisible(QWidget *window)
{
    for (QProgressDialog *dialog : window->findChildren<QProgressDialog *>()) {
        if (dialog->isVisible())
            return true;
    }
    return false;
}

// Accepts every details dialog as soon as it is on screen, noting what it
// showed and how far the progress dialog behind it had come.
class DetailsCloser
{
public:
    // review_article() returns only when the workflow is over, and the heartbeat test shows timers
    // still fire meanwhile. A 10 ms polling timer is therefore how the test answers the details
    // dialog during the call.
    explicit DetailsCloser(QWidget *window)
    {
        m_timer.setInterval(10);
        // The timer is the connection's context object, so the connection ends when the closer is
        // destroyed. The lambda uses `window`, which must outlive the closer; each test's closer
        // is a local that goes before cleanup() resets the window.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, window] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<ArticleDetailsDialog *>(widget);
                if (!dialog || !dialog->isVisible())
                    continue;
                // Overwritten on each accepted dialog, so with several dialogs only the last one's
                // rows remain, while `seen` counts them all.
                rows = dialog->rows();
                ++seen;
                // Keeps the value of the last visible progress dialog. It stays -1 when none is
                // visible at the moment the details dialog is seen.
                for (QProgressDialog *progress : window->findChildren<QProgressDialog *>()) {
                    if (progress->isVisible())
                        progress_value_behind = progress->value();
                }
                // Accepting hides the dialog, so the next tick skips it and the same dialog is not
                // counted twice.
                dialog->accept();
            }
        });
        m_timer.start();
    }

    // Public so tests can read them after the workflow returns: how many details dialogs were
    // accepted, the progress value behind the last one, and its rows.
    int seen = 0;
    int progress_value_behind = -1;
    QList<ArticleDetailsDialog::Row> rows;

private:
    // Owned by the closer and started in the constructor, so polling lasts exactly as long as the
    // closer object.
    QTimer m_timer;
};

} // namespace

// Qt Test runs each private slot in turn, with init() before and cleanup() after it, so every test
// starts from a fresh data folder, settings, fake server and window.
class TestReviewWorkflow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void review_storesRecordWithCopyAndShowsDetails();
    void extraAnalysisKeys_areDroppedBeforeStoring();
    void duplicates_areRefusedBeforeAnyRequest_data();
    void duplicates_areRefusedBeforeAnyRequest();
    void cancelledFileDialog_changesNothing();
    void missingKey_warnsBeforeAnyFileDialog();
    void keyRejectedDuringAnalysis_showsKeyWarningAndStoresNothing();
    void failures_showTheirBoxAndStoreNothing_data();
    void failures_showTheirBoxAndStoreNothing();
    void progress_refusesCloseAndEscapeAndSecondReviewWhileAnalysing();
    void compatibleServer_reviewNamesTheServerAndRefusesTooLongText_data();
    void compatibleServer_reviewNamesTheServerAndRefusesTooLongText();

    void delete_asksAndMovesRecordWithItsFileToTheTrash();
    void delete_withoutSelectionWarns();
    void trashedCopy_offersRestoreInsteadOfReviewing();
    void replace_withoutPdfAttachesWithoutAsking();
    void replace_refusesContentHeldByAnotherRecord();

private:
    // Writes a text PDF under the fixture's home/Downloads folder and returns its path, or an
    // empty string when writing fails.
    QString writeArticlePdf(const QString &name, const QString &title, const QString &extraLine = {});
    // Queues the key-check answer and then the analysis answer, in the order the workflow sends
    // the two requests.
    void queueKeyCheckAndAnalysis(const FakeResponse &analysis);
    qint64 storeExisting(const QString &title, const QString &pdfPath, const QString &reference = {});
    void selectRow(int row);

    // Declared in this order, but cleanup() resets them explicitly in its own order rather than
    // relying on destruction order.
    std::unique_ptr<testing::GuiFixture> m_gui;
    std::unique_ptr<FakeOpenAIServer> m_server;
    std::unique_ptr<PelorinApp> m_window;
};

// The GUI fixture is built first, and the storage folders are made right after it. An in-memory
// credential store plus the environment key give the workflow a key without a saved one.
void TestReviewWorkflow::init()
{
    m_gui = std::make_unique<testing::GuiFixture>();
    config::ensure_storage_dirs();
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    qputenv("OPENAI_API_KEY", "sk-test-review-key");
    // Settings are cleared so no remembered folder or service choice carries over from an earlier
    // test.
    settings::open()->clear();
    // A zero pause keeps the progress stages from waiting between steps, so timings depend only on
    // the fake server's delays.
    ReviewProgress::set_stage_pause_ms(0);
    m_server = std::make_unique<FakeOpenAIServer>();
    // The fake server becomes the OpenAI base URL before the window exists. request_count() then
    // counts what the window sends to OpenAI.
    m_server->use_as_openai_base_url();
    m_window = std::make_unique<PelorinApp>();
}

// The window goes first, while the server it talks to still exists. Posted deferred deletes are
// then run so objects scheduled with deleteLater are gone before the fixture and environment are
// torn down.
void TestReviewWorkflow::cleanup()
{
    m_window.reset();
    m_server.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    set_credential_store(nullptr);
    qunsetenv("OPENAI_API_KEY");
    m_gui.reset();
}

// Four fixed lines headed by the title, plus an optional fifth. For example, ("new.pdf",
// NEW_TITLE, "doi: 10.4321/jpst.2021.0042") writes five lines with the DOI last, which the DOI
// duplicate case relies on.
QString TestReviewWorkflow::writeArticlePdf(const QString &name, const QString &title, const QString &extraLine)
{
    const QString path = m_gui->env.path() + QStringLiteral("/home/Downloads/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList lines {title, QStringLiteral("Ana Ruiz and Ben Cole"),
        QStringLiteral("Distributed teams depend on members who speak up about errors."),
        QStringLiteral("We surveyed employees of software firms about team learning.")};
    // An empty extra line is left out rather than written as a blank line.
    if (!extraLine.isEmpty())
        lines << extraLine;
    // Callers check for the empty path this returns on failure.
    if (!testing::write_text_pdf(path, {lines}, title))
        return {};
    return path;
}

// "pong" answers the key check that runs before the file dialog, and `analysis` answers the chat
// request that follows. Tests using this expect request_count() of 2 on success.
void TestReviewWorkflow::queueKeyCheckAndAnalysis(const FakeResponse &analysis)
{
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_server->enqueue(analysis);
}

// With a PDF path the record is saved and the file attached through the store, which leaves one
// file in storage. Without one, only a bare row is inserted, with no flag value. Returns the id
// found by title, or -1 when saving fails or no record has that title.
qint64 TestReviewWorkflow::storeExisting(const QString &title, const QString &pdfPath, const QString &reference)
{
    ArticleDict data;
    data.set(QStringLiteral("title"), title);
    data.set(QStringLiteral("authors"), QStringLiteral("Earlier Author"));
    data.set(QStringLiteral("reference"), reference);
    data.set(QStringLiteral("flagged"), false);
    if (!pdfPath.isEmpty()) {
        if (!save_review_and_attach(data, pdfPath))
            return -1;
    } else {
        testing::insert_row({{QStringLiteral("title"), title},
            {QStringLiteral("authors"), QStringLiteral("Earlier Author")}, {QStringLiteral("reference"), reference}});
    }
    // Looked up by title, so two records with the same title would return whichever the store
    // finds.
    const auto record = get_review_by_title(title);
    return record ? record->id : -1;
}

// Sets the table's current index on column 0. The delete and replace workflows act on the current
// row, not on a selection model.
void TestReviewWorkflow::selectRow(int row)
{
    QTableView *table = m_window->library_widget()->table_view();
    table->setCurrentIndex(table->model()->index(row, 0));
}

void TestReviewWorkflow::review_storesRecordWithCopyAndShowsDetails()
{
    // An earlier record exists first, so the check below that the new record leads the list shows
    // newer records sort ahead of older ones.
    const QString earlierPdf
        = writeArticlePdf(QStringLiteral("earlier.pdf"), QStringLiteral("An Earlier Study of Teams"));
    QVERIFY(storeExisting(QStringLiteral("An Earlier Study of Teams"), earlierPdf) > 0);
    m_window->library_widget()->load_articles_from_db();

    const QString pdf = writeArticlePdf(QStringLiteral("new.pdf"), NEW_TITLE, QStringLiteral("doi: ") + DOI);
    QVERIFY(!pdf.isEmpty());
    // A slow answer: the interface keeps processing events while the worker waits.
    queueKeyCheckAndAnalysis(FakeResponse::slow(400, FakeResponse::success(analysisAnswer(NEW_TITLE), 1234)));
    Prompts::queue_file_name(pdf);
    DetailsCloser closer(m_window.get());
    int heartbeats = 0;
    QTimer heartbeat;
    heartbeat.setInterval(20);
    connect(&heartbeat, &QTimer::timeout, this, [&heartbeats] { ++heartbeats; });
    heartbeat.start();

    // Runs the whole workflow synchronously: file dialog, key check, analysis, storing and the
    // details dialog, which the closer accepts.
    m_window->review_controller()->review_article();
    heartbeat.stop();
    QVERIFY2(heartbeats >= 5, qPrintable(QString::number(heartbeats)));

    // The file dialog starts in the Documents folder, which then becomes the remembered one.
    QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::OpenFile);
    QCOMPARE(Prompts::shown().first().title, REVIEW_CAPTION);
    // The text of an OpenFile record is the folder the dialog starts in.
    QCOMPARE(Prompts::shown().first().text, settings::default_last_open_dir());
    QCOMPARE(settings::open()->value(settings::KEY_LAST_OPEN_DIR).toString(), QFileInfo(pdf).absolutePath());
    QCOMPARE(Prompts::shown().size(), 1); // no box besides the file dialog
    // Two requests: the key check and one analysis, with no retry.
    QCOMPARE(m_server->request_count(), 2);

    const auto stored = get_review_by_title(NEW_TITLE);
    QVERIFY(stored);
    for (const QString &key : REVIEW_KEYS)
        QVERIFY2(!stored->field(key).trimmed().isEmpty(), qPrintable(key));
    QCOMPARE(stored->authors, QStringLiteral("Ana Ruiz, Ben Cole"));
    QCOMPARE(stored->year, std::optional<QString>(QStringLiteral("2021")));
    QCOMPARE(stored->flagged, std::optional<bool>(false));

    // The stored size, digest and copied bytes must all match the selected file exactly.
    const QByteArray source = fileBytes(pdf);
    QCOMPARE(stored->pdf_size, std::optional<qint64>(source.size()));
    QCOMPARE(stored->pdf_sha256, std::optional<QString>(sha256Of(source)));
    // pdf_path is stored relative to the storage folder and joined to it here to find the copy.
    const QString copy = config::storage_dir() + QLatin1Char('/') + stored->pdf_path.value_or(QString());
    QCOMPARE(fileBytes(copy), source);

    // Two rows, the earlier record and the new one, with the new record first both in the view and
    // in the table model.
    QCOMPARE(m_window->library_widget()->view().visible_records().size(), 2);
    QCOMPARE(m_window->library_widget()->view().visible_records().first().id, stored->id);
    QCOMPARE(m_window->library_widget()->table_view()->model()->index(0, 0).data().toString(), NEW_TITLE);

    QCOMPARE(closer.seen, 1);
    QVERIFY(!closer.rows.isEmpty());
    QCOMPARE(closer.rows.first(), (ArticleDetailsDialog::Row {QStringLiteral("Title:"), NEW_TITLE}));
    // The details dialog opens while the progress dialog is still visible, and at that moment the
    // progress dialog must show the value 90.
    QCOMPARE(closer.progress_value_behind, 90);

    QCOMPARE(
        m_window->library_widget()->status_text(), QStringLiteral("Article '%1' added successfully.").arg(NEW_TITLE));
    // By the time review_article() returns, the progress window must be hidden.
    QVERIFY(!anyProgressVisible(m_window.get()));
}

void TestReviewWorkflow::extraAnalysisKeys_areDroppedBeforeStoring()
{
    // The service answers with keys the record has no column for, and with
    // "id", a column the analysis must never set.
    const QJsonObject extra {{QStringLiteral("research_gap"), QStringLiteral("Few field studies.")},
        {QStringLiteral("confidence"), QStringLiteral("high")}, {QStringLiteral("id"), QStringLiteral("4242")}};
    const QString pdf = writeArticlePdf(QStringLiteral("new.pdf"), NEW_TITLE);
    queueKeyCheckAndAnalysis(FakeResponse::success(analysisAnswer(NEW_TITLE, extra)));
    Prompts::queue_file_name(pdf);
    DetailsCloser closer(m_window.get());
    // Debug output for the pelorin category is switched on so the message listing dropped keys is
    // emitted. The scope guard resets the rules even when a failed check returns early.
    QLoggingCategory::setFilterRules(QStringLiteral("pelorin.debug=true"));
    const auto restoreLevel = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    // The lookaheads require all three key names after the prefix, in any order. If no such
    // message is emitted, the test fails.
    QTest::ignoreMessage(QtDebugMsg,
        QRegularExpression(QStringLiteral("^Analysis keys not stored: (?=.*\\bresearch_gap\\b)(?=.*\\bconfidence\\b)"
                                          "(?=.*\\bid\\b)")));

    m_window->review_controller()->review_article();

    QCOMPARE(Prompts::shown().size(), 1); // the file dialog; no "Could not save the article."
    const auto stored = get_review_by_title(NEW_TITLE);
    QVERIFY(stored);
    // The answer's "id" of 4242 must not become the record's id.
    QVERIFY(stored->id != 4242);
    QCOMPARE(stored->flagged, std::optional<bool>(false));
    QCOMPARE(stored->summary,
        std::optional<QString>(QStringLiteral("The study examines how psychological safety shapes team learning.")));
    QCOMPARE(closer.seen, 1);
    QCOMPARE(closer.rows.first(), (ArticleDetailsDialog::Row {QStringLiteral("Title:"), NEW_TITLE}));
    QCOMPARE(
        m_window->library_widget()->status_text(), QStringLiteral("Article '%1' added successfully.").arg(NEW_TITLE));
}

// Four duplicate kinds, each with the warning title and text it must produce.
void TestReviewWorkflow::duplicates_areRefusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // Identical bytes give the same warning whether the copy is a stored file or a legacy BLOB.
    const QString sameBytes = QStringLiteral("This exact article is already in your library.");
    QTest::newRow("same bytes stored") << "stored"
                                       << "Duplicate Article" << sameBytes;
    QTest::newRow("same bytes as legacy BLOB") << "blob"
                                               << "Duplicate Article" << sameBytes;
    QTest::newRow("title guess") << "title"
                                 << "Duplicate Article"
                                 << QStringLiteral("An article with the title '%1' already exists.").arg(NEW_TITLE);
    QTest::newRow("DOI in a stored reference")
        << "doi"
        << "Duplicate DOI" << QStringLiteral("This DOI already exists in your library:\n") + DOI;
}

// Each case plants an existing record that matches the candidate PDF in one way, then checks that
// the workflow warns after the key check and before any analysis, progress window or storage
// change.
void TestReviewWorkflow::duplicates_areRefusedBeforeAnyRequest()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);

    const QString pdf = writeArticlePdf(QStringLiteral("candidate.pdf"), NEW_TITLE, QStringLiteral("doi: ") + DOI);
    QVERIFY(!pdf.isEmpty());
    // Same file content stored as an attached file under a different title, so only the content
    // can match.
    if (kind == QLatin1String("stored")) {
        QVERIFY(storeExisting(QStringLiteral("Stored Under Another Title"), pdf) > 0);
    } else if (kind == QLatin1String("blob")) {
        testing::insert_row({{QStringLiteral("title"), QStringLiteral("Legacy Copy")},
            {QStringLiteral("authors"), QStringLiteral("Old")}, {QStringLiteral("pdf_data"), fileBytes(pdf)}});
    } else if (kind == QLatin1String("title")) {
        // A record already carries the title written as the PDF's first line.
        testing::insert_review(NEW_TITLE);
    } else {
        // No PDF, only a reference ending in the upper-cased DOI. The candidate's lower-case
        // "doi:" line must still match it.
        storeExisting(QStringLiteral("Same Work Under Another Title"), {},
            QStringLiteral("Ruiz, A. (2021). Preprint. https://doi.org/") + DOI.toUpper());
    }
    // Row count and file list are captured after seeding, so the later checks show the refusal
    // added nothing.
    const qint64 before = testing::row_count();
    const QStringList filesBefore = testing::storage_files();

    // Only the key-check answer is queued. A request count of 1 proves the duplicate check ran
    // before any analysis request.
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    Prompts::queue_file_name(pdf);
    m_window->review_controller()->review_article();

    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
    QCOMPARE(Prompts::last_shown().title, title);
    QCOMPARE(Prompts::last_shown().text, text);
    QCOMPARE(testing::row_count(), before);
    QCOMPARE(testing::storage_files(), filesBefore);
    QCOMPARE(m_server->request_count(), 1); // the key check only
    // No progress dialog exists at all, not even a hidden one.
    QVERIFY(m_window->findChildren<QProgressDialog *>().isEmpty());
}

// A remembered folder that exists is used as the dialog's start. A cancelled dialog leaves it, and
// everything else, unchanged.
void TestReviewWorkflow::cancelledFileDialog_changesNothing()
{
    auto store = settings::open();
    const QString remembered = m_gui->env.path();
    // The fixture's own folder is used because it is known to exist.
    store->setValue(settings::KEY_LAST_OPEN_DIR, remembered);
    store->sync();
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));

    m_window->review_controller()->review_article(); // no file queued: the dialog is cancelled

    QCOMPARE(Prompts::shown().size(), 1);
    QCOMPARE(Prompts::last_shown().text, remembered); // an existing remembered folder is used
    QCOMPARE(settings::open()->value(settings::KEY_LAST_OPEN_DIR).toString(), remembered);
    // One request: the key check runs before the file dialog, even though the dialog is then
    // cancelled.
    QCOMPARE(m_server->request_count(), 1);
}

// Without a key, the choice box comes first. Choosing Cancel ends the workflow with no file dialog
// and no request.
void TestReviewWorkflow::missingKey_warnsBeforeAnyFileDialog()
{
    qunsetenv("OPENAI_API_KEY");
    Prompts::queue_choice(1); // "Cancel"

    m_window->review_controller()->review_article();

    QCOMPARE(Prompts::shown().size(), 1);
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Choice);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("OpenAI API key required"));
    QVERIFY(!promptWasShown(Prompts::Kind::OpenFile, REVIEW_CAPTION));
    QCOMPARE(m_server->request_count(), 0);
}

// The key passes the check, but the analysis request gets an auth error. The workflow then shows
// the key box and keeps no record or file.
void TestReviewWorkflow::keyRejectedDuringAnalysis_showsKeyWarningAndStoresNothing()
{
    const QString pdf = writeArticlePdf(QStringLiteral("new.pdf"), NEW_TITLE);
    queueKeyCheckAndAnalysis(FakeResponse::auth_error());
    Prompts::queue_file_name(pdf);
    Prompts::queue_choice(1); // "Cancel"

    m_window->review_controller()->review_article();

    QCOMPARE(Prompts::last_shown().title, QStringLiteral("OpenAI API key required"));
    QCOMPARE(testing::row_count(), 0);
    QVERIFY(testing::storage_files().isEmpty());
    QVERIFY(!anyProgressVisible(m_window.get()));
}

// The requests column counts every request the fake server receives in each case.
void TestReviewWorkflow::failures_showTheirBoxAndStoreNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // Two requests: the key check and one analysis whose answer has a blank title.
    QTest::newRow("blank title in the answer")
        << "blank" << 2 << "Review could not be completed"
        << "The article could not be analysed reliably.\nPlease run 'Review Article' again or select another article.";
    // Three requests: the key check, then two analysis attempts.
    QTest::newRow("service error") << "error" << 3 << "Review could not be completed"
                                   << "The article could not be analysed reliably.\n"
                                      "Please run 'Review Article' again or select another article.";
    // One request: text extraction fails, so only the key check is sent.
    QTest::newRow("image-only PDF") << "image" << 1 << "Error"
                                    << "Could not extract text from the selected PDF.\nIt may be scanned/image-only.";
    // Two requests: the analysis succeeds and only saving fails.
    QTest::newRow("storage folder unusable") << "storage" << 2 << "Error"
                                             << "Could not save the article.";
}

// Each failure must end with its box, no record, no details dialog, a hidden progress window and
// no success status.
void TestReviewWorkflow::failures_showTheirBoxAndStoreNothing()
{
    QFETCH(QString, kind);
    QFETCH(int, requests);
    QFETCH(QString, title);
    QFETCH(QString, text);

    QString pdf;
    if (kind == QLatin1String("image")) {
        pdf = m_gui->env.path() + QStringLiteral("/home/scan.pdf");
        // Two pages with no text lines, so no text can be extracted from the PDF.
        QVERIFY(testing::write_pdf(pdf, {testing::PdfPageSpec {{}, true}, testing::PdfPageSpec {{}, true}}));
    } else {
        pdf = writeArticlePdf(QStringLiteral("new.pdf"), NEW_TITLE);
    }
    // The queued answers are chosen per case to match that case's expected request count.
    if (kind == QLatin1String("blank"))
        queueKeyCheckAndAnalysis(FakeResponse::success(analysisAnswer(QStringLiteral("   "))));
    else if (kind == QLatin1String("error"))
        m_server->enqueue(FakeResponse::success(QStringLiteral("pong"))); // then the 500 fallback, twice
    else if (kind == QLatin1String("image"))
        m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    else
        queueKeyCheckAndAnalysis(FakeResponse::success(analysisAnswer(NEW_TITLE)));
    if (kind == QLatin1String("storage")) {
        // Root ignores permission bits, so a plain file takes the folder's place.
        QVERIFY(QDir(config::storage_dir()).removeRecursively());
        // Storing must now fail, because the storage path names a file instead of a folder.
        QVERIFY(testing::write_file(config::storage_dir(), "not a folder"));
    }
    Prompts::queue_file_name(pdf);
    // Present so that an unexpected details dialog is both answered and counted, which `seen` must
    // show as zero.
    DetailsCloser closer(m_window.get());

    m_window->review_controller()->review_article();

    QCOMPARE(Prompts::last_shown().title, title);
    QCOMPARE(Prompts::last_shown().text, text);
    // Both analysis failures offer only a Close button.
    if (kind == QLatin1String("blank") || kind == QLatin1String("error"))
        QCOMPARE(Prompts::last_shown().buttons, QStringList {QStringLiteral("Close")});
    QCOMPARE(m_server->request_count(), requests);
    QCOMPARE(testing::row_count(), 0);
    // Skipped for the storage case, where the storage path is a plain file, not a folder.
    if (kind != QLatin1String("storage"))
        QVERIFY(testing::storage_files().isEmpty());
    QCOMPARE(closer.seen, 0);
    QVERIFY(!anyProgressVisible(m_window.get()));
    QVERIFY(!m_window->library_widget()->status_text().contains(QStringLiteral("added successfully")));
}

// While the analysis runs, the application-modal progress window cannot be
// closed (close event, Escape) and a second review cannot start; the first
// one then finishes as usual.
void TestReviewWorkflow::progress_refusesCloseAndEscapeAndSecondReviewWhileAnalysing()
{
    const QString pdf = writeArticlePdf(QStringLiteral("new.pdf"), NEW_TITLE);
    QVERIFY(!pdf.isEmpty());
    // A 600 ms delay keeps the busy phase open long enough for the 10 ms timer to act during it.
    queueKeyCheckAndAnalysis(FakeResponse::slow(600, FakeResponse::success(analysisAnswer(NEW_TITLE))));
    Prompts::queue_file_name(pdf);
    DetailsCloser closer(m_window.get());

    // The visibility flags start false and closeAccepted starts true, so each one proves something
    // only if the timer's lambda actually sets it.
    bool attacked = false;
    bool closeAccepted = true;
    bool visibleAfterClose = false;
    bool visibleAfterEscape = false;
    bool visibleAfterSecondReview = false;
    QTimer attacker;
    attacker.setInterval(10);
    // Acts once, on the first visible progress dialog whose maximum is 0, the busy range these
    // tests treat as the analysis phase.
    connect(&attacker, &QTimer::timeout, this, [&] {
        if (attacked)
            return;
        for (QProgressDialog *dialog : m_window->findChildren<QProgressDialog *>()) {
            if (!dialog->isVisible() || dialog->maximum() != 0)
                continue; // not yet analysing
            attacked = true;
            // A new QCloseEvent starts out accepted, so it counts as refused only if the dialog's
            // handler ignores it. close() returns false when the close is refused.
            QCloseEvent closeEvent;
            QApplication::sendEvent(dialog, &closeEvent);
            closeAccepted = closeEvent.isAccepted() || dialog->close();
            visibleAfterClose = dialog->isVisible();
            QTest::keyClick(dialog, Qt::Key_Escape);
            visibleAfterEscape = dialog->isVisible();
            // A second review, started from inside the first one's event loop, must return without
            // a file dialog or a request and leave the progress window showing.
            m_window->review_controller()->review_article();
            visibleAfterSecondReview = dialog->isVisible();
        }
    });
    attacker.start();
    m_window->review_controller()->review_article();
    attacker.stop();

    QVERIFY(attacked);
    QVERIFY(!closeAccepted);
    QVERIFY(visibleAfterClose);
    QVERIFY(visibleAfterEscape);
    QVERIFY(visibleAfterSecondReview);
    // The second request asked for nothing and sent nothing.
    int fileDialogs = 0;
    // Exactly one file dialog and two requests in total show the nested call asked for nothing and
    // sent nothing.
    for (const Prompts::Record &record : Prompts::shown())
        fileDialogs += record.kind == Prompts::Kind::OpenFile ? 1 : 0;
    QCOMPARE(fileDialogs, 1);
    QCOMPARE(m_server->request_count(), 2);
    QVERIFY(get_review_by_title(NEW_TITLE));
    QCOMPARE(closer.seen, 1);
    QVERIFY(!anyProgressVisible(m_window.get()));

    // Once the review is over, the next one starts normally.
    Prompts::clear();
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    m_window->review_controller()->review_article();
    QVERIFY(promptWasShown(Prompts::Kind::OpenFile, REVIEW_CAPTION));
}

void TestReviewWorkflow::compatibleServer_reviewNamesTheServerAndRefusesTooLongText_data()
{
    QTest::addColumn<bool>("tooLong");
    QTest::newRow("analysed") << false;
    QTest::newRow("too long for the model") << true;
}

// A keyless server on this computer: no key check, the progress window names
// the server, the model id goes as it is; a refusal as too long for the
// model's context is said with the limit and stores nothing.
void TestReviewWorkflow::compatibleServer_reviewNamesTheServerAndRefusesTooLongText()
{
    // The local server needs no key. The settings choose it as the compatible service and name its
    // model, so the OpenAI fake should see no traffic.
    QFETCH(bool, tooLong);
    FakeOpenAIServer local;
    local.set_no_key_mode(true);
    const QString model = QStringLiteral("gemma-2-9b-it");
    local.set_models_answer(FakeResponse::models({model}));
    settings::AppSettings store;
    store.set_compatible_service_chosen(true);
    store.set_compatible_url(local.base_url());
    store.set_compatible_model(model);
    // A 400 answer carrying the context size as "n_ctx": 2048. The shown message must quote that
    // limit with the model id, as in "it accepts at most 2048 tokens".
    FakeResponse llamaRefusal;
    llamaRefusal.status = 400;
    llamaRefusal.body = "{\"error\":{\"code\":400,\"message\":\"the request exceeds the available context size, "
                        "try increasing it\",\"type\":\"exceed_context_size_error\",\"n_ctx\":2048}}";
    // Success is delayed 300 ms so the watcher can read the busy label.
    local.enqueue(tooLong ? llamaRefusal : FakeResponse::slow(300, FakeResponse::success(analysisAnswer(NEW_TITLE))));
    Prompts::queue_file_name(writeArticlePdf(QStringLiteral("new.pdf"), NEW_TITLE));
    DetailsCloser closer(m_window.get());
    QString label;
    QTimer watcher;
    watcher.setInterval(10);
    // Keeps the latest label of a visible busy dialog, the text the analysis phase shows.
    connect(&watcher, &QTimer::timeout, this, [&] {
        for (QProgressDialog *dialog : m_window->findChildren<QProgressDialog *>())
            if (dialog->isVisible() && dialog->maximum() == 0)
                label = dialog->labelText();
    });
    watcher.start();
    m_window->review_controller()->review_article();
    watcher.stop();

    // The OpenAI fake gets no request at all, so no key check runs for a keyless server.
    QCOMPARE(m_server->request_count(), 0); // nothing for OpenAI, not even the key check
    int chats = 0;
    // No request to the local server carries an Authorization header. Each POST counts as a chat
    // request and must name the model exactly as configured.
    for (const auto &request : local.requests()) {
        QVERIFY(!request.has_header("Authorization"));
        if (request.method == "POST") {
            ++chats;
            QCOMPARE(request.json().value(QStringLiteral("model")).toString(), model);
        }
    }
    QCOMPARE(chats, 1);
    if (tooLong) {
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Review could not be completed"));
        QVERIFY2(
            Prompts::last_shown().text.contains(QStringLiteral("\"gemma-2-9b-it\": it accepts at most 2048 tokens")),
            qPrintable(Prompts::last_shown().text));
        QCOMPARE(testing::row_count(), 0);
        QVERIFY(testing::storage_files().isEmpty());
        QVERIFY(!anyProgressVisible(m_window.get()));
    } else {
        QCOMPARE(label,
            QStringLiteral("Analysing article…\nArticle text goes to: 127.0.0.1:%1 · gemma-2-9b-it").arg(local.port()));
        QVERIFY(get_review_by_title(NEW_TITLE));
        QCOMPARE(closer.seen, 1);
    }
}

// Answering No leaves the record in place. Answering Yes through the action moves the record and
// its file to the trash, so the storage file remains.
void TestReviewWorkflow::delete_asksAndMovesRecordWithItsFileToTheTrash()
{
    const QString pdf = writeArticlePdf(QStringLiteral("only.pdf"), NEW_TITLE);
    const qint64 id = storeExisting(NEW_TITLE, pdf);
    QVERIFY(id > 0);
    m_window->library_widget()->load_articles_from_db();
    QCOMPARE(testing::storage_files().size(), 1);
    selectRow(0);

    // Declining comes first, so the question text can be checked while the record still exists.
    Prompts::queue_button(QMessageBox::No);
    m_window->review_controller()->delete_record();
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Question);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Confirm Delete"));
    QCOMPARE(Prompts::last_shown().text,
        QStringLiteral("Are you sure you want to delete the article:\n\n'%1'?").arg(NEW_TITLE));
    QCOMPARE(testing::row_count(), 1);

    // The "Delete Record" action (Delete key) runs the same workflow.
    QAction *action = m_window->findChild<QAction *>(QStringLiteral("action_delete_record"));
    QVERIFY(action);
    QCOMPARE(action->shortcut(), QKeySequence(QKeySequence::Delete));
    Prompts::queue_button(QMessageBox::Yes);
    action->trigger();

    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Information);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Deleted"));
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("The article was deleted."));
    QCOMPARE(testing::row_count(), 0);
    // The record and its file wait in the trash.
    QCOMPARE(testing::storage_files().size(), 1);
    QCOMPARE(get_trashed_reviews().size(), 1);
    // Both the library view and the table model are emptied, not just the database.
    QVERIFY(m_window->library_widget()->view().visible_records().isEmpty());
    QCOMPARE(m_window->library_widget()->table_view()->model()->rowCount(), 0);
}

// The same bytes as a trashed record lead to a restore question instead of an analysis. No leaves
// the trash untouched, and Yes brings the record back.
void TestReviewWorkflow::trashedCopy_offersRestoreInsteadOfReviewing()
{
    const QString pdf = writeArticlePdf(QStringLiteral("trashed.pdf"), NEW_TITLE);
    const qint64 id = storeExisting(QStringLiteral("Stored Under Another Title"), pdf);
    QVERIFY(id > 0);
    // The record is trashed directly through the store, without the delete workflow or its
    // prompts.
    QVERIFY(move_review_to_trash(id));

    // Declined: nothing comes back and nothing is reviewed.
    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    Prompts::queue_file_name(pdf);
    Prompts::queue_button(QMessageBox::No);
    m_window->review_controller()->review_article();
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Question);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Article in Trash"));
    QVERIFY(Prompts::last_shown().text.contains(QStringLiteral("'Stored Under Another Title'")));
    // Declining restores nothing, and no analysis answer was queued either.
    QCOMPARE(testing::row_count(), 0);

    m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
    Prompts::queue_file_name(pdf);
    Prompts::queue_button(QMessageBox::Yes);
    m_window->review_controller()->review_article();
    QCOMPARE(testing::row_count(), 1);
    QVERIFY(get_trashed_reviews().isEmpty());
    // records() counts every loaded record, while visible_records() only counts those the view
    // shows.
    QCOMPARE(m_window->library_widget()->view().records().size(), 1);
    QCOMPARE(m_window->library_widget()->status_text(),
        QStringLiteral("Article 'Stored Under Another Title' restored from the trash."));
    QCOMPARE(m_server->request_count(), 2); // the two key checks only
}

// Both delete and replace need a current row. Each warns with its own text and removes nothing.
void TestReviewWorkflow::delete_withoutSelectionWarns()
{
    testing::insert_review(NEW_TITLE);
    m_window->library_widget()->load_articles_from_db();
    // An invalid index clears the current row that loading may have set.
    m_window->library_widget()->table_view()->setCurrentIndex(QModelIndex());

    m_window->review_controller()->delete_record();
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("No Selection"));
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("Please select a record to delete."));

    m_window->review_controller()->replace_pdf();
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("No Selection"));
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("Please select a journal entry first."));
    QCOMPARE(testing::row_count(), 1);
}

// A record without a PDF skips the replace question and goes straight to the file dialog, after
// which the new file's digest is stored.
void TestReviewWorkflow::replace_withoutPdfAttachesWithoutAsking()
{
    // With no resources folder set, the replace dialog starts in the home folder.
    qunsetenv("PELORIN_RESOURCES_DIR");
    const qint64 id = testing::insert_review(NEW_TITLE);
    m_window->library_widget()->load_articles_from_db();
    selectRow(0);
    const QString pdf = writeArticlePdf(QStringLiteral("replacement.pdf"), NEW_TITLE);
    Prompts::queue_file_name(pdf);

    m_window->review_controller()->replace_pdf();

    // No question: straight to the file dialog, which starts in the default folder.
    QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::OpenFile);
    QCOMPARE(Prompts::shown().first().title, QStringLiteral("Select PDF to Replace"));
    // No resources folder beside the program: the dialog starts in the home folder.
    QCOMPARE(Prompts::shown().first().text, QDir::homePath());
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Success"));
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("The PDF has been successfully replaced."));
    const auto record = get_review_by_id(id);
    QVERIFY(record);
    QCOMPARE(record->pdf_sha256, std::optional<QString>(sha256Of(fileBytes(pdf))));
    // The reloaded view shows that the record now has a PDF.
    QVERIFY(m_window->library_widget()->view().visible_records().first().has_pdf());
}

// Replacing with bytes already attached to another record is refused, and so is a path that does
// not exist. In both cases the digest and storage stay unchanged.
void TestReviewWorkflow::replace_refusesContentHeldByAnotherRecord()
{
    const QString first = writeArticlePdf(QStringLiteral("first.pdf"), QStringLiteral("First Stored Article"));
    const QString second = writeArticlePdf(QStringLiteral("second.pdf"), QStringLiteral("Second Stored Article"));
    QVERIFY(storeExisting(QStringLiteral("First Stored Article"), first) > 0);
    const qint64 secondId = storeExisting(QStringLiteral("Second Stored Article"), second);
    QVERIFY(secondId > 0);
    m_window->library_widget()->load_articles_from_db();
    // The second record stored is listed first, so row 0 is the one being replaced.
    QCOMPARE(m_window->library_widget()->view().visible_records().first().id, secondId);
    selectRow(0);
    // Captured before any attempt so later checks can show the attached content is unchanged.
    const QString secondDigest = get_review_by_id(secondId)->pdf_sha256.value_or(QString());

    // Declining the question stops before the file dialog.
    Prompts::queue_button(QMessageBox::No);
    m_window->review_controller()->replace_pdf();
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Replace PDF"));
    QCOMPARE(Prompts::last_shown().text,
        QStringLiteral("A PDF is already attached to 'Second Stored Article'. Do you want to replace it?"));

    // Accepting with the first record's bytes: the store refuses, nothing changes.
    const QStringList filesBefore = testing::storage_files();
    Prompts::clear();
    Prompts::queue_button(QMessageBox::Yes);
    Prompts::queue_file_name(first);
    m_window->review_controller()->replace_pdf();

    const QString notReplaced = QStringLiteral("The PDF could not be replaced.\nThe file may be unreadable, or its "
                                               "content is already attached to another article.");
    // Exactly three prompts: the question, the file dialog and the warning, with no success box.
    QCOMPARE(Prompts::shown().size(), 3); // the question, the file dialog and the warning
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Replace PDF"));
    QCOMPARE(Prompts::last_shown().text, notReplaced);
    QVERIFY(!promptWasShown(Prompts::Kind::Information, QStringLiteral("Success")));
    QCOMPARE(get_review_by_id(secondId)->pdf_sha256, std::optional<QString>(secondDigest));
    QCOMPARE(testing::storage_files(), filesBefore);
    QVERIFY(!m_window->library_widget()->status_text().contains(QStringLiteral("has been replaced")));

    // A file that cannot be read is refused with the same warning.
    selectRow(0); // the reload cleared the current row
    Prompts::clear();
    Prompts::queue_button(QMessageBox::Yes);
    // The path is never written, so the file cannot be read.
    Prompts::queue_file_name(m_gui->env.path() + QStringLiteral("/home/Downloads/vanished.pdf"));
    m_window->review_controller()->replace_pdf();
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Replace PDF"));
    QCOMPARE(Prompts::last_shown().text, notReplaced);
    QCOMPARE(get_review_by_id(secondId)->pdf_sha256, std::optional<QString>(secondDigest));
    QCOMPARE(testing::storage_files(), filesBefore);
}

// Generates main(), which builds the application object and runs each private slot with init() and
// cleanup() around it.
QTEST_MAIN(TestReviewWorkflow)
#include "tst_review_workflow.moc"
