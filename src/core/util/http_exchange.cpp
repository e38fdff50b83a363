/*
 * Runs one blocking HTTP/1.1 exchange through libcurl and folds the result into an Outcome.
 * post_once and get_once go through exchange_once, which checks headers and sets the method, the
 * deadline and the proxy rule. get_streamed sets redirect and idle limits instead. Both build a
 * Transfer, call set_common and then run. Transfer owns the easy handle and the header list, and
 * its static callbacks fill an Answer, count body bytes and record malformed, too-large or stopped
 * states, which classify turns into a Failure. The trusted certificate text is shared across the
 * process under trusted_mutex and copied into each transfer as it is set up.
 */
#include "util/http_exchange.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace pelorin::http {

namespace {

// How long one wait for the connection lasts before the thread's events are
// handled again: short enough for a service on the same thread to answer.
constexpr int EVENT_SLICE_MS = 10;
// Handed to CURLOPT_MAXREDIRS by get_streamed; it is a long because curl reads that option as a
// long.
constexpr long MAX_REDIRECTS = 5;

// Guards trusted_pem, so that a write by set_trusted_certificates never overlaps a read in
// set_common.
std::mutex trusted_mutex;
// No value leaves curl on its default certificate store; a value replaces that store with this PEM
// text for transfers set up after it.
std::optional<QByteArray> trusted_pem;

// curl_global_init must run once before easy handles are used; call_once guarantees that even when
// several threads start exchanges at the same moment.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A NUL counts as a break too: any of these bytes in a header name or value would split or cut the
// header line that curl sends.
bool holds_line_break(const QByteArray &text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// A non-negative decimal with at most 18 digits, or -1.
qint64 parse_decimal(const QByteArray &text)
{
    // The text is trimmed, so " 123 " is accepted. The 18-digit cap keeps the sum inside qint64,
    // whose maximum has 19 digits, so a 19-digit value gives -1.
    const QByteArray digits = text.trimmed();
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

// Lets unique_ptr release the easy handle with curl_easy_cleanup; unique_ptr never calls it for a
// null handle.
struct EasyDeleter
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};

// The state of one transfer, shared with curl's callbacks.
class Transfer
{
public:
    // m_easy stays null when curl_easy_init fails; callers check easy(), and run() then reports
    // Failure::Connection.
    Transfer(qint64 max_body_bytes, const BodySink *sink)
        : m_maxBody(max_body_bytes)
        , m_sink(sink)
    {
        m_easy.reset(curl_easy_init());
    }

    CURL *easy() const { return m_easy.get(); }
    curl_slist *&header_list() { return m_headerList; }
    // Frees the header list built by exchange_once; the easy handle is cleaned up afterwards by
    // m_easy's deleter, because members are destroyed after the destructor body.
    ~Transfer()
    {
        if (m_headerList)
            curl_slist_free_all(m_headerList);
    }
    // Not copyable, because curl holds this object's address as callback data and the address of
    // m_error as its error buffer.
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // Options every exchange shares.
    void set_common(const QUrl &url)
    {
        CURL *e = easy();
        // Fully encoded, so spaces and non-ASCII characters reach curl percent-encoded.
        m_url = url.toString(QUrl::FullyEncoded).toUtf8();
        curl_easy_setopt(e, CURLOPT_URL, m_url.constData());
        // Any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which classify reports as
        // Malformed.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        // One request on a connection of its own, closed afterwards: nothing
        // is ever resent on a connection that died.
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        // Keeps curl from using signals for its timeouts, which matters when exchanges run off the
        // main thread.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_HTTP09_ALLOWED, 0L);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // curl refuses at once when a declared size exceeds the ceiling (CURLE_FILESIZE_EXCEEDED,
        // mapped to TooLarge); on_body applies the same ceiling to bodies that declare no size.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBody));
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_error);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        {
            std::lock_guard lock(trusted_mutex);
            if (trusted_pem) {
                m_trusted = *trusted_pem;
                // CURL_BLOB_COPY makes curl keep its own copy, so the blob struct on the stack may
                // go out of scope right after the call.
                curl_blob blob {m_trusted.data(), static_cast<size_t>(m_trusted.size()), CURL_BLOB_COPY};
                curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
            }
        }
    }

    // After the transfer, curl's final response code replaces the status parsed in on_header. On
    // failure the body is cleared, so a partial answer never passes for a complete one. The detail
    // comes from m_malformed, else from curl's error buffer, else from curl's generic text for the
    // code.
    Outcome run()
    {
        Outcome outcome;
        if (!m_easy) {
            outcome.failure = Failure::Connection;
            outcome.detail = QStringLiteral("the network library could not start");
            return outcome;
        }
        const CURLcode code = perform();
        long status = 0;
        curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status);
        m_answer.status = static_cast<int>(status);
        outcome.failure = classify(code);
        if (outcome.failure != Failure::None) {
            outcome.detail = m_malformed.isEmpty() ? QString::fromUtf8(m_error).trimmed() : m_malformed;
            if (outcome.detail.isEmpty())
                outcome.detail = QString::fromUtf8(curl_easy_strerror(code));
            m_answer.body.clear();
        }
        outcome.answer = std::move(m_answer);
        return outcome;
    }

private:
    // Drives the transfer through a multi handle so that the thread's events
    // are handled between waits, as the blocking callers expect.
    CURLcode perform()
    {
        CURLM *multi = curl_multi_init();
        if (!multi)
            return CURLE_FAILED_INIT;
        curl_multi_add_handle(multi, easy());
        int running = 1;
        CURLcode result = CURLE_OK;
        while (running) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            // Checked before waiting, so a finished transfer returns without one more poll of up
            // to EVENT_SLICE_MS.
            if (!running)
                break;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            curl_multi_poll(multi, nullptr, 0, EVENT_SLICE_MS, nullptr);
        }
        int left = 0;
        // The easy handle's own result comes from its DONE message; when curl_multi_perform
        // failed, CURLE_FAILED_INIT stays unless such a message is found.
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy())
                result = message->data.result;
        }
        // The handle is removed before cleanup so that run() can still query it with
        // curl_easy_getinfo.
        curl_multi_remove_handle(multi, easy());
        curl_multi_cleanup(multi);
        return result;
    }

    // Flags set by the callbacks win over the CURLcode, because a callback that returns 0 makes
    // curl report a write error, which would otherwise fall through to Connection.
    Failure classify(CURLcode code) const
    {
        if (!m_malformed.isEmpty())
            return Failure::Malformed;
        if (m_tooLarge)
            return Failure::TooLarge;
        if (m_stopped)
            return Failure::Stopped;
        switch (code) {
        case CURLE_OK:
            return Failure::None;
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::Timeout;
        case CURLE_FILESIZE_EXCEEDED:
            return Failure::TooLarge;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return Failure::Tls;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_TOO_MANY_REDIRECTS:
            return Failure::Malformed;
        case CURLE_RECV_ERROR:
            // A broken chunk is a malformed answer; anything else while
            // receiving is the connection's fault.
            if (QByteArray(m_error).contains("chunked-encoding"))
                return Failure::Malformed;
            return Failure::Connection;
        default:
            return Failure::Connection;
        }
    }

    // Called once for each header line, status lines of interim and redirect answers included;
    // returning anything other than the byte count aborts the transfer.
    static size_t on_header(char *data, size_t size, size_t count, void *self)
    {
        auto *transfer = static_cast<Transfer *>(self);
        const size_t bytes = size * count;
        QByteArray line(data, static_cast<qsizetype>(bytes));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        Answer &answer = transfer->m_answer;
        if (line.startsWith("HTTP/")) {
            // A new answer (an interim one, a redirect or the final one).
            answer.headers.clear();
            transfer->m_contentLength = -1;
            const QList<QByteArray> parts = line.split(' ');
            // "HTTP/1.1 204 No Content" gives 204; an unreadable code gives -1, which is clamped
            // to 0.
            answer.status = static_cast<int>(std::max<qint64>(0, parse_decimal(parts.value(1))));
            return bytes;
        }
        const qsizetype colon = line.indexOf(':');
        // Skips the blank line that ends a header block and any line with no name before its
        // colon.
        if (colon <= 0)
            return bytes;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const qint64 length = parse_decimal(value);
            // Two Content-Length headers that disagree, such as 10 and 12, leave the length
            // ambiguous, so the transfer stops; repeats of the same value are accepted.
            if (length < 0 || (transfer->m_contentLength >= 0 && length != transfer->m_contentLength)) {
                transfer->m_malformed = QStringLiteral("the answer has an invalid Content-Length");
                return 0;
            }
            transfer->m_contentLength = length;
        }
        answer.headers.append({name, value});
        return bytes;
    }

    // m_received adds up the body bytes of every answer in the transfer, dropped ones included.
    // With a ceiling of 100, a chunk that takes the count from 90 to 130 stops the transfer.
    static size_t on_body(char *data, size_t size, size_t count, void *self)
    {
        auto *transfer = static_cast<Transfer *>(self);
        const size_t bytes = size * count;
        transfer->m_received += static_cast<qint64>(bytes);
        if (transfer->m_received > transfer->m_maxBody) {
            transfer->m_tooLarge = true;
            return 0;
        }
        if (transfer->m_sink) {
            // Only a successful answer's body is wanted; another one's is
            // read and dropped.
            const int status = transfer->m_answer.status;
            // The status is the one from the last status line, so the body of a redirect or an
            // error answer never reaches the sink.
            if (status >= 200 && status < 300
                && !(*transfer->m_sink)(QByteArrayView(data, static_cast<qsizetype>(bytes)))) {
                transfer->m_stopped = true;
                return 0;
            }
            return bytes;
        }
        transfer->m_answer.body.append(data, static_cast<qsizetype>(bytes));
        return bytes;
    }

    std::unique_ptr<CURL, EasyDeleter> m_easy;
    curl_slist *m_headerList = nullptr;
    QByteArray m_url;
    QByteArray m_trusted;
    qint64 m_maxBody;
    const BodySink *m_sink;
    char m_error[CURL_ERROR_SIZE] = {};
    Answer m_answer;
    // Running total of body bytes across all answers of this transfer, compared with m_maxBody.
    qint64 m_received = 0;
    // -1 until a Content-Length arrives; it is reset at each status line, so each answer can
    // declare its own length.
    qint64 m_contentLength = -1;
    // Non-empty when a callback judged the answer malformed; it also becomes the outcome's detail.
    QString m_malformed;
    bool m_tooLarge = false;
    bool m_stopped = false;
};

} // namespace

