#pragma once

#include <QColor>
#include <QString>

// Colours and style sheets shared by the application's windows, named by the
// role they play, so that every table header, scroll bar and accent looks the
// same. Style-sheet colours are text; painted and palette colours are QColor.
namespace pelorin::ui::style {

// --- Accents ---
// Scroll-bar handles and highlights.
inline const QString accent = QStringLiteral("orange");
inline const QString accent_hover = QStringLiteral("darkorange");
// The chunk of every progress bar.
inline const QString progress_chunk = QStringLiteral("#F39C12");
// The slim scroll bars inside card panels.
inline const QString card_scroll_handle = QStringLiteral("#f29900");
inline const QString card_scroll_handle_hover = QStringLiteral("#ffab1a");
// The publisher's name in the disclaimer.
inline const QString brand_text = QStringLiteral("#F08204");
// A label that says what a field is for.
inline const QString purpose_label = QStringLiteral("#0275d8");

// --- Status ---
// Something failed or is not saved yet.
inline const QString alert_text = QStringLiteral("#c23");
// Saved, or the last action went well.
inline const QString ok_text = QStringLiteral("#2a7");
// A finished action confirmed in words ("Copied to clipboard.").
inline const QString done_text = QStringLiteral("#1a7f37");
// A short caution under a preview.
inline const QString caution_text = QStringLiteral("#8a6d00");
// A notice banner: background, border and text.
inline const QString notice_background = QStringLiteral("#fff4d6");
inline const QString notice_border = QStringLiteral("#e8c66a");
inline const QString notice_text = QStringLiteral("#5a4500");

// --- Text ---
inline const QString strong_text = QStringLiteral("black");
inline const QString heading_text = QStringLiteral("#2d2d2d");
// Dates and other details beside the main text.
inline const QString muted_text = QStringLiteral("#808080");
// A passing state line ("not copied yet"), a version number.
inline const QString secondary_text = QStringLiteral("#666666");
// What stands in for missing content ("This notebook is empty.").
inline const QString placeholder_text = QStringLiteral("#777");
inline const QString fine_print_text = QStringLiteral("#777777");
inline const QString disabled_button_text = QStringLiteral("#a0a0a0");
// Text of tool tips over tables.
inline const QString tooltip_text = QStringLiteral("rgb(255, 102, 0)");

// --- Surfaces and lines ---
inline const QString panel_background = QStringLiteral("#ffffff");
// Background of table header sections, and their border.
inline const QString header_background = QStringLiteral("#ADD8E6");
inline const QString header_border = QStringLiteral("#C0C0C0");
inline const QString alternate_row_background = QStringLiteral("#F2F2F2");
inline const QString selected_row_background = QStringLiteral("#FFFFF0");
// A selected row on a light list (the notebooks).
inline const QString light_selection_background = QStringLiteral("#dbeef8");
inline const QString grid_line = QStringLiteral("#ececec");
inline const QString scroll_track = QStringLiteral("#f5f5f5");
inline const QString tooltip_background = QStringLiteral("#f0f0f0");
inline const QString tooltip_border = QStringLiteral("#cccccc");
// The button row under a card panel.
inline const QString footer_background = QStringLiteral("#f0f0f0");
inline const QString footer_border = QStringLiteral("#bdbdbd");
inline const QString button_border = QStringLiteral("#dcdcdc");
inline const QString button_hover = QStringLiteral("#f7f7f7");
inline const QString button_pressed = QStringLiteral("#eeeeee");
// A preview card and the line that divides it.
inline const QString preview_background = QStringLiteral("#fbfbfb");
inline const QString divider = QStringLiteral("#dddddd");
// A dialog drawn as a sheet of paper on a grey ground.
inline const QString paper_ground = QStringLiteral("#F3F3F3");
inline const QString paper_ground_border = QStringLiteral("#CCCCCC");
inline const QString progress_border = QStringLiteral("#D9D9D9");
// A link entry under the pointer or chosen.
inline const QString link_hover_background = QStringLiteral("#E6F0FA");

// --- Painted colours ---
// The soft shadow under a card panel, and the deeper one under a raised panel.
inline const QColor card_shadow {0, 0, 0, 90};
inline const QColor raised_panel_shadow {0, 0, 0, 120};
// Darkens what lies behind a modal dialog; alpha from 0 to 255.
inline QColor overlay_tint(int alpha)
{
    return {0, 0, 0, alpha};
}

// The splash card: its shadow, frame, the two ends of its gradient, its text,
// the text's shadow and the accent of the product name.
inline const QColor splash_shadow {0, 0, 0, 80};
inline const QColor splash_frame {90, 90, 90};
inline const QColor splash_gradient_start {0xEC, 0xEC, 0xEC};
inline const QColor splash_gradient_end {0xFF, 0xFF, 0xFF};
inline const QColor splash_text {0, 0, 0};
inline const QColor splash_text_shadow {50, 50, 50, 120};
inline const QColor splash_accent {0xFF, 0x8C, 0x00};

// The application palette: window, text, input fields, alternate rows,
// highlight, and the greyed forms of disabled widgets.
inline const QColor window_background {245, 245, 245};
inline const QColor window_text {0, 0, 0};
inline const QColor field_background {255, 255, 255};
inline const QColor alternate_field_background {240, 240, 240};
inline const QColor highlight {48, 140, 198};
inline const QColor highlighted_text {255, 255, 255};
inline const QColor disabled_text {150, 150, 150};
inline const QColor disabled_highlight {200, 200, 200};

// The text colours a notebook offers, by the names shown.
struct TextColourChoice
{
    const char *name;
    const char *value;
};
inline constexpr TextColourChoice note_text_colours[] = {
    {"Black", "#000000"},
    {"Blue", "#0000FF"},
    {"Green", "#008000"},
    {"Red", "#FF0000"},
};

// --- Style sheets ---
// Slim scroll bars with accent handles.
inline QString scroll_bar_style()
{
    return QStringLiteral("QScrollBar:vertical { width: 6px; border: none; background: ") + scroll_track
        + QStringLiteral("; margin: 0px; }"
                         "QScrollBar:horizontal { height: 6px; border: none; background: ")
        + scroll_track
        + QStringLiteral("; margin: 0px; }"
                         "QScrollBar::handle:vertical { background: ")
        + accent
        + QStringLiteral("; min-height: 20px; border-radius: 3px; }"
                         "QScrollBar::handle:horizontal { background: ")
        + accent
        + QStringLiteral("; min-width: 20px; border-radius: 3px; }"
                         "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: ")
        + accent_hover
        + QStringLiteral("; }"
                         "QScrollBar::add-line, QScrollBar::sub-line { border: none; background: none; }"
                         "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

// Selected rows in ivory, tool tips in orange on grey.
inline QString table_style()
{
    return QStringLiteral("QTableView::item:selected { background-color: ") + selected_row_background
        + QStringLiteral("; color: ") + strong_text + QStringLiteral("; }QToolTip { background-color: ")
        + tooltip_background + QStringLiteral("; color: ") + tooltip_text + QStringLiteral("; border: 1px solid ")
        + tooltip_border + QStringLiteral("; }");
}

// Bold black labels on the header background.
inline QString header_style()
{
    return QStringLiteral("QHeaderView::section { background-color: ") + header_background
        + QStringLiteral("; font-weight: bold; color: ") + strong_text + QStringLiteral("; border: 1px solid ")
        + header_border + QStringLiteral("; }");
}

// The thin progress bar (a 4-px accent line) every window shares.
inline QString progress_bar_style()
{
    return QStringLiteral("QProgressBar {"
                          " border: none;"
                          " background: transparent;"
                          " height: 4px;"
                          " min-height: 4px;"
                          " max-height: 4px;"
                          " text-align: center;"
                          "}"
                          "QProgressBar::chunk {"
                          " background-color: ")
        + progress_chunk
        + QStringLiteral(";"
                         " width: 1px;"
                         "}");
}

// ---- Roles of further windows follow this line. ----

// --- Settings ---
// Section headings and field labels of the settings dialog.
inline const QString settings_section_text = QStringLiteral("#111827");
inline const QString settings_field_label = QStringLiteral("#374151");
// Grey notes under a list, a remark beside a value.
inline const QString remark_text = QStringLiteral("#6b7280");
inline const QString footnote_text = QStringLiteral("#6c757d");
// Borders and header cells of tables inside message boxes.
inline const QString info_table_border = QStringLiteral("#ccc");
inline const QString info_table_header = QStringLiteral("#f5f5f5");
// A problem reported inside a dialog (not in a message box).
inline const QString problem_text = QStringLiteral("#b91c1c");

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

// --- Evidence views (synthesis, overlap, themes, components) ---
// The line under a view's title that says what the view is for.
inline const QString evidence_purpose_accent = QStringLiteral("#0ea5e9");
// The orange of populated cells (alpha from 0 to 255) and the colours around it.
inline QColor evidence_heat(int alpha)
{
    return QColor(240, 130, 4, alpha);
}
inline QColor evidence_label_column_background()
{
    return QColor(249, 247, 243);
}
inline QColor evidence_populated_text()
{
    return QColor(78, 51, 8);
}
// The warm table, header, summary chips and empty state of the synthesis and
// overlap views.
inline QString evidence_view_sheet()
{
    return QStringLiteral(
        "QTableView { background: white; alternate-background-color: #faf8f5; gridline-color: #ece3d7;"
        " selection-background-color: rgba(240, 130, 4, 58); selection-color: #1f1a14;"
        " border: 1px solid #ddd6cc; border-radius: 6px; }"
        "QHeaderView::section { background: #f7f4ef; color: #2a241c; border: 1px solid #e8dfd3;"
        " padding: 6px 8px; font-weight: 600; }"
        "QLabel#summaryChip { background: #fbf7f1; border: 1px solid #e8dccb; border-radius: 8px;"
        " padding: 8px 10px; }"
        "QLabel#summaryMessage { color: #5f564c; font-size: 11px; }"
        "QLabel#hintLabel { color: #6b6259; font-size: 11px; }"
        "QLabel#emptyTitle { color: #2c241d; font-size: 16px; font-weight: 600; }"
        "QLabel#emptyText { color: #75685a; font-size: 12px; }");
}
// A summary chip's title, and the dark text of values and pair details.
inline const QString evidence_chip_title = QStringLiteral("#7a6a56");
inline const QString evidence_value_text = QStringLiteral("#2d261f");
// Counts and notes beside the evidence.
inline const QString evidence_muted_text = QStringLiteral("#6b6259");
// Section headings of a pair's detail.
inline const QString evidence_heading = QStringLiteral("#F08204");
// Status lines and card titles of the components and themes views.
inline const QString matrix_status_text = QStringLiteral("#666");
// The chooser of matrix views: grey ground, white panel, and the panel's shadow.
inline QString matrix_chooser_sheet()
{
    return QStringLiteral("QDialog#matrixViewChooser { background: #f2f2f2; }"
                          "QFrame#chooserPanel { background: white; border: 1px solid #d9d9d9;"
                          " border-radius: 8px; }");
}
inline const QColor matrix_chooser_shadow {0, 0, 0, 75};
// The components view: its table, its detail panel, the focused column
// (filled and blank cells), blank cells elsewhere and their text.
inline QString components_table_sheet()
{
    return QStringLiteral("QTableView { background:#FFFFFF; alternate-background-color:#F6F6F6; "
                          "gridline-color:#D9D9D9; } QTableView::item { padding:6px; }");
}
inline QString components_detail_panel_sheet()
{
    return QStringLiteral(
        "QFrame#componentsDetailPanel { background:#FFFFFF; border:1px solid #D9D9D9; border-radius:4px; } "
        "QFrame#componentsDetailPanel QLabel { border:none; } "
        "QFrame#componentsDetailPanel QPlainTextEdit { background:#FFFFFF; border:1px solid #D9D9D9; }");
}
inline const QColor components_focus_background {0xFF, 0xF4, 0xDE};
inline const QColor components_focus_blank_background {0xFF, 0xF9, 0xEE};
inline const QColor components_blank_background {0xFA, 0xFA, 0xFA};
inline const QColor components_blank_text {0x8A, 0x8A, 0x8A};
// The themes view's ground, and the marker behind a concept search's matches.
inline QString theme_dialog_sheet()
{
    return QStringLiteral("QDialog#themeMatrixDialog { background:#F3F3F3; border:1px solid #B5B5B5; }");
}
inline const QString theme_match_highlight = QStringLiteral("#fff59d");

} // namespace pelorin::ui::style
