#pragma once

#include "evidence/concept_query.h"

#include <QStyledItemDelegate>

namespace pelorin::ui {

// Paints the cells of the theme table as rich text with the concept-search
// matches on a yellow background, and reports row heights that fit the whole
// wrapped text. The spans come from the model (ThemeMatrixModel); with any
// other model the cells are painted without highlighting.
class ThemeMatrixHighlightDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeMatrixHighlightDelegate)

public:
    explicit ThemeMatrixHighlightDelegate(QObject *table = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The text as HTML with the spans (UTF-16 positions, clamped to the text)
    // on the highlight colour; just the escaped text without spans.
    static QString highlight_html(const QString &text, const QList<TextSpan> &spans);
    // Sorts by start, then end, and merges overlapping and touching spans.
    static QList<TextSpan> merge_spans_local(QList<TextSpan> spans);
    // The HTML painted for a cell: highlighted, or the escaped text in a div.
    static QString cell_html(const QString &text, const QList<TextSpan> &spans);
    // The height of the painted document of a cell's text for a cell of this
    // width (highlighting does not change it), measured without building
    // the document.
    static int text_height(const QString &text, const QFont &font, int cell_width);
    // The same height measured on the painted document itself.
    static int document_height(const QString &html, const QFont &font, int cell_width);
};

} // namespace pelorin::ui
