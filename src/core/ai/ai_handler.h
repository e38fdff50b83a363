#pragma once

#include "ai/model_service.h"
#include "ai/openai_client.h"
#include "ai/openai_models.h"
#include "model/article.h"

#include <QString>

#include <stdexcept>

// The article analysis: one chat-completions request that turns the text of a
// journal article into the twelve review fields.
namespace pelorin {

// Articles longer than this many characters (code points) are cut.
inline constexpr qsizetype ARTICLE_TEXT_CAP = 24000;
inline constexpr int ANALYSIS_MAX_COMPLETION_TOKENS = 1100;
// 75 seconds per attempt, one automatic retry.
inline const ChatClientSettings ANALYSIS_CLIENT {75000, 1, 500};

// The cleaned review fields (the answer's key order; every value text) and
// the total token count the service reported. Empty fields and 0 tokens on
// failure.
struct ArticleAnalysis
{
    ArticleDict article;
    qint64 tokens_used = 0;
};

// The answer of the analysis was no usable JSON object. The text names the
// decode error and never holds the key.
class AnalysisAnswerError : public std::runtime_error
{
public:
    explicit AnalysisAnswerError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString text() const { return QString::fromStdString(what()); }
};

// The analysis of analyze_text_with_gpt with every failure raised:
// OpenAIAuthError for the key, OpenAIError for a failed request (its status,
// whether it may be retried, the Retry-After asked for), AnalysisAnswerError
// for an answer that is not a JSON object. The batch review uses it to tell a
// busy service from a bad answer.
//
// The service is the one chosen in Settings (chosen_model_service(model)).
// A compatible server gets its own key or none, its own model id and its own
// time-out; a text longer than the context length its model list states, or
// its refusal as too long, raises ContextLengthError (nothing is sent in the
// first case).
ArticleAnalysis analyze_text_checked(const QString &article_text, const QString &model = DEFAULT_MODEL,
    const ChatClientSettings &client = ANALYSIS_CLIENT);
// The same for a service resolved beforehand (the review queue keeps the one
// chosen when it started).
ArticleAnalysis analyze_text_checked(
    const ModelService &service, const QString &article_text, const ChatClientSettings &client = ANALYSIS_CLIENT);

// Sends the capped text with the extraction prompt and returns the cleaned
// fields. Raises OpenAIAuthError when no key is configured or the service
// rejects it, ContextLengthError when the text is too long for a compatible
// server's model, NoServerModelError when no model is chosen for it; every
// other failure writes its message to standard output and
// gives the empty result. Touches no widget; safe on a worker thread. The
// client settings are a seam for tests.
ArticleAnalysis analyze_text_with_gpt(const QString &article_text, const QString &model = DEFAULT_MODEL,
    const ChatClientSettings &client = ANALYSIS_CLIENT);

// The text unchanged up to ARTICLE_TEXT_CAP characters, else its first
// ARTICLE_TEXT_CAP characters. The model does not change the cap.
QString cap_text_for_model(const QString &text, const QString &model);
// The style profile lines of the model, each prefixed with "- ", joined with
// line feeds.
QString style_profile_for_model(const QString &model);
// The key-findings guidance lines of the model, joined with line feeds.
QString key_findings_guidance_for_model(const QString &model);

// The system message and the user message of the request. model must already
// be validated; article_text already capped.
QString analysis_system_message();
QString build_analysis_prompt(const QString &article_text, const QString &model);

// The JSON object text in a model answer: fences removed, the span from the
// first "{" to the last "}", one "}" added when braces do not balance, and
// commas before a closing brace dropped. "{}" when there is none.
QString extract_json_from_text(const QString &text);

// Drops from key_constructs_concepts the terms that are theories listed in
// theories_frameworks or that contain theory/framework/model/paradigm.
void filter_constructs_against_theories(ArticleDict &article);

} // namespace pelorin
