#pragma once

#include "ai/openai_client.h"
#include "ai/openai_models.h"

#include <QString>
#include <QStringList>

// Rewrites a passage of academic text through the chat-completions service,
// keeping meaning and citations but changing the structure.
namespace pelorin {

// The five structural entry points; the caller's attempt number picks one.
extern const QStringList PARAPHRASE_STRUCTURAL_STRATEGIES;
inline const QString PARAPHRASE_LENGTH_RULE
    = QStringLiteral("Keep the rewrite roughly similar length (about -15% to +20%).");

// How one paraphrase is sent: the client of each request (60 s time-out, no
// retries of its own, since the service retries transient failures itself) and
// the pause before a retry (pause_min_ms plus a random 0..pause_jitter_ms).
struct ParaphraseSettings
{
    ChatClientSettings client {60000, 0, 0};
    int pause_min_ms = 800;
    int pause_jitter_ms = 700;
};

// The paraphrase, or "" without a request for blank text. Raises
// std::runtime_error: the missing-key error of ensure_openai_key unchanged,
// or "OpenAI error while paraphrasing: <failure>" (the failure nested) after a
// non-transient failure or the third transient one. Blocks the calling thread.
// Goes to the service chosen in Settings (chosen_model_service(model)): a
// compatible server gets its own model id, its own key or none, and its own
// time-out.
QString paraphrase_text_with_gpt(const QString &text, const QString &model = DEFAULT_MODEL, int attempt = 0,
    const ParaphraseSettings &settings = {});

// The entry point of an attempt (attempt modulo 5, never negative).
QString paraphrase_strategy_for_attempt(int attempt);
// min(1200, max(512, floor(words x 1.6))).
int paraphrase_token_limit(const QString &text);
QString paraphrase_system_message(const QString &strategy);
QString paraphrase_user_message(const QString &text);

} // namespace pelorin
