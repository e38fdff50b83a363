/*
 * Keeps note documents in a fixed paragraph spacing, bounds HTML before loading or pasting it, and
 * exports documents to files. bound_note_html runs a one-pass tokenizer that drops comments, adds
 * end tags HTML lets writers omit, rejects input too large or nested too deep, and closes whatever
 * is left open. When it reports a problem, set_note_html and the paste handler fall back to
 * html_to_text_linear's plain text. NotesTextEdit spaces only the paragraphs that Enter or an HTML
 * paste creates. export_note_document picks ODT, HTML or plain text from the path's suffix.
 */
#include "notes/notes_document.h"

#include "notes/odt_writer.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>

#include <algorithm>
#include <utility>

namespace pelorin::ui {
namespace {

// Both margins must equal the constants exactly; a block with either one different counts as
// unspaced and gets both set.
bool has_spacing(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    return format.topMargin() == NOTE_PARAGRAPH_TOP_MARGIN && format.bottomMargin() == NOTE_PARAGRAPH_BOTTOM_MARGIN;
}

// Only the two margins are set, so merging this format leaves the rest of the block format as it
// was.
QTextBlockFormat spacing_format()
{
    QTextBlockFormat format;
    format.setTopMargin(NOTE_PARAGRAPH_TOP_MARGIN);
    format.setBottomMargin(NOTE_PARAGRAPH_BOTTOM_MARGIN);
    return format;
}

// The plain text of the document with list items marked the way they are
// shown: a bullet, or the item's number.
QString plain_text_with_lists(const QTextDocument &document)
{
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString prefix;
        if (QTextList *list = block.textList()) {
            const QString item = list->itemText(block);
            const QTextListFormat::Style style = list->format().style();
            // Numbered styles show the list's own item text, such as "2."; an empty item text also
            // falls back to a bullet.
            const bool bullet = style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle
                || style == QTextListFormat::ListSquare || item.isEmpty();
            // Nesting depth becomes leading spaces, two per level below the first: indent 1 gives
            // none, indent 3 gives four.
            prefix = QString(list->format().indent() > 1 ? (list->format().indent() - 1) * 2 : 0, QLatin1Char(' '))
                + (bullet ? QStringLiteral("\u2022") : item) + QLatin1Char(' ');
        }
        QString text = block.text();
        // Line breaks inside a paragraph become real line feeds, so one block can give several
        // lines of output.
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        lines.append(prefix + text);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void apply_block_spacing(QTextDocument *document, const QTextBlock &block)
{
    // Blocks already spaced return early, so calling this on every Enter adds no change when
    // nothing differs.
    if (!block.isValid() || has_spacing(block))
        return;
    QTextCursor cursor(document->findBlock(block.position()));
    cursor.mergeBlockFormat(spacing_format());
}

void apply_paragraph_spacing(QTextDocument *document)
{
    QTextCursor cursor(document);
    // The edit block opens only at the first block that needs spacing, so an already spaced
    // document gets no empty undo step, and all changes of one call undo together.
    bool editing = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (has_spacing(block))
            continue;
        if (!editing) {
            cursor.beginEditBlock();
            editing = true;
        }
        cursor.setPosition(block.position());
        cursor.mergeBlockFormat(spacing_format());
    }
    if (editing)
        cursor.endEditBlock();
}

bool document_has_text(const QTextDocument &document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        // Frame and table boundaries are line feeds in the plain text.
        const bool any = std::any_of(text.cbegin(), text.cend(),
            [](QChar c) { return !c.isSpace() && c.unicode() != 0xfdd0 && c.unicode() != 0xfdd1; });
        if (any)
            return true;
    }
    return false;
}

NotesTextEdit::NotesTextEdit(QWidget *parent)
    : QTextEdit(parent)
{
    setAcceptRichText(true);
}

void NotesTextEdit::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Shift+Enter inserts a line break inside the paragraph, and a read-only editor makes no new
    // paragraph, so both take the default handling unchanged.
    if (!enter || (event->modifiers() & Qt::ShiftModifier) || isReadOnly()) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    // One edit block around the split and the spacing of both halves, so that
    // a single undo takes the new paragraph back.
    QTextCursor group(document());
    group.beginEditBlock();
    QTextEdit::keyPressEvent(event);
    // After the split the cursor sits in the new second half, so current is the new block and
    // previous is the one it came from.
    const QTextBlock current = textCursor().block();
    apply_block_spacing(document(), current.previous());
    apply_block_spacing(document(), current);
    group.endEditBlock();
}

void NotesTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || isReadOnly() || !source->hasHtml()) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    const QString html = source->html();
    const BoundedNoteHtml bounded = bound_note_html(html);
    if (!bounded.problem.isEmpty()) {
        // The clipboard's own plain text is preferred; the linear stripper is used only when the
        // source offers none.
        const QString text = source->hasText() ? source->text() : html_to_text_linear(html);
        textCursor().insertText(text);
        ensureCursorVisible();
        // The signal carries the reason, such as "its elements nest deeper than …", for the caller
        // to show.
        Q_EMIT pastedAsPlainText(bounded.problem);
        return;
    }
    // The pasted paragraphs get the note's spacing before they arrive, so a
    // long paste costs no second layout of every paragraph at the next save.
    QTextDocument pasted;
    pasted.setDefaultFont(document()->defaultFont());
    pasted.setHtml(bounded.html);
    apply_paragraph_spacing(&pasted);
    textCursor().insertFragment(QTextDocumentFragment(&pasted));
    ensureCursorVisible();
}

// Strips tags in one pass without a parser: closing block tags and br become line feeds, source
// line breaks become spaces, and only six named entities are decoded. Example:
// "<p>a&amp;b</p>\n<p>c</p>" gives "a&b\n c\n", which is then trimmed to "a&b\n c".
QString html_to_text_linear(const QString &html)
{
    static const QStringList BLOCK_ENDS
        = {QStringLiteral("/p"), QStringLiteral("br"), QStringLiteral("/li"), QStringLiteral("/div"),
            QStringLiteral("/h1"), QStringLiteral("/h2"), QStringLiteral("/h3"), QStringLiteral("/tr")};
    QString text;
    text.reserve(html.size() / 2);
    const qsizetype size = html.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = html.at(i);
        if (c == QLatin1Char('<')) {
            const qsizetype close = html.indexOf(QLatin1Char('>'), i + 1);
            // A '<' with no '>' after it ends the output there; nothing after it is kept.
            if (close < 0)
                break;
            // The tag name is its text up to the first space, lowercased, with any trailing '/'
            // dropped: "<BR />" gives "br", "</P>" gives "/p".
            QString name = html.mid(i + 1, close - i - 1).trimmed().toLower();
            const qsizetype space = name.indexOf(QLatin1Char(' '));
            if (space >= 0)
                name.truncate(space);
            if (name.endsWith(QLatin1Char('/')))
                name.chop(1);
            if (BLOCK_ENDS.contains(name))
                text += QLatin1Char('\n');
            i = close;
            // The head, style sheets and scripts hold no text of the note.
            if (name == QStringLiteral("head") || name == QStringLiteral("style") || name == QStringLiteral("script")) {
                // Scanning resumes at the '>' of the matching end tag; a missing end tag ends the
                // output.
                const qsizetype end = html.indexOf(QStringLiteral("</") + name, close, Qt::CaseInsensitive);
                if (end < 0)
                    break;
                i = html.indexOf(QLatin1Char('>'), end);
                if (i < 0)
                    break;
            }
        } else if (c == QLatin1Char('&')) {
            static const std::pair<const char *, char16_t> ENTITIES[] = {
                {"&lt;", u'<'}, {"&gt;", u'>'}, {"&amp;", u'&'}, {"&quot;", u'"'}, {"&#39;", u'\''}, {"&nbsp;", u' '}};
            bool decoded = false;
            for (const auto &[entity, value] : ENTITIES) {
                const QLatin1String name(entity);
                // Entities match case-sensitively at the current position; an unknown one such as
                // &eacute; keeps its '&', and the rest follows as ordinary text.
                if (QStringView(html).sliced(i).startsWith(name)) {
                    text += QChar(value);
                    i += name.size() - 1;
                    decoded = true;
                    break;
                }
            }
            if (!decoded)
                text += c;
        } else if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) {
            text += c;
        } else {
            // Source line breaks count as whitespace in HTML, so they become spaces; only markup
            // produces line feeds.
            text += QLatin1Char(' ');
        }
    }
    return text.trimmed();
}

