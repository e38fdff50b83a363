/*
 * Sends one passage to the chat service chosen for the model and returns its rewrite. The attempt
 * number picks a structural strategy for the system message, and the passage's word count sets the
 * completion-token limit. paraphrase_text_with_gpt builds the request once, then loops. A
 * non-empty answer is returned. An empty answer raises at once. A failure has the key redacted, is
 * classified by is_transient, and is then either retried after a random pause or raised as
 * ParaphraseError with the original nested.
 */
#include "ai/paraphrase_service.h"

#include "ai/api_key_text.h"
#include "ai/field_cleanup.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "util/log.h"
#include "util/pause.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace pelorin {

// Order matters: paraphrase_strategy_for_attempt indexes this list, so attempts 0 to 4 get these
// entries in turn and attempt 5 starts again at the first.
const QStringList PARAPHRASE_STRUCTURAL_STRATEGIES = {
    QStringLiteral("Begin with the applied or contextual setting (context-first)."),
    QStringLiteral("Begin by describing the causal or explanatory mechanism (mechanism-first)."),
    QStringLiteral("Begin with the broader implication or contribution (implication-first)."),
    QStringLiteral("Begin with the problem, tension, or practical challenge the paragraph addresses (problem-first)."),
    QStringLiteral("Begin with a relevant example or illustration that sets up the main idea (example-first)."),
};

namespace {

// Raised without a nested cause, since no exception produced it.
const QString EMPTY_PARAPHRASE = QStringLiteral("OpenAI returned an empty paraphrase.");

// Every ParaphraseError message, the empty-answer one included, carries this prefix.
std::string paraphrase_error_text(const QString &failure)
{
    const QString message = QStringLiteral("OpenAI error while paraphrasing: ") + failure;
    return message.toStdString();
}

// A case-insensitive substring test. "Rate Limit reached" and "Gateway Timeout" count as
// transient. "Invalid API key" does not, so it ends the loop on its first failure.
bool is_transient(const QString &failure)
{
    const QString lower = failure.toLower();
    for (const char *word : {"rate limit", "timeout", "unavailable", "overloaded"}) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// The text of a failure; for a rejected key the service's own error.
QString failure_text(const std::exception &e)
{
    // When e wraps a nested exception, that cause is rethrown and its text used. For a plain
    // exception nothing is thrown and the text of e itself is returned.
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception &cause) {
        return QString::fromUtf8(cause.what());
    } catch (...) {
    }
    return QString::fromUtf8(e.what());
}

// Marked noreturn so callers need no return statement after it.
[[noreturn]] void raise_paraphrase_error(const QString &failure)
{
    throw ParaphraseError(paraphrase_error_text(failure));
}

} // namespace

QString paraphrase_strategy_for_attempt(int attempt)
{
    const int count = static_cast<int>(PARAPHRASE_STRUCTURAL_STRATEGIES.size());
    // The double modulo keeps the index in 0..4 for negative attempts. For -1, -1 % 5 is -1, plus
    // 5 is 4, so -1 gets the last (example-first) strategy. Attempt 7 gets index 2.
    return PARAPHRASE_STRUCTURAL_STRATEGIES.at(((attempt % count) + count) % count);
}

int paraphrase_token_limit(const QString &text)
{
    // simplified collapses whitespace runs to single spaces, so spaces plus one is the word count:
    // "  a  b c " becomes "a b c", three words.
    const QString words = text.simplified();
    const qsizetype count = words.isEmpty() ? 0 : words.count(QLatin1Char(' ')) + 1;
    // 3 words give floor(4.8) = 4, raised to 512. 500 words give 800. 1000 words give 1600, capped
    // at 1200.
    const auto scaled = static_cast<qsizetype>(std::floor(static_cast<double>(count) * 1.6));
    return static_cast<int>(std::min<qsizetype>(1200, std::max<qsizetype>(512, scaled)));
}

