#include "pdf/mupdf_document.h"

#include "util/log.h"

#include <QByteArray>
#include <QFile>

extern "C" {
#include <mupdf/fitz.h>
}

#include <cstring>

namespace pelorin {

namespace {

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

fz_context *mu_new_context(char *err)
{
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        std::strncpy(err, "cannot create MuPDF context", kErrorSize - 1);
        return nullptr;
    }
    fz_set_warning_callback(ctx, forward_diagnostic, kWarningKind);
    fz_set_error_callback(ctx, forward_diagnostic, kErrorKind);
    int ok = 1;
    fz_var(ok);
    fz_try(ctx)
        fz_register_document_handlers(ctx);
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

int mu_open(fz_context *ctx, const char *path, fz_document **out, int *locked, char *err)
{
    fz_document *doc = nullptr;
    int ok = 1;
    fz_var(ok);
    fz_var(doc);
    *locked = 0;
    fz_try(ctx)
    {
        doc = fz_open_document(ctx, path);
        if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, ""))
            *locked = 1;
    }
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
    fz_try(ctx)
        *count = fz_count_pages(ctx, doc);
    fz_catch(ctx)
    {
        copy_error(ctx, err);
        ok = 0;
    }
    return ok;
}

// The text of one page, printed the way `mutool draw -F txt` prints it, into a
// new buffer owned by the caller.
int mu_page_text(fz_context *ctx, fz_document *doc, int index, fz_buffer **out, char *err)
{
    fz_page *page = nullptr;
    fz_stext_page *text = nullptr;
    fz_device *dev = nullptr;
    fz_buffer *buf = nullptr;
    fz_output *output = nullptr;
    int ok = 1;
    fz_var(ok);
    fz_var(page);
    fz_var(text);
    fz_var(dev);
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
        fz_run_page(ctx, page, dev, fz_identity, nullptr);
        fz_close_device(ctx, dev);
        buf = fz_new_buffer(ctx, 4096);
        output = fz_new_output_with_buffer(ctx, buf);
        fz_print_stext_page_as_text(ctx, output, text);
        fz_close_output(ctx, output);
    }
    fz_always(ctx)
    {
        fz_drop_output(ctx, output);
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
int mu_lookup_metadata(fz_context *ctx, fz_document *doc, const char *key, char *buf, int size, int *result,
                       char *err)
{
    int ok = 1;
    fz_var(ok);
    fz_try(ctx)
        *result = fz_lookup_metadata(ctx, doc, key, buf, size);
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

MupdfDocument::MupdfDocument(const QString &absolute_path)
{
    char err[kErrorSize] = {};
    m_ctx = mu_new_context(err);
    if (!m_ctx)
        raise(err);
    const QByteArray path = native_path(absolute_path);
    int locked = 0;
    if (!mu_open(m_ctx, path.constData(), &m_doc, &locked, err)) {
        fz_drop_context(m_ctx);
        raise(err);
    }
    if (locked) {
        fz_drop_context(m_ctx);
        raise("document is encrypted and needs a password");
    }
}

MupdfDocument::~MupdfDocument()
{
    fz_drop_document(m_ctx, m_doc);
    fz_drop_context(m_ctx);
}

int MupdfDocument::page_count() const
{
    char err[kErrorSize] = {};
    int count = 0;
    if (!mu_count_pages(m_ctx, m_doc, &count, err))
        raise(err);
    return count;
}

QString MupdfDocument::page_text(int index) const
{
    char err[kErrorSize] = {};
    fz_buffer *buf = nullptr;
    if (!mu_page_text(m_ctx, m_doc, index, &buf, err))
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
    if (!mu_lookup_metadata(m_ctx, m_doc, key, buffer.data(), static_cast<int>(buffer.size()), &needed, err))
        raise(err);
    if (needed > buffer.size()) {
        buffer.resize(needed);
        if (!mu_lookup_metadata(m_ctx, m_doc, key, buffer.data(), static_cast<int>(buffer.size()), &needed, err))
            raise(err);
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
    } entries[] = {{"format", FZ_META_FORMAT},
                   {"encryption", FZ_META_ENCRYPTION},
                   {"title", FZ_META_INFO_TITLE},
                   {"author", FZ_META_INFO_AUTHOR},
                   {"subject", FZ_META_INFO_SUBJECT},
                   {"keywords", FZ_META_INFO_KEYWORDS},
                   {"creator", FZ_META_INFO_CREATOR},
                   {"producer", FZ_META_INFO_PRODUCER},
                   {"creationDate", FZ_META_INFO_CREATIONDATE},
                   {"modDate", FZ_META_INFO_MODIFICATIONDATE}};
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