namespace {

bool is_ascii_letter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// These elements never have content or an end tag, so the bounder writes them but never pushes
// them on the open stack.
bool is_void_element(QStringView name)
{
    static constexpr QLatin1StringView VOID_ELEMENTS[] = {
        QLatin1StringView("br"),
        QLatin1StringView("img"),
        QLatin1StringView("hr"),
        QLatin1StringView("meta"),
        QLatin1StringView("input"),
        QLatin1StringView("col"),
        QLatin1StringView("area"),
        QLatin1StringView("base"),
        QLatin1StringView("link"),
        QLatin1StringView("param"),
        QLatin1StringView("source"),
        QLatin1StringView("track"),
        QLatin1StringView("wbr"),
        QLatin1StringView("embed"),
    };
    for (const QLatin1StringView element : VOID_ELEMENTS)
        if (name == element)
            return true;
    return false;
}

// Elements whose content is text up to their own end tag.
bool is_raw_text_element(QStringView name)
{
    // Their content may hold a '<' that is not markup, so the bounder copies it through unparsed.
    return name == QLatin1StringView("script") || name == QLatin1StringView("style")
        || name == QLatin1StringView("title") || name == QLatin1StringView("textarea")
        || name == QLatin1StringView("xmp");
}

// The tokenizer behind bound_note_html. Every step moves forward through
// the text; the only inner search is over the open elements, which are at
// most MAX_NOTE_HTML_DEPTH, so the pass is linear in the text.
class NoteHtmlBounder
{
public:
    // Only a view of the input is held, so the string must outlive the bounder; bound_note_html
    // builds and runs it in one expression.
    explicit NoteHtmlBounder(QStringView html)
        : m_in(html)
    {
        m_out.reserve(html.size() + 64);
    }

    BoundedNoteHtml run()
    {
        const qsizetype n = m_in.size();
        qsizetype i = 0;
        // A problem stops the scan at once, and everything written so far is then discarded.
        while (i < n && m_problem.isEmpty()) {
            const qsizetype lt = m_in.indexOf(QLatin1Char('<'), i);
            if (lt < 0) {
                m_out += m_in.sliced(i);
                break;
            }
            m_out += m_in.sliced(i, lt - i);
            i = tag(lt);
        }
        if (!m_problem.isEmpty())
            return {QString(), m_problem};
        // Elements still open at the end get end tags in reverse order, so each element the
        // bounder opened is closed.
        while (!m_open.isEmpty())
            close_top();
        return {std::move(m_out), QString()};
    }

private:
    // Handles the markup that starts at lt; returns where the text goes on.
    qsizetype tag(qsizetype lt)
    {
        const qsizetype n = m_in.size();
        if (lt + 1 >= n) {
            m_out += QLatin1String("&lt;");
            return n;
        }
        const QChar next = m_in.at(lt + 1);
        // A comment with no "-->" swallows the rest of the input.
        if (m_in.sliced(lt).startsWith(QLatin1String("<!--"))) {
            const qsizetype end = m_in.indexOf(QLatin1String("-->"), lt + 4);
            return end < 0 ? n : end + 3; // comments are dropped
        }
        // Declarations and processing instructions pass through unchanged and never touch the open
        // stack.
        if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
            const qsizetype end = m_in.indexOf(QLatin1Char('>'), lt);
            if (end < 0)
                return n;
            m_out += m_in.sliced(lt, end + 1 - lt); // doctype, processing instruction
            return end + 1;
        }
        if (next == QLatin1Char('/')) {
            const qsizetype end = m_in.indexOf(QLatin1Char('>'), lt);
            if (end < 0)
                return n;
            // An end tag whose name does not start with a letter, such as "</ >", is dropped
            // without closing anything.
            if (lt + 2 < n && is_ascii_letter(m_in.at(lt + 2)))
                end_tag(name_at(lt + 2));
            return end + 1;
        }
        // A '<' not followed by a letter, as in "a < b", is text: it is escaped, and scanning
        // resumes right after it.
        if (!is_ascii_letter(next)) {
            m_out += QLatin1String("&lt;");
            return lt + 1;
        }
        const QString name = name_at(lt + 1);
        const qsizetype end = start_tag_end(lt + 1 + name.size());
        if (end < 0)
            return n; // an unterminated tag holds no text
        // A '/' just before '>' makes the tag self-closing, so it opens no element, even for names
        // that normally have content.
        const bool selfClosing = m_in.at(end - 1) == QLatin1Char('/');
        start_tag(name, m_in.sliced(lt, end + 1 - lt), selfClosing);
        if (!m_problem.isEmpty() || selfClosing || !is_raw_text_element(name))
            return end + 1;
        // Raw text runs to the element's end tag, which is handled as usual.
        const QString closing = QStringLiteral("</") + name;
        // The text before the end tag is copied verbatim, any '<' included; with no end tag, the
        // rest of the input is raw text.
        const qsizetype close = m_in.indexOf(QStringView(closing), end + 1, Qt::CaseInsensitive);
        const qsizetype stop = close < 0 ? n : close;
        m_out += m_in.sliced(end + 1, stop - end - 1);
        // Returning the end tag's own position lets the next pass treat it as an ordinary end tag
        // and pop the element.
        return stop;
    }

