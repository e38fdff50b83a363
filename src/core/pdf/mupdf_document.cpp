#include "pdf/mupdf_document.h"

#include "pdf/mupdf_abort_checks.h"

#include "util/log.h"

#include <QByteArray>
#include <QFile>

extern "C" {
#include <mupdf/fitz.h>
}

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pelorin {

// ---------------------------------------------------------------------------
// Limits. Every allocation MuPDF makes for a document goes through the hooks
// below, which count the bytes in use and refuse to pass the ceiling. The time
// bound is one budget for the whole document: each call spends from it, and a
// watchdog thread raises the abort flag when the budget runs out. MuPDF's
// content interpreter polls that flag between operators; the text device and
// every read from the file poll it too (so decompressing a small stream into
// gigabytes stops as well), and from then on every allocation is refused,
// which ends the other long-running paths (repair, object loading). Once a
// limit is reached the document stays refused.
// ---------------------------------------------------------------------------

enum class LimitReached : int { None = 0, Memory = 1, Time = 2 };

struct MupdfDocument::Guard
{
    explicit Guard(const PdfReadLimits &read_limits)
        : limits(read_limits)
    {
    }

    ~Guard()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (watchdog.joinable())
            watchdog.join();
    }

    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

    void note(LimitReached limit)
    {
        int expected = 0;
        reached.compare_exchange_strong(expected, static_cast<int>(limit));
        // MuPDF polls this flag between operators; it is the library's own
        // way of stopping a page from another thread.
        __atomic_store_n(&cookie.abort, 1, __ATOMIC_RELAXED);
    }

    // A call starts: the watchdog ends it when the rest of the budget is spent.
    void arm()
    {
        {
            const std::lock_guard lock(mutex);
            started = std::chrono::steady_clock::now();
            deadline = started + remaining;
            if (!watchdog.joinable())
                watchdog = std::thread([this] { watch(); });
        }
        wake.notify_all();
    }

    // A call ends: what it took is gone from the budget.
    void disarm()
    {
        const std::lock_guard lock(mutex);
        const auto spent = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::steady_clock::now() - started);
        remaining = spent >= remaining ? std::chrono::steady_clock::duration::zero() : remaining - spent;
        deadline.reset();
        if (remaining == std::chrono::steady_clock::duration::zero())
            note(LimitReached::Time);
    }

    bool aborted() const { return __atomic_load_n(&cookie.abort, __ATOMIC_RELAXED) != 0; }

    void watch()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (!deadline) {
                wake.wait(lock);
                continue;
            }
            const auto until = *deadline;
            if (wake.wait_until(lock, until) == std::cv_status::timeout && deadline == until) {
                note(LimitReached::Time);
                deadline.reset();
            }
        }
    }

    LimitReached limit_reached() const { return static_cast<LimitReached>(reached.load()); }

    std::string limit_message() const
    {
        if (limit_reached() == LimitReached::Memory)
            return "too large or too complex to read (it needs more than "
                + std::to_string(limits.memory_bytes / (1024 * 1024)) + " MB of memory)";
        return "too large or too complex to read (reading it took longer than "
            + std::to_string(limits.file_time.count()) + " ms)";
    }

    const PdfReadLimits limits;
    std::size_t in_use = 0; // touched only by the thread that uses the document
    std::atomic<int> reached {0};
    fz_cookie cookie {};
    fz_alloc_context alloc {};

    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::duration remaining {limits.file_time};
    bool stopping = false;
    std::thread watchdog;
};

