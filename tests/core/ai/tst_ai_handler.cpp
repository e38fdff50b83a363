// The article analysis: the exact request, the text cap, the JSON extraction,
// the constructs filter and the outcome of every failure.

#include "ai/ai_handler.h"
#include "ai/api_key_text.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "chat_requests.h"
#include "fake_openai_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace pelorin;
using pelorin::testing::FakeResponse;

namespace {

const QString TEST_KEY = QStringLiteral("sk-analysis-key");
const ChatClientSettings QUICK_CLIENT {5000, 1, 0};

// The whole user message; @ARTICLE@ stands for the article text, and the
// model's name, style profile and key-findings rule fill the other marks.
const QString PROMPT_TEMPLATE = QStringLiteral(
    R"PROMPT(You are extracting metadata from an academic PDF.

        STYLE PROFILE (model: @MODEL@)
        @STYLE@

        Return a single VALID JSON object with EXACTLY these keys:
        "title", "authors", "year", "journal", "reference", "summary",
        "identified_research_gaps", "research_problem",
        "theories_frameworks", "key_constructs_concepts",
        "methodology", "key_findings".

        General rules:
        - Write each textual field in formal academic prose, suitable for peer-reviewed publication, preserving technical nuance and avoiding simplification.
        - Return only raw JSON. Do not include markdown, code fences, comments, or explanations.
        - Do not fabricate missing data. If a field is not explicitly present, output "" (empty string).
        - For all textual fields, write in continuous prose rather than lists; do not use bullet points, numbered lists, or section headings in the output.
        - Use clear, straightforward academic phrasing rather than overly complex sentence structures so the text is easy for a student or researcher to paraphrase.
        - "year" must be a 4-digit publication year (1900–2035).
        - "journal" must contain only the journal name (no volume/issue/pages).
        - "authors" must list all authors in order, separated by commas.
        - "theories_frameworks" must list the named theories, frameworks, paradigms, lenses, architectures, doctrines, or models that guide or organise the paper.
            Include items even if the authors do not literally say "theory" when the paper clearly uses the item as an organising approach or sets inclusion/boundary criteria (for example: "approach", "foundation", "paradigm", "lens", "architecture", "doctrine", "we define X as...", "criteria", "includes only...").
            Exclude constructs/variables that are measured (scales/items/alpha), outcomes, settings, populations, methods, and background topics.
            Use nouns only, separated by semicolons.
            If none qualify, output "Not explicitly stated".
        - "key_constructs_concepts" must list ONLY the core constructs/concepts analysed, measured, modelled, or tested in the study.
            Include independent/dependent variables and central concepts (for example, Psychological Capital; Safety Culture; LMX).
            Exclude population labels, sectors, and methods.
            Use nouns only, separated by semicolons. Do not describe or explain them.

        Field-specific rules:
        - document_type: Before writing, infer the article type: {empirical study | conceptual/theoretical piece | literature review | commentary}. Use this to tailor methodology and key_findings as below. Do not output this field.
        - title: Provide the exact title.
        - authors: List all authors in order, as written in the text.
        - year: Provide the publication year.
        - journal: Provide the full journal name only.
        - reference: APA 7th edition reference (single line), include DOI or publisher URL if available.
        - summary: Summarise the purpose and principal contributions.
        - identified_research_gaps: Extract only research gaps that the authors explicitly state or clearly frame as missing knowledge, unresolved questions, or underexplored relationships.
            If no gaps are explicitly stated, you may infer gaps ONLY when the authors directly link a limitation or future research direction to a specific absence in theory, evidence, population, or method.
            Do NOT list generic limitations, routine calls for future research, or vague statements that do not clearly constitute a research gap.
        - research_problem: Summarise the central research problem(s) or aim(s).
        - theories_frameworks: 
            • Include named theories, frameworks, and models
            • Only include “approach/lens/paradigm” if it’s named
            • Exclude generic phrases like “conceptual framework”
            • If none: return Not explicitly stated
        - key_constructs_concepts: Provide ONLY key constructs/concepts analysed/measured/tested (nouns only), separated by semicolons.
        - methodology: Summarise methodology in academic style. 
            • If empirical: state (in order) study design (e.g., cross-sectional, longitudinal, multilevel), sample and N, key measures/instruments, and main analytic approach (e.g., SEM, HLM, regression). 
            • If conceptual/theoretical or a chapter: state the approach (e.g., theory building; conceptual synthesis; integrative framework), scope of sources if given (e.g., seminal works; cited traditions), and note explicitly that no primary data were collected. 
            • If literature review: state review type (systematic; scoping; narrative), inclusion scope/time window if reported, and synthesis method.
        - key_findings:
            @FINDINGS@
            • If empirical: summarise the main empirical results, leading with the most important effect or relationship. You may include a single representative statistic when it is essential for understanding the strength or direction of a result, but avoid long lists of numbers or repeated values. Keep the focus on what the data show, without moving into practical recommendations.
            • If conceptual/theoretical or a chapter: summarise the principal theoretical contributions and propositions (framework components, defined constructs, theorised relationships or mechanisms, boundary conditions). Do not list recommendations and avoid generic value statements.
            • If literature review: summarise the principal patterns, themes, or relationships identified across the reviewed studies; quantify in general terms where the article does (for example, by indicating when most studies report a similar effect). Mention any meta-analytic effect sizes if the article reports them, but avoid serial numerics or long lists of statistics.

        Journal Article Text:
        @ARTICLE@)PROMPT");

QString prompt_for(const QString &model, const QString &style, const QString &findings)
{
    QString prompt = PROMPT_TEMPLATE;
    return prompt.replace(QStringLiteral("@MODEL@"), model)
        .replace(QStringLiteral("@STYLE@"), style)
        .replace(QStringLiteral("@FINDINGS@"), findings);
}

const QString STANDARD_PROMPT = prompt_for(QStringLiteral("gpt-5.1-chat-latest"),
    QStringLiteral(
        R"STYLE(- Role: Scholarly integrator—connect explicit results with disciplined links among constructs and methods.
- Voice: Clear, formal academic register suitable for postgraduate students and researchers.
- Density: High. Cover all essential points while remaining readable and controlled.
- Logic: Lead with the substantive claim, then explain context and relationships.
- Inference: Cautious and explicitly signalled; never invent details.
- Numerics: Use descriptive phrasing; avoid lists of coefficients or statistics.
- Key findings: State the main results directly, focusing on relationships and outcomes.)STYLE"),
    QStringLiteral(
        R"FINDINGS(For `key_findings`, present the principal findings as clear, declarative academic claims.
Describe the main relationships or effects reported, preserving conceptual accuracy.
Avoid recommendations or extended theoretical discussion beyond what is framed as a finding.
Focus on what the study shows, not what it implies beyond the text.)FINDINGS"));

const QString ADVANCED_PROMPT = prompt_for(QStringLiteral("gpt-5.2-chat-latest"),
    QStringLiteral(
        R"STYLE(- Role: Advanced scholarly synthesiser—integrate theory, constructs, methods, and findings into a coherent academic account.
- Voice: Formal academic register suitable for doctoral/postdoctoral work; precise but not verbose.
- Density: Very high. Express mechanisms and boundary conditions only when explicitly supported by the text.
- Logic: Show how findings collectively advance understanding, not just what was found.
- Inference: Cautious but integrative; infer only where authors provide evidence, framing, or theoretical grounding.
- Numerics: Prefer conceptual interpretation; include a single figure only if essential; avoid serial statistics.
- Key findings: Emphasise mechanisms and interactions without drifting into recommendations.)STYLE"),
    QStringLiteral(
        R"FINDINGS(For `key_findings`, provide an integrated academic account of what the findings collectively demonstrate.
Explain mechanisms, interactions, and boundary conditions only when explicitly stated by the authors.
Where the authors frame conceptual clarity or theoretical positioning as a finding, include it as part of the results.
Remain grounded in the article’s evidence and claims; avoid recommendations or speculation.)FINDINGS"));

// Redirects standard output into a temporary file while it exists. Log
// messages are silenced meanwhile (the test logger would print them there).
class StdoutCapture
{
public:
    StdoutCapture()
    {
        m_previousHandler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        m_file.open();
        std::fflush(stdout);
        // The saved copy of the original standard-output descriptor lets restore() point
        // descriptor 1 back at the real output.
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    // Restores output even if text() was never called; restore() is guarded, so running it again
    // after text() does nothing.
    ~StdoutCapture() { restore(); }
    // Restores first, so every byte printed so far has been flushed into the file and later
    // test-logger output goes to the real standard output. It then reads the file from the start
    // through a fresh handle opened by name.
    QString text()
    {
        restore();
        QFile in(m_file.fileName());
        in.open(QIODevice::ReadOnly);
        return QString::fromUtf8(in.readAll());
    }

private:
    // Flushes, puts the saved descriptor back on standard output, closes the copy and reinstalls
    // the previous message handler.
    void restore()
    {
        // A negative m_saved means output was already restored, so a second call, such as the
        // destructor after text(), returns at once.
        if (m_saved < 0)
            return;
        // Flushes again so output still buffered in stdio lands in the file, not in the restored
        // terminal.
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        // Marking the state as restored makes restore() idempotent.
        m_saved = -1;
        qInstallMessageHandler(m_previousHandler);
    }
    // The handler that was active before capture began; it is put back on restore.
    QtMessageHandler m_previousHandler = nullptr;
    // Holds the captured bytes; it is removed when the capture object is destroyed.
    QTemporaryFile m_file;
    // A copy of the original standard-output descriptor, or -1 when nothing is being redirected.
    int m_saved = -1;
};

// Indented output spreads the object over several lines, so extraction and parsing must cope with
// line breaks inside the answer.
QString json_answer(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Has all twelve review keys. The constructs list mixes a comma and semicolons, and includes
// "Social Exchange Theory", which is already among the theories, and "Measurement Model". The
// filter reduces it to "Work Engagement; Burnout".
QJsonObject full_answer()
{
    return {
        {QStringLiteral("title"), QStringLiteral("Burnout at Work")},
        {QStringLiteral("authors"), QStringLiteral("A. Smith, B. Jones")},
        {QStringLiteral("year"), QStringLiteral("2019")},
        {QStringLiteral("journal"), QStringLiteral("Journal of Occupational Health")},
        {QStringLiteral("reference"), QStringLiteral("Smith, A., & Jones, B. (2019). Burnout at Work.")},
        {QStringLiteral("summary"), QStringLiteral("Examines burnout.")},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Few longitudinal studies.")},
        {QStringLiteral("research_problem"), QStringLiteral("Why nurses burn out.")},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Social Exchange Theory; Job Demands-Resources Model")},
        {QStringLiteral("key_constructs_concepts"),
            QStringLiteral("Work Engagement, Burnout; Social Exchange Theory; Measurement Model")},
        {QStringLiteral("methodology"), QStringLiteral("Survey of 300 nurses.")},
        {QStringLiteral("key_findings"), QStringLiteral("Engagement lowers burnout.")},
    };
}

} // namespace

// Lets QFETCH and addColumn carry FakeResponse values and lists of them in the data-driven rows.
Q_DECLARE_METATYPE(pelorin::testing::FakeResponse)
Q_DECLARE_METATYPE(QList<pelorin::testing::FakeResponse>)

class TestAiHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The fake server is started once for the whole case; if it fails to start, every test is
    // skipped.
    void initTestCase() { QVERIFY(m_ai.start()); }
    // Runs before each test: resets the fixture, then stores the analysis key so each request can
    // carry it.
    void init()
    {
        m_ai.reset();
        // The key lives in the fixture's credential store, not in the environment; the tests that
        // follow read it back from the Authorization header.
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, TEST_KEY);
    }
    // Stops the fake server after the last test.
    void cleanupTestCase() { m_ai.stop(); }

    // Each model name maps to the model actually sent and its prompt. An unknown legacy name such
    // as "gpt-4" falls back to the standard model and the standard prompt.
    void request_isExactForEachModel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("sentModel");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("standard") << DEFAULT_MODEL << DEFAULT_MODEL << STANDARD_PROMPT;
        QTest::newRow("advanced") << ADVANCED_MODEL << ADVANCED_MODEL << ADVANCED_PROMPT;
        QTest::newRow("legacy name becomes standard") << QStringLiteral("gpt-4") << DEFAULT_MODEL << STANDARD_PROMPT;
    }

    void request_isExactForEachModel()
    {
        QFETCH(QString, model);
        QFETCH(QString, sentModel);
        QFETCH(QString, prompt);
        // The answer reports 900 used tokens; tokens_used must pass that figure through unchanged.
        m_ai.server->enqueue(FakeResponse::success(json_answer(full_answer()), 900));

        // The article ends with blank lines and spaces. The expected prompt holds the trimmed
        // text, so trailing white space is dropped before substitution.
        const ArticleAnalysis result
            = analyze_text_with_gpt(QStringLiteral("Short article about burnout.\n\n  "), model, QUICK_CLIENT);
        QCOMPARE(result.tokens_used, 900);

        QCOMPARE(m_ai.server->request_count(), 1);
        const testing::RecordedRequest request = m_ai.server->requests().first();
        // The header is "Bearer " followed by the stored key exactly as written.
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer ") + TEST_KEY.toUtf8());
        const testing::SentChat chat = testing::sent_chat(request);
        // An exact key list means the request body carries no parameter other than these three,
        // such as a temperature.
        QCOMPARE(chat.keys,
            (QStringList {
                QStringLiteral("max_completion_tokens"), QStringLiteral("messages"), QStringLiteral("model")}));
        QCOMPARE(chat.model, sentModel);
        // The completion limit is 1100 tokens for every model in these rows.
        QCOMPARE(testing::sent_limit(request, QStringLiteral("max_completion_tokens")), 1100);
        QCOMPARE(chat.messages.size(), 2);
        // The system message is fixed text and is the same for both models.
        QCOMPARE(chat.messages.at(0),
            (QJsonObject {{QStringLiteral("role"), QStringLiteral("system")},
                {QStringLiteral("content"),
                    QStringLiteral("You must output a single valid JSON object with the specified keys "
                                   "and nothing else. Follow the STYLE PROFILE strictly for tone, "
                                   "register, and interpretive depth.")}}));
        QCOMPARE(chat.role(1), QStringLiteral("user"));
        // Only the article mark is left to fill, with the trimmed article, which is exactly what
        // the server must have received.
        const QString expected
            = QString(prompt).replace(QStringLiteral("@ARTICLE@"), QStringLiteral("Short article about burnout."));
        QCOMPARE(chat.content(1), expected);
    }

    // The cap counts Unicode characters, not UTF-16 units, so a surrogate pair is never split and
    // counts as one.
    void capText_countsCharactersNotUnits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString face = QStringLiteral("\U0001F600"); // one character, two UTF-16 units
        // Exactly ARTICLE_TEXT_CAP characters, which must come back unchanged.
        const QString exact = QString(ARTICLE_TEXT_CAP, QLatin1Char('a'));
        QTest::newRow("exactly at the cap") << exact << exact;
        // One character past the cap loses only that last character, "b".
        QTest::newRow("one over the cap") << exact + QStringLiteral("b") << exact;
        // Face, cap-2 x's and "zy" make cap+1 characters but cap+2 units. Keeping cap characters
        // drops only the final "y", so face, x's and "z" remain, which is cap+1 units.
        QTest::newRow("surrogate pair counts once") << face + QString(ARTICLE_TEXT_CAP - 2, QLatin1Char('x'))
                + QStringLiteral("zy") << face + QString(ARTICLE_TEXT_CAP - 2, QLatin1Char('x')) + QStringLiteral("z");
    }

