#pragma once

#include <QByteArray>

class QTextDocument;

namespace pelorin::ui {

// The document as an OpenDocument Text package (ODF 1.3) that LibreOffice,
// Word and pandoc read: "mimetype" first and stored, then the manifest,
// content.xml, styles.xml (with the "Standard" paragraph style and the
// "Heading 1" to "Heading 6" styles) and meta.xml.
// In content.xml, headings are text:h with their outline level, a line break
// inside a paragraph (Shift+Enter) is text:line-break, runs of spaces are
// text:s, lists are text:list with one list style per list (bullets or
// numbers, nested by indent), tables are table:table, and bold, italic,
// underline, strike-out, colour, size, family, super- and subscript and
// links are kept. Images are left out.
QByteArray odt_from_document(const QTextDocument &document);

} // namespace pelorin::ui