namespace {

using Guard = MupdfDocument::Guard;

std::mutex g_limitsMutex;
PdfReadLimits g_limits;

// Each block carries its size in front of it, so that frees and reallocations
// keep the count exact; 16 bytes keep the block suitably aligned.
constexpr std::size_t kHeader = 16;

void *guarded_malloc(void *user, std::size_t size)
{
    auto *guard = static_cast<Guard *>(user);
    if (guard->reached.load(std::memory_order_relaxed) != 0)
        return nullptr;
    const std::size_t ceiling = guard->limits.memory_bytes;
    if (size > ceiling || guard->in_use > ceiling - size) {
        guard->note(LimitReached::Memory);
        return nullptr;
    }
    void *block = std::malloc(size + kHeader);
    if (!block)
        return nullptr;
    *static_cast<std::size_t *>(block) = size;
    guard->in_use += size;
    return static_cast<char *>(block) + kHeader;
}

void guarded_free(void *user, void *pointer)
{
    if (!pointer)
        return;
    auto *guard = static_cast<Guard *>(user);
    char *block = static_cast<char *>(pointer) - kHeader;
    guard->in_use -= *reinterpret_cast<std::size_t *>(block);
    std::free(block);
}

void *guarded_realloc(void *user, void *pointer, std::size_t size)
{
    if (!pointer)
        return guarded_malloc(user, size);
    if (size == 0) {
        guarded_free(user, pointer);
        return nullptr;
    }
    auto *guard = static_cast<Guard *>(user);
    if (guard->reached.load(std::memory_order_relaxed) != 0)
        return nullptr;
    char *block = static_cast<char *>(pointer) - kHeader;
    const std::size_t old_size = *reinterpret_cast<std::size_t *>(block);
    const std::size_t ceiling = guard->limits.memory_bytes;
    if (size > old_size && (size - old_size > ceiling || guard->in_use > ceiling - (size - old_size))) {
        guard->note(LimitReached::Memory);
        return nullptr;
    }
    void *moved = std::realloc(block, size + kHeader);
    if (!moved)
        return nullptr;
    *static_cast<std::size_t *>(moved) = size;
    guard->in_use = guard->in_use - old_size + size;
    return static_cast<char *>(moved) + kHeader;
}

// One call's share of the time budget; the limit check follows the call.
class CallScope
{
public:
    explicit CallScope(Guard &guard)
        : m_guard(guard)
    {
        m_guard.arm();
    }
    ~CallScope() { m_guard.disarm(); }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    Guard &m_guard;
};

void throw_if_limit_reached(const Guard &guard)
{
    if (guard.limit_reached() != LimitReached::None)
        throw PdfTooComplexError(guard.limit_message());
}

// Cached resources are dropped first when memory runs short; a modest store
// leaves the rest of the ceiling to the document itself.
constexpr std::size_t kStoreBytes = std::size_t(64) * 1024 * 1024;

// ---------------------------------------------------------------------------
// C-style layer. MuPDF reports errors with longjmp, so the functions below hold
// only plain C values in their frames: no C++ object with a destructor lives
// between fz_try and fz_catch. Each returns 1 on success and 0 on failure, with
// MuPDF's message copied into err.
// ---------------------------------------------------------------------------

constexpr size_t kErrorSize = 512;

void copy_error(fz_context *ctx, char *err)
{
    const char *message = fz_caught_message(ctx);
    std::strncpy(err, message ? message : "unknown MuPDF error", kErrorSize - 1);
    err[kErrorSize - 1] = '\0';
}

// MuPDF's diagnostics go to the debug log instead of standard error.
void forward_diagnostic(void *user, const char *message)
{
    const char *kind = static_cast<const char *>(user);
    try {
        log::debug("MuPDF %s: %s", {kind, message ? message : ""});
    } catch (...) {
        // A callback must not throw into MuPDF.
    }
}

char kWarningKind[] = "warning";
char kErrorKind[] = "error";

fz_context *mu_new_context(const fz_alloc_context *alloc, char *err)
{
    fz_context *ctx = fz_new_context(alloc, nullptr, kStoreBytes);
    if (!ctx) {
        std::strncpy(err, "cannot create MuPDF context", kErrorSize - 1);
        return nullptr;
    }
    fz_set_warning_callback(ctx, forward_diagnostic, kWarningKind);
    fz_set_error_callback(ctx, forward_diagnostic, kErrorKind);
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) fz_register_document_handlers(ctx);
    fz_catch(ctx)
    {
        copy_error(ctx, err);
        ok = 0;
    }
    if (!ok) {
        fz_drop_context(ctx);
        return nullptr;
    }
    return ctx;
}

