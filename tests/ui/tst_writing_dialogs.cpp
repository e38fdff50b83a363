// The paraphrase tool, the paraphrase result dialog and the declaration of AI
// use, driven offscreen against the fake chat-completions service.

#include "ai/openai_access.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "evidence/ai_declaration.h"
#include "fake_openai_fixture.h"
#include "modal_waiter.h"
#include "notes/notes_actions.h"
#include "paraphrase_requests.h"
#include "print_handler.h"
#include "writing/ai_declaration_dialog.h"
#include "writing/paraphrase_dialog.h"
#include "writing/paraphrase_request.h"
#include "writing/paraphrase_tool_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using testing::FakeResponse;
using testing::sent_paraphrase;
using ui::Prompts;

namespace {

template<typename T> T *child(QWidget *parent, const char *name)
{
    // Looks a widget up by object name; it gives null when no child has that name.
    return parent->findChild<T *>(QString::fromLatin1(name));
}

void click(QWidget *parent, const char *name)
{
    QPushButton *button = child<QPushButton>(parent, name);
    // A missing button fails the test, with the object name as the message.
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Makes model the application's current model, as the settings dialog does.
void store_current_model(const QString &model)
{
    // Writes the model into the application settings, where the dialogs read their current model.
    settings::AppSettings().set_gpt_model(model);
}

} // namespace

class TestWritingDialogs : public QObject
{
    Q_OBJECT

private:
    // The fixture supplies the fake chat-completions server (server) and the credential store
    // (store) that the dialogs use.
    testing::FakeOpenAIFixture m_ai;

private Q_SLOTS:
    // No waiter for a window outlives its test.
    void cleanup() { testing::cancel_modal_waiters(); }

    void initTestCase()
    {
        // The fake server is started once for all tests. Prompts are scripted, so tests can queue
        // answers and read back what was shown.
        QVERIFY(m_ai.start());
        Prompts::set_scripted(true);
    }
    void init()
    {
        // Before each test the fake server is reset, an API key is written so requests can be
        // sent, and recorded prompts are cleared.
        m_ai.reset();
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-writing"));
        Prompts::clear();
    }
    void cleanupTestCase()
    {
        // An empty runner undoes the print dialog replaced in result_saveFailureAndCancelAndPrint
        // before the server stops.
        set_print_dialog_runner({});
        m_ai.stop();
    }

