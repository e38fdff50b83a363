#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// One HTTP/1.1 exchange on a fresh connection and the one answer to it
// (libcurl underneath).
//
// The exchange never sends the request a second time: a connection that
// closes or resets before the whole answer arrived is reported as such, and
// the caller decides whether to try again. The connection is opened for this
// exchange alone and closed after it. The answer is read with a ceiling on
// its size, and certificates are checked against the system's store.
//
// Proxies are taken from the environment as curl reads them: https_proxy or
// HTTPS_PROXY for https addresses, http_proxy for plain http ones, ALL_PROXY
// for both, and no_proxy/NO_PROXY for the hosts reached directly.
namespace pelorin::http {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

enum class Failure {
    None,
    Timeout, // the deadline passed first
    Connection, // no connection, or it ended before the answer was complete
    Tls, // the secure channel could not be set up (certificate, handshake)
    TooLarge, // the answer is larger than the ceiling
    Malformed, // the bytes are not an HTTP answer
    Stopped, // the receiver of a streamed answer refused more
};

struct Answer
{
    int status = 0;
    HeaderList headers;
    QByteArray body;

    // The value of the first header of that name (compared ignoring case).
    QByteArray header(const QByteArray &name) const;
};

struct Outcome
{
    Failure failure = Failure::None;
    QString detail; // what went wrong, for failures; never holds a header value
    Answer answer; // complete only when failure is None
};

struct PostLimits
{
    // One deadline for the whole attempt, from the name lookup to the last
    // byte of the answer.
    int timeout_ms = 60000;
    qsizetype max_body_bytes = 4 * 1024 * 1024;
};

// Posts body to url (http or https) with the given headers and blocks the
// calling thread until the answer is complete or something failed, handling
// the thread's events meanwhile (as a local event loop would). Redirects are
// not followed (a 3xx is an answer like any other), so the request's
// credentials never travel to another address. Header names or values
// holding a line break or a NUL are refused before anything is sent
// (Failure::Malformed). A plain-http address is always reached directly,
// never through a proxy: whatever the request carries stays off the network
// in clear text (such addresses are for this computer's own services).
Outcome post_once(const QUrl &url, const HeaderList &headers, const QByteArray &body, const PostLimits &limits);

// Gets url like post_once posts: one exchange, the same limits, no redirect
// followed, the same header checks and the same proxy rule.
Outcome get_once(const QUrl &url, const HeaderList &headers, const PostLimits &limits);

struct DownloadLimits
{
    // The transfer fails when nothing arrives for this long (a large file
    // may take longer than that as a whole).
    int idle_timeout_ms = 60000;
    qint64 max_body_bytes = 1024LL * 1024 * 1024;
};

// Receives the body of a successful (2xx) answer piece by piece; false stops
// the transfer (Failure::Stopped).
using BodySink = std::function<bool(QByteArrayView)>;

// Gets url, handing the body of a 2xx answer to sink as it arrives (the body
// of any other answer is read up to the ceiling and dropped).
// Redirects to https (and, from a plain-http address, to http) are followed,
// at most five; no credentials are sent. Blocks like post_once.
Outcome get_streamed(const QUrl &url, const BodySink &sink, const DownloadLimits &limits);

// True for "localhost" and the loopback addresses (127.0.0.0/8, ::1).
bool is_loopback_host(const QString &host);

// Test seam: trust exactly the certificates of pem (PEM text) instead of the
// system's store; no value restores the system's store.
void set_trusted_certificates(std::optional<QByteArray> pem);

} // namespace pelorin::http
