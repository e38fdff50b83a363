#include "fake_openai_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QQueue>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace pelorin::testing {

namespace {

QByteArray to_json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QJsonObject completion(const QJsonValue &content, const std::optional<qint64> &total_tokens)
{
    QJsonObject message {{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), content}};
    QJsonObject choice {{QStringLiteral("index"), 0}, {QStringLiteral("message"), message},
        {QStringLiteral("finish_reason"), QStringLiteral("stop")}};
    QJsonObject body {{QStringLiteral("id"), QStringLiteral("chatcmpl-fake")},
        {QStringLiteral("object"), QStringLiteral("chat.completion")},
        {QStringLiteral("choices"), QJsonArray {choice}}};
    if (total_tokens)
        body.insert(QStringLiteral("usage"),
            QJsonObject {{QStringLiteral("prompt_tokens"), 0}, {QStringLiteral("completion_tokens"), 0},
                {QStringLiteral("total_tokens"), *total_tokens}});
    return body;
}

// A self-signed test certificate for 127.0.0.1 and localhost, valid from 2000
// to 2099, with its private key. Used only by the loopback test service.
const char TEST_CERTIFICATE[] = R"PEM(-----BEGIN CERTIFICATE-----
MIIBWjCCAQGgAwIBAgIUdt2FeMlKiywWZArWHRIYUE91VmAwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTAwMDEwMTAwMDAwMFoYDzIwOTkxMjMx
MDAwMDAwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATLFmh+ELauSbZwK3Zel6fOFSMYy/bgnKR2GfWhxVr8mI7Q9LXunRT1
ossIFBEW4qpk94UOh/Jmz1oN9zKJNA/6oy8wLTAaBgNVHREEEzARhwR/AAABggls
b2NhbGhvc3QwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiBUm2GP
zUZtxmQ0+KvzNoENlf2AibpNJj9yrsd8tkuHgAIgH8CORq6IXECg4nGzdPZywOjL
kAZTs95esOt5n6Uw0Pk=
-----END CERTIFICATE-----
)PEM";

const char TEST_PRIVATE_KEY[] = R"PEM(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgnXCl4bgi62OkILYi
1zyzEa8dxlrl+QX5Btrnbh4NwbahRANCAATLFmh+ELauSbZwK3Zel6fOFSMYy/bg
nKR2GfWhxVr8mI7Q9LXunRT1ossIFBEW4qpk94UOh/Jmz1oN9zKJNA/6
-----END PRIVATE KEY-----
)PEM";

// Hands out server-side TLS sockets that use the test certificate.
class TlsServer final : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(QSslCertificate(QByteArray(TEST_CERTIFICATE)));
        socket->setPrivateKey(QSslKey(QByteArray(TEST_PRIVATE_KEY), QSsl::Ec));
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }
};

} // namespace

FakeResponse FakeResponse::models(const QStringList &ids, qint64 context_length)
{
    QJsonArray data;
    for (const QString &id : ids) {
        QJsonObject entry {{QStringLiteral("id"), id}, {QStringLiteral("object"), QStringLiteral("model")},
            {QStringLiteral("owned_by"), QStringLiteral("local")}};
        if (context_length > 0)
            entry.insert(QStringLiteral("context_length"), context_length);
        data.append(entry);
    }
    FakeResponse response;
    response.body
        = to_json(QJsonObject {{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}});
    return response;
}

FakeResponse FakeResponse::success(const QString &content, qint64 total_tokens)
{
    FakeResponse r;
    r.body = to_json(completion(content, total_tokens));
    return r;
}

FakeResponse FakeResponse::success_without_content()
{
    FakeResponse r;
    r.body = to_json(completion(QJsonValue::Null, std::nullopt));
    return r;
}

FakeResponse FakeResponse::error(int status, const QString &message, const QString &type, const QString &code)
{
    FakeResponse r;
    r.status = status;
    QJsonObject error {{QStringLiteral("message"), message}, {QStringLiteral("type"), type},
        {QStringLiteral("param"), QJsonValue::Null},
        {QStringLiteral("code"), code.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(code)}};
    r.body = to_json(QJsonObject {{QStringLiteral("error"), error}});
    return r;
}

