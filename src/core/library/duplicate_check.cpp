#include "library/duplicate_check.h"

#include "pdf/pdf_handler.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "util/text.h"

#include <QFileInfo>

namespace pelorin {

namespace {

bool reference_holds_doi(const QList<JournalReview> &records, const QString &doi)
{
    for (const JournalReview &record : records) {
        if (text::full_lower(record.reference.value_or(QString())).contains(doi))
            return true;
    }
    return false;
}

} // namespace

DuplicateFinding find_duplicate_article(const QString &pdf_path)
{
    using Kind = DuplicateFinding::Kind;
    const QString digest = _hash_file(pdf_path);
    if (get_review_by_sha256(digest) || find_legacy_blob_duplicate(digest, QFileInfo(pdf_path).size()))
        return {Kind::SameFile, {}, {}};
    const QString titleGuess = extract_title_from_pdf(pdf_path);
    if (!titleGuess.isEmpty() && get_review_by_title(titleGuess))
        return {Kind::SameTitle, titleGuess, {}};
    const QString doi = extract_doi_from_text(extract_text_first_pages(pdf_path, 2));
    if (!doi.isEmpty() && reference_holds_doi(get_all_reviews(), text::full_lower(doi.trimmed())))
        return {Kind::SameDoi, {}, doi};
    return {};
}

} // namespace pelorin
