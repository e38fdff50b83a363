#pragma once

#include <QStyledItemDelegate>

namespace pelorin::ui {

// Draws a cell's icon centred horizontally and vertically, without text.
class CenterIconDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CenterIconDelegate)

public:
    explicit CenterIconDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace pelorin::ui
