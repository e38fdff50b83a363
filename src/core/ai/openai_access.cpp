/*
 * Finds the OpenAI key (four credential-store entries in a fixed order, then the environment after
 * a one-time .env load), turns a chosen ModelService into a ChatEndpoint that carries only that
 * service's key, checks a key online with a one-token ping, and writes a new key to the store.
 * load_api_key feeds ensure_openai_key, which in turn feeds service_endpoint and the OpenAI branch
 * of validate_openai_key. A compatible server is routed to its own stored key through
 * load_compatible_key instead. A key holding white-space or control characters is refused before
 * it can reach a request header.
 */
#include "ai/openai_access.h"

#include "ai/api_key_text.h"
#include "ai/credential_store.h"
#include "ai/openai_errors.h"
#include "config/config.h"
#include "util/log.h"

#include <QDir>
#include <QFile>

#include <exception>
#include <mutex>
#include <stdexcept>

namespace pelorin {

namespace {

// The usual .env loading of the AI services: a .env file in the working folder,
// applied without replacing variables that are already set.
void load_default_env_file_once()
{
    // call_once runs the .env read a single time per process, even when several threads ask for
    // the key at once; later edits to the file are not seen.
    static std::once_flag once;
    std::call_once(once, [] {
        QFile file(QDir::current().filePath(QStringLiteral(".env")));
        // A missing or unreadable .env is not an error: the environment is left as it is.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return;
        const QString text = QString::fromUtf8(file.readAll());
        for (const auto &[name, value] : config::parse_env_text(text)) {
            const QByteArray variable = name.toUtf8();
            // Variables that are already set win: a .env line for a name the process already has
            // is ignored.
            if (!qEnvironmentVariableIsSet(variable.constData()))
                qputenv(variable.constData(), value.toUtf8());
        }
    });
}

// Returns the trimmed value or nothing. A value of only white space counts as absent, so the
// caller's search moves on to the next entry. A store exception is logged at debug level and
// swallowed, so a broken store behaves like an empty one.
std::optional<QString> read_quietly(CredentialStore &store, const QString &service, const QString &account)
{
    try {
        const std::optional<QString> value = store.read(service, account);
        if (value && !value->trimmed().isEmpty())
            return value->trimmed();
    } catch (const std::exception &e) {
        log::debug("Credential store read failed for %s: %s", {service, e.what()});
    }
    return std::nullopt;
}

// The key found, unless it holds a character that cannot travel in a header.
QString usable_key(const QString &key, const QString &source)
{
    // Raises instead of falling back: a key that is found but holds a bad character ends the
    // search rather than letting a later entry be tried.
    if (api_key_has_invalid_characters(key)) {
        log::warning("The OpenAI API key from %s holds a space or control character and is not used.", {source});
        throw InvalidApiKeyError(API_KEY_INVALID_CHARACTERS_MESSAGE.toStdString());
    }
    return key;
}

} // namespace

std::optional<QString> load_api_key()
{
    load_default_env_file_once();
    const std::shared_ptr<CredentialStore> store = credential_store();
    // The first non-empty entry wins. The old service name is consulted only when the new one
    // holds neither account.
    for (const QString &service : {SERVICE_NAME_API_NEW, SERVICE_NAME_API_OLD}) {
        for (const QString &account : {ACCOUNT_OPENAI_API_KEY, ACCOUNT_API_KEY}) {
            if (std::optional<QString> key = read_quietly(*store, service, account))
                return usable_key(*key, QStringLiteral("the credential store (%1)").arg(service));
        }
    }
    // Read after the .env load above, so a key that only the .env file sets is found here.
    const QString fromEnv = qEnvironmentVariable("OPENAI_API_KEY").trimmed();
    if (!fromEnv.isEmpty())
        return usable_key(fromEnv, QStringLiteral("OPENAI_API_KEY"));
    return std::nullopt;
}

QString ensure_openai_key()
{
    std::optional<QString> key = load_api_key();
    if (!key)
        throw MissingApiKeyError(NO_KEY_CONFIGURED_MESSAGE);
    return *key;
}

ChatEndpoint service_endpoint(const ModelService &service)
{
    if (service.is_openai())
        return ChatEndpoint {service.address, ensure_openai_key(), false};
    if (service.model.isEmpty())
        throw NoServerModelError(service.display_name());
    // The compatible key is optional: an empty string makes create_chat_completion send no
    // Authorization header. An InvalidApiKeyError from load_compatible_key passes through.
    return ChatEndpoint {service.address, load_compatible_key().value_or(QString()), true};
}

namespace {

// Sends the smallest request with the key. Only a rejected key raises
// (OpenAIAuthError); outages and other errors are logged under `what`, key
// redacted. Only the status matters: the answer is not parsed, so the
// time-out bounds the whole check.
void check_key_with_ping(
    const ChatEndpoint &endpoint, const QString &model, const ChatClientSettings &client, const QString &what)
{
    // A copy, so the caller's settings stay unchanged; with read_content false, a successful body
    // is not parsed.
    ChatClientSettings settings = client;
    settings.read_content = false;
    ChatCompletionRequest request;
    request.model = model;
    request.messages = {{QStringLiteral("user"), QStringLiteral("ping")}};
    request.limit_field = QStringLiteral("max_tokens");
    request.limit = 1;
    try {
        create_chat_completion(endpoint, request, settings);
    } catch (const OpenAIAuthError &) {
        throw;
    } catch (const std::exception &e) {
        log::warning(
            "%s could not complete: %s", {what, redact_secrets(QString::fromUtf8(e.what()), endpoint.api_key)});
    }
}

bool validate_compatible_key(const ModelService &service, const ChatClientSettings &client)
{
    std::optional<QString> key;
    try {
        key = load_compatible_key();
    } catch (const InvalidApiKeyError &) {
        // An unusable stored key becomes OpenAIAuthError with the InvalidApiKeyError nested, so
        // callers handle one exception type.
        std::throw_with_nested(OpenAIAuthError());
    }
    if (!key || service.model.isEmpty())
        return true; // no key to check (or nothing to send it with)
    check_key_with_ping(ChatEndpoint {service.address, *key, true}, service.model, client,
        QStringLiteral("Key check of %1").arg(service.display_name()));
    return true;
}

} // namespace

bool validate_openai_key(const QString &model, const ChatClientSettings &client)
{
    const ModelService service = chosen_model_service(model);
    if (!service.is_openai())
        return validate_compatible_key(service, client);
    std::optional<QString> key;
    try {
        key = load_api_key();
    } catch (const InvalidApiKeyError &) {
        std::throw_with_nested(OpenAIAuthError());
    }
    // Unlike the compatible branch, having no OpenAI key at all is a failure.
    if (!key)
        throw OpenAIAuthError();
    check_key_with_ping(
        ChatEndpoint {service.address, *key, false}, service.model, client, QStringLiteral("OpenAI key check"));
    return true;
}

void store_api_key(const QString &key)
{
    // The trimmed key is checked but the key is written as given; load_api_key trims it again when
    // reading.
    if (api_key_has_invalid_characters(key.trimmed()))
        throw InvalidApiKeyError(API_KEY_SAVE_INVALID_CHARACTERS_MESSAGE.toStdString());
    const std::shared_ptr<CredentialStore> store = credential_store();
    store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, key);
    store->write(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY, key);
}

} // namespace pelorin
