/*
 * Writes a QTextDocument as HTML laid out like Qt's own writer, in two steps. snapshot_note walks
 * the blocks once: it turns each distinct character, block and list format into a markup entry
 * through a per-kind cache and records, per block, runs of text lengths with their style index,
 * keeping the raw text beside them. note_html_from_snapshot then builds the string from the
 * snapshot alone, without the document. snapshot_note returns nothing for anything it cannot write
 * faithfully, such as frames, a title, a page background, an unhandled format property or a list
 * interrupted by other paragraphs, and note_html then falls back to QTextDocument::toHtml.
 */
#include "notes/note_html_writer.h"

#include "util/text.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextList>

#include <QSet>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

namespace pelorin::ui {
namespace {

// The head Qt's writer gives a rich-text document: the "qrichtext" marker
// and its style sheet make the reader keep white space as it stands.
const QLatin1StringView HTML_HEAD_START(
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "hr { height: 1px; border-width: 0; }\n"
    "li.unchecked::marker { content: \"\\2610\"; }\n"
    "li.checked::marker { content: \"\\2612\"; }\n"
    "</style></head>");

// True when every property set on the format is among the known ones; a format with no properties
// passes. Any other property makes the caller give up.
bool only_properties(const QTextFormat &format, std::initializer_list<int> known)
{
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        if (std::find(known.begin(), known.end(), it.key()) == known.end())
            return false;
    return true;
}

// QString::number's default 'g' format with precision 6, so 12.5 gives "12.5" and 12.0 gives "12".
QString number(double value)
{
    return QString::number(value);
}

// A family list as CSS ("'Noto Sans','DejaVu Sans'"); empty when a name
// cannot be quoted.
QString css_families(const QStringList &families)
{
    // A quote or semicolon could end the quoted CSS value early, so one such name rejects the
    // whole list and the fragment falls back.
    QStringList quoted;
    for (const QString &family : families) {
        if (family.contains(QLatin1Char('\'')) || family.contains(QLatin1Char('"'))
            || family.contains(QLatin1Char(';')))
            return {};
        quoted.append(QLatin1Char('\'') + family + QLatin1Char('\''));
    }
    return quoted.join(QLatin1Char(','));
}

// An opaque solid colour as "#rrggbb"; empty for anything else.
QString css_colour(const QBrush &brush)
{
    // Gradients, textures and colours with any transparency give an empty result; opaque red gives
    // "#ff0000".
    if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255)
        return {};
    return brush.color().name(QColor::HexRgb);
}

// The family list takes precedence; otherwise the single family becomes a one-element list.
QStringList char_families(const QTextCharFormat &format)
{
    if (format.hasProperty(QTextFormat::FontFamilies))
        return format.fontFamilies().toStringList();
    return {format.property(QTextFormat::FontFamily).toString()};
}

// The markup around a fragment in this format; absent when the format
// holds something that is not written here. Properties equal to the
// document's default font are left to the body's style, as Qt's writer
// does; a heading's weight is always written, since the heading's tag
// makes its text bold otherwise.
std::optional<NoteSnapshot::CharStyle> char_style(const QTextCharFormat &format, const QFont &base, bool heading)
{
    // Any property outside this set, such as letter spacing, makes the format unwritable.
    if (!only_properties(format,
            {QTextFormat::FontFamilies, QTextFormat::FontFamily, QTextFormat::FontPointSize, QTextFormat::FontPixelSize,
                QTextFormat::FontSizeAdjustment, QTextFormat::FontWeight, QTextFormat::FontItalic,
                QTextFormat::FontUnderline, QTextFormat::TextUnderlineStyle, QTextFormat::FontOverline,
                QTextFormat::FontStrikeOut, QTextFormat::ForegroundBrush, QTextFormat::BackgroundBrush,
                QTextFormat::TextVerticalAlignment, QTextFormat::IsAnchor, QTextFormat::AnchorHref}))
        return std::nullopt;

    QString style;
    if (format.hasProperty(QTextFormat::FontFamilies) || format.hasProperty(QTextFormat::FontFamily)) {
        const QStringList families = char_families(format);
        // A format naming exactly the document's default family adds nothing, since the body style
        // already sets it.
        if (families != QStringList {base.family()}) {
            const QString css = css_families(families);
            if (css.isEmpty())
                return std::nullopt;
            style += QStringLiteral(" font-family:") + css + u';';
        }
    }
    // A heading's size is a step above the base size; a size in points or
    // pixels stands beside it as the reader gives both.
    if (format.hasProperty(QTextFormat::FontSizeAdjustment)) {
        static const char *const SIZES[] = {"x-small", "small", "medium", "large", "x-large", "xx-large"};
        const int adjustment = format.intProperty(QTextFormat::FontSizeAdjustment);
        // Adjustments -2 to 3 map to SIZES indexes 0 to 5; for example, 1 gives "large".
        if (adjustment < -2 || adjustment > 3)
            return std::nullopt;
        style += QStringLiteral(" font-size:") + QLatin1StringView(SIZES[adjustment + 2]) + u';';
    }
    if (format.hasProperty(QTextFormat::FontPointSize)) {
        // The point size is compared exactly with the base; an equal size is left to the body.
        if (format.fontPointSize() != base.pointSizeF())
            style += QStringLiteral(" font-size:") + number(format.fontPointSize()) + QStringLiteral("pt;");
    } else if (format.hasProperty(QTextFormat::FontPixelSize)) {
        style += QStringLiteral(" font-size:") + QString::number(format.intProperty(QTextFormat::FontPixelSize))
            + QStringLiteral("px;");
    }
    // For example, base weight 400 and format weight 700 give "font-weight:700;". Inside a heading
    // the weight is written even when it equals the base.
    if (format.hasProperty(QTextFormat::FontWeight) && (heading || format.fontWeight() != base.weight()))
        style += QStringLiteral(" font-weight:") + QString::number(format.fontWeight()) + u';';
    if (format.hasProperty(QTextFormat::FontItalic) && format.fontItalic() != base.italic())
        style += format.fontItalic() ? QStringLiteral(" font-style:italic;") : QStringLiteral(" font-style:normal;");

    const QTextCharFormat::UnderlineStyle underline = format.underlineStyle();
    // Wave, dash and other underline styles have no text-decoration form.
    if (underline != QTextCharFormat::NoUnderline && underline != QTextCharFormat::SingleUnderline)
        return std::nullopt;
    QStringList decorations;
    if (format.fontUnderline())
        decorations << QStringLiteral("underline");
    if (format.fontOverline())
        decorations << QStringLiteral("overline");
    if (format.fontStrikeOut())
        decorations << QStringLiteral("line-through");
    // Several decorations share one declaration, for example "text-decoration: underline
    // line-through;".
    if (!decorations.isEmpty())
        style += QStringLiteral(" text-decoration: ") + decorations.join(u' ') + u';';
    else if (format.isAnchor())
        style += QStringLiteral(" text-decoration: none;"); // a link is underlined otherwise

    // The foreground and background brushes are handled alike; a brush that css_colour rejects
    // rejects the whole format.
    for (const auto &[property, name] : {std::pair {QTextFormat::ForegroundBrush, QStringLiteral(" color:")},
             std::pair {QTextFormat::BackgroundBrush, QStringLiteral(" background-color:")}}) {
        if (!format.hasProperty(property))
            continue;
        const QString colour = css_colour(format.brushProperty(property));
        if (colour.isEmpty())
            return std::nullopt;
        style += name + colour + u';';
    }
    if (format.hasProperty(QTextFormat::TextVerticalAlignment)) {
        switch (format.verticalAlignment()) {
        case QTextCharFormat::AlignNormal:
            break;
        case QTextCharFormat::AlignSuperScript:
            style += QStringLiteral(" vertical-align:super;");
            break;
        case QTextCharFormat::AlignSubScript:
            style += QStringLiteral(" vertical-align:sub;");
            break;
        default:
            // Top, middle, bottom and baseline alignment have no mapping here.
            return std::nullopt;
        }
    }

    // The link opens outside the span and the span closes first (prepend), giving
    // "<a><span>…</span></a>" with correct nesting.
    NoteSnapshot::CharStyle markup;
    if (format.isAnchor()) {
        if (!format.hasProperty(QTextFormat::AnchorHref))
            return std::nullopt; // a named anchor
        markup.open = QStringLiteral("<a href=\"") + text::escape_html(format.anchorHref()) + QStringLiteral("\">");
        markup.close = QStringLiteral("</a>");
    } else if (format.hasProperty(QTextFormat::AnchorHref)) {
        // An href without the anchor flag is not written.
        return std::nullopt;
    }
    if (!style.isEmpty()) {
        markup.open += QStringLiteral("<span style=\"") + style + QStringLiteral("\">");
        markup.close.prepend(QStringLiteral("</span>"));
    }
    return markup;
}

std::optional<NoteSnapshot::BlockStyle> block_style(const QTextBlockFormat &format, bool listed)
{
    if (!only_properties(format,
            {QTextFormat::ObjectIndex, QTextFormat::BlockTopMargin, QTextFormat::BlockBottomMargin,
                QTextFormat::BlockLeftMargin, QTextFormat::BlockRightMargin, QTextFormat::TextIndent,
                QTextFormat::BlockIndent, QTextFormat::BlockAlignment, QTextFormat::HeadingLevel,
                QTextFormat::LayoutDirection}))
        return std::nullopt;
    NoteSnapshot::BlockStyle style;
    const int heading = format.headingLevel();
    // Only heading levels 0 to 6 are accepted, and a list item cannot also be a heading because
    // its tag is li.
    if (heading < 0 || heading > 6 || (heading > 0 && listed))
        return std::nullopt;
    style.tag = listed ? QStringLiteral("li") : heading > 0 ? QStringLiteral("h%1").arg(heading) : QStringLiteral("p");
    if (format.hasProperty(QTextFormat::BlockAlignment)) {
        const Qt::Alignment alignment = format.alignment();
        // The alignment is compared exactly, so combined flags such as AlignLeft with
        // AlignAbsolute are rejected.
        if (alignment == Qt::AlignLeft)
            style.attributes = QStringLiteral(" align=\"left\"");
        else if (alignment == Qt::AlignRight)
            style.attributes = QStringLiteral(" align=\"right\"");
        else if (alignment == Qt::AlignHCenter)
            style.attributes = QStringLiteral(" align=\"center\"");
        else if (alignment == Qt::AlignJustify)
            style.attributes = QStringLiteral(" align=\"justify\"");
        else
            return std::nullopt;
    }
    if (format.hasProperty(QTextFormat::LayoutDirection)) {
        const Qt::LayoutDirection direction = format.layoutDirection();
        if (direction == Qt::RightToLeft)
            style.attributes += QStringLiteral(" dir=\"rtl\"");
        else if (direction != Qt::LeftToRight)
            return std::nullopt;
    }
    // All four margins and both indents are written even when zero. For example, a top margin of
    // 12 gives " margin-top:12px; margin-bottom:0px; …".
    style.style = QStringLiteral(" margin-top:%1px; margin-bottom:%2px; margin-left:%3px; margin-right:%4px; "
                                 "-qt-block-indent:%5; text-indent:%6px;")
                      .arg(number(format.topMargin()), number(format.bottomMargin()), number(format.leftMargin()),
                          number(format.rightMargin()), QString::number(format.indent()), number(format.textIndent()));
    return style;
}

std::optional<NoteSnapshot::ListStyle> list_style(const QTextListFormat &format)
{
    if (!only_properties(format, {QTextFormat::ListStyle, QTextFormat::ListIndent}))
        return std::nullopt;
    NoteSnapshot::ListStyle style;
    QString type;
    // Disc and decimal are the default markers of ul and ol, so only the other styles add a
    // list-style-type.
    switch (format.style()) {
    case QTextListFormat::ListDisc:
        style.tag = QStringLiteral("ul");
        break;
    case QTextListFormat::ListCircle:
        style.tag = QStringLiteral("ul");
        type = QStringLiteral("circle");
        break;
    case QTextListFormat::ListSquare:
        style.tag = QStringLiteral("ul");
        type = QStringLiteral("square");
        break;
    case QTextListFormat::ListDecimal:
        style.tag = QStringLiteral("ol");
        break;
    case QTextListFormat::ListLowerAlpha:
        style.tag = QStringLiteral("ol");
        type = QStringLiteral("lower-alpha");
        break;
    case QTextListFormat::ListUpperAlpha:
        style.tag = QStringLiteral("ol");
        type = QStringLiteral("upper-alpha");
        break;
    case QTextListFormat::ListLowerRoman:
        style.tag = QStringLiteral("ol");
        type = QStringLiteral("lower-roman");
        break;
    case QTextListFormat::ListUpperRoman:
        style.tag = QStringLiteral("ol");
        type = QStringLiteral("upper-roman");
        break;
    default:
        return std::nullopt;
    }
    // List margins are always written as zero; the indent level goes in -qt-list-indent.
    style.style = QStringLiteral("margin-top: 0px; margin-bottom: 0px; margin-left: 0px; margin-right: 0px;");
    if (!type.isEmpty())
        style.style += QStringLiteral(" list-style-type: ") + type + u';';
    style.style += QStringLiteral(" -qt-list-indent: ") + QString::number(format.indent()) + u';';
    return style;
}

QString body_start(const QFont &font)
{
    QString style = QStringLiteral(" font-family:'") + font.family() + QStringLiteral("';");
    // A font sized in pixels reports a point size of -1, so the pixel size is used instead.
    if (font.pointSizeF() > 0)
        style += QStringLiteral(" font-size:") + number(font.pointSizeF()) + QStringLiteral("pt;");
    else
        style += QStringLiteral(" font-size:") + QString::number(font.pixelSize()) + QStringLiteral("px;");
    style += QStringLiteral(" font-weight:") + QString::number(font.weight()) + u';';
    style += font.italic() ? QStringLiteral(" font-style:italic;") : QStringLiteral(" font-style:normal;");
    return HTML_HEAD_START + QStringLiteral("<body style=\"") + style + QStringLiteral("\">");
}

// The text escaped for HTML, with line breaks inside a paragraph as <br />.
void append_escaped(QString &out, QStringView text)
{
    // QTextDocument stores soft line breaks inside a block as U+2028. For example, "a" U+2028 "b"
    // gives "a<br />b", and a trailing separator gives a trailing "<br />".
    qsizetype from = 0;
    for (;;) {
        const qsizetype lineEnd = text.indexOf(QChar(QChar::LineSeparator), from);
        out += text::escape_html(text.sliced(from, (lineEnd < 0 ? text.size() : lineEnd) - from));
        if (lineEnd < 0)
            return;
        out += QLatin1StringView("<br />");
        from = lineEnd + 1;
    }
}

// Gives each distinct format one entry in a style list.
template<typename Style, typename Make> class StyleTable
{
public:
    // Holds a reference to one of the snapshot's style lists, so the table must not outlive that
    // snapshot.
    StyleTable(QList<Style> &styles, Make make)
        : m_styles(styles)
        , m_make(std::move(make))
    {
    }

    // The entry's index, or -1 when the format cannot be written.
    template<typename... Args> int index(int key, Args &&...args)
    {
        // Failures are cached as -1 too, so a format that cannot be written is looked at only
        // once.
        const auto found = m_indexes.constFind(key);
        if (found != m_indexes.cend())
            return *found;
        const std::optional<Style> style = m_make(std::forward<Args>(args)...);
        // A new entry's index is its position at the end of the list.
        const int at = style ? static_cast<int>(m_styles.size()) : -1;
        if (style)
            m_styles.append(*style);
        m_indexes.insert(key, at);
        return at;
    }

private:
    QList<Style> &m_styles;
    Make m_make;
    QHash<int, int> m_indexes;
};

} // namespace

