#pragma once

#include <QString>
#include <QStringList>

// Saved searches: filter texts kept in APP_DATA_DIR/saved_filters.json, a
// JSON array of strings in the order they were added.
namespace pelorin {

// The path of the saved-searches file in the data folder.
QString saved_filters_path();

// The saved texts. A missing file gives an empty list; a file holding another
// JSON value than an array gives an empty list; an unreadable or malformed
// file is logged and gives an empty list. Non-string elements are read as
// their JSON text.
QStringList load_saved_filters();

// Writes the whole list (4-space indent, non-ASCII kept as is). A file there
// that cannot be read, or holds another JSON value than an array, is first
// moved aside as "saved_filters.json.bad-<time>" (logged). Failures are
// logged; returns whether the file was written.
bool save_saved_filters(const QStringList &filters);

// Adds the trimmed text unless it is empty or an entry equal to it ignoring
// case exists.
void add_saved_filter(const QString &text);

// Removes the first entry exactly equal to the trimmed text.
void remove_saved_filter(const QString &text);

} // namespace pelorin
