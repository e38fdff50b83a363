#pragma once

#include <QString>
#include <QStringList>

namespace pelorin {

// Every PDF (by its ".pdf" ending, in any case) in a folder and its
// subfolders, in name order of the path below the folder, including those
// that cannot be read (the queue reports why: unreadable_file_reason). Links
// to folders are not followed, so a loop of links cannot trap the walk.
QStringList pdf_files_in_folder(const QString &folder);

// The paths in name order (case-insensitive, numbers by value), each once.
QStringList sorted_pdf_paths(const QStringList &paths);

} // namespace pelorin
