/*
 * Sends one HTTP/1.1 POST over a new plain or TLS socket and parses the single answer as its bytes
 * arrive. post_once builds the request text, refusing bad header names or values, and hands it to
 * an Exchange. The Exchange opens the socket, writes the request once the connection (or TLS
 * handshake) is up, and runs a local event loop. Each readyRead appends to m_buffer and drives
 * parse, a state machine over Phase that moves from the head through a fixed-length, chunked or
 * read-until-close body to Done. Every exit goes through finish, which records the outcome once,
 * aborts the socket and quits the loop; m_finished makes later signals no-ops.
 */
#include "ai/http_exchange.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace pelorin::http {

namespace {

// Bytes the socket may hold before they are read: keeps memory bounded while
// an oversized answer streams in.
constexpr qint64 SOCKET_READ_BUFFER = 256 * 1024;
// A chunk-size or trailer line longer than this is not HTTP.
constexpr qsizetype MAX_LINE_BYTES = 8 * 1024;

// Head repeats for each 1xx interim answer; chunked bodies cycle ChunkSize, ChunkData,
// ChunkDataEnd until a zero size leads to Trailers; UntilClose is a body that ends only when the
// connection closes.
enum class Phase { Head, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, UntilClose, Done };

bool holds_line_break(const QByteArray &text)
{
    // post_once refuses any header containing these bytes, so a value cannot add its own header
    // lines to the request.
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// The index just past the first empty line (CR LF CR LF or LF LF), or -1.
qsizetype head_end(const QByteArray &buffer)
{
    const qsizetype crlf = buffer.indexOf("\r\n\r\n");
    const qsizetype lf = buffer.indexOf("\n\n");
    // Whichever terminator comes first wins: for "HTTP/1.1 200 OK\n\nbody\r\n\r\n" the LF LF sits
    // at 15, so 17 is returned.
    if (crlf >= 0 && (lf < 0 || crlf <= lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

// One line (without its line break) taken from the front of the buffer, or
// false when the buffer holds no complete line yet.
bool take_line(QByteArray &buffer, QByteArray &line)
{
    const qsizetype newline = buffer.indexOf('\n');
    if (newline < 0)
        return false;
    line = buffer.left(newline);
    // Accepts both CR LF and bare LF line ends.
    if (line.endsWith('\r'))
        line.chop(1);
    buffer.remove(0, newline + 1);
    return true;
}

// A non-negative decimal with at most 18 digits, or -1.
qint64 parse_decimal(const QByteArray &text)
{
    const QByteArray digits = text.trimmed();
    // At most 18 digits keeps value*10 within qint64; signs, spaces inside and other characters
    // give -1.
    if (digits.isEmpty() || digits.size() > 18)
        return -1;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A chunk size: hexadecimal digits, extensions after ";" ignored; -1 when
// invalid or larger than 15 significant digits.
qint64 parse_chunk_size(QByteArray line)
{
    const qsizetype semicolon = line.indexOf(';');
    if (semicolon >= 0)
        line.truncate(semicolon);
    line = line.trimmed();
    if (line.isEmpty())
        return -1;
    qint64 value = 0;
    int significant = 0;
    for (const char c : std::as_const(line)) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return -1;
        // Leading zeros do not count, so "0000000000000000001" is 1. Fifteen hex digits stay below
        // 2^60, so value*16 cannot overflow.
        if (value != 0 || digit != 0)
            ++significant;
        if (significant > 15)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

class Exchange final : public QObject
{
public:
    explicit Exchange(const PostLimits &limits)
        : m_limits(limits)
    {
    }
    Q_DISABLE_COPY_MOVE(Exchange)

    Outcome run(const QUrl &url, const QByteArray &request)
    {
        // Only the exact scheme "https" gets TLS; every other scheme is sent over plain TCP.
        const bool secure = url.scheme() == QLatin1String("https");
        if (secure && !QSslSocket::supportsSsl()) {
            m_outcome.failure = Failure::Tls;
            m_outcome.detail = QStringLiteral("secure connections are not available on this computer");
            return m_outcome;
        }
        m_request = request;
        if (secure) {
            // Sockets are children of the Exchange and are deleted with it.
            auto *tls = new QSslSocket(this);
            m_socket = tls;
            // Over TLS the request is written only after the handshake completes, not when TCP
            // connects.
            QObject::connect(tls, &QSslSocket::encrypted, this, [this] { send(); });
        } else {
            m_socket = new QTcpSocket(this);
            QObject::connect(m_socket, &QTcpSocket::connected, this, [this] { send(); });
        }
        // The socket stops reading from the network once this much is buffered.
        m_socket->setReadBufferSize(SOCKET_READ_BUFFER);
        QObject::connect(m_socket, &QTcpSocket::readyRead, this, [this] { read_available(); });
        QObject::connect(m_socket, &QTcpSocket::disconnected, this, [this] { connection_ended(); });
        QObject::connect(m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { socket_failed(error); });

        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, this,
            [this] { finish(Failure::Timeout, QStringLiteral("no complete answer within the time limit")); });
        // One timer covers connecting, the handshake and reading. A negative timeout_ms becomes 0,
        // which fires on the loop's first turn.
        deadline.start(std::max(0, m_limits.timeout_ms));

        // Without an explicit port the URL falls back to 443 or 80.
        const quint16 port = static_cast<quint16>(url.port(secure ? 443 : 80));
        if (secure)
            static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(url.host(), port);
        else
            m_socket->connectToHost(url.host(), port);

        // finish may already have run during connectToHost. A quit issued before exec does not
        // stop a later exec, so the loop would otherwise run until the deadline.
        if (!m_finished)
            m_loop.exec(QEventLoop::ExcludeUserInputEvents);
        deadline.stop();
        return m_outcome;
    }

private:
    void send()
    {
        if (!m_finished)
            m_socket->write(m_request);
    }

    void read_available()
    {
        if (m_finished)
            return;
        const QByteArray chunk = m_socket->readAll();
        // m_received records that any byte arrived. It chooses the wording of a Connection failure
        // and whether a socket error first drains buffered bytes.
        if (!chunk.isEmpty())
            m_received = true;
        m_buffer += chunk;
        parse();
    }

    void connection_ended()
    {
        if (m_finished)
            return;
        // Bytes still held by the socket are parsed before the close is judged; they may complete
        // the answer.
        read_available();
        if (m_finished)
            return;
        // A body without length or chunking ends only here, so a close counts as success only in
        // this phase.
        if (m_phase == Phase::UntilClose) {
            finish(Failure::None, {});
            return;
        }
        finish(Failure::Connection,
            m_received ? QStringLiteral("the connection closed before the answer was complete")
                       : QStringLiteral("the service closed the connection without answering"));
    }

    void socket_failed(QAbstractSocket::SocketError error)
    {
        if (m_finished)
            return;
        switch (error) {
        case QAbstractSocket::RemoteHostClosedError:
            // A remote close goes through the same path as disconnected.
            connection_ended();
            return;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            finish(Failure::Tls, m_socket->errorString());
            return;
        default:
            // A reset while reading is a connection that ended early.
            if (m_received || error == QAbstractSocket::NetworkError) {
                read_available();
                if (m_finished)
                    return;
            }
            finish(Failure::Connection, m_socket->errorString());
            return;
        }
    }

    void finish(Failure failure, const QString &detail)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_outcome.failure = failure;
        m_outcome.detail = detail;
        // A failed exchange returns no partial body.
        if (failure != Failure::None)
            m_outcome.answer.body.clear();
        if (m_socket) {
            // Signals are cut before abort so that abort's own disconnected or error signals
            // cannot re-enter these handlers.
            QObject::disconnect(m_socket, nullptr, this, nullptr);
            m_socket->abort();
        }
        m_loop.quit();
    }

    bool body_fits(qsizetype more)
    {
        // Checked before any byte is stored. For example, a Content-Length of 5,000,000 under the
        // default 4 MiB ceiling fails at once, without reading the body.
        if (m_outcome.answer.body.size() + more <= m_limits.max_body_bytes)
            return true;
        finish(Failure::TooLarge, QString());
        return false;
    }

    void append_body(qsizetype count)
    {
        m_outcome.answer.body.append(m_buffer.constData(), count);
        m_buffer.remove(0, count);
    }

    // Reads the status line and headers; false when more bytes are needed or
    // the exchange ended.
    bool parse_head()
    {
        const qsizetype end = head_end(m_buffer);
        if (end < 0) {
            // No blank line yet: refuse once the buffered head already exceeds the limit, rather
            // than wait forever.
            if (m_buffer.size() > m_limits.max_head_bytes)
                finish(Failure::Malformed, QStringLiteral("the answer's headers are too large"));
            return false;
        }
        // end includes the blank line, so this counts the whole head.
        if (end > m_limits.max_head_bytes) {
            finish(Failure::Malformed, QStringLiteral("the answer's headers are too large"));
            return false;
        }
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end);
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray &line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }

        const QByteArray &statusLine = lines.value(0);
        // "HTTP/1.1 200 OK" splits into HTTP/1.1, 200 and OK. Two spaces before the code leave it
        // empty, and the answer is refused.
        const QList<QByteArray> parts = statusLine.split(' ');
        const QByteArray code = parts.value(1);
        // A three-digit code of at least 100 restricts the status to 100-999.
        if (!statusLine.startsWith("HTTP/1.") || code.size() != 3 || parse_decimal(code) < 100) {
            finish(Failure::Malformed, QStringLiteral("the service did not answer in HTTP"));
            return false;
        }
        Answer &answer = m_outcome.answer;
        answer.status = static_cast<int>(parse_decimal(code));
        // An interim answer's headers are replaced by those of the next head.
        answer.headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }

        if (answer.status == 101) {
            finish(Failure::Malformed, QStringLiteral("the service switched protocols"));
            return false;
        }
        if (answer.status < 200)
            return true; // an interim answer: the real one follows
        // These statuses carry no body whatever the headers say.
        if (answer.status == 204 || answer.status == 304) {
            m_phase = Phase::Done;
            return true;
        }

        QByteArray transferCoding;
        qint64 length = -1;
        for (const auto &[name, value] : std::as_const(answer.headers)) {
            if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
                // The last coding in the list decides: "gzip, chunked" gives chunked, while
                // "chunked, gzip" is read until the connection closes.
                transferCoding = value.split(',').constLast().trimmed().toLower();
            } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                const qint64 parsed = parse_decimal(value);
                // Repeated Content-Length headers must all agree; otherwise the answer is refused.
                if (parsed < 0 || (length >= 0 && parsed != length)) {
                    finish(Failure::Malformed, QStringLiteral("the answer has an invalid Content-Length"));
                    return false;
                }
                length = parsed;
            }
        }
        // Transfer-Encoding takes precedence over any Content-Length.
        if (!transferCoding.isEmpty()) {
            m_phase = transferCoding == "chunked" ? Phase::ChunkSize : Phase::UntilClose;
        } else if (length >= 0) {
            if (!body_fits(length))
                return false;
            m_remaining = length;
            m_phase = length == 0 ? Phase::Done : Phase::FixedBody;
        } else {
            m_phase = Phase::UntilClose;
        }
        return true;
    }

