#include "settings/settings_dialog.h"

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "desktop/system_open.h"
#include "util/log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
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
const QString SECTION_STYLE = QStringLiteral("font-size: 14px; font-weight: 600; color: #111827;");

QLabel *section_label(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

QPushButton *plain_button(const QString &text, const QString &object_name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent, const QString &current_model)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("settings_dialog"));
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);

    auto *modelRow = new QHBoxLayout;
    modelRow->addWidget(section_label(QStringLiteral("Choose GPT model:"), SECTION_STYLE, this));
    modelRow->addStretch();
    auto *info = plain_button(QStringLiteral("ℹ️"), QStringLiteral("model_info_button"), this);
    info->setFixedSize(24, 24);
    info->setToolTip(QStringLiteral("Click to compare GPT models"));
    modelRow->addWidget(info);
    layout->addLayout(modelRow);
    connect(info, &QPushButton::clicked, this, &SettingsDialog::show_model_comparison);

    m_modelCombo = new QComboBox(this);
    m_modelCombo->setObjectName(QStringLiteral("model_combo"));
    m_modelCombo->addItems(supported_models());
    m_modelCombo->setCurrentText(validate_model(current_model));
    layout->addWidget(m_modelCombo);

    layout->addWidget(section_label(QStringLiteral("API Key (stored securely on this device):"),
        QStringLiteral("font-size: 13px; color: #374151;"), this));
    m_keyEdit = new QLineEdit(this);
    m_keyEdit->setObjectName(QStringLiteral("api_key_edit"));
    m_keyEdit->setPlaceholderText(QStringLiteral("sk-... or sk-proj-..."));
    layout->addWidget(m_keyEdit);

    auto *keyButtons = new QHBoxLayout;
    auto *saveKey = plain_button(QStringLiteral("Save API Key"), QStringLiteral("save_api_key_button"), this);
    auto *testFormat = plain_button(QStringLiteral("Test Format"), QStringLiteral("test_format_button"), this);
    m_toggleButton = plain_button(QStringLiteral("Show"), QStringLiteral("show_key_button"), this);
    auto *dashboard = plain_button(QStringLiteral("Open OpenAI Dashboard"), QStringLiteral("dashboard_button"), this);
    keyButtons->addWidget(saveKey);
    keyButtons->addWidget(testFormat);
    keyButtons->addWidget(m_toggleButton);
    keyButtons->addWidget(dashboard);
    layout->addLayout(keyButtons);
    connect(saveKey, &QPushButton::clicked, this, &SettingsDialog::save_api_key);
    connect(testFormat, &QPushButton::clicked, this, &SettingsDialog::test_format);
    connect(m_toggleButton, &QPushButton::clicked, this, &SettingsDialog::toggle_key_visibility);
    connect(dashboard, &QPushButton::clicked, this, [] { open_url(QUrl(DASHBOARD_URL)); });

    layout->addWidget(section_label(QStringLiteral("UI / Appearance:"), SECTION_STYLE, this));
    m_blurCheck = new QCheckBox(QStringLiteral("Blur background under modal dialogs (beta)"), this);
    m_blurCheck->setObjectName(QStringLiteral("blur_check"));
    m_blurCheck->setToolTip(QStringLiteral("When enabled, dialogs will blur the window behind them.\n"
                                           "Default is dim. Blur falls back automatically if unsupported."));
    m_blurCheck->setChecked(settings::AppSettings().overlay_mode() == settings::OverlayMode::Blur);
    layout->addWidget(m_blurCheck);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto *close = plain_button(QStringLiteral("Close"), QStringLiteral("close_button"), this);
    auto *save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("save_button"));
    save->setDefault(true);
    closeRow->addWidget(close);
    closeRow->addWidget(save);
    layout->addLayout(closeRow);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &SettingsDialog::accept);

    load_key_field();
}

QString SettingsDialog::get_selected_model() const
{
    return m_modelCombo->currentText();
}

bool SettingsDialog::key_format_ok(const QString &key)
{
    static const QRegularExpression pattern(QStringLiteral("^sk-[A-Za-z0-9_-]{20,}$"));
    return pattern.match(key.trimmed()).hasMatch();
}

void SettingsDialog::accept()
{
    settings::AppSettings().set_overlay_mode(
        m_blurCheck->isChecked() ? settings::OverlayMode::Blur : settings::OverlayMode::Dim);
    QDialog::accept();
}

std::optional<QString> SettingsDialog::stored_key() const
{
    try {
        const std::shared_ptr<CredentialStore> store = credential_store();
        std::optional<QString> key = store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY);
        if (!key)
            key = store->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY);
        return key;
    } catch (const std::exception &e) {
        log::exception("Could not read the API key from the credential store", e);
        return std::nullopt;
    }
}

