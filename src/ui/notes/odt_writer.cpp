/*
 * Turns a QTextDocument into the bytes of an OpenDocument text archive. odt_from_document fills a
 * ZipWriter with five members; content.xml comes from content_xml, where a BodyWriter walks the
 * root frame's blocks, frames and tables and emits paragraphs, headings, lists and tables. While
 * it writes, it registers automatic paragraph and text styles in two StyleTables and records each
 * list it meets; those styles are then written separately and placed ahead of the body.
 * styles.xml, meta.xml and the manifest are built from fixed text. ZipWriter builds local records
 * and central-directory entries side by side, and finish appends the directory and the end record.
 */
#include "notes/odt_writer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <array>
#include <utility>

namespace pelorin::ui {

namespace {

using Attributes = QList<QPair<QString, QString>>;

// Namespace declarations and the version attribute, each with a leading space, pasted as raw text
// into the root tag of content.xml, styles.xml and meta.xml. The XML writers emit prefixed names
// such as "text:p" literally, so these declarations are what bind the prefixes.
const char NAMESPACES[] = R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                          R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
                          R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
                          R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
                          R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
                          R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
                          R"( xmlns:xlink="http://www.w3.org/1999/xlink")"
                          R"( xmlns:dc="http://purl.org/dc/elements/1.1/")"
                          R"( xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0")"
                          R"( office:version="1.3")";

// Qt measures margins in pixels at 96 per inch.
QString points(double pixels)
{
    // Scales by 72/96 and always writes two decimals: 96 pixels gives "72.00pt" and 10 pixels
    // gives "7.50pt".
    return QString::number(pixels * 0.75, 'f', 2) + QStringLiteral("pt");
}

QString colour(const QBrush &brush)
{
    // Writes "#rrggbb", so any alpha in the brush colour is dropped.
    return brush.color().name(QColor::HexRgb);
}

// Automatic styles, one per distinct set of attributes, named in order of
// first use ("T1", "P1", ...).
class StyleTable
{
public:
    explicit StyleTable(QString prefix)
        : m_prefix(std::move(prefix))
    {
    }

    // The key is the parent followed by each name=value pair in order, so the same attributes in
    // another order would make a separate style. Example: parent "Standard" with
    // fo:text-align=center gives the key "Standard\nfo:text-align=center". In a "P" table, the
    // first new key becomes "P1", and any later identical request returns "P1" again instead of
    // adding a style.
    QString name_for(const QString &parent, const Attributes &attributes)
    {
        QString key = parent;
        for (const auto &[name, value] : attributes)
            key += u'\n' + name + u'=' + value;
        const auto found = m_names.constFind(key);
        if (found != m_names.constEnd())
            return *found;
        const QString name = m_prefix + QString::number(m_styles.size() + 1);
        m_names.insert(key, name);
        m_styles.append({name, parent, attributes});
        return name;
    }

