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
#include <QTextList>

#include <algorithm>
#include <utility>

namespace pelorin::ui {
namespace {

bool has_spacing(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    return format.topMargin() == NOTE_PARAGRAPH_TOP_MARGIN && format.bottomMargin() == NOTE_PARAGRAPH_BOTTOM_MARGIN;
}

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
            const bool bullet = style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle
                || style == QTextListFormat::ListSquare || item.isEmpty();
            prefix = QString(list->format().indent() > 1 ? (list->format().indent() - 1) * 2 : 0, QLatin1Char(' '))
                + (bullet ? QStringLiteral("\u2022") : item) + QLatin1Char(' ');
        }
        QString text = block.text();
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        lines.append(prefix + text);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void apply_block_spacing(QTextDocument *document, const QTextBlock &block)
{
    if (!block.isValid() || has_spacing(block))
        return;
    QTextCursor cursor(document->findBlock(block.position()));
    cursor.mergeBlockFormat(spacing_format());
}

void apply_paragraph_spacing(QTextDocument *document)
{
    QTextCursor cursor(document);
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

NotesTextEdit::NotesTextEdit(QWidget *parent)
    : QTextEdit(parent)
{
    setAcceptRichText(true);
}

void NotesTextEdit::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & Qt::ShiftModifier) || isReadOnly()) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    // One edit block around the split and the spacing of both halves, so that
    // a single undo takes the new paragraph back.
    QTextCursor group(document());
    group.beginEditBlock();
    QTextEdit::keyPressEvent(event);
    const QTextBlock current = textCursor().block();
    apply_block_spacing(document(), current.previous());
    apply_block_spacing(document(), current);
    group.endEditBlock();
}

void NotesTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (source && source->hasHtml() && html_nesting_depth(source->html(), MAX_NOTE_HTML_DEPTH) > MAX_NOTE_HTML_DEPTH) {
        const QString text = source->hasText() ? source->text() : html_to_text_linear(source->html());
        textCursor().insertText(text);
        ensureCursorVisible();
        return;
    }
    QTextEdit::insertFromMimeData(source);
}

int html_nesting_depth(const QString &html, int limit)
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
    };
    const QStringView text(html);
    int depth = 0;
    int deepest = 0;
    const qsizetype size = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char('<')); i >= 0 && i + 1 < size;
         i = text.indexOf(QLatin1Char('<'), i + 1)) {
        const QChar next = text.at(i + 1);
        const qsizetype close = text.indexOf(QLatin1Char('>'), i + 1);
        if (close < 0)
            break;
        if (next == QLatin1Char('/')) {
            depth = std::max(0, depth - 1);
        } else if (next.isLetter() && text.at(close - 1) != QLatin1Char('/')) {
            qsizetype end = i + 1;
            while (end < close && text.at(end).isLetterOrNumber())
                ++end;
            const QStringView name = text.sliced(i + 1, end - i - 1);
            bool isVoid = false;
            for (const QLatin1StringView element : VOID_ELEMENTS)
                if (name.compare(element, Qt::CaseInsensitive) == 0) {
                    isVoid = true;
                    break;
                }
            if (!isVoid) {
                deepest = std::max(deepest, ++depth);
                if (deepest > limit)
                    return deepest;
            }
        }
        i = close;
    }
    return deepest;
}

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
            if (close < 0)
                break;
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
            text += QLatin1Char(' ');
        }
    }
    return text.trimmed();
}

bool set_note_html(QTextDocument *document, const QString &html)
{
    if (html_nesting_depth(html, MAX_NOTE_HTML_DEPTH) > MAX_NOTE_HTML_DEPTH) {
        document->setPlainText(html_to_text_linear(html));
        return false;
    }
    document->setHtml(html);
    return true;
}

QString safe_file_name(const QString &title)
{
    QString name;
    name.reserve(title.size());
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
    return name.isEmpty() ? QStringLiteral("notebook") : name;
}

QString export_note_document(const QTextDocument &document, const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    QByteArray bytes;
    if (suffix == QStringLiteral("odt")) {
        bytes = odt_from_document(document);
    } else if (suffix == QStringLiteral("html") || suffix == QStringLiteral("htm")) {
        bytes = document.toHtml().toUtf8();
    } else {
        bytes = plain_text_with_lists(document).toUtf8();
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace pelorin::ui
