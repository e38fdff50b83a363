// An OpenAI-compatible model server chosen in Settings: the address rules,
// the model list of GET /models and its bad answers, keyless requests with
// the server's own model id, the key of each service kept to its own address,
// and the refusal of an article too long for the model's context.

#include "ai/ai_handler.h"
#include "ai/model_service.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "ai/paraphrase_service.h"
#include "config/app_settings.h"
#include "fake_openai_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace pelorin;
using pelorin::testing::FakeOpenAIServer;
using pelorin::testing::FakeResponse;

Q_DECLARE_METATYPE(pelorin::testing::FakeResponse)

namespace {

const QString LOCAL_MODEL = QStringLiteral("qwen2.5-7b-instruct:Q4_K_M");
const QString OPENAI_KEY = QStringLiteral("sk-openai-abcdefghijklmnopqrstuvwx");
const QString SERVER_KEY = QStringLiteral("campus-gateway-key-12345");

const ChatClientSettings QUICK {5000, 0, 0};

FakeResponse analysisAnswer(const QString &title)
{
    const QJsonObject fields {{QStringLiteral("title"), title}, {QStringLiteral("authors"), QStringLiteral("A. Ruiz")},
        {QStringLiteral("year"), QStringLiteral("2022")}, {QStringLiteral("summary"), QStringLiteral("A summary.")}};
    return FakeResponse::success(QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)), 42);
}

void chooseServer(const QString &address, const QString &model = LOCAL_MODEL)
{
    settings::AppSettings store;
    store.set_compatible_service_chosen(true);
    store.set_compatible_url(address);
    store.set_compatible_model(model);
}

QList<testing::RecordedRequest> posts(const FakeOpenAIServer &server)
{
    QList<testing::RecordedRequest> out;
    for (const testing::RecordedRequest &request : server.requests())
        if (request.method == "POST")
            out << request;
    return out;
}

} // namespace

