/*
 * Turns a theme-table cell's text into HTML and paints it as a QTextDocument over the style's
 * normal item background. Concept-search spans from the model are wrapped in spans of the
 * highlight colour. cell_html merges the spans before highlight_html walks them, because that walk
 * emits text in span order and expects sorted, non-overlapping spans. sizeHint asks text_height
 * for a height computed with QTextLayout under the same width, margin and inset rules that lay_out
 * gives the painted document, so rows fit the wrapped text without building any HTML.
 * document_height measures a real document under those rules.
 */
#include "matrices/theme_matrix_highlight_delegate.h"

#include "common/style.h"
#include "matrices/theme_matrix_model.h"
#include "util/text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace pelorin::ui {

namespace {

// The document's margin; text_height takes it off both sides of the line width and adds it above
// and below.
constexpr qreal DOCUMENT_MARGIN = 2;
// Pixels taken off the cell width for the text width and added to every measured height.
constexpr int TEXT_INSET = 6;
// Floor for the text width, so a cell 16 pixels wide or less still lays out its text 10 wide.
constexpr int MIN_TEXT_WIDTH = 10;

QString with_line_breaks(QString html)
{
    // CRLF is replaced first, so a Windows line end becomes one break rather than two.
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br/>"));
    html.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    html.replace(QLatin1Char('\r'), QStringLiteral("<br/>"));
    return html;
}

// Only a ThemeMatrixModel reports spans; any other model, or none, gives an empty list and so an
// unhighlighted cell.
QList<TextSpan> spans_of(const QModelIndex &index)
{
    if (const auto *model = qobject_cast<const ThemeMatrixModel *>(index.model()))
        return model->cell_match_spans(index.row(), index.column());
    return {};
}

// Shared by paint and document_height so both lay out alike: a cell 100 wide gives a text width of
// 94, one 12 wide the floor of 10.
void lay_out(QTextDocument &document, const QStyleOptionViewItem &option, const QString &html, int width)
{
    document.setDefaultFont(option.font);
    document.setDocumentMargin(DOCUMENT_MARGIN);
    document.setHtml(html);
    document.setTextWidth(std::max(MIN_TEXT_WIDTH, width - TEXT_INSET));
}

} // namespace

ThemeMatrixHighlightDelegate::ThemeMatrixHighlightDelegate(QObject *table)
    : QStyledItemDelegate(table)
{
}

// Example: {5,8}, {2,5}, {3,4}, {10,12} sort to {2,5}, {3,4}, {5,8}, {10,12} and merge to {2,8},
// {10,12}; {5,8} joins because its start equals the previous end.
QList<TextSpan> ThemeMatrixHighlightDelegate::merge_spans_local(QList<TextSpan> spans)
{
    std::sort(spans.begin(), spans.end(),
        [](const TextSpan &a, const TextSpan &b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    QList<TextSpan> merged;
    for (const TextSpan &span : spans) {
        if (!merged.isEmpty() && span.start <= merged.last().end)
            merged.last().end = std::max(merged.last().end, span.end);
        else
            merged.append(span);
    }
    return merged;
}

QString ThemeMatrixHighlightDelegate::highlight_html(const QString &text, const QList<TextSpan> &spans)
{
    if (spans.isEmpty())
        return text::escape_html(text);
    const qsizetype length = text.size();
    QString html;
    qsizetype position = 0;
    for (const TextSpan &span : spans) {
        // On a 10-character text a span {-3,4} covers 0 to 4, and {12,15} clamps to an empty range
        // and is skipped.
        const qsizetype start = std::clamp<qsizetype>(span.start, 0, length);
        const qsizetype end = std::clamp<qsizetype>(span.end, 0, length);
        if (end <= start)
            continue;
        // The plain stretch between the previous span's end and this span's start.
        if (start > position)
            html += text::escape_html(QStringView(text).mid(position, start - position));
        html += QLatin1StringView("<span style='background-color:") + style::theme_match_highlight
            + QLatin1StringView(";'>") + text::escape_html(QStringView(text).mid(start, end - start))
            + QLatin1StringView("</span>");
        position = end;
    }
    if (position < length)
        html += text::escape_html(QStringView(text).mid(position));
    // Line ends become breaks only after escaping, so the inserted tags do not pass through
    // escape_html.
    return QLatin1StringView("<div>") + with_line_breaks(html) + QLatin1StringView("</div>");
}

QString ThemeMatrixHighlightDelegate::cell_html(const QString &text, const QList<TextSpan> &spans)
{
    // The empty case is handled here because highlight_html's empty-span result has neither the
    // div nor the line breaks.
    if (!spans.isEmpty())
        return highlight_html(text, merge_spans_local(spans));
    return QLatin1StringView("<div>") + with_line_breaks(text::escape_html(text)) + QLatin1StringView("</div>");
}

void ThemeMatrixHighlightDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A copy of the option with its text cleared, so the style paints only the item's background,
    // selection and focus, and the document below supplies the text.
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

    // Non-string or empty cells, such as article columns without evidence, keep just that
    // background.
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.typeId() != QMetaType::QString)
        return;
    const QString text = value.toString();
    if (text.isEmpty())
        return;

    QTextDocument document;
    lay_out(document, option, cell_html(text, spans_of(index)), option.rect.width());
    painter->save();
    // Clips to the cell and moves the origin to its corner, so the document, laid out from 0,0,
    // paints inside the cell.
    painter->setClipRect(option.rect);
    painter->translate(option.rect.topLeft());
    // The document's own text colour, also in a selected cell.
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, 0, option.rect.width(), option.rect.height());
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

QSize ThemeMatrixHighlightDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QSize standard = QStyledItemDelegate::sizeHint(option, index);
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return standard;
    // Width stays the style's; height is the larger of the style's and the wrapped text's at the
    // cell's current width.
    return {
        standard.width(), std::max(standard.height(), text_height(value.toString(), option.font, option.rect.width()))};
}

// Builds the document exactly as paint does and adds TEXT_INSET, so its result can be set against
// text_height.
int ThemeMatrixHighlightDelegate::document_height(const QString &html, const QFont &font, int cell_width)
{
    QStyleOptionViewItem option;
    option.font = font;
    QTextDocument document;
    lay_out(document, option, html, cell_width);
    return int(document.size().height()) + TEXT_INSET;
}

int ThemeMatrixHighlightDelegate::text_height(const QString &text, const QFont &font, int cell_width)
{
    // The document wraps at word boundaries (or anywhere for a long word)
    // inside its margins; every line break starts a new line.
    const qreal width = qreal(std::max(MIN_TEXT_WIDTH, cell_width - TEXT_INSET)) - 2 * DOCUMENT_MARGIN;
    // Line ends are normalised as with_line_breaks does and turned into Unicode line separators,
    // which QTextLayout breaks on, matching the <br/> tags of the painted HTML.
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    plain.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(plain, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    // For a 100-pixel cell the lines are 90 wide (94 less both margins); the result is their
    // summed height plus 4 for the margins and 6 for the inset, truncated to an int.
    return int(height + 2 * DOCUMENT_MARGIN) + TEXT_INSET;
}

} // namespace pelorin::ui
