// The main window's API-key reminder, the invalid-key warning and the
// settings dialog they lead to.

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "desktop/system_open.h"
#include "gui_fixture.h"
#include "log_capture.h"
#include "main_window/main_window.h"
#include "memory_credential_store.h"
#include "settings/settings_dialog.h"
#include "store/db_handler.h"
#include "test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using ui::Prompts;
using ui::SettingsDialog;

namespace {

// One credential-store slot that a data row writes a key into before the reminder runs.
struct Entry
{
    QString service;
    QString account;
};

// Runs action on the next settings dialog that appears (it is modal and
// blocks the caller), polling from the event loop.
void on_next_settings_dialog(std::function<void(SettingsDialog *)> action)
{
    // Parented to qApp rather than a local, so the poller lives on while the caller is blocked
    // inside the modal dialog's own event loop. It fires every 20 ms from that loop.
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<SettingsDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                // Stops and schedules its own deletion before running the action, so a dialog that
                // is still visible on a later tick cannot trigger the action a second time.
                timer->stop();
                timer->deleteLater();
                action(dialog);
                return;
            }
        }
    });
    timer->start();
}

// Finds a push button by object name and clicks it. If the button is absent, QVERIFY records the
// failure and returns from this helper only.
void click(SettingsDialog *dialog, const char *name)
{
    auto *button = dialog->findChild<QPushButton *>(QString::fromLatin1(name));
    QVERIFY(button);
    button->click();
}

} // namespace

// Lets QList<Entry> be used as a QTest data column.
Q_DECLARE_METATYPE(QList<Entry>)

