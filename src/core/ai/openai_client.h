#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace pelorin {

// One message of a chat: a role ("system" or "user") and its text.
struct ChatMessage
{
    QString role;
    QString content;
};

// How one request is sent: the time-out of each attempt, the number of
// automatic retries after the first attempt, and the pause before the first
// retry (doubled for each further retry; a Retry-After header of the service
// takes precedence up to a minute).
//
// read_content false: a successful answer is not parsed (the result is empty);
// only its status counts.
struct ChatClientSettings
{
    int timeout_ms = 60000;
    int max_retries = 2;
    int retry_delay_ms = 500;
    bool read_content = true;
};

// Answers larger than this are refused unread ("larger than 4 MB"); a real
// answer is a few kilobytes.
inline constexpr qsizetype MAX_ANSWER_BYTES = 4 * 1024 * 1024;

// The fields of one chat completion. limit_field is "max_tokens" or
// "max_completion_tokens"; no other request parameter is sent.
struct ChatCompletionRequest
{
    QString model;
    QList<ChatMessage> messages;
    QString limit_field = QStringLiteral("max_completion_tokens");
    int limit = 0;
};

// What the callers read from the answer.
struct ChatCompletionResult
{
    QString content; // the first choice's message content ("" when absent)
    qint64 total_tokens = 0; // usage.total_tokens (0 when absent)
};

// The service address: OPENAI_BASE_URL, or https://api.openai.com/v1.
QUrl openai_base_url();

// Where one request goes and with which key. OpenAI: openai_base_url() and a
// key that must be there. A compatible server: its own address, its own key
// or none (no Authorization header then); a refusal as too long for the
// model's context becomes ContextLengthError (ai/model_service.h).
struct ChatEndpoint
{
    QUrl base_url;
    QString api_key;
    bool compatible_server = false;
};

// Sends one chat completion to <base>/chat/completions and blocks until the
// answer, the time-out or the last retry. Runs a local event loop on the
// calling thread, so it works from the interface thread and from a worker.
// Each attempt is exactly one request on the wire; its time-out covers the
// whole attempt, from connecting to the last byte of the answer.
//
// Raises OpenAIAuthError when api_key is empty, holds a white-space or control
// character (nothing is sent), or the service answers 401 (the service error
// nested), and OpenAIError for every other failure: HTTP errors (status and
// service message in the text), time-outs ("timeout" in the text), connection
// errors (also an answer cut short), an answer over MAX_ANSWER_BYTES, one that
// is not JSON, or one without choices. Only 408, 409, 429, 5xx, time-outs and
// connection errors are retried. No text of the service reaches an error or
// the result with the key or a "Bearer" credential in it.
ChatCompletionResult create_chat_completion(
    const QString &api_key, const ChatCompletionRequest &request, const ChatClientSettings &settings = {});
// The same to any endpoint; the address rule (https, plain http only for a
// loopback address) holds for every endpoint.
ChatCompletionResult create_chat_completion(
    const ChatEndpoint &endpoint, const ChatCompletionRequest &request, const ChatClientSettings &settings = {});

} // namespace pelorin
