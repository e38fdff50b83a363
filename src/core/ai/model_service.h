#pragma once

#include "ai/openai_errors.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The language-model service the requests go to: OpenAI (the key and the two
// model names of ai/openai_access.h and ai/openai_models.h) or an
// OpenAI-compatible server chosen in Settings (a local or institutional
// server with its own address, its own model ids and, when it needs one, its
// own key).
namespace pelorin {

enum class ServiceKind { OpenAI, Compatible };

// The compatible server's key: its own credential-store entry, never the
// OpenAI one.
inline const QString SERVICE_NAME_COMPATIBLE = QStringLiteral("Pelorin_CompatibleServer");
inline const QString ACCOUNT_COMPATIBLE_KEY = QStringLiteral("api_key");

// A model list longer than this is refused; an id longer than this, or
// holding a control character, is left out.
inline constexpr int MAX_SERVER_MODELS = 1000;
inline constexpr int MAX_MODEL_ID_LENGTH = 256;
// The time-out of one GET {address}/models.
inline constexpr int MODEL_LIST_TIMEOUT_MS = 15000;
// The rough size of a token when a text is measured against a stated
// context length (characters per token).
inline constexpr int CHARACTERS_PER_TOKEN = 4;

struct ModelService
{
    ServiceKind kind = ServiceKind::OpenAI;
    // Where the requests go: OPENAI_BASE_URL (or OpenAI's own address) for
    // OpenAI, the address chosen in Settings for a compatible server.
    QUrl address;
    // The model id sent: a validated OpenAI name, or the server's id as it is.
    QString model;
    // The time-out of one request to a compatible server.
    int timeout_ms = 10 * 60 * 1000;
    // The context length the server's model list states for the model; 0
    // when unknown.
    qint64 context_length = 0;

    bool is_openai() const { return kind == ServiceKind::OpenAI; }
    // A compatible server on this computer (a loopback address).
    bool on_this_machine() const;
    // "OpenAI", or the server's host and port ("localhost:8080").
    QString display_name() const;
    // "OpenAI · gpt-5.1-chat-latest", "localhost:8080 · qwen2.5-7b-instruct".
    QString status_text() const;
};

// The service chosen in Settings. openai_model is the OpenAI choice (passed
// through validate_model); a compatible server uses its own stored id. An
// address that breaks the rules of check_server_address stays as stored: the
// request refuses it with the reason.
ModelService chosen_model_service(const QString &openai_model);

// The outcome of checking a compatible server's address.
struct AddressCheck
{
    QUrl url; // normalised: no trailing "/"
    QString error; // why it is refused; empty when it is accepted
    bool ok() const { return error.isEmpty(); }
};

// An address is accepted when it is an https address, or a plain http one on
// this computer's loopback interface, with a host, without a user name or
// password, query or fragment.
AddressCheck check_server_address(const QString &text);

// The compatible server's stored key, trimmed; none when nothing (or only
// white space) is stored or the store cannot be read (logged). Raises
// InvalidApiKeyError for a key with a space or control character inside.
std::optional<QString> load_compatible_key();
// Stores the trimmed key under the compatible server's own entry; an empty
// key removes it. Raises InvalidApiKeyError (nothing written) for a key with
// a space or control character inside, CredentialStoreError when the store
// fails.
void store_compatible_key(const QString &key);

// One model a server offers.
struct ServerModel
{
    QString id;
    qint64 context_length = 0; // 0 when the server does not state it
};

struct ModelListing
{
    QList<ServerModel> models; // sorted by id, each id once
    int left_out = 0; // ids left out (control characters, too long)
};

// GET {address}/models with the key when there is one (never another
// service's). Raises OpenAIAuthError for 401 and OpenAIError with a clear
// text for every other failure: the address refused, no answer, an error
// status, an answer that is not the expected JSON (an HTML page), no usable
// model, more than MAX_SERVER_MODELS.
ModelListing list_server_models(const QUrl &address, const QString &key, int timeout_ms = MODEL_LIST_TIMEOUT_MS);

// service with the context length its server states for its model, when
// the list can be had (failures are logged and ignored). OpenAI unchanged.
ModelService with_listed_context_length(ModelService service);

// The server refused a request as longer than the model's context window,
// or the text is longer than the context length the server states.
class ContextLengthError : public OpenAIError
{
public:
    // limit 0: the server did not say.
    ContextLengthError(const QString &model, qint64 limit, int http_status);
    qint64 limit() const { return m_limit; }

private:
    qint64 m_limit;
};

// The compatible server has no model chosen: nothing can be sent.
class NoServerModelError : public OpenAIError
{
public:
    explicit NoServerModelError(const QString &server);
};

// True for an error answer that refuses the request as too long for the
// model's context (status 400, 413 or 422 and an error text naming the
// context length or size).
bool is_context_length_refusal(int status, const QString &service_text);
// The limit an error text names ("maximum context length is 4096", "n_ctx":
// 4096, "context length of only 4096"); 0 when none.
qint64 context_limit_in_text(const QString &service_text);
// The rough token count of the text (CHARACTERS_PER_TOKEN characters a token).
qint64 estimated_tokens(const QString &text);

} // namespace pelorin
