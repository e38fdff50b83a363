/*
 * Describes and checks the model server. chosen_model_service builds a ModelService from settings,
 * either OpenAI or a compatible server; check_server_address validates and normalises a typed
 * address; and the key helpers read and write through credential_store. list_server_models sends
 * one GET to the address plus "/models", maps transport and HTTP failures to OpenAIError, parses
 * the body with a depth bound, and keeps the valid, unique ids sorted, with any stated context
 * length. with_listed_context_length fills a missing context length from that listing. The
 * remaining functions recognise context-length refusals in server texts and estimate token counts.
 */
#include "ai/model_service.h"

#include "ai/api_key_text.h"
#include "ai/credential_store.h"
#include "ai/openai_client.h"
#include "ai/openai_models.h"
#include "config/app_settings.h"
#include "util/bounded_json.h"
#include "util/http_exchange.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <string_view>

namespace pelorin {

namespace {

using nlohmann::ordered_json;

// Largest context length taken from a listing or an error text.
constexpr qint64 MAX_CONTEXT_LENGTH = 100'000'000;

bool holds_control_character(const QString &text)
{
    // Counts control and format characters, such as zero-width marks, as well as the Unicode line
    // and paragraph separators.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Other_Format || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator;
    });
}

// Accepts integers, floats (truncated, so 4096.7 gives 4096) and strings of digits. Zero, negative
// values, values above MAX_CONTEXT_LENGTH, unparsable strings and other types all give 0, which
// callers treat as unknown.
qint64 positive_length(const ordered_json &value)
{
    qint64 length = 0;
    if (value.is_number_integer() || value.is_number_unsigned())
        length = value.get<qint64>();
    else if (value.is_number_float())
        length = static_cast<qint64>(value.get<double>());
    else if (value.is_string())
        length = QString::fromStdString(value.get<std::string>()).toLongLong();
    return length > 0 && length <= MAX_CONTEXT_LENGTH ? length : 0;
}

// The context length a model entry states, under the names the common
// servers use (vLLM, LM Studio and gateways; llama.cpp's trained context).
qint64 stated_context_length(const ordered_json &entry)
{
    // The first name with a usable value wins; a name present with an unusable value falls through
    // to the next.
    for (const char *name : {"context_length", "max_model_len", "context_window", "max_context_length"}) {
        const auto it = entry.find(name);
        if (it != entry.end())
            if (const qint64 length = positive_length(*it))
                return length;
    }
    const auto meta = entry.find("meta");
    // The llama.cpp fields under "meta" are consulted only when none of the top-level names gave a
    // length.
    if (meta != entry.end() && meta->is_object()) {
        for (const char *name : {"n_ctx", "n_ctx_train"}) {
            const auto it = meta->find(name);
            if (it != meta->end())
                if (const qint64 length = positive_length(*it))
                    return length;
        }
    }
    return 0;
}

QString model_list_error(const QString &reason)
{
    return QStringLiteral("Could not read the server's model list: ") + reason;
}

} // namespace

bool ModelService::on_this_machine() const
{
    // Only a compatible service can count as local; OpenAI never does.
    return kind == ServiceKind::Compatible && http::is_loopback_host(address.host());
}

QString ModelService::display_name() const
{
    if (is_openai())
        return QStringLiteral("OpenAI");
    const QString host = address.host(QUrl::FullyDecoded);
    // An IPv6 host is bracketed so the port's colon stays unambiguous, as in "[::1]:8080".
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    // When the URL has no port, the scheme's default is shown: 443 for https, otherwise 80.
    const int port = address.port(address.scheme() == QLatin1String("https") ? 443 : 80);
    return shownHost + QLatin1Char(':') + QString::number(port);
}

QString ModelService::status_text() const
{
    return display_name() + QStringLiteral(" · ") + model;
}

// Without a compatible service chosen, the OpenAI base URL and the validated model are used and
// the timeout is left at its default. For a compatible service, a stored address that fails the
// check is kept as trimmed text. The timeout is converted from minutes, so 5 becomes 300000 ms.
ModelService chosen_model_service(const QString &openai_model)
{
    const settings::AppSettings store;
    ModelService service;
    if (!store.compatible_service_chosen()) {
        service.address = openai_base_url();
        service.model = validate_model(openai_model);
        return service;
    }
    service.kind = ServiceKind::Compatible;
    const AddressCheck check = check_server_address(store.compatible_url());
    service.address = check.ok() ? check.url : QUrl(store.compatible_url().trimmed());
    service.model = store.compatible_model().trimmed();
    service.timeout_ms = store.compatible_timeout_minutes() * 60 * 1000;
    return service;
}

