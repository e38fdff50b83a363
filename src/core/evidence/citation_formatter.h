#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelorin {

// The in-text citation of an article in one of the styles "APA7", "Harvard",
// "Chicago" (author-date) or "Vancouver" (numbered); any other style name is
// treated as "APA7". The year is inserted unchanged.
QString format_intext_citation(const QString &style, const QString &authors_raw, const QString &year,
    std::optional<qint64> article_id = std::nullopt);

// One author as read from an authors text: the surname and the given names
// or initials (empty for a single-name author).
struct AuthorName
{
    QString family;
    QString given;

    bool operator==(const AuthorName &) const = default;
};

// The authors, in author order, read as extract_author_lastnames reads them.
QList<AuthorName> extract_authors(const QString &authors_clean);

// The surnames of the authors, in author order. Reads lists joined by "&" or
// " and ", surname-and-initials lists ("Smith, J., Chen, L.") and full-name
// lists ("Jane Smith, Li Chen").
QStringList extract_author_lastnames(const QString &authors_clean);

// The authors text with every parenthesised group (and the white space before
// it) removed, trimmed.
QString clean_authors(const QString &authors_raw);

} // namespace pelorin
