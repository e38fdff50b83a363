#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

class QThread;

namespace pelorin::testing {

// One scripted answer of the fake chat-completions service.
struct FakeResponse
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // extra response headers
    int delay_ms = 0;   // wait this long before answering
    bool drop = false;  // close the connection without any answer

    // 200 with one choice whose message content is content.
    static FakeResponse success(const QString &content, qint64 total_tokens = 0);
    // 200 with one choice whose message has a null content and no usage.
    static FakeResponse success_without_content();
    // An error status with the vendor's error body.
    static FakeResponse error(int status, const QString &message, const QString &type,
                              const QString &code = {});
    static FakeResponse auth_error();    // 401 invalid_api_key
    static FakeResponse rate_limited();  // 429
    static FakeResponse server_error();  // 500
    static FakeResponse unavailable();   // 503
    static FakeResponse malformed();     // 200 whose body is not JSON
    static FakeResponse empty_choices(); // 200 with an empty choice list
    static FakeResponse dropped();       // connection closed, no answer
    // answer, sent only after delay_ms.
    static FakeResponse slow(int delay_ms, const FakeResponse &answer = success(QStringLiteral("{}")));
};

// One request as the fake service received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of a header (name compared ignoring case), or empty.
    QByteArray header(const QByteArray &name) const;
    bool has_header(const QByteArray &name) const;
    // The body parsed as a JSON object (empty when it is not one).
    QJsonObject json() const;
};

class FakeOpenAIServerCore;

// A chat-completions service on 127.0.0.1 (a free port) that answers from a
// queue of scripted responses and records every request. It runs on its own
// thread, so a client may block in a nested event loop on the test's thread
// or run on a worker thread while the test's thread spins events.
//
// Speaks just enough HTTP/1.1: one request per connection (Content-Length
// bodies), every answer with "Connection: close".
class FakeOpenAIServer
{
public:
    FakeOpenAIServer();
    ~FakeOpenAIServer();
    FakeOpenAIServer(const FakeOpenAIServer &) = delete;
    FakeOpenAIServer &operator=(const FakeOpenAIServer &) = delete;

    quint16 port() const;
    // "http://127.0.0.1:<port>/v1"
    QString base_url() const;
    // Points OPENAI_BASE_URL at this server until it is destroyed, when the
    // previous value comes back.
    void use_as_openai_base_url();

    // Queues the answer to the next request without a queued answer.
    void enqueue(const FakeResponse &response);
    // The answer when the queue is empty (default: 500 "No scripted answer").
    void set_fallback(const FakeResponse &response);
    // Requests received so far, in order.
    QList<RecordedRequest> requests() const;
    int request_count() const;
    // Waits (spinning the caller's events) until count requests have arrived.
    bool wait_for_requests(int count, int timeout_ms = 5000) const;
    // Forgets queued answers, the fallback and the recorded requests.
    void reset();

private:
    std::unique_ptr<QThread> m_thread;
    FakeOpenAIServerCore *m_core = nullptr;
    quint16 m_port = 0;
    bool m_baseUrlSet = false;
    std::optional<QByteArray> m_previousBaseUrl;
};

} // namespace pelorin::testing