    struct Style
    {
        QString name;
        QString parent;
        Attributes attributes;
    };
    const QList<Style> &styles() const { return m_styles; }

private:
    QString m_prefix;
    // Key to name, used for lookups only.
    QHash<QString, QString> m_names;
    // Styles in first-use order, which is also the order write_automatic_styles writes them in.
    QList<Style> m_styles;
};

// Only properties set on the format produce attributes, so a fragment with none gets no span.
// Weight, italic and underline write explicit "normal" or "none" when set but off, so a fragment
// can switch them off. Attributes always come out in this fixed order, which keeps StyleTable keys
// stable.
Attributes text_attributes(const QTextCharFormat &format)
{
    Attributes out;
    if (format.hasProperty(QTextFormat::FontWeight))
        out.append({QStringLiteral("fo:font-weight"),
            format.fontWeight() >= QFont::DemiBold ? QStringLiteral("bold") : QStringLiteral("normal")});
    if (format.hasProperty(QTextFormat::FontItalic))
        out.append({QStringLiteral("fo:font-style"),
            format.fontItalic() ? QStringLiteral("italic") : QStringLiteral("normal")});
    // Either underline property triggers this branch; fontUnderline() then picks between a solid
    // underline and an explicit none.
    if (format.hasProperty(QTextFormat::TextUnderlineStyle) || format.hasProperty(QTextFormat::FontUnderline)) {
        if (format.fontUnderline()) {
            out.append({QStringLiteral("style:text-underline-style"), QStringLiteral("solid")});
            out.append({QStringLiteral("style:text-underline-width"), QStringLiteral("auto")});
            out.append({QStringLiteral("style:text-underline-color"), QStringLiteral("font-color")});
        } else {
            out.append({QStringLiteral("style:text-underline-style"), QStringLiteral("none")});
        }
    }
    // Strike-out is only ever switched on here, never written as off.
    if (format.hasProperty(QTextFormat::FontStrikeOut) && format.fontStrikeOut())
        out.append({QStringLiteral("style:text-line-through-style"), QStringLiteral("solid")});
    // Brushes with NoBrush style are skipped, so a format whose colour was cleared adds nothing.
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
        out.append({QStringLiteral("fo:color"), colour(format.foreground())});
    if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush)
        out.append({QStringLiteral("fo:background-color"), colour(format.background())});
    // Point size wins over pixel size, and non-positive sizes are ignored. A pixel size goes
    // through points(), so 16 px is written as "12.00pt".
    if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0)
        out.append({QStringLiteral("fo:font-size"), QString::number(format.fontPointSize()) + QStringLiteral("pt")});
    else if (format.hasProperty(QTextFormat::FontPixelSize) && format.intProperty(QTextFormat::FontPixelSize) > 0)
        out.append({QStringLiteral("fo:font-size"), points(format.intProperty(QTextFormat::FontPixelSize))});
    // Only the first family is used. Single quotes inside it are removed before it is wrapped in
    // quotes, so the value stays one quoted name.
    if (format.hasProperty(QTextFormat::FontFamilies)) {
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty() && !families.constFirst().isEmpty()) {
            QString family = families.constFirst();
            family.remove(u'\'');
            out.append({QStringLiteral("fo:font-family"), u'\'' + family + u'\''});
        }
    }
    // verticalAlignment() is AlignNormal when the property is unset, so no hasProperty test is
    // needed here.
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        out.append({QStringLiteral("style:text-position"), QStringLiteral("super 58%")});
    else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
        out.append({QStringLiteral("style:text-position"), QStringLiteral("sub 58%")});
    return out;
}

// in_list drops the left margin: list items take their indent from the per-level margins that
// write_list_style writes.
Attributes paragraph_attributes(const QTextBlockFormat &format, bool in_list)
{
    Attributes out;
    if (format.hasProperty(QTextFormat::BlockAlignment)) {
        // Only horizontal bits count. Justify is tested first, then centre, then right or trailing
        // as "end", then left or leading as "start". An alignment with none of these bits writes
        // nothing.
        const Qt::Alignment align = format.alignment() & Qt::AlignHorizontal_Mask;
        QString value;
        if (align & Qt::AlignJustify)
            value = QStringLiteral("justify");
        else if (align & Qt::AlignHCenter)
            value = QStringLiteral("center");
        else if (align & (Qt::AlignRight | Qt::AlignTrailing))
            value = QStringLiteral("end");
        else if (align & (Qt::AlignLeft | Qt::AlignLeading))
            value = QStringLiteral("start");
        if (!value.isEmpty())
            out.append({QStringLiteral("fo:text-align"), value});
    }
    // Top and bottom margins are written whenever set, even at 0, so they can override the default
    // 9pt bottom margin from styles.xml.
    if (format.hasProperty(QTextFormat::BlockTopMargin))
        out.append({QStringLiteral("fo:margin-top"), points(format.topMargin())});
    if (format.hasProperty(QTextFormat::BlockBottomMargin))
        out.append({QStringLiteral("fo:margin-bottom"), points(format.bottomMargin())});
    // The left margin is written only when it is positive.
    if (!in_list && format.hasProperty(QTextFormat::BlockLeftMargin) && format.leftMargin() > 0)
        out.append({QStringLiteral("fo:margin-left"), points(format.leftMargin())});
    return out;
}

// Undefined counts as a bullet; every other non-bullet style takes the numbered branch of
// write_list_style.
bool is_bullet(QTextListFormat::Style style)
{
    return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle
        || style == QTextListFormat::ListSquare || style == QTextListFormat::ListStyleUndefined;
}

