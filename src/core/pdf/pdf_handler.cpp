/*
 * Turns a PDF path into text, metadata, a title guess and a DOI through MupdfDocument. Every
 * public call catches all failures, logs them and returns an empty result. Each call resolves the
 * path, opens a fresh document and lets it close when it leaves scope. Page texts are joined by
 * one line feed. A title comes from the metadata, or else from the first page. The DOI is searched
 * for in the first pages. read_pdf_for_review reads each page once and shares it among its three
 * steps.
 */
#include "pdf/pdf_handler.h"

#include "pdf/mupdf_document.h"
#include "util/log.h"
#include "util/text.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace pelorin {

namespace {

// "~" expanded, made absolute, symbolic links resolved where the path exists.
QString resolve_path(const QString &pdf_path)
{
    // Only "~" alone or followed by a separator is expanded: "~/a.pdf" becomes the home folder
    // plus "/a.pdf", while "~bob/a.pdf" stays a relative name.
    QString path = pdf_path;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")) || path.startsWith(QLatin1String("~\\")))
        path = QDir::homePath() + path.mid(1);
    const QFileInfo info(path);
    // canonicalFilePath is empty for a path that does not exist, so that case falls back to the
    // cleaned absolute path, which the error message can still name.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The resolved path of an existing file.
QString checked_path(const QString &pdf_path)
{
    const QString path = resolve_path(pdf_path);
    const QFileInfo info(path);
    if (!info.exists())
        throw PdfReadError("no such file: " + path.toStdString());
    if (!info.isFile())
        throw PdfReadError("not a file: " + path.toStdString());
    return path;
}

MupdfDocument open_document(const QString &pdf_path)
{
    return MupdfDocument(checked_path(pdf_path));
}

QString pages_text(const MupdfDocument &doc, int count)
{
    QStringList pages;
    pages.reserve(count);
    for (int i = 0; i < count; ++i)
        pages.append(doc.page_text(i));
    // One line feed goes between pages, so three pages without text give "\n\n" and zero pages
    // give "".
    return pages.join(QLatin1Char('\n'));
}

// Lines split at every line-break character (LF, CR, CR LF, VT, FF, FS, GS, RS,
// NEL, LS, PS).
QStringList split_lines(const QString &text)
{
    static const QRegularExpression breaks(
        QStringLiteral("\r\n|[\n\r\u000b\u000c\u001c\u001d\u001e\u0085\u2028\u2029]"));
    return text.split(breaks);
}

QString title_from_first_page(const QString &page_text)
{
    static const QRegularExpression excluded(
        QStringLiteral("(journal|volume|vol\\.|issue|issn|doi:|http|copyright|abstract|table of contents|editorial)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);

    QStringList lines;
    // Only the first 30 non-empty trimmed lines are considered; blank lines do not count towards
    // that limit.
    for (const QString &line : split_lines(page_text)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        lines.append(trimmed);
        if (lines.size() == 30)
            break;
    }

    QString best;
    qsizetype best_length = -1;
    for (const QString &line : std::as_const(lines)) {
        // The excluded words match anywhere in the line and in any case, so "Journal of Physics"
        // or a line holding a link is never a candidate.
        if (excluded.match(line).hasMatch())
            continue;
        const qsizetype length = text::code_point_count(line);
        // The 10 to 200 range is measured on the trimmed line before stripping; the comparison
        // below uses the stripped candidate instead.
        if (length < 10 || length > 200)
            continue;
        const QString candidate = text::strip_chars(line, u" .;:-");
        const qsizetype candidate_length = text::code_point_count(candidate);
        // Only a strictly longer candidate wins, so among equal lengths the earliest line is kept.
        // best_length starts at -1, so the first line passing the filters is always taken.
        if (candidate_length > best_length) {
            best = candidate;
            best_length = candidate_length;
        }
    }
    return best;
}

// Logs a failed read: a reached limit as one plain line, any other failure
// with its trace.
void log_failure(const char *message, const QString &pdf_path, const std::exception *e)
{
    // dynamic_cast of a null pointer yields null, so the nullptr from catch (...) falls through to
    // the trace-less log::exception.
    if (const auto *limit = dynamic_cast<const PdfTooComplexError *>(e)) {
        log::error("%s: %s", {log::format(message, {pdf_path}), limit->what()});
        return;
    }
    if (e)
        log::exception(message, *e, {pdf_path});
    else
        log::exception(message, {pdf_path});
}

constexpr const char *kFullTextFailure = "Failed to extract text/metadata from PDF: %s";
constexpr const char *kFirstPagesFailure = "Failed to read first pages from PDF: %s";
constexpr const char *kTitleFailure = "Failed to extract title from PDF: %s";

QString title_from_document(const MupdfDocument &doc, const QString *first_page)
{
    const QString title = doc.metadata_title().trimmed();
    // The metadata title is used only when it is non-empty, not "untitled" in any case, and at
    // least 6 long; "Paper" (5) falls through to the first page.
    if (!title.isEmpty() && title.toLower() != QLatin1String("untitled") && text::code_point_count(title) >= 6)
        return title;
    if (doc.page_count() == 0)
        return QString();
    // first_page lets read_pdf_for_review pass the page it already read, instead of extracting
    // page 0 a second time.
    return title_from_first_page(first_page ? *first_page : doc.page_text(0));
}

} // namespace

std::pair<QString, PdfMetadata> extract_text_and_metadata_from_pdf(const QString &pdf_path)
{
    try {
        const MupdfDocument doc = open_document(pdf_path);
        QString text = pages_text(doc, doc.page_count());
        // Metadata is read after the text. If it throws, the text is discarded and the result is
        // ("", {}).
        return {std::move(text), doc.metadata()};
    } catch (const std::exception &e) {
        log_failure(kFullTextFailure, pdf_path, &e);
    } catch (...) {
        log_failure(kFullTextFailure, pdf_path, nullptr);
    }
    return {QString(), PdfMetadata()};
}

std::optional<QStringList> extract_page_texts_from_pdf(const QString &pdf_path, QString *error)
{
    try {
        const MupdfDocument doc = open_document(pdf_path);
        const int count = doc.page_count();
        QStringList pages;
        pages.reserve(count);
        for (int i = 0; i < count; ++i)
            pages.append(doc.page_text(i));
        return pages;
    } catch (const std::exception &e) {
        log_failure(kFullTextFailure, pdf_path, &e);
        // error is written only on failure; on success it stays as the caller passed it.
        if (error)
            *error = QString::fromUtf8(e.what());
    } catch (...) {
        log_failure(kFullTextFailure, pdf_path, nullptr);
        if (error)
            *error = QStringLiteral("unknown error");
    }
    return std::nullopt;
}

QString extract_text_from_pdf(const QString &pdf_path)
{
    return extract_text_and_metadata_from_pdf(pdf_path).first;
}

QString extract_text_from_pdf(const QString &pdf_path, QString *error)
{
    if (error)
        error->clear();
    try {
        const MupdfDocument doc = open_document(pdf_path);
        return pages_text(doc, doc.page_count());
    } catch (const std::exception &e) {
        log_failure(kFullTextFailure, pdf_path, &e);
        if (error)
            *error = QString::fromUtf8(e.what());
    } catch (...) {
        log_failure(kFullTextFailure, pdf_path, nullptr);
        if (error)
            *error = QStringLiteral("unknown error");
    }
    return QString();
}

QString extract_text_first_pages(const QString &pdf_path, int pages)
{
    try {
        const MupdfDocument doc = open_document(pdf_path);
        // With pages = 2, a 5-page file reads 2 pages and a 1-page file reads 1. The max keeps at
        // least one page even when pages is 0 or negative.
        const int count = std::max(1, std::min(pages, doc.page_count()));
        return pages_text(doc, count);
    } catch (const std::exception &e) {
        log_failure(kFirstPagesFailure, pdf_path, &e);
    } catch (...) {
        log_failure(kFirstPagesFailure, pdf_path, nullptr);
    }
    return QString();
}

QString extract_doi_from_text(const QString &text)
{
    // \b keeps "10." from starting inside a longer number. The suffix runs until whitespace, a
    // double quote or an angle bracket.
    static const QRegularExpression doi(QStringLiteral("\\b10\\.\\d{4,9}/[^\\s\"<>]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = doi.match(text);
    if (!match.hasMatch())
        return QString();
    QString found = match.captured(0);
    qsizetype end = found.size();
    // Trailing punctuation picked up from the prose is removed repeatedly: "10.1234/abc)." becomes
    // "10.1234/abc". The loop stops at "/" at the latest, since "/" is not in the set.
    while (end > 0 && QStringView(u").,;]>}").contains(found.at(end - 1)))
        --end;
    found.truncate(end);
    return text::full_lowercase(found);
}

QString extract_title_from_pdf(const QString &pdf_path)
{
    try {
        const MupdfDocument doc = open_document(pdf_path);
        return title_from_document(doc, nullptr);
    } catch (const std::exception &e) {
        log_failure(kTitleFailure, pdf_path, &e);
    } catch (...) {
        log_failure(kTitleFailure, pdf_path, nullptr);
    }
    return QString();
}

PdfReviewInput read_pdf_for_review(const QString &pdf_path)
{
    PdfReviewInput input;
    // The document is held in an optional so that a throwing constructor can be caught here while
    // the document still lives through the later steps.
    std::optional<MupdfDocument> doc;
    int page_count = 0;
    try {
        doc.emplace(checked_path(pdf_path));
        page_count = doc->page_count();
    } catch (const std::exception &e) {
        log_failure(kTitleFailure, pdf_path, &e);
        return input;
    }

    // Pages read once and shared by the three results.
    QStringList pages;
    // Pages are extended only up to count, so each page is extracted at most once. After a throw,
    // the pages already read stay, and a later step retries from the first missing one.
    const auto read_pages = [&](int count) {
        while (pages.size() < count)
            pages.append(doc->page_text(static_cast<int>(pages.size())));
    };

    try {
        if (page_count > 0)
            read_pages(1);
        input.title_guess = title_from_document(*doc, pages.isEmpty() ? nullptr : &pages.first());
    } catch (const std::exception &e) {
        log_failure(kTitleFailure, pdf_path, &e);
        // A reached limit ends the reading, because the time budget is shared by the whole file.
        // Any other failure leaves title_guess empty and goes on to the DOI step.
        if (dynamic_cast<const PdfTooComplexError *>(&e))
            return input;
    }
    try {
        // This uses the same page count as extract_text_first_pages(path, 2).
        const int count = std::max(1, std::min(2, page_count));
        read_pages(count);
        input.doi = extract_doi_from_text(pages.mid(0, count).join(QLatin1Char('\n')));
    } catch (const std::exception &e) {
        log_failure(kFirstPagesFailure, pdf_path, &e);
        if (dynamic_cast<const PdfTooComplexError *>(&e))
            return input;
    }
    try {
        read_pages(page_count);
        // mid(0, page_count) drops any entry beyond the page count, such as one the DOI step's
        // minimum of one page can leave for a document without pages.
        input.full_text = pages.mid(0, page_count).join(QLatin1Char('\n'));
    } catch (const std::exception &e) {
        log_failure(kFullTextFailure, pdf_path, &e);
    }
    return input;
}

} // namespace pelorin