int mu_open(fz_context *ctx, const char *path, const int *abort, fz_document **out, int *locked, char *err)
{
    fz_document *doc = nullptr;
    fz_stream *file = nullptr;
    int ok = 1;
    fz_var(ok);
    fz_var(doc);
    fz_var(file);
    *locked = 0;
    fz_try(ctx)
    {
        file = mupdf_checks::open_guarded_file(ctx, path, abort);
        doc = fz_open_document_with_stream(ctx, path, file);
        if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, ""))
            *locked = 1;
    }
    fz_always(ctx) fz_drop_stream(ctx, file); // the document keeps its own reference
    fz_catch(ctx)
    {
        copy_error(ctx, err);
        ok = 0;
    }
    if (!ok || *locked) {
        fz_drop_document(ctx, doc);
        doc = nullptr;
    }
    *out = doc;
    return ok;
}

int mu_count_pages(fz_context *ctx, fz_document *doc, int *count, char *err)
{
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) *count = fz_count_pages(ctx, doc);
    fz_catch(ctx)
    {
        copy_error(ctx, err);
        ok = 0;
    }
    return ok;
}

// The text of one page, printed the way `mutool draw -D -F txt` prints it, into
// a new buffer owned by the caller. The cookie lets another thread stop the run.
int mu_page_text(fz_context *ctx, fz_document *doc, int index, fz_cookie *cookie, fz_buffer **out, char *err)
{
    fz_page *page = nullptr;
    fz_stext_page *text = nullptr;
    fz_device *dev = nullptr;
    fz_device *checking = nullptr;
    fz_buffer *buf = nullptr;
    fz_output *output = nullptr;
    int ok = 1;
    fz_var(ok);
    fz_var(page);
    fz_var(text);
    fz_var(dev);
    fz_var(checking);
    fz_var(buf);
    fz_var(output);
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, index);
        text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        fz_stext_options options;
        std::memset(&options, 0, sizeof options);
        options.flags = FZ_STEXT_MEDIABOX_CLIP;
        dev = fz_new_stext_device(ctx, text, &options);
        checking = mupdf_checks::new_checking_device(ctx, dev, &cookie->abort);
        fz_run_page(ctx, page, checking, fz_identity, cookie);
        fz_close_device(ctx, checking);
        buf = fz_new_buffer(ctx, 4096);
        output = fz_new_output_with_buffer(ctx, buf);
        fz_print_stext_page_as_text(ctx, output, text);
        fz_close_output(ctx, output);
    }
    fz_always(ctx)
    {
        fz_drop_output(ctx, output);
        fz_drop_device(ctx, checking);
        fz_drop_device(ctx, dev);
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        copy_error(ctx, err);
        fz_drop_buffer(ctx, buf);
        buf = nullptr;
        ok = 0;
    }
    *out = buf;
    return ok;
}

// Returns the length needed including the terminator, -1 when the key is absent.
int mu_lookup_metadata(fz_context *ctx, fz_document *doc, const char *key, char *buf, int size, int *result, char *err)
{
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) *result = fz_lookup_metadata(ctx, doc, key, buf, size);
    fz_catch(ctx)
    {
        copy_error(ctx, err);
        ok = 0;
    }
    return ok;
}

// ---------------------------------------------------------------------------

[[noreturn]] void raise(const char *err)
{
    throw PdfReadError(err);
}

QByteArray native_path(const QString &path)
{
#ifdef Q_OS_WIN
    return path.toUtf8(); // MuPDF takes UTF-8 file names on Windows
#else
    return QFile::encodeName(path);
#endif
}

} // namespace

