// "Import from Reference Manager…": the listing before anything is sent,
// the review queue that follows, the curated fields winning over the
// model's, and a BibTeX round trip. Driven offscreen through the real main
// window with scripted prompts and the fake chat-completions service.
#include "ai/credential_store.h"
#include "common/prompts.h"
#include "config/config.h"
#include "export/bibtex_writer.h"
#include "fake_openai_server.h"
#include "gui_fixture.h"
#include "import/reference_import_dialog.h"
#include "main_window/main_window.h"
#include "main_window/review_controller.h"
#include "memory_credential_store.h"
#include "modal_waiter.h"
#include "pdf_fixtures.h"
#include "review/review_queue.h"
#include "review_progress.h"
#include "review_queue/review_queue_window.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using pelorin::testing::FakeOpenAIServer;
using pelorin::testing::FakeResponse;

namespace {

// The model's answer: its own guesses for the curated fields, which the
// import must not keep.
QString modelAnswer()
{
    // Each curated field here (title, authors, year, journal, reference) differs from the library
    // entry, so finding any of them in a stored record would mean the model's value won. The
    // summary and analysis fields have no library counterpart, so those are expected to come from
    // this answer.
    const QJsonObject fields {
        {QStringLiteral("title"), QStringLiteral("Model Guessed Title")},
        {QStringLiteral("authors"), QStringLiteral("Guess, G.")},
        {QStringLiteral("year"), QStringLiteral("1999")},
        {QStringLiteral("journal"), QStringLiteral("Guessed Journal")},
        {QStringLiteral("reference"), QStringLiteral("Guess, G. (1999). Model Guessed Title. Guessed Journal.")},
        {QStringLiteral("summary"), QStringLiteral("The study examines how psychological safety shapes learning.")},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Little is known about remote teams.")},
        {QStringLiteral("research_problem"), QStringLiteral("How does safety affect learning?")},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Social Exchange Theory")},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Psychological Safety; Team Learning")},
        {QStringLiteral("methodology"), QStringLiteral("A cross-sectional survey of 312 employees.")},
        {QStringLiteral("key_findings"), QStringLiteral("Psychological safety is related to learning.")},
        {QStringLiteral("confidence"), QStringLiteral("high")},
    };
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

