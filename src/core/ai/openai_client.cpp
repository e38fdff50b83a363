/*
 * Sends chat completions. It builds the JSON body, enforces the key and address rules, posts to
 * <base>/chat/completions and retries transient failures with capped exponential backoff. Each
 * attempt goes through send_once, which turns the http::Outcome into either a parsed
 * ChatCompletionResult or a captured exception. create_chat_completion rethrows that exception to
 * decide whether to try again. Error texts come from http_error and transport_error, and any text
 * the service supplies passes through redact_secrets with the key before it reaches an error. The
 * model's own content only has the exact key masked.
 */
#include "ai/openai_client.h"

#include "ai/api_key_text.h"
#include "ai/model_service.h"
#include "ai/openai_errors.h"
#include "util/bounded_json.h"
#include "util/http_exchange.h"
#include "util/log.h"
#include "util/pause.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <string_view>

namespace pelorin {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const QString DEFAULT_BASE_URL = QStringLiteral("https://api.openai.com/v1");
// A longer Retry-After is clipped to this, so one answer cannot stall the caller for more than a
// minute per retry.
constexpr int MAX_RETRY_AFTER_MS = 60000;
// Upper bound of the computed backoff pause between retries.
constexpr int MAX_BACKOFF_MS = 8000;

std::string to_std(const QString &text)
{
    return text.toStdString();
}

// Exactly three top-level fields; limit_field names the third. For example, the key check sends
// {"model":…,"messages":[{"role":"user","content":"ping"}],"max_tokens":1}.
QByteArray request_body(const ChatCompletionRequest &request)
{
    json messages = json::array();
    for (const ChatMessage &message : request.messages)
        messages.push_back({{"role", to_std(message.role)}, {"content", to_std(message.content)}});
    const json body = {
        {"model", to_std(request.model)},
        {"messages", std::move(messages)},
        {to_std(request.limit_field), request.limit},
    };
    return QByteArray::fromStdString(body.dump());
}

// A short description of an HTTP status, so that callers searching the text
// for "rate limit", "unavailable", "overloaded" or "timeout" find them.
QString status_phrase(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad request");
    case 403:
        return QStringLiteral("Permission denied");
    case 404:
        return QStringLiteral("Not found");
    case 408:
        return QStringLiteral("Request timeout");
    case 409:
        return QStringLiteral("Conflict");
    case 422:
        return QStringLiteral("Unprocessable entity");
    case 429:
        return QStringLiteral("Rate limit exceeded");
    case 500:
        return QStringLiteral("Internal server error");
    case 502:
        return QStringLiteral("Bad gateway");
    case 503:
        return QStringLiteral("Service unavailable");
    case 504:
        return QStringLiteral("Gateway timeout");
    case 529:
        return QStringLiteral("Service overloaded");
    default:
        // Unlisted statuses fall back by range: 418 gives "Request failed", 507 gives "Server
        // error".
        return status >= 500 ? QStringLiteral("Server error") : QStringLiteral("Request failed");
    }
}

