// Start-up API-key reminder, the invalid-key warning and the settings dialog.
#include "main_window.h"

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "ai/settings_dialog.h"
#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "desktop/system_open.h"
#include "util/log.h"

#include <QMessageBox>
#include <QPair>
#include <QSettings>
#include <QUrl>

#include <exception>

namespace pelorin {

namespace {

const QString OPENAI_LOGIN_URL = QStringLiteral("https://platform.openai.com/login");

} // namespace

void PelorinApp::_startup_api_key_check()
{
    // Only the current service and the start-up legacy entry count here.
    const QList<QPair<QString, QString>> entries = {
        {SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY},
        {SERVICE_NAME_API_NEW, ACCOUNT_API_KEY},
        {SERVICE_NAME_API_LEGACY_ENTRY, ACCOUNT_API_KEY},
    };
    try {
        const std::shared_ptr<CredentialStore> store = credential_store();
        // The first entry holding a non-empty value ends the check silently. A stored empty string
        // counts as no key.
        for (const auto &[service, account] : entries) {
            const std::optional<QString> value = store->read(service, account);
            if (value && !value->isEmpty())
                return;
        }
    } catch (const std::exception &e) {
        // An unreadable store ends the reminder without a dialog.
        log::exception("Uncaught exception", e);
        return;
    }

    // Reached only when none of the three entries holds a key.
    const int choice = ui::Prompts::choose(
        this, QMessageBox::Warning, QStringLiteral("OpenAI API Key Required"),
        QStringLiteral("Please provide your OpenAI API key.\n\n"
                       "Pelorin requires a valid OpenAI API key to analyse articles.\n\n"
                       "If you do not have one, create an account and generate an API key."),
        {QStringLiteral("Open Settings"), QStringLiteral("Open OpenAI Login"), QStringLiteral("Close")}, 0, 2);
    // The choice is an index into the button list: 0 opens settings, 1 opens the login page in the
    // browser, and Close (or any other result) does nothing.
    if (choice == 0)
        open_settings_dialog();
    else if (choice == 1)
        open_url(QUrl(OPENAI_LOGIN_URL));
}

bool PelorinApp::_show_api_key_invalid_dialog()
{
    const int choice = ui::Prompts::choose(this, QMessageBox::Warning, QStringLiteral("OpenAI API key required"),
                                           QString::fromLatin1(OpenAIAuthError::STANDARD_MESSAGE),
                                           {QStringLiteral("Open Settings"), QStringLiteral("Cancel")}, 0, 1);
    // True only means the settings dialog was asked for, not that a valid key was saved. Where the
    // dialog does not block, it is still open when this returns.
    if (choice != 0)
        return false;
    open_settings_dialog();
    return true;
}

void PelorinApp::open_settings_dialog()
{
    // The model is applied on the accepted signal, so that it also works where
    // the presenter shows the dialog without blocking (macOS).
    show_dialog_with_overlay(
        this,
        [this]() -> QDialog * {
            auto *dialog = new ui::SettingsDialog(this, m_current_gpt_model);
            // The handler runs on the dialog's own accepted signal, so the dialog is still alive
            // when its selected model is read.
            connect(dialog, &QDialog::accepted, this, [this, dialog] {
                // The trimmed model is kept in the member for later reviews and written to the
                // settings. The sync call then flushes it to storage at once.
                const QString model = dialog->get_selected_model().trimmed();
                m_current_gpt_model = model;
                m_settings->setValue(settings::KEY_GPT_MODEL, model);
                m_settings->sync();
                ui::Prompts::information(this, QStringLiteral("Settings Updated"),
                                         QStringLiteral("Model set to: ") + model);
            });
            return dialog;
        },
        _get_overlay_mode());
}

} // namespace pelorin
