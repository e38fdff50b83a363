#pragma once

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

// Section headings and field labels of the settings dialog.
inline const QString SECTION_TEXT = QStringLiteral("#111827");
inline const QString FIELD_LABEL_TEXT = QStringLiteral("#374151");
// Grey notes under a list, a remark beside a value.
inline const QString MUTED_TEXT = QStringLiteral("#6b7280");
inline const QString NOTE_TEXT = QStringLiteral("#6c757d");
// Borders and header cells of tables inside message boxes.
inline const QString INFO_TABLE_BORDER = QStringLiteral("#ccc");
inline const QString INFO_TABLE_HEADER = QStringLiteral("#f5f5f5");
// A problem reported inside a dialog (not in a message box).
inline const QString PROBLEM_TEXT = QStringLiteral("#b91c1c");
// The thin bar of the review's progress window.
inline const QString PROGRESS_BAR_ORANGE = QStringLiteral("#F39C12");

} // namespace pelorin::ui::style