    // Both models share the same cap, so one expected value serves both calls.
    void capText_countsCharactersNotUnits()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(cap_text_for_model(text, DEFAULT_MODEL), expected);
        QCOMPARE(cap_text_for_model(text, ADVANCED_MODEL), expected);
    }

    // The long article is cut at the cap before it is put in the prompt, and the tail never
    // reaches the server.
    void longArticle_sendsOnlyItsFirstCharacters()
    {
        m_ai.server->enqueue(FakeResponse::success(json_answer(full_answer())));
        // 30000 characters; the cap ends on "end", followed by spaces and more text.
        const QString head = QString(ARTICLE_TEXT_CAP - 5, QLatin1Char('x')) + QStringLiteral("end  ");
        analyze_text_with_gpt(head + QString(6000, QLatin1Char('~')), DEFAULT_MODEL, QUICK_CLIENT);
        const QString sent = testing::sent_chat(m_ai.server->requests().first()).content(1);
        // The template places the article after a line break and eight spaces. The sent text must
        // end there with the trimmed head, ending in "end".
        QVERIFY(sent.endsWith(QStringLiteral("Journal Article Text:\n        ") + head.trimmed()));
        // None of the 6000 "~" characters after the cap may appear in the prompt.
        QVERIFY(!sent.contains(QLatin1Char('~')));
    }

    // Each row pairs a raw model answer with the object text that extraction must return.
    void extractJson_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        // An empty answer yields "{}", so the parse that follows still gets an object.
        QTest::newRow("empty") << QString() << QStringLiteral("{}");
        QTest::newRow("bare object") << QStringLiteral("{\"a\": 1}") << QStringLiteral("{\"a\": 1}");
        // Code fences, with or without a language tag, are stripped around the object.
        QTest::newRow("fenced json block")
            << QStringLiteral("```json\n{\"a\": 1}\n```") << QStringLiteral("{\"a\": 1}");
        QTest::newRow("fenced block without language")
            << QStringLiteral("```\n{\"a\": 1}\n```") << QStringLiteral("{\"a\": 1}");
        // Text before the first "{" and after the last "}" is dropped, and nested braces survive.
        QTest::newRow("commentary around the object")
            << QStringLiteral("Here is the JSON:\n{\"a\": {\"b\": 2}}\nHope this helps!")
            << QStringLiteral("{\"a\": {\"b\": 2}}");
        // Only the comma goes; the white space after it stays.
        QTest::newRow("trailing comma before the brace")
            << QStringLiteral("{\"a\": 1,\n  \"b\": 2,\n}") << QStringLiteral("{\"a\": 1,\n  \"b\": 2\n}");
        // A comma followed by a closing brace is removed even inside a string value, as this row
        // pins down.
        QTest::newRow("comma and brace inside a string")
            << QStringLiteral("{\"a\": \"x, }\"}") << QStringLiteral("{\"a\": \"x }\"}");
        // Only the comma is removed; the tab, carriage return and line feed between it and the
        // brace stay.
        QTest::newRow("tab and line break after the comma stay")
            << QStringLiteral("{\"a\": \"x,\t\r\n}\"}") << QStringLiteral("{\"a\": \"x\t\r\n}\"}");
        // Every trailing comma goes, at each nesting level.
        QTest::newRow("several trailing commas")
            << QStringLiteral("{\"a\": {\"b\": 2, }, }") << QStringLiteral("{\"a\": {\"b\": 2 } }");
        // With no "}" anywhere there is nothing to extract, so the result is "{}" rather than a
        // repaired object.
        QTest::newRow("cut off before any closing brace")
            << QStringLiteral("{\"title\": \"Burnout") << QStringLiteral("{}");
        // Text from the first "{" to the last "}" leaves one brace open, and extraction appends
        // the missing "}".
        QTest::newRow("cut off inside a nested object")
            << QStringLiteral("{\"a\": {\"b\": 1}") << QStringLiteral("{\"a\": {\"b\": 1}}");
        QTest::newRow("no object at all") << QStringLiteral("I cannot help with that.") << QStringLiteral("{}");
        // A "}" that comes before the first "{" gives no object, hence "{}".
        QTest::newRow("braces in the wrong order") << QStringLiteral("} then {") << QStringLiteral("{}");
    }

    void extractJson()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        // Only the extraction step is under test here; no request is made.
        QCOMPARE(extract_json_from_text(answer), expected);
    }

    // Values keep their form: a whole number becomes its digits however it
    // is written, big numbers keep every digit, text keeps a leading U+FEFF.
    void answerValues_keepTheirForm_data()
    {
        // Raw JSON text placed as the value of "reference" in the answer.
        QTest::addColumn<QString>("json"); // the value of "reference" as the answer writes it
        QTest::addColumn<QString>("expected");
        // 2020.0 has no fraction, so it becomes the integer digits "2020".
        QTest::newRow("whole decimal") << QStringLiteral("2020.0") << QStringLiteral("2020");
        // 2.02E+3 is 2020 and is written without exponent or decimal point.
        QTest::newRow("whole by its exponent") << QStringLiteral("2.02E+3") << QStringLiteral("2020");
        QTest::newRow("negative whole decimal") << QStringLiteral("-15.00") << QStringLiteral("-15");
        QTest::newRow("a fraction stays") << QStringLiteral("2020.5") << QStringLiteral("2020.5");
        // A whole decimal beyond 64 bits still loses only its ".0" and keeps every digit.
        QTest::newRow("whole decimal beyond 64 bits")
            << QStringLiteral("12345678901234567890123.0") << QStringLiteral("12345678901234567890123");
        QTest::newRow("integer beyond 64 bits")
            << QStringLiteral("12345678901234567890123") << QStringLiteral("12345678901234567890123");
        // A list becomes its elements joined with ", ", each number normalised on its own: 2.50
        // becomes 2.5 and 3e0 becomes 3.
        QTest::newRow("whole decimals in a list") << QStringLiteral("[1.0, 2.50, 3e0]") << QStringLiteral("1, 2.5, 3");
        // A leading U+FEFF is kept whether the answer escapes it or writes it raw, including at
        // the start of a list element.
        QTest::newRow("escaped U+FEFF first")
            << QStringLiteral("\"\\ufeffSmith (2020)\"") << QStringLiteral(u"\uFEFFSmith (2020)");
        QTest::newRow("raw U+FEFF first")
            << QStringLiteral(u"\"\uFEFFSmith (2020)\"") << QStringLiteral(u"\uFEFFSmith (2020)");
        QTest::newRow("U+FEFF first in a list element")
            << QStringLiteral(u"[\"\uFEFFA\", \"B\"]") << QStringLiteral(u"\uFEFFA, B");
    }

    // The answer also writes "year" as 2019.0, so the year check covers a whole decimal in another
    // field.
    void answerValues_keepTheirForm()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        m_ai.server->enqueue(FakeResponse::success(
            QStringLiteral("{\"title\": \"T\", \"reference\": ") + json + QStringLiteral(", \"year\": 2019.0}")));
        const ArticleAnalysis result = analyze_text_with_gpt(QStringLiteral("text"), DEFAULT_MODEL, QUICK_CLIENT);
        QCOMPARE(result.article.text(QStringLiteral("reference")), expected);
        QCOMPARE(result.article.text(QStringLiteral("year")), QStringLiteral("2019"));
    }

    // An answer with many keys (a hostile service, well under the size
    // ceiling) keeps all of them, in order, the last value of a repeated key
    // in its first place.
    void answerWithManyKeys_keepsEveryKeyInOrder()
    {
        // The answer holds "title", k0 to k49999 and then "title" again: 50002 keys with one
        // repeated.
        QString answer = QStringLiteral("{\"title\": \"First\"");
        for (int i = 0; i < 50000; ++i)
            answer += QStringLiteral(", \"k%1\": %2").arg(i).arg(i);
        answer += QStringLiteral(", \"title\": \"Last\"}");
        m_ai.server->enqueue(FakeResponse::success(answer));
        const ArticleAnalysis result = analyze_text_with_gpt(QStringLiteral("text"), DEFAULT_MODEL, QUICK_CLIENT);
        const QStringList keys = result.article.keys();
        // title plus k0 to k49999 fill positions 0 to 50000. The eleven review keys missing from
        // the answer are then added, giving 50000 + REVIEW_KEYS.size().
        QCOMPARE(keys.size(), 50000 + REVIEW_KEYS.size());
        QCOMPARE(keys.first(), QStringLiteral("title"));
        QCOMPARE(keys.at(50000), QStringLiteral("k49999"));
        // The second "title" wins its value but keeps the first key's position at index 0.
        QCOMPARE(result.article.text(QStringLiteral("title")), QStringLiteral("Last"));
        // A numeric value is stored as its text, here "123".
        QCOMPARE(result.article.text(QStringLiteral("k123")), QStringLiteral("123"));
    }

    // The same JSON wrapped in chatter and a fence must give exactly the fields the bare JSON
    // gives.
    void fencedAnswer_givesTheSameFieldsAsBareJson()
    {
        const QString bare = json_answer(full_answer());
        m_ai.server->enqueue(FakeResponse::success(bare, 10));
        m_ai.server->enqueue(
            FakeResponse::success(QStringLiteral("Sure!\n```json\n") + bare + QStringLiteral("\n```\n"), 10));
        const ArticleAnalysis plain = analyze_text_with_gpt(QStringLiteral("text"), DEFAULT_MODEL, QUICK_CLIENT);
        const ArticleAnalysis fenced = analyze_text_with_gpt(QStringLiteral("text"), DEFAULT_MODEL, QUICK_CLIENT);
        // Guards the comparison below, which would otherwise pass trivially if both parses came
        // back empty.
        QVERIFY(!plain.article.isEmpty());
        QCOMPARE(fenced.article, plain.article);
        QCOMPARE(plain.article.text(QStringLiteral("title")), QStringLiteral("Burnout at Work"));
        // The constructs lose the theory named in the theories and the "... Model" term.
        QCOMPARE(
            plain.article.text(QStringLiteral("key_constructs_concepts")), QStringLiteral("Work Engagement; Burnout"));
    }

    // The answer's own key order is kept, the extra "doi" key stays in its place, and the trailing
    // comma before the final brace is tolerated.
    void answerKeyOrder_isKept_andExtraKeysStay()
    {
        const QString answer = QStringLiteral(
            "{\"summary\": \"S.\", \"title\": \"T\", \"doi\": \"10.1/x\", \"authors\": \"A\", \"year\": \"2020\", "
            "\"journal\": \"Journal of Tests\", \"reference\": \"R\", \"identified_research_gaps\": \"G\", "
            "\"research_problem\": \"P\", \"theories_frameworks\": \"Role Theory\", "
            "\"key_constructs_concepts\": \"Trust\", \"methodology\": \"M\", \"key_findings\": \"F\",}");
        m_ai.server->enqueue(FakeResponse::success(answer, 5));
        const ArticleAnalysis result = analyze_text_with_gpt(QStringLiteral("text"), DEFAULT_MODEL, QUICK_CLIENT);
        QCOMPARE(result.article.keys(),
            (QStringList {QStringLiteral("summary"), QStringLiteral("title"), QStringLiteral("doi"),
                QStringLiteral("authors"), QStringLiteral("year"), QStringLiteral("journal"),
                QStringLiteral("reference"), QStringLiteral("identified_research_gaps"),
                QStringLiteral("research_problem"), QStringLiteral("theories_frameworks"),
                QStringLiteral("key_constructs_concepts"), QStringLiteral("methodology"),
                QStringLiteral("key_findings")}));
        // Keys outside the review set keep their values too.
        QCOMPARE(result.article.text(QStringLiteral("doi")), QStringLiteral("10.1/x"));
        QCOMPARE(result.tokens_used, 5);
    }

    // Each row names the responses served in order, the client time-out in milliseconds, the
    // expected outcome, the printed line and the expected request count.
    void failures_data()
    {
        QTest::addColumn<QList<FakeResponse>>("answers");
        QTest::addColumn<int>("timeoutMs");
        // "empty" means no fields and zero tokens. "fields" means every review key is present but
        // blank.
        QTest::addColumn<QString>("outcome"); // "auth", "empty", "fields" (twelve keys, empty title), "ok"
        // printed is checked as a prefix of the whole captured output, printedHolds as a substring
        // of it.
        QTest::addColumn<QString>("printed"); // start of the standard-output line ("" for none)
        QTest::addColumn<QString>("printedHolds");
        QTest::addColumn<int>("requests");
        using L = QList<FakeResponse>;
        // The prefix of the line printed for transport and service failures.
        const QString comms = QStringLiteral("Error communicating with OpenAI API: ");
        const QString ok = json_answer(full_answer());

        // A rejected key raises OpenAIAuthError after a single request, with no retry and nothing
        // printed.
        QTest::newRow("rejected key") << L {FakeResponse::auth_error()} << 5000 << QStringLiteral("auth") << QString()
                                      << QString() << 1;
        // A 429 response is retried, and the second answer succeeds silently.
        QTest::newRow("429 then success") << L {FakeResponse::rate_limited(), FakeResponse::success(ok)} << 5000
                                          << QStringLiteral("ok") << QString() << QString() << 2;
        // A server error is retried once. After the second 500 the printed line names the status,
        // and the result is empty.
        QTest::newRow("500 twice") << L {FakeResponse::server_error(), FakeResponse::server_error()} << 5000
                                   << QStringLiteral("empty") << comms << QStringLiteral("500") << 2;
        // Each attempt waits 3000 ms against a 300 ms time-out, so both attempts time out and the
        // printed line says so.
        QTest::newRow("time-out after the retry") << L {FakeResponse::slow(3000), FakeResponse::slow(3000)} << 300
                                                  << QStringLiteral("empty") << comms << QStringLiteral("timeout") << 2;
        // A body that is not a valid response is not retried: one request, empty result.
        QTest::newRow("malformed body") << L {FakeResponse::malformed()} << 5000 << QStringLiteral("empty") << comms
                                        << QString() << 1;
        QTest::newRow("no choices") << L {FakeResponse::empty_choices()} << 5000 << QStringLiteral("empty") << comms
                                    << QStringLiteral("no choices") << 1;
        // Unquoted keys give an object-shaped answer that fails to parse. It is reported as a JSON
        // decode error, not a network error, and is not retried.
        QTest::newRow("object that is not JSON")
            << L {FakeResponse::success(QStringLiteral("{title: Burnout}"))} << 5000 << QStringLiteral("empty")
            << QStringLiteral("JSON decode error: ") << QString() << 1;
        // An empty or absent answer is not a failure. It still yields every review key, each
        // blank, with nothing printed.
        QTest::newRow("empty answer") << L {FakeResponse::success(QString())} << 5000 << QStringLiteral("fields")
                                      << QString() << QString() << 1;
        QTest::newRow("absent content") << L {FakeResponse::success_without_content()} << 5000
                                        << QStringLiteral("fields") << QString() << QString() << 1;
        // An answer truncated mid-string extracts to "{}", and so also yields the blank review
        // keys.
        QTest::newRow("answer cut off by the token limit")
            << L {FakeResponse::success(QStringLiteral("{\"title\": \"Burnout at Wo"))} << 5000
            << QStringLiteral("fields") << QString() << QString() << 1;

        // Hostile connections: each attempt is one request on the wire, and an
        // answer cut short is a connection failure that the retry covers.
        QTest::newRow("reset after the request, twice")
            << L {FakeResponse::dropped(), FakeResponse::dropped()} << 5000 << QStringLiteral("empty") << comms
            << QStringLiteral("Connection error") << 2;
        // A connection closed without an answer counts as a connection error and is retried once,
        // like a reset.
        QTest::newRow("closed after the request, twice")
            << L {FakeResponse::closed(), FakeResponse::closed()} << 5000 << QStringLiteral("empty") << comms
            << QStringLiteral("Connection error") << 2;
        QTest::newRow("partial status line then reset, twice")
            << L {FakeResponse::reset_after("HTTP/1.1 2"), FakeResponse::reset_after("HTTP/1.1 2")} << 5000
            << QStringLiteral("empty") << comms << QStringLiteral("Connection error") << 2;
        // A body cut after the headers fails the first attempt, and the retry's whole answer then
        // succeeds.
        QTest::newRow("cut after the headers, then whole")
            << L {FakeResponse::cut_short(FakeResponse::Cut::AfterHeaders, FakeResponse::success(ok)),
                   FakeResponse::success(ok)}
            << 5000 << QStringLiteral("ok") << QString() << QString() << 2;
        QTest::newRow("short body twice")
            << L {FakeResponse::cut_short(FakeResponse::Cut::ShortBody, FakeResponse::success(ok)),
                   FakeResponse::cut_short(FakeResponse::Cut::ShortBody, FakeResponse::success(ok))}
            << 5000 << QStringLiteral("empty") << comms << QStringLiteral("Connection error") << 2;
        // One byte over MAX_ANSWER_BYTES is refused without a retry. The longer time-out leaves
        // room to transfer the large body.
        QTest::newRow("oversized answer")
            << L {FakeResponse::huge(MAX_ANSWER_BYTES + 1)} << 20000 << QStringLiteral("empty") << comms
            << QStringLiteral("larger than 4 MB") << 1;
        QTest::newRow("echoed Authorization header")
            << L {FakeResponse::echoing_authorization(400)} << 5000 << QStringLiteral("empty") << comms
            << QStringLiteral("Authorization: Bearer ***") << 1;
        // 5000 nested arrays exceed the 100-level nesting limit, which is reported as a JSON
        // decode error rather than a crash or a network error.
        QTest::newRow("answer nested thousands of levels")
            << L {FakeResponse::success(QStringLiteral("{\"title\":\"T\",\"summary\":")
                   + QString(5000, QLatin1Char('[')) + QStringLiteral("\"x\"") + QString(5000, QLatin1Char(']'))
                   + QStringLiteral("}"))}
            << 5000 << QStringLiteral("empty") << QStringLiteral("JSON decode error: ")
            << QStringLiteral("nesting deeper than 100 levels") << 1;
    }

    // Serves the row's responses, runs one analysis with the row's time-out, and checks what was
    // thrown, printed, requested and returned.
    void failures()
    {
        QFETCH(QList<FakeResponse>, answers);
        QFETCH(int, timeoutMs);
        QFETCH(QString, outcome);
        QFETCH(QString, printed);
        QFETCH(QString, printedHolds);
        QFETCH(int, requests);
        // The fake server answers each request with the next queued response, so a row lists the
        // attempts in order.
        for (const FakeResponse &answer : answers)
            m_ai.server->enqueue(answer);

        // Stays default-constructed when the call throws, which the auth row relies on.
        ArticleAnalysis result;
        bool authError = false;
        // Captures only what the analysis prints. The QCOMPAREs below run after text() has
        // restored the real output.
        StdoutCapture capture;
        try {
            // The first settings field is the time-out in milliseconds, taken from the row; the
            // rest match QUICK_CLIENT.
            result = analyze_text_with_gpt(QStringLiteral("Article text."), DEFAULT_MODEL, {timeoutMs, 1, 0});
        } catch (const OpenAIAuthError &) {
            authError = true;
        }
        const QString out = capture.text();

        QCOMPARE(authError, outcome == QStringLiteral("auth"));
        QCOMPARE(m_ai.server->request_count(), requests);
        // In every row, including the echoed header, the captured output must never contain the
        // stored key.
        QVERIFY2(!out.contains(TEST_KEY), qPrintable(out));
        if (printed.isEmpty()) {
            // Rows with no printed line demand completely silent standard output.
            QCOMPARE(out, QString());
        } else {
            // The output starts with the expected prefix and ends with a line break, so the
            // message is one or more complete lines.
            QVERIFY2(out.startsWith(printed) && out.endsWith(QLatin1Char('\n')), qPrintable(out));
            QVERIFY2(out.contains(printedHolds), qPrintable(out));
        }
        if (outcome == QStringLiteral("empty")) {
            QVERIFY(result.article.isEmpty());
            QCOMPARE(result.tokens_used, 0);
        } else if (outcome == QStringLiteral("fields")) {
            for (const QString &key : REVIEW_KEYS)
                QVERIFY2(result.article.contains(key), qPrintable(key));
            QCOMPARE(result.article.text(QStringLiteral("title")), QString());
        } else if (outcome == QStringLiteral("ok")) {
            QCOMPARE(result.article.text(QStringLiteral("title")), QStringLiteral("Burnout at Work"));
        }
    }

    // An empty credential store means no key. Only the analysis call runs, and it must raise
    // before any request is made.
    void missingKey_raisesAuthErrorBeforeAnyRequest()
    {
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        try {
            analyze_text_with_gpt(QStringLiteral("text"), DEFAULT_MODEL, QUICK_CLIENT);
            QFAIL("no error raised");
        } catch (const OpenAIAuthError &e) {
            // The outer error always carries the standard authentication message; the specific
            // reason sits in the chained cause.
            QCOMPARE(QString::fromUtf8(e.what()), QString::fromLatin1(OpenAIAuthError::STANDARD_MESSAGE));
            try {
                // Throws the nested cause if e carries one; otherwise it returns and QFAIL reports
                // the missing chain.
                std::rethrow_if_nested(e);
                QFAIL("the cause is not chained");
            } catch (const MissingApiKeyError &cause) {
                QCOMPARE(QString::fromUtf8(cause.what()), NO_KEY_CONFIGURED_MESSAGE);
            }
        }
        QCOMPARE(m_ai.server->request_count(), 0);
    }

    void keyWithALineBreak_raisesAuthErrorBeforeAnyRequest()
    {
        // A key containing CR LF could add a header line. It is refused before any request is
        // made, with the invalid-characters message as the cause.
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-a\r\nX-Injected: 1"));
        try {
            analyze_text_with_gpt(QStringLiteral("text"), DEFAULT_MODEL, QUICK_CLIENT);
            QFAIL("no error raised");
        } catch (const OpenAIAuthError &e) {
            try {
                std::rethrow_if_nested(e);
                QFAIL("the cause is not chained");
            } catch (const std::runtime_error &cause) {
                QCOMPARE(QString::fromUtf8(cause.what()), API_KEY_INVALID_CHARACTERS_MESSAGE);
            }
        }
        QCOMPARE(m_ai.server->request_count(), 0);
    }

    // Valid JSON never fails as a network error: numbers that fit neither a
    // double nor 64 bits keep their digits as text.
    void outOfRangeNumbers_keepTheirDigits()
    {
        // A '9' followed by 399 '8's, 400 digits far beyond the range of a double.
        const QString digits400 = QStringLiteral("9") + QString(399, QLatin1Char('8'));
        // Each field holds a number that overflows a double or 64 bits in a different way.
        // methodology's 2.5 is the ordinary case alongside them.
        m_ai.server->enqueue(FakeResponse::success(
            QStringLiteral("{\"title\": \"T\", \"year\": 1e400, \"authors\": 123456789012345678901234567890, "
                           "\"summary\": [1E+400, -12345678901234567890123], \"reference\": ")
                + digits400 + QStringLiteral(", \"methodology\": 2.5}"),
            4));
        StdoutCapture capture;
        const ArticleAnalysis result
            = analyze_text_with_gpt(QStringLiteral("Article text."), DEFAULT_MODEL, QUICK_CLIENT);
        // Valid JSON prints nothing, even with these numbers.
        QCOMPARE(capture.text(), QString());
        QCOMPARE(result.article.text(QStringLiteral("title")), QStringLiteral("T"));
        QCOMPARE(result.article.text(QStringLiteral("authors")), QStringLiteral("123456789012345678901234567890"));
        QCOMPARE(result.article.text(QStringLiteral("year")), QString()); // no four-digit year in "1e400"
        // Overflowing numbers keep their text as written, so "1E+400" is kept as is while
        // "2.02E+3" earlier became "2020".
        QCOMPARE(result.article.text(QStringLiteral("summary")), QStringLiteral("1E+400, -12345678901234567890123"));
        QCOMPARE(result.article.text(QStringLiteral("reference")), digits400);
        QCOMPARE(result.article.text(QStringLiteral("methodology")), QStringLiteral("2.5"));
        QCOMPARE(result.tokens_used, 4);
    }

    // The analysis must also work when called from a non-main thread while the main thread runs
    // its event loop.
    void workerThread_analysesWhileTheMainThreadSpins()
    {
        m_ai.server->enqueue(FakeResponse::success(json_answer(full_answer()), 77));
        ArticleAnalysis result;
        // The worker writes result; the main thread reads it only after isFinished(), so the two
        // never touch it at once.
        std::unique_ptr<QThread> worker(QThread::create(
            [&result] { result = analyze_text_with_gpt(QStringLiteral("text"), ADVANCED_MODEL, QUICK_CLIENT); }));
        worker->start();
        // QTRY_VERIFY keeps processing the main thread's events while polling, for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        QCOMPARE(result.tokens_used, 77);
        QCOMPARE(result.article.text(QStringLiteral("title")), QStringLiteral("Burnout at Work"));
    }

    // Each row gives the theories, the constructs before filtering and the constructs left
    // afterwards.
    void constructsFilter_data()
    {
        QTest::addColumn<QString>("theories");
        QTest::addColumn<QString>("constructs");
        QTest::addColumn<QString>("expected");
        // "Social Exchange Theory" is dropped because it appears among the theories, and
        // "Measurement Model" because of the role word "Model". The survivors are rejoined with ";
        // ".
        QTest::newRow("theory items and role words go")
            << QStringLiteral("Social Exchange Theory; Job Demands-Resources Model")
            << QStringLiteral("Work Engagement, Burnout; Social Exchange Theory; Measurement Model")
            << QStringLiteral("Work Engagement; Burnout");
        // Theories are split at commas as well as semicolons and compared without case, so "trust"
        // matches "Trust" and is dropped.
        QTest::newRow("theories matched ignoring case, split at commas too") << QStringLiteral(
            "Trust, Role Theory") << QStringLiteral("trust; Commitment") << QStringLiteral("Commitment");
        // A role word counts even inside a longer word: Modelling, Frameworks and Paradigms all
        // remove their items.
        QTest::newRow("role words inside longer words")
            << QStringLiteral("Role Theory")
            << QStringLiteral("Structural Modelling; Frameworks of Care; Paradigms; Job Autonomy")
            << QStringLiteral("Job Autonomy");
        // The marker "not explicitly stated", in any case, turns the filter off. The constructs
        // are returned untouched, comma and "Model" included.
        QTest::newRow("marker theories leave the constructs alone")
            << QStringLiteral("NOT EXPLICITLY STATED") << QStringLiteral("Trust Model, Burnout")
            << QStringLiteral("Trust Model, Burnout");
        QTest::newRow("empty theories leave the constructs alone")
            << QStringLiteral("  ") << QStringLiteral("Trust Model") << QStringLiteral("Trust Model");
        // When every item is removed the field becomes an empty string.
        QTest::newRow("nothing left") << QStringLiteral("Role Theory") << QStringLiteral("Role Theory; Model Fit")
                                      << QString();
    }

    // Runs the filter on an article holding only these two fields, then checks that only the
    // constructs changed.
    void constructsFilter()
    {
        QFETCH(QString, theories);
        QFETCH(QString, constructs);
        QFETCH(QString, expected);
        ArticleDict article;
        article.set(QStringLiteral("theories_frameworks"), theories);
        article.set(QStringLiteral("key_constructs_concepts"), constructs);
        filter_constructs_against_theories(article);
        QCOMPARE(article.text(QStringLiteral("key_constructs_concepts")), expected);
        QCOMPARE(article.text(QStringLiteral("theories_frameworks")), theories);
    }

private:
    // Holds the fake server and the credential store shared by every test; init() resets it before
    // each one.
    testing::FakeOpenAIFixture m_ai;
};

// A main without a GUI is enough, since these tests create no widgets.
QTEST_GUILESS_MAIN(TestAiHandler)
#include "tst_ai_handler.moc"
