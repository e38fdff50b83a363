#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSslCertificate;
class QThread;

namespace pelorin::testing {

// One scripted answer of the fake chat-completions service.
struct FakeResponse
{
    // How a hostile answer ends before it is complete.
    enum class Cut {
        None,
        AfterHeaders, // the head (with its Content-Length) and no body, then close
        ShortBody, // half of the announced Content-Length, then close
        ChunkedStops, // chunked coding: the first half in one chunk, then close
    };

    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // extra response headers
    int delay_ms = 0; // wait this long before answering
    bool drop = false; // reset the connection without any answer
    bool close_quietly = false; // close (FIN) without any answer
    // Written as they are, then the connection is reset (e.g. a partial
    // status line).
    QByteArray raw_then_reset;
    // Written as they are instead of an answer, then the connection is closed.
    QByteArray raw_then_close;
    bool chunked = false; // send the body with chunked transfer coding
    Cut cut = Cut::None;
    // The error.message of the body repeats the request's Authorization
    // header, like a careless proxy.
    bool echo_authorization = false;
    // Announce this Content-Length, send no body and keep the connection
    // open (a claim of an enormous answer).
    qint64 announced_length = -1;

    // 200 with one choice whose message content is content.
    static FakeResponse success(const QString &content, qint64 total_tokens = 0);
    // 200 with one choice whose message has a null content and no usage.
    static FakeResponse success_without_content();
    // An error status with the vendor's error body.
    static FakeResponse error(int status, const QString &message, const QString &type, const QString &code = {});
    static FakeResponse auth_error(); // 401 invalid_api_key
    static FakeResponse rate_limited(); // 429
    static FakeResponse server_error(); // 500
    static FakeResponse unavailable(); // 503
    static FakeResponse malformed(); // 200 whose body is not JSON
    static FakeResponse empty_choices(); // 200 with an empty choice list
    static FakeResponse dropped(); // whole request read, then reset, no answer
    static FakeResponse closed(); // whole request read, then closed, no answer
    // raw bytes (e.g. "HTTP/1.1 2"), then a reset.
    static FakeResponse reset_after(const QByteArray &raw);
    // raw bytes as the whole answer, then an orderly close.
    static FakeResponse raw(const QByteArray &bytes);
    // answer, cut short as how says.
    static FakeResponse cut_short(Cut how, const FakeResponse &answer = success(QStringLiteral("{}")));
    // answer sent with chunked transfer coding.
    static FakeResponse as_chunked(const FakeResponse &answer);
    // status with the vendor's error body whose message repeats the request's
    // Authorization header.
    static FakeResponse echoing_authorization(int status);
    // 200 whose message content is content_bytes bytes of text.
    static FakeResponse huge(qsizetype content_bytes);
    // 200 with an OpenAI-style model list ({"object":"list","data":[{"id":…}]});
    // each entry states context_length when it is above 0.
    static FakeResponse models(const QStringList &ids, qint64 context_length = 0);
    // A head announcing a Content-Length of length bytes, then silence.
    static FakeResponse announcing(qint64 length);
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
// bodies), every answer with "Connection: close". A request counts once its
// whole body has arrived, so the count is what went over the wire.
class FakeOpenAIServer
{
public:
    // tls: speak HTTPS with certificate() (issued to 127.0.0.1 and
    // localhost, self-signed, so a client trusts it only when told to).
    explicit FakeOpenAIServer(bool tls = false);
    ~FakeOpenAIServer();
    FakeOpenAIServer(const FakeOpenAIServer &) = delete;
    FakeOpenAIServer &operator=(const FakeOpenAIServer &) = delete;

    static QSslCertificate certificate();

    quint16 port() const;
    // "http://127.0.0.1:<port>/v1" ("https://..." with TLS)
    QString base_url() const;
    // Points OPENAI_BASE_URL at this server until it is destroyed, when the
    // previous value comes back.
    void use_as_openai_base_url();

    // Queues the answer to the next request without a queued answer.
    void enqueue(const FakeResponse &response);
    // The answer when the queue is empty (default: 500 "No scripted answer").
    void set_fallback(const FakeResponse &response);
    // The answer to every GET of a path ending in "/models" (which then
    // leaves the queue alone); none: such requests are answered from the
    // queue like any other.
    void set_models_answer(const std::optional<FakeResponse> &response);
    // No-key mode: a request that carries an Authorization header is refused
    // with 401 (a server that takes no key, and shows any key that reaches it).
    void set_no_key_mode(bool on);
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
    bool m_tls = false;
    bool m_baseUrlSet = false;
    std::optional<QByteArray> m_previousBaseUrl;
};

} // namespace pelorin::testing
