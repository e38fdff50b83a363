#pragma once

#include <QString>

namespace pelorin::latex {

// The Unicode text of a BibTeX value written with LaTeX: accents ({\"u},
// \'{e}, \c{c}), letters (\ss, \o, \ae), escaped characters ({\&}, \%),
// dashes (-- and ---), ties (~ as a space), quotes (`` and ''), text
// commands (\emph{x} gives x); protecting braces and math dollars are
// dropped and white space is collapsed. The result is NFC.
QString to_unicode(const QString &value);

} // namespace pelorin::latex