// Writes one document's body and collects the automatic styles it uses.
class BodyWriter
{
public:
    explicit BodyWriter(QXmlStreamWriter &xml)
        : m_xml(xml)
    {
    }

    // Walks the frame's children in order. A nested frame or table first closes every open list,
    // so it never ends up inside a text:list; a block goes to write_block. Lists still open at the
    // end are closed, so each element opened during this call is ended before it returns.
    void write_frame(const QTextFrame *frame)
    {
        for (QTextFrame::iterator it = frame->begin(); !it.atEnd(); ++it) {
            if (QTextFrame *child = it.currentFrame()) {
                close_lists(0);
                if (auto *table = qobject_cast<QTextTable *>(child))
                    write_table(table);
                else
                    write_frame(child);
            } else {
                write_block(it.currentBlock());
            }
        }
        close_lists(0);
    }

    // Must run after write_frame, because the styles are only collected while the body is written.
    // Paragraph styles carry their parent, and text styles have none. Lists are named by position,
    // matching list_style_name: the first list met is "L1".
    void write_automatic_styles(QXmlStreamWriter &xml) const
    {
        for (const auto &style : m_paragraphStyles.styles()) {
            xml.writeStartElement(QStringLiteral("style:style"));
            xml.writeAttribute(QStringLiteral("style:name"), style.name);
            xml.writeAttribute(QStringLiteral("style:family"), QStringLiteral("paragraph"));
            xml.writeAttribute(QStringLiteral("style:parent-style-name"), style.parent);
            xml.writeEmptyElement(QStringLiteral("style:paragraph-properties"));
            for (const auto &[name, value] : style.attributes)
                xml.writeAttribute(name, value);
            xml.writeEndElement();
        }
        for (const auto &style : m_textStyles.styles()) {
            xml.writeStartElement(QStringLiteral("style:style"));
            xml.writeAttribute(QStringLiteral("style:name"), style.name);
            xml.writeAttribute(QStringLiteral("style:family"), QStringLiteral("text"));
            xml.writeEmptyElement(QStringLiteral("style:text-properties"));
            for (const auto &[name, value] : style.attributes)
                xml.writeAttribute(name, value);
            xml.writeEndElement();
        }
        for (qsizetype i = 0; i < m_lists.size(); ++i)
            write_list_style(xml, QStringLiteral("L") + QString::number(i + 1), m_lists.at(i)->format());
    }

private:
    // One entry per text:list element open in the output, innermost last. item_open tells whether
    // a text:list-item inside it still needs its end tag.
    struct OpenList
    {
        const QTextList *list;
        int indent;
        bool item_open;
    };

    // Lists are identified by pointer, so one QTextList keeps one style even when its items are
    // interrupted by other lists. The name is its 1-based position in m_lists.
    QString list_style_name(const QTextList *list)
    {
        qsizetype index = m_lists.indexOf(list);
        if (index < 0) {
            m_lists.append(list);
            index = m_lists.size() - 1;
        }
        return QStringLiteral("L") + QString::number(index + 1);
    }

