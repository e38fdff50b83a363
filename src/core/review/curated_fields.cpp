/*
 * Lays the curated title, authors, year and journal over a copy of the analysis. A curated DOI
 * link is appended to the reference text unless the reference already mentions that DOI.
 */
#include "review/curated_fields.h"

#include "util/text.h"

namespace pelorin {

ArticleDict with_curated_fields(const ArticleDict &analysis, const CuratedFields &curated)
{
    ArticleDict article = analysis;
    const QList<QPair<QString, QString>> fields = {
        {QStringLiteral("title"), curated.title},
        {QStringLiteral("authors"), curated.authors},
        {QStringLiteral("year"), curated.year},
        {QStringLiteral("journal"), curated.journal},
    };
    // A blank or whitespace-only curated value keeps the analysis value; any other value is stored
    // trimmed.
    for (const auto &[key, value] : fields) {
        if (!value.trimmed().isEmpty())
            article.set(key, value.trimmed());
    }
    const QString doi = curated.doi.trimmed();
    if (!doi.isEmpty()) {
        const QString reference = article.text(QStringLiteral("reference")).trimmed();
        // Both sides pass through text::full_lowercase, so "10.1000/ABC" already in the reference
        // is not added again. Otherwise the link follows one space, or stands alone when the
        // reference is empty.
        if (!text::full_lowercase(reference).contains(text::full_lowercase(doi))) {
            const QString link = QStringLiteral("https://doi.org/") + doi;
            article.set(QStringLiteral("reference"), reference.isEmpty() ? link : reference + u' ' + link);
        }
    }
    return article;
}

} // namespace pelorin
