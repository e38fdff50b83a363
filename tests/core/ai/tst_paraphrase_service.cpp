// The paraphrase request: exact messages per attempt, the token limit, and
// the retry rule for transient failures.

#include "ai/api_key_text.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "ai/paraphrase_service.h"
#include "chat_requests.h"
#include "fake_openai_fixture.h"

#include <QJsonArray>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace pelorin;
using pelorin::testing::FakeResponse;

Q_DECLARE_METATYPE(pelorin::testing::FakeResponse)
Q_DECLARE_METATYPE(QList<pelorin::testing::FakeResponse>)

namespace {

// The whole system message; @STRATEGY@ stands for the entry point.
const QString PARAPHRASE_SYSTEM = QStringLiteral(R"TEXT(You are an academic and professional writing editor.
Rewrite the input text in a formal scholarly register suitable for peer-reviewed writing.
Preserve meaning, nuance, and technical precision.
Do not add new claims, examples, or references.
Retain all in-text citations exactly as they appear (e.g., (Tarrowe, 2011)); do not alter formatting, author names, or years.
Avoid bullet points and quotation marks.
CRITICAL: Do not mirror the original sentence-by-sentence.
CRITICAL: The first sentence must perform a DIFFERENT rhetorical function than the first sentence of the original text.
CRITICAL: Do NOT begin the paragraph with a definition of the main construct unless the structural strategy explicitly requires it.
CRITICAL: Reorder ideas according to the specified structural strategy, not the original paragraph flow.
CRITICAL: Use a clearly different sentence order and clause grouping than the original text.
CRITICAL: The opening sentence MUST follow the specified structural entry point exactly.
Before responding, ensure the paragraph does not follow the same sentence order or rhetorical flow as the input.
Keep the rewrite roughly similar length (about -15% to +20%).
MANDATORY STRUCTURAL ENTRY POINT: @STRATEGY@
Begin the paragraph according to this entry point, not the original ordering.
Output only the rewritten passage.)TEXT");

ParaphraseSettings quick(int timeout_ms = 5000)
{
    ParaphraseSettings settings;
    settings.client = {timeout_ms, 0, 0};
    settings.pause_min_ms = 0;
    settings.pause_jitter_ms = 0;
    return settings;
}

QString words(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("word");
    return list.join(QStringLiteral(" \n"));
}

} // namespace