    // Writes the same marker at all ten levels, taken from the list's own format; only the indent
    // grows with the level. The label margin is 0.635cm × level, so level 3 gives 1.905cm, with a
    // fixed negative text indent of one step.
    static void write_list_style(QXmlStreamWriter &xml, const QString &name, const QTextListFormat &format)
    {
        xml.writeStartElement(QStringLiteral("text:list-style"));
        xml.writeAttribute(QStringLiteral("style:name"), name);
        const QTextListFormat::Style style = format.style();
        for (int level = 1; level <= 10; ++level) {
            if (is_bullet(style)) {
                xml.writeStartElement(QStringLiteral("text:list-level-style-bullet"));
                xml.writeAttribute(QStringLiteral("text:level"), QString::number(level));
                // Circle and square get their own characters; disc and undefined share the default
                // bullet.
                const char16_t bullet = style == QTextListFormat::ListCircle ? u'\u25E6'
                    : style == QTextListFormat::ListSquare                   ? u'\u25AA'
                                                                             : u'\u2022';
                xml.writeAttribute(QStringLiteral("text:bullet-char"), QString(QChar(bullet)));
            } else {
                xml.writeStartElement(QStringLiteral("text:list-level-style-number"));
                xml.writeAttribute(QStringLiteral("text:level"), QString::number(level));
                // Decimal is the fallback for every numbered style not matched below.
                QString num_format = QStringLiteral("1");
                if (style == QTextListFormat::ListLowerAlpha)
                    num_format = QStringLiteral("a");
                else if (style == QTextListFormat::ListUpperAlpha)
                    num_format = QStringLiteral("A");
                else if (style == QTextListFormat::ListLowerRoman)
                    num_format = QStringLiteral("i");
                else if (style == QTextListFormat::ListUpperRoman)
                    num_format = QStringLiteral("I");
                xml.writeAttribute(QStringLiteral("style:num-format"), num_format);
                if (!format.numberPrefix().isEmpty())
                    xml.writeAttribute(QStringLiteral("style:num-prefix"), format.numberPrefix());
                // A suffix set on the format is used as given, even when it is empty; without one,
                // "." is written, so items read "1.", "2.".
                xml.writeAttribute(QStringLiteral("style:num-suffix"),
                    format.hasProperty(QTextFormat::ListNumberSuffix) ? format.numberSuffix() : QStringLiteral("."));
            }
            xml.writeStartElement(QStringLiteral("style:list-level-properties"));
            xml.writeAttribute(
                QStringLiteral("text:list-level-position-and-space-mode"), QStringLiteral("label-alignment"));
            xml.writeEmptyElement(QStringLiteral("style:list-level-label-alignment"));
            xml.writeAttribute(QStringLiteral("text:label-followed-by"), QStringLiteral("listtab"));
            xml.writeAttribute(QStringLiteral("fo:margin-left"), QString::number(0.635 * level) + QStringLiteral("cm"));
            xml.writeAttribute(QStringLiteral("fo:text-indent"), QStringLiteral("-0.635cm"));
            xml.writeEndElement(); // list-level-properties
            xml.writeEndElement(); // list-level-style-*
        }
        xml.writeEndElement();
    }

    // Ends the open item, if any, then the list itself, and drops its entry. Both callers only
    // reach this while m_open has an entry.
    void close_top()
    {
        if (m_open.back().item_open)
            m_xml.writeEndElement(); // text:list-item
        m_xml.writeEndElement(); // text:list
        m_open.removeLast();
    }

    // Closes innermost lists until keep remain; keep 0 ends every open list.
    void close_lists(int keep)
    {
        while (m_open.size() > keep)
            close_top();
    }

    // First pops lists that are deeper than this one, or at the same indent but a different list.
    // It then either reuses the innermost list when it is this one, ending its previous item, or
    // opens a new text:list inside whatever item is still open. Example: an item of list A at
    // indent 1, then list B at indent 2, opens B inside A's item; a later item of A closes B (2 >
    // 1), ends A's item and starts a new one.
    void enter_list(const QTextList *list)
    {
        const int indent = list->format().indent();
        while (!m_open.isEmpty()
            && (m_open.back().indent > indent || (m_open.back().indent == indent && m_open.back().list != list)))
            close_top();
        if (!m_open.isEmpty() && m_open.back().list == list) {
            if (m_open.back().item_open)
                m_xml.writeEndElement();
        } else {
            m_xml.writeStartElement(QStringLiteral("text:list"));
            m_xml.writeAttribute(QStringLiteral("text:style-name"), list_style_name(list));
            m_open.append({list, indent, false});
        }
        // Each call leaves one fresh item open for the paragraph that write_block writes next.
        m_xml.writeStartElement(QStringLiteral("text:list-item"));
        m_open.back().item_open = true;
    }