// Scans in arrival order, so with duplicate names the first one wins; a missing header gives an
// empty array, the same as an empty value.
QByteArray Answer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool is_loopback_host(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Applies to transfers whose set_common runs after this call; those already set up keep their own
// copy.
void set_trusted_certificates(std::optional<QByteArray> pem)
{
    std::lock_guard lock(trusted_mutex);
    trusted_pem = std::move(pem);
}

namespace {

// One exchange without redirects: the body is posted when there is one, else
// the address is fetched with GET.
Outcome exchange_once(
    const QUrl &url, const HeaderList &headers, const QByteArray *body, int timeout_ms, qsizetype max_body_bytes)
{
    // Headers are checked before any option is set, so a refused request never opens a connection.
    global_init();
    Transfer transfer(max_body_bytes, nullptr);
    if (!transfer.easy())
        return transfer.run();
    for (const auto &[name, value] : headers) {
        if (name.isEmpty() || holds_line_break(name) || holds_line_break(value) || name.contains(':')) {
            Outcome refused;
            refused.failure = Failure::Malformed;
            refused.detail = QStringLiteral("a request header holds a line break or an invalid name");
            return refused;
        }
    }
    transfer.set_common(url);
    CURL *e = transfer.easy();
    if (body) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->constData());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // A value of zero or less is raised to 1 ms, because 0 means no deadline to curl.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1, timeout_ms)));
    // An empty proxy string turns proxies off for this handle, overriding the environment.
    if (url.scheme() != QLatin1String("https"))
        curl_easy_setopt(e, CURLOPT_PROXY, "");

    curl_slist *&list = transfer.header_list();
    for (const auto &[name, value] : headers)
        list = curl_slist_append(list, QByteArray(name + ": " + value).constData());
    // The whole body goes at once (no "Expect: 100-continue" pause), and the
    // service is told that the connection ends with this answer.
    list = curl_slist_append(list, "Expect:");
    list = curl_slist_append(list, "Connection: close");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    return transfer.run();
}

} // namespace