bool status_is_retryable(int status)
{
    // 401, 403, 404 and other 4xx statuses are final; only these statuses and every 5xx may be
    // tried again.
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

std::string_view view(const QByteArray &bytes)
{
    // A non-owning view: it is valid only while bytes lives, which holds because the parser uses
    // it at once.
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The service's own error.message, or a bounded excerpt of a body that is not
// the vendor's error object; the key and any credential redacted (before the
// excerpt is cut, so that no part of a key survives).
QString service_message(const QByteArray &body, const QString &key)
{
    // An unparsable body yields a discarded value instead of an exception, so any body falls
    // through to the plain excerpt below.
    const ordered_json parsed = bounded_json::parse_keeping_digits_or_discard(view(body), ANSWER_JSON_DEPTH);
    if (!parsed.is_discarded() && parsed.is_object()) {
        const auto error = parsed.find("error");
        if (error != parsed.end()) {
            if (error->is_object()) {
                const auto message = error->find("message");
                // Both {"error":{"message":"…"}} and {"error":"…"} shapes are accepted; any other
                // shape uses the excerpt.
                if (message != error->end() && message->is_string())
                    return redact_secrets(bounded_json::string_text(message->get<std::string>()), key);
            } else if (error->is_string()) {
                return redact_secrets(bounded_json::string_text(error->get<std::string>()), key);
            }
        }
    }
    // Redaction sees at most the first 64 KiB; an empty body gives an empty message, and
    // http_error then omits the " - " part.
    return redact_secrets(QString::fromUtf8(body.left(64 * 1024)), key).left(300).simplified();
}

OpenAIError http_error(int status, const QByteArray &body, const QString &key)
{
    // Example: 429 with body {"error":{"message":"Slow down"}} gives "Error code: 429 (Rate limit
    // exceeded) - Slow down", marked retryable.
    QString text = QStringLiteral("Error code: ") + QString::number(status) + QStringLiteral(" (")
        + status_phrase(status) + QStringLiteral(")");
    const QString message = service_message(body, key);
    if (!message.isEmpty())
        text += QStringLiteral(" - ") + message;
    return OpenAIError(text, status, status_is_retryable(status));
}

// The model's own text keeps every word ("Bearer bonds" stays); only the key
// itself is masked, should a service echo it.
QString redact_exact_key(QString text, const QString &key)
{
    if (key.isEmpty())
        return text;
    // QString::replace masks every occurrence, case-sensitively.
    return text.replace(key, QStringLiteral("***"));
}

QString oversized_text()
{
    // 4 MiB divided by 1 MiB gives "larger than 4 MB, not read".
    return QStringLiteral("larger than %1 MB, not read").arg(MAX_ANSWER_BYTES / (1024 * 1024));
}

ChatCompletionResult parse_success(const QByteArray &body, int status, const QString &key)
{
    // A 2xx body that is not a JSON object, or lacks a non-empty choices array, is a non-retryable
    // error.
    const ordered_json parsed = bounded_json::parse_keeping_digits_or_discard(view(body), ANSWER_JSON_DEPTH);
    if (parsed.is_discarded() || !parsed.is_object())
        throw OpenAIError(
            QStringLiteral("Invalid answer from the service (HTTP %1): not a JSON object").arg(status), status, false);
    const auto choices = parsed.find("choices");
    if (choices == parsed.end() || !choices->is_array() || choices->empty())
        throw OpenAIError(
            QStringLiteral("Invalid answer from the service (HTTP %1): no choices").arg(status), status, false);

    ChatCompletionResult result;
    const ordered_json &first = choices->front();
    // Only the first choice is read. Missing or non-string content leaves content "" rather than
    // failing.
    if (first.is_object()) {
        const auto message = first.find("message");
        if (message != first.end() && message->is_object()) {
            const auto content = message->find("content");
            if (content != message->end() && content->is_string())
                result.content = redact_exact_key(bounded_json::string_text(content->get<std::string>()), key);
        }
    }
    const auto usage = parsed.find("usage");
    if (usage != parsed.end() && usage->is_object()) {
        const auto total = usage->find("total_tokens");
        // Only an integer total is taken; a fractional or string value leaves 0.
        if (total != usage->end() && total->is_number_integer())
            result.total_tokens = total->get<qint64>();
    }
    return result;
}

// The failure is kept as an exception_ptr, so the retry loop can read retry_after_ms alongside it
// before deciding whether to rethrow.
struct Attempt
{
    std::exception_ptr failure; // set when the attempt failed
    ChatCompletionResult result;
    int retry_after_ms = -1; // from a Retry-After header, when given
};

// Time-outs and connection failures are retryable. TLS, malformed and oversized answers are not.
// Only TooLarge keeps the answer's status; the others report 0.
OpenAIError transport_error(const http::Outcome &outcome, int timeout_ms, const QString &key)
{
    const QString detail = redact_secrets(outcome.detail, key);
    switch (outcome.failure) {
    case http::Failure::Timeout:
        return OpenAIError(
            QStringLiteral("Request timeout: no answer within %1 seconds").arg(QString::number(timeout_ms / 1000.0)), 0,
            true);
    case http::Failure::TooLarge:
        return OpenAIError(
            QStringLiteral("Invalid answer from the service: ") + oversized_text(), outcome.answer.status, false);
    case http::Failure::Malformed:
        return OpenAIError(QStringLiteral("Invalid answer from the service: ") + detail, 0, false);
    case http::Failure::Tls:
        return OpenAIError(QStringLiteral("Connection error: ") + detail, 0, false);
    // These leave the switch and become the retryable connection error below.
    case http::Failure::Connection:
    case http::Failure::Stopped:
    case http::Failure::None:
        break;
    }
    return OpenAIError(QStringLiteral("Connection error: ") + detail, 0, true);
}

Attempt send_once(const QUrl &url, const QString &api_key, const QByteArray &body, const ChatClientSettings &settings,
    const QString &context_model)
{
    http::HeaderList headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("User-Agent"),
            QByteArrayLiteral("Pelorin/") + QCoreApplication::applicationVersion().toUtf8()},
    };
    // A server that needs no key gets no Authorization header at all.
    if (!api_key.isEmpty())
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + api_key.toUtf8()});
    http::PostLimits limits;
    limits.timeout_ms = settings.timeout_ms;
    limits.max_body_bytes = MAX_ANSWER_BYTES;
    const http::Outcome outcome = http::post_once(url, headers, body, limits);

    Attempt attempt;
    const int status = outcome.answer.status;
    // An error status whose body is too large: the status still decides (a
    // rejected key stays a rejected key), the body is not read.
    const bool oversizedError = outcome.failure == http::Failure::TooLarge && (status < 200 || status >= 300);
    const QByteArray answer
        = oversizedError ? (QStringLiteral("answer ") + oversized_text()).toUtf8() : outcome.answer.body;
    try {
        if (outcome.failure != http::Failure::None && !oversizedError)
            throw transport_error(outcome, settings.timeout_ms, api_key);
        // The normal error is built, then nested inside OpenAIAuthError, so the interface shows
        // the standard text while the service's message stays reachable. OpenAIAuthError is not an
        // OpenAIError, so the retry loop never retries it.
        if (status == 401) {
            try {
                throw http_error(status, answer, api_key);
            } catch (const OpenAIError &) {
                std::throw_with_nested(OpenAIAuthError());
            }
        }
        // A compatible server that refuses the request as too long for the
        // model's context: one clear error naming the limit it gave.
        if (!context_model.isEmpty() && !oversizedError) {
            const QString refusal = service_message(answer, api_key) + QLatin1Char(' ')
                + redact_secrets(QString::fromUtf8(answer.left(64 * 1024)), api_key);
            if (is_context_length_refusal(status, refusal))
                throw ContextLengthError(context_model, context_limit_in_text(refusal), status);
        }
        // Only a whole-seconds Retry-After is used; a date form fails toInt and is ignored. "120"
        // becomes min(120, 60) × 1000 = 60000 ms, and "-5" is ignored.
        if (status < 200 || status >= 300) {
            bool ok = false;
            const int seconds = outcome.answer.header(QByteArrayLiteral("Retry-After")).trimmed().toInt(&ok);
            if (ok && seconds >= 0)
                attempt.retry_after_ms = std::min(seconds, MAX_RETRY_AFTER_MS / 1000) * 1000;
            OpenAIError error = http_error(status, answer, api_key);
            error.set_retry_after_ms(attempt.retry_after_ms);
            throw error;
        }
        if (settings.read_content)
            attempt.result = parse_success(answer, status, api_key);
    } catch (...) {
        // Every exception thrown inside the try, parsing errors included, is stored in the attempt
        // instead of leaving send_once.
        attempt.failure = std::current_exception();
    }
    return attempt;
}

} // namespace