    QString name_at(qsizetype from) const
    {
        qsizetype to = from;
        while (to < m_in.size() && (is_ascii_letter(m_in.at(to)) || m_in.at(to).isDigit()))
            ++to;
        return m_in.sliced(from, to - from).toString().toLower();
    }

    // The position of the '>' that ends a start tag whose attributes begin
    // at from, or -1. A quote opens a quoted value only after '='.
    qsizetype start_tag_end(qsizetype from) const
    {
        const qsizetype n = m_in.size();
        bool afterEquals = false;
        for (qsizetype j = from; j < n; ++j) {
            const QChar c = m_in.at(j);
            if (c == QLatin1Char('>'))
                return j;
            // A quote counts only after '=', with spaces allowed in between, so a '>' inside
            // href="a>b" does not end the tag, while a stray quote elsewhere is an ordinary
            // character.
            if (afterEquals && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
                const qsizetype close = m_in.indexOf(c, j + 1);
                // An unclosed quoted value means no end is found, and the caller drops the rest of
                // the input.
                if (close < 0)
                    return -1;
                j = close;
                afterEquals = false;
                continue;
            }
            if (c == QLatin1Char('='))
                afterEquals = true;
            else if (!c.isSpace())
                afterEquals = false;
        }
        return -1;
    }

    void start_tag(const QString &name, QStringView text, bool selfClosing)
    {
        // The end tags that HTML lets a writer leave out.
        if (!m_open.isEmpty()) {
            // Example: "<p>a<p>b" closes the first p before the second opens, giving
            // "<p>a</p><p>b</p>" once run closes the rest.
            const QString &top = m_open.constLast();
            if ((name == QLatin1String("p") || name == QLatin1String("li") || name == QLatin1String("option")
                    || name == QLatin1String("dt") || name == QLatin1String("dd"))
                && top == name)
                close_top();
            else if ((name == QLatin1String("td") || name == QLatin1String("th"))
                && (top == QLatin1String("td") || top == QLatin1String("th")))
                close_top();
            else if (name == QLatin1String("tr")) {
                // A new row closes an open cell and then an open row, so "<tr><td>x<tr>" yields
                // "<tr><td>x</td></tr><tr>".
                if (top == QLatin1String("td") || top == QLatin1String("th"))
                    close_top();
                if (!m_open.isEmpty() && m_open.constLast() == QLatin1String("tr"))
                    close_top();
            }
        }
        m_out += text;
        if (selfClosing || is_void_element(name))
            return;
        // Limits are checked only for elements that would be pushed; void and self-closing tags
        // never count toward depth.
        if (m_open.size() >= MAX_NOTE_HTML_DEPTH) {
            m_problem = QStringLiteral("its elements nest deeper than %1 levels").arg(MAX_NOTE_HTML_DEPTH);
            return;
        }
        // m_tables counts only tables still open, so it measures nesting: two tables side by side
        // each bring it to 1.
        if (name == QLatin1String("table") && ++m_tables > MAX_NOTE_TABLE_DEPTH) {
            m_problem = QStringLiteral("its tables nest deeper than %1 levels").arg(MAX_NOTE_TABLE_DEPTH);
            return;
        }
        m_open.append(name);
    }

