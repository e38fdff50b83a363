#pragma once

#include <QList>
#include <QString>

// Reads the free-text author field of a record into separate names, for the
// reference-manager exports (and any reader of such files) rather than for
// in-text citations, which need only surnames.
namespace pelorin {

struct PersonName
{
    QString family; // the whole name of a corporate author
    QString given; // as written: "J.", "John Paul", "J.-P."
    QString suffix; // "Jr.", "III"
    bool corporate = false; // an organisation, written as one unit

    bool operator==(const PersonName &) const = default;
};

struct AuthorList
{
    QList<PersonName> names;
    bool et_al = false; // the text ends the list with "et al." or "and others"

    bool operator==(const AuthorList &) const = default;
};

// The names of an author field, in order. Understood forms:
//   "Smith, J., Chen, L., & Rossi, M."   surname, initials (or given names)
//   "Smith, J.; Chen, L."                names separated by semicolons
//   "Jane Smith, Li Chen and Maria Rossi" given names first
//   "Smith J, Chen L"                    surname, undotted initials
//   "World Health Organization"          one corporate author
// Affiliation marks after a name ("Smith1,2", "Chen*", "Lee†"), a
// parenthesised affiliation, "Jr."/"Sr."/"II"/"III"/"IV" (kept as the suffix of
// the name before) and a closing "et al." or "and others" are understood.
// The letter case is kept as written; the text is read in Unicode NFC.
AuthorList read_author_names(const QString &text);

} // namespace pelorin