    void parse()
    {
        // Each case either advances the phase and loops again, or returns to wait for more bytes
        // or after a finish.
        while (!m_finished) {
            QByteArray line;
            switch (m_phase) {
            case Phase::Head:
                if (!parse_head())
                    return;
                break;
            case Phase::FixedBody:
            case Phase::ChunkData: {
                // With 10 bytes remaining and 4 buffered, 4 are appended and 6 remain; the next
                // readyRead continues.
                const qsizetype count = static_cast<qsizetype>(std::min<qint64>(m_remaining, m_buffer.size()));
                if (count == 0)
                    return;
                append_body(count);
                m_remaining -= count;
                if (m_remaining == 0)
                    m_phase = m_phase == Phase::FixedBody ? Phase::Done : Phase::ChunkDataEnd;
                break;
            }
            case Phase::ChunkSize: {
                if (!take_line(m_buffer, line)) {
                    // A chunk-size line with no line break after 8 KiB is refused.
                    if (m_buffer.size() > MAX_LINE_BYTES)
                        finish(Failure::Malformed, QStringLiteral("the answer has an invalid chunk"));
                    return;
                }
                const qint64 size = parse_chunk_size(line);
                if (size < 0) {
                    finish(Failure::Malformed, QStringLiteral("the answer has an invalid chunk"));
                    return;
                }
                // A zero-size chunk ends the data; trailer lines follow.
                if (size == 0) {
                    m_phase = Phase::Trailers;
                } else {
                    if (!body_fits(static_cast<qsizetype>(size)))
                        return;
                    m_remaining = size;
                    m_phase = Phase::ChunkData;
                }
                break;
            }
            case Phase::ChunkDataEnd:
                // Chunk data must be followed by a line break. A lone "\r" may still be completed
                // by the next read.
                if (m_buffer.startsWith("\r\n")) {
                    m_buffer.remove(0, 2);
                } else if (m_buffer.startsWith('\n')) {
                    m_buffer.remove(0, 1);
                } else if (m_buffer.isEmpty() || m_buffer == "\r") {
                    return;
                } else {
                    finish(Failure::Malformed, QStringLiteral("the answer has an invalid chunk"));
                    return;
                }
                m_phase = Phase::ChunkSize;
                break;
            case Phase::Trailers:
                if (!take_line(m_buffer, line)) {
                    if (m_buffer.size() > MAX_LINE_BYTES)
                        finish(Failure::Malformed, QStringLiteral("the answer has an invalid trailer"));
                    return;
                }
                // Trailer lines are read and discarded up to the empty line that ends the answer.
                if (line.isEmpty())
                    m_phase = Phase::Done;
                break;
            case Phase::UntilClose:
                // Everything buffered becomes body; success is decided only in connection_ended.
                if (m_buffer.isEmpty() || !body_fits(m_buffer.size()))
                    return;
                append_body(m_buffer.size());
                return;
            case Phase::Done:
                finish(Failure::None, {});
                return;
            }
        }
    }