std::optional<NoteSnapshot> snapshot_note(const QTextDocument &document)
{
    // Tables and other frames, a title and a page background are left to
    // Qt's writer.
    if (!document.rootFrame()->childFrames().isEmpty()
        || !document.metaInformation(QTextDocument::DocumentTitle).isEmpty()
        || document.rootFrame()->frameFormat().hasProperty(QTextFormat::BackgroundBrush))
        return std::nullopt;

    NoteSnapshot snapshot;
    // The default font is the reference for leaving character properties to the body style.
    const QFont base = document.defaultFont();
    snapshot.head = body_start(base);
    snapshot.blocks.reserve(document.blockCount());

    StyleTable chars(
        snapshot.char_styles, [&document, &base](int index, bool heading) -> std::optional<NoteSnapshot::CharStyle> {
            // The maker reads the format by its index in the document's format list; an index that
            // is not a character format is rejected.
            const QTextFormat format = document.allFormats().value(index);
            if (!format.isCharFormat())
                return std::nullopt;
            return char_style(format.toCharFormat(), base, heading);
        });
    StyleTable blocks(
        snapshot.block_styles, [](const QTextBlockFormat &format, bool listed) { return block_style(format, listed); });
    StyleTable lists(snapshot.list_styles, [](const QTextListFormat &format) { return list_style(format); });

    // What a block format says of its blocks (the list, too, is named by
    // the format), worked out once per format.
    struct Kind
    {
        int style = -1;
        int list = -1;
        const QTextList *object = nullptr;
        bool heading = false;
    };
    QHash<int, Kind> kinds;
    // Results are cached only on success; a failure makes snapshot_note return at once, so no
    // retry can happen.
    const auto kind_of = [&](const QTextBlock &block) -> std::optional<Kind> {
        const int index = block.blockFormatIndex();
        if (const auto found = kinds.constFind(index); found != kinds.cend())
            return *found;
        Kind kind;
        kind.object = block.textList();
        if (kind.object) {
            // The list style is keyed by the list's own format index, so lists sharing a format
            // share one entry.
            kind.list = lists.index(kind.object->formatIndex(), kind.object->format());
            if (kind.list < 0)
                return std::nullopt;
        }
        kind.style = blocks.index(index, block.blockFormat(), kind.object != nullptr);
        if (kind.style < 0)
            return std::nullopt;
        // Headings are recognised by tag, since p and li do not start with h.
        kind.heading = snapshot.block_styles.at(kind.style).tag.startsWith(u'h');
        kinds.insert(index, kind);
        return kind;
    };

    // The raw text keeps the U+2029 block separators, so block.position() indexes straight into
    // it.
    snapshot.text = document.toRawText();
    snapshot.blocks.reserve(document.blockCount());
    const QTextList *current = nullptr;
    QSet<const QTextList *> finished;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const std::optional<Kind> kind = kind_of(block);
        if (!kind)
            return std::nullopt;
        // For example, list A, then a plain paragraph, then list A again: A is finished when the
        // paragraph starts, so meeting it again rejects the document.
        if (kind->object != current) {
            // A list broken by other paragraphs goes on counting after them,
            // which the list tags cannot say.
            if (current)
                finished.insert(current);
            if (kind->object && finished.contains(kind->object))
                return std::nullopt;
            current = kind->object;
        }
        NoteSnapshot::Block entry;
        entry.start = block.position();
        // An empty paragraph has length 0 here, because block.length() counts the separator.
        entry.length = block.length() - 1; // without the separator
        entry.style = kind->style;
        entry.list = kind->list;
        qsizetype covered = 0;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int format = fragment.charFormatIndex();
            // A heading's text is keyed apart from the same format elsewhere.
            const int style = chars.index(format * 2 + (kind->heading ? 1 : 0), format, kind->heading);
            if (style < 0)
                return std::nullopt;
            snapshot.runs.append({fragment.length(), style});
            covered += fragment.length();
        }
        // The fragments must cover the block's text exactly; any gap or excess would shift every
        // later run.
        if (covered != entry.length)
            return std::nullopt;
        // runs_end is exclusive, and each block's runs begin where the previous block's ended.
        entry.runs_end = snapshot.runs.size();
        snapshot.blocks.append(entry);
    }
    // Rejected when there are no blocks or when the last block reaches past the raw text.
    if (snapshot.blocks.isEmpty()
        || snapshot.blocks.constLast().start + snapshot.blocks.constLast().length > snapshot.text.size())
        return std::nullopt;
    return snapshot;
}

