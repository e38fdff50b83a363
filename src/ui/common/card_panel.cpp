/*
 * Builds the shared card look from plain Qt widgets and colours from the style namespace, joined
 * into style sheets by concatenation or QString::arg. A caller first runs install_card, then gives
 * the returned card a layout and puts the frame from make_footer at its bottom, with footer
 * buttons from make_footer_button.
 */
#include "common/card_panel.h"

#include "common/style.h"

#include <QColor>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::ui::card {

QFrame *install_card(QWidget *window)
{
    // The outer layout is installed on window itself; its margins are the gap between the window's
    // edge and the card.
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(16, 16, 16, 14);
    outer->setSpacing(0);

    auto *card = new QFrame(window);
    card->setObjectName(QStringLiteral("cardPanel"));
    // The object-name selector limits the background and rounding to this frame, while the
    // appended scroll bar rules reach every scroll bar inside the card, since style sheets apply
    // to child widgets.
    card->setStyleSheet(QStringLiteral("QFrame#cardPanel { background: ") + style::panel_background
        + QStringLiteral("; border-radius: 10px; }") + thin_scroll_bar_style());
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 6);
    shadow->setColor(style::card_shadow);
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);
    return card;
}

QFrame *make_footer(QWidget *card, QHBoxLayout **layout, int left, int top, int right, int bottom)
{
    auto *footer = new QFrame(card);
    footer->setObjectName(QStringLiteral("cardFooter"));
    // Only the bottom corners are rounded, to the card's 10 pixels, so the footer follows the
    // card's lower edge.
    footer->setStyleSheet(QStringLiteral("QFrame#cardFooter { background: ") + style::footer_background
        + QStringLiteral("; border-top: 1px solid ") + style::footer_border
        + QStringLiteral("; border-bottom-left-radius: 10px; border-bottom-right-radius: 10px; }"));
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
    // QString::arg with several strings fills %1 to %5 in order: panel background, border, hover,
    // pressed and disabled text colour.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 8px; "
                                         "padding: 4px 12px; }"
                                         " QPushButton:hover { background: %3; }"
                                         " QPushButton:pressed { background: %4; }"
                                         " QPushButton:disabled { color: %5; }")
                              .arg(style::panel_background, style::button_border, style::button_hover,
                                  style::button_pressed, style::disabled_button_text));
    return button;
}

QString thin_scroll_bar_style()
{
    // %1 appears twice; arg replaces every occurrence of a marker, so both handle rules get the
    // same colour. Zero-size add-line and sub-line parts remove the arrow buttons.
    return QStringLiteral(
        " QScrollBar:vertical { width: 4px; background: transparent; margin: 0; border: none; }"
        " QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; border: none; }"
        " QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
        " QScrollBar::handle:horizontal { background: %1; border-radius: 2px; min-width: 24px; }"
        " QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: %2; }"
        " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        " QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(style::card_scroll_handle, style::card_scroll_handle_hover);
}

} // namespace pelorin::ui::card
