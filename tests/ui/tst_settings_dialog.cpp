// The settings dialog: its layout, the model comparison, the key field's
// Show/Hide toggle, a credential store that fails, and the overlay choice.

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "common/dim_overlay.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "desktop/system_open.h"
#include "fake_openai_server.h"
#include "main_window/main_window.h"
#include "memory_credential_store.h"
#include "settings/settings_dialog.h"
#include "store/db_handler.h"
#include "test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

using namespace pelorin;
using namespace pelorin::ui;
using ui::Prompts;
using ui::SettingsDialog;

namespace {

// What the user sees, in layout order: texts of labels, buttons and check
// boxes, "[model list]" and "[key field]".
void collect(QLayout *layout, QStringList &out)
{
    // Nested layouts are walked depth-first where they sit, so a row's widgets appear at that
    // row's place. Spacers, widgets of any other type (a spin box, for one) and plain container
    // widgets with their own layouts add nothing.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QLayout *inner = item->layout()) {
            collect(inner, out);
        } else if (QWidget *w = item->widget()) {
            // Combo boxes and line edits give a fixed marker rather than their contents, so the
            // expected list does not depend on which models or key are loaded.
            if (auto *label = qobject_cast<QLabel *>(w))
                out << label->text();
            else if (auto *check = qobject_cast<QCheckBox *>(w))
                out << check->text();
            else if (auto *button = qobject_cast<QPushButton *>(w))
                out << button->text();
            else if (qobject_cast<QComboBox *>(w))
                out << QStringLiteral("[model list]");
            else if (qobject_cast<QLineEdit *>(w))
                out << QStringLiteral("[key field]");
        }
    }
}

// Found by object name anywhere under the dialog. The name must match the one the dialog sets;
// when none does, the result is null.
QPushButton *button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QString::fromLatin1(name));
}

QLineEdit *key_field(QWidget *dialog)
{
    // The key field is always looked up by this object name, whichever service is selected.
    return dialog->findChild<QLineEdit *>(QStringLiteral("api_key_edit"));
}

QComboBox *combo(QWidget *dialog, const char *name)
{
    return dialog->findChild<QComboBox *>(QString::fromLatin1(name));
}

// Item texts in the combo's own order, so a comparison also checks the order the dialog put them
// in, not only the set.
QStringList entries(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

QString server_message(QWidget *dialog)
{
    // The label with this object name must exist; the result is dereferenced straight away.
    return dialog->findChild<QLabel *>(QStringLiteral("server_message_label"))->text();
}

void choose_server(const QString &address, const QString &model)
{
    // Writes the compatible-service choice through AppSettings, so a dialog or window that reads
    // settings afterwards sees the server as chosen. Call it before the settings are read.
    settings::AppSettings store;
    store.set_compatible_service_chosen(true);
    store.set_compatible_url(address);
    store.set_compatible_model(model);
}

} // namespace

