#pragma once

#include "import/import_entry.h"

#include <QString>

namespace pelorin {

// Reads a Zotero data folder (the folder holding zotero.sqlite and
// storage/). The database is read from a private copy, since Zotero keeps
// it locked while it runs, and is never written. Every regular item that
// is not in Zotero's trash becomes an entry with its title, authors, year,
// publication and DOI; its attachments are the stored files
// (storage/<key>/<file>), linked files (absolute, or relative to the base
// folder for "attachments:" paths: link_base_folder, or else the one named
// in the prefs.js of the Zotero profile that uses this data folder) and
// linked web pages.
// Raises ImportError when the folder holds no readable Zotero database or
// one of a layout this reader does not know.
ImportParse read_zotero_folder(const QString &folder, const QString &link_base_folder = {});

} // namespace pelorin
