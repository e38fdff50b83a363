#pragma once

#include <QString>

// What the reference-manager exports read out of a record's stored reference
// text. (The duplicate rules of a review compare DOIs with their own reader,
// which lower-cases them.)
namespace pelorin {

// The first DOI in text, whole and with its letter case kept. A DOI runs from
// "10.<registrant>/" to the next white space, so "<", ">", ";", "(" and ")"
// that the DOI handbook allows in a suffix are part of it; sentence
// punctuation after it and a closing bracket that has no opening one inside
// it are not. A DOI in an address ("https://doi.org/...", "dx.doi.org/...")
// ends before "?" or "#" and has its percent escapes decoded. Empty when the
// text holds none.
QString read_doi(const QString &text);

// The resolver address of a DOI: "https://doi.org/" followed by the DOI with
// the characters that an address cannot carry percent-encoded (UTF-8).
QString doi_url(const QString &doi);

// Volume, issue and pages of a journal reference: "Journal, 12(3), 100–200",
// "Journal, 12, 100-200", "12(3): e1002", "Vol. 12, No. 3, pp. 100–200".
// Empty parts where the text does not say.
struct ReferenceLocation
{
    QString volume;
    QString issue;
    QString first_page;
    QString last_page;

    bool operator==(const ReferenceLocation &) const = default;
};
ReferenceLocation read_reference_location(const QString &reference);

} // namespace pelorin