class TestModelService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start()); // the OpenAI side: OPENAI_BASE_URL
        m_server = std::make_unique<FakeOpenAIServer>(); // the compatible server
        QVERIFY(m_server->port() != 0);
    }
    void init()
    {
        m_fixture.reset();
        m_server->reset();
        settings::open()->clear();
        qunsetenv("OPENAI_API_KEY");
    }
    void cleanupTestCase()
    {
        m_server.reset();
        m_fixture.stop();
    }

    void addressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("accepted"); // the normalised form, or empty
        QTest::addColumn<QString>("reason"); // part of the refusal
        QTest::newRow("https") << "https://llm.example.edu/v1/"
                               << "https://llm.example.edu/v1"
                               << "";
        QTest::newRow("loopback http") << " http://localhost:8080/v1 "
                                       << "http://localhost:8080/v1"
                                       << "";
        QTest::newRow("loopback ip") << "http://127.0.0.1:11434/v1"
                                     << "http://127.0.0.1:11434/v1"
                                     << "";
        QTest::newRow("loopback v6") << "http://[::1]:8000/v1"
                                     << "http://[::1]:8000/v1"
                                     << "";
        QTest::newRow("http on the network") << "http://192.168.1.20:8080/v1"
                                             << ""
                                             << "Plain http is only allowed";
        QTest::newRow("http by name") << "http://gpu.example.edu/v1"
                                      << ""
                                      << "Use an https address";
        QTest::newRow("no scheme") << "localhost:8080"
                                   << ""
                                   << "is not a web address";
        QTest::newRow("other scheme") << "ftp://example.edu"
                                      << ""
                                      << "is not a web address";
        QTest::newRow("empty") << "  "
                               << ""
                               << "Please enter the server's address";
        QTest::newRow("credentials") << "https://me:secret@llm.example.edu/v1"
                                     << ""
                                     << "user name or password";
        QTest::newRow("query") << "https://llm.example.edu/v1?key=1"
                               << ""
                               << "query";
    }

    void addressRules()
    {
        QFETCH(QString, address);
        QFETCH(QString, accepted);
        QFETCH(QString, reason);
        const AddressCheck check = check_server_address(address);
        QCOMPARE(check.ok(), !accepted.isEmpty());
        if (check.ok())
            QCOMPARE(check.url.toString(), accepted);
        else
            QVERIFY2(check.error.contains(reason), qPrintable(check.error));
    }

    void modelList_sortedWithUnusableIdsLeftOut()
    {
        const QString control = QStringLiteral("bad") + QChar(0x07) + QStringLiteral("id");
        m_server->set_models_answer(FakeResponse::models({QStringLiteral("zeta-13b"), QStringLiteral("alpha-7b"),
            control, QString(300, QLatin1Char('x')), QStringLiteral("alpha-7b")}));
        const ModelListing listing = list_server_models(QUrl(m_server->base_url()), QString());
        QStringList ids;
        for (const ServerModel &model : listing.models)
            ids << model.id;
        QCOMPARE(ids, (QStringList {QStringLiteral("alpha-7b"), QStringLiteral("zeta-13b")}));
        QCOMPARE(listing.left_out, 2);
        const testing::RecordedRequest request = m_server->requests().value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/v1/models"));
        QVERIFY(!request.has_header("Authorization"));
    }

    void modelList_badAnswersGiveAClearError_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("reason");
        QStringList thousands;
        for (int i = 0; i <= MAX_SERVER_MODELS; ++i)
            thousands << QStringLiteral("model-%1").arg(i);
        FakeResponse page;
        page.body = "<!DOCTYPE html><html><body>Welcome to nginx</body></html>";
        FakeResponse garbage;
        garbage.body = "{\"object\": \"list\"}";
        QTest::newRow("no models") << FakeResponse::models({}) << "lists no models";
        QTest::newRow("thousands") << FakeResponse::models(thousands) << "more than the 1000";
        QTest::newRow("html page") << page << "web page";
        QTest::newRow("not a list") << garbage << "not a model list";
        QTest::newRow("only megabytes of id")
            << FakeResponse::models({QString(2 * 1024 * 1024, QLatin1Char('m'))}) << "none of the 1 model ids";
        QTest::newRow("not found") << FakeResponse::error(404, QStringLiteral("no route"), QStringLiteral("not_found"))
                                   << "HTTP 404";
    }

    void modelList_badAnswersGiveAClearError()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(QString, reason);
        m_server->set_models_answer(answer);
        try {
            list_server_models(QUrl(m_server->base_url()), QString());
            QFAIL("no error");
        } catch (const OpenAIError &e) {
            QVERIFY2(e.text().startsWith(QStringLiteral("Could not read the server's model list: ")), e.what());
            QVERIFY2(e.text().contains(reason), e.what());
        }
    }

    void keylessServer_getsTheIdUnchangedAndNoKey()
    {
        // An OpenAI key exists, and must stay with OpenAI.
        qputenv("OPENAI_API_KEY", OPENAI_KEY.toUtf8());
        chooseServer(m_server->base_url());
        m_server->set_no_key_mode(true);
        m_server->set_models_answer(FakeResponse::models({LOCAL_MODEL}));
        m_server->enqueue(analysisAnswer(QStringLiteral("A Local Study")));
        m_server->enqueue(FakeResponse::success(QStringLiteral("A rewritten passage.")));

        QVERIFY(validate_openai_key(DEFAULT_MODEL, QUICK)); // nothing to check
        QCOMPARE(posts(*m_server).size(), 0);
        const ArticleAnalysis analysis = analyze_text_with_gpt(QStringLiteral("Article text."), DEFAULT_MODEL, QUICK);
        QCOMPARE(analysis.article.text(QStringLiteral("title")), QStringLiteral("A Local Study"));
        ParaphraseSettings paraphrase;
        paraphrase.client = QUICK;
        QCOMPARE(paraphrase_text_with_gpt(QStringLiteral("Some text."), ADVANCED_MODEL, 0, paraphrase),
            QStringLiteral("A rewritten passage."));

        const QList<testing::RecordedRequest> sent = posts(*m_server);
        QCOMPARE(sent.size(), 2);
        for (const testing::RecordedRequest &request : sent) {
            QCOMPARE(request.path, QByteArray("/v1/chat/completions"));
            QCOMPARE(request.json().value(QStringLiteral("model")).toString(), LOCAL_MODEL);
            QVERIFY(!request.has_header("Authorization"));
        }
        // The advanced prompt variants stay with OpenAI's advanced model.
        const QString prompt = sent.at(0)
                                   .json()
                                   .value(QStringLiteral("messages"))
                                   .toArray()
                                   .at(1)
                                   .toObject()
                                   .value(QStringLiteral("content"))
                                   .toString();
        QVERIFY(prompt.contains(style_profile_for_model(DEFAULT_MODEL)));
        QCOMPARE(m_fixture.server->request_count(), 0);
    }

    void eachKeyStaysWithItsService()
    {
        m_fixture.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, OPENAI_KEY);
        store_compatible_key(SERVER_KEY);
        QCOMPARE(m_fixture.store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY), std::optional(OPENAI_KEY));

        // The compatible server gets its own key only, for the list, the key
        // check and the analysis.
        chooseServer(m_server->base_url());
        m_server->set_models_answer(FakeResponse::models({LOCAL_MODEL}));
        m_server->set_fallback(analysisAnswer(QStringLiteral("Campus Study")));
        QVERIFY(validate_openai_key(DEFAULT_MODEL, QUICK));
        analyze_text_with_gpt(QStringLiteral("Article text."), DEFAULT_MODEL, QUICK);
        QVERIFY(m_server->request_count() >= 3);
        for (const testing::RecordedRequest &request : m_server->requests())
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer ") + SERVER_KEY.toUtf8());
        QCOMPARE(m_fixture.server->request_count(), 0);

        // Back to OpenAI: its key, its address, one of its two names.
        m_server->reset();
        settings::AppSettings().set_compatible_service_chosen(false);
        m_fixture.server->set_fallback(analysisAnswer(QStringLiteral("Cloud Study")));
        analyze_text_with_gpt(QStringLiteral("Article text."), LOCAL_MODEL, QUICK);
        QCOMPARE(m_server->request_count(), 0);
        const testing::RecordedRequest request = m_fixture.server->requests().value(0);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer ") + OPENAI_KEY.toUtf8());
        QCOMPARE(request.json().value(QStringLiteral("model")).toString(), DEFAULT_MODEL);
    }

    void serverRefusingTheKey_isTheKeyError()
    {
        store_compatible_key(SERVER_KEY);
        chooseServer(m_server->base_url());
        m_server->set_no_key_mode(true);
        QVERIFY_THROWS_EXCEPTION(OpenAIAuthError, validate_openai_key(DEFAULT_MODEL, QUICK));
        QVERIFY_THROWS_EXCEPTION(OpenAIAuthError, list_server_models(QUrl(m_server->base_url()), SERVER_KEY));
    }

    void noModelChosen_isSaidBeforeAnythingIsSent()
    {
        chooseServer(m_server->base_url(), QString());
        try {
            analyze_text_with_gpt(QStringLiteral("Article text."), DEFAULT_MODEL, QUICK);
            QFAIL("no error");
        } catch (const NoServerModelError &e) {
            QVERIFY(e.text().contains(QStringLiteral("No model is chosen")));
        }
        QCOMPARE(m_server->request_count(), 0);
    }

    void tooLongForTheContext_data()
    {
        QTest::addColumn<FakeResponse>("refusal");
        QTest::addColumn<qint64>("listedLength");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("posts");
        QTest::newRow("vLLM refusal") << FakeResponse::error(400,
            QStringLiteral("This model's maximum context length is 4096 tokens. However, you requested 9000 "
                           "tokens (7900 in the messages, 1100 in the completion)."),
            QStringLiteral("BadRequestError"))
                                      << qint64(0) << qint64(4096) << 1;
        FakeResponse llama;
        llama.status = 400;
        llama.body = "{\"error\":{\"code\":400,\"message\":\"the request exceeds the available context size, "
                     "try increasing it\",\"type\":\"exceed_context_size_error\",\"n_prompt_tokens\":7800,"
                     "\"n_ctx\":2048}}";
        QTest::newRow("llama.cpp refusal") << llama << qint64(0) << qint64(2048) << 1;
        QTest::newRow("limit without a number")
            << FakeResponse::error(400, QStringLiteral("Input exceeds the context window"), QStringLiteral("x"))
            << qint64(0) << qint64(0) << 1;
        QTest::newRow("listed length, nothing sent")
            << analysisAnswer(QStringLiteral("Never")) << qint64(1000) << qint64(1000) << 0;
    }

    void tooLongForTheContext()
    {
        QFETCH(FakeResponse, refusal);
        QFETCH(qint64, listedLength);
        QFETCH(qint64, limit);
        QFETCH(int, posts);
        chooseServer(m_server->base_url());
        m_server->set_models_answer(FakeResponse::models({LOCAL_MODEL}, listedLength));
        m_server->enqueue(refusal);
        try {
            analyze_text_with_gpt(QString(20000, QLatin1Char('w')), DEFAULT_MODEL, QUICK);
            QFAIL("no error");
        } catch (const ContextLengthError &e) {
            QCOMPARE(e.limit(), limit);
            QVERIFY(e.text().contains(LOCAL_MODEL));
            if (limit > 0)
                QVERIFY2(e.text().contains(QStringLiteral("at most %1 tokens").arg(limit)), e.what());
            QVERIFY(!e.retryable());
        }
        QCOMPARE(::posts(*m_server).size(), posts);
    }

    void openaiRefusal_staysTheGenericFailure()
    {
        // The OpenAI path is unchanged: a 400 about the context is an
        // ordinary failure there.
        m_fixture.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, OPENAI_KEY);
        m_fixture.server->enqueue(FakeResponse::error(
            400, QStringLiteral("This model's maximum context length is 128000 tokens."), QStringLiteral("x")));
        QCOMPARE(analyze_text_with_gpt(QStringLiteral("text"), DEFAULT_MODEL, QUICK).article.size(), 0);
    }

private:
    testing::FakeOpenAIFixture m_fixture;
    std::unique_ptr<FakeOpenAIServer> m_server;
};

QTEST_GUILESS_MAIN(TestModelService)
#include "tst_model_service.moc"
