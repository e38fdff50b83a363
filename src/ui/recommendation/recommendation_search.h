#pragma once

#include "store/article.h"

#include <QList>
#include <QString>

class QWidget;

namespace pelorin::ui {

class RecommendationInputDialog;

// The "Recommend Citation(s)" command: asks for a passage through the
// overlay presenter and runs the search for it (on macOS once the dialog is
// accepted). articles is the main window's list of all loaded records; it
// must outlive the dialog. The vectors computed by a search are stored in
// the library database.
void show_recommendations_dialog(QWidget *main_window, const QList<JournalReview> &articles);

// Runs the search for an accepted input dialog's text: a busy window while a
// one-thread worker ranks a copy of articles, then the results dialog. An
// empty query does nothing; an empty library and a failed search are
// reported in message boxes; a cancelled search shows nothing more. Only one
// search runs at a time: a call while one runs does nothing.
void run_recommendations_from_dialog(
    QWidget *main_window, const RecommendationInputDialog &dialog, const QList<JournalReview> &articles);
void run_recommendations(QWidget *main_window, const QString &query, const QList<JournalReview> &articles);

// True while a search runs.
bool recommendation_search_running();

} // namespace pelorin::ui