// QVERIFY returns from its function on failure and needs a void return. If the open fails, write
// returns early without writing and the test is marked failed.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestReferenceImportWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Each test gets a new fixture and a new window. listing_sendsNothing expects an empty
        // library when it starts.
        m_gui = std::make_unique<testing::GuiFixture>();
        config::ensure_storage_dirs();
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        // Set before the window is built, and removed in cleanup only after the window is gone.
        qputenv("OPENAI_API_KEY", "sk-test-import-key");
        // A zero pause stops the review progress from waiting between stages, so the 20-second
        // limits below cover the queue's work only.
        ReviewProgress::set_stage_pause_ms(0);
        m_server = std::make_unique<FakeOpenAIServer>();
        m_server->use_as_openai_base_url();
        // The one queued "pong" answers the first request. Every later request gets the fallback,
        // so each PDF reviewed in the queue receives the same model answer.
        m_server->enqueue(FakeResponse::success(QStringLiteral("pong")));
        m_server->set_fallback(FakeResponse::success(modelAnswer(), 250));
        // Built last, once the base URL, credentials and pause are in place.
        m_window = std::make_unique<PelorinApp>();
    }

    void cleanup()
    {
        // Pending on_next_modal callbacks are cancelled first, so none fires on a dialog of the
        // window being destroyed.
        testing::cancel_modal_waiters();
        m_window.reset();
        m_server.reset();
        // Objects scheduled with deleteLater are destroyed here, before the credential store and
        // key are removed and the fixture is reset.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_credential_store(nullptr);
        qunsetenv("OPENAI_API_KEY");
        m_gui.reset();
    }

    // The listing comes first and sends nothing; Cancel leaves everything
    // as it was.
    void listing_sendsNothing_andCancelImportsNothing()
    {
        const QString bib = writeLibrary();
        QString summary;
        QString details;
        // Registered before the action is triggered, because the dialog is modal and the trigger
        // does not return while it is open. The callback copies the summary and details into
        // locals, and the test reads them after the trigger returns.
        testing::on_next_modal<ReferenceImportDialog>([&](ReferenceImportDialog *dialog) {
            // The button text is checked only after the scan ends, because it counts the scan's
            // result. That is three entries with a readable PDF, including "again", which shares a
            // file with "safety".
            QTRY_VERIFY(dialog->scan_finished());
            QTRY_VERIFY(dialog->findChild<QPushButton *>(QStringLiteral("import_button"))->isEnabled());
            summary = dialog->findChild<QLabel *>(QStringLiteral("import_summary"))->text();
            details = dialog->findChild<QPlainTextEdit *>(QStringLiteral("import_details"))->toPlainText();
            QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("import_button"))->text(),
                QStringLiteral("Import 3 Articles"));
            dialog->reject();
        });
        // The scripted prompt answers the file chooser with this library path.
        Prompts::queue_file_name(bib);
        m_window->findChild<QAction *>(QStringLiteral("action_import_reference_library"))->trigger();
        QTRY_VERIFY(!summary.isEmpty());
        // Six entries are counted: safety, remote and again have a readable PDF, while nofile,
        // gone and broken have none. Only broken is reported as unreadable, yet it is still one of
        // the six.
        QCOMPARE(summary,
            QStringLiteral("Entries: 6\nWith a readable PDF: 3\nWithout a PDF: 3\n"
                           "Already in the library: 0\nEntries that could not be read: 1"));
        QVERIFY2(details.contains(QStringLiteral("nofile (line 4): no attachment")), qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("gone (line 5): file missing")), qPrintable(details));
        // For the unparsable entry only the prefix is fixed; the parser's reason after it is not
        // checked.
        QVERIFY2(details.contains(QStringLiteral("broken (line 6): ")), qPrintable(details));
        // Not even the queued pong was requested, so scanning and cancelling make no call to the
        // service.
        QCOMPARE(m_server->request_count(), 0);
        // No review queue window exists after Cancel, and the library stays empty.
        QVERIFY(!m_window->review_controller()->review_queue_window());
        QCOMPARE(get_all_reviews().size(), 0);
    }

    // Confirmed, the PDFs go through the review queue; the reference
    // manager's title, authors, year, journal and DOI win over the model's.
    void confirmedImport_keepsTheCuratedFields()
    {
        const QString bib = writeLibrary();
        // Clicking the button, unlike rejecting, starts the import and brings up the review queue
        // window.
        testing::on_next_modal<ReferenceImportDialog>([](ReferenceImportDialog *dialog) {
            QTRY_VERIFY(dialog->findChild<QPushButton *>(QStringLiteral("import_button"))->isEnabled());
            dialog->findChild<QPushButton *>(QStringLiteral("import_button"))->click();
        });
        Prompts::queue_file_name(bib);
        m_window->findChild<QAction *>(QStringLiteral("action_import_reference_library"))->trigger();
        QTRY_VERIFY(m_window->review_controller()->review_queue_window());
        ReviewQueue *queue = m_window->review_controller()->review_queue_window()->queue();
        // The twenty seconds cover each reviewed PDF making its round trip through the fake
        // service.
        QTRY_VERIFY_WITH_TIMEOUT(queue->is_finished(), 20000);
        QCOMPARE(queue->count_in_state(QueueItemState::Added), 2);
        // Two entries of one file that share a PDF: the second is a duplicate.
        QCOMPARE(queue->count_in_state(QueueItemState::Duplicate), 1);
        const QList<JournalReview> records = get_all_reviews();
        QCOMPARE(records.size(), 2);
        // Keying by title works here because the two added records have different curated titles.
        QHash<QString, JournalReview> byTitle;
        for (const JournalReview &record : records)
            byTitle.insert(record.title, record);
        QVERIFY(byTitle.contains(QStringLiteral("Psychological Safety in Teams")));
        // The library's title, with its protecting braces removed, must be stored, not "Model
        // Guessed Title".
        const JournalReview first = byTitle.value(QStringLiteral("Psychological Safety in Teams"));
        // The BibTeX author list, written with an escaped umlaut and full given names, is stored
        // decoded and reformatted with initials and an ampersand.
        QCOMPARE(first.authors, QStringLiteral("Müller, J., & Chen, L."));
        QCOMPARE(first.year.value_or(QString()), QStringLiteral("2019"));
        QCOMPARE(first.journal.value_or(QString()), QStringLiteral("Journal of Work"));
        // The DOI exists only in the library entry, so finding it in the reference shows the
        // reference was built from the curated fields.
        QVERIFY(first.reference.value_or(QString()).contains(QStringLiteral("10.1000/safety.42")));
        // The summary has no curated value, so the model's text is kept.
        QCOMPARE(first.summary.value_or(QString()),
            QStringLiteral("The study examines how psychological safety shapes learning."));
        // Entries left out at listing time come back in the queue's report under "Not imported:".
        const QString report = queue->report_text();
        QVERIFY2(report.contains(QStringLiteral("Not imported:")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("nofile (line 4): no attachment")), qPrintable(report));
        // The same library again: everything is already there.
        testing::on_next_modal<ReferenceImportDialog>([](ReferenceImportDialog *dialog) {
            QTRY_VERIFY(dialog->scan_finished());
            QTRY_VERIFY(!dialog->findChild<QLabel *>(QStringLiteral("import_summary"))->text().isEmpty());
            // All three PDF entries now count as already in the library. That includes again,
            // whose shared file matches the safety record. With nothing left to import, the button
            // stays disabled.
            QCOMPARE(dialog->listing().already_in_library(), 3);
            QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("import_button"))->isEnabled());
            dialog->reject();
        });
        Prompts::queue_file_name(bib);
        m_window->findChild<QAction *>(QStringLiteral("action_import_reference_library"))->trigger();
        // The dialog was rejected and no queue work follows, so the wait ends once no modal widget
        // remains.
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    // A library exported as BibTeX with its file links comes back as the
    // same articles.
    void exportedBibtex_importsAsTheSameArticles()
    {
        const QString bib = writeLibrary();
        testing::on_next_modal<ReferenceImportDialog>([](ReferenceImportDialog *dialog) {
            QTRY_VERIFY(dialog->findChild<QPushButton *>(QStringLiteral("import_button"))->isEnabled());
            // accept() is called directly instead of clicking the button, and must start the
            // import the same way.
            dialog->accept();
        });
        Prompts::queue_file_name(bib);
        m_window->findChild<QAction *>(QStringLiteral("action_import_reference_library"))->trigger();
        QTRY_VERIFY(m_window->review_controller()->review_queue_window());
        QTRY_VERIFY_WITH_TIMEOUT(m_window->review_controller()->review_queue_window()->queue()->is_finished(), 20000);
        const QList<JournalReview> before = get_all_reviews();
        QCOMPARE(before.size(), 2);

        // Export with links to the original files, then empty the library.
        QHash<QString, QString> originals;
        // Each stored title maps back to the PDF written by writeLibrary, so the export can link
        // to the original files.
        for (const JournalReview &record : before)
            originals.insert(record.title, m_pdfs.value(record.title));
        const QString exported = m_gui->env.path() + QStringLiteral("/exported.bib");
        // The callback supplies each record's file link, and the exported entries carry those
        // links.
        bibtex::write_bibtex_file(exported, before,
            [&](const JournalReview &record) -> std::optional<QString> { return originals.value(record.title); });
        // Deleting every record empties the library, so the reimport does not find them already
        // present.
        for (const JournalReview &record : before)
            QVERIFY(delete_review_by_id(record.id));
        m_window->review_controller()->review_queue_window()->close();

        testing::on_next_modal<ReferenceImportDialog>([](ReferenceImportDialog *dialog) {
            QTRY_VERIFY(dialog->findChild<QPushButton *>(QStringLiteral("import_button"))->isEnabled());
            dialog->accept();
        });
        Prompts::queue_file_name(exported);
        m_window->findChild<QAction *>(QStringLiteral("action_import_reference_library"))->trigger();
        QTRY_VERIFY(m_window->review_controller()->review_queue_window());
        QTRY_VERIFY_WITH_TIMEOUT(m_window->review_controller()->review_queue_window()->queue()->is_finished(), 20000);
        const QList<JournalReview> after = get_all_reviews();
        // The exported file carries only curated fields and file links. Even so, the reimport must
        // give back the same number of records with equal authors, year, journal and PDF hash.
        QCOMPARE(after.size(), before.size());
        for (const JournalReview &old : before) {
            const auto found = std::find_if(
                after.cbegin(), after.cend(), [&](const JournalReview &r) { return r.title == old.title; });
            QVERIFY2(found != after.cend(), qPrintable(old.title));
            QCOMPARE(found->authors, old.authors);
            QCOMPARE(found->year, old.year);
            QCOMPARE(found->journal, old.journal);
            // Equal SHA-256 values show that each record points at the same PDF content as before.
            QCOMPARE(found->pdf_sha256, old.pdf_sha256);
        }
    }

