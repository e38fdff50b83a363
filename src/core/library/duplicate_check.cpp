#include "library/duplicate_check.h"

#include "pdf/pdf_handler.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "util/doi.h"
#include "util/text.h"

#include <QFileInfo>

namespace pelorin {

namespace {

bool reference_holds_doi(const QList<JournalReview> &records, const QString &doi)
{
    for (const JournalReview &record : records) {
        if (text::full_lowercase(record.field(u"reference")).contains(doi))
            return true;
    }
    return false;
}

bool same_file_in_library(const QString &digest, qint64 size)
{
    return get_review_by_sha256(digest) || find_legacy_blob_duplicate(digest, size);
}

DuplicateFinding title_or_doi_in_library(const QString &titleGuess, const QString &doi)
{
    using Kind = DuplicateFinding::Kind;
    if (!titleGuess.isEmpty() && get_review_by_title(titleGuess))
        return {Kind::SameTitle, titleGuess, {}};
    // A template's placeholder DOI is shared by unrelated preprints: it never
    // makes two articles one.
    if (!doi.isEmpty() && !is_placeholder_doi(doi)
        && reference_holds_doi(get_all_reviews(), text::full_lowercase(doi.trimmed())))
        return {Kind::SameDoi, {}, doi};
    return {};
}

} // namespace

DuplicateKeys read_duplicate_keys(const QString &pdf_path)
{
    DuplicateKeys keys;
    keys.sha256 = _hash_file(pdf_path);
    keys.size = QFileInfo(pdf_path).size();
    keys.title_guess = extract_title_from_pdf(pdf_path);
    keys.doi = extract_doi_from_text(extract_text_first_pages(pdf_path, 2));
    return keys;
}

DuplicateFinding find_duplicate_in_library(const DuplicateKeys &keys)
{
    if (same_file_in_library(keys.sha256, keys.size))
        return {DuplicateFinding::Kind::SameFile, {}, {}};
    return title_or_doi_in_library(keys.title_guess, keys.doi);
}

DuplicateFinding find_duplicate_article(const QString &pdf_path)
{
    using Kind = DuplicateFinding::Kind;
    if (same_file_in_library(_hash_file(pdf_path), QFileInfo(pdf_path).size()))
        return {Kind::SameFile, {}, {}};
    const QString titleGuess = extract_title_from_pdf(pdf_path);
    if (!titleGuess.isEmpty() && get_review_by_title(titleGuess))
        return {Kind::SameTitle, titleGuess, {}};
    return title_or_doi_in_library({}, extract_doi_from_text(extract_text_first_pages(pdf_path, 2)));
}

QString duplicate_message(const DuplicateFinding &finding)
{
    switch (finding.kind) {
    case DuplicateFinding::Kind::None:
        break;
    case DuplicateFinding::Kind::SameFile:
        return QStringLiteral("This exact article is already in your library.");
    case DuplicateFinding::Kind::SameTitle:
        return QStringLiteral("An article with the title '%1' already exists.").arg(finding.title);
    case DuplicateFinding::Kind::SameDoi:
        return QStringLiteral("This DOI already exists in your library:\n%1").arg(finding.doi);
    }
    return {};
}

QString duplicate_message_title(const DuplicateFinding &finding)
{
    return finding.kind == DuplicateFinding::Kind::SameDoi ? QStringLiteral("Duplicate DOI")
                                                           : QStringLiteral("Duplicate Article");
}

} // namespace pelorin
