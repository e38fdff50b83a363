#pragma once

#include "import/import_entry.h"

#include <QByteArray>
#include <QString>

namespace pelorin {

// Reads a BibTeX file: every regular entry with its title, authors, year,
// journal, DOI and attachment links (`file` as JabRef, Zotero and Mendeley
// write it, `pdf`, `local-url`, `url`). @string macros, # concatenation,
// @comment and @preamble are understood; values become Unicode. An entry
// that cannot be read is a problem named by its key and line; the others are
// still read. The file may be UTF-8 or Latin-1 (decided for the whole
// file). Raises ImportError when the file cannot be read at all.
ImportParse read_bibtex_file(const QString &path);
// The same for text already in memory; base_folder is where relative
// attachment paths start.
ImportParse read_bibtex_text(const QByteArray &bytes, const QString &base_folder);

// The attachment links of a BibTeX `file` field: "Description:path:Type"
// items separated by ';' with \: and \; escapes, bare paths, Mendeley's
// $\backslash$.
QStringList bibtex_file_field_paths(const QString &value);

// The text of a file's bytes: UTF-8 when the whole file is valid UTF-8,
// Latin-1 otherwise. A leading byte-order mark is dropped.
QString decode_library_text(const QByteArray &bytes);

} // namespace pelorin
