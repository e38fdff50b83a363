// The chat-completions client, the online key check and the model rule,
// against the fake service on 127.0.0.1.

#include "ai/api_key_text.h"
#include "ai/openai_access.h"
#include "ai/openai_client.h"
#include "ai/openai_errors.h"
#include "ai/openai_models.h"
#include "chat_requests.h"
#include "fake_openai_fixture.h"
#include "log_capture.h"
#include "loopback_proxy.h"
#include "util/http_exchange.h"
#include "util/log.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <QScopeGuard>

#include <exception>
#include <memory>

using namespace pelorin;
using pelorin::testing::FakeResponse;

// Registers both types with QMetaType so QTest::addColumn and QFETCH can carry whole FakeResponse
// values and lists of them through the data tables; without it those columns do not compile.
Q_DECLARE_METATYPE(pelorin::testing::FakeResponse)
Q_DECLARE_METATYPE(QList<pelorin::testing::FakeResponse>)

namespace {

// The key holds the marker word SECRET so the redaction tests can also catch a partly cut key in
// error texts and logs, not only the whole value.
const QString TEST_KEY = QStringLiteral("sk-test-SECRET-0123456789");

// Collects every log message, DEBUG records included, written while it exists.
struct LogCapture : testing::DebugLogging, testing::LogCapture
{
};

// Outcome records how create_chat_completion ended; the data tables store it as int because their
// columns are declared as int.
enum class Outcome { Success, AuthError, Error };

// Sent is one call's result flattened, so a test compares outcome, text and tokens without writing
// its own try blocks.
struct Sent
{
    // Stays Success unless one of the catch blocks in send changes it.
    Outcome outcome = Outcome::Success;
    QString text; // content on success, error text otherwise
    // Only the success branch sets this, so it is 0 after any error.
    qint64 tokens = 0;
};

// Sends a fixed request: the default model, a system and a user message, and a limit of 50 under
// max_completion_tokens. Only OpenAIAuthError and OpenAIError are caught. An auth error keeps
// what() as UTF-8 and other errors keep text(), so a test can look for the status and the service
// message. Any other exception propagates out of the test slot.
Sent send(const QString &key, const ChatClientSettings &settings)
{
    ChatCompletionRequest request;
    request.model = DEFAULT_MODEL;
    request.messages
        = {{QStringLiteral("system"), QStringLiteral("Be brief.")}, {QStringLiteral("user"), QStringLiteral("Hello")}};
    // limit_field names the JSON key that carries the limit; the wire test checks that the body
    // holds exactly this key with the value 50.
    request.limit_field = QStringLiteral("max_completion_tokens");
    request.limit = 50;
    Sent sent;
    try {
        const ChatCompletionResult result = create_chat_completion(key, request, settings);
        sent.text = result.content;
        sent.tokens = result.total_tokens;
    } catch (const OpenAIAuthError &e) {
        sent.outcome = Outcome::AuthError;
        sent.text = QString::fromUtf8(e.what());
    } catch (const OpenAIError &e) {
        sent.outcome = Outcome::Error;
        sent.text = e.text();
    }
    return sent;
}

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data feeds rows to the slot of the
// same name. All tests share m_ai, which holds the local server and the key store. init resets it
// before every run, so queued answers and recorded requests never carry over.
class TestOpenAIClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Starts the shared server once; if it cannot start, QVERIFY fails here and no test runs
    // against it.
    void initTestCase() { QVERIFY(m_ai.start()); }
    // Runs before every test function and every data row, so request_count starts each case at
    // zero.
    void init() { m_ai.reset(); }
    void cleanupTestCase() { m_ai.stop(); }

