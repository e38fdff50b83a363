#include "common/card_panel.h"

#include <QColor>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::ui::card {

QFrame *install_card(QWidget *window)
{
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(16, 16, 16, 14);
    outer->setSpacing(0);

    auto *card = new QFrame(window);
    card->setObjectName(QStringLiteral("cardPanel"));
    card->setStyleSheet(
        QStringLiteral("QFrame#cardPanel { background: #ffffff; border-radius: 10px; }") + thin_scroll_bar_style());
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);
    return card;
}

QFrame *make_footer(QWidget *card, QHBoxLayout **layout, int left, int top, int right, int bottom)
{
    auto *footer = new QFrame(card);
    footer->setObjectName(QStringLiteral("cardFooter"));
    footer->setStyleSheet(QStringLiteral("QFrame#cardFooter { background: #f0f0f0; border-top: 1px solid #bdbdbd;"
                                         " border-bottom-left-radius: 10px; border-bottom-right-radius: 10px; }"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(left, top, right, bottom);
    row->setSpacing(10);
    if (layout)
        *layout = row;
    return footer;
}

QPushButton *make_footer_button(const QString &text, QWidget *parent, int min_width, int min_height)
{
    auto *button = new QPushButton(text, parent);
    button->setMinimumSize(min_width, min_height);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #ffffff; border: 1px solid #dcdcdc; border-radius: 8px; padding: 4px 12px; }"
        " QPushButton:hover { background: #f7f7f7; }"
        " QPushButton:pressed { background: #eeeeee; }"
        " QPushButton:disabled { color: #a0a0a0; }"));
    return button;
}

QString thin_scroll_bar_style()
{
    return QStringLiteral(
        " QScrollBar:vertical { width: 4px; background: transparent; margin: 0; border: none; }"
        " QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; border: none; }"
        " QScrollBar::handle:vertical { background: #f29900; border-radius: 2px; min-height: 24px; }"
        " QScrollBar::handle:horizontal { background: #f29900; border-radius: 2px; min-width: 24px; }"
        " QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: #ffab1a; }"
        " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        " QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

} // namespace pelorin::ui::card