// The checks run in order and the first failure returns its message; url is set only after every
// check passes.
AddressCheck check_server_address(const QString &text)
{
    AddressCheck check;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        check.error = QStringLiteral("Please enter the server's address, for example http://localhost:8080/v1.");
        return check;
    }
    // StrictMode makes QUrl mark malformed text invalid instead of repairing it.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        check.error = QStringLiteral("\"%1\" is not a web address. Enter the server's address with https:// (or "
                                     "http:// for this computer), for example http://localhost:8080/v1.")
                          .arg(trimmed.left(200));
        return check;
    }
    if (!url.userInfo().isEmpty()) {
        check.error = QStringLiteral("The address must not hold a user name or password; put a key in the API key "
                                     "field instead.");
        return check;
    }
    if (url.hasQuery() || url.hasFragment()) {
        check.error = QStringLiteral("The address must not hold a query (?) or fragment (#).");
        return check;
    }
    // Plain http passes only for a loopback host.
    if (scheme == QLatin1String("http") && !http::is_loopback_host(url.host())) {
        check.error = QStringLiteral("Plain http is only allowed for this computer (localhost, 127.0.0.1 or ::1): "
                                     "the text of your PDFs and any key would cross the network unencrypted. Use "
                                     "an https address for %1.")
                          .arg(url.host());
        return check;
    }
    QUrl normalised = url.adjusted(QUrl::StripTrailingSlash);
    normalised.setScheme(scheme);
    check.url = normalised;
    return check;
}

// A store that cannot be read is logged and treated as no key, as is a blank entry. A stored key
// with invalid characters throws InvalidApiKeyError instead. A key that is returned has been
// trimmed.
std::optional<QString> load_compatible_key()
{
    std::optional<QString> key;
    try {
        key = credential_store()->read(SERVICE_NAME_COMPATIBLE, ACCOUNT_COMPATIBLE_KEY);
    } catch (const std::exception &e) {
        log::warning("The compatible server's key could not be read: %s", {QString::fromUtf8(e.what())});
        return std::nullopt;
    }
    if (!key || key->trimmed().isEmpty())
        return std::nullopt;
    const QString trimmed = key->trimmed();
    if (api_key_has_invalid_characters(trimmed)) {
        log::warning("The compatible server's key holds a space or control character and is not used.", {});
        throw InvalidApiKeyError(API_KEY_INVALID_CHARACTERS_MESSAGE.toStdString());
    }
    return trimmed;
}

// A blank key deletes the stored one. Invalid characters are refused before anything is written.
void store_compatible_key(const QString &key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty()) {
        credential_store()->remove(SERVICE_NAME_COMPATIBLE, ACCOUNT_COMPATIBLE_KEY);
        return;
    }
    if (api_key_has_invalid_characters(trimmed))
        throw InvalidApiKeyError(API_KEY_SAVE_INVALID_CHARACTERS_MESSAGE.toStdString());
    credential_store()->write(SERVICE_NAME_COMPATIBLE, ACCOUNT_COMPATIBLE_KEY, trimmed);
}

