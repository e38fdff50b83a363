/*
 * Filters a service analysis down to the keys a review record keeps, adds a flagged entry when it
 * is absent, and decides whether an analysis has a non-blank title worth storing.
 */
#include "review/review_record.h"

#include "store/article.h"
#include "util/log.h"

#include <QStringList>

namespace pelorin {

ArticleDict review_record_fields(const ArticleDict &analysis)
{
    ArticleDict stored;
    QStringList dropped;
    for (const auto &[key, value] : analysis.items()) {
        // A key is kept when it is in REVIEW_KEYS or is flagged, and its value is stored as given,
        // with no check of its type.
        if (REVIEW_KEYS.contains(key) || key == u"flagged")
            stored.set(key, value);
        else
            dropped.append(key);
    }
    if (!stored.contains(QStringLiteral("flagged")))
        stored.set(QStringLiteral("flagged"), false);
    if (!dropped.isEmpty())
        log::debug("Analysis keys not stored: %s", {dropped.join(QStringLiteral(", "))});
    return stored;
}

bool analysis_is_usable(const ArticleDict &analysis)
{
    return !analysis.isEmpty() && !analysis.text(QStringLiteral("title")).trimmed().isEmpty();
}

} // namespace pelorin
