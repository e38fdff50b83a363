#pragma once

#include "store/article.h"

class QWidget;

// Entry points of the notes and writing aids, for the main window's menu
// actions and the article details' "Notes" button.
namespace pelorin::ui {

class NotesEditor;
class NotesManagerWindow;

// A new notes manager window with the main window as parent, shown. Every
// call opens a further window.
NotesManagerWindow *open_notes_manager(QWidget *main_window);

// Asks which notebook to open for an article (the selector dialog on macOS,
// an editable list prompt elsewhere) and opens its editor with the article,
// so that citations of it can be inserted. parent is the details view that
// asks (or none: then the open details view on macOS, else the main window).
// Returns the editor (the main window keeps the last one), or nullptr when
// the user cancelled or the notebook could not be read.
NotesEditor *open_notes_for_article(
    const ArticleDict &article, QWidget *parent, QWidget *main_window, QWidget *active_details_view = nullptr);

// The paraphrase tool over the main window, with the main window's current
// model, through the overlay presenter in the configured overlay mode.
void open_paraphrase_tool(QWidget *main_window);

// The declaration of AI use over the main window, the same way.
void open_ai_declaration(QWidget *main_window);

} // namespace pelorin::ui
