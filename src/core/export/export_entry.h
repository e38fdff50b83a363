#pragma once

#include "evidence/citation_formatter.h"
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
// folder and the file is there; legacy inline copies have no file to link.
std::optional<QString> stored_pdf_file(const JournalReview &record);

// What a reference-manager export takes from one record. Every text is on
// one line (line breaks inside a value become spaces) and trimmed.
struct ExportEntry
{
    qint64 id = 0;
    QString title;
    QList<AuthorName> authors;
    QString year;
    QString journal;
    QString doi; // the first DOI of the stored reference, lower case; empty when none
    QString abstract;
    // Labelled review fields for the note, in a fixed order; empty fields left out.
    QList<QPair<QString, QString>> notes;
    // Theories and constructs split on semicolons, without repeats.
    QStringList keywords;
    QString pdf_file; // absolute path; empty when there is none
};

// The entry of one record; resolve finds its PDF.
ExportEntry export_entry_from_record(const JournalReview &record, const PdfLinkResolver &resolve = stored_pdf_file);

// text on one line: each line break (CR LF, CR, LF, vertical tab, form feed,
// NEL, line and paragraph separators) and tab becomes a space, other control
// characters are dropped, and the result is trimmed.
QString single_line(const QString &text);

} // namespace pelorin
