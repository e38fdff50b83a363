#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// One HTTP/1.1 POST on a fresh connection and the one answer to it.
//
// The exchange never sends the request a second time: a connection that
// closes or resets before the whole answer arrived is reported as such, and
// the caller decides whether to try again. The answer is read with a ceiling
// on its size, and one deadline covers everything from the name lookup to the
// last byte. Redirects are not followed (a 3xx is an answer like any other),
// so the request's credentials never travel to another address.
namespace pelorin::http {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

enum class Failure {
    None,
    Timeout, // the deadline passed first
    Connection, // no connection, or it ended before the answer was complete
    Tls, // the secure channel could not be set up (certificate, handshake)
    TooLarge, // the answer is larger than the ceiling
    Malformed, // the bytes are not an HTTP answer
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
    int timeout_ms = 60000;
    qsizetype max_body_bytes = 4 * 1024 * 1024;
    qsizetype max_head_bytes = 64 * 1024;
};

// Posts body to url (http or https) with the given headers (Host,
// Content-Length and "Connection: close" are added) and blocks the calling
// thread, spinning a local event loop, until the answer is complete or
// something failed. Header names or values holding a line break or a NUL are
// refused before anything is sent (Failure::Malformed).
Outcome post_once(const QUrl &url, const HeaderList &headers, const QByteArray &body, const PostLimits &limits);

} // namespace pelorin::http