ModelListing list_server_models(const QUrl &address, const QString &key, int timeout_ms)
{
    // Any QUrl may be passed, so it is checked again here, and the normalised form is used.
    const AddressCheck check = check_server_address(address.toString());
    if (!check.ok())
        throw OpenAIError(check.error, 0, false);
    QUrl url = check.url;
    url.setPath(url.path() + QStringLiteral("/models"));

    http::HeaderList headers = {
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("User-Agent"),
            QByteArrayLiteral("Pelorin/") + QCoreApplication::applicationVersion().toUtf8()},
    };
    // An Authorization header is sent only when a key is given, and a key with invalid characters
    // is refused before any request.
    const QString trimmedKey = key.trimmed();
    if (!trimmedKey.isEmpty()) {
        if (api_key_has_invalid_characters(trimmedKey))
            throw OpenAIError(API_KEY_INVALID_CHARACTERS_MESSAGE, 0, false);
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + trimmedKey.toUtf8()});
    }
    http::PostLimits limits;
    limits.timeout_ms = timeout_ms;
    limits.max_body_bytes = MAX_ANSWER_BYTES;
    const http::Outcome outcome = http::get_once(url, headers, limits);
    const QString where = url.toDisplayString(QUrl::RemoveUserInfo);

    // Timeouts and other connection failures pass true as the third argument; an oversized answer
    // passes false.
    switch (outcome.failure) {
    case http::Failure::None:
        break;
    case http::Failure::Timeout:
        throw OpenAIError(
            model_list_error(
                QStringLiteral("no answer from %1 within %2 seconds (timeout).").arg(where).arg(timeout_ms / 1000)),
            0, true);
    case http::Failure::TooLarge:
        throw OpenAIError(
            model_list_error(QStringLiteral("the answer is larger than %1 MB.").arg(MAX_ANSWER_BYTES / (1024 * 1024))),
            0, false);
    default:
        throw OpenAIError(
            model_list_error(
                QStringLiteral("no connection to %1 (%2).").arg(where, redact_secrets(outcome.detail, trimmedKey))),
            0, true);
    }

    const int status = outcome.answer.status;
    const QByteArray &body = outcome.answer.body;
    // A body starting with '<' or an HTML content type marks the answer as a web page.
    const bool looksLikePage = body.trimmed().startsWith('<')
        || outcome.answer.header(QByteArrayLiteral("Content-Type")).toLower().contains("text/html");
    // Throwing inside the try makes the OpenAIError current, so throw_with_nested raises
    // OpenAIAuthError carrying it. std::rethrow_if_nested can then reach the message.
    if (status == 401) {
        try {
            throw OpenAIError(model_list_error(QStringLiteral("the server refused the key (HTTP 401).")), 401, false);
        } catch (const OpenAIError &) {
            std::throw_with_nested(OpenAIAuthError());
        }
    }
    // Server errors (5xx) and 429 pass true as the third argument; other statuses pass false.
    if (status < 200 || status >= 300) {
        throw OpenAIError(model_list_error(QStringLiteral("%1 answered with HTTP %2%3.")
                                               .arg(where)
                                               .arg(status)
                                               .arg(looksLikePage ? QStringLiteral(" and a web page; check that "
                                                                                   "the address ends in /v1")
                                                                  : QString())),
            status, status >= 500 || status == 429);
    }
    // Even a 2xx status is refused when the body is a page.
    if (looksLikePage)
        throw OpenAIError(model_list_error(QStringLiteral("%1 answered with a web page, not a model list. Check "
                                                          "the address: it usually ends in /v1.")
                                               .arg(where)),
            status, false);

    const ordered_json parsed = bounded_json::parse_keeping_digits_or_discard(
        std::string_view(body.constData(), static_cast<std::size_t>(body.size())), ANSWER_JSON_DEPTH);
    const ordered_json *entries = nullptr;
    // The list under "data" is used first, then "models"; a non-array "data" falls through to
    // "models".
    if (!parsed.is_discarded() && parsed.is_object()) {
        for (const char *name : {"data", "models"}) {
            const auto it = parsed.find(name);
            if (it != parsed.end() && it->is_array()) {
                entries = &*it;
                break;
            }
        }
    }
    if (!entries)
        throw OpenAIError(model_list_error(QStringLiteral("the answer of %1 is not a model list (JSON with a "
                                                          "\"data\" list).")
                                               .arg(where)),
            status, false);
    // The count is checked before any entry is processed.
    if (entries->size() > static_cast<std::size_t>(MAX_SERVER_MODELS))
        throw OpenAIError(model_list_error(QStringLiteral("the server lists %1 models, more than the %2 Pelorin "
                                                          "can offer in a list. Ask its administrator for a "
                                                          "smaller list.")
                                               .arg(entries->size())
                                               .arg(MAX_SERVER_MODELS)),
            status, false);

    ModelListing listing;
    QSet<QString> seen;
    // An object entry takes the first string among "id", "model" and "name"; a bare string entry
    // is its own id.
    for (const ordered_json &entry : *entries) {
        QString id;
        if (entry.is_object()) {
            for (const char *name : {"id", "model", "name"}) {
                const auto it = entry.find(name);
                if (it != entry.end() && it->is_string()) {
                    id = bounded_json::string_text(it->get<std::string>());
                    break;
                }
            }
        } else if (entry.is_string()) {
            id = bounded_json::string_text(entry.get<std::string>());
        }
        // Ids that are blank, padded (" gpt " differs from its trimmed form), too long or holding
        // control characters are counted in left_out. Duplicates are skipped without being
        // counted.
        if (id.trimmed().isEmpty() || id != id.trimmed() || id.size() > MAX_MODEL_ID_LENGTH
            || holds_control_character(id)) {
            ++listing.left_out;
            continue;
        }
        if (seen.contains(id))
            continue;
        seen.insert(id);
        // Only object entries can state a context length; a string entry gets 0.
        listing.models.append({id, entry.is_object() ? stated_context_length(entry) : 0});
    }
    // The message depends on whether entries were left out or the list held none at all.
    if (listing.models.isEmpty()) {
        throw OpenAIError(
            model_list_error(listing.left_out > 0 ? QStringLiteral("none of the %1 model ids the server lists can be "
                                                                   "used (control characters, or longer than %2 "
                                                                   "characters).")
                                                        .arg(listing.left_out)
                                                        .arg(MAX_MODEL_ID_LENGTH)
                                                  : QStringLiteral("the server lists no models. Load a model on the "
                                                                   "server, then press Refresh.")),
            status, false);
    }
    // Ordering uses QString's operator<, which compares UTF-16 code units and is case-sensitive.
    std::sort(listing.models.begin(), listing.models.end(),
        [](const ServerModel &a, const ServerModel &b) { return a.id < b.id; });
    return listing;
}