class TestParaphraseService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_ai.start()); }
    void init()
    {
        m_ai.reset();
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-para"));
    }
    void cleanupTestCase() { m_ai.stop(); }

    void request_usesTheEntryPointOfTheAttempt_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<QString>("entry");
        const QStringList entries = {
            QStringLiteral("Begin with the applied or contextual setting (context-first)."),
            QStringLiteral("Begin by describing the causal or explanatory mechanism (mechanism-first)."),
            QStringLiteral("Begin with the broader implication or contribution (implication-first)."),
            QStringLiteral("Begin with the problem, tension, or practical challenge the paragraph addresses "
                           "(problem-first)."),
            QStringLiteral("Begin with a relevant example or illustration that sets up the main idea (example-first)."),
        };
        for (int attempt = 0; attempt <= 5; ++attempt)
            QTest::addRow("attempt %d", attempt) << attempt << entries.at(attempt % 5);
        QTest::newRow("attempt -1") << -1 << entries.at(4);
    }

    void request_usesTheEntryPointOfTheAttempt()
    {
        QFETCH(int, attempt);
        QFETCH(QString, entry);
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("Rewritten.")));
        const QString passage = QStringLiteral("  Trust grows (Tarrowe, 2011).\n");
        QCOMPARE(
            paraphrase_text_with_gpt(passage, QStringLiteral("gpt-4"), attempt, quick()), QStringLiteral("Rewritten."));

        const testing::RecordedRequest request = m_ai.server->requests().first();
        const testing::SentChat chat = testing::sent_chat(request);
        QCOMPARE(chat.keys,
            (QStringList {
                QStringLiteral("max_completion_tokens"), QStringLiteral("messages"), QStringLiteral("model")}));
        QCOMPARE(chat.model, DEFAULT_MODEL);
        QCOMPARE(testing::sent_limit(request, QStringLiteral("max_completion_tokens")), 512);
        QCOMPARE(chat.messages.size(), 2);
        QCOMPARE(chat.role(0), QStringLiteral("system"));
        QCOMPARE(chat.content(0), QString(PARAPHRASE_SYSTEM).replace(QStringLiteral("@STRATEGY@"), entry));
        QCOMPARE(chat.role(1), QStringLiteral("user"));
        QCOMPARE(chat.content(1),
            QStringLiteral("Paraphrase the following passage in academic/professional English.\nEnsure the "
                           "rewrite is meaning-equivalent but structurally different, with re-ordered ideas "
                           "where appropriate.\n\n")
                + passage);
    }

    void tokenLimit_data()
    {
        QTest::addColumn<int>("wordCount");
        QTest::addColumn<int>("limit");
        QTest::newRow("10 words") << 10 << 512;
        QTest::newRow("320 words") << 320 << 512;
        QTest::newRow("400 words") << 400 << 640;
        QTest::newRow("500 words") << 500 << 800;
        QTest::newRow("2000 words") << 2000 << 1200;
    }

    void tokenLimit()
    {
        QFETCH(int, wordCount);
        QFETCH(int, limit);
        QCOMPARE(paraphrase_token_limit(words(wordCount)), limit);
    }

    void outcomes_data()
    {
        QTest::addColumn<QList<FakeResponse>>("answers");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("result"); // the paraphrase, or empty when an error is expected
        QTest::addColumn<QStringList>("errorHolds");
        QTest::addColumn<int>("requests");
        using L = QList<FakeResponse>;
        const QString prefix = QStringLiteral("OpenAI error while paraphrasing: ");

        QTest::newRow("quoted answer loses its quotes")
            << L {FakeResponse::success(QStringLiteral("  \"Rewritten text.\"  "))} << 5000
            << QStringLiteral("Rewritten text.") << QStringList() << 1;
        QTest::newRow("rate limit then success")
            << L {FakeResponse::rate_limited(), FakeResponse::success(QStringLiteral("Later."))} << 5000
            << QStringLiteral("Later.") << QStringList() << 2;
        QTest::newRow("overloaded three times")
            << L {FakeResponse::unavailable(), FakeResponse::unavailable(), FakeResponse::unavailable(),
                   FakeResponse::success(QStringLiteral("never"))}
            << 5000 << QString() << QStringList {prefix, QStringLiteral("503")} << 3;
        QTest::newRow("time-outs are transient")
            << L {FakeResponse::slow(3000), FakeResponse::slow(3000), FakeResponse::success(QStringLiteral("Third."))}
            << 300 << QStringLiteral("Third.") << QStringList() << 3;
        QTest::newRow("rejected key fails at once with the service text")
            << L {FakeResponse::auth_error()} << 5000 << QString()
            << QStringList {prefix, QStringLiteral("Incorrect API key provided")} << 1;
        QTest::newRow("server error without a transient word fails at once")
            << L {FakeResponse::server_error()} << 5000 << QString() << QStringList {prefix, QStringLiteral("500")}
            << 1;
        QTest::newRow("white-space answer is not retried")
            << L {FakeResponse::success(QStringLiteral(" \n ")), FakeResponse::success(QStringLiteral("never"))} << 5000
            << QString()
            << QStringList {QStringLiteral("OpenAI error while paraphrasing: OpenAI returned an empty paraphrase.")}
            << 1;
        // A dropped connection is one request on the wire, not a silent resend.
        QTest::newRow("reset after the request")
            << L {FakeResponse::dropped(), FakeResponse::success(QStringLiteral("never"))} << 5000 << QString()
            << QStringList {prefix, QStringLiteral("Connection error")} << 1;
        QTest::newRow("partial status line then reset")
            << L {FakeResponse::reset_after("HTTP/1.1 2"), FakeResponse::success(QStringLiteral("never"))} << 5000
            << QString() << QStringList {prefix, QStringLiteral("Connection error")} << 1;
        // The error box must not show the key that a service echoes back.
        QTest::newRow("rejected key with the Authorization header echoed")
            << L {FakeResponse::echoing_authorization(401)} << 5000 << QString()
            << QStringList {prefix, QStringLiteral("Authorization: Bearer ***")} << 1;
        QTest::newRow("bad request with the Authorization header echoed")
            << L {FakeResponse::echoing_authorization(400)} << 5000 << QString()
            << QStringList {prefix, QStringLiteral("Authorization: Bearer ***")} << 1;
    }

    void outcomes()
    {
        QFETCH(QList<FakeResponse>, answers);
        QFETCH(int, timeoutMs);
        QFETCH(QString, result);
        QFETCH(QStringList, errorHolds);
        QFETCH(int, requests);
        for (const FakeResponse &answer : answers)
            m_ai.server->enqueue(answer);
        try {
            QCOMPARE(
                paraphrase_text_with_gpt(QStringLiteral("Some text."), DEFAULT_MODEL, 0, quick(timeoutMs)), result);
            QVERIFY(errorHolds.isEmpty());
        } catch (const OpenAIAuthError &) {
            QFAIL("a rejected key is reported as a paraphrase error");
        } catch (const MissingApiKeyError &) {
            QFAIL("a failed request is not a missing key");
        } catch (const ParaphraseError &e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(!errorHolds.isEmpty(), qPrintable(message));
            QVERIFY2(message.startsWith(errorHolds.first()), qPrintable(message));
            for (const QString &part : errorHolds)
                QVERIFY2(message.contains(part), qPrintable(message));
            QVERIFY2(!message.contains(QStringLiteral("sk-para")), qPrintable(message));
        }
        QCOMPARE(m_ai.server->request_count(), requests);
    }

    void blankText_returnsEmptyWithoutKeyOrRequest()
    {
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        QCOMPARE(paraphrase_text_with_gpt(QStringLiteral(" \n\t "), DEFAULT_MODEL, 0, quick()), QString());
        QCOMPARE(m_ai.server->request_count(), 0);
    }

    void missingKey_raisesTheKeyErrorUnchanged()
    {
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        try {
            paraphrase_text_with_gpt(QStringLiteral("Text."), DEFAULT_MODEL, 0, quick());
            QFAIL("no error raised");
        } catch (const OpenAIAuthError &) {
            QFAIL("the missing key is not turned into the authentication error here");
        } catch (const ParaphraseError &) {
            QFAIL("the missing key is not a paraphrase failure");
        } catch (const MissingApiKeyError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), NO_KEY_CONFIGURED_MESSAGE);
        }
        QCOMPARE(m_ai.server->request_count(), 0);
    }

    void keyWithALineBreak_isRefusedWithAClearMessage()
    {
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-para\r\nX-Injected: 1"));
        try {
            paraphrase_text_with_gpt(QStringLiteral("Text."), DEFAULT_MODEL, 0, quick());
            QFAIL("no error raised");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), API_KEY_INVALID_CHARACTERS_MESSAGE);
        }
        QCOMPARE(m_ai.server->request_count(), 0);
    }

private:
    testing::FakeOpenAIFixture m_ai;
};

QTEST_GUILESS_MAIN(TestParaphraseService)
#include "tst_paraphrase_service.moc"
