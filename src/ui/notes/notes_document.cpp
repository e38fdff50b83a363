#include "notes/notes_document.h"

#include <QBuffer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextList>

namespace pelorin {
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
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QTextDocumentWriter writer(&buffer, QByteArrayLiteral("odf"));
        if (!writer.write(&document))
            return QStringLiteral("The document could not be written as OpenDocument Text.");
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

} // namespace pelorin
