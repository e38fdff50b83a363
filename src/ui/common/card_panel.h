#pragma once

#include <QString>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QWidget;

// The card look shared by the notes manager and the declaration dialog: a
// white panel with rounded corners and a drop shadow, a grey footer bar with
// white rounded buttons, and thin orange scroll bars.
namespace pelorin::ui::card {

// Fills window with a card inside margins of 16 (left, top, right) and 14
// (bottom) and returns it; the caller gives the card its layout.
QFrame *install_card(QWidget *window);

// A footer bar for the bottom of a card with the given margins; its layout
// is returned through layout.
QFrame *make_footer(QWidget *card, QHBoxLayout **layout, int left, int top, int right, int bottom);

// A white footer button with a grey border and 8-pixel corners.
QPushButton *make_footer_button(const QString &text, QWidget *parent, int min_width, int min_height = 34);

// Style sheet text for 4-pixel scroll bars with an orange handle and no arrows.
QString thin_scroll_bar_style();

} // namespace pelorin::ui::card
