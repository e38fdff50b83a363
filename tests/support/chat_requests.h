#pragma once

// Reading a chat-completions request that the fake service recorded, so that
// a test asserts on its parts instead of walking the JSON by hand.

#include "fake_openai_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace pelorin::testing {

struct SentChat
{
    QStringList keys; // the body's keys, in the JSON object's (sorted) order
    QString model;
    QList<QJsonObject> messages;

    // The role and content of message i, or empty text when there is none.
    QString role(qsizetype i) const { return field(i, "role"); }
    QString content(qsizetype i) const { return field(i, "content"); }

private:
    QString field(qsizetype i, const char *name) const
    {
        return i < messages.size() ? messages.at(i).value(QLatin1StringView(name)).toString() : QString();
    }
};

// The chat request as the service received it.
inline SentChat sent_chat(const RecordedRequest &request)
{
    const QJsonObject body = request.json();
    SentChat sent;
    sent.keys = body.keys();
    sent.model = body.value(QStringLiteral("model")).toString();
    for (const QJsonValue &message : body.value(QStringLiteral("messages")).toArray())
        sent.messages << message.toObject();
    return sent;
}

// The value of the body's numeric field (max_tokens, max_completion_tokens),
// or -1 when it is missing.
inline int sent_limit(const RecordedRequest &request, const QString &field)
{
    return request.json().value(field).toInt(-1);
}

} // namespace pelorin::testing
