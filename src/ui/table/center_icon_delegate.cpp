/*
 * Paints a cell in two passes: the style draws the background, selection and focus frame, and then
 * the icon alone is painted in the middle of the cell.
 */
#include "table/center_icon_delegate.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>

namespace pelorin::ui {

CenterIconDelegate::CenterIconDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void CenterIconDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QIcon icon = opt.icon;
    // With the icon, the text and the decoration flag removed, the style draws only the frame, so
    // the icon is not also painted at its usual left edge.
    opt.icon = QIcon();
    opt.text.clear();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    if (icon.isNull())
        return;
    QSize size = option.decorationSize;
    if (!size.isValid() || size.isEmpty())
        size = QSize(16, 16);
    // An unset size falls back to 16x16 and is then clipped to the cell, so in a row 12 pixels
    // high the icon is drawn at 16x12.
    size = size.boundedTo(option.rect.size());
    QRect target(QPoint(0, 0), size);
    target.moveCenter(option.rect.center());
    const QIcon::Mode mode = (option.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled;
    icon.paint(painter, target, Qt::AlignCenter, mode);
}

} // namespace pelorin::ui
