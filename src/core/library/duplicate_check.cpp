/*
 * Decides whether an article is already in the library or in its trash. The checks run in a fixed
 * order and stop at the first hit: the same file by SHA-256 digest or legacy blob, then the title
 * guessed from the PDF, then the DOI appearing in a stored reference, and finally the trash by
 * digest, title and DOI. find_duplicate_in_library works on keys read once by read_duplicate_keys,
 * while find_duplicate_article reads them from the file as it goes. duplicate_message and
 * duplicate_message_title turn a finding into dialog text.
 */
#include "library/duplicate_check.h"

#include "pdf/pdf_handler.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "store/trash.h"
#include "util/doi.h"
#include "util/text.h"

#include <QFileInfo>

namespace pelorin {

namespace {

// The test is a substring match on the lowercased reference, so the caller passes the DOI already
// lowercased and trimmed.
bool reference_holds_doi(const QList<JournalReview> &records, const QString &doi)
{
    for (const JournalReview &record : records) {
        if (text::full_lowercase(record.field(u"reference")).contains(doi))
            return true;
    }
    return false;
}

// A legacy blob match uses the file size as well as the digest.
bool same_file_in_library(const QString &digest, qint64 size)
{
    return get_review_by_sha256(digest) || find_legacy_blob_duplicate(digest, size);
}

DuplicateFinding title_or_doi_in_library(const QString &titleGuess, const QString &doi)
{
    using Kind = DuplicateFinding::Kind;
    // A title hit is returned before any DOI check is made.
    if (!titleGuess.isEmpty() && get_review_by_title(titleGuess))
        return {Kind::SameTitle, titleGuess, {}};
    // A template's placeholder DOI is shared by unrelated preprints: it never
    // makes two articles one.
    if (!doi.isEmpty() && !is_placeholder_doi(doi)
        && reference_holds_doi(get_all_reviews(), text::full_lowercase(doi.trimmed())))
        return {Kind::SameDoi, {}, doi};
    return {};
}

DuplicateFinding in_trash(const QString &digest, const QString &titleGuess, const QString &doi)
{
    // The trash is searched by digest, then title, then DOI, each only when the previous search
    // found nothing.
    std::optional<TrashedReview> found = find_trashed_by_sha256(digest);
    if (!found && !titleGuess.isEmpty())
        found = find_trashed_by_title(titleGuess);
    if (!found && !doi.isEmpty() && !is_placeholder_doi(doi)) {
        const QString wanted = text::full_lowercase(doi.trimmed());
        for (const TrashedReview &trashed : get_trashed_reviews()) {
            // Uses the same lowercase substring test as live references. A trashed review with no
            // reference text never matches.
            if (text::full_lowercase(trashed.review.reference.value_or(QString())).contains(wanted)) {
                found = trashed;
                break;
            }
        }
    }
    DuplicateFinding finding;
    if (found) {
        // Only the trashed review's id and title are carried; the message shows the title.
        finding.kind = DuplicateFinding::Kind::InTrash;
        finding.trashed_id = found->review.id;
        finding.trashed_title = found->review.title;
    }
    return finding;
}

} // namespace

DuplicateKeys read_duplicate_keys(const QString &pdf_path)
{
    DuplicateKeys keys;
    keys.sha256 = hash_file(pdf_path);
    keys.size = QFileInfo(pdf_path).size();
    keys.title_guess = extract_title_from_pdf(pdf_path);
    // The DOI is looked for only in the text of the first two pages.
    keys.doi = extract_doi_from_text(extract_text_first_pages(pdf_path, 2));
    return keys;
}

DuplicateFinding find_duplicate_in_library(const DuplicateKeys &keys)
{
    if (same_file_in_library(keys.sha256, keys.size))
        return {DuplicateFinding::Kind::SameFile, {}, {}};
    // A finding that tests true is returned; otherwise the trash is checked.
    if (DuplicateFinding found = title_or_doi_in_library(keys.title_guess, keys.doi))
        return found;
    return in_trash(keys.sha256, keys.title_guess, keys.doi);
}

DuplicateFinding find_duplicate_article(const QString &pdf_path)
{
    using Kind = DuplicateFinding::Kind;
    // Reads are ordered from cheap to slow: the title is extracted only when the digest finds
    // nothing, and page text only when the title check also fails.
    const QString digest = hash_file(pdf_path);
    if (same_file_in_library(digest, QFileInfo(pdf_path).size()))
        return {Kind::SameFile, {}, {}};
    const QString titleGuess = extract_title_from_pdf(pdf_path);
    if (!titleGuess.isEmpty() && get_review_by_title(titleGuess))
        return {Kind::SameTitle, titleGuess, {}};
    const QString doi = extract_doi_from_text(extract_text_first_pages(pdf_path, 2));
    // An empty title is passed so that the title check just done is not repeated.
    if (DuplicateFinding found = title_or_doi_in_library({}, doi))
        return found;
    return in_trash(digest, titleGuess, doi);
}

QString duplicate_message(const DuplicateFinding &finding)
{
    // Kind::None breaks out to the empty message at the end.
    switch (finding.kind) {
    case DuplicateFinding::Kind::None:
        break;
    case DuplicateFinding::Kind::SameFile:
        return QStringLiteral("This exact article is already in your library.");
    case DuplicateFinding::Kind::SameTitle:
        return QStringLiteral("An article with the title '%1' already exists.").arg(finding.title);
    case DuplicateFinding::Kind::SameDoi:
        return QStringLiteral("This DOI already exists in your library:\n%1").arg(finding.doi);
    case DuplicateFinding::Kind::InTrash:
        return QStringLiteral("This article is in the trash: '%1'.").arg(finding.trashed_title);
    }
    return {};
}

QString duplicate_message_title(const DuplicateFinding &finding)
{
    // Every kind except SameDoi, including None, gets the "Duplicate Article" title.
    return finding.kind == DuplicateFinding::Kind::SameDoi ? QStringLiteral("Duplicate DOI")
                                                           : QStringLiteral("Duplicate Article");
}

} // namespace pelorin
