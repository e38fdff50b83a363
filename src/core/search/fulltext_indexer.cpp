#include "search/fulltext_indexer.h"

#include "pdf/pdf_handler.h"
#include "store/fulltext_index.h"
#include "store/pdf_storage.h"
#include "store/session.h"
#include "util/log.h"

#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <optional>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

namespace pelorin::search {

namespace {

// What the worker read for one article.
struct ArticlePdf
{
    bool exists = false; // the record is still there
    QString pdf_path; // as the record names it; empty for an inline copy
    QByteArray inline_copy; // the legacy copy, when the stored file is missing
};

ArticlePdf read_article_pdf(qint64 article_id)
{
    ArticlePdf pdf;
    Session session;
    Statement query = session.prepare("SELECT pdf_path, pdf_data FROM journal_reviews WHERE id = ?;");
    query.bind(1, article_id);
    if (!query.step())
        return pdf;
    pdf.exists = true;
    pdf.pdf_path = query.text(0);
    // A PDF kept in the database (a shared library) is read from there like an
    // inline copy, without filling the user's PDF cache with every article.
    if (const QString digest = database_pdf_digest(pdf.pdf_path); !digest.isEmpty()) {
        Statement blob = session.prepare("SELECT data FROM pdf_blobs WHERE sha256 = ?;");
        blob.bind(1, digest);
        if (blob.step())
            pdf.inline_copy = blob.blob(0);
        return pdf;
    }
    const std::optional<QString> absolute = resolve_abs_path(pdf.pdf_path);
    if (!absolute || !QFileInfo(*absolute).isFile())
        pdf.inline_copy = query.blob(1);
    return pdf;
}

// The page texts of the article's PDF, or nothing with the reason.
std::optional<QStringList> read_pages(const ArticlePdf &pdf, QString &reason)
{
    if (pdf.inline_copy.isEmpty()) {
        const std::optional<QString> absolute = resolve_abs_path(pdf.pdf_path);
        if (!absolute || !QFileInfo(*absolute).isFile()) {
            reason = QStringLiteral("the stored file is missing");
            return std::nullopt;
        }
        return extract_page_texts_from_pdf(*absolute, &reason);
    }
    // A legacy inline copy is read through a temporary file removed at once.
    QTemporaryFile temp;
    if (!temp.open() || temp.write(pdf.inline_copy) != pdf.inline_copy.size() || !temp.flush()) {
        reason = QStringLiteral("cannot write a temporary file: ") + temp.errorString();
        return std::nullopt;
    }
    return extract_page_texts_from_pdf(temp.fileName(), &reason);
}

bool has_text(const QStringList &pages)
{
    for (const QString &page : pages) {
        if (!page.trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace

FulltextIndexer::FulltextIndexer(QObject *parent)
    : QObject(parent)
    , m_cancel(std::make_shared<std::atomic<bool>>(false))
{
}

FulltextIndexer::~FulltextIndexer()
{
    stop();
}

bool FulltextIndexer::is_running() const
{
    return m_thread && m_thread->isRunning();
}

bool FulltextIndexer::index_article(qint64 article_id, QString *reason_out)
{
    const ArticlePdf pdf = read_article_pdf(article_id);
    if (!pdf.exists)
        return true; // deleted meanwhile: nothing to index
    QString reason;
    std::optional<QStringList> pages = read_pages(pdf, reason);
    if (pages && !has_text(*pages)) {
        reason = QStringLiteral("no text layer (scanned or image-only pages)");
        pages.reset();
    }

    Session session;
    session.begin();
    // The record may have been deleted or given another PDF while the file
    // was read: then this reading describes nothing and is dropped.
    Statement check = session.prepare("SELECT pdf_path FROM journal_reviews WHERE id = ? AND NOT EXISTS "
                                      "(SELECT 1 FROM fulltext_state WHERE article_id = ?);");
    check.bind(1, article_id).bind(2, article_id);
    if (!check.step() || check.text(0) != pdf.pdf_path) {
        session.rollback();
        return true;
    }
    if (pages)
        store_fulltext_pages(session, article_id, pdf.pdf_path, *pages);
    else
        mark_fulltext_unreadable(session, article_id, pdf.pdf_path, reason);
    session.commit();
    if (!pages) {
        log::warning("Full-text index: the PDF of article ID %s cannot be read (%s)", {article_id, reason});
        if (reason_out)
            *reason_out = reason;
    }
    return pages.has_value();
}

int FulltextIndexer::start()
{
    if (is_running())
        return 0;
    QList<FulltextPending> pending;
    try {
        pending = fulltext_pending_articles();
    } catch (const std::exception &e) {
        log::exception("Full-text index: cannot list the articles to index", e);
        return 0;
    }
    if (pending.isEmpty())
        return 0;

    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_cancel->store(false);
    m_done = 0;
    m_unreadable = 0;
    m_total = static_cast<int>(pending.size());
    log::info("Full-text index: %d articles to index", {m_total.load()});

    const auto cancel = m_cancel;
    m_thread = QThread::create([this, pending, cancel] {
#ifdef Q_OS_LINUX
        // Nice 10 for this thread only (Linux keeps a nice value per thread),
        // so that the interface and the reviews come first.
        setpriority(PRIO_PROCESS, 0, 10);
#endif
        int indexed = 0;
        for (const FulltextPending &article : pending) {
            if (cancel->load())
                break;
            try {
                if (index_article(article.article_id))
                    ++indexed;
                else
                    ++m_unreadable;
            } catch (const std::exception &e) {
                // A busy or failing database: the article stays pending for
                // the next start.
                log::exception("Full-text index: article ID %s not indexed", e, {article.article_id});
            }
            ++m_done;
            Q_EMIT progress(m_done.load(), m_total.load());
        }
        log::info("Full-text index: %d of %d articles indexed, %d unreadable",
            {indexed, m_total.load(), m_unreadable.load()});
        Q_EMIT finished(indexed, m_unreadable.load());
    });
    m_thread->start(QThread::LowestPriority);
    return m_total.load();
}

void FulltextIndexer::stop()
{
    if (!m_thread)
        return;
    m_cancel->store(true);
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

} // namespace pelorin::search