class TestApiKeyPrompts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // A fresh GUI fixture for every test function; its opened list collects the URLs the
        // window asks to open.
        m_gui = std::make_unique<testing::GuiFixture>();
        // The settings store's location is fixed for the whole process.
        settings::open()->clear();
        // Each test starts with an empty in-memory credential store that it can inspect, or make
        // fail, directly.
        m_store = std::make_shared<MemoryCredentialStore>();
        set_credential_store(m_store);
    }

    void cleanup()
    {
        // The process-wide store is unset before the fixture goes, so no later code reaches the
        // in-memory store of a finished test.
        set_credential_store(nullptr);
        m_gui.reset();
    }

    // A key under the current service, in either account, or the listed start-up entry silences
    // the reminder. A key only under the legacy service still reminds, as does an empty store.
    void startupReminder_readsOnlyItsThreeEntries_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("reminded");
        using L = QList<Entry>;
        QTest::newRow("no key anywhere") << L {} << true;
        QTest::newRow("current service, openai_api_key") << L {{SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY}} << false;
        QTest::newRow("current service, api_key") << L {{SERVICE_NAME_API_NEW, ACCOUNT_API_KEY}} << false;
        QTest::newRow("legacy start-up entry")
            << L {{QStringLiteral("api_key@Pelorin_OpenAI"), ACCOUNT_API_KEY}} << false;
        QTest::newRow("only the legacy service still reminds") << L {{SERVICE_NAME_API_OLD, ACCOUNT_API_KEY}} << true;
    }

    void startupReminder_readsOnlyItsThreeEntries()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(bool, reminded);
        for (const Entry &entry : entries)
            m_store->write(entry.service, entry.account, QStringLiteral("sk-something"));
        // The window is built before Prompts::clear(), so anything shown while it is constructed
        // does not count toward the checks below.
        PelorinApp window;
        Prompts::clear();
        // Index 2 is the third button, Close, so the scripted modal returns without opening
        // anything.
        Prompts::queue_choice(2); // Close
        window.check_api_key_at_startup();

        QCOMPARE(Prompts::shown().size(), reminded ? 1 : 0);
        if (!reminded)
            return;
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.kind, Prompts::Kind::Choice);
        QCOMPARE(box.title, QStringLiteral("OpenAI API Key Required"));
        QCOMPARE(box.text,
            QStringLiteral("Please provide your OpenAI API key.\n\nPelorin requires a valid OpenAI API "
                           "key to analyse articles.\n\nIf you do not have one, create an account and "
                           "generate an API key."));
        QCOMPARE(box.buttons,
            (QStringList {
                QStringLiteral("Open Settings"), QStringLiteral("Open OpenAI Login"), QStringLiteral("Close")}));
        // Choosing Close must not send the user to a browser.
        QVERIFY(m_gui->opened.isEmpty());
    }

    void startupReminder_loginButtonOpensTheBrowser()
    {
        PelorinApp window;
        Prompts::clear();
        // Index 1 is "Open OpenAI Login" in the button order checked above, so exactly one URL on
        // platform.openai.com is opened.
        Prompts::queue_choice(1);
        window.check_api_key_at_startup();
        QCOMPARE(m_gui->opened.size(), 1);
        QCOMPARE(m_gui->opened.first().host(), QStringLiteral("platform.openai.com"));
    }

    void startupReminder_unreadableStoreCountsAsNoKey()
    {
        PelorinApp window;
        // A failing store is read as no key: the user gets the reminder with extra instructions
        // instead of an error.
        m_store->set_failing(true);
        Prompts::clear();
        Prompts::queue_choice(2); // Close
        testing::LogCapture log;
        window.check_api_key_at_startup();

        // One warning with the reason, nothing logged as an error.
        QVERIFY2(log.take_errors().isEmpty(), qPrintable(testing::LogCapture::all()));
        QCOMPARE(testing::LogCapture::count(QtWarningMsg), 1);
        QVERIFY(testing::LogCapture::has(QtWarningMsg, QStringLiteral("The credential store cannot be read")));
        QCOMPARE(Prompts::shown().size(), 1);
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.title, QStringLiteral("OpenAI API Key Required"));
        QVERIFY(box.text.startsWith(QStringLiteral("Please provide your OpenAI API key.")));
        QVERIFY(box.text.contains(QStringLiteral("The credential store is not available")));
        QVERIFY(box.text.contains(QStringLiteral("OPENAI_API_KEY=")));
        QVERIFY(box.text.contains(QDir::toNativeSeparators(config::user_env_file())));
    }

    // The warning names the service whose key was refused: a compatible
    // server's refusal never asks for an OpenAI key.
    void invalidKeyWarning_cancelReturnsFalse_data()
    {
        QTest::addColumn<bool>("compatible");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("openai") << false << QStringLiteral("OpenAI API key required")
                                << QString::fromLatin1(OpenAIAuthError::STANDARD_MESSAGE);
        QTest::newRow("compatible server")
            << true << QStringLiteral("Server key required")
            << QStringLiteral("The model server 127.0.0.1:8080 refused the request: the key for it is missing or "
                              "invalid.\nPlease open Settings and save the key this server expects.");
    }

    void invalidKeyWarning_cancelReturnsFalse()
    {
        QFETCH(bool, compatible);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // The settings are stored before the window is built, so the window sees the compatible
        // choice when it reports the refusal.
        settings::AppSettings stored;
        stored.set_compatible_service_chosen(compatible);
        stored.set_compatible_url(QStringLiteral("http://127.0.0.1:8080/v1"));
        stored.set_compatible_model(QStringLiteral("local-model"));
        PelorinApp window;
        Prompts::clear();
        // Index 1 is Cancel among the two buttons, and report_invalid_api_key() then returns
        // false.
        Prompts::queue_choice(1);
        QVERIFY(!window.report_invalid_api_key());
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        QCOMPARE(box.buttons, (QStringList {QStringLiteral("Open Settings"), QStringLiteral("Cancel")}));
    }

    void invalidKeyWarning_openSettingsSavesAKeyAndModel()
    {
        PelorinApp window;
        Prompts::clear();
        // Index 0 is Open Settings. The dialog is modal, so its action is scheduled just before
        // report_invalid_api_key() blocks.
        Prompts::queue_choice(0);
        bool seen = false;
        on_next_settings_dialog([&seen](SettingsDialog *dialog) {
            seen = true;
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("api_key_edit"));
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            // The surrounding blanks test trimming: the key is saved without them under both
            // accounts of the current service.
            edit->setText(QStringLiteral("  sk-typed-key-1234567890abcd  "));
            click(dialog, "save_api_key_button");
            dialog->findChild<QComboBox *>(QStringLiteral("model_combo"))->setCurrentText(ADVANCED_MODEL);
            click(dialog, "save_button");
        });
        // Returns true once the dialog has been saved.
        QVERIFY(window.report_invalid_api_key());
        QVERIFY(seen);

        const QString saved = QStringLiteral("sk-typed-key-1234567890abcd");
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY), std::optional<QString>(saved));
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY), std::optional<QString>(saved));
        QCOMPARE(settings::AppSettings().current_model(), ADVANCED_MODEL);
        QCOMPARE(settings::open()->value(settings::KEY_GPT_MODEL).toString(), ADVANCED_MODEL);
        const Prompts::Record last = Prompts::last_shown();
        // Saving the model shows a closing confirmation that names the chosen model.
        QCOMPARE(last.title, QStringLiteral("Settings Updated"));
        QCOMPARE(last.text, QStringLiteral("Model set to: gpt-5.2-chat-latest"));
    }

    void settingsDialog_closeKeepsModelAndOverlay()
    {
        PelorinApp window;
        Prompts::clear();
        on_next_settings_dialog([](SettingsDialog *dialog) {
            dialog->findChild<QComboBox *>(QStringLiteral("model_combo"))->setCurrentText(ADVANCED_MODEL);
            dialog->findChild<QCheckBox *>(QStringLiteral("blur_check"))->setChecked(true);
            // Close discards everything changed in the dialog, whether model or overlay; no prompt
            // appears and the stored model stays DEFAULT_MODEL.
            click(dialog, "close_button");
        });
        window.open_settings_dialog();
        QCOMPARE(settings::AppSettings().current_model(), DEFAULT_MODEL);
        QCOMPARE(settings::open()->value(settings::KEY_GPT_MODEL, DEFAULT_MODEL).toString(), DEFAULT_MODEL);
        QVERIFY(settings::open()->value(settings::KEY_OVERLAY_MODE).toString() != QStringLiteral("blur"));
        QVERIFY(Prompts::shown().isEmpty());
    }

    void settingsDialog_saveStoresTheOverlayMode()
    {
        // A model name the dialog does not offer comes back as DEFAULT_MODEL from
        // get_selected_model().
        SettingsDialog dialog(nullptr, QStringLiteral("gpt-4"));
        QCOMPARE(dialog.get_selected_model(), DEFAULT_MODEL);
        dialog.findChild<QCheckBox *>(QStringLiteral("blur_check"))->setChecked(true);
        // accept() alone writes the overlay mode "blur" and ends the dialog as Accepted.
        dialog.accept();
        QCOMPARE(settings::open()->value(settings::KEY_OVERLAY_MODE).toString(), QStringLiteral("blur"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void settingsDialog_emptyKeyIsRefused()
    {
        SettingsDialog dialog;
        // A key of only blanks is refused with a warning titled "API Key", and the store stays
        // empty.
        dialog.findChild<QLineEdit *>(QStringLiteral("api_key_edit"))->setText(QStringLiteral("   "));
        click(&dialog, "save_api_key_button");
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("API Key"));
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY), std::nullopt);
    }

    void settingsDialog_keyWithALineBreakOrSpaceInsideIsRefused_data()
    {
        QTest::addColumn<QString>("key");
        // A CR LF pair, a space and a tab inside the key are each refused. Nothing is stored under
        // either account, so such a key never reaches a request header.
        QTest::newRow("header injection") << QStringLiteral("sk-abcdefghijklmnopqrst\r\nX-Injected: 1");
        QTest::newRow("space inside") << QStringLiteral("sk-abcdefghij klmnopqrstu");
        QTest::newRow("tab inside") << QStringLiteral("sk-abcdefghij\tklmnopqrstu");
    }

    void settingsDialog_keyWithALineBreakOrSpaceInsideIsRefused()
    {
        QFETCH(QString, key);
        SettingsDialog dialog;
        dialog.findChild<QLineEdit *>(QStringLiteral("api_key_edit"))->setText(key);
        click(&dialog, "save_api_key_button");
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("API Key"));
        QVERIFY2(Prompts::last_shown().text.contains(QStringLiteral("must not contain spaces, line breaks")),
            qPrintable(Prompts::last_shown().text));
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY), std::nullopt);
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY), std::nullopt);
    }

    void keyFormat_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("ok");
        // The rows put the minimum length at the boundary: "sk-" and 20 characters pass, 19 fail.
        // The project-key form, with underscores and digits, also passes, while an inner space or
        // an empty key fails.
        QTest::newRow("prefix and 20 letters") << QStringLiteral("sk-abcdefghijklmnopqrst") << true;
        QTest::newRow("project key") << QStringLiteral("sk-proj-abcdefghijklmnopqrst_12") << true;
        QTest::newRow("19 letters") << QStringLiteral("sk-abcdefghijklmnopqrs") << false;
        QTest::newRow("space inside") << QStringLiteral("sk-abcdefghij klmnopqrstu") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void keyFormat()
    {
        QFETCH(QString, key);
        QFETCH(bool, ok);
        QCOMPARE(SettingsDialog::key_format_ok(key), ok);
    }

private:
    std::unique_ptr<testing::GuiFixture> m_gui;
    // Shared with the process-wide credential-store slot through set_credential_store(). The test
    // keeps its own pointer so it can read or break the store.
    std::shared_ptr<MemoryCredentialStore> m_store;
};

QTEST_MAIN(TestApiKeyPrompts)
#include "tst_api_key_prompts.moc"
