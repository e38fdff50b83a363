// The settings dialog: its layout, the model comparison, the key field's
// Show/Hide toggle, a credential store that fails, and the overlay choice.

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "common/dim_overlay.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "desktop/system_open.h"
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
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QLayout *inner = item->layout()) {
            collect(inner, out);
        } else if (QWidget *w = item->widget()) {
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

QPushButton *button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QString::fromLatin1(name));
}

QLineEdit *key_field(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("api_key_edit"));
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<testing::TestEnvironment>();
        init_db();
        settings::open()->clear();
        m_store = std::make_shared<MemoryCredentialStore>();
        set_credential_store(m_store);
        Prompts::set_scripted(true);
        Prompts::clear();
        m_opened.clear();
        set_url_opener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
    }

    void cleanup()
    {
        set_url_opener({});
        set_credential_store(nullptr);
        dispose_db();
        m_env.reset();
    }

    void layout_showsEveryElementInOrder()
    {
        SettingsDialog dialog;
        QStringList seen;
        collect(dialog.layout(), seen);
        QCOMPARE(seen,
            (QStringList {QStringLiteral("Choose GPT model:"), QStringLiteral("ℹ️"), QStringLiteral("[model list]"),
                QStringLiteral("API Key (stored securely on this device):"), QStringLiteral("[key field]"),
                QStringLiteral("Save API Key"), QStringLiteral("Test Format"), QStringLiteral("Show"),
                QStringLiteral("Open OpenAI Dashboard"), QStringLiteral("UI / Appearance:"),
                QStringLiteral("Blur background under modal dialogs (beta)"), QStringLiteral("Close"),
                QStringLiteral("Save")}));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(dialog.minimumWidth(), 420);
        QPushButton *info = button(&dialog, "model_info_button");
        QCOMPARE(info->size(), QSize(24, 24));
        QCOMPARE(info->toolTip(), QStringLiteral("Click to compare GPT models"));
        QVERIFY(button(&dialog, "save_button")->isDefault());
        QCOMPARE(key_field(&dialog)->echoMode(), QLineEdit::Password);
        QVERIFY(key_field(&dialog)->placeholderText().contains(QStringLiteral("sk-proj-")));
    }

    void modelComparison_showsTheTableAndTheNote()
    {
        SettingsDialog dialog;
        button(&dialog, "model_info_button")->click();
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.kind, Prompts::Kind::Information);
        QCOMPARE(box.title, QStringLiteral("GPT Model Comparison"));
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
        if (!stored.isEmpty())
            m_store->write(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY, stored);
        SettingsDialog dialog;
        QCOMPARE(key_field(&dialog)->text(), stored);
        key_field(&dialog)->setText(typed);
        QPushButton *toggle = button(&dialog, "show_key_button");
        toggle->click();
        QCOMPARE(key_field(&dialog)->echoMode(), QLineEdit::Normal);
        QCOMPARE(key_field(&dialog)->text(), revealed);
        QCOMPARE(toggle->text(), QStringLiteral("Hide"));
        toggle->click();
        QCOMPARE(key_field(&dialog)->echoMode(), QLineEdit::Password);
        QCOMPARE(toggle->text(), QStringLiteral("Show"));
    }

    void saveKey_storesTrimmedUnderBothAccountsAndMasksAgain()
    {
        SettingsDialog dialog;
        button(&dialog, "show_key_button")->click();
        key_field(&dialog)->setText(QStringLiteral("  sk-abcdefghijklmnopqrst  "));
        button(&dialog, "save_api_key_button")->click();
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
        m_store->set_failing(true);
        const QString key = QStringLiteral("sk-secret-abcdefghijklmnopqrst");
        key_field(&dialog)->setText(key);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to save the API key")));
        button(&dialog, "save_api_key_button")->click();

        QCOMPARE(Prompts::shown().size(), 1);
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.kind, Prompts::Kind::Warning);
        QCOMPARE(box.title, QStringLiteral("API Key"));
        QVERIFY(box.text.contains(QStringLiteral("could not be stored securely on this device")));
        QVERIFY(box.text.contains(QStringLiteral("The credential store is not available")));
        QVERIFY(box.text.contains(QStringLiteral("OPENAI_API_KEY")));
        QVERIFY(box.text.contains(QDir::toNativeSeparators(config::user_env_file())));
        QVERIFY(!box.text.contains(key));
        // The typed key stays for another try; the dialog stays open.
        QCOMPARE(key_field(&dialog)->text(), key);
    }

    void failingStore_openingAndRevealingStillWork()
    {
        m_store->set_failing(true);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not read the API key")));
        SettingsDialog dialog;
        QCOMPARE(key_field(&dialog)->text(), QString());
        key_field(&dialog)->setText(QStringLiteral("sk-typed"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not read the API key")));
        button(&dialog, "show_key_button")->click();
        QCOMPARE(key_field(&dialog)->text(), QStringLiteral("sk-typed"));
        QCOMPARE(key_field(&dialog)->echoMode(), QLineEdit::Normal);
    }

    void testFormat_messages_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("ok");
        QTest::newRow("23 characters") << QStringLiteral("sk-abcdefghijklmnopqrst") << true;
        QTest::newRow("19 after the prefix") << QStringLiteral("sk-abcdefghijklmnopqrs") << false;
        QTest::newRow("space inside") << QStringLiteral("sk-abcdefghij klmnopqrst") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void testFormat_messages()
    {
        QFETCH(QString, key);
        QFETCH(bool, ok);
        SettingsDialog dialog;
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
            QVERIFY(box.text.endsWith(QStringLiteral(" • Make sure you pasted the full key and there are no spaces.")));
        }
        QCOMPARE(m_store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY), std::nullopt);
    }

    void dashboardButton_opensTheOpenAIPage()
    {
        SettingsDialog dialog;
        button(&dialog, "dashboard_button")->click();
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().host(), QStringLiteral("platform.openai.com"));
    }

    void savingBlur_makesTheNextDialogBlur()
    {
        // A stored key keeps the start-up reminder of the shown window quiet.
        m_store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-stored"));
        PelorinApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Prompts::clear();
        QTimer::singleShot(0, this, [] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->findChild<QCheckBox *>(QStringLiteral("blur_check"))->setChecked(true);
            button(dialog, "save_button")->click();
        });
        window.open_settings_dialog();
        QCOMPARE(settings::open()->value(settings::KEY_OVERLAY_MODE).toString(), QStringLiteral("blur"));
        QVERIFY(settings::AppSettings().overlay_mode() == settings::OverlayMode::Blur);

        // The next dialog opens over a blurred overlay, and shows the box ticked.
        std::optional<settings::OverlayMode> overlayMode;
        bool ticked = false;
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            if (auto *overlay = window.findChild<DimOverlay *>())
                overlayMode = overlay->mode();
            ticked = dialog->findChild<QCheckBox *>(QStringLiteral("blur_check"))->isChecked();
            dialog->reject();
        });
        window.open_settings_dialog();
        QVERIFY(overlayMode == settings::OverlayMode::Blur);
        QVERIFY(ticked);
    }

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
    std::shared_ptr<MemoryCredentialStore> m_store;
    QList<QUrl> m_opened;
};

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