    // Checks the wire format: one POST to the chat-completions path with a Bearer header, a JSON
    // body holding only model, messages and the limit field, and no trace of the key or the header
    // name in any log record.
    void request_sendsOnlyModelMessagesAndLimit_withBearerKey()
    {
        // The second argument becomes the answer's total token count, which send reads back as
        // tokens (42).
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("Hi there"), 42));
        LogCapture logs;
        // The settings are a 5000 ms time-out and no retries, matching the timeoutMs and retries
        // columns of the failures table.
        const Sent sent = send(TEST_KEY, {5000, 0, 0});
        QCOMPARE(sent.outcome, Outcome::Success);
        QCOMPARE(sent.text, QStringLiteral("Hi there"));
        QCOMPARE(sent.tokens, 42);

        const QList<testing::RecordedRequest> requests = m_ai.server->requests();
        QCOMPARE(requests.size(), 1);
        const testing::RecordedRequest &r = requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer ") + TEST_KEY.toUtf8());
        QVERIFY(r.header("Content-Type").startsWith("application/json"));

        const testing::SentChat chat = testing::sent_chat(r);
        QCOMPARE(chat.keys,
            (QStringList {
                QStringLiteral("max_completion_tokens"), QStringLiteral("messages"), QStringLiteral("model")}));
        QCOMPARE(chat.model, DEFAULT_MODEL);
        QCOMPARE(testing::sent_limit(r, QStringLiteral("max_completion_tokens")), 50);
        QCOMPARE(chat.messages.size(), 2);
        QCOMPARE(chat.role(0), QStringLiteral("system"));
        QCOMPARE(chat.content(1), QStringLiteral("Hello"));

        // LogCapture collects DEBUG records too, so even a debug dump of the request would fail
        // here.
        QVERIFY(!LogCapture::all().contains(TEST_KEY));
        // The search ignores case, so a header name logged in any capitalisation also fails.
        QVERIFY(!LogCapture::all().contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
    }

    // An answer without message content or usage still counts as success; both fields fall back to
    // an empty QString and 0 rather than raising an error.
    void answerWithoutContentOrUsage_readsEmptyTextAndZeroTokens()
    {
        m_ai.server->enqueue(FakeResponse::success_without_content());
        const Sent sent = send(TEST_KEY, {5000, 0, 0});
        QCOMPARE(sent.outcome, Outcome::Success);
        QCOMPARE(sent.text, QString());
        QCOMPARE(sent.tokens, 0);
    }

    // Each row queues its answers in order and the server uses one per request. The requests
    // column therefore shows how many retries happened. For example, "429 then success" with 1
    // retry gives 2 requests, while "400 is not retried" leaves its queued success unused and
    // gives 1.
    void failures_data()
    {
        QTest::addColumn<QList<FakeResponse>>("answers");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("textHolds"); // lower-cased search, like the paraphrase retry rule
        QTest::addColumn<int>("requests");

        // The enum values are cast once here so the rows below can stream plain ints into the int
        // column.
        const int ok = int(Outcome::Success);
        const int auth = int(Outcome::AuthError);
        const int err = int(Outcome::Error);
        using L = QList<FakeResponse>;
        // A 401 ends at once even though one retry is allowed: 1 request, and the text is the
        // standard missing-or-invalid message.
        QTest::newRow("401 is an auth error and never retried")
            << L {FakeResponse::auth_error()} << 5000 << 1 << auth << QStringList {QStringLiteral("missing or invalid")}
            << 1;
        QTest::newRow("429 then success: one retry")
            << L {FakeResponse::rate_limited(), FakeResponse::success(QStringLiteral("late"))} << 5000 << 1 << ok
            << QStringList {QStringLiteral("late")} << 2;
        QTest::newRow("429 without retries names the rate limit")
            << L {FakeResponse::rate_limited()} << 5000 << 0 << err
            << QStringList {QStringLiteral("429"), QStringLiteral("rate limit")} << 1;
        // Two 500s with one retry use both attempts; the error from the last one carries its
        // status and message.
        QTest::newRow("500 twice: both attempts fail")
            << L {FakeResponse::server_error(), FakeResponse::server_error()} << 5000 << 1 << err
            << QStringList {QStringLiteral("500"), QStringLiteral("the server had an error")} << 2;
        QTest::newRow("503 carries status and service message")
            << L {FakeResponse::unavailable()} << 5000 << 0 << err
            << QStringList {QStringLiteral("503"), QStringLiteral("unavailable"), QStringLiteral("overloaded")} << 1;
        // A 400 is final: the success queued behind it is never requested, so the count stays at
        // 1.
        QTest::newRow("400 is not retried")
            << L {FakeResponse::error(400, QStringLiteral("Unsupported parameter: 'max_tokens'"),
                      QStringLiteral("invalid_request_error")),
                   FakeResponse::success(QStringLiteral("never"))}
            << 5000 << 1 << err << QStringList {QStringLiteral("400"), QStringLiteral("unsupported parameter")} << 1;
        // The answer is held 3000 ms against a 300 ms time-out, ten times the limit, so the
        // attempt must end by time-out.
        QTest::newRow("time-out") << L {FakeResponse::slow(3000)} << 300 << 0 << err
                                  << QStringList {QStringLiteral("timeout")} << 1;
        QTest::newRow("time-out then success: one retry")
            << L {FakeResponse::slow(3000), FakeResponse::success(QStringLiteral("second"))} << 300 << 1 << ok
            << QStringList {QStringLiteral("second")} << 2;
        // Going by the row name, the headers arrive but the body never does, so the 300 ms limit
        // must cover reading the body too. Each of the 2 attempts times out.
        QTest::newRow("headers sent, body never: the time-out covers the whole answer")
            << L {FakeResponse::announcing(100), FakeResponse::announcing(100)} << 300 << 1 << err
            << QStringList {QStringLiteral("timeout")} << 2;
        // An answer that is not a JSON object is not retried: the queued success stays unused and
        // the count stays at 1.
        QTest::newRow("malformed body") << L {FakeResponse::malformed(), FakeResponse::success(QStringLiteral("never"))}
                                        << 5000 << 1 << err << QStringList {QStringLiteral("not a json object")} << 1;
        QTest::newRow("empty choice list")
            << L {FakeResponse::empty_choices()} << 5000 << 1 << err << QStringList {QStringLiteral("no choices")} << 1;
    }

    // Queues every answer for the row, sends once with the row's time-out and retries, then checks
    // the outcome, each expected substring, the request count and that the key never reached a
    // log.
    void failures()
    {
        QFETCH(QList<FakeResponse>, answers);
        QFETCH(int, timeoutMs);
        QFETCH(int, retries);
        QFETCH(int, outcome);
        QFETCH(QStringList, textHolds);
        QFETCH(int, requests);
        for (const FakeResponse &answer : answers)
            m_ai.server->enqueue(answer);

        LogCapture logs;
        const Sent sent = send(TEST_KEY, {timeoutMs, retries, 0});
        QCOMPARE(int(sent.outcome), outcome);
        // Lower-casing the text first lets the table list parts such as "rate limit" whatever
        // capitalisation the client uses.
        for (const QString &part : textHolds)
            QVERIFY2(sent.text.toLower().contains(part), qPrintable(sent.text));
        QCOMPARE(m_ai.server->request_count(), requests);
        QVERIFY(!LogCapture::all().contains(TEST_KEY));
    }

    // Every attempt is one request on the wire, whatever the connection does:
    // the network layer must never send the POST again on its own.
    void hangUps_areOneRequestPerAttempt_data()
    {
        // Each case is set as the fallback rather than queued, so every attempt, including a
        // retry, meets the same hang-up.
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<int>("retries");
        using Cut = FakeResponse::Cut;
        // Seven hang-ups, each expanded below with 0 and 1 retries, give 14 rows.
        const struct
        {
            const char *name;
            FakeResponse answer;
        } hangUps[] = {
            {"reset after the request", FakeResponse::dropped()},
            {"closed after the request", FakeResponse::closed()},
            {"partial status line then reset", FakeResponse::reset_after("HTTP/1.1 2")},
            {"status line then reset", FakeResponse::reset_after("HTTP/1.1 200 OK\r\n")},
            {"cut after the headers", FakeResponse::cut_short(Cut::AfterHeaders)},
            {"body shorter than Content-Length", FakeResponse::cut_short(Cut::ShortBody)},
            {"chunked body that stops", FakeResponse::cut_short(Cut::ChunkedStops)},
        };
        // addRow builds the row name from a format string, for example "reset after the request, 1
        // retries".
        for (const auto &hangUp : hangUps) {
            for (const int retries : {0, 1})
                QTest::addRow("%s, %d retries", hangUp.name, retries) << hangUp.answer << retries;
        }
    }

    void hangUps_areOneRequestPerAttempt()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(int, retries);
        // With one retry the expected count is 2. A resend by the network layer would raise it
        // above 1 + retries.
        m_ai.server->set_fallback(answer);
        LogCapture logs;
        const Sent sent = send(TEST_KEY, {5000, retries, 0});
        QCOMPARE(sent.outcome, Outcome::Error);
        // A connection failure, not an invalid answer.
        QVERIFY2(sent.text.startsWith(QStringLiteral("Connection error")), qPrintable(sent.text));
        QCOMPARE(m_ai.server->request_count(), 1 + retries);
    }

    // Each row's first answer breaks off partway, which the client must treat as a connection
    // failure and so retry.
    void answerCutShort_isRetriedAndTheRetryCanSucceed_data()
    {
        QTest::addColumn<FakeResponse>("first");
        using Cut = FakeResponse::Cut;
        // full gives the cut answers a complete success response to be cut from.
        const FakeResponse full = FakeResponse::success(QStringLiteral("{\"title\": \"T\"}"));
        QTest::newRow("cut after the headers") << FakeResponse::cut_short(Cut::AfterHeaders, full);
        QTest::newRow("short body") << FakeResponse::cut_short(Cut::ShortBody, full);
        QTest::newRow("chunked body that stops") << FakeResponse::cut_short(Cut::ChunkedStops, full);
        QTest::newRow("reset after the status line") << FakeResponse::reset_after("HTTP/1.1 200 OK\r\n");
    }

    // The cut answer is followed by a whole one with 3 tokens. With one retry allowed, the second
    // attempt must return "whole" after exactly 2 requests.
    void answerCutShort_isRetriedAndTheRetryCanSucceed()
    {
        QFETCH(FakeResponse, first);
        m_ai.server->enqueue(first);
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("whole"), 3));
        const Sent sent = send(TEST_KEY, {5000, 1, 0});
        QCOMPARE(sent.outcome, Outcome::Success);
        QCOMPARE(sent.text, QStringLiteral("whole"));
        QCOMPARE(m_ai.server->request_count(), 2);
    }

    // Raw answers, well-formed and hostile, read by the client's own HTTP layer.
    void rawAnswers_data()
    {
        // Each row is sent byte for byte as the server's answer, bypassing any normal HTTP
        // formatting.
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("expected"); // the content, or the start of the error text
        // length is computed from the body, so Content-Length matches exactly unless a row adds a
        // conflicting header on purpose.
        const QByteArray body = R"({"choices":[{"message":{"content":"raw ok"}}]})";
        const QByteArray length = QByteArray::number(body.size());
        const QString invalid = QStringLiteral("Invalid answer from the service");
        // An interim 100 response must be skipped, and the final 200 that follows must be read.
        QTest::newRow("interim 100 Continue first")
            << ("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + body)
            << QStringLiteral("raw ok");
        // With neither Content-Length nor chunked encoding, the body runs until the server closes
        // the connection.
        QTest::newRow("no length: read to the close") << ("HTTP/1.1 200 OK\r\n\r\n" + body) << QStringLiteral("raw ok");
        // An HTTP/1.0 status line and LF-only line endings must still be parsed.
        QTest::newRow("bare line feeds") << ("HTTP/1.0 200 OK\nContent-Length: " + length + "\n\n" + body)
                                         << QStringLiteral("raw ok");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << invalid;
        // Two Content-Length headers with different values make the body length unknowable, so the
        // answer is refused.
        QTest::newRow("conflicting Content-Length")
            << ("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nContent-Length: 3\r\n\r\n" + body) << invalid;
        QTest::newRow("Content-Length not a number")
            << ("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + body) << invalid;
        // The chunk size has more hex digits than 60 bits can hold; the answer must be refused
        // rather than left to overflow.
        QTest::newRow("chunk size beyond 60 bits")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nx") << invalid;
        QTest::newRow("chunk size not hexadecimal")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nx\r\n0\r\n\r\n") << invalid;
        // 100,000 header bytes without the blank line that ends the headers.
        QTest::newRow("headers that never end") << ("HTTP/1.1 200 OK\r\n" + QByteArray(100000, 'h')) << invalid;
    }

    // Only the start of the text is checked, which covers both a success's content and an error
    // text. With one retry allowed, the count of 1 shows an invalid answer is final.
    void rawAnswers()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, expected);
        m_ai.server->set_fallback(FakeResponse::raw(raw));
        const Sent sent = send(TEST_KEY, {5000, 1, 0});
        QVERIFY2(sent.text.startsWith(expected), qPrintable(sent.text));
        // Invalid answers are not retried; good ones need no retry.
        QCOMPARE(m_ai.server->request_count(), 1);
    }

    // The same success answer sent with chunked encoding must come back whole, with its 9 tokens.
    void chunkedAnswer_isReadWhole()
    {
        m_ai.server->enqueue(FakeResponse::as_chunked(FakeResponse::success(QStringLiteral("in two chunks"), 9)));
        const Sent sent = send(TEST_KEY, {5000, 0, 0});
        QCOMPARE(sent.outcome, Outcome::Success);
        QCOMPARE(sent.text, QStringLiteral("in two chunks"));
        QCOMPARE(sent.tokens, 9);
    }

    // over is 1024 bytes past the ceiling. The last row announces 150 MiB in its headers and sends
    // nothing, so only a check of the announced size can refuse it early.
    void oversizedAnswer_isRefusedUnreadAndNotRetried_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        const qsizetype over = MAX_ANSWER_BYTES + 1024;
        QTest::newRow("Content-Length body") << FakeResponse::huge(over);
        QTest::newRow("chunked body") << FakeResponse::as_chunked(FakeResponse::huge(over));
        QTest::newRow("announced, never sent") << FakeResponse::announcing(Q_INT64_C(150) * 1024 * 1024);
    }

    // An oversized error answer keeps its status: a rejected key is still a
    // rejected key, a server error is still retried.
    void oversizedErrorAnswer_keepsItsStatus()
    {
        // A 401 body one byte over the ceiling must still be classed as a rejected key: an
        // AuthError after 1 request.
        FakeResponse rejected = FakeResponse::huge(MAX_ANSWER_BYTES + 1);
        rejected.status = 401;
        m_ai.server->enqueue(rejected);
        QCOMPARE(send(TEST_KEY, {20000, 1, 0}).outcome, Outcome::AuthError);
        QCOMPARE(m_ai.server->request_count(), 1);

        // The reset in mid-test makes the second half count its requests from zero.
        m_ai.server->reset();
        FakeResponse failing = FakeResponse::huge(MAX_ANSWER_BYTES + 1);
        failing.status = 500;
        // The 500 is set as the fallback so the retry meets it too. Both attempts are made (2
        // requests), and the text keeps the status as well as the size complaint.
        m_ai.server->set_fallback(failing);
        const Sent sent = send(TEST_KEY, {20000, 1, 0});
        QCOMPARE(sent.outcome, Outcome::Error);
        QVERIFY2(sent.text.startsWith(QStringLiteral("Error code: 500")), qPrintable(sent.text));
        QVERIFY2(sent.text.contains(QStringLiteral("larger than 4 MB")), qPrintable(sent.text));
        QCOMPARE(m_ai.server->request_count(), 2);
    }

    void oversizedAnswer_isRefusedUnreadAndNotRetried()
    {
        QFETCH(FakeResponse, answer);
        // The time-out is 20000 ms and one retry is allowed, yet the test expects exactly 1
        // request and a size error.
        m_ai.server->set_fallback(answer);
        // The announced answer never arrives: only the size check can end
        // this attempt before its time-out.
        const Sent sent = send(TEST_KEY, {20000, 1, 0});
        QCOMPARE(sent.outcome, Outcome::Error);
        QVERIFY2(sent.text.contains(QStringLiteral("larger than 4 MB")), qPrintable(sent.text));
        QCOMPARE(m_ai.server->request_count(), 1);
    }

    void answerJustUnderTheCeiling_isRead()
    {
        // The content is 1024 bytes below the ceiling, and its full length in the result shows
        // nothing was cut off.
        m_ai.server->enqueue(FakeResponse::huge(MAX_ANSWER_BYTES - 1024));
        const Sent sent = send(TEST_KEY, {20000, 0, 0});
        QCOMPARE(sent.outcome, Outcome::Success);
        QCOMPARE(sent.text.size(), MAX_ANSWER_BYTES - 1024);
    }

    // The answer envelope itself from a hostile service.
    void hostileEnvelope_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("textHolds");
        QTest::addColumn<qint64>("tokens");
        const int ok = int(Outcome::Success);
        const int err = int(Outcome::Error);
        // The brackets are balanced: 200,000 opening and 200,000 closing. This is well-formed JSON
        // that is far too deep, and it must end as an error, not a crash.
        const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
        QTest::newRow("nested 200,000 levels")
            << (QByteArray(R"({"choices":[{"message":{"content":"x"}}],"extra":)") + deep + '}') << err
            << QStringLiteral("not a JSON object") << qint64(0);
        // One million opening brackets and no closing ones.
        QTest::newRow("nested a million levels, unbalanced")
            << QByteArray(1000000, '[') << err << QStringLiteral("not a JSON object") << qint64(0);
        // 1e400 does not fit in a double. The content is still returned and the token count falls
        // back to 0.
        QTest::newRow("usage beyond a double")
            << QByteArray(R"({"choices":[{"message":{"content":"fine"}}],"usage":{"total_tokens":1e400}})") << ok
            << QStringLiteral("fine") << qint64(0);
        // A 400-digit number in a field the client does not use must not stop the content from
        // being read.
        QTest::newRow("400-digit number elsewhere")
            << (QByteArray(R"({"choices":[{"message":{"content":"fine"}}],"n":)") + QByteArray(400, '7') + '}') << ok
            << QStringLiteral("fine") << qint64(0);
        // 2^63 − 1 cannot be held exactly in a double, so reading it through a double would not
        // give back this value; it must be read as a 64-bit integer.
        QTest::newRow("largest 64-bit token count") << QByteArray(
            R"({"choices":[{"message":{"content":"fine"}}],"usage":{"total_tokens":9223372036854775807}})")
                                                    << ok << QStringLiteral("fine") << Q_INT64_C(9223372036854775807);
    }

    // The body goes inside an otherwise default FakeResponse, so only the envelope changes between
    // rows.
    void hostileEnvelope()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QString, textHolds);
        QFETCH(qint64, tokens);
        FakeResponse answer;
        answer.body = body;
        m_ai.server->enqueue(answer);
        const Sent sent = send(TEST_KEY, {5000, 0, 0});
        QCOMPARE(int(sent.outcome), outcome);
        QVERIFY2(sent.text.contains(textHolds), qPrintable(sent.text));
        QCOMPARE(sent.tokens, tokens);
    }

    // A service (or a proxy) that repeats the Authorization header in its
    // error must not make the key appear in any error text or log line.
    void echoedAuthorization_isRedactedEverywhere_data()
    {
        // Each answer repeats the Authorization header back to the client, in the way the row name
        // describes.
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<int>("outcome");
        QTest::newRow("401") << FakeResponse::echoing_authorization(401) << int(Outcome::AuthError);
        QTest::newRow("400") << FakeResponse::echoing_authorization(400) << int(Outcome::Error);
        // With one retry, the 500 is answered twice; both echoes must stay hidden.
        QTest::newRow("500, retried") << FakeResponse::echoing_authorization(500) << int(Outcome::Error);
        FakeResponse plain;
        plain.status = 502;
        // 290 dots push the header and key to where, per the row name, the error excerpt ends. A
        // key cut in half there must still leave no trace, which the SECRET check below catches.
        plain.body = QByteArray(290, '.') + "Authorization: Bearer " + TEST_KEY.toUtf8() + " rejected";
        QTest::newRow("plain text, key across the excerpt's end") << plain << int(Outcome::Error);
    }

    // An AuthError shows only its standard message. The test therefore makes a second direct call
    // against the same fallback to reach the nested service error, and checks that its text shows
    // Bearer ***. Both texts and all logs must then hold neither the full key nor its marker word.
    void echoedAuthorization_isRedactedEverywhere()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(int, outcome);
        m_ai.server->set_fallback(answer);
        LogCapture logs;
        QString texts;
        const Sent sent = send(TEST_KEY, {5000, 1, 0});
        QCOMPARE(int(sent.outcome), outcome);
        texts = sent.text;
        if (sent.outcome == Outcome::AuthError) {
            try {
                // Only model and messages are set; the other fields keep their defaults.
                ChatCompletionRequest request {DEFAULT_MODEL, {{QStringLiteral("user"), QStringLiteral("x")}}};
                create_chat_completion(TEST_KEY, request, {5000, 0, 0});
            } catch (const OpenAIAuthError &e) {
                try {
                    std::rethrow_if_nested(e);
                } catch (const OpenAIError &cause) {
                    texts += cause.text();
                    QVERIFY2(cause.text().contains(QStringLiteral("Bearer ***")), qPrintable(cause.text()));
                }
            }
        } else if (answer.echo_authorization) {
            QVERIFY2(sent.text.contains(QStringLiteral("Authorization: Bearer ***")), qPrintable(sent.text));
        }
        for (const QString &text : {texts, LogCapture::all()}) {
            QVERIFY2(!text.contains(TEST_KEY), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("SECRET")), qPrintable(text));
        }
    }

    void redactSecrets_data()
    {
        // Each row's text is cleaned with the key k3y-VALUE-123 given as the current key.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the key itself") << QStringLiteral("bad key k3y-VALUE-123 here")
                                        << QStringLiteral("bad key *** here");
        // A lower-case "bearer" comes out as "Bearer ***", so the scheme is matched without regard
        // to case.
        QTest::newRow("a bearer token") << QStringLiteral("Authorization: bearer abc.def-ghi, then")
                                        << QStringLiteral("Authorization: Bearer ***, then");
        // Another sk- key is cut down to "sk-***" even though it is not the key passed in.
        QTest::newRow("another secret key")
            << QStringLiteral("key sk-proj-ABCDEFGH1234 was revoked") << QStringLiteral("key sk-*** was revoked");
        // Text the service has already masked stays unchanged.
        QTest::newRow("vendor's own masking stays") << QStringLiteral("Incorrect API key provided: sk-test***.")
                                                    << QStringLiteral("Incorrect API key provided: sk-test***.");
        QTest::newRow("nothing secret") << QStringLiteral("Rate limit reached") << QStringLiteral("Rate limit reached");
    }

    void redactSecrets()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The second argument is the key to remove wherever it appears in the text.
        QCOMPARE(redact_secrets(text, QStringLiteral("k3y-VALUE-123")), expected);
    }

    // A key with a line break would end the Authorization header and start
    // another: it is refused before anything is sent.
    void keyWithControlCharacters_isNeverSent_data()
    {
        // The rows cover ASCII control characters and spaces, and also Unicode spaces and
        // invisible characters that a copy and paste can bring in.
        QTest::addColumn<QString>("key");
        QTest::newRow("CR LF header injection") << QStringLiteral("sk-abc\r\nX-Injected: 1");
        QTest::newRow("line feed") << QStringLiteral("sk-abc\ndef");
        QTest::newRow("space") << QStringLiteral("sk-abc def");
        QTest::newRow("tab") << QStringLiteral("sk-abc\tdef");
        QTest::newRow("NUL") << QString(QStringLiteral("sk-abc") + QChar(0) + QStringLiteral("def"));
        QTest::newRow("no-break space") << QString(QStringLiteral("sk-abc") + QChar(0x00A0) + QStringLiteral("def"));
        QTest::newRow("zero-width space") << QString(QStringLiteral("sk-abc") + QChar(0x200B) + QStringLiteral("def"));
        // This character takes two UTF-16 units in a QString, so the refusal must hold for
        // surrogate pairs as well.
        QTest::newRow("tag character beyond the BMP")
            << QString(QStringLiteral("sk-abc") + QString::fromUcs4(U"\U000E0001") + QStringLiteral("def"));
    }

    // Both ways in refuse the key before any request: the direct call with an AuthError, and the
    // key check after the key is written to the store.
    void keyWithControlCharacters_isNeverSent()
    {
        QFETCH(QString, key);
        QCOMPARE(send(key, {5000, 0, 0}).outcome, Outcome::AuthError);
        QCOMPARE(m_ai.server->request_count(), 0);

        // validate_openai_key takes no key argument, so the key is placed in the store, where the
        // check looks for it.
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, key);
        QVERIFY_THROWS_EXCEPTION(OpenAIAuthError, validate_openai_key(DEFAULT_MODEL, {5000, 0, 0}));
        QCOMPARE(m_ai.server->request_count(), 0);
    }

    // The production path: HTTPS with the peer's certificate checked.
    void https_talksToATrustedServiceAndRefusesAnUntrustedOne()
    {
        // Without a TLS backend no HTTPS server can be started, so the test is skipped, not
        // failed.
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        // The true argument makes this second server use TLS; it has its own request counter,
        // separate from m_ai.
        testing::FakeOpenAIServer secure(true);
        QVERIFY(secure.port() != 0);
        const QByteArray saved = qgetenv("OPENAI_BASE_URL");
        qputenv("OPENAI_BASE_URL", secure.base_url().toUtf8());
        // A failing QCOMPARE returns from the function early. The guard still clears the trusted
        // certificates and restores OPENAI_BASE_URL so later tests are not affected.
        const auto restore = qScopeGuard([&] {
            http::set_trusted_certificates(std::nullopt);
            qputenv("OPENAI_BASE_URL", saved);
        });

        // Self-signed and not trusted: refused, not retried, nothing sent.
        secure.set_fallback(FakeResponse::success(QStringLiteral("never")));
        // The self-signed certificate is not trusted yet. One retry is allowed, but the server
        // records 0 requests and the text starts "Connection error".
        Sent sent = send(TEST_KEY, {5000, 1, 0});
        QCOMPARE(sent.outcome, Outcome::Error);
        QVERIFY2(sent.text.startsWith(QStringLiteral("Connection error")), qPrintable(sent.text));
        QCOMPARE(secure.request_count(), 0);

        // Trusting exactly the server's certificate as PEM lets the next call complete over TLS.
        http::set_trusted_certificates(testing::FakeOpenAIServer::certificate().toPem());
        secure.enqueue(FakeResponse::as_chunked(FakeResponse::success(QStringLiteral("over TLS"), 12)));
        sent = send(TEST_KEY, {5000, 0, 0});
        QCOMPARE(sent.outcome, Outcome::Success);
        QCOMPARE(sent.text, QStringLiteral("over TLS"));
        QCOMPARE(sent.tokens, 12);
        QCOMPARE(secure.request_count(), 1);
        QCOMPARE(secure.requests().first().header("Authorization"), QByteArray("Bearer ") + TEST_KEY.toUtf8());
        // The Host header must carry the port as well as the host.
        QCOMPARE(
            secure.requests().first().header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(secure.port()));
    }

    // Behind a proxy (https_proxy): each attempt is one tunnel through it and
    // one request at the service, and the settings dialog's key check takes
    // the same way. A plain-http service on this computer is reached
    // directly, so the key never crosses a proxy in clear text.
    void proxy_carriesEachAttemptAndTheKeyCheckThroughATunnel()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        testing::FakeOpenAIServer secure(true);
        // The proxy records the request line of each tunnel it opens.
        testing::LoopbackProxy proxy;
        QVERIFY(secure.port() != 0);
        QVERIFY(proxy.port() != 0);
        // Going by the name, this points the proxy environment variables at the loopback proxy.
        proxy.use_for_environment();
        const QByteArray saved = qgetenv("OPENAI_BASE_URL");
        qputenv("OPENAI_BASE_URL", secure.base_url().toUtf8());
        http::set_trusted_certificates(testing::FakeOpenAIServer::certificate().toPem());
        const auto restore = qScopeGuard([&] {
            http::set_trusted_certificates(std::nullopt);
            qputenv("OPENAI_BASE_URL", saved);
        });
        // The expected tunnel line to the TLS server's port.
        const QByteArray tunnel = "CONNECT 127.0.0.1:" + QByteArray::number(secure.port()) + " HTTP/1.1";

        // The short first answer forces a retry, so the count shows 2 separate tunnels for 2
        // attempts, not one tunnel reused.
        secure.enqueue(FakeResponse::cut_short(FakeResponse::Cut::ShortBody));
        secure.enqueue(FakeResponse::success(QStringLiteral("through the proxy"), 5));
        const Sent sent = send(TEST_KEY, {5000, 1, 0});
        QCOMPARE(sent.outcome, Outcome::Success);
        QCOMPARE(sent.text, QStringLiteral("through the proxy"));
        QCOMPARE(secure.request_count(), 2);
        QCOMPARE(proxy.request_lines(), QList<QByteArray>(2, tunnel));
        QCOMPARE(secure.requests().first().header("Authorization"), QByteArray("Bearer ") + TEST_KEY.toUtf8());

        // The key check goes out through the proxy as a third tunnel.
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, TEST_KEY);
        secure.enqueue(FakeResponse::success(QString()));
        QVERIFY(validate_openai_key(DEFAULT_MODEL, {5000, 0, 0}));
        QCOMPARE(secure.request_count(), 3);
        QCOMPARE(proxy.request_lines(), QList<QByteArray>(3, tunnel));

        // With a plain-http local base URL, the request goes straight to the server: it gets 1
        // request and the proxy's count stays at 3.
        qputenv("OPENAI_BASE_URL", m_ai.server->base_url().toUtf8());
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("direct")));
        QCOMPARE(send(TEST_KEY, {5000, 0, 0}).text, QStringLiteral("direct"));
        QCOMPARE(m_ai.server->request_count(), 1);
        QCOMPARE(proxy.request_lines().size(), 3);
    }

    // The rejected key surfaces as OpenAIAuthError with the fixed STANDARD_MESSAGE. The service's
    // own error is nested inside it through std::nested_exception, with status 401 and the service
    // text.
    void rejectedKey_nestsTheServiceError()
    {
        m_ai.server->enqueue(FakeResponse::auth_error());
        ChatCompletionRequest request {DEFAULT_MODEL, {{QStringLiteral("user"), QStringLiteral("x")}}};
        try {
            create_chat_completion(TEST_KEY, request, {5000, 0, 0});
            QFAIL("no error raised");
        } catch (const OpenAIAuthError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString::fromLatin1(OpenAIAuthError::STANDARD_MESSAGE));
            try {
                std::rethrow_if_nested(e);
                QFAIL("no nested service error");
            } catch (const OpenAIError &cause) {
                QCOMPARE(cause.http_status(), 401);
                QVERIFY(cause.text().contains(QStringLiteral("Incorrect API key provided")));
            }
        }
    }

    void emptyKey_isAnAuthErrorWithoutRequest()
    {
        // A key of spaces only is handled as a missing key: an AuthError after 0 requests.
        QCOMPARE(send(QStringLiteral("   "), {5000, 0, 0}).outcome, Outcome::AuthError);
        QCOMPARE(m_ai.server->request_count(), 0);
    }

    void workerThread_canBlockWhileTheMainThreadIsBusy()
    {
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("from worker"), 7));
        Sent sent;
        // The worker writes sent, and the test reads it only after isFinished, so the two threads
        // never touch it at the same time.
        std::unique_ptr<QThread> worker(QThread::create([&sent] { sent = send(TEST_KEY, {5000, 0, 0}); }));
        worker->start();
        // QTRY_VERIFY_WITH_TIMEOUT polls for up to 10000 ms while the main thread runs its event
        // loop.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        QCOMPARE(sent.outcome, Outcome::Success);
        QCOMPARE(sent.text, QStringLiteral("from worker"));
    }

    // validate_openai_key

    void keyCheck_sendsOnePingWithMaxTokensOne()
    {
        // The check reads the key from the store, so it is written there first.
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, TEST_KEY);
        m_ai.server->enqueue(FakeResponse::success(QString()));
        // "gpt-4" is passed in, yet DEFAULT_MODEL is expected on the wire: the legacy name is
        // replaced, as the validateModel rows show.
        QVERIFY(validate_openai_key(QStringLiteral("gpt-4")));
        const QList<testing::RecordedRequest> requests = m_ai.server->requests();
        QCOMPARE(requests.size(), 1);
        const testing::SentChat chat = testing::sent_chat(requests.first());
        // The ping uses max_tokens, not max_completion_tokens, with a limit of 1 and a single user
        // message "ping".
        QCOMPARE(chat.keys,
            (QStringList {QStringLiteral("max_tokens"), QStringLiteral("messages"), QStringLiteral("model")}));
        QCOMPARE(chat.model, DEFAULT_MODEL);
        QCOMPARE(testing::sent_limit(requests.first(), QStringLiteral("max_tokens")), 1);
        QCOMPARE(chat.messages,
            (QList<QJsonObject> {{{QStringLiteral("role"), QStringLiteral("user")},
                {QStringLiteral("content"), QStringLiteral("ping")}}}));
    }

    void keyCheck_passesEveryFailureButARejectedKey_data()
    {
        // Every row is a failure that does not reject the key, so the check must still return
        // true.
        QTest::addColumn<FakeResponse>("answer");
        QTest::newRow("429") << FakeResponse::rate_limited();
        QTest::newRow("500") << FakeResponse::server_error();
        QTest::newRow("400 rejected parameter")
            << FakeResponse::error(400, QStringLiteral("bad"), QStringLiteral("invalid_request_error"));
        QTest::newRow("time-out") << FakeResponse::slow(3000);
        QTest::newRow("reset connection") << FakeResponse::dropped();
        QTest::newRow("closed connection") << FakeResponse::closed();
        QTest::newRow("partial status line then reset") << FakeResponse::reset_after("HTTP/1.1 2");
        QTest::newRow("empty choices") << FakeResponse::empty_choices();
        QTest::newRow("oversized answer") << FakeResponse::huge(MAX_ANSWER_BYTES + 1);
    }

    void keyCheck_passesEveryFailureButARejectedKey()
    {
        QFETCH(FakeResponse, answer);
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, TEST_KEY);
        m_ai.server->set_fallback(answer);
        // The 300 ms time-out ends the slow row quickly; with no retries, each row must cost
        // exactly 1 request.
        QVERIFY(validate_openai_key(DEFAULT_MODEL, {300, 0, 0}));
        // No automatic retry, and no resend by the network layer either.
        QCOMPARE(m_ai.server->request_count(), 1);
    }

    // The check needs the status only: an answer of any content passes
    // without being parsed, so nothing is reported about it.
    void keyCheck_doesNotReadTheAnswer()
    {
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, TEST_KEY);
        // The malformed body would raise "not a JSON object" if it were parsed.
        m_ai.server->enqueue(FakeResponse::malformed());
        LogCapture logs;
        QVERIFY(validate_openai_key(DEFAULT_MODEL, {5000, 0, 0}));
        // Nothing about a failed completion may appear in the logs.
        QVERIFY2(!LogCapture::all().contains(QStringLiteral("could not complete")), qPrintable(LogCapture::all()));
    }

    void keyCheck_raisesForARejectedOrMissingKey()
    {
        // With no key stored, the check throws before sending anything, even though a 401 fallback
        // is ready.
        m_ai.server->set_fallback(FakeResponse::auth_error());
        QVERIFY_THROWS_EXCEPTION(OpenAIAuthError, validate_openai_key(DEFAULT_MODEL, {5000, 0, 0}));
        QCOMPARE(m_ai.server->request_count(), 0); // no key anywhere: nothing is sent

        // The key is stored only under the old service and account names. It is still found and
        // sent (1 request carrying it), and the 401 makes the check throw.
        m_ai.store->write(SERVICE_NAME_API_OLD, ACCOUNT_API_KEY, QStringLiteral("sk-revoked"));
        QVERIFY_THROWS_EXCEPTION(OpenAIAuthError, validate_openai_key(DEFAULT_MODEL, {5000, 0, 0}));
        QCOMPARE(m_ai.server->request_count(), 1);
        QCOMPARE(m_ai.server->requests().first().header("Authorization"), QByteArray("Bearer sk-revoked"));
    }

    // Only the two exact model names are kept. Any other name, including one that differs only in
    // case or has surrounding spaces, becomes DEFAULT_MODEL.
    void validateModel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("expected");
        QTest::newRow("standard") << QStringLiteral("gpt-5.1-chat-latest") << DEFAULT_MODEL;
        QTest::newRow("advanced") << QStringLiteral("gpt-5.2-chat-latest") << ADVANCED_MODEL;
        QTest::newRow("legacy name") << QStringLiteral("gpt-4") << DEFAULT_MODEL;
        QTest::newRow("empty") << QString() << DEFAULT_MODEL;
        QTest::newRow("case differs") << QStringLiteral("GPT-5.2-chat-latest") << DEFAULT_MODEL;
        QTest::newRow("surrounding space") << QStringLiteral(" gpt-5.2-chat-latest") << DEFAULT_MODEL;
    }

    void validateModel()
    {
        QFETCH(QString, model);
        QFETCH(QString, expected);
        QCOMPARE(validate_model(model), expected);
    }

    void plainHttpToAnotherMachine_isRefusedBeforeTheKeyLeaves_data()
    {
        // Plain http to a host that is not local, or a scheme other than http(s), must be refused.
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("remote http") << QStringLiteral("http://203.0.113.5:8080/v1");
        QTest::newRow("named remote http") << QStringLiteral("http://example.invalid/v1");
        QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/v1");
    }

    void plainHttpToAnotherMachine_isRefusedBeforeTheKeyLeaves()
    {
        QFETCH(QString, baseUrl);
        const QByteArray saved = qgetenv("OPENAI_BASE_URL");
        qputenv("OPENAI_BASE_URL", baseUrl.toUtf8());
        const Sent sent = send(QStringLiteral("sk-test"), {5000, 0, 0});
        // The variable is restored before the checks, so a failing QCOMPARE cannot leave it
        // pointing at these addresses.
        qputenv("OPENAI_BASE_URL", saved);
        QCOMPARE(sent.outcome, Outcome::Error);
        QVERIFY2(sent.text.contains(QStringLiteral("must use https")), qPrintable(sent.text));
        // The refusal text must not reveal the key it declined to send.
        QVERIFY(!sent.text.contains(QStringLiteral("sk-test")));
    }

    void baseUrl_defaultsToTheVendor()
    {
        const QByteArray saved = qgetenv("OPENAI_BASE_URL");
        // With the variable unset, the client must fall back to the vendor's https base URL.
        qunsetenv("OPENAI_BASE_URL");
        QCOMPARE(openai_base_url(), QUrl(QStringLiteral("https://api.openai.com/v1")));
        qputenv("OPENAI_BASE_URL", saved);
    }

private:
    // m_ai provides the server and the key store that every test uses.
    testing::FakeOpenAIFixture m_ai;
};

// Runs the tests under a QCoreApplication with no GUI; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestOpenAIClient)
#include "tst_openai_client.moc"