    void tool_emptyInputIsRefusedWithoutARequest()
    {
        // The second argument is the model; a blank one falls back to DEFAULT_MODEL.
        ParaphraseToolDialog dialog(nullptr, QStringLiteral("  "));
        QCOMPARE(dialog.model(), DEFAULT_MODEL);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Pelorin — Paraphrase Tool"));
        QVERIFY(!child<QPushButton>(&dialog, "tryAgainButton")->isEnabled());
        QVERIFY(!child<QPushButton>(&dialog, "copyResultButton")->isEnabled());

        // Input of blanks only is refused with a prompt; no request reaches the server and Try
        // Again stays off.
        child<QPlainTextEdit>(&dialog, "paraphraseInput")->setPlainText(QStringLiteral(" \n\t "));
        click(&dialog, "paraphraseButton");
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No text"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Please enter or paste some text to paraphrase."));
        QCOMPARE(m_ai.server->request_count(), 0);
        QVERIFY(!child<QPushButton>(&dialog, "tryAgainButton")->isEnabled());
    }

    void tool_tryAgainSendsNextAttemptsOfTheLastSource()
    {
        // Five answers are queued, one per request: the first Paraphrase, three Try Again presses
        // and a second Paraphrase.
        for (int i = 0; i < 5; ++i)
            m_ai.server->enqueue(FakeResponse::success(QStringLiteral("Rewrite %1").arg(i)));
        // The padded model name is sent trimmed, as the request check below shows.
        ParaphraseToolDialog dialog(nullptr, QStringLiteral(" gpt-5.2-chat-latest "));
        auto *input = child<QPlainTextEdit>(&dialog, "paraphraseInput");
        auto *result = child<QTextEdit>(&dialog, "paraphraseResult");
        // The input is trimmed before it is sent and before it is kept as the source for Try
        // Again.
        input->setPlainText(QStringLiteral("  Trust shapes adoption (Smith, 2020).  "));
        click(&dialog, "paraphraseButton");
        QCOMPARE(result->toPlainText(), QStringLiteral("Rewrite 0"));
        QVERIFY(child<QPushButton>(&dialog, "tryAgainButton")->isEnabled());
        QVERIFY(child<QPushButton>(&dialog, "copyResultButton")->isEnabled());

        // The user edits the input; Try Again puts the paraphrased source back.
        input->setPlainText(QStringLiteral("something else"));
        for (int i = 0; i < 3; ++i)
            click(&dialog, "tryAgainButton");
        QCOMPARE(input->toPlainText(), QStringLiteral("Trust shapes adoption (Smith, 2020)."));
        QCOMPARE(result->toPlainText(), QStringLiteral("Rewrite 3"));

        click(&dialog, "paraphraseButton");
        const QList<testing::RecordedRequest> requests = m_ai.server->requests();
        QCOMPARE(requests.size(), 5);
        QList<int> attempts;
        for (const testing::RecordedRequest &request : requests) {
            const testing::SentParaphrase sent = sent_paraphrase(request);
            QCOMPARE(sent.text, QStringLiteral("Trust shapes adoption (Smith, 2020)."));
            QCOMPARE(sent.model, QStringLiteral("gpt-5.2-chat-latest"));
            attempts.append(sent.attempt);
        }
        // Try Again counts attempts up from 0; a new Paraphrase starts the count again at 0.
        QCOMPARE(attempts, (QList<int> {0, 1, 2, 3, 0}));

        click(&dialog, "copyResultButton");
        // Copy takes the latest result, "Rewrite 4" from the fifth request.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Rewrite 4"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Paraphrased text copied to clipboard."));
    }

    void tool_failureShowsTheErrorAndKeepsButtons()
    {
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("First")));
        // The Try Again request fails with an HTTP 400 error whose message should reach the
        // prompt.
        m_ai.server->enqueue(
            FakeResponse::error(400, QStringLiteral("context too long"), QStringLiteral("invalid_request_error")));
        ParaphraseToolDialog dialog;
        child<QPlainTextEdit>(&dialog, "paraphraseInput")->setPlainText(QStringLiteral("A passage."));
        click(&dialog, "paraphraseButton");
        click(&dialog, "tryAgainButton");
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Critical);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Error"));
        QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("Paraphrasing failed:\n")));
        QVERIFY(Prompts::last_shown().text.contains(QStringLiteral("context too long")));
        // After a failure the result area is empty, Try Again stays enabled, the attempt count is
        // back at 0 and the wait cursor is gone.
        QVERIFY(child<QTextEdit>(&dialog, "paraphraseResult")->toPlainText().isEmpty());
        QVERIFY(child<QPushButton>(&dialog, "tryAgainButton")->isEnabled());
        QCOMPARE(dialog.attempt(), 0);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void tool_servesEventsAndRefusesASecondRequestWhileOneRuns()
    {
        // The answer is held back for 600 ms, so the 50 ms timer below fires while the request is
        // still running.
        m_ai.server->enqueue(FakeResponse::slow(600, FakeResponse::success(QStringLiteral("Slow answer"))));
        ParaphraseToolDialog dialog;
        dialog.show();
        child<QPlainTextEdit>(&dialog, "paraphraseInput")->setPlainText(QStringLiteral("A passage."));

        int ticks = 0;
        bool busySeen = false;
        bool refusedEscape = false;
        QTimer timer;
        // On each tick during the request: the result area shows the placeholder and a wait cursor
        // is set. Then a second Paraphrase press and Escape are tried, and the dialog must still
        // be visible.
        connect(&timer, &QTimer::timeout, &dialog, [&] {
            ++ticks;
            if (!dialog.busy())
                return;
            busySeen = true;
            QCOMPARE(child<QTextEdit>(&dialog, "paraphraseResult")->toPlainText(), QStringLiteral("Thinking…"));
            QVERIFY(QApplication::overrideCursor());
            // A second press and Escape are refused while the request runs.
            click(&dialog, "paraphraseButton");
            QTest::keyClick(&dialog, Qt::Key_Escape);
            refusedEscape = dialog.isVisible();
        });
        timer.start(50);
        // The click only returns once the answer has arrived, so the timer ticks counted meanwhile
        // prove that events were handled during the wait.
        click(&dialog, "paraphraseButton");
        timer.stop();

        QVERIFY(ticks >= 3);
        QVERIFY(busySeen);
        QVERIFY(refusedEscape);
        // The second press sent no request.
        QCOMPARE(m_ai.server->request_count(), 1);
        QCOMPARE(child<QTextEdit>(&dialog, "paraphraseResult")->toPlainText(), QStringLiteral("Slow answer"));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // "Copy Result" and "Copy" while a request runs: the area shows
    // "Thinking…", which must never reach the clipboard.
    void copyIsRefusedWhileARequestRuns_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::newRow("paraphrase tool") << true;
        QTest::newRow("result dialog") << false;
    }

    void copyIsRefusedWhileARequestRuns()
    {
        QFETCH(bool, tool);
        // The tool needs a first result before Copy is enabled; the result dialog gets one from
        // its constructor instead.
        if (tool)
            m_ai.server->enqueue(FakeResponse::success(QStringLiteral("First result")));
        // Whichever dialog is used, the next request is the slow one that the copy checks run
        // during, and the one after it fails.
        m_ai.server->enqueue(FakeResponse::slow(500, FakeResponse::success(QStringLiteral("Second result"))));
        m_ai.server->enqueue(
            FakeResponse::error(400, QStringLiteral("bad request"), QStringLiteral("invalid_request_error")));
        // The dialog is owned by the unique_ptr; the lambdas keep raw pointers that are only used
        // while it lives.
        std::unique_ptr<QDialog> dialog;
        std::function<bool()> busy;
        std::function<void()> copy_slot;
        const char *copyName = tool ? "copyResultButton" : "copyButton";
        if (tool) {
            auto *paraphrase = new ParaphraseToolDialog;
            dialog.reset(paraphrase);
            child<QPlainTextEdit>(paraphrase, "paraphraseInput")->setPlainText(QStringLiteral("A passage."));
            click(paraphrase, "paraphraseButton");
            busy = [paraphrase] { return paraphrase->busy(); };
            copy_slot = [paraphrase] { paraphrase->copy_result(); };
        } else {
            auto *result = new ParaphraseDialog(QStringLiteral("First result"), QStringLiteral("A passage."));
            dialog.reset(result);
            busy = [result] { return result->busy(); };
            copy_slot = [result] { result->copy_to_clipboard(); };
        }
        dialog->show();
        auto *copy = child<QPushButton>(dialog.get(), copyName);
        QVERIFY(copy->isEnabled());
        // The clipboard is seeded with "before" so that any copy made during the request shows up.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        Prompts::clear();

        bool busySeen = false;
        QTimer timer;
        // While busy, Copy must be disabled. Both a mouse click and a direct call of the slot must
        // leave the clipboard alone.
        connect(&timer, &QTimer::timeout, dialog.get(), [&] {
            if (!busy())
                return;
            busySeen = true;
            QVERIFY(!copy->isEnabled());
            QTest::mouseClick(copy, Qt::LeftButton);
            copy_slot();
        });
        timer.start(50);
        click(dialog.get(), "tryAgainButton");
        timer.stop();

        QVERIFY(busySeen);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        // No prompt at all was shown for the refused copies.
        QVERIFY(Prompts::shown().isEmpty());
        QVERIFY(copy->isEnabled());
        click(dialog.get(), copyName);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Second result"));
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Copied"));

        // A failed request leaves nothing to copy but the last result.
        Prompts::clear();
        // The third queued response fails. Copy after that failure leaves the clipboard at
        // "before".
        click(dialog.get(), "tryAgainButton");
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Critical);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        copy_slot();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void result_tryAgainParaphrasesTheSourceWithTheCarriedModel()
    {
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("Second wording")));
        m_ai.server->enqueue(
            FakeResponse::error(400, QStringLiteral("bad request"), QStringLiteral("invalid_request_error")));
        // The result dialog takes its model from the settings when it is built.
        store_current_model(QStringLiteral("gpt-5.2-chat-latest"));
        QWidget owner;
        ParaphraseDialog dialog(QStringLiteral("First wording"), QStringLiteral("The source passage."), &owner);
        QCOMPARE(dialog.model(), QStringLiteral("gpt-5.2-chat-latest"));
        // Position 1 lies inside the first word, whose format shows that the result text is set in
        // italics.
        QTextCursor inside(dialog.text_area()->document());
        inside.setPosition(1);
        QVERIFY(inside.charFormat().fontItalic());
        QCOMPARE(dialog.text_area()->toPlainText(), QStringLiteral("First wording"));

        click(&dialog, "tryAgainButton");
        QCOMPARE(dialog.text_area()->toPlainText(), QStringLiteral("Second wording"));
        const testing::SentParaphrase sent = sent_paraphrase(m_ai.server->requests().at(0));
        QCOMPARE(sent.text, QStringLiteral("The source passage."));
        // The wording passed in counts as attempt 0, so the first Try Again sends attempt 1.
        QCOMPARE(sent.attempt, 1);
        QCOMPARE(sent.model, QStringLiteral("gpt-5.2-chat-latest"));

        click(&dialog, "tryAgainButton");
        QCOMPARE(sent_paraphrase(m_ai.server->requests().at(1)).attempt, 2);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Error"));
        QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("Could not re-paraphrase:\n")));
        // After the failed second attempt the area still shows the placeholder.
        QCOMPARE(dialog.text_area()->toPlainText(), QStringLiteral("Thinking…"));

        // A stored model that is not an allowed one gives the default.
        store_current_model(QStringLiteral("gpt-4"));
        // A source of blanks only makes Try Again refuse with a prompt; the request count stays at
        // the two sent above.
        ParaphraseDialog orphan(QStringLiteral("x"), QStringLiteral("  "));
        QCOMPARE(orphan.model(), DEFAULT_MODEL);
        click(&orphan, "tryAgainButton");
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("No original text available to paraphrase again."));
        QCOMPARE(m_ai.server->request_count(), 2);
    }

    void result_serverResetMidAnswer_isReportedAndTheDialogStaysUsable()
    {
        // Every request has its connection dropped mid-answer. The error must be reported and the
        // busy state released.
        m_ai.server->set_fallback(FakeResponse::dropped());
        ParaphraseDialog dialog(QStringLiteral("First wording"), QStringLiteral("The source passage."));
        click(&dialog, "tryAgainButton");
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Critical);
        QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("Could not re-paraphrase:\n")));
        QVERIFY(!dialog.busy());

        // With a working fallback, the same dialog succeeds on the next try.
        m_ai.server->set_fallback(FakeResponse::success(QStringLiteral("Recovered")));
        click(&dialog, "tryAgainButton");
        QCOMPARE(dialog.text_area()->toPlainText(), QStringLiteral("Recovered"));
    }

    void result_saveWritesHtmlOrPlainTextByExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("html");
        // The extension check ignores case: ".HTML" writes an HTML document, while any other name,
        // or none, writes plain text.
        QTest::newRow("upper-case html") << QStringLiteral("result.HTML") << true;
        QTest::newRow("txt") << QStringLiteral("result.txt") << false;
        QTest::newRow("no extension") << QStringLiteral("result") << false;
    }
    void result_saveWritesHtmlOrPlainTextByExtension()
    {
        QFETCH(QString, name);
        QFETCH(bool, html);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // Non-ASCII letters and markup characters check encoding and escaping. HTML output escapes
        // the text; plain text keeps it as typed.
        ParaphraseDialog dialog(QStringLiteral("Ünïcode <b>kept</b> & plain"), QStringLiteral("src"));
        // The queued name answers the save-file dialog.
        Prompts::queue_file_name(path);
        click(&dialog, "saveButton");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(file.readAll());
        QCOMPARE(written.startsWith(QStringLiteral("<!DOCTYPE HTML")), html);
        QVERIFY(
            written.contains(html ? QStringLiteral("&lt;b&gt;kept&lt;/b&gt; &amp;") : QStringLiteral("<b>kept</b> &")));
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Saved"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Paraphrase saved to:\n") + path);
    }

    void result_saveFailureAndCancelAndPrint()
    {
        ParaphraseDialog dialog(QStringLiteral("Text to keep"), QStringLiteral("src"));
        // No file name is queued, so the save dialog comes back with no name.
        click(&dialog, "saveButton"); // cancelled: nothing
        QVERIFY(Prompts::last_shown().kind == Prompts::Kind::SaveFile);

        // The folder does not exist, so writing fails and a "Save Failed" prompt follows.
        Prompts::queue_file_name(QStringLiteral("/nonexistent-folder/x/result.txt"));
        click(&dialog, "saveButton");
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Save Failed"));
        QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("Could not save file:\n")));

        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
        // The runner stands in for the print dialog: it chooses PDF output to a file and accepts,
        // so printing must write a non-empty PDF.
        set_print_dialog_runner([pdf](QPrinter &printer, QWidget *) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        });
        click(&dialog, "printButton");
        QVERIFY(QFile(pdf).size() > 0);
        // A runner that returns false cancels printing; the click must then finish without output
        // or error.
        set_print_dialog_runner([](QPrinter &, QWidget *) { return false; });
        click(&dialog, "printButton");

        click(&dialog, "copyButton");
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Text to keep"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Paraphrase copied to clipboard."));
    }

    void entryFunctions_showTheDialogsOverTheMainWindow()
    {
        store_current_model(QStringLiteral("gpt-5.2-chat-latest"));
        QWidget main_window;
        // Each callback runs once the presenter shows the dialog. It checks and closes the dialog
        // so the open function can return.
        main_window.show();
        // Each dialog is looked at and closed as soon as the presenter shows it.
        QString model;
        testing::on_next_modal<ParaphraseToolDialog>([&](ParaphraseToolDialog *tool) {
            // The dialog must be created as a child of the window passed in.
            QVERIFY(main_window.findChildren<ParaphraseToolDialog *>().contains(tool));
            model = tool->model();
            tool->reject();
        });
        open_paraphrase_tool(&main_window);
        QCOMPARE(model, QStringLiteral("gpt-5.2-chat-latest"));

        QString title;
        bool modal = false;
        testing::on_next_modal<AIDeclarationDialog>([&](AIDeclarationDialog *declaration) {
            QVERIFY(main_window.findChildren<AIDeclarationDialog *>().contains(declaration));
            title = declaration->windowTitle();
            modal = declaration->isModal();
            declaration->close();
        });
        open_ai_declaration(&main_window);
        QCOMPARE(title, QStringLiteral("Artificial Intelligence Declaration"));
        QVERIFY(modal);

        // A stored model that is not an allowed one gives the default.
        store_current_model(QStringLiteral("gpt-4"));
        // A second, unrelated parent checks that the model fallback does not depend on the first
        // window.
        QWidget plain;
        plain.show();
        model.clear();
        testing::on_next_modal<ParaphraseToolDialog>([&](ParaphraseToolDialog *tool) {
            model = tool->model();
            tool->reject();
        });
        open_paraphrase_tool(&plain);
        QCOMPARE(model, DEFAULT_MODEL);
    }

    void declaration_partsByMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("multiple");
        // The mode is trimmed but compared with case: " We " gives the multiple-author body, while
        // "we", "I" and an empty mode give the single-author body.
        QTest::newRow("We padded") << QStringLiteral("  We ") << true;
        QTest::newRow("lower-case we") << QStringLiteral("we") << false;
        QTest::newRow("I") << QStringLiteral("I") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void declaration_partsByMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, multiple);
        QCOMPARE(get_declaration_parts(mode).body,
            get_declaration_parts(multiple ? AuthorMode::MULTIPLE : AuthorMode::SINGLE).body);
        // The heading does not depend on the mode.
        QCOMPARE(get_declaration_parts(mode).heading, QStringLiteral("Generative Artificial Intelligence Declaration"));
    }

    void declaration_dialogCopiesAndResetsOnModeChange()
    {
        AIDeclarationDialog dialog;
        auto *preview = child<QPlainTextEdit>(&dialog, "declarationPreview");
        auto *copy = child<QPushButton>(&dialog, "copyDeclarationButton");
        auto *status = child<QLabel>(&dialog, "declarationStatus");
        QVERIFY(preview->toPlainText().startsWith(QStringLiteral(
            "Generative Artificial Intelligence Declaration\n\nDuring the preparation of this work, I used")));
        QVERIFY(copy->isEnabled());

        QTest::mouseClick(copy, Qt::LeftButton);
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(copied.startsWith(QStringLiteral("Generative Artificial Intelligence Declaration")));
        QVERIFY(copied.endsWith(QStringLiteral("final submission.")));
        // After copying, the button is disabled and relabelled "Copied", and the status confirms
        // the copy.
        QVERIFY(!copy->isEnabled());
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        QCOMPARE(status->text(), QStringLiteral("Copied to clipboard."));

        // Switching mode rewrites the preview in the plural and resets the copy button and the
        // status.
        child<QRadioButton>(&dialog, "multipleAuthorsRadio")->click();
        QVERIFY(preview->toPlainText().contains(QStringLiteral("this work, we used")));
        QVERIFY(preview->toPlainText().contains(QStringLiteral("We reviewed, verified")));
        QVERIFY(copy->isEnabled());
        QCOMPARE(copy->text(), QStringLiteral("Copy to clipboard"));
        QVERIFY(status->text().isEmpty());
        QCOMPARE(dialog.mode(), AuthorMode::MULTIPLE);
    }
};

QTEST_MAIN(TestWritingDialogs)
#include "tst_writing_dialogs.moc"
