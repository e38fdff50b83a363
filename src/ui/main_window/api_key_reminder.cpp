/*
 * Shows reminder dialogs for a missing or refused API key. startup_api_key_check reads three
 * credential-store entries and returns silently at the first non-empty value. Otherwise it warns
 * and offers the settings, the OpenAI login page or closing; when the store threw, the warning
 * also gives the reason and the .env path. show_api_key_invalid_dialog words its warning for
 * OpenAI or for a named server, and calls open_settings only when that button is chosen.
 */
#include "main_window/api_key_reminder.h"

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "common/prompts.h"
#include "config/config.h"
#include "desktop/system_open.h"
#include "util/log.h"

#include <QDir>
#include <QMessageBox>
#include <QPair>
#include <QUrl>

#include <exception>

namespace pelorin::ui {

namespace {

const QString OPENAI_LOGIN_URL = QStringLiteral("https://platform.openai.com/login");

} // namespace

void startup_api_key_check(QWidget *parent, const std::function<void()> &open_settings)
{
    // Only the current service and the start-up legacy entry count here.
    const QList<QPair<QString, QString>> entries = {
        {SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY},
        {SERVICE_NAME_API_NEW, ACCOUNT_API_KEY},
        {SERVICE_NAME_API_LEGACY_ENTRY, ACCOUNT_API_KEY},
    };
    // A store that cannot be reached (no Secret Service, a locked keyring)
    // holds no key as far as the reminder goes; the reminder then names the
    // .env file as the other place a key can live.
    QString unreadable;
    try {
        const std::shared_ptr<CredentialStore> store = credential_store();
        for (const auto &[service, account] : entries) {
            // The loop stops at the first non-empty value, so later entries are never read; an
            // entry that exists but is empty counts as missing.
            const std::optional<QString> value = store->read(service, account);
            if (value && !value->isEmpty())
                return;
        }
    } catch (const std::exception &e) {
        // The exception text drives the extra paragraph below; if what() is empty, that paragraph
        // is left out even though the store failed.
        unreadable = QString::fromUtf8(e.what());
        log::warning("The credential store cannot be read (%s); no stored API key is assumed.", {unreadable});
    }

    QString text = QStringLiteral("Please provide your OpenAI API key.\n\n"
                                  "Pelorin requires a valid OpenAI API key to analyse articles.\n\n"
                                  "If you do not have one, create an account and generate an API key.");
    if (!unreadable.isEmpty()) {
        text += QStringLiteral("\n\nThe credential store of this device cannot be read.\n\nReason: %1\n\n"
                               "Pelorin can also read the key from the OPENAI_API_KEY line of "
                               "its .env file (OPENAI_API_KEY=sk-...):\n%2")
                    .arg(unreadable, QDir::toNativeSeparators(config::user_env_file()));
    }
    const int choice = Prompts::choose(parent, QMessageBox::Warning, QStringLiteral("OpenAI API Key Required"), text,
        {QStringLiteral("Open Settings"), QStringLiteral("Open OpenAI Login"), QStringLiteral("Close")}, 0, 2);
    // choice is an index into the button list: 0 opens the settings, 1 the login page, and any
    // other value, such as Close, does nothing.
    if (choice == 0)
        open_settings();
    else if (choice == 1)
        open_url(QUrl(OPENAI_LOGIN_URL));
}

bool show_api_key_invalid_dialog(
    QWidget *parent, const std::function<void()> &open_settings, const QString &server_name)
{
    // An empty server_name stands for OpenAI; any other name selects the server wording with that
    // name filled in.
    const bool openai = server_name.isEmpty();
    const QString title = openai ? QStringLiteral("OpenAI API key required") : QStringLiteral("Server key required");
    const QString text = openai
        ? QString::fromLatin1(OpenAIAuthError::STANDARD_MESSAGE)
        : QStringLiteral("The model server %1 refused the request: the key for it is missing or invalid.\n"
                         "Please open Settings and save the key this server expects.")
              .arg(server_name);
    const int choice = Prompts::choose(
        parent, QMessageBox::Warning, title, text, {QStringLiteral("Open Settings"), QStringLiteral("Cancel")}, 0, 1);
    // Any result other than Open Settings returns false without calling open_settings.
    if (choice != 0)
        return false;
    open_settings();
    return true;
}

} // namespace pelorin::ui