QString paraphrase_system_message(const QString &strategy)
{
    const QStringList lines = {
        QStringLiteral("You are an academic and professional writing editor."),
        QStringLiteral("Rewrite the input text in a formal scholarly register suitable for peer-reviewed writing."),
        QStringLiteral("Preserve meaning, nuance, and technical precision."),
        QStringLiteral("Do not add new claims, examples, or references."),
        QStringLiteral("Retain all in-text citations exactly as they appear (e.g., (Tarrowe, 2011)); do not alter "
                       "formatting, author names, or years."),
        QStringLiteral("Avoid bullet points and quotation marks."),
        QStringLiteral("CRITICAL: Do not mirror the original sentence-by-sentence."),
        QStringLiteral("CRITICAL: The first sentence must perform a DIFFERENT rhetorical function than the first "
                       "sentence of the original text."),
        QStringLiteral("CRITICAL: Do NOT begin the paragraph with a definition of the main construct unless the "
                       "structural strategy explicitly requires it."),
        QStringLiteral("CRITICAL: Reorder ideas according to the specified structural strategy, not the original "
                       "paragraph flow."),
        QStringLiteral("CRITICAL: Use a clearly different sentence order and clause grouping than the original text."),
        QStringLiteral("CRITICAL: The opening sentence MUST follow the specified structural entry point exactly."),
        QStringLiteral("Before responding, ensure the paragraph does not follow the same sentence order or rhetorical "
                       "flow as the input."),
        PARAPHRASE_LENGTH_RULE,
        QStringLiteral("MANDATORY STRUCTURAL ENTRY POINT: ") + strategy,
        QStringLiteral("Begin the paragraph according to this entry point, not the original ordering."),
        QStringLiteral("Output only the rewritten passage."),
    };
    return lines.join(QLatin1Char('\n'));
}

QString paraphrase_user_message(const QString &text)
{
    return QStringLiteral("Paraphrase the following passage in academic/professional English.\n"
                          "Ensure the rewrite is meaning-equivalent but structurally different, with re-ordered "
                          "ideas where appropriate.\n\n")
        + text;
}

QString paraphrase_text_with_gpt(
    const QString &text, const QString &model, int attempt, const ParaphraseSettings &settings)
{
    // Blank or whitespace-only text returns "" before any service is chosen, so it needs no key
    // and makes no request.
    if (text.trimmed().isEmpty())
        return QString();
    const ModelService service = chosen_model_service(model);
    const ChatEndpoint endpoint = service_endpoint(service);
    // Kept only to strip the key from failure texts before they are logged or raised.
    const QString key = endpoint.api_key;
    // A copy, so replacing the time-out leaves the caller's settings untouched.
    ChatClientSettings client = settings.client;
    if (!service.is_openai())
        client.timeout_ms = service.timeout_ms; // a local model may take minutes

    ChatCompletionRequest request;
    request.model = service.model;
    // A caller that retries with attempt + 1 gets a different opening strategy for the same text.
    request.messages = {{QStringLiteral("system"), paraphrase_system_message(paraphrase_strategy_for_attempt(attempt))},
        {QStringLiteral("user"), paraphrase_user_message(text)}};
    request.limit_field = QStringLiteral("max_completion_tokens");
    request.limit = paraphrase_token_limit(text);

    // Counts every request, the first included: at most three requests and two pauses.
    constexpr int requests = 3;
    for (int round = 1;; ++round) {
        QString content;
        QString failure;
        std::exception_ptr error;
        try {
            // Trimmed so a whitespace-only answer counts as empty.
            content = create_chat_completion(endpoint, request, client).content.trimmed();
        } catch (const std::exception &e) {
            // The key is redacted here, before the text reaches the log or the ParaphraseError
            // message.
            failure = redact_secrets(failure_text(e), key);
            error = std::current_exception();
        }
        if (!error) {
            // An empty answer is not transient: no further request.
            if (content.isEmpty())
                raise_paraphrase_error(EMPTY_PARAPHRASE);
            // The empty-answer raise sits outside the try, so it is not caught and retried.
            return remove_extra_quotes(content);
        }
        // The third failure, or any non-transient one, ends the loop.
        if (round >= requests || !is_transient(failure)) {
            try {
                // throw_with_nested captures the exception currently being handled. The stored
                // error is therefore rethrown and caught first, which makes it the nested cause.
                std::rethrow_exception(error);
            } catch (...) {
                std::throw_with_nested(ParaphraseError(paraphrase_error_text(failure)));
            }
        }
        log::warning("Paraphrase request failed (%s); retrying", {failure});
        // Negative jitter is clamped to 0. bounded(jitter + 1) yields 0..jitter inclusive and
        // keeps the bound at least 1, so the defaults pause between 800 and 1500 ms.
        const int jitter = std::max(0, settings.pause_jitter_ms);
        pause_ms(settings.pause_min_ms + static_cast<int>(QRandomGenerator::global()->bounded(jitter + 1)));
    }
}

} // namespace pelorin
