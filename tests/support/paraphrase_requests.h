#pragma once

// Header-only: it needs pelorin_ai, which the shared support library does not
// link; only the tests of the writing aids include it.

#include "ai/paraphrase_service.h"
#include "chat_requests.h"

namespace pelorin::testing {

// What one recorded paraphrase request asked for.
struct SentParaphrase
{
    QString model;
    QString text; // the passage, without the fixed instruction before it
    int attempt = -1; // from the entry point named in the system message
};

inline SentParaphrase sent_paraphrase(const RecordedRequest &request)
{
    const SentChat chat = sent_chat(request);
    SentParaphrase sent;
    sent.model = chat.model;
    const QString system = chat.content(0);
    for (int i = 0; i < PARAPHRASE_STRUCTURAL_STRATEGIES.size(); ++i)
        if (system.contains(PARAPHRASE_STRUCTURAL_STRATEGIES.at(i)))
            sent.attempt = i;
    const QString user = chat.content(1);
    const QString prefix = paraphrase_user_message(QString());
    sent.text = user.startsWith(prefix) ? user.mid(prefix.size()) : user;
    return sent;
}

} // namespace pelorin::testing