    PostLimits m_limits;
    QByteArray m_request;
    QTcpSocket *m_socket = nullptr;
    QEventLoop m_loop;
    // Bytes received but not yet parsed.
    QByteArray m_buffer;
    Phase m_phase = Phase::Head;
    // Bytes still expected for the fixed body or the current chunk.
    qint64 m_remaining = 0;
    bool m_received = false;
    bool m_finished = false;
    Outcome m_outcome;
};

QByteArray host_header(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

QByteArray Answer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        // Only the first header with a matching name is returned; an empty array means none
        // matched.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

Outcome post_once(const QUrl &url, const HeaderList &headers, const QByteArray &body, const PostLimits &limits)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    // An empty path is sent as "/". Any query string is appended in its encoded form.
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();

    QByteArray request = "POST " + target + " HTTP/1.1\r\nHost: " + host_header(url) + "\r\n";
    for (const auto &[name, value] : headers) {
        // A colon in a name would move the split between name and value, so such names are refused
        // as well.
        if (name.isEmpty() || holds_line_break(name) || holds_line_break(value) || name.contains(':')) {
            Outcome refused;
            refused.failure = Failure::Malformed;
            refused.detail = QStringLiteral("a request header holds a line break or an invalid name");
            return refused;
        }
        request += name + ": " + value + "\r\n";
    }
    // "Connection: close" has the service end the connection, which ends a body sent without
    // length or chunking.
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;

    Exchange exchange(limits);
    return exchange.run(url, request);
}

} // namespace pelorin::http
