/*
 * Builds the settings dialog, with a model choice, an API key field that has its own buttons, and
 * an overlay option. The key goes to the credential store as soon as "Save API Key" is clicked,
 * whichever way the dialog later closes. Save writes only the overlay mode to the app settings and
 * accepts; Close rejects and writes nothing. The caller reads the chosen model through
 * get_selected_model. The key field is filled from the credential store when the dialog is built
 * and again after each successful save.
 */
#include "ai/settings_dialog.h"

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "desktop/system_open.h"
#include "util/log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace pelorin::ui {

namespace {

const QString DASHBOARD_URL = QStringLiteral("https://platform.openai.com/api-keys");
const QString DIALOG_KEY_TITLE = QStringLiteral("API Key");

QLabel *section_label(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent, const QString &current_model)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);

    layout->addWidget(section_label(QStringLiteral("Choose GPT model:"),
                                    QStringLiteral("font-size: 14px; font-weight: 600; color: #111827;"), this));
    m_modelCombo = new QComboBox(this);
    m_modelCombo->setObjectName(QStringLiteral("model_combo"));
    m_modelCombo->addItems(supported_models());
    // On this non-editable combo, setCurrentText changes the selection only when the text matches
    // an item; otherwise the first model stays selected.
    m_modelCombo->setCurrentText(validate_model(current_model));
    layout->addWidget(m_modelCombo);

    layout->addWidget(section_label(QStringLiteral("API Key (stored securely on this device):"),
                                    QStringLiteral("font-size: 13px; color: #374151;"), this));
    m_keyEdit = new QLineEdit(this);
    m_keyEdit->setObjectName(QStringLiteral("api_key_edit"));
    m_keyEdit->setPlaceholderText(QStringLiteral("sk-... or sk-proj-..."));
    layout->addWidget(m_keyEdit);

    auto *keyButtons = new QHBoxLayout;
    auto *saveKey = new QPushButton(QStringLiteral("Save API Key"), this);
    saveKey->setObjectName(QStringLiteral("save_api_key_button"));
    // With auto-default off, Enter does not go to these key buttons and reaches the default Save
    // button instead.
    saveKey->setAutoDefault(false);
    auto *testFormat = new QPushButton(QStringLiteral("Test Format"), this);
    testFormat->setObjectName(QStringLiteral("test_format_button"));
    testFormat->setAutoDefault(false);
    auto *dashboard = new QPushButton(QStringLiteral("Open OpenAI Dashboard"), this);
    dashboard->setObjectName(QStringLiteral("dashboard_button"));
    dashboard->setAutoDefault(false);
    keyButtons->addWidget(saveKey);
    keyButtons->addWidget(testFormat);
    keyButtons->addWidget(dashboard);
    layout->addLayout(keyButtons);
    connect(saveKey, &QPushButton::clicked, this, &SettingsDialog::save_api_key);
    connect(testFormat, &QPushButton::clicked, this, &SettingsDialog::test_format);
    // The lambda captures nothing and opens the constant dashboard page through open_url.
    connect(dashboard, &QPushButton::clicked, this, [] { open_url(QUrl(DASHBOARD_URL)); });

    layout->addWidget(section_label(QStringLiteral("UI / Appearance:"),
                                    QStringLiteral("font-size: 14px; font-weight: 600; color: #111827;"), this));
    m_blurCheck = new QCheckBox(QStringLiteral("Blur background under modal dialogs (beta)"), this);
    m_blurCheck->setObjectName(QStringLiteral("blur_check"));
    m_blurCheck->setToolTip(QStringLiteral("When enabled, dialogs will blur the window behind them.\n"
                                           "Default is dim. Blur falls back automatically if unsupported."));
    // The box reflects the stored overlay mode; any mode other than Blur shows it unchecked.
    m_blurCheck->setChecked(settings::AppSettings().overlay_mode() == settings::OverlayMode::Blur);
    layout->addWidget(m_blurCheck);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close_button"));
    close->setAutoDefault(false);
    auto *save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("save_button"));
    // As the default button, Save is triggered by Enter; it stores the overlay choice and accepts.
    save->setDefault(true);
    closeRow->addWidget(close);
    closeRow->addWidget(save);
    layout->addLayout(closeRow);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &SettingsDialog::accept);

    // Called last, once the edit exists; it also switches the field to password echo.
    load_key_field();
}

QString SettingsDialog::get_selected_model() const
{
    return m_modelCombo->currentText();
}

bool SettingsDialog::key_format_ok(const QString &key)
{
    // Example: "sk-proj-" followed by 20 letters matches, since hyphens and underscores are
    // allowed after "sk-". "sk-abc" fails, with only 3 characters. Surrounding spaces are trimmed
    // first, but a space inside the key fails.
    static const QRegularExpression pattern(QStringLiteral("^sk-[A-Za-z0-9_-]{20,}$"));
    return pattern.match(key.trimmed()).hasMatch();
}

void SettingsDialog::accept()
{
    // Only the overlay mode is written here; the model is left to the caller, and the key is saved
    // separately.
    settings::AppSettings().set_overlay_mode(m_blurCheck->isChecked() ? settings::OverlayMode::Blur
                                                                       : settings::OverlayMode::Dim);
    QDialog::accept();
}

void SettingsDialog::load_key_field()
{
    std::optional<QString> key;
    try {
        const std::shared_ptr<CredentialStore> store = credential_store();
        // Reads the ACCOUNT_OPENAI_API_KEY entry first and falls back to ACCOUNT_API_KEY only when
        // the first is absent.
        key = store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY);
        if (!key)
            key = store->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY);
    } catch (const std::exception &e) {
        // A store failure is logged, and the field is left empty.
        log::exception("Uncaught exception", e);
    }
    m_keyEdit->setText(key.value_or(QString()));
    // Echo mode is set after the text, so a loaded key appears masked; the field stays in password
    // mode for typing.
    m_keyEdit->setEchoMode(QLineEdit::Password);
}

void SettingsDialog::save_api_key()
{
    const QString key = m_keyEdit->text().trimmed();
    if (key.isEmpty()) {
        Prompts::warning(this, DIALOG_KEY_TITLE, QStringLiteral("Please enter your OpenAI API key (sk-...)."));
        return;
    }
    try {
        store_api_key(key);
        Prompts::information(this, DIALOG_KEY_TITLE, QStringLiteral("Saved securely on this device."));
        // Reloads from the store so the field shows what was actually stored.
        load_key_field();
    } catch (const InvalidApiKeyError &e) {
        // A space or line break inside the key: nothing was stored.
        Prompts::warning(this, DIALOG_KEY_TITLE, QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        // The dialog stays open; the failure is logged like any uncaught error.
        log::exception("Uncaught exception", e);
    }
}

void SettingsDialog::test_format()
{
    // Only a pattern check on the field text; nothing is stored or sent.
    if (key_format_ok(m_keyEdit->text())) {
        Prompts::information(this, DIALOG_KEY_TITLE,
                             QStringLiteral("Format looks OK.\nRemember to click 'Save API Key'."));
        return;
    }
    Prompts::warning(this, DIALOG_KEY_TITLE,
                     QStringLiteral("That doesn't look like a valid OpenAI key format.\n\nTips:\n"
                                    " • Keys start with 'sk-' (for example sk-... or sk-proj-...).\n"
                                    " • Make sure you pasted the full key and there are no spaces."));
}

} // namespace pelorin::ui