PdfReadLimits pdf_read_limits()
{
    const std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

void set_pdf_read_limits(const PdfReadLimits &limits)
{
    const std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

MupdfDocument::MupdfDocument(const QString &absolute_path)
    : m_guard(std::make_unique<Guard>(pdf_read_limits()))
{
    m_guard->alloc = {m_guard.get(), guarded_malloc, guarded_realloc, guarded_free};
    char err[kErrorSize] = {};
    m_ctx = mu_new_context(&m_guard->alloc, err);
    if (!m_ctx)
        raise(err);
    const QByteArray path = native_path(absolute_path);
    int locked = 0;
    int ok = 0;
    {
        const CallScope scope(*m_guard);
        ok = mu_open(m_ctx, path.constData(), &m_guard->cookie.abort, &m_doc, &locked, err);
    }
    if (m_guard->limit_reached() != LimitReached::None) {
        const std::string message = m_guard->limit_message();
        release();
        throw PdfTooComplexError(message);
    }
    if (!ok) {
        release();
        raise(err);
    }
    if (locked) {
        release();
        raise("document is encrypted and needs a password");
    }
}

MupdfDocument::~MupdfDocument()
{
    release();
}

void MupdfDocument::release()
{
    // Releasing only frees memory; a limit reached earlier must not refuse
    // what the release itself might need.
    m_guard->reached.store(0);
    fz_drop_document(m_ctx, m_doc);
    fz_drop_context(m_ctx);
    m_doc = nullptr;
    m_ctx = nullptr;
}

int MupdfDocument::page_count() const
{
    char err[kErrorSize] = {};
    int count = 0;
    throw_if_limit_reached(*m_guard);
    int ok = 0;
    {
        const CallScope scope(*m_guard);
        ok = mu_count_pages(m_ctx, m_doc, &count, err);
    }
    throw_if_limit_reached(*m_guard);
    if (!ok)
        raise(err);
    return count;
}

QString MupdfDocument::page_text(int index) const
{
    char err[kErrorSize] = {};
    fz_buffer *buf = nullptr;
    throw_if_limit_reached(*m_guard);
    int ok = 0;
    {
        const CallScope scope(*m_guard);
        ok = mu_page_text(m_ctx, m_doc, index, &m_guard->cookie, &buf, err);
    }
    if (m_guard->limit_reached() != LimitReached::None) {
        fz_drop_buffer(m_ctx, buf);
        throw_if_limit_reached(*m_guard);
    }
    if (!ok)
        raise(err);
    unsigned char *data = nullptr;
    const size_t size = fz_buffer_storage(m_ctx, buf, &data);
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    fz_drop_buffer(m_ctx, buf);
    return text;
}

QString MupdfDocument::lookup_metadata(const char *key, bool *found) const
{
    char err[kErrorSize] = {};
    QByteArray buffer(256, '\0');
    int needed = -1;
    const auto lookup = [&] {
        throw_if_limit_reached(*m_guard);
        int ok = 0;
        {
            const CallScope scope(*m_guard);
            ok = mu_lookup_metadata(m_ctx, m_doc, key, buffer.data(), static_cast<int>(buffer.size()), &needed, err);
        }
        throw_if_limit_reached(*m_guard);
        if (!ok)
            raise(err);
    };
    lookup();
    if (needed > buffer.size()) {
        buffer.resize(needed);
        lookup();
    }
    *found = needed >= 0;
    if (!*found)
        return QString();
    return QString::fromUtf8(buffer.constData()); // stops at the terminator
}

QMap<QString, QString> MupdfDocument::metadata() const
{
    static const struct
    {
        const char *name;
        const char *key;
    } entries[] = {{"format", FZ_META_FORMAT}, {"encryption", FZ_META_ENCRYPTION}, {"title", FZ_META_INFO_TITLE},
        {"author", FZ_META_INFO_AUTHOR}, {"subject", FZ_META_INFO_SUBJECT}, {"keywords", FZ_META_INFO_KEYWORDS},
        {"creator", FZ_META_INFO_CREATOR}, {"producer", FZ_META_INFO_PRODUCER},
        {"creationDate", FZ_META_INFO_CREATIONDATE}, {"modDate", FZ_META_INFO_MODIFICATIONDATE}};
    QMap<QString, QString> map;
    for (const auto &entry : entries) {
        bool found = false;
        const QString value = lookup_metadata(entry.key, &found);
        if (found)
            map.insert(QString::fromLatin1(entry.name), value);
    }
    return map;
}

QString MupdfDocument::metadata_title() const
{
    bool found = false;
    return lookup_metadata(FZ_META_INFO_TITLE, &found);
}

} // namespace pelorin
