#pragma once

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

class QThread;

namespace pelorin::testing {

class LoopbackProxyCore;

// A small HTTP proxy on 127.0.0.1 (a free port), on its own thread. It
// tunnels "CONNECT host:port" requests and forwards plain requests in
// absolute form ("GET http://host:port/path") to their host in origin form,
// one request per connection, and records the request line of each.
//
// While it exists it can stand in for the proxy variables of the environment
// (use_for_environment), restoring their previous values when destroyed.
class LoopbackProxy
{
public:
    LoopbackProxy();
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy &) = delete;
    LoopbackProxy &operator=(const LoopbackProxy &) = delete;

    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QByteArray url() const;
    // Sets http_proxy, https_proxy and HTTPS_PROXY to this proxy and clears
    // no_proxy, NO_PROXY and ALL_PROXY.
    void use_for_environment();

    // The request line of every request the proxy received, in order
    // (e.g. "CONNECT 127.0.0.1:4711 HTTP/1.1").
    QList<QByteArray> request_lines() const;

private:
    std::unique_ptr<QThread> m_thread;
    LoopbackProxyCore *m_core = nullptr;
    quint16 m_port = 0;
    QList<QPair<QByteArray, std::optional<QByteArray>>> m_savedEnvironment;
};

} // namespace pelorin::testing