    // Tables are numbered "Table1", "Table2" and so on across the whole document, nested ones
    // included. A single column element with a repeat count declares every column.
    void write_table(QTextTable *table)
    {
        m_xml.writeStartElement(QStringLiteral("table:table"));
        m_xml.writeAttribute(QStringLiteral("table:name"), QStringLiteral("Table") + QString::number(++m_tables));
        m_xml.writeEmptyElement(QStringLiteral("table:table-column"));
        m_xml.writeAttribute(QStringLiteral("table:number-columns-repeated"), QString::number(table->columns()));
        for (int row = 0; row < table->rows(); ++row) {
            m_xml.writeStartElement(QStringLiteral("table:table-row"));
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                // cellAt returns the spanning cell for a covered position. When that cell's origin
                // lies elsewhere, this position is written as a covered cell, so every row keeps
                // the full column count.
                if (cell.row() != row || cell.column() != column) {
                    m_xml.writeEmptyElement(QStringLiteral("table:covered-table-cell"));
                    continue;
                }
                m_xml.writeStartElement(QStringLiteral("table:table-cell"));
                m_xml.writeAttribute(QStringLiteral("office:value-type"), QStringLiteral("string"));
                if (cell.columnSpan() > 1)
                    m_xml.writeAttribute(
                        QStringLiteral("table:number-columns-spanned"), QString::number(cell.columnSpan()));
                if (cell.rowSpan() > 1)
                    m_xml.writeAttribute(QStringLiteral("table:number-rows-spanned"), QString::number(cell.rowSpan()));
                // Lists opened inside the cell are closed back to the depth found on entry, so
                // none stays open past the table-cell end tag.
                const qsizetype outer = m_open.size();
                for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it) {
                    if (QTextFrame *child = it.currentFrame()) {
                        close_lists(int(outer));
                        if (auto *inner = qobject_cast<QTextTable *>(child))
                            write_table(inner);
                        else
                            write_frame(child);
                    } else {
                        write_block(it.currentBlock());
                    }
                }
                close_lists(int(outer));
                m_xml.writeEndElement();
            }
            m_xml.writeEndElement();
        }
        m_xml.writeEndElement();
    }

    // The heading level is clamped to 0–6. A heading is never treated as a list item, so it closes
    // any open lists. Each block becomes one text:p or text:h whose automatic style derives from
    // "Standard" or "Heading_20_N", names defined in styles.xml.
    void write_block(const QTextBlock &block)
    {
        const QTextBlockFormat format = block.blockFormat();
        const int heading = qBound(0, format.headingLevel(), 6);
        const QTextList *list = heading == 0 ? block.textList() : nullptr;
        if (list)
            enter_list(list);
        else
            close_lists(0);

        const QString parent
            = heading > 0 ? QStringLiteral("Heading_20_") + QString::number(heading) : QStringLiteral("Standard");
        m_xml.writeStartElement(heading > 0 ? QStringLiteral("text:h") : QStringLiteral("text:p"));
        m_xml.writeAttribute(QStringLiteral("text:style-name"),
            m_paragraphStyles.name_for(parent, paragraph_attributes(format, list != nullptr)));
        if (heading > 0)
            m_xml.writeAttribute(QStringLiteral("text:outline-level"), QString::number(heading));

        bool after_space = true; // at the start of the paragraph
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat char_format = fragment.charFormat();
            const Attributes attributes = text_attributes(char_format);
            // Only anchors with a non-empty href become links. The link wraps the span, and the
            // two are closed in reverse order after the text.
            const bool link = char_format.isAnchor() && !char_format.anchorHref().isEmpty();
            if (link) {
                m_xml.writeStartElement(QStringLiteral("text:a"));
                m_xml.writeAttribute(QStringLiteral("xlink:type"), QStringLiteral("simple"));
                m_xml.writeAttribute(QStringLiteral("xlink:href"), char_format.anchorHref());
            }
            if (!attributes.isEmpty()) {
                m_xml.writeStartElement(QStringLiteral("text:span"));
                // Text styles have no parent, so identical attribute sets share one "T" name
                // across the whole document.
                m_xml.writeAttribute(QStringLiteral("text:style-name"), m_textStyles.name_for({}, attributes));
            }
            // after_space carries across fragments, so a space after a styled word is judged by
            // the character before it, not by where the fragment starts.
            write_text(fragment.text(), after_space);
            if (!attributes.isEmpty())
                m_xml.writeEndElement();
            if (link)
                m_xml.writeEndElement();
        }
        m_xml.writeEndElement();
    }

    // Text with ODF's white-space rules: a space is literal only after a
    // character that is not white space; line breaks and tabs are elements.
    void write_text(const QString &text, bool &after_space)
    {
        // Plain characters gather in run and go out in one writeCharacters call. flush must run
        // before any element is written, so text and elements stay in order.
        QString run;
        const auto flush = [&] {
            if (!run.isEmpty())
                m_xml.writeCharacters(run);
            run.clear();
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text.at(i).unicode();
            // A run of n spaces keeps one literal space only when the previous character was not
            // white space; the rest become one text:s element. Example: "a" then three spaces then
            // "b" writes "a ", then text:s with text:c="2", then "b". Two spaces at paragraph
            // start give text:s with c="2"; one gives a bare text:s.
            if (c == u' ') {
                qsizetype n = 1;
                while (i + n < text.size() && text.at(i + n) == u' ')
                    ++n;
                const qsizetype literal = after_space ? 0 : 1;
                if (literal > 0)
                    run += u' ';
                if (n > literal) {
                    flush();
                    m_xml.writeEmptyElement(QStringLiteral("text:s"));
                    if (n - literal > 1)
                        m_xml.writeAttribute(QStringLiteral("text:c"), QString::number(n - literal));
                }
                // Skips the rest of the run; the loop's ++i then steps past its last space.
                i += n - 1;
                after_space = true;
                continue;
            }
            if (c == QChar::LineSeparator || c == u'\n' || c == u'\r') {
                flush();
                m_xml.writeEmptyElement(QStringLiteral("text:line-break"));
                after_space = true;
                continue;
            }
            // Tab is tested before the filter below, which would otherwise drop it along with the
            // other characters under 0x20.
            if (c == u'\t') {
                flush();
                m_xml.writeEmptyElement(QStringLiteral("text:tab"));
                after_space = true;
                continue;
            }
            // Objects (images), frame marks and what XML cannot hold.
            if (c == QChar::ObjectReplacementCharacter || c == 0xFDD0 || c == 0xFDD1 || c < 0x20 || c == 0xFFFE
                || c == 0xFFFF)
                continue;
            // A high surrogate followed by a low one is copied as a pair; a lone surrogate of
            // either kind is dropped, since it cannot be written as UTF-8.
            if (QChar::isSurrogate(c)) {
                // Only whole pairs.
                if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                    run += text.at(i);
                    run += text.at(++i);
                    after_space = false;
                }
                continue;
            }
            run += QChar(c);
            after_space = false;
        }
        flush();
    }

    QXmlStreamWriter &m_xml;
    // "P" and "T" keep paragraph and text style names apart.
    StyleTable m_paragraphStyles {QStringLiteral("P")};
    StyleTable m_textStyles {QStringLiteral("T")};
    // Lists in order of first use; index + 1 gives the "L" number.
    QList<const QTextList *> m_lists;
    QList<OpenList> m_open;
    // Tables written so far, used for their names.
    int m_tables = 0;
};

