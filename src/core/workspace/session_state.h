#pragma once

#include <QString>
#include <QStringList>

// The library window's session state: APP_DATA_DIR/session_state.txt, one
// value per line (the view, then the filter text).
namespace pelorin {

QString session_state_path();
// The older location in the program's own folder.
QString legacy_session_state_path();

// The non-empty lines, trimmed. Moves a file found only at the legacy
// location into the data folder first. Failures are logged and give an
// empty list.
QStringList read_session_state();

// Replaces the file atomically with the given lines (line feeds, one final
// line feed). A file there that cannot be read (too large, no access) is
// first moved aside as "session_state.txt.bad-<time>" (logged). On failure the previous file stays intact, the error is
// logged and false is returned.
bool write_session_state(const QStringList &lines);

} // namespace pelorin
