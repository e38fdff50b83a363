#pragma once

#include <QString>

// Rules for the text of an API key: which keys can be sent at all, and how a
// key is kept out of every text that the program writes or shows.
namespace pelorin {

// Refused when a stored or environment key holds such characters.
inline const QString API_KEY_INVALID_CHARACTERS_MESSAGE = QStringLiteral(
    "The OpenAI API key contains a space, a line break or another invisible character, so it was not used.\n"
    "Open Settings → paste your key → Save API Key.");

// Shown when the user tries to save such a key.
inline const QString API_KEY_SAVE_INVALID_CHARACTERS_MESSAGE
    = QStringLiteral("The API key must not contain spaces, line breaks or other invisible characters.\n"
                     "Please copy the key again and paste it exactly as shown by OpenAI.");

// True when key holds a white-space, control, format (invisible) or line or
// paragraph separator character anywhere. Such a key would split or corrupt
// the Authorization header. Callers trim the key first.
bool api_key_has_invalid_characters(const QString &key);

// text with the key (every occurrence) and any "Bearer <token>" or
// "sk-<token>" credential replaced by "***", so that a service that echoes
// the request's Authorization header cannot make the program write or show it.
QString redact_secrets(const QString &text, const QString &api_key);

} // namespace pelorin