// The named styles of styles.xml, without the closing office:styles tag, which styles_xml adds
// after the heading styles. The default paragraph style sets 12pt text and a 9pt bottom margin;
// "Heading" adds bold, 12pt above and 6pt below, and keeps with the next paragraph.
const char STYLES_XML[] = R"(<office:styles>)"
                          R"(<style:default-style style:family="paragraph">)"
                          R"(<style:paragraph-properties fo:margin-top="0pt" fo:margin-bottom="9pt"/>)"
                          R"(<style:text-properties fo:font-size="12pt"/>)"
                          R"(</style:default-style>)"
                          R"(<style:style style:name="Standard" style:family="paragraph" style:class="text"/>)"
                          R"(<style:style style:name="Heading" style:family="paragraph")"
                          R"( style:parent-style-name="Standard" style:next-style-name="Standard" style:class="text">)"
                          R"(<style:paragraph-properties fo:margin-top="12pt" fo:margin-bottom="6pt")"
                          R"( fo:keep-with-next="always"/>)"
                          R"(<style:text-properties fo:font-weight="bold"/>)"
                          R"(</style:style>)";

// Valid for levels 1 to 6 only: sizes.at throws outside that range. Level 1 gives "Heading_20_1"
// at 20pt. Levels 5 and 6 are 12pt, the same as body text, so only the bold inherited from
// "Heading" sets them apart.
QString heading_style(int level)
{
    static const std::array<const char *, 6> sizes {"20pt", "16pt", "14pt", "13pt", "12pt", "12pt"};
    return QStringLiteral("<style:style style:name=\"Heading_20_%1\" style:display-name=\"Heading %1\""
                          " style:family=\"paragraph\" style:parent-style-name=\"Heading\""
                          " style:next-style-name=\"Standard\" style:default-outline-level=\"%1\""
                          " style:class=\"text\"><style:text-properties fo:font-size=\"%2\"/></style:style>")
        .arg(level)
        .arg(QLatin1StringView(sizes.at(level - 1)));
}

