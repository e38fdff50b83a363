/*
 * Runs a small HTTP proxy for tests on its own thread. LoopbackProxy moves a LoopbackProxyCore
 * onto a new QThread and calls listen there, blocking until the port is known. The core buffers
 * each client's head up to the blank line, records the request line under a mutex, then opens an
 * upstream socket: CONNECT becomes a tunnel answered with 200, and any other request is rewritten
 * to origin form without its Proxy- headers. After that, bytes are piped both ways until either
 * side disconnects. The destructor tears the sockets and the core down on the proxy thread, stops
 * the thread and restores the saved proxy variables.
 */
#include "loopback_proxy.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace pelorin::testing {

namespace {

// A head still lacking its blank line past this size gets the client aborted instead of buffered
// further.
constexpr qsizetype MAX_HEAD_BYTES = 64 * 1024;

// use_for_environment saves and clears these; the destructor puts each back to its old value or
// unsets it.
const char *const PROXY_VARIABLES[]
    = {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "ALL_PROXY", "all_proxy"};

} // namespace

// Lives on the proxy's thread; every socket belongs to it.
class LoopbackProxyCore final : public QObject
{
public:
    // Runs on the proxy thread. Port 0 lets the system pick a free port; 0 is returned, and later
    // reported by port(), when listening fails.
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several pending connections, so all of them
            // are drained.
            while (QTcpSocket *client = m_server->nextPendingConnection())
                accept(client);
        });
        return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
    }

    void shutdown()
    {
        // Deleting the server first stops new accepts before the sockets go.
        delete m_server;
        m_server = nullptr;
        // Clients and upstreams are all children of the core, so this finds both kinds. Deleting a
        // client fires its destroyed handlers, which free its head buffer and schedule its
        // upstream for deletion.
        const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets) {
            socket->abort();
            delete socket;
        }
    }

    QList<QByteArray> request_lines() const
    {
        // The test thread reads while the proxy thread appends; the list is returned as a copy.
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    void accept(QTcpSocket *client)
    {
        // Parenting ties the socket to the proxy thread and lets shutdown find it.
        client->setParent(this);
        // Heap buffer shared with the readyRead handler below, freed when the client is destroyed.
        auto *head = new QByteArray;
        QObject::connect(client, &QObject::destroyed, this, [head] { delete head; });
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, client, head] {
            // After start() this handler stays connected but ignores data; the pipe handler added
            // in start forwards it instead.
            if (client->property("piped").toBool())
                return;
            *head += client->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0) {
                if (head->size() > MAX_HEAD_BYTES)
                    client->abort();
                return;
            }
            start(client, *head, end + 4);
        });
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    void start(QTcpSocket *client, const QByteArray &head, qsizetype headEnd)
    {
        client->setProperty("piped", true);
        const QByteArray requestLine = head.left(head.indexOf("\r\n"));
        {
            QMutexLocker lock(&m_mutex);
            m_lines.append(requestLine);
        }
        const QList<QByteArray> parts = requestLine.split(' ');
        const QByteArray method = parts.value(0);
        const QByteArray target = parts.value(1);
        const bool tunnel = method == "CONNECT";
        QString host;
        quint16 port = 0;
        QByteArray forwarded;
        if (tunnel) {
            // The "//" prefix makes "host:port" parse as an authority; with no port, 443 is used.
            const QUrl authority(QStringLiteral("//") + QString::fromLatin1(target));
            host = authority.host();
            port = static_cast<quint16>(authority.port(443));
        } else {
            const QUrl url(QString::fromLatin1(target));
            host = url.host();
            port = static_cast<quint16>(url.port(80));
            QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
            if (path.isEmpty())
                path = "/";
            if (url.hasQuery())
                path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
            // Origin form keeps the client's version token, e.g. "GET /a?x=1 HTTP/1.1".
            forwarded = method + ' ' + path + ' ' + parts.value(2) + "\r\n";
            // Splitting on LF and trimming drops the CRs and the blank terminator; index 0 is the
            // request line already rewritten above.
            const QList<QByteArray> lines = head.left(headEnd).split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                if (line.isEmpty() || line.toLower().startsWith("proxy-"))
                    continue;
                forwarded += line + "\r\n";
            }
            forwarded += "\r\n";
        }
        // Body bytes that came with the head; for a tunnel these are all that forwarded holds.
        forwarded += head.mid(headEnd);

        auto *upstream = new QTcpSocket(this);
        const QPointer<QTcpSocket> clientGuard(client);
        // Nothing is written until upstream connects; client bytes arriving earlier stay buffered
        // because the handler below writes only when connected.
        QObject::connect(upstream, &QTcpSocket::connected, this, [client, upstream, tunnel, forwarded] {
            if (tunnel)
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!forwarded.isEmpty())
                upstream->write(forwarded);
            // Whatever the client sent after its head meanwhile.
            if (client->bytesAvailable() > 0)
                upstream->write(client->readAll());
        });
        QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(client->readAll());
        });
        QObject::connect(
            upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        // Upstream bytes still unread are passed on before the client side is closed.
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [client, upstream] {
            client->write(upstream->readAll());
            client->disconnectFromHost();
        });
        QObject::connect(
            upstream, &QTcpSocket::errorOccurred, client, [client, upstream, tunnel](QAbstractSocket::SocketError) {
                // The 502 is sent only for a tunnel that never connected and before anything was
                // written, so it cannot follow a 200.
                if (upstream->state() != QAbstractSocket::ConnectedState && tunnel && client->bytesToWrite() == 0)
                    client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
            });
        QObject::connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        QObject::connect(client, &QObject::destroyed, upstream, &QObject::deleteLater);
        upstream->connectToHost(host, port);
    }

    QTcpServer *m_server = nullptr;
    mutable QMutex m_mutex;
    QList<QByteArray> m_lines;
};

LoopbackProxy::LoopbackProxy()
    : m_thread(std::make_unique<QThread>())
    , m_core(new LoopbackProxyCore)
{
    // The core has no parent, which moveToThread requires; it is moved before the thread starts.
    m_core->moveToThread(m_thread.get());
    m_thread->start();
    // Blocks until listen returns on the proxy thread, so m_port is set when the constructor
    // returns.
    QMetaObject::invokeMethod(
        m_core, [this] { m_port = m_core->listen(); }, Qt::BlockingQueuedConnection);
}

LoopbackProxy::~LoopbackProxy()
{
    // Sockets belong to the proxy thread, so shutdown and deletion run there, and both finish
    // before quit.
    QMetaObject::invokeMethod(
        m_core, [this] { m_core->shutdown(); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(
        m_core, [this] { delete m_core; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    // The list is empty unless use_for_environment was called, so nothing is touched then.
    for (const auto &[name, value] : std::as_const(m_savedEnvironment)) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

quint16 LoopbackProxy::port() const
{
    return m_port;
}

QByteArray LoopbackProxy::url() const
{
    return "http://127.0.0.1:" + QByteArray::number(m_port);
}

void LoopbackProxy::use_for_environment()
{
    // Only the first call saves, so later calls do not record the proxy's own URL as the value to
    // restore.
    if (m_savedEnvironment.isEmpty()) {
        for (const char *name : PROXY_VARIABLES) {
            m_savedEnvironment.append({QByteArray(name),
                qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt});
        }
    }
    for (const char *name : PROXY_VARIABLES)
        qunsetenv(name);
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY"})
        qputenv(name, url());
}

QList<QByteArray> LoopbackProxy::request_lines() const
{
    return m_core->request_lines();
}

} // namespace pelorin::testing
