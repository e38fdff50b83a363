#pragma once

#include <QList>
#include <QString>

#include <optional>

class QTextDocument;

namespace pelorin::ui {

// What a note's HTML is made from, copied out of a document in one quick
// pass over its blocks so that the HTML itself can be written on a worker
// while the document goes on being edited. Holds only plain values: every
// format is already turned into the markup that opens and closes it.
struct NoteSnapshot
{
    // A stretch of a block's text in one character format.
    struct Run
    {
        int length = 0;
        int style = 0; // index into char_styles
    };
    struct Block
    {
        qsizetype start = 0; // where the block's text starts in text
        int length = 0;
        int style = 0; // index into block_styles
        int list = -1; // index into list_styles, or -1 outside a list
        qsizetype runs_end = 0; // the block's runs end here in runs
    };
    struct CharStyle
    {
        QString open; // "<a href=…><span style=…>", or empty
        QString close;
    };
    struct BlockStyle
    {
        QString tag; // "p", "li", "h1" … "h6"
        QString attributes; // " align=…", or empty
        QString style; // the declarations of the style attribute
    };
    struct ListStyle
    {
        QString tag; // "ul" or "ol"
        QString style;
    };

    QString head; // everything up to and including the body's start tag
    QString text; // the document's text, blocks apart by paragraph separators
    QList<Block> blocks;
    QList<Run> runs;
    QList<CharStyle> char_styles;
    QList<BlockStyle> block_styles;
    QList<ListStyle> list_styles;
};

// Copies what the HTML of document is made from; absent when the document
// holds anything this writer does not write (tables, images, a list broken
// by other paragraphs, formats beyond those a note uses), for which Qt's own
// writer is used instead. Runs on the document's thread; its cost is one
// pass over the blocks and their fragments.
std::optional<NoteSnapshot> snapshot_note(const QTextDocument &document);

// The note's HTML from a snapshot, in the form Qt's writer gives (its head,
// style sheet, paragraph and span styles), so that Qt's reader loads it back
// to a document with the same text and formats. Safe on any thread.
QString note_html_from_snapshot(const NoteSnapshot &snapshot);

// The HTML under which a note is stored: written from a snapshot where one
// can be taken, else by Qt's writer.
QString note_html(const QTextDocument &document);

} // namespace pelorin::ui