FakeResponse FakeResponse::auth_error()
{
    return error(401,
        QStringLiteral("Incorrect API key provided: sk-test***. You can find your API key at "
                       "https://platform.openai.com/account/api-keys."),
        QStringLiteral("invalid_request_error"), QStringLiteral("invalid_api_key"));
}

FakeResponse FakeResponse::rate_limited()
{
    return error(429, QStringLiteral("Rate limit reached for requests"), QStringLiteral("requests"),
        QStringLiteral("rate_limit_exceeded"));
}

FakeResponse FakeResponse::server_error()
{
    return error(
        500, QStringLiteral("The server had an error while processing your request."), QStringLiteral("server_error"));
}

FakeResponse FakeResponse::unavailable()
{
    return error(503, QStringLiteral("The engine is currently overloaded, please try again later."),
        QStringLiteral("server_error"));
}

FakeResponse FakeResponse::malformed()
{
    FakeResponse r;
    r.body = QByteArrayLiteral("{\"choices\": [ this is not json");
    return r;
}

FakeResponse FakeResponse::empty_choices()
{
    FakeResponse r;
    r.body = to_json(QJsonObject {
        {QStringLiteral("id"), QStringLiteral("chatcmpl-fake")}, {QStringLiteral("choices"), QJsonArray {}}});
    return r;
}

FakeResponse FakeResponse::dropped()
{
    FakeResponse r;
    r.drop = true;
    return r;
}

FakeResponse FakeResponse::closed()
{
    FakeResponse r;
    r.close_quietly = true;
    return r;
}

FakeResponse FakeResponse::reset_after(const QByteArray &raw)
{
    FakeResponse r;
    r.raw_then_reset = raw;
    return r;
}

FakeResponse FakeResponse::raw(const QByteArray &bytes)
{
    FakeResponse r;
    r.raw_then_close = bytes;
    return r;
}

FakeResponse FakeResponse::cut_short(Cut how, const FakeResponse &answer)
{
    FakeResponse r = answer;
    r.cut = how;
    r.chunked = how == Cut::ChunkedStops;
    return r;
}

FakeResponse FakeResponse::as_chunked(const FakeResponse &answer)
{
    FakeResponse r = answer;
    r.chunked = true;
    return r;
}

FakeResponse FakeResponse::echoing_authorization(int status)
{
    FakeResponse r = error(status, QString(), QStringLiteral("invalid_request_error"));
    r.echo_authorization = true;
    return r;
}

FakeResponse FakeResponse::huge(qsizetype content_bytes)
{
    FakeResponse r;
    const QByteArray head = R"({"id":"chatcmpl-fake","choices":[{"index":0,"message":{"role":"assistant","content":")";
    const QByteArray tail = R"("},"finish_reason":"stop"}]})";
    r.body.reserve(head.size() + content_bytes + tail.size());
    r.body += head;
    r.body += QByteArray(content_bytes, 'x');
    r.body += tail;
    return r;
}

FakeResponse FakeResponse::announcing(qint64 length)
{
    FakeResponse r;
    r.announced_length = length;
    return r;
}

