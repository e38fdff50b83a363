#pragma once

#include <QList>
#include <QString>

namespace pelorin {

// One author as a reference manager keeps it.
struct PersonName
{
    QString family; // with its particles ("van der Berg"); a body's whole name
    QString given;
    QString suffix; // "Jr.", "III"
    bool corporate = false; // a body ("World Health Organization"), written as it is
};

// "J. P." from "John Paul", "J.-P." from "Jean-Paul"; initials stay.
QString given_initials(const QString &given);

// The authors in the stored form of a review: "Smith, J.", "Smith, J., &
// Chen, L.", "Smith, J., Chen, L., & Rossi, M."; with more authors not
// named, "Smith, J., Chen, L., et al.". A body keeps its name.
QString stored_authors(const QList<PersonName> &names, bool more_not_named = false);

// A name written "Family, Given" or "Family, Suffix, Given" as RIS and
// Zotero write them (Given may be empty); without a comma the text is taken
// as one name written as it is.
PersonName name_from_family_first(const QString &text);

} // namespace pelorin
