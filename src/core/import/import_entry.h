#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace pelorin {

// Where an entry of a reference-manager library says its file is: a path
// (absolute, or relative to the library file's folder) or an address.
struct AttachmentLink
{
    QString target; // as written, after the tool's own escaping is undone
    QString field; // the field it came from ("file", "pdf", "L1", "storage", ...)
};

// One entry of a reference manager's library with the fields that it
// curated, already in the stored form of a review (Unicode text; authors as
// "Smith, J., Chen, L., & Rossi, M."). Empty text: the entry has none.
struct ImportEntry
{
    QString key; // citation key (BibTeX), ID (RIS) or item key (Zotero)
    int line = 0; // first line of the entry in its file; 0 for Zotero
    QString title;
    QString authors;
    QString year;
    QString journal;
    QString doi;
    QList<AttachmentLink> attachments; // in the order the entry lists them
};

// An entry that could not be read, named by its key and line.
struct ImportProblem
{
    QString key; // may be empty when the entry was too broken to name
    int line = 0;
    QString reason;
};

// What a reference-manager library holds.
struct ImportParse
{
    QList<ImportEntry> entries;
    QList<ImportProblem> problems;
    QString base_folder; // relative attachment paths start here
};

// A file that cannot be read as a library at all.
class ImportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The largest BibTeX or RIS file that is read (bytes); a larger one is refused whole.
inline constexpr qint64 MAX_LIBRARY_FILE_BYTES = 64LL * 1024 * 1024;

// The bytes of a BibTeX or RIS library file. Raises ImportError when the
// path is not a readable file or is larger than MAX_LIBRARY_FILE_BYTES.
QByteArray read_library_file(const QString &path);

} // namespace pelorin
