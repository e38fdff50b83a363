#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace pelorin {

// No API key is configured, or the service rejected the key (HTTP 401). The
// message is always the standard text, which the interface shows verbatim.
// Where the service rejected the key, the service's error is the nested
// exception (std::throw_with_nested).
class OpenAIAuthError : public std::runtime_error
{
public:
    static constexpr const char *STANDARD_MESSAGE
        = "Your OpenAI API key is missing or invalid.\n"
          "Please open Settings and save a valid API key before analysing articles.";

    OpenAIAuthError()
        : std::runtime_error(STANDARD_MESSAGE)
    {
    }
};

// A stored or environment API key holds a white-space or control character
// (API_KEY_INVALID_CHARACTERS_MESSAGE); it is never sent.
class InvalidApiKeyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Every other failure of a chat-completions request. The text carries the
// HTTP status and the service's own error message where there was one, or
// names the time-out or the connection error.
class OpenAIError : public std::runtime_error
{
public:
    OpenAIError(const QString &message, int http_status, bool retryable)
        : std::runtime_error(message.toStdString())
        , m_httpStatus(http_status)
        , m_retryable(retryable)
    {
    }

    // The HTTP status of the answer; 0 when none arrived.
    int http_status() const { return m_httpStatus; }
    // True for failures that a later attempt may not meet (429, 5xx, time-out,
    // connection trouble).
    bool retryable() const { return m_retryable; }
    QString text() const { return QString::fromStdString(what()); }
    // The pause the service asked for with Retry-After, in milliseconds and
    // bounded like the client's own retries; -1 when it asked for none.
    int retry_after_ms() const { return m_retryAfterMs; }
    void set_retry_after_ms(int ms) { m_retryAfterMs = ms; }

private:
    int m_httpStatus;
    bool m_retryable;
    int m_retryAfterMs = -1;
};

// No API key is stored or set in the environment. Raised before any request;
// the text is NO_KEY_CONFIGURED_MESSAGE (ai/openai_access.h). Callers that
// only know std::runtime_error still catch it.
class MissingApiKeyError : public std::runtime_error
{
public:
    explicit MissingApiKeyError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// A paraphrase could not be produced: the service failed, or answered with
// nothing. The text starts "OpenAI error while paraphrasing:"; where a request
// failed, its error is the nested exception.
class ParaphraseError : public std::runtime_error
{
public:
    explicit ParaphraseError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    explicit ParaphraseError(const std::string &message)
        : std::runtime_error(message)
    {
    }
};

} // namespace pelorin