FakeResponse FakeResponse::slow(int delay_ms, const FakeResponse &answer)
{
    FakeResponse r = answer;
    r.delay_ms = delay_ms;
    return r;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::has_header(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QJsonObject RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// Lives on the server thread: owns the listening socket and the connections.
class FakeOpenAIServerCore final : public QObject
{
public:
    FakeOpenAIServerCore()
    {
        m_fallback = FakeResponse::error(500, QStringLiteral("No scripted answer"), QStringLiteral("server_error"));
    }

    quint16 listen(bool tls)
    {
        m_server = tls ? new TlsServer(this) : new QTcpServer(this);
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_server->serverPort();
    }

    void shutdown()
    {
        if (m_server)
            m_server->close();
        const QList<QTcpSocket *> sockets = m_buffers.keys();
        m_buffers.clear();
        for (QTcpSocket *socket : sockets) {
            socket->abort();
            delete socket;
        }
        delete m_server;
        m_server = nullptr;
    }

    void enqueue(const FakeResponse &response)
    {
        QMutexLocker lock(&m_mutex);
        m_queue.enqueue(response);
    }

    void set_fallback(const FakeResponse &response)
    {
        QMutexLocker lock(&m_mutex);
        m_fallback = response;
    }

    QList<RecordedRequest> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

    void set_models_answer(const std::optional<FakeResponse> &response)
    {
        QMutexLocker lock(&m_mutex);
        m_models = response;
    }

    void set_no_key_mode(bool on)
    {
        QMutexLocker lock(&m_mutex);
        m_noKey = on;
    }

    void reset()
    {
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
        m_requests.clear();
        m_fallback = FakeResponse::error(500, QStringLiteral("No scripted answer"), QStringLiteral("server_error"));
        m_models.reset();
        m_noKey = false;
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            m_buffers.insert(socket, {});
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                if (m_buffers.remove(socket))
                    socket->deleteLater();
            });
        }
    }

    void read(QTcpSocket *socket)
    {
        auto it = m_buffers.find(socket);
        if (it == m_buffers.end())
            return;
        QByteArray &buffer = it.value();
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;

        RecordedRequest request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        const qsizetype bodyStart = headerEnd + 4;
        if (buffer.size() - bodyStart < contentLength)
            return;
        request.body = buffer.mid(bodyStart, contentLength);
        buffer.clear();

        FakeResponse response;
        {
            QMutexLocker lock(&m_mutex);
            m_requests.append(request);
            if (m_noKey && request.has_header("Authorization"))
                response = FakeResponse::error(401, QStringLiteral("This server takes no key."),
                    QStringLiteral("invalid_request_error"), QStringLiteral("invalid_api_key"));
            else if (m_models && request.method == "GET" && request.path.endsWith("/models"))
                response = *m_models;
            else
                response = m_queue.isEmpty() ? m_fallback : m_queue.dequeue();
        }
        if (response.delay_ms > 0) {
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(response.delay_ms, this, [this, guard, response, request] {
                if (guard)
                    answer(guard, response, request);
            });
        } else {
            answer(socket, response, request);
        }
    }

    // Closes with a reset (RST) rather than an orderly FIN.
    static void reset(QTcpSocket *socket)
    {
#ifdef Q_OS_UNIX
        const linger hard {1, 0};
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
        socket->abort();
    }

    void answer(QTcpSocket *socket, const FakeResponse &response, const RecordedRequest &request)
    {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (response.drop) {
            reset(socket);
            return;
        }
        if (response.close_quietly) {
            socket->disconnectFromHost();
            return;
        }
        if (!response.raw_then_close.isEmpty()) {
            socket->write(response.raw_then_close);
            socket->disconnectFromHost();
            return;
        }
        if (!response.raw_then_reset.isEmpty()) {
            socket->write(response.raw_then_reset);
            socket->flush();
            socket->waitForBytesWritten(1000);
            reset(socket);
            return;
        }

        QByteArray body = response.body;
        if (response.echo_authorization) {
            const QString message = QStringLiteral("Invalid header received: Authorization: ")
                + QString::fromUtf8(request.header("Authorization"));
            body = to_json(QJsonObject {{QStringLiteral("error"),
                QJsonObject {{QStringLiteral("message"), message},
                    {QStringLiteral("type"), QStringLiteral("invalid_request_error")}}}});
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason_phrase(response.status)
            + "\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (response.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (response.announced_length >= 0)
            head += "Content-Length: " + QByteArray::number(response.announced_length) + "\r\n";
        else
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";

        if (response.announced_length >= 0) {
            socket->write(head);
            return; // and never more
        }
        QByteArray payload;
        switch (response.cut) {
        case FakeResponse::Cut::AfterHeaders:
            payload = head;
            break;
        case FakeResponse::Cut::ShortBody:
            payload = head + body.left(body.size() / 2);
            break;
        case FakeResponse::Cut::ChunkedStops: {
            const QByteArray half = body.left(body.size() / 2);
            payload = head + QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\n";
            break;
        }
        case FakeResponse::Cut::None:
            if (response.chunked) {
                // Two chunks with an extension, then the last chunk and a trailer.
                const QByteArray first = body.left(body.size() / 2);
                const QByteArray second = body.mid(body.size() / 2);
                payload = head + QByteArray::number(first.size(), 16) + ";ext=1\r\n" + first + "\r\n"
                    + QByteArray::number(second.size(), 16).toUpper() + "\r\n" + second
                    + "\r\n0\r\nX-Trailer: t\r\n\r\n";
            } else {
                payload = head + body;
            }
            break;
        }
        socket->write(payload);
        socket->disconnectFromHost();
    }

    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    mutable QMutex m_mutex;
    QQueue<FakeResponse> m_queue;
    FakeResponse m_fallback;
    QList<RecordedRequest> m_requests;
    std::optional<FakeResponse> m_models;
    bool m_noKey = false;
};