private:
    // Six entries: two with PDFs, a third sharing the first one's PDF, one
    // without a file, one with a missing file, one broken.
    QString writeLibrary()
    {
        const QString folder = m_gui->env.path() + QStringLiteral("/library");
        QDir().mkpath(folder + QStringLiteral("/files"));
        // Cleared on every call, so m_pdfs always describes the latest library written.
        m_pdfs.clear();
        const QList<QPair<QString, QString>> articles = {
            {QStringLiteral("Psychological Safety in Teams"), QStringLiteral("files/safety.pdf")},
            {QStringLiteral("Remote Work and Trust"), QStringLiteral("files/remote.pdf")},
        };
        for (const auto &[title, file] : articles) {
            const QString path = folder + u'/' + file;
            // QVERIFY needs a void function, but writeLibrary returns a QString, so the check runs
            // inside a lambda called at once. On failure only the lambda returns.
            [&] {
                QVERIFY(
                    testing::write_text_pdf(path, {{title, QStringLiteral("Body text about %1.").arg(title)}}, title));
            }();
            m_pdfs.insert(title, path);
        }
        // One entry per line. safety and remote point at the two PDFs, and again points at
        // safety.pdf too. nofile has no file field, gone points at a file never written, and
        // broken never closes its title brace, so it cannot be parsed.
        const QByteArray bib
            = "@article{safety, title = {Psychological {Safety} in Teams}, author = {M{\\\"u}ller, "
              "Jan and Chen, Li}, year = {2019}, journal = {Journal of Work}, doi = {10.1000/safety.42},"
              " file = {:files/safety.pdf:PDF}}\n"
              "@article{remote, title = {Remote Work and Trust}, author = {Rossi, Maria}, year = 2021,"
              " journal = {Teams Quarterly}, file = {:files/remote.pdf:PDF}}\n"
              "@article{again, title = {Safety Once More}, file = {:files/safety.pdf:PDF}}\n"
              "@article{nofile, title = {Only a Record}}\n"
              "@article{gone, title = {Moved Away}, file = {:files/gone.pdf:PDF}}\n"
              "@article{broken, title = {Unclosed brace, year = 2020}\n";
        // The file fields are relative paths naming files under this folder.
        const QString path = folder + QStringLiteral("/library.bib");
        write(path, bib);
        return path;
    }

    std::unique_ptr<testing::GuiFixture> m_gui;
    std::unique_ptr<FakeOpenAIServer> m_server;
    std::unique_ptr<PelorinApp> m_window;
    // Maps a title to its PDF path for the library most recently written by writeLibrary.
    QHash<QString, QString> m_pdfs;
};

QTEST_MAIN(TestReferenceImportWindow)
#include "tst_reference_import_window.moc"
