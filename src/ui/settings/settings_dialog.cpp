/*
 * Implements the Settings dialog, where the user chooses between OpenAI and a compatible server,
 * picks a model, manages a stored key and sets the overlay style. The service combo drives
 * apply_service_choice, which shows or hides the server panel, relabels the key field, refills the
 * model list and reloads that service's key. Each service keeps its own remembered model in
 * m_openaiModel or m_serverModel. refresh_models asks the server for its models on a worker while
 * events are served. accept stores the settings only after the address and the model pass its
 * checks, while keys are stored at once through their own button.
 */
#include "settings/settings_dialog.h"

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "common/prompts.h"
#include "common/style.h"
#include "common/worker_wait.h"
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
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace pelorin::ui {

namespace {

// Opened by the dashboard button through open_url.
const QString DASHBOARD_URL = QStringLiteral("https://platform.openai.com/api-keys");
const QString DIALOG_KEY_TITLE = QStringLiteral("API Key");
// Each style fills its %1 placeholder with a colour from the style palette.
const QString SECTION_STYLE
    = QStringLiteral("font-size: 14px; font-weight: 600; color: %1;").arg(style::settings_section_text);
const QString FIELD_LABEL_STYLE = QStringLiteral("font-size: 13px; color: %1;").arg(style::settings_field_label);
// The OpenAI and server labels and placeholders form two pairs, and apply_service_choice picks one
// pair to match the chosen service.
const QString OPENAI_KEY_LABEL = QStringLiteral("API Key (stored securely on this device):");
const QString SERVER_KEY_LABEL
    = QStringLiteral("Server key, only if the server needs one (stored securely on this device):");
const QString OPENAI_KEY_PLACEHOLDER = QStringLiteral("sk-... or sk-proj-...");
const QString SERVER_KEY_PLACEHOLDER = QStringLiteral("Leave empty when the server needs no key");

QLabel *section_label(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

// Auto-default is off, so a focused button does not take over Return from Save, which is set as
// the default button.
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
    // This snapshot of stored settings seeds the address, the timeout and the server model; the
    // blur box reads a fresh AppSettings later.
    const settings::AppSettings stored;

    // The service: OpenAI, or a compatible server with its address.
    auto *serviceRow = new QHBoxLayout;
    serviceRow->addWidget(section_label(QStringLiteral("Service:"), SECTION_STYLE, this));
    // Index 0 is OpenAI and index 1 is the compatible server; compatible_server_chosen and the
    // initial setCurrentIndex both rely on that order.
    m_serviceCombo = new QComboBox(this);
    m_serviceCombo->setObjectName(QStringLiteral("service_combo"));
    m_serviceCombo->addItems({openai_service_label(), compatible_service_label()});
    serviceRow->addWidget(m_serviceCombo, 1);
    layout->addLayout(serviceRow);

    // Every server-only field sits in this panel, so apply_service_choice can show or hide them
    // together.
    m_serverPanel = new QWidget(this);
    m_serverPanel->setObjectName(QStringLiteral("server_panel"));
    auto *serverLayout = new QVBoxLayout(m_serverPanel);
    serverLayout->setContentsMargins(0, 0, 0, 0);
    serverLayout->addWidget(section_label(
        QStringLiteral("Server address (https, or http on this computer):"), FIELD_LABEL_STYLE, m_serverPanel));
    auto *addressRow = new QHBoxLayout;
    // The address is loaded as stored. It is checked only at opening, on Refresh and on Save.
    m_addressEdit = new QLineEdit(stored.compatible_url(), m_serverPanel);
    m_addressEdit->setObjectName(QStringLiteral("server_address_edit"));
    m_addressEdit->setPlaceholderText(QStringLiteral("http://localhost:8080/v1"));
    m_refreshButton = plain_button(QStringLiteral("Refresh"), QStringLiteral("refresh_models_button"), m_serverPanel);
    m_refreshButton->setToolTip(QStringLiteral("Ask the server which models it offers"));
    addressRow->addWidget(m_addressEdit, 1);
    addressRow->addWidget(m_refreshButton);
    serverLayout->addLayout(addressRow);
    auto *timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(
        section_label(QStringLiteral("Wait for an answer at most:"), FIELD_LABEL_STYLE, m_serverPanel));
    m_timeoutSpin = new QSpinBox(m_serverPanel);
    m_timeoutSpin->setObjectName(QStringLiteral("timeout_spin"));
    // The range comes from the settings' limits, and QSpinBox clamps a stored value that falls
    // outside them.
    m_timeoutSpin->setRange(settings::MIN_COMPATIBLE_TIMEOUT_MINUTES, settings::MAX_COMPATIBLE_TIMEOUT_MINUTES);
    m_timeoutSpin->setSuffix(QStringLiteral(" min"));
    m_timeoutSpin->setValue(stored.compatible_timeout_minutes());
    m_timeoutSpin->setToolTip(QStringLiteral("A model on a laptop may take minutes for one article."));
    timeoutRow->addWidget(m_timeoutSpin);
    timeoutRow->addStretch();
    serverLayout->addLayout(timeoutRow);
    m_serverMessage = new QLabel(m_serverPanel);
    m_serverMessage->setObjectName(QStringLiteral("server_message_label"));
    m_serverMessage->setWordWrap(true);
    // Plain text, so server messages and error texts are never read as markup.
    m_serverMessage->setTextFormat(Qt::PlainText);
    m_serverMessage->hide();
    serverLayout->addWidget(m_serverMessage);
    layout->addWidget(m_serverPanel);
    connect(m_refreshButton, &QPushButton::clicked, this, &SettingsDialog::refresh_models);

    auto *modelRow = new QHBoxLayout;
    m_modelLabel = section_label(QStringLiteral("Choose GPT model:"), SECTION_STYLE, this);
    modelRow->addWidget(m_modelLabel);
    modelRow->addStretch();
    m_infoButton = plain_button(QStringLiteral("ℹ️"), QStringLiteral("model_info_button"), this);
    m_infoButton->setFixedSize(24, 24);
    m_infoButton->setToolTip(QStringLiteral("Click to compare GPT models"));
    modelRow->addWidget(m_infoButton);
    layout->addLayout(modelRow);
    connect(m_infoButton, &QPushButton::clicked, this, &SettingsDialog::show_model_comparison);

    m_modelCombo = new QComboBox(this);
    m_modelCombo->setObjectName(QStringLiteral("model_combo"));
    layout->addWidget(m_modelCombo);
    m_openaiModel = validate_model(current_model);
    m_serverModel = stored.compatible_model().trimmed();
    // Until a Refresh succeeds, the server list holds only the stored model, so the combo can show
    // it. An empty stored model leaves the list empty.
    if (!m_serverModel.isEmpty())
        m_serverModels = {m_serverModel};

    m_keyLabel = section_label(OPENAI_KEY_LABEL, FIELD_LABEL_STYLE, this);
    layout->addWidget(m_keyLabel);
    m_keyEdit = new QLineEdit(this);
    m_keyEdit->setObjectName(QStringLiteral("api_key_edit"));
    m_keyEdit->setPlaceholderText(OPENAI_KEY_PLACEHOLDER);
    layout->addWidget(m_keyEdit);

    auto *keyButtons = new QHBoxLayout;
    auto *saveKey = plain_button(QStringLiteral("Save API Key"), QStringLiteral("save_api_key_button"), this);
    m_testFormatButton = plain_button(QStringLiteral("Test Format"), QStringLiteral("test_format_button"), this);
    m_toggleButton = plain_button(QStringLiteral("Show"), QStringLiteral("show_key_button"), this);
    m_dashboardButton = plain_button(QStringLiteral("Open OpenAI Dashboard"), QStringLiteral("dashboard_button"), this);
    keyButtons->addWidget(saveKey);
    keyButtons->addWidget(m_testFormatButton);
    keyButtons->addWidget(m_toggleButton);
    keyButtons->addWidget(m_dashboardButton);
    layout->addLayout(keyButtons);
    connect(saveKey, &QPushButton::clicked, this, &SettingsDialog::save_api_key);
    connect(m_testFormatButton, &QPushButton::clicked, this, &SettingsDialog::test_format);
    connect(m_toggleButton, &QPushButton::clicked, this, &SettingsDialog::toggle_key_visibility);
    connect(m_dashboardButton, &QPushButton::clicked, this, [] { open_url(QUrl(DASHBOARD_URL)); });

    layout->addWidget(section_label(QStringLiteral("UI / Appearance:"), SECTION_STYLE, this));
    m_blurCheck = new QCheckBox(QStringLiteral("Blur background under modal dialogs (beta)"), this);
    m_blurCheck->setObjectName(QStringLiteral("blur_check"));
    m_blurCheck->setToolTip(QStringLiteral("When enabled, dialogs will blur the window behind them.\n"
                                           "Default is dim. Blur falls back automatically if unsupported."));
    // Checked only when the stored overlay mode is Blur. Any other mode leaves the box unchecked
    // and is saved as Dim on accept.
    m_blurCheck->setChecked(settings::AppSettings().overlay_mode() == settings::OverlayMode::Blur);
    layout->addWidget(m_blurCheck);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto *close = plain_button(QStringLiteral("Close"), QStringLiteral("close_button"), this);
    auto *save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("save_button"));
    // Save is the only default button, so it answers Return.
    save->setDefault(true);
    closeRow->addWidget(close);
    closeRow->addWidget(save);
    layout->addLayout(closeRow);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Save runs the overridden accept, which may refuse and keep the dialog open. Close rejects
    // without running accept, but keys already saved through their own button stay stored.
    connect(save, &QPushButton::clicked, this, &SettingsDialog::accept);

    // The index is set before the currentIndexChanged connection, so this first change skips the
    // remember-the-model step; apply_service_choice is called directly instead.
    m_serviceCombo->setCurrentIndex(stored.compatible_service_chosen() ? 1 : 0);
    apply_service_choice();
    // When this fires, the index already names the new service while the combo still lists the old
    // one. Switching to the server therefore saves the combo's text as the OpenAI model, and
    // switching back saves it as the server model.
    connect(m_serviceCombo, &QComboBox::currentIndexChanged, this, [this] {
        // The other service's choice is kept for when it comes back.
        if (compatible_server_chosen())
            m_openaiModel = m_modelCombo->currentText();
        else
            m_serverModel = m_modelCombo->currentText();
        apply_service_choice();
    });
    // Opening the dialog asks the chosen server for its models, once the
    // dialog runs.
    if (compatible_server_chosen() && check_server_address(m_addressEdit->text()).ok())
        QTimer::singleShot(0, this, &SettingsDialog::refresh_models);
}

// Empty when the shown list is empty, for example a server list before any successful Refresh and
// with no stored model.
QString SettingsDialog::get_selected_model() const
{
    return m_modelCombo->currentText();
}

bool SettingsDialog::compatible_server_chosen() const
{
    // Relies on the combo order set in the constructor.
    return m_serviceCombo->currentIndex() == 1;
}

void SettingsDialog::apply_service_choice()
{
    const bool compatible = compatible_server_chosen();
    m_serverPanel->setVisible(compatible);
    m_modelLabel->setText(
        compatible ? QStringLiteral("Choose model (from the server's list):") : QStringLiteral("Choose GPT model:"));
    m_infoButton->setVisible(!compatible);
    // The format test and the dashboard concern OpenAI keys only, so they are disabled for the
    // server.
    m_testFormatButton->setEnabled(!compatible);
    m_dashboardButton->setEnabled(!compatible);
    m_keyLabel->setText(compatible ? SERVER_KEY_LABEL : OPENAI_KEY_LABEL);
    m_keyEdit->setPlaceholderText(compatible ? SERVER_KEY_PLACEHOLDER : OPENAI_KEY_PLACEHOLDER);
    if (compatible)
        fill_model_list(m_serverModels, m_serverModel);
    else
        fill_model_list(supported_models(), m_openaiModel);
    // The key field is reloaded on every switch, so anything typed is replaced by the chosen
    // service's stored key.
    load_key_field();
}

void SettingsDialog::fill_model_list(const QStringList &models, const QString &wanted)
{
    // Signals are blocked while the combo is rebuilt, so clearing and refilling emit no index
    // changes from the model combo.
    const QSignalBlocker quiet(m_modelCombo);
    m_modelCombo->clear();
    m_modelCombo->addItems(models);
    const qsizetype at = models.indexOf(wanted);
    // A wanted model missing from the list falls back to the first entry, and an empty list to no
    // selection. For example, with models {a, b} and wanted c, a is selected.
    m_modelCombo->setCurrentIndex(at >= 0 ? static_cast<int>(at) : (models.isEmpty() ? -1 : 0));
}

void SettingsDialog::show_server_message(const QString &text, bool problem)
{
    // The colour marks a problem or a remark, and an empty text hides the label.
    m_serverMessage->setStyleSheet(
        QStringLiteral("color: %1;").arg(problem ? style::problem_text : style::remark_text));
    m_serverMessage->setText(text);
    m_serverMessage->setVisible(!text.isEmpty());
}

void SettingsDialog::refresh_models()
{
    // Does nothing while a refresh is under way or while OpenAI is chosen; m_refreshing covers the
    // events served during the request.
    if (m_refreshing || !compatible_server_chosen())
        return;
    const AddressCheck check = check_server_address(m_addressEdit->text());
    // A bad address is reported under the address, and the server is not asked.
    if (!check.ok()) {
        show_server_message(check.error, true);
        return;
    }
    m_refreshing = true;
    m_refreshButton->setEnabled(false);
    // The service combo and the Refresh button are disabled during the request, so neither can
    // change while events are served.
    m_serviceCombo->setEnabled(false);
    show_server_message(QStringLiteral("Asking %1 for its models…").arg(check.url.toDisplayString()), false);

    std::optional<ModelListing> listing;
    QString failure;
    try {
        // Only the server's own key, never the OpenAI one.
        const QString key = load_compatible_key().value_or(QString());
        // The request runs on a worker while this thread serves events. listing stays empty when
        // the request throws.
        run_on_worker_serving_events([&] { listing = list_server_models(check.url, key); });
    } catch (const OpenAIAuthError &) {
        // A refused request gets advice about the server key; the other errors show their own
        // message.
        failure = QStringLiteral("The server refused the request (HTTP 401): it needs a key. Save the server's key "
                                 "below, then press Refresh.");
    } catch (const InvalidApiKeyError &e) {
        failure = QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The flag and the buttons are restored on every outcome, before the result is used.
    m_refreshing = false;
    m_refreshButton->setEnabled(true);
    m_serviceCombo->setEnabled(true);
    // The result is used only while the server is still chosen.
    if (!compatible_server_chosen())
        return;
    if (!listing) {
        // The last known list stays.
        show_server_message(failure, true);
        return;
    }
    // The selection to keep is the combo's current text, or the remembered server model when the
    // combo is empty.
    const QString wanted = m_modelCombo->currentText().isEmpty() ? m_serverModel : m_modelCombo->currentText();
    m_serverModels.clear();
    // The list is rebuilt from the ids alone, so models the server no longer lists disappear.
    for (const ServerModel &model : listing->models)
        m_serverModels << model.id;
    fill_model_list(m_serverModels, wanted);
    // One model reads "The server offers 1 model."; three read "The server offers 3 models."
    QString note = m_serverModels.size() == 1
        ? QStringLiteral("The server offers 1 model.")
        : QStringLiteral("The server offers %1 models.").arg(m_serverModels.size());
    // left_out counts the entries the listing could not use, and any such entry colours the note
    // as a problem.
    if (listing->left_out > 0)
        note += QStringLiteral(" %1 more could not be used (control characters, or ids longer than %2 characters).")
                    .arg(listing->left_out)
                    .arg(MAX_MODEL_ID_LENGTH);
    // The missing model's name is cut to MAX_MODEL_ID_LENGTH characters in the note.
    if (!wanted.isEmpty() && !m_serverModels.contains(wanted))
        note += QStringLiteral(" \"%1\" is no longer offered.").arg(wanted.left(MAX_MODEL_ID_LENGTH));
    show_server_message(note, listing->left_out > 0);
}

bool SettingsDialog::key_format_ok(const QString &key)
{
    // After trimming, the key must be "sk-" followed by at least 20 letters, digits, underscores
    // or hyphens, and nothing else. "sk-" plus 19 such characters fails and "sk-" plus 20 passes;
    // an "sk-proj-" key passes because hyphens are allowed.
    static const QRegularExpression pattern(QStringLiteral("^sk-[A-Za-z0-9_-]{20,}$"));
    return pattern.match(key.trimmed()).hasMatch();
}

void SettingsDialog::accept()
{
    // Save does nothing while a refresh runs, and the dialog stays open.
    if (m_refreshing)
        return;
    settings::AppSettings store;
    // The address is checked whichever service is chosen, but only the server branch uses the
    // result.
    const AddressCheck check = check_server_address(m_addressEdit->text());
    if (compatible_server_chosen()) {
        // Nothing is stored until the server's settings are sound.
        if (!check.ok()) {
            show_server_message(check.error, true);
            Prompts::warning(this, QStringLiteral("Settings"), check.error);
            return;
        }
        const QString model = m_modelCombo->currentText().trimmed();
        if (model.isEmpty()) {
            const QString text = QStringLiteral("Choose one of the server's models first (press Refresh to ask the "
                                                "server which models it offers).");
            show_server_message(text, true);
            Prompts::warning(this, QStringLiteral("Settings"), text);
            return;
        }
        // The URL stored is the one produced by the check, not the field's raw text.
        store.set_compatible_url(check.url.toString());
        store.set_compatible_model(model);
        store.set_compatible_timeout_minutes(m_timeoutSpin->value());
        store.set_compatible_service_chosen(true);
    } else {
        // Choosing OpenAI leaves the stored server address, model and timeout as they were; only
        // the choice flag changes.
        store.set_compatible_service_chosen(false);
    }
    // The overlay mode is saved whichever service is chosen.
    store.set_overlay_mode(m_blurCheck->isChecked() ? settings::OverlayMode::Blur : settings::OverlayMode::Dim);
    // The OpenAI model is not written here; it stays in the combo, where get_selected_model reads
    // it.
    QDialog::accept();
}

std::optional<QString> SettingsDialog::stored_key() const
{
    // The server's key is read from its own entry, and a store error is logged and treated as no
    // key.
    if (compatible_server_chosen()) {
        try {
            return credential_store()->read(SERVICE_NAME_COMPATIBLE, ACCOUNT_COMPATIBLE_KEY);
        } catch (const std::exception &e) {
            log::exception("Could not read the server's key from the credential store", e);
            return std::nullopt;
        }
    }
    try {
        const std::shared_ptr<CredentialStore> store = credential_store();
        // ACCOUNT_OPENAI_API_KEY is tried first, and ACCOUNT_API_KEY only when the first gives
        // nothing.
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
    // The field always starts masked, holding the stored key, or empty when no key is stored or
    // reading failed.
    m_keyEdit->setText(stored_key().value_or(QString()));
    m_keyEdit->setEchoMode(QLineEdit::Password);
    m_toggleButton->setText(QStringLiteral("Show"));
}

void SettingsDialog::save_api_key()
{
    // The key is trimmed before storing. The server branch accepts an empty result, and the OpenAI
    // branch refuses it.
    const QString key = m_keyEdit->text().trimmed();
    if (compatible_server_chosen()) {
        // The server's key goes to its own entry; an empty field removes it.
        try {
            // An InvalidApiKeyError from store_compatible_key is shown with its own message.
            store_compatible_key(key);
        } catch (const InvalidApiKeyError &e) {
            Prompts::warning(this, DIALOG_KEY_TITLE, QString::fromUtf8(e.what()));
            return;
        } catch (const std::exception &e) {
            log::exception("Failed to save the server's key to the credential store", e);
            Prompts::warning(this, DIALOG_KEY_TITLE,
                QStringLiteral("The server's key could not be stored securely on this device.\n\nReason: %1")
                    .arg(QString::fromUtf8(e.what())));
            return;
        }
        Prompts::information(this, DIALOG_KEY_TITLE,
            key.isEmpty() ? QStringLiteral("No key is stored for the server: requests go to it without one.")
                          : QStringLiteral("Saved securely on this device."));
        // Reloading shows the key as it is now stored, masked.
        load_key_field();
        return;
    }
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
    // Only after a successful store is the field reloaded from the store.
    Prompts::information(this, DIALOG_KEY_TITLE, QStringLiteral("Saved securely on this device."));
    load_key_field();
}

void SettingsDialog::test_format()
{
    // Only the format is checked; nothing is stored or sent.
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
    // Hiding only masks the field and keeps its text.
    if (m_keyEdit->echoMode() == QLineEdit::Normal) {
        m_keyEdit->setEchoMode(QLineEdit::Password);
        m_toggleButton->setText(QStringLiteral("Show"));
        return;
    }
    // Revealing shows the stored key; what was typed stays only when no key
    // is stored.
    if (const std::optional<QString> key = stored_key())
        m_keyEdit->setText(*key);
    // With no stored key, or a failed read, the typed text is shown unchanged.
    m_keyEdit->setEchoMode(QLineEdit::Normal);
    m_toggleButton->setText(QStringLiteral("Hide"));
}

QString SettingsDialog::model_comparison_html()
{
    // These inline style pieces are reused for every cell, and head adds the header colour to
    // cell.
    const QString cell
        = QStringLiteral("border:1px solid %1; padding:6px; vertical-align:top;").arg(style::info_table_border);
    const QString head = cell + QStringLiteral(" background-color:%1; text-align:left;").arg(style::info_table_header);
    const QString muted = QStringLiteral("<span style=\"color:%1;\">").arg(style::remark_text);
    return QStringLiteral("<div style=\"font-family:'Segoe UI', Arial; font-size:12px; line-height:1.35;\">"
                          "<table width=\"560\" cellspacing=\"0\" cellpadding=\"6\""
                          " style=\"border-collapse:collapse; border:1px solid ")
        + style::info_table_border
        + QStringLiteral(";\">"
                         "<tr>"
                         "<th width=\"22%\" style=\"")
        + head + QStringLiteral("\">Model</th><th width=\"30%\" style=\"") + head
        + QStringLiteral("\">Strengths</th><th width=\"48%\" style=\"") + head
        + QStringLiteral("\">Best for</th></tr>"
                         "<tr><td style=\"")
        + cell + QStringLiteral("\"><b>gpt-5.1-chat-latest</b><br>") + muted
        + QStringLiteral("(Standard)</span></td>"
                         "<td style=\"")
        + cell
        + QStringLiteral("\">Strong academic outputs with disciplined structure and reliable extraction.</td>"
                         "<td style=\"")
        + cell
        + QStringLiteral("\">Most journal article reviews, screening for relevance, and consistent structured "
                         "summaries.<br><i>Recommended default for Pelorin.</i></td></tr>"
                         "<tr><td style=\"")
        + cell + QStringLiteral("\"><b>gpt-5.2-chat-latest</b><br>") + muted
        + QStringLiteral("(Advanced)</span></td>"
                         "<td style=\"")
        + cell
        + QStringLiteral("\">Deeper synthesis and stronger integration across theory, constructs, methods, and "
                         "findings.</td><td style=\"")
        + cell
        + QStringLiteral("\">Theory-heavy papers, doctoral-level work, complex multi-construct studies, and richer "
                         "conceptual framing.</td></tr>"
                         "</table>"
                         "<p style=\"margin-top:8px; font-style:italic; font-size:11px; color:")
        + style::footnote_text
        + QStringLiteral(";\">"
                         "Pelorin only supports GPT-5 models. Choose Advanced when you want deeper academic "
                         "synthesis.</p></div>");
}

void SettingsDialog::show_model_comparison()
{
    Prompts::information(this, QStringLiteral("GPT Model Comparison"), model_comparison_html());
}

} // namespace pelorin::ui
