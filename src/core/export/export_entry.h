#pragma once

#include "export/author_names.h"
#include "store/article.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pelorin {

// The absolute path of a record's PDF, or nothing when it has none to link.
using PdfLinkResolver = std::function<std::optional<QString>(const JournalReview &)>;

// The stored copy of a record's PDF when its path resolves inside the storage
// folder and the file is there, or for a PDF kept in the database its copy in
// the PDF cache; legacy inline copies have no file to link.
std::optional<QString> stored_pdf_file(const JournalReview &record);

// What a reference-manager export takes from one record. Every text is on
// one line (line breaks inside a value become spaces), trimmed and in
// Unicode NFC.
struct ExportEntry
{
    qint64 id = 0;
    QString title;
    QList<PersonName> authors;
    bool authors_et_al = false; // the stored authors end in "et al."
    QString year; // four digits, or empty (see date)
    // An ISO 8601 date or range ("2019/2020", "2021-03") when the stored year
    // is one; year is empty then.
    QString date;
    QString journal;
    QString volume;
    QString issue;
    QString first_page;
    QString last_page;
    QString doi; // the first DOI of the stored reference, as written there; empty when none
    QString url; // the DOI's resolver address; empty without a DOI
    QString abstract;
    // Labelled review fields for the note, in a fixed order; empty fields left out.
    QList<QPair<QString, QString>> notes;
    // Theories and constructs split on semicolons, without repeats.
    QStringList keywords;
    QString pdf_file; // absolute path; empty when there is none
};

// The year and date of an entry from a stored year text: "2020" is a year;
// "2019-2020", "2019–2020" and "2019/2020" the date "2019/2020"; "2021-03" and
// "2021-03-15" dates; any other text with a four-digit year ("2020a",
// "(2020)") that year; anything else ("n.d.") neither.
void set_entry_date(ExportEntry &entry, const QString &year_text);

// The entry of one record; resolve finds its PDF.
ExportEntry export_entry_from_record(const JournalReview &record, const PdfLinkResolver &resolve = stored_pdf_file);

// text on one line: each line break (CR LF, CR, LF, vertical tab, form feed,
// NEL, line and paragraph separators) and tab becomes a space, other control
// characters are dropped, and the result is trimmed.
QString single_line(const QString &text);

} // namespace pelorin