QString note_html_from_snapshot(const NoteSnapshot &snapshot)
{
    // A rough per-block and per-run estimate, so that appending rarely reallocates.
    qsizetype size = snapshot.head.size() + 32;
    size += snapshot.text.size() + snapshot.blocks.size() * 160 + snapshot.runs.size() * 40;
    QString out;
    out.reserve(size);
    out += snapshot.head;
    int openList = -1;
    qsizetype run = 0;
    for (const NoteSnapshot::Block &block : snapshot.blocks) {
        // Consecutive blocks of one list share a single list element; a change of list closes the
        // open one before opening the next.
        if (block.list != openList) {
            if (openList >= 0)
                out += QLatin1StringView("</") + snapshot.list_styles.at(openList).tag + u'>';
            if (block.list >= 0) {
                const NoteSnapshot::ListStyle &list = snapshot.list_styles.at(block.list);
                out += QLatin1StringView("\n<") + list.tag + QLatin1StringView(" style=\"") + list.style
                    + QLatin1StringView("\">");
            }
            openList = block.list;
        }
        const NoteSnapshot::BlockStyle &style = snapshot.block_styles.at(block.style);
        out += QLatin1StringView("\n<") + style.tag + style.attributes + QLatin1StringView(" style=\"");
        // An empty paragraph is marked and given a <br /> so that Qt's reader keeps it as an empty
        // line.
        if (block.length == 0)
            out += QLatin1StringView("-qt-paragraph-type:empty;");
        out += style.style + QLatin1StringView("\">");
        if (block.length == 0)
            out += QLatin1StringView("<br />");
        qsizetype at = block.start;
        // run is not reset between blocks; it continues from the previous block's runs_end.
        for (; run < block.runs_end; ++run) {
            const NoteSnapshot::Run &piece = snapshot.runs.at(run);
            const NoteSnapshot::CharStyle &markup = snapshot.char_styles.at(piece.style);
            out += markup.open;
            // Each run's text is read from the raw text at the block's start plus the lengths
            // already written.
            append_escaped(out, QStringView(snapshot.text).sliced(at, piece.length));
            out += markup.close;
            at += piece.length;
        }
        out += QLatin1StringView("</") + style.tag + u'>';
    }
    if (openList >= 0)
        out += QLatin1StringView("</") + snapshot.list_styles.at(openList).tag + u'>';
    out += QLatin1StringView("</body></html>");
    return out;
}

QString note_html(const QTextDocument &document)
{
    // The hand-written form is used when the snapshot succeeds; otherwise Qt's own writer produces
    // the HTML.
    if (const std::optional<NoteSnapshot> snapshot = snapshot_note(document))
        return note_html_from_snapshot(*snapshot);
    return document.toHtml();
}

} // namespace pelorin::ui