QUrl openai_base_url()
{
    const QString fromEnv = qEnvironmentVariable("OPENAI_BASE_URL").trimmed();
    // An unset or blank OPENAI_BASE_URL selects the default address.
    return QUrl(fromEnv.isEmpty() ? DEFAULT_BASE_URL : fromEnv);
}

ChatCompletionResult create_chat_completion(
    const QString &api_key, const ChatCompletionRequest &request, const ChatClientSettings &settings)
{
    // The key-only overload always targets OpenAI, so an empty key is refused.
    return create_chat_completion(ChatEndpoint {openai_base_url(), api_key, false}, request, settings);
}

ChatCompletionResult create_chat_completion(
    const ChatEndpoint &endpoint, const ChatCompletionRequest &request, const ChatClientSettings &settings)
{
    // The trimmed key is used both for sending and for redacting.
    const QString key = endpoint.api_key.trimmed();
    // An empty key is allowed only for a compatible server, which then gets no Authorization
    // header.
    if (key.isEmpty() && !endpoint.compatible_server)
        throw OpenAIAuthError();
    // A line break inside the key would end the Authorization header and
    // start another one: such a key is never sent.
    if (!key.isEmpty() && api_key_has_invalid_characters(key)) {
        // Thrown and caught only so that this error can be nested inside OpenAIAuthError.
        try {
            throw OpenAIError(API_KEY_INVALID_CHARACTERS_MESSAGE, 0, false);
        } catch (const OpenAIError &) {
            std::throw_with_nested(OpenAIAuthError());
        }
    }

    QUrl url = endpoint.base_url;
    // The key and the article's text travel in this request: never in clear
    // text to another machine. Plain http is accepted only for a loopback
    // address (a local compatible server, the test service).
    if (url.scheme() != QStringLiteral("https")) {
        if (url.scheme() != QStringLiteral("http") || !http::is_loopback_host(url.host()))
            throw OpenAIError(QStringLiteral("Refusing to send the API key to %1: the service address must use "
                                             "https (plain http only for this computer's loopback address).")
                                  .arg(url.toDisplayString(QUrl::RemoveUserInfo)),
                0, false);
    }
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/chat/completions"));

    const QByteArray body = request_body(request);
    const QString contextModel = endpoint.compatible_server ? request.model : QString();
    // A negative max_retries counts as 0; the default of 2 gives 3 attempts.
    const int attempts = 1 + std::max(0, settings.max_retries);
    for (int attempt = 1;; ++attempt) {
        log::debug("Chat completion request: model %s, attempt %d of %d", {request.model, attempt, attempts});
        Attempt outcome = send_once(url, key, body, settings, contextModel);
        if (!outcome.failure)
            return outcome.result;
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const OpenAIError &error) {
            // Non-retryable errors and the last attempt rethrow the original error. Exceptions
            // other than OpenAIError, such as OpenAIAuthError, skip this handler and leave at
            // once.
            if (!error.retryable() || attempt >= attempts)
                throw;
            // The shift is capped at 4, and the result at 8000 ms. The default of 500 ms gives
            // pauses of 500, 1000, 2000, 4000 and then 8000.
            const int backoff = std::min(settings.retry_delay_ms << std::min(attempt - 1, 4), MAX_BACKOFF_MS);
            log::warning("Chat completion failed (%s); retrying", {error.text()});
            // A Retry-After the service gave, even 0, replaces the computed backoff.
            pause_ms(outcome.retry_after_ms >= 0 ? outcome.retry_after_ms : backoff);
        }
    }
}

} // namespace pelorin
