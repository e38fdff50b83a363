#pragma once

#include "import/import_entry.h"

#include <QByteArray>
#include <QString>

namespace pelorin {

// Reads a RIS file (CRLF or LF, UTF-8 or Latin-1): each TY ... ER record
// with its title (TI, T1), authors (AU, A1), year (PY, Y1, DA: "2019",
// "2019/05/01/", "2019///"), journal (T2, JF, JO, JA, J2), DOI (DO) and
// attachment links (L1, L4, UR; file:// addresses are paths). A record
// without TY is a problem named by its line. Raises ImportError when the
// file cannot be read at all.
ImportParse read_ris_file(const QString &path);
ImportParse read_ris_text(const QByteArray &bytes, const QString &base_folder);

} // namespace pelorin