Outcome post_once(const QUrl &url, const HeaderList &headers, const QByteArray &body, const PostLimits &limits)
{
    return exchange_once(url, headers, &body, limits.timeout_ms, limits.max_body_bytes);
}

Outcome get_once(const QUrl &url, const HeaderList &headers, const PostLimits &limits)
{
    return exchange_once(url, headers, nullptr, limits.timeout_ms, limits.max_body_bytes);
}

Outcome get_streamed(const QUrl &url, const BodySink &sink, const DownloadLimits &limits)
{
    global_init();
    Transfer transfer(limits.max_body_bytes, &sink);
    if (!transfer.easy())
        return transfer.run();
    transfer.set_common(url);
    CURL *e = transfer.easy();
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Never from https down to plain http.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, url.scheme() == QLatin1String("https") ? "https" : "http,https");
    // Rounded up to whole seconds with a floor of 1, because curl's low-speed check counts
    // seconds: 1500 ms gives 2 s and 0 gives 1 s. Less than 1 byte per second for that long aborts
    // the transfer.
    const long idle_seconds = std::max(1L, static_cast<long>((limits.idle_timeout_ms + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, limits.idle_timeout_ms)));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, idle_seconds);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Pelorin");
    return transfer.run();
}

} // namespace pelorin::http