void SettingsDialog::load_key_field()
{
    m_keyEdit->setText(stored_key().value_or(QString()));
    m_keyEdit->setEchoMode(QLineEdit::Password);
    m_toggleButton->setText(QStringLiteral("Show"));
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
    } catch (const InvalidApiKeyError &e) {
        // A space or line break inside the key: nothing was stored.
        Prompts::warning(this, DIALOG_KEY_TITLE, QString::fromUtf8(e.what()));
        return;
    } catch (const std::exception &e) {
        // A key that could not be stored must not look saved: say why, and
        // name the other place the program reads a key from. The key itself
        // is never written anywhere without the user doing it.
        log::exception("Failed to save the API key to the credential store", e);
        Prompts::warning(this, DIALOG_KEY_TITLE,
            QStringLiteral("Your API key could not be stored securely on this device.\n\n"
                           "Reason: %1\n\n"
                           "Pelorin can also read the key from the OPENAI_API_KEY line of "
                           "its .env file (OPENAI_API_KEY=sk-...):\n%2")
                .arg(QString::fromUtf8(e.what()), QDir::toNativeSeparators(config::user_env_file())));
        return;
    }
    Prompts::information(this, DIALOG_KEY_TITLE, QStringLiteral("Saved securely on this device."));
    load_key_field();
}

void SettingsDialog::test_format()
{
    if (key_format_ok(m_keyEdit->text())) {
        Prompts::information(
            this, DIALOG_KEY_TITLE, QStringLiteral("Format looks OK.\nRemember to click 'Save API Key'."));
        return;
    }
    Prompts::warning(this, DIALOG_KEY_TITLE,
        QStringLiteral("That doesn't look like a valid OpenAI key format.\n\nTips:\n"
                       " • Keys start with 'sk-' (for example sk-... or sk-proj-...).\n"
                       " • Make sure you pasted the full key and there are no spaces."));
}

void SettingsDialog::toggle_key_visibility()
{
    if (m_keyEdit->echoMode() == QLineEdit::Normal) {
        m_keyEdit->setEchoMode(QLineEdit::Password);
        m_toggleButton->setText(QStringLiteral("Show"));
        return;
    }
    // Revealing shows the stored key; what was typed stays only when no key
    // is stored.
    if (const std::optional<QString> key = stored_key())
        m_keyEdit->setText(*key);
    m_keyEdit->setEchoMode(QLineEdit::Normal);
    m_toggleButton->setText(QStringLiteral("Hide"));
}

QString SettingsDialog::model_comparison_html()
{
    const QString cell = QStringLiteral("border:1px solid #ccc; padding:6px; vertical-align:top;");
    const QString head = cell + QStringLiteral(" background-color:#f5f5f5; text-align:left;");
    return QStringLiteral("<div style=\"font-family:'Segoe UI', Arial; font-size:12px; line-height:1.35;\">"
                          "<table width=\"560\" cellspacing=\"0\" cellpadding=\"6\""
                          " style=\"border-collapse:collapse; border:1px solid #ccc;\">"
                          "<tr>"
                          "<th width=\"22%\" style=\"")
        + head + QStringLiteral("\">Model</th><th width=\"30%\" style=\"") + head
        + QStringLiteral("\">Strengths</th><th width=\"48%\" style=\"") + head
        + QStringLiteral("\">Best for</th></tr>"
                         "<tr><td style=\"")
        + cell
        + QStringLiteral("\"><b>gpt-5.1-chat-latest</b><br><span style=\"color:#6b7280;\">(Standard)</span></td>"
                         "<td style=\"")
        + cell
        + QStringLiteral("\">Strong academic outputs with disciplined structure and reliable extraction.</td>"
                         "<td style=\"")
        + cell
        + QStringLiteral("\">Most journal article reviews, screening for relevance, and consistent structured "
                         "summaries.<br><i>Recommended default for Pelorin.</i></td></tr>"
                         "<tr><td style=\"")
        + cell
        + QStringLiteral("\"><b>gpt-5.2-chat-latest</b><br><span style=\"color:#6b7280;\">(Advanced)</span></td>"
                         "<td style=\"")
        + cell
        + QStringLiteral("\">Deeper synthesis and stronger integration across theory, constructs, methods, and "
                         "findings.</td><td style=\"")
        + cell
        + QStringLiteral("\">Theory-heavy papers, doctoral-level work, complex multi-construct studies, and richer "
                         "conceptual framing.</td></tr>"
                         "</table>"
                         "<p style=\"margin-top:8px; font-style:italic; font-size:11px; color:#6c757d;\">"
                         "Pelorin only supports GPT-5 models. Choose Advanced when you want deeper academic "
                         "synthesis.</p></div>");
}

void SettingsDialog::show_model_comparison()
{
    Prompts::information(this, QStringLiteral("GPT Model Comparison"), model_comparison_html());
}

} // namespace pelorin::ui
