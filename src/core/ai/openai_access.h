#pragma once

#include "ai/model_service.h"
#include "ai/openai_client.h"
#include "ai/openai_models.h"

#include <QString>

#include <optional>

// Where the OpenAI API key is found and the cheap online check of it.
namespace pelorin {

// Credential-store names of the API key.
inline const QString SERVICE_NAME_API_NEW = QStringLiteral("Pelorin_OpenAI");
inline const QString SERVICE_NAME_API_OLD = QStringLiteral("Brevantis_OpenAI");
// Legacy entry read only by the main window's start-up reminder.
inline const QString SERVICE_NAME_API_LEGACY_ENTRY = QStringLiteral("api_key@Pelorin_OpenAI");
inline const QString ACCOUNT_OPENAI_API_KEY = QStringLiteral("openai_api_key");
inline const QString ACCOUNT_API_KEY = QStringLiteral("api_key");

// Raised (as std::runtime_error) by ensure_openai_key when no key exists.
inline const QString NO_KEY_CONFIGURED_MESSAGE
    = QStringLiteral("No OpenAI API key configured. Open Settings → paste your key → Save API Key.");

// The online key check: 15-second time-out, no automatic retry.
inline const ChatClientSettings KEY_CHECK_CLIENT {15000, 0, 0};

// The key, trimmed: service Pelorin_OpenAI then Brevantis_OpenAI, each with
// account openai_api_key then api_key, then OPENAI_API_KEY. A store that fails
// counts as holding nothing. The first call also applies a .env file in the
// working folder to the environment (variables already set win). When the key
// found holds a white-space or control character inside, raises
// InvalidApiKeyError (API_KEY_INVALID_CHARACTERS_MESSAGE) instead: such a key
// would corrupt the request's headers.
std::optional<QString> load_api_key();

// load_api_key(), or raises MissingApiKeyError(NO_KEY_CONFIGURED_MESSAGE);
// InvalidApiKeyError passes through.
QString ensure_openai_key();

// Sends one "ping" (max_tokens 1) with the validated model. Returns true for
// any answer and for every failure but a missing, unusable or rejected key,
// for which it raises OpenAIAuthError. The answer is not parsed. The client
// settings are a seam for tests. For a compatible server chosen in Settings
// the check is made only when a key is stored for it (with its own model
// id); without one there is nothing to check and it returns true.
bool validate_openai_key(const QString &model = DEFAULT_MODEL, const ChatClientSettings &client = KEY_CHECK_CLIENT);

// Where the requests of service go, with its key: OpenAI's address and
// ensure_openai_key() (its errors pass through); a compatible server's
// address and its own stored key, or none. Never one service's key at the
// other's address. Raises NoServerModelError when a compatible server has no
// model chosen.
ChatEndpoint service_endpoint(const ModelService &service);

// Writes the key to both accounts of Pelorin_OpenAI (what the settings dialog
// saves). Raises InvalidApiKeyError (API_KEY_SAVE_INVALID_CHARACTERS_MESSAGE),
// writing nothing, when the trimmed key holds a white-space or control
// character, and CredentialStoreError when the store fails.
void store_api_key(const QString &key);

} // namespace pelorin