// Only a compatible service without a known context length triggers a listing. Any exception is
// logged at debug level and the service is returned as it was. When no listed id matches the
// model, context_length stays 0.
ModelService with_listed_context_length(ModelService service)
{
    if (service.is_openai() || service.context_length > 0)
        return service;
    try {
        const ModelListing listing = list_server_models(service.address, load_compatible_key().value_or(QString()));
        for (const ServerModel &model : listing.models) {
            if (model.id == service.model) {
                service.context_length = model.context_length;
                break;
            }
        }
    } catch (const std::exception &e) {
        log::debug("The model list gave no context length: %s", {QString::fromUtf8(e.what())});
    }
    return service;
}

namespace {

// A positive limit gives the message naming the limit; otherwise the message says the server did
// not state it.
QString context_length_text(const QString &model, qint64 limit)
{
    if (limit > 0)
        return QStringLiteral("The article is too long for the model \"%1\": it accepts at most %2 tokens (its "
                              "context length), and the article's text with the instructions needs more. Choose a "
                              "model with a larger context window in Settings, or load this one with a larger "
                              "context on the server. Nothing was stored.")
            .arg(model)
            .arg(limit);
    return QStringLiteral("The article is too long for the model \"%1\": the server refused it as longer than the "
                          "model's context window (it did not say the limit). Choose a model with a larger context "
                          "window in Settings, or load this one with a larger context on the server. Nothing was "
                          "stored.")
        .arg(model);
}

} // namespace

ContextLengthError::ContextLengthError(const QString &model, qint64 limit, int http_status)
    : OpenAIError(context_length_text(model, limit), http_status, false)
    , m_limit(limit)
{
}

NoServerModelError::NoServerModelError(const QString &server)
    : OpenAIError(QStringLiteral("No model is chosen for the compatible server %1. Open Settings, press Refresh and "
                                 "choose one of its models.")
                      .arg(server),
        0, false)
{
}

bool is_context_length_refusal(int status, const QString &service_text)
{
    // Only statuses 400, 413 and 422 are considered. The pattern matches texts such as "context
    // length", "context_window", "exceed_context" or "n_ctx".
    if (status != 400 && status != 413 && status != 422)
        return false;
    static const QRegularExpression pattern(
        QStringLiteral("context[ _]?(length|size|window)|exceed_context|n_ctx|maximum context"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(service_text).hasMatch();
}

qint64 context_limit_in_text(const QString &service_text)
{
    // Most specific first: llama.cpp's "n_ctx" field, vLLM's and LM Studio's
    // sentences, then a number shortly after the words.
    static const QList<QRegularExpression> patterns = {
        QRegularExpression(QStringLiteral("\"n_ctx\"\\s*:\\s*(\\d{2,9})")),
        QRegularExpression(QStringLiteral("context[ _]?(?:length|size|window) (?:is|of)(?: only)? (\\d{2,9})"),
            QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("context[ _]?(?:length|size|window)\\D{0,20}?(\\d{2,9})"),
            QRegularExpression::CaseInsensitiveOption),
    };
    // The first pattern that yields a value in range wins. For "maximum context length is 8192
    // tokens", the second pattern captures 8192.
    for (const QRegularExpression &pattern : patterns) {
        const QRegularExpressionMatch match = pattern.match(service_text);
        if (!match.hasMatch())
            continue;
        const qint64 limit = match.captured(1).toLongLong();
        // A captured number of 0 or above MAX_CONTEXT_LENGTH lets the next pattern try.
        if (limit > 0 && limit <= MAX_CONTEXT_LENGTH)
            return limit;
    }
    return 0;
}

qint64 estimated_tokens(const QString &text)
{
    // Rounds up, so any non-empty text counts at least one token and empty text gives 0.
    return (text.size() + CHARACTERS_PER_TOKEN - 1) / CHARACTERS_PER_TOKEN;
}

} // namespace pelorin
