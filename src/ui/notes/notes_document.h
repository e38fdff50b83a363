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

// True when the document holds a character that is not white space (as
// its plain text, trimmed, would); stops at the first one.
bool document_has_text(const QTextDocument &document);

// The text area of the notes editor: Enter or Return without Shift starts a
// new paragraph with the standard spacing, as one undo step; Shift+Enter keeps
// the line break inside the paragraph.
class NotesTextEdit final : public QTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotesTextEdit)

public:
    explicit NotesTextEdit(QWidget *parent = nullptr);

Q_SIGNALS:
    // Pasted rich text could not be read as such and was pasted as its text.
    void pastedAsPlainText(const QString &problem);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Pasted rich text goes through the same bound as a stored note: its
    // balanced form is inserted, or its text when it cannot be read.
    void insertFromMimeData(const QMimeData *source) override;
};

// Qt's HTML reader takes time that grows with the square of the nesting
// depth, so a document nested thousands of levels deep would hang the
// window. Nesting deeper than this is read as text instead.
inline constexpr int MAX_NOTE_HTML_DEPTH = 256;

// Qt's HTML reader also slows down steeply with nested tables (each level
// multiplies the work), and crashes or grows with the square on unbalanced
// end tags; a note larger than this is not read as rich text at all.
inline constexpr int MAX_NOTE_TABLE_DEPTH = 8;
inline constexpr qsizetype MAX_NOTE_HTML_CHARS = 24 * 1024 * 1024;

// The outcome of bounding a note's HTML before Qt's reader sees it.
struct BoundedNoteHtml
{
    // The HTML to read: the input with every end tag that closes no open
    // element dropped and every element closed in order (so the reader
    // never meets an unbalanced tag). Empty when problem is set.
    QString html;
    // Why the note cannot be read as rich text ("it is nested deeper than
    // 256 levels", ...); empty when it can.
    QString problem;
};

// One linear tokenizer pass over html: rejects elements nested deeper than
// MAX_NOTE_HTML_DEPTH, tables nested deeper than MAX_NOTE_TABLE_DEPTH and
// text longer than MAX_NOTE_HTML_CHARS, and balances the rest.
BoundedNoteHtml bound_note_html(const QString &html);

// The notice shown with a note that is shown as plain text for problem.
QString plain_text_notice(const QString &problem);

// Sets the bounded form of html into the document, or, when it cannot be
// read as rich text, its text with the tags removed (then *problem, when
// given, says why). Returns false in the second case.
bool set_note_html(QTextDocument *document, const QString &html, QString *problem = nullptr);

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