    void end_tag(const QString &name)
    {
        qsizetype at = m_open.size() - 1;
        while (at >= 0 && m_open.at(at) != name)
            --at;
        if (at < 0)
            return; // closes nothing: dropped
        // Closing an outer element also closes everything opened inside it: "<b><i>x</b>" gives
        // "<b><i>x</i></b>".
        while (m_open.size() > at)
            close_top();
    }

    void close_top()
    {
        const QString name = m_open.takeLast();
        if (name == QLatin1String("table"))
            --m_tables;
        m_out += QLatin1String("</") + name + QLatin1Char('>');
    }

    QStringView m_in;
    QString m_out;
    QStringList m_open;
    int m_tables = 0;
    QString m_problem;
};

} // namespace

BoundedNoteHtml bound_note_html(const QString &html)
{
    if (html.size() > MAX_NOTE_HTML_CHARS)
        return {QString(),
            QStringLiteral("it is larger than %1 million characters").arg(MAX_NOTE_HTML_CHARS / (1024 * 1024))};
    return NoteHtmlBounder(html).run();
}

QString plain_text_notice(const QString &problem)
{
    return QStringLiteral("This notebook is shown as plain text because %1. Saving it keeps the text but not "
                          "its formatting.")
        .arg(problem);
}

// On a problem the document gets the linear plain text of the whole input, keeping the text
// without its formatting; problem may be null when only the result matters.
bool set_note_html(QTextDocument *document, const QString &html, QString *problem)
{
    const BoundedNoteHtml bounded = bound_note_html(html);
    if (!bounded.problem.isEmpty()) {
        document->setPlainText(html_to_text_linear(html));
        if (problem)
            *problem = bounded.problem;
        return false;
    }
    document->setHtml(bounded.html);
    return true;
}

QString safe_file_name(const QString &title)
{
    QString name;
    name.reserve(title.size());
    // Control characters, DEL, both slashes and the characters listed here become '_': "a/b:c"
    // gives "a_b_c".
    for (const QChar c : title.trimmed()) {
        const bool unsafe = c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('\\')
            || c == QLatin1Char(':') || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('"')
            || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('|') || c.unicode() == 0x7f;
        name += unsafe ? QLatin1Char('_') : c;
    }
    // Leading dots would hide the file; trailing dots and spaces are dropped by
    // some systems.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    // A title that is empty once cleaned, such as "..." or "  ", falls back to "notebook".
    return name.isEmpty() ? QStringLiteral("notebook") : name;
}

QString export_note_document(const QTextDocument &document, const QString &path)
{
    // The suffix is compared lowercased, so "Note.ODT" exports as ODT; any other suffix, or none,
    // gives plain text with list markers.
    const QString suffix = QFileInfo(path).suffix().toLower();
    QByteArray bytes;
    if (suffix == QStringLiteral("odt")) {
        bytes = odt_from_document(document);
    } else if (suffix == QStringLiteral("html") || suffix == QStringLiteral("htm")) {
        bytes = document.toHtml().toUtf8();
    } else {
        bytes = plain_text_with_lists(document).toUtf8();
    }

    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed export
    // leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        // A short write is cancelled, so the partial file never replaces the target.
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    // Empty text means success; any other value is the error text to show.
    return {};
}

} // namespace pelorin::ui
