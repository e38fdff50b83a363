/*
 * Builds the article-analysis prompt from fixed line tables, sends it as one chat completion, and
 * turns the answer into an article dictionary. The prompt is assembled as head lines, style
 * profile, rule lines, key-findings guidance, closing lines and then the capped article text. The
 * answer is cut down to its JSON object, parsed with a depth bound, run through the clean-up
 * passes, filtered so that constructs do not repeat theories, and completed so that every review
 * key is present. analyze_text_checked raises every failure; analyze_text_with_gpt prints answer
 * and communication errors and returns an empty analysis.
 */
#include "ai/ai_handler.h"

#include "ai/api_key_text.h"
#include "ai/field_cleanup.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "model/field_key.h"
#include "util/bounded_json.h"
#include "util/text.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <iterator>

namespace pelorin {

namespace {

using nlohmann::ordered_json;

// A line of the prompt; %1, %2, ... in its text stand for the field keys
// listed with it.
struct PromptLine
{
    // Number of spaces put before the line's text.
    int indent;
    const char16_t *text;
    // Keys fill %1, %2, ... in order; unused slots stay empty views and are skipped, so a line can
    // take at most six keys.
    std::array<QStringView, 6> keys {};
};

// Sent as the system message of every analysis request; the user prompt carries the STYLE PROFILE
// it refers to.
const QString SYSTEM_MESSAGE
    = QStringLiteral("You must output a single valid JSON object with the specified keys and nothing else. "
                     "Follow the STYLE PROFILE strictly for tone, register, and interpretive depth.");

// The opening lines of the user message, before the style profile.
constexpr PromptLine HEAD_LINES[] = {
    {0, u"You are extracting metadata from an academic PDF."},
    {0, u""},
};

// The rules between the style profile and the key-findings guidance.
constexpr PromptLine RULE_LINES[] = {
    {0, u""},
    {8, u"Return a single VALID JSON object with EXACTLY these keys:"},
    {8, u"\"%1\", \"%2\", \"%3\", \"%4\", \"%5\", \"%6\",",
        {field_key::title, field_key::authors, field_key::year, field_key::journal, field_key::reference,
            field_key::summary}},
    {8, u"\"%1\", \"%2\",", {field_key::identified_research_gaps, field_key::research_problem}},
    {8, u"\"%1\", \"%2\",", {field_key::theories_frameworks, field_key::key_constructs_concepts}},
    {8, u"\"%1\", \"%2\".", {field_key::methodology, field_key::key_findings}},
    {0, u""},
    {8, u"General rules:"},
    {8,
        u"- Write each textual field in formal academic prose, suitable for peer-reviewed publication, preserving "
        u"technical nuance and avoiding simplification."},
    {8, u"- Return only raw JSON. Do not include markdown, code fences, comments, or explanations."},
    {8, u"- Do not fabricate missing data. If a field is not explicitly present, output \"\" (empty string)."},
    {8,
        u"- For all textual fields, write in continuous prose rather than lists; do not use bullet points, numbered "
        u"lists, or section headings in the output."},
    {8,
        u"- Use clear, straightforward academic phrasing rather than overly complex sentence structures so the text is "
        u"easy for a student or researcher to paraphrase."},
    {8, u"- \"%1\" must be a 4-digit publication year (1900–2035).", {field_key::year}},
    {8, u"- \"%1\" must contain only the journal name (no volume/issue/pages).", {field_key::journal}},
    {8, u"- \"%1\" must list all authors in order, separated by commas.", {field_key::authors}},
    {8,
        u"- \"%1\" must list the named theories, frameworks, paradigms, lenses, architectures, "
        u"doctrines, or models that guide or organise the paper.",
        {field_key::theories_frameworks}},
    {12,
        u"Include items even if the authors do not literally say \"theory\" when the paper clearly uses the item as an "
        u"organising approach or sets inclusion/boundary criteria (for example: \"approach\", \"foundation\", "
        u"\"paradigm\", \"lens\", \"architecture\", \"doctrine\", \"we define X as...\", \"criteria\", \"includes "
        u"only...\")."},
    {12,
        u"Exclude constructs/variables that are measured (scales/items/alpha), outcomes, settings, populations, "
        u"methods, and background topics."},
    {12, u"Use nouns only, separated by semicolons."},
    {12, u"If none qualify, output \"Not explicitly stated\"."},
    {8,
        u"- \"%1\" must list ONLY the core constructs/concepts analysed, measured, modelled, or "
        u"tested in the study.",
        {field_key::key_constructs_concepts}},
    {12,
        u"Include independent/dependent variables and central concepts (for example, Psychological Capital; Safety "
        u"Culture; LMX)."},
    {12, u"Exclude population labels, sectors, and methods."},
    {12, u"Use nouns only, separated by semicolons. Do not describe or explain them."},
    {0, u""},
    {8, u"Field-specific rules:"},
    {8,
        u"- document_type: Before writing, infer the article type: {empirical study | conceptual/theoretical piece | "
        u"literature review | commentary}. Use this to tailor %1 and %2 as below. Do not output "
        u"this field.",
        {field_key::methodology, field_key::key_findings}},
    {8, u"- %1: Provide the exact title.", {field_key::title}},
    {8, u"- %1: List all authors in order, as written in the text.", {field_key::authors}},
    {8, u"- %1: Provide the publication year.", {field_key::year}},
    {8, u"- %1: Provide the full journal name only.", {field_key::journal}},
    {8, u"- %1: APA 7th edition reference (single line), include DOI or publisher URL if available.",
        {field_key::reference}},
    {8, u"- %1: Summarise the purpose and principal contributions.", {field_key::summary}},
    {8,
        u"- %1: Extract only research gaps that the authors explicitly state or clearly frame as "
        u"missing knowledge, unresolved questions, or underexplored relationships.",
        {field_key::identified_research_gaps}},
    {12,
        u"If no gaps are explicitly stated, you may infer gaps ONLY when the authors directly link a limitation or "
        u"future research direction to a specific absence in theory, evidence, population, or method."},
    {12,
        u"Do NOT list generic limitations, routine calls for future research, or vague statements that do not clearly "
        u"constitute a research gap."},
    {8, u"- %1: Summarise the central research problem(s) or aim(s).", {field_key::research_problem}},
    {8, u"- %1: ", {field_key::theories_frameworks}},
    {12, u"• Include named theories, frameworks, and models"},
    {12, u"• Only include “approach/lens/paradigm” if it’s named"},
    {12, u"• Exclude generic phrases like “conceptual framework”"},
    {12, u"• If none: return Not explicitly stated"},
    {8,
        u"- %1: Provide ONLY key constructs/concepts analysed/measured/tested (nouns only), "
        u"separated by semicolons.",
        {field_key::key_constructs_concepts}},
    {8, u"- %1: Summarise methodology in academic style. ", {field_key::methodology}},
    {12,
        u"• If empirical: state (in order) study design (e.g., cross-sectional, longitudinal, multilevel), sample and "
        u"N, key measures/instruments, and main analytic approach (e.g., SEM, HLM, regression). "},
    {12,
        u"• If conceptual/theoretical or a chapter: state the approach (e.g., theory building; conceptual synthesis; "
        u"integrative framework), scope of sources if given (e.g., seminal works; cited traditions), and note "
        u"explicitly that no primary data were collected. "},
    {12,
        u"• If literature review: state review type (systematic; scoping; narrative), inclusion scope/time window if "
        u"reported, and synthesis method."},
    {8, u"- %1:", {field_key::key_findings}},
};

// The lines after the key-findings guidance, before the article text.
constexpr PromptLine CLOSING_LINES[] = {
    {12,
        u"• If empirical: summarise the main empirical results, leading with the most important effect or "
        u"relationship. You may include a single representative statistic when it is essential for understanding the "
        u"strength or direction of a result, but avoid long lists of numbers or repeated values. Keep the focus on "
        u"what the data show, without moving into practical recommendations."},
    {12,
        u"• If conceptual/theoretical or a chapter: summarise the principal theoretical contributions and propositions "
        u"(framework components, defined constructs, theorised relationships or mechanisms, boundary conditions). Do "
        u"not list recommendations and avoid generic value statements."},
    {12,
        u"• If literature review: summarise the principal patterns, themes, or relationships identified across the "
        u"reviewed studies; quantify in general terms where the article does (for example, by indicating when most "
        u"studies report a similar effect). Mention any meta-analytic effect sizes if the article reports them, but "
        u"avoid serial numerics or long lists of statistics."},
    {0, u""},
    {8, u"Journal Article Text:"},
};

// Each profile line is emitted with a "- " prefix, the lines joined by newlines under the STYLE
// PROFILE heading.
constexpr const char16_t *STANDARD_STYLE_PROFILE[] = {
    u"Role: Scholarly integrator—connect explicit results with disciplined links among constructs and methods.",
    u"Voice: Clear, formal academic register suitable for postgraduate students and researchers.",
    u"Density: High. Cover all essential points while remaining readable and controlled.",
    u"Logic: Lead with the substantive claim, then explain context and relationships.",
    u"Inference: Cautious and explicitly signalled; never invent details.",
    u"Numerics: Use descriptive phrasing; avoid lists of coefficients or statistics.",
    u"Key findings: State the main results directly, focusing on relationships and outcomes.",
};

constexpr const char16_t *ADVANCED_STYLE_PROFILE[] = {
    u"Role: Advanced scholarly synthesiser—integrate theory, constructs, methods, and findings into a coherent "
    u"academic account.",
    u"Voice: Formal academic register suitable for doctoral/postdoctoral work; precise but not verbose.",
    u"Density: Very high. Express mechanisms and boundary conditions only when explicitly supported by the text.",
    u"Logic: Show how findings collectively advance understanding, not just what was found.",
    u"Inference: Cautious but integrative; infer only where authors provide evidence, framing, or theoretical "
    u"grounding.",
    u"Numerics: Prefer conceptual interpretation; include a single figure only if essential; avoid serial statistics.",
    u"Key findings: Emphasise mechanisms and interactions without drifting into recommendations.",
};

// %1 is filled with the key-findings field key after the lines are joined.
constexpr const char16_t *STANDARD_KEY_FINDINGS_GUIDANCE[] = {
    u"For `%1`, present the principal findings as clear, declarative academic claims.",
    u"Describe the main relationships or effects reported, preserving conceptual accuracy.",
    u"Avoid recommendations or extended theoretical discussion beyond what is framed as a finding.",
    u"Focus on what the study shows, not what it implies beyond the text.",
};

constexpr const char16_t *ADVANCED_KEY_FINDINGS_GUIDANCE[] = {
    u"For `%1`, provide an integrated academic account of what the findings collectively demonstrate.",
    u"Explain mechanisms, interactions, and boundary conditions only when explicitly stated by the authors.",
    u"Where the authors frame conceptual clarity or theoretical positioning as a finding, include it as part of the "
    u"results.",
    u"Remain grounded in the article’s evidence and claims; avoid recommendations or speculation.",
};

template<std::size_t N> void append_lines(QStringList &out, const PromptLine (&lines)[N])
{
    // Keys are substituted one at a time with QString::arg, each call replacing the lowest
    // remaining %n. For example, with "\"%1\", \"%2\"," and the keys identified_research_gaps and
    // research_problem, the first call fills %1 and the second fills %2, now the lowest, giving
    // eight spaces followed by both quoted keys.
    for (const PromptLine &line : lines) {
        QString text = QStringView(line.text).toString();
        for (const QStringView key : line.keys) {
            if (!key.isEmpty())
                text = text.arg(key);
        }
        // An indent of 0 adds nothing, so the empty separator lines stay empty.
        out << QString(line.indent, QLatin1Char(' ')) + text;
    }
}

template<std::size_t N> QStringList to_list(const char16_t *const (&lines)[N])
{
    QStringList out;
    for (const char16_t *line : lines)
        out << QStringView(line).toString();
    return out;
}

void print_line(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed after each line, so the message appears at once even when stdout is piped and
    // buffered.
    std::fflush(stdout);
}

QStringList split_terms(const QString &text)
{
    QString normalised = text;
    // Commas count as separators as well as semicolons. For example, "A, B; ; C" gives A, B and C,
    // with the blank piece dropped.
    normalised.replace(QLatin1Char(','), QLatin1Char(';'));
    QStringList terms;
    for (const QString &piece : normalised.split(QLatin1Char(';'))) {
        const QString term = piece.trimmed();
        if (!term.isEmpty())
            terms << term;
    }
    return terms;
}

QString json_value_text(const ordered_json &value)
{
    // Strings are taken as text and null becomes a null QString. Numbers, booleans, arrays and
    // objects keep their JSON spelling, so 2021 becomes "2021".
    if (value.is_string())
        return bounded_json::string_text(value.get_ref<const std::string &>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

// The keys of a JSON object are distinct, so the dictionary is built
// without a look-up per key.
ArticleDict to_article_dict(const ordered_json &data)
{
    QList<QPair<QString, QVariant>> items;
    items.reserve(static_cast<qsizetype>(data.size()));
    for (auto it = data.begin(); it != data.end(); ++it)
        items.append({bounded_json::string_text(it.key()), json_value_text(it.value())});
    return ArticleDict::from_distinct_items(std::move(items));
}

ordered_json run_cleanup_passes(const ordered_json &parsed, const QString &capped_text)
{
    // Each pass takes the previous pass's output. The last two pass the theories and constructs
    // fields, together with the capped article text, after the earlier passes have repaired,
    // validated and recovered fields.
    ordered_json data = post_process_article_data(parsed);
    data = repair_article_fields(data, capped_text);
    data = validate_article_fields(data);
    data = recover_theories_from_gpt_fields(data);
    data = enforce_theories_frameworks(data, capped_text);
    data = enforce_key_constructs_concepts(data, capped_text);
    return data;
}

} // namespace

QString cap_text_for_model(const QString &text, const QString &model)
{
    // Every model gets the same cap, counted in code points.
    Q_UNUSED(model)
    if (text::code_point_count(text) <= ARTICLE_TEXT_CAP)
        return text;
    return text::left_code_points(text, ARTICLE_TEXT_CAP);
}

namespace {

// The advanced variants belong to OpenAI's advanced model alone.
QString style_profile(bool advanced)
{
    const QStringList lines = advanced ? to_list(ADVANCED_STYLE_PROFILE) : to_list(STANDARD_STYLE_PROFILE);
    QStringList prefixed;
    for (const QString &line : lines)
        prefixed << QStringLiteral("- ") + line;
    return prefixed.join(QLatin1Char('\n'));
}

QString key_findings_guidance(bool advanced)
{
    const QStringList lines
        = advanced ? to_list(ADVANCED_KEY_FINDINGS_GUIDANCE) : to_list(STANDARD_KEY_FINDINGS_GUIDANCE);
    // The lines are joined first, so a single arg() fills the %1 in the guidance.
    return lines.join(QLatin1Char('\n')).arg(field_key::key_findings);
}

// model names the model in the prompt; advanced picks the variants.
QString build_prompt(const QString &article_text, const QString &model, bool advanced)
{
    const QString eight(8, QLatin1Char(' '));
    const QString twelve(12, QLatin1Char(' '));
    QStringList lines;
    append_lines(lines, HEAD_LINES);
    // The heading names whichever model is passed, also when the standard profile follows.
    lines << eight + QStringLiteral("STYLE PROFILE (model: ") + model + QStringLiteral(")");
    lines << eight + style_profile(advanced);
    append_lines(lines, RULE_LINES);
    lines << twelve + key_findings_guidance(advanced);
    append_lines(lines, CLOSING_LINES);
    // The article text comes last, after the "Journal Article Text:" line, and trailing white
    // space of the whole prompt is trimmed.
    lines << eight + article_text;
    return text::right_trimmed(lines.join(QLatin1Char('\n')));
}

} // namespace

QString style_profile_for_model(const QString &model)
{
    // Chooses the advanced profile by model name alone, whatever service serves it.
    return style_profile(model == ADVANCED_MODEL);
}

QString key_findings_guidance_for_model(const QString &model)
{
    return key_findings_guidance(model == ADVANCED_MODEL);
}

QString analysis_system_message()
{
    return SYSTEM_MESSAGE;
}

QString build_analysis_prompt(const QString &article_text, const QString &model)
{
    // Chooses the advanced variants by model name alone; run_analysis also requires an OpenAI
    // service.
    return build_prompt(article_text, model, model == ADVANCED_MODEL);
}

QString extract_json_from_text(const QString &text)
{
    // Fences are removed at the start or end of any line (MultilineOption), so
    // "```json\n{...}\n```" leaves just the object.
    static const QRegularExpression openingFence(QStringLiteral("^```(?:json)?"), QRegularExpression::MultilineOption);
    static const QRegularExpression closingFence(QStringLiteral("```$"), QRegularExpression::MultilineOption);
    // Only the comma goes: the white space after it stays, also inside a
    // string value.
    static const QRegularExpression commaBeforeBrace(
        QStringLiteral(",(?=\\s*\\})"), QRegularExpression::UseUnicodePropertiesOption);
    const QString empty = QStringLiteral("{}");
    // Empty input returns the empty object at once.
    if (text.isEmpty())
        return empty;

    QString cleaned = text.trimmed();
    cleaned.remove(openingFence);
    cleaned.remove(closingFence);
    cleaned = cleaned.trimmed();

    const qsizetype first = cleaned.indexOf(QLatin1Char('{'));
    const qsizetype last = cleaned.lastIndexOf(QLatin1Char('}'));
    // No object, or braces in the wrong order, yields "{}", which still parses, with no fields.
    if (first < 0 || last < 0 || first >= last)
        return empty;

    // Keeps the text from the first '{' to the last '}'. When opening braces still outnumber
    // closing ones, a single '}' is appended: {"a": {"b": 1} has two openings and one closing and
    // becomes {"a": {"b": 1}}. Braces inside string values are counted too.
    QString candidate = cleaned.mid(first, last - first + 1).trimmed();
    if (candidate.count(QLatin1Char('{')) > candidate.count(QLatin1Char('}')))
        candidate += QLatin1Char('}');
    // A comma before a closing brace is dropped, so {"a": 1, } becomes {"a": 1 }.
    candidate.remove(commaBeforeBrace);
    return candidate;
}

void filter_constructs_against_theories(ArticleDict &article)
{
    static const QStringList roleWords
        = {QStringLiteral("theory"), QStringLiteral("framework"), QStringLiteral("model"), QStringLiteral("paradigm")};
    // Nothing is filtered when either field is empty after trimming, or when theories equals
    // cleanup::NOT_EXPLICITLY_STATED, ignoring case.
    const QString theories = article.text(field_key::theories_frameworks.toString()).trimmed();
    const QString constructs = article.text(field_key::key_constructs_concepts.toString()).trimmed();
    if (theories.isEmpty() || constructs.isEmpty()
        || theories.compare(QLatin1String(cleanup::NOT_EXPLICITLY_STATED), Qt::CaseInsensitive) == 0)
        return;

    QSet<QString> theoryItems;
    for (const QString &item : split_terms(theories))
        theoryItems.insert(item.toLower());

    QStringList kept;
    // A construct is dropped when it equals a theory item (ignoring case) or when its lower-case
    // text contains theory, framework, model or paradigm. For example, with theories "Social
    // Exchange Theory", the constructs "Trust, social exchange theory; Model fit" leave only
    // "Trust".
    for (const QString &term : split_terms(constructs)) {
        const QString lower = term.toLower();
        if (theoryItems.contains(lower))
            continue;
        const bool namesRole = std::any_of(
            roleWords.cbegin(), roleWords.cend(), [&lower](const QString &word) { return lower.contains(word); });
        if (!namesRole)
            kept << term;
    }
    // The kept terms are rejoined with "; ", so commas in the original become semicolons even when
    // nothing is removed.
    article.set(field_key::key_constructs_concepts.toString(), kept.join(QStringLiteral("; ")));
}

namespace {

// The key as the analysis uses it: OpenAI's (a missing or unusable key is
// the key error), a compatible server's own or none.
ChatEndpoint analysis_endpoint(const ModelService &service)
{
    // OpenAIError and its subtypes pass through unchanged; any other failure is rethrown as
    // OpenAIAuthError with the original nested inside it.
    try {
        return service_endpoint(service);
    } catch (const OpenAIError &) {
        throw;
    } catch (const std::exception &) {
        std::throw_with_nested(OpenAIAuthError());
    }
}

// One analysis request with every failure raised (see analyze_text_checked).
ArticleAnalysis run_analysis(
    const ChatEndpoint &endpoint, const ModelService &service, const QString &capped, const ChatClientSettings &client)
{
    ChatCompletionRequest request;
    request.model = service.model;
    // The advanced variants need both an OpenAI service and the advanced model name; a compatible
    // server running a model of that name gets the standard profile.
    request.messages = {{QStringLiteral("system"), analysis_system_message()},
        {QStringLiteral("user"),
            build_prompt(capped, service.model, service.is_openai() && service.model == ADVANCED_MODEL)}};
    request.limit_field = QStringLiteral("max_completion_tokens");
    request.limit = ANALYSIS_MAX_COMPLETION_TOKENS;

    ChatClientSettings settings = client;
    if (!service.is_openai()) {
        // A model on this computer may take minutes; the context length its
        // server states is checked before the text is sent.
        settings.timeout_ms = service.timeout_ms;
        // Adds the estimated tokens of both messages to the full completion allowance. For
        // example, with a stated context of 8192, messages estimated at 400 and 7000 tokens, and
        // an allowance of 1000, needed is 8400 and the request is refused before sending. A
        // context length of 0 or less skips the check.
        const qint64 needed = estimated_tokens(request.messages.at(0).content)
            + estimated_tokens(request.messages.at(1).content) + ANALYSIS_MAX_COMPLETION_TOKENS;
        if (service.context_length > 0 && needed > service.context_length)
            throw ContextLengthError(service.model, service.context_length, 0);
    }

    const ChatCompletionResult answer = create_chat_completion(endpoint, request, settings);
    // The key is kept so that error texts can have it redacted.
    const QString key = endpoint.api_key;
    const QString extracted = extract_json_from_text(answer.content.trimmed());

    // Nesting is bounded here, so the clean-up passes and every
    // serialisation below recurse at most ANSWER_JSON_DEPTH levels.
    ordered_json parsed;
    try {
        parsed = bounded_json::parse_keeping_digits(
            extracted.toStdString(), ANSWER_JSON_DEPTH, {.whole_decimals_as_integers = true});
    } catch (const nlohmann::json::parse_error &e) {
        throw AnalysisAnswerError(
            redact_secrets(QStringLiteral("JSON decode error: ") + QString::fromUtf8(e.what()), key));
    } catch (const JsonTooDeepError &e) {
        throw AnalysisAnswerError(QStringLiteral("JSON decode error: ") + QString::fromUtf8(e.what()));
    }

    ArticleAnalysis analysis;
    // The clean-up passes see the capped text, the same text the model was sent.
    analysis.article = to_article_dict(run_cleanup_passes(parsed, capped));
    filter_constructs_against_theories(analysis.article);
    // Every review key ends up present. A missing or null value becomes an empty string, except
    // theories, which gets cleanup::NOT_EXPLICITLY_STATED, as the prompt asks for that field.
    for (const QString &field : REVIEW_KEYS) {
        if (!analysis.article.contains(field) || analysis.article.value(field).isNull()) {
            const bool theories = field == field_key::theories_frameworks;
            analysis.article.set(field, theories ? QString::fromLatin1(cleanup::NOT_EXPLICITLY_STATED) : QString());
        }
    }
    // tokens_used is the server's reported total, not the estimate made above.
    analysis.tokens_used = answer.total_tokens;
    return analysis;
}

} // namespace

ArticleAnalysis analyze_text_checked(
    const ModelService &chosen, const QString &article_text, const ChatClientSettings &client)
{
    const ChatEndpoint endpoint = analysis_endpoint(chosen);
    // The endpoint is resolved first, so a key error is raised before with_listed_context_length
    // runs.
    const ModelService service = with_listed_context_length(chosen);
    return run_analysis(endpoint, service, cap_text_for_model(article_text, service.model), client);
}

ArticleAnalysis analyze_text_checked(
    const QString &article_text, const QString &model, const ChatClientSettings &client)
{
    return analyze_text_checked(chosen_model_service(model), article_text, client);
}

ArticleAnalysis analyze_text_with_gpt(
    const QString &article_text, const QString &model, const ChatClientSettings &client)
{
    const ModelService chosen = chosen_model_service(model);
    const ChatEndpoint endpoint = analysis_endpoint(chosen);
    const ModelService service = with_listed_context_length(chosen);
    const QString key = endpoint.api_key;
    const QString capped = cap_text_for_model(article_text, service.model);
    // Auth, context-length and no-server-model errors still propagate. An answer error prints its
    // text, and any other failure prints a redacted message naming the service; both return an
    // empty analysis.
    try {
        return run_analysis(endpoint, service, capped, client);
    } catch (const OpenAIAuthError &) {
        throw;
    } catch (const ContextLengthError &) {
        throw;
    } catch (const NoServerModelError &) {
        throw;
    } catch (const AnalysisAnswerError &e) {
        // The parse-error form of this text was already redacted when it was thrown.
        print_line(e.text());
        return {};
    } catch (const std::exception &e) {
        // OpenAI is named as "OpenAI API" and other services by their display name; the whole
        // message passes through redact_secrets with the endpoint key.
        print_line(redact_secrets(QStringLiteral("Error communicating with ")
                + (service.is_openai() ? QStringLiteral("OpenAI API") : service.display_name()) + QStringLiteral(": ")
                + QString::fromUtf8(e.what()),
            key));
        return {};
    }
}

} // namespace pelorin