// Returns the same bytes on every call. After the six heading styles it closes office:styles, then
// defines one page layout, 21 by 29.7 cm with 2 cm margins, which the master page "Standard" uses.
QByteArray styles_xml()
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles")
        + QLatin1StringView(NAMESPACES) + u'>' + QLatin1StringView(STYLES_XML);
    for (int level = 1; level <= 6; ++level)
        xml += heading_style(level);
    xml += QStringLiteral("</office:styles>"
                          "<office:automatic-styles><style:page-layout style:name=\"pm1\">"
                          "<style:page-layout-properties fo:page-width=\"21cm\" fo:page-height=\"29.7cm\""
                          " style:print-orientation=\"portrait\" fo:margin-top=\"2cm\" fo:margin-bottom=\"2cm\""
                          " fo:margin-left=\"2cm\" fo:margin-right=\"2cm\"/>"
                          "</style:page-layout></office:automatic-styles>"
                          "<office:master-styles><style:master-page style:name=\"Standard\""
                          " style:page-layout-name=\"pm1\"/></office:master-styles>"
                          "</office:document-styles>\n");
    return xml.toUtf8();
}

// Body and automatic styles go to separate writers: the styles are known only after the whole body
// is walked, yet must come before the body in the file. Neither writer starts a document, so both
// strings are bare fragments; the declaration and the namespaced root element are added around
// them as text.
QByteArray content_xml(const QTextDocument &document)
{
    QString body;
    QXmlStreamWriter body_xml(&body);
    BodyWriter writer(body_xml);
    writer.write_frame(document.rootFrame());

    QString styles;
    QXmlStreamWriter styles_xml_writer(&styles);
    writer.write_automatic_styles(styles_xml_writer);

    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content")
        + QLatin1StringView(NAMESPACES) + QStringLiteral("><office:automatic-styles>") + styles
        + QStringLiteral("</office:automatic-styles><office:body><office:text>") + body
        + QStringLiteral("</office:text></office:body></office:document-content>\n"))
        .toUtf8();
}

QByteArray meta_xml()
{
    // The current UTC time in ISO form, so two exports of the same note differ in this member.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta")
        + QLatin1StringView(NAMESPACES)
        + QStringLiteral("><office:meta><meta:generator>Pelorin</meta:generator><meta:creation-date>%1"
                         "</meta:creation-date></office:meta></office:document-meta>\n")
              .arg(now))
        .toUtf8();
}

// Declares the package root as an OpenDocument text and lists the three XML members; the mimetype
// member itself is not listed.
const QByteArray MANIFEST_XML
    = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
                        " manifest:version=\"1.3\">"
                        "<manifest:file-entry manifest:full-path=\"/\""
                        " manifest:media-type=\"application/vnd.oasis.opendocument.text\" manifest:version=\"1.3\"/>"
                        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                        "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
                        "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
                        "</manifest:manifest>\n");

