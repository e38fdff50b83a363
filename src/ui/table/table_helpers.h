#pragma once

#include "util/text.h"

#include <QByteArray>
#include <QIcon>
#include <QString>

namespace pelorin::ui {

// Removes every parenthesised part together with the white space before it
// ("Smith (Harvard), Lee (MIT)" -> "Smith, Lee"); a part never spans a line
// end. The result is trimmed.
QString strip_parentheses(const QString &text);

// The icon file of that name in the assets folder, or the desktop theme's
// "document" icon when the file does not exist.
QIcon safe_icon(const QString &filename);

// The byte-wise substring test of the library filter.
using text::contains_bytes;

} // namespace pelorin::ui
