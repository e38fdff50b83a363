#pragma once

// Header-only: it needs pelorin_ai, which the shared support library does not
// link; only the tests of the writing aids include it.

#include "ai/paraphrase_service.h"
#include "fake_openai_server.h"

#include <QJsonArray>
#include <QJsonObject>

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
    const QJsonObject body = request.json();
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    SentParaphrase sent;
    sent.model = body.value(QStringLiteral("model")).toString();
    const QString system = messages.at(0).toObject().value(QStringLiteral("content")).toString();
    for (int i = 0; i < PARAPHRASE_STRUCTURAL_STRATEGIES.size(); ++i)
        if (system.contains(PARAPHRASE_STRUCTURAL_STRATEGIES.at(i)))
            sent.attempt = i;
    const QString user = messages.at(1).toObject().value(QStringLiteral("content")).toString();
    const QString prefix = _paraphrase_user_message(QString());
    sent.text = user.startsWith(prefix) ? user.mid(prefix.size()) : user;
    return sent;
}

} // namespace pelorin::testing