// Qt Test runs each private slot as a test function, with init before it and cleanup after it, so
// every test starts from a fresh environment, database, settings and credential store.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The environment is made before the database and settings are touched, and cleanup drops
        // it last, in the reverse order.
        m_env = std::make_unique<testing::TestEnvironment>();
        init_db();
        // Clearing leaves no stored service, model, address or overlay choice from an earlier
        // test. The refusal rows of compatibleServer_saveChecksTheAddress rely on this when they
        // check that no key was written.
        settings::open()->clear();
        // The test keeps its own pointer to the same store it hands to set_credential_store. Tests
        // can then seed it, read it back or make it fail while the dialog uses it.
        m_store = std::make_shared<MemoryCredentialStore>();
        set_credential_store(m_store);
        // With scripted prompts, messages are recorded instead of shown, and tests read them
        // through last_shown and shown. clear makes those counts cover this test only.
        Prompts::set_scripted(true);
        Prompts::clear();
        m_opened.clear();
        // The opener records each URL and reports success, so the dashboard test counts what was
        // opened without starting a browser.
        set_url_opener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
    }

    void cleanup()
    {
        // Unhooks the opener and the store before the database and environment go, undoing init in
        // reverse.
        set_url_opener({});
        set_credential_store(nullptr);
        dispose_db();
        m_env.reset();
    }

    void layout_showsEveryElementInOrder()
    {
        // The dialog is built with default settings, because init cleared them, so the layout is
        // the one for the OpenAI service.
        SettingsDialog dialog;
        QStringList seen;
        collect(dialog.layout(), seen);
        // Both combo boxes show the same marker. The first is the service choice and the second
        // the model list, told apart only by position. The information button's text is the emoji
        // itself.
        QCOMPARE(seen,
            (QStringList {QStringLiteral("Service:"), QStringLiteral("[model list]"),
                QStringLiteral("Choose GPT model:"), QStringLiteral("ℹ️"), QStringLiteral("[model list]"),
                QStringLiteral("API Key (stored securely on this device):"), QStringLiteral("[key field]"),
                QStringLiteral("Save API Key"), QStringLiteral("Test Format"), QStringLiteral("Show"),
                QStringLiteral("Open OpenAI Dashboard"), QStringLiteral("UI / Appearance:"),
                QStringLiteral("Blur background under modal dialogs (beta)"), QStringLiteral("Close"),
                QStringLiteral("Save")}));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
        // The layout must not let the dialog get narrower than 420 pixels.
        QCOMPARE(dialog.minimumWidth(), 420);
        QPushButton *info = button(&dialog, "model_info_button");
        QCOMPARE(info->size(), QSize(24, 24));
        QCOMPARE(info->toolTip(), QStringLiteral("Click to compare GPT models"));
        // As the default button, Save is the one a press of Enter triggers in a QDialog.
        QVERIFY(button(&dialog, "save_button")->isDefault());
        // The key is masked from the moment the dialog opens; only Show changes that.
        QCOMPARE(key_field(&dialog)->echoMode(), QLineEdit::Password);
        QVERIFY(key_field(&dialog)->placeholderText().contains(QStringLiteral("sk-proj-")));
    }

    void modelComparison_showsTheTableAndTheNote()
    {
        SettingsDialog dialog;
        // The information button shows a prompt, which scripted prompts record rather than
        // display.
        button(&dialog, "model_info_button")->click();
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.kind, Prompts::Kind::Information);
        QCOMPARE(box.title, QStringLiteral("GPT Model Comparison"));
        // Each fragment is checked with contains, so wording around them can change freely.
        // QVERIFY2 passes the fragment as the failure message, so a failure names the piece that
        // went missing.
        QVERIFY(Qt::mightBeRichText(box.text));
        for (const char *part : {"<table", "22%", "30%", "48%", "#f5f5f5", "<b>gpt-5.1-chat-latest</b>", "(Standard)",
                 "<b>gpt-5.2-chat-latest</b>", "(Advanced)", "<i>Recommended default for Pelorin.</i>",
                 "Pelorin only supports GPT-5 models. Choose Advanced when you want deeper academic "
                 "synthesis."}) {
            QVERIFY2(box.text.contains(QLatin1String(part)), part);
        }
    }

    void showHide_revealsTheStoredKeyElseWhatWasTyped_data()
    {
        // An empty stored value means nothing is written to the store; revealed is the text Show
        // must put in the field.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("revealed");
        QTest::newRow("no stored key") << QString() << QStringLiteral("sk-typed") << QStringLiteral("sk-typed");
        QTest::newRow("stored key wins over typed text")
            << QStringLiteral("sk-stored") << QStringLiteral("sk-typed") << QStringLiteral("sk-stored");
    }

    void showHide_revealsTheStoredKeyElseWhatWasTyped()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(QString, revealed);
        // The key is written under ACCOUNT_API_KEY before the dialog exists, so construction reads
        // it into the field, as the next comparison checks.
        if (!stored.isEmpty())
            m_store->write(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY, stored);
        SettingsDialog dialog;
        // With nothing stored, the field starts empty, which is the QString() of the first row.
        QCOMPARE(key_field(&dialog)->text(), stored);
        // Typing over the field tests what Show prefers. In the second row the field holds
        // sk-typed, yet reveal brings back sk-stored.
        key_field(&dialog)->setText(typed);
        QPushButton *toggle = button(&dialog, "show_key_button");
        toggle->click();
        QCOMPARE(key_field(&dialog)->echoMode(), QLineEdit::Normal);
        QCOMPARE(key_field(&dialog)->text(), revealed);
        // The toggle's text names the next action: Hide while the key is shown, Show while it is
        // masked.
        QCOMPARE(toggle->text(), QStringLiteral("Hide"));
        toggle->click();
        QCOMPARE(key_field(&dialog)->echoMode(), QLineEdit::Password);
        QCOMPARE(toggle->text(), QStringLiteral("Show"));
    }

    void saveKey_storesTrimmedUnderBothAccountsAndMasksAgain()
    {
        SettingsDialog dialog;
        // Revealing first makes it observable that saving masks the field again and resets the
        // button, as the last two checks require.
        button(&dialog, "show_key_button")->click();
        // Two spaces on each side; the store must receive the 23 characters between them.
        key_field(&dialog)->setText(QStringLiteral("  sk-abcdefghijklmnopqrst  "));
        button(&dialog, "save_api_key_button")->click();
        // The expected value is wrapped in an optional so it compares directly with what read
        // returns.
        const std::optional<QString> saved = QStringLiteral("sk-abcdefghijklmnopqrst");
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY), saved);
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY), saved);
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Saved securely on this device."));
        QCOMPARE(key_field(&dialog)->echoMode(), QLineEdit::Password);
        QCOMPARE(button(&dialog, "show_key_button")->text(), QStringLiteral("Show"));
    }

    void saveKey_failingStoreWarnsWithReasonAndTheEnvFile()
    {
        SettingsDialog dialog;
        // Failing is switched on only after construction, so the dialog's opening read succeeds
        // and logs nothing; only the save fails.
        m_store->set_failing(true);
        const QString key = QStringLiteral("sk-secret-abcdefghijklmnopqrst");
        key_field(&dialog)->setText(key);
        // Besides silencing the critical log line, ignoreMessage makes Qt Test fail if that line
        // is never logged.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to save the API key")));
        button(&dialog, "save_api_key_button")->click();

        // Exactly one prompt: the warning, with no success message after it.
        QCOMPARE(Prompts::shown().size(), 1);
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.kind, Prompts::Kind::Warning);
        QCOMPARE(box.title, QStringLiteral("API Key"));
        QVERIFY(box.text.contains(QStringLiteral("could not be stored securely on this device")));
        QVERIFY(box.text.contains(QStringLiteral("The credential store is not available")));
        QVERIFY(box.text.contains(QStringLiteral("OPENAI_API_KEY")));
        // The warning names the user environment file in the platform's native path form, as a
        // place to set OPENAI_API_KEY by hand.
        QVERIFY(box.text.contains(QDir::toNativeSeparators(config::user_env_file())));
        // The typed key itself must never appear in the warning text.
        QVERIFY(!box.text.contains(key));
        // The typed key stays for another try; the dialog stays open.
        QCOMPARE(key_field(&dialog)->text(), key);
    }

    void failingStore_openingAndRevealingStillWork()
    {
        // Failing from the start makes the read during construction fail as well. That read and
        // the one made by Show each log a critical line, hence the two ignoreMessage calls, one
        // before each.
        m_store->set_failing(true);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not read the API key")));
        SettingsDialog dialog;
        // A failed read leaves the field empty rather than stopping the dialog from opening.
        QCOMPARE(key_field(&dialog)->text(), QString());
        key_field(&dialog)->setText(QStringLiteral("sk-typed"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not read the API key")));
        button(&dialog, "show_key_button")->click();
        // When the store cannot be read, Show falls back to the typed text.
        QCOMPARE(key_field(&dialog)->text(), QStringLiteral("sk-typed"));
        QCOMPARE(key_field(&dialog)->echoMode(), QLineEdit::Normal);
    }

    void testFormat_messages_data()
    {
        // ok tells which of the two prompt forms the row must get.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("ok");
        // sk- plus 20 letters, 23 characters in all, passes.
        QTest::newRow("23 characters") << QStringLiteral("sk-abcdefghijklmnopqrst") << true;
        // One letter fewer, 19 after sk-, is refused, so these two rows pin the length boundary.
        QTest::newRow("19 after the prefix") << QStringLiteral("sk-abcdefghijklmnopqrs") << false;
        // A space inside the key is refused even though the length is long enough.
        QTest::newRow("space inside") << QStringLiteral("sk-abcdefghij klmnopqrst") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void testFormat_messages()
    {
        QFETCH(QString, key);
        QFETCH(bool, ok);
        SettingsDialog dialog;
        // The empty row clears the field, so the check also runs on no input.
        key_field(&dialog)->setText(key);
        button(&dialog, "test_format_button")->click();
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.title, QStringLiteral("API Key"));
        if (ok) {
            QCOMPARE(box.kind, Prompts::Kind::Information);
            QCOMPARE(box.text, QStringLiteral("Format looks OK.\nRemember to click 'Save API Key'."));
        } else {
            QCOMPARE(box.kind, Prompts::Kind::Warning);
            QVERIFY(
                box.text.startsWith(QStringLiteral("That doesn't look like a valid OpenAI key format.\n\nTips:\n")));
            // A refused key's message starts with the first line shown and ends with this tip, so
            // the tips between them can change.
            QVERIFY(box.text.endsWith(QStringLiteral(" • Make sure you pasted the full key and there are no spaces.")));
        }
        // Test Format only reports; whatever the outcome, nothing reaches the store.
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY), std::nullopt);
    }

    void dashboardButton_opensTheOpenAIPage()
    {
        SettingsDialog dialog;
        // The click goes through the URL opener installed in init, so the URL lands in m_opened.
        button(&dialog, "dashboard_button")->click();
        QCOMPARE(m_opened.size(), 1);
        // Only the host is checked; the path can change without breaking this test.
        QCOMPARE(m_opened.first().host(), QStringLiteral("platform.openai.com"));
    }

    void savingBlur_makesTheNextDialogBlur()
    {
        // A stored key keeps the start-up reminder of the shown window quiet.
        m_store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-stored"));
        PelorinApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Drops anything the window prompted while starting, so later checks see only what this
        // test causes.
        Prompts::clear();
        // Queued before open_settings_dialog blocks, the timer fires once the dialog's modal loop
        // is running, and the dialog is found as the active modal widget.
        QTimer::singleShot(0, this, [] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->findChild<QCheckBox *>(QStringLiteral("blur_check"))->setChecked(true);
            button(dialog, "save_button")->click();
        });
        // This returns after the scripted Save has closed the dialog, so the setting can be read
        // straight after.
        window.open_settings_dialog();
        // The raw stored value and the typed accessor are both checked, so the stored text and its
        // parsing must agree.
        QCOMPARE(settings::open()->value(settings::KEY_OVERLAY_MODE).toString(), QStringLiteral("blur"));
        QVERIFY(settings::AppSettings().overlay_mode() == settings::OverlayMode::Blur);

        // The next dialog opens over a blurred overlay, and shows the box ticked.
        std::optional<settings::OverlayMode> overlayMode;
        // These locals are filled inside the timer while the second dialog is open, and read once
        // it has closed.
        bool ticked = false;
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // If the window has no DimOverlay child, overlayMode stays empty and the check after
            // the dialog fails.
            if (auto *overlay = window.findChild<DimOverlay *>())
                overlayMode = overlay->mode();
            ticked = dialog->findChild<QCheckBox *>(QStringLiteral("blur_check"))->isChecked();
            // Reject closes the dialog without saving, so this second opening changes no setting.
            dialog->reject();
        });
        window.open_settings_dialog();
        QVERIFY(overlayMode == settings::OverlayMode::Blur);
        QVERIFY(ticked);
    }

    void compatibleServer_listFilledOnOpenRefreshedAndKeptOnFailure()
    {
        testing::FakeOpenAIServer server;
        // The server lists the models in the order qwen, llama, mistral; the dialog must show them
        // sorted by name.
        server.set_models_answer(testing::FakeResponse::models(
            {QStringLiteral("qwen2.5-7b-instruct"), QStringLiteral("llama-3.1-8b"), QStringLiteral("mistral-7b")}));
        // The server is chosen in settings before the dialog exists, so the dialog opens in
        // compatible-server mode and asks the server on opening.
        choose_server(server.base_url(), QStringLiteral("mistral-7b"));
        SettingsDialog dialog;
        QVERIFY(dialog.compatible_server_chosen());
        QComboBox *models = combo(&dialog, "model_combo");
        // Opening asks the server; the stored choice is kept.
        QTRY_COMPARE(entries(models),
            (QStringList {
                QStringLiteral("llama-3.1-8b"), QStringLiteral("mistral-7b"), QStringLiteral("qwen2.5-7b-instruct")}));
        // The stored choice mistral-7b stays selected after the list arrives.
        QCOMPARE(dialog.get_selected_model(), QStringLiteral("mistral-7b"));
        QCOMPARE(server_message(&dialog), QStringLiteral("The server offers 3 models."));

        // The server now offers others: the choice that went away is said.
        server.set_models_answer(testing::FakeResponse::models({QStringLiteral("phi-4"), QStringLiteral("gemma-2")}));
        // The list is compared right after the click without QTRY, so the refresh has finished by
        // the time click returns.
        button(&dialog, "refresh_models_button")->click();
        QCOMPARE(entries(models), (QStringList {QStringLiteral("gemma-2"), QStringLiteral("phi-4")}));
        // The previously selected model is gone from the new list, and the message names it.
        QVERIFY(server_message(&dialog).contains(QStringLiteral("\"mistral-7b\" is no longer offered")));

        // An HTML page instead of a list: the reason, the last list kept, the
        // dialog still usable; nothing stored.
        testing::FakeResponse page;
        // The answer body is a web page, not a model list; the message must say so.
        page.body = "<html><body>Login required</body></html>";
        server.set_models_answer(page);
        // Index 1 of the sorted list is phi-4. Selecting it first shows that a failed refresh
        // keeps the user's current selection, not only the list.
        models->setCurrentIndex(1);
        button(&dialog, "refresh_models_button")->click();
        QVERIFY2(server_message(&dialog).contains(QStringLiteral("web page")), qPrintable(server_message(&dialog)));
        QCOMPARE(entries(models), (QStringList {QStringLiteral("gemma-2"), QStringLiteral("phi-4")}));
        QCOMPARE(dialog.get_selected_model(), QStringLiteral("phi-4"));
        QVERIFY(button(&dialog, "refresh_models_button")->isEnabled());
        // A refresh never saves: the stored model is still the one written by choose_server.
        QCOMPARE(settings::AppSettings().compatible_model(), QStringLiteral("mistral-7b"));
        // No key was stored for the server, so no request may carry an Authorization header.
        for (const testing::RecordedRequest &request : server.requests())
            QVERIFY(!request.has_header("Authorization"));
    }

    void compatibleServer_saveChecksTheAddress_data()
    {
        QTest::addColumn<QString>("address");
        // An address with an empty refusal must be saved; otherwise the warning must contain that
        // text.
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("https") << QStringLiteral("https://llm.example.edu/v1/") << QString();
        QTest::newRow("loopback http") << QStringLiteral("http://localhost:8080/v1") << QString();
        QTest::newRow("http elsewhere") << QStringLiteral("http://10.0.0.5:8080/v1")
                                        << QStringLiteral("Plain http is only allowed");
        QTest::newRow("not an address") << QStringLiteral("my server") << QStringLiteral("is not a web address");
    }

    void compatibleServer_saveChecksTheAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, refusal);
        SettingsDialog dialog;
        // The service is switched through the combo's label, the same text the user sees, not
        // through settings.
        combo(&dialog, "service_combo")->setCurrentText(SettingsDialog::compatible_service_label());
        dialog.findChild<QLineEdit *>(QStringLiteral("server_address_edit"))->setText(address);
        // With no server answering here, a model is added by hand so that Save has one to store.
        combo(&dialog, "model_combo")->addItem(QStringLiteral("campus-70b"));
        dialog.findChild<QSpinBox *>(QStringLiteral("timeout_spin"))->setValue(25);
        button(&dialog, "save_button")->click();
        settings::AppSettings stored;
        if (refusal.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(stored.compatible_service_chosen());
            // The stored URL is compared with the form check_server_address produces, not the raw
            // text, so the normalising rules, such as for a trailing slash, are defined in that
            // function.
            QCOMPARE(stored.compatible_url(), check_server_address(address).url.toString());
            QCOMPARE(stored.compatible_model(), QStringLiteral("campus-70b"));
            QCOMPARE(stored.compatible_timeout_minutes(), 25);
        } else {
            // A refused address leaves the dialog open, shows a warning containing the reason and
            // writes neither the service nor the address setting.
            QVERIFY(dialog.result() != int(QDialog::Accepted));
            QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
            QVERIFY2(Prompts::last_shown().text.contains(refusal), qPrintable(Prompts::last_shown().text));
            QVERIFY(!settings::open()->contains(settings::KEY_MODEL_SERVICE));
            QVERIFY(!settings::open()->contains(settings::KEY_COMPATIBLE_URL));
        }
    }

    void compatibleServer_keyHasItsOwnEntry()
    {
        // Only an OpenAI key exists at first, so the test can show it is never offered for the
        // server or overwritten.
        m_store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-openai-stored"));
        SettingsDialog dialog;
        combo(&dialog, "service_combo")->setCurrentText(SettingsDialog::compatible_service_label());
        // The OpenAI key is not offered for the server.
        QCOMPARE(key_field(&dialog)->text(), QString());
        // Test Format is disabled while the server is selected.
        QVERIFY(!button(&dialog, "test_format_button")->isEnabled());
        key_field(&dialog)->setText(QStringLiteral("  campus-key-42  "));
        // Leading and trailing spaces are trimmed, so the server's entry gets campus-key-42.
        button(&dialog, "save_api_key_button")->click();
        QCOMPARE(m_store->read(SERVICE_NAME_COMPATIBLE, ACCOUNT_COMPATIBLE_KEY),
            std::optional<QString>(QStringLiteral("campus-key-42")));
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY),
            std::optional<QString>(QStringLiteral("sk-openai-stored")));
        // Saving for the server does not touch either OpenAI account; ACCOUNT_API_KEY stays unset.
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY), std::nullopt);

        // Back on OpenAI the field shows its own key; an empty save for the
        // server removes the server's key only.
        combo(&dialog, "service_combo")->setCurrentText(SettingsDialog::openai_service_label());
        // Switching back reloads the field with that service's own key.
        QCOMPARE(key_field(&dialog)->text(), QStringLiteral("sk-openai-stored"));
        combo(&dialog, "service_combo")->setCurrentText(SettingsDialog::compatible_service_label());
        key_field(&dialog)->clear();
        // Saving an empty field for the server deletes the server's entry and leaves the OpenAI
        // key as it was.
        button(&dialog, "save_api_key_button")->click();
        QCOMPARE(m_store->read(SERVICE_NAME_COMPATIBLE, ACCOUNT_COMPATIBLE_KEY), std::nullopt);
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY),
            std::optional<QString>(QStringLiteral("sk-openai-stored")));
    }

    void mainWindow_statusNamesTheServiceAndNoReminderForAKeylessServer()
    {
        testing::FakeOpenAIServer server;
        server.set_models_answer(testing::FakeResponse::models({QStringLiteral("qwen2.5-7b-instruct")}));
        PelorinApp window;
        auto *status = window.findChild<QLabel *>(QStringLiteral("service_status_label"));
        QVERIFY(status);
        // Before any choice, the status shows OpenAI with the default model.
        QCOMPARE(status->text(), QStringLiteral("OpenAI · gpt-5.1-chat-latest"));

        // No key anywhere, a keyless server chosen: no start-up reminder.
        choose_server(server.base_url(), QStringLiteral("qwen2.5-7b-instruct"));
        // Called directly after choose_server. No key is stored and none was set for the server,
        // yet no prompt may appear.
        window.check_api_key_at_startup();
        QCOMPARE(Prompts::shown().size(), 0);

        // Accepting the dialog names the server; the OpenAI model stays.
        QTimer::singleShot(0, this, [] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // The model list fills asynchronously from the fake server, so the lambda waits for
            // its single entry before pressing Save.
            QTRY_COMPARE(combo(dialog, "model_combo")->count(), 1);
            button(dialog, "save_button")->click();
        });
        window.open_settings_dialog();
        // After the dialog is accepted, the status shows the server as host and port, then the
        // model, replacing the OpenAI text.
        QCOMPARE(status->text(), QStringLiteral("127.0.0.1:%1 · qwen2.5-7b-instruct").arg(server.port()));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Model set to: qwen2.5-7b-instruct"));
        // Choosing a server model leaves the OpenAI model setting at DEFAULT_MODEL.
        QCOMPARE(settings::AppSettings().gpt_model().value_or(QString()), DEFAULT_MODEL);
    }

private:
    // Created in init and released last in cleanup.
    std::unique_ptr<testing::TestEnvironment> m_env;
    // Shared with the code under test through set_credential_store, and cleared from it in
    // cleanup.
    std::shared_ptr<MemoryCredentialStore> m_store;
    // URLs handed to the opener installed in init, in call order.
    QList<QUrl> m_opened;
};

// QTEST_MAIN creates the application object the widgets need and runs every test slot.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
