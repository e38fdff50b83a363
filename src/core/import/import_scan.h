#pragma once

#include "import/import_entry.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

namespace pelorin {

// The PDF an entry's links lead to, or why there is none.
struct AttachmentCheck
{
    QString pdf_path; // the first link that is a readable PDF file
    QString reason; // empty when pdf_path is set
};

// Why an entry has no PDF to import.
inline const QString NO_ATTACHMENT_REASON = QStringLiteral("no attachment");
inline const QString WEB_LINK_ONLY_REASON = QStringLiteral("link to a web page only");

// Follows an entry's links in order: file:// addresses and paths (relative
// ones from base_folder) to regular files that start as a PDF. Folders,
// devices and pipes are never opened.
AttachmentCheck find_entry_pdf(const ImportEntry &entry, const QString &base_folder);

// Reads a reference-manager library: a .bib or .ris file, a Zotero data
// folder or its zotero.sqlite. Raises ImportError.
ImportParse read_reference_library(const QString &path);

// One entry as the import window lists it.
struct ImportCandidate
{
    ImportEntry entry;
    QString pdf_path; // empty when there is none
    QString skip_reason; // why there is no PDF
    QString in_library; // the duplicate message when the library holds it already
};

struct ImportListing
{
    QList<ImportCandidate> candidates;
    QList<ImportProblem> problems;

    int with_pdf() const;
    int without_pdf() const;
    int already_in_library() const;
    // Entries with a PDF that the library does not hold yet.
    int importable() const;
};

// Finds each entry's PDF and whether the library holds it already (same
// file, same title, or its DOI in a stored reference). progress(done, total)
// is called as entries are looked at; a set cancel flag stops early with
// what was listed. Store errors propagate.
ImportListing list_import(const ImportParse &parse, const std::function<void(int, int)> &progress = {},
    const std::atomic<bool> *cancel = nullptr);

// A line of the report for an entry that is not imported:
// "key (line n): reason".
QString import_skip_line(const ImportCandidate &candidate);
QString import_problem_line(const ImportProblem &problem);

} // namespace pelorin