FakeOpenAIServer::FakeOpenAIServer(bool tls)
    : m_thread(std::make_unique<QThread>())
    , m_core(new FakeOpenAIServerCore)
    , m_tls(tls)
{
    m_thread->setObjectName(QStringLiteral("fake-openai-server"));
    m_core->moveToThread(m_thread.get());
    m_thread->start();
    FakeOpenAIServerCore *core = m_core;
    quint16 port = 0;
    QMetaObject::invokeMethod(
        m_core, [core, &port, tls] { port = core->listen(tls); }, Qt::BlockingQueuedConnection);
    m_port = port;
    if (m_port == 0)
        qWarning("The fake chat-completions service could not listen on 127.0.0.1");
}

FakeOpenAIServer::~FakeOpenAIServer()
{
    FakeOpenAIServerCore *core = m_core;
    QMetaObject::invokeMethod(
        m_core, [core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_core;
    if (m_baseUrlSet) {
        if (m_previousBaseUrl)
            qputenv("OPENAI_BASE_URL", *m_previousBaseUrl);
        else
            qunsetenv("OPENAI_BASE_URL");
    }
}

quint16 FakeOpenAIServer::port() const
{
    return m_port;
}

QString FakeOpenAIServer::base_url() const
{
    return (m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        + QStringLiteral("://127.0.0.1:%1/v1").arg(m_port);
}

QSslCertificate FakeOpenAIServer::certificate()
{
    return QSslCertificate(QByteArray(TEST_CERTIFICATE));
}

void FakeOpenAIServer::use_as_openai_base_url()
{
    if (!m_baseUrlSet) {
        if (qEnvironmentVariableIsSet("OPENAI_BASE_URL"))
            m_previousBaseUrl = qgetenv("OPENAI_BASE_URL");
        m_baseUrlSet = true;
    }
    qputenv("OPENAI_BASE_URL", base_url().toUtf8());
}

void FakeOpenAIServer::enqueue(const FakeResponse &response)
{
    m_core->enqueue(response);
}

void FakeOpenAIServer::set_fallback(const FakeResponse &response)
{
    m_core->set_fallback(response);
}

QList<RecordedRequest> FakeOpenAIServer::requests() const
{
    return m_core->requests();
}

int FakeOpenAIServer::request_count() const
{
    return static_cast<int>(m_core->requests().size());
}

bool FakeOpenAIServer::wait_for_requests(int count, int timeout_ms) const
{
    QDeadlineTimer deadline(timeout_ms);
    while (request_count() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void FakeOpenAIServer::set_models_answer(const std::optional<FakeResponse> &response)
{
    m_core->set_models_answer(response);
}

void FakeOpenAIServer::set_no_key_mode(bool on)
{
    m_core->set_no_key_mode(on);
}

void FakeOpenAIServer::reset()
{
    m_core->reset();
}

} // namespace pelorin::testing
