#pragma once

#include <QString>
#include <QTextEdit>

class QTextBlock;
class QTextDocument;

namespace pelorin::ui {

// Every paragraph of a note has a top margin of 0 and a bottom margin of
// 12 pixels.
inline constexpr double NOTE_PARAGRAPH_TOP_MARGIN = 0;
inline constexpr double NOTE_PARAGRAPH_BOTTOM_MARGIN = 12;

// Gives one block the paragraph spacing (no change when it has it already).
void apply_block_spacing(QTextDocument *document, const QTextBlock &block);
// Gives every block of the document the paragraph spacing, as one edit.
void apply_paragraph_spacing(QTextDocument *document);

// The text area of the notes editor: Enter or Return without Shift starts a
// new paragraph with the standard spacing, as one undo step; Shift+Enter keeps
// the line break inside the paragraph.
class NotesTextEdit final : public QTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotesTextEdit)

public:
    explicit NotesTextEdit(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Pasted rich text nested too deeply to read is pasted as its text.
    void insertFromMimeData(const QMimeData *source) override;
};

// The deepest nesting of elements in an HTML text, counted in one pass and
// given up past limit (then a value above limit is returned).
int html_nesting_depth(const QString &html, int limit);

// Qt's HTML reader takes time that grows with the square of the nesting
// depth, so a document nested thousands of levels deep would hang the
// window. Nesting deeper than this is read as text instead.
inline constexpr int MAX_NOTE_HTML_DEPTH = 256;

// Sets html into the document, or, when it is nested deeper than
// MAX_NOTE_HTML_DEPTH, its text with the tags removed. Returns false in the
// second case.
bool set_note_html(QTextDocument *document, const QString &html);

// The text of an HTML text without its tags, in one pass: block ends become
// line feeds and the common entities are decoded.
QString html_to_text_linear(const QString &html);

// The title with every character that is unsafe in a file name replaced by
// "_" (and a fall-back name for a title with nothing left).
QString safe_file_name(const QString &title);

// Writes the document to path: OpenDocument Text for ".odt", HTML for
// ".html"/".htm", plain text for anything else. The file is replaced as a
// whole. Returns empty text on success, else the reason of the failure.
QString export_note_document(const QTextDocument &document, const QString &path);

} // namespace pelorin::ui
