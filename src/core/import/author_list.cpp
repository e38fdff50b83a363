/*
 * Converts author names between "Family, Given" text as RIS and Zotero write it, PersonName parts,
 * and the stored author string of a review. name_from_family_first splits one name, formatted
 * shortens its given names through given_initials, and stored_authors joins the results with
 * commas, an ampersand or "et al.".
 */
#include "import/author_list.h"

#include <QRegularExpression>
#include <QStringList>

namespace pelorin {

namespace {

// Matches jr, sr, ii, iii, iv or v with an optional dot, in any case, after surrounding spaces are
// trimmed.
bool is_suffix(const QString &text)
{
    static const QRegularExpression suffix(
        QStringLiteral("^(?:jr|sr|ii|iii|iv|v)\\.?$"), QRegularExpression::CaseInsensitiveOption);
    return suffix.match(text.trimmed()).hasMatch();
}

QString formatted(const PersonName &name)
{
    // A body, or a person whose given name is blank, is written by family name alone, plus any
    // suffix.
    if (name.corporate || name.given.trimmed().isEmpty()) {
        QString text = name.family.trimmed();
        if (!name.suffix.isEmpty())
            text += QStringLiteral(", ") + name.suffix;
        return text;
    }
    QString text = name.family.trimmed() + QStringLiteral(", ") + given_initials(name.given);
    if (!name.suffix.isEmpty())
        text += QStringLiteral(", ") + name.suffix;
    return text;
}

} // namespace

QString given_initials(const QString &given)
{
    static const QRegularExpression words(QStringLiteral("[\\s.]+"));
    QStringList initials;
    // Because words split on both spaces and dots, an already abbreviated "J.P." also gives "J.
    // P."; each hyphenated part keeps its own initial.
    for (const QString &word : given.split(words, Qt::SkipEmptyParts)) {
        QStringList parts;
        for (const QString &part : word.split(u'-', Qt::SkipEmptyParts))
            parts << part.left(1).toUpper() + QStringLiteral(".");
        initials << parts.join(u'-');
    }
    return initials.join(u' ');
}

QString stored_authors(const QList<PersonName> &names, bool more_not_named)
{
    QStringList parts;
    for (const PersonName &name : names) {
        const QString text = formatted(name);
        if (!text.isEmpty())
            parts << text;
    }
    if (parts.isEmpty())
        return {};
    if (more_not_named)
        return parts.join(QStringLiteral(", ")) + QStringLiteral(", et al.");
    // With two names there is no comma list before the ampersand: "Smith, J., & Chen, L.".
    if (parts.size() == 1)
        return parts.first();
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(", & ") + last;
}

PersonName name_from_family_first(const QString &text)
{
    PersonName name;
    const QStringList parts = text.split(u',');
    // Both "Smith" and "Smith," become a body named Smith.
    if (parts.size() == 1 || (parts.size() == 2 && parts.at(1).trimmed().isEmpty())) {
        name.family = parts.first().simplified();
        name.corporate = true;
        return name;
    }
    name.family = parts.at(0).simplified();
    // "Smith, Jr., John" takes the suffix from the second part and "Smith, John, Jr." from the
    // last; otherwise every remaining part joins the given name with spaces, so "Smith, John,
    // Paul" gives "John Paul".
    if (parts.size() >= 3 && is_suffix(parts.at(1))) {
        name.suffix = parts.at(1).simplified();
        name.given = parts.mid(2).join(u' ').simplified();
    } else if (parts.size() >= 3 && is_suffix(parts.last())) {
        name.suffix = parts.last().simplified();
        name.given = parts.mid(1, parts.size() - 2).join(u' ').simplified();
    } else {
        name.given = parts.mid(1).join(u' ').simplified();
    }
    return name;
}

} // namespace pelorin
