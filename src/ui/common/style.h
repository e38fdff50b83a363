#pragma once

#include <QColor>
#include <QString>

// Colours and style sheets shared by the application's windows, so that every
// table header, scroll bar and accent looks the same.
namespace pelorin::ui::style {

// Background of table header sections.
inline const QString HEADER_BLUE = QStringLiteral("#ADD8E6");
// Accent colour of scroll-bar handles and highlights.
inline const QString ACCENT_ORANGE = QStringLiteral("orange");
inline const QString ACCENT_ORANGE_HOVER = QStringLiteral("darkorange");
// Text colour of tool tips over tables.
inline const QString TOOLTIP_ORANGE = QStringLiteral("rgb(255, 102, 0)");

// Slim scroll bars with orange handles.
inline QString scroll_bar_style()
{
    return QStringLiteral("QScrollBar:vertical { width: 6px; border: none; background: #f5f5f5; margin: 0px; }"
                          "QScrollBar:horizontal { height: 6px; border: none; background: #f5f5f5; margin: 0px; }"
                          "QScrollBar::handle:vertical { background: ")
        + ACCENT_ORANGE
        + QStringLiteral("; min-height: 20px; border-radius: 3px; }"
                         "QScrollBar::handle:horizontal { background: ")
        + ACCENT_ORANGE
        + QStringLiteral("; min-width: 20px; border-radius: 3px; }"
                         "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: ")
        + ACCENT_ORANGE_HOVER
        + QStringLiteral("; }"
                         "QScrollBar::add-line, QScrollBar::sub-line { border: none; background: none; }"
                         "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

// Selected rows in ivory, tool tips in orange on grey.
inline QString table_style()
{
    return QStringLiteral("QTableView::item:selected { background-color: #FFFFF0; color: black; }"
                          "QToolTip { background-color: #f0f0f0; color: ")
        + TOOLTIP_ORANGE + QStringLiteral("; border: 1px solid #cccccc; }");
}

// Bold black labels on the header blue.
inline QString header_style()
{
    return QStringLiteral("QHeaderView::section { background-color: ") + HEADER_BLUE
        + QStringLiteral("; font-weight: bold; color: black; border: 1px solid #C0C0C0; }");
}

// The overlap grid: the same-source cells on its diagonal, and the accent of
// its purpose line.
inline QColor overlap_diagonal_background()
{
    return QColor(239, 239, 239);
}
inline QColor overlap_diagonal_text()
{
    return QColor(105, 105, 105);
}
inline const QString OVERLAP_PURPOSE_ACCENT = QStringLiteral("#0ea5e9");

} // namespace pelorin::ui::style