// Builds the 256-entry lookup table once, on the first call (a function-local static), then folds
// in one byte per step. The register starts at all ones and is inverted at the end, so empty input
// returns 0.
quint32 crc32_of(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// A zip archive of stored or deflated members (no zip64: a note is far
// below 4 GB).
class ZipWriter
{
public:
    // Appends a member's local header, name and data to m_bytes and, in the same step, its
    // central-directory entry to m_directory. Both records carry the same CRC of the uncompressed
    // bytes, sizes and method; the entry also holds the offset where the local header starts.
    // Example: the first member starts at 0, and the second starts right after the first's header,
    // name and packed data.
    void add(const QByteArray &name, const QByteArray &data, bool deflate)
    {
        QByteArray packed = data;
        if (deflate) {
            // qCompress gives a 4-byte length, a 2-byte zlib header, the raw
            // deflate stream and a 4-byte checksum.
            const QByteArray zlib = qCompress(data, 9);
            // Drops the 6 leading and 4 trailing bytes described above, so a 110-byte result
            // leaves 100 bytes of raw deflate data.
            packed = zlib.mid(6, zlib.size() - 10);
        }
        const quint32 crc = crc32_of(data);
        const quint32 offset = quint32(m_bytes.size());
        // 8 for deflated and 0 for stored; the same value goes into both records.
        const quint16 method = deflate ? 8 : 0;

        append32(m_bytes, 0x04034b50);
        append16(m_bytes, 20);
        append16(m_bytes, 0x0800); // names in UTF-8
        append16(m_bytes, method);
        // Every member gets the same fixed timestamp, so the archive does not depend on the clock
        // except through meta.xml's creation date.
        append16(m_bytes, DOS_TIME);
        append16(m_bytes, DOS_DATE);
        append32(m_bytes, crc);
        // Compressed size first, then uncompressed size; for a stored member both equal
        // data.size().
        append32(m_bytes, quint32(packed.size()));
        append32(m_bytes, quint32(data.size()));
        append16(m_bytes, quint16(name.size()));
        append16(m_bytes, 0);
        m_bytes += name;
        m_bytes += packed;

        append32(m_directory, 0x02014b50);
        append16(m_directory, 20);
        append16(m_directory, 20);
        append16(m_directory, 0x0800);
        append16(m_directory, method);
        append16(m_directory, DOS_TIME);
        append16(m_directory, DOS_DATE);
        append32(m_directory, crc);
        append32(m_directory, quint32(packed.size()));
        append32(m_directory, quint32(data.size()));
        append16(m_directory, quint16(name.size()));
        append16(m_directory, 0); // extra
        append16(m_directory, 0); // comment
        append16(m_directory, 0); // disk
        append16(m_directory, 0); // internal attributes
        append32(m_directory, 0); // external attributes
        // The offset of this member's local header, taken before the header was appended.
        append32(m_directory, offset);
        m_directory += name;
        ++m_count;
    }

    // Returns a copy: the local records, then the directory, then the end record. The end record
    // gives the entry count twice (this disk and total), the directory's size and its start
    // offset. The writer's own state is left unchanged.
    QByteArray finish()
    {
        QByteArray out = m_bytes;
        const quint32 directory_offset = quint32(out.size());
        out += m_directory;
        append32(out, 0x06054b50);
        append16(out, 0);
        append16(out, 0);
        append16(out, m_count);
        append16(out, m_count);
        append32(out, quint32(m_directory.size()));
        append32(out, directory_offset);
        append16(out, 0);
        return out;
    }

private:
    static constexpr quint16 DOS_TIME = 0; // 00:00:00
    static constexpr quint16 DOS_DATE = (2020 - 1980) << 9 | 1 << 5 | 1; // 2020-01-01

    // Zip fields are little-endian whatever the host's byte order.
    static void append16(QByteArray &out, quint16 value)
    {
        char bytes[2];
        qToLittleEndian(value, bytes);
        out.append(bytes, 2);
    }
    static void append32(QByteArray &out, quint32 value)
    {
        char bytes[4];
        qToLittleEndian(value, bytes);
        out.append(bytes, 4);
    }

    QByteArray m_bytes;
    QByteArray m_directory;
    // Entry count for the end record; as a quint16 it wraps past 65535 members.
    quint16 m_count = 0;
};

} // namespace

// Members go in a fixed order: mimetype stored first, then manifest, content, styles and meta,
// each deflated. The document is only read, and the result is the whole archive as one byte array.
QByteArray odt_from_document(const QTextDocument &document)
{
    ZipWriter zip;
    // The first member, stored, so that the type can be read at a fixed offset.
    zip.add(QByteArrayLiteral("mimetype"), QByteArrayLiteral("application/vnd.oasis.opendocument.text"), false);
    zip.add(QByteArrayLiteral("META-INF/manifest.xml"), MANIFEST_XML, true);
    zip.add(QByteArrayLiteral("content.xml"), content_xml(document), true);
    zip.add(QByteArrayLiteral("styles.xml"), styles_xml(), true);
    zip.add(QByteArrayLiteral("meta.xml"), meta_xml(), true);
    return zip.finish();
}

} // namespace pelorin::ui
