#pragma once

#include "store/article.h"

#include <QList>
#include <QString>

class QWidget;

namespace pelorin {

class RecommendationInputDialog;

// The "Recommend Citation(s)" command: asks for a passage through the
// overlay presenter and runs the search for it (on macOS once the dialog is
// accepted). articles is the main window's list of all loaded records; the
// vectors computed by the search are attached to it.
void show_recommendations_dialog(QWidget *main_window, QList<JournalReview> &articles, const QString &overlay_mode);

// Runs the search for an accepted input dialog's text: a busy window while a
// one-thread worker ranks a copy of articles, then the results dialog. An
// empty query does nothing; an empty library and a failed search are
// reported in message boxes.
void run_recommendations_from_dialog(QWidget *main_window, const RecommendationInputDialog &dialog,
                                     QList<JournalReview> &articles, const QString &overlay_mode);
void run_recommendations(QWidget *main_window, const QString &query, QList<JournalReview> &articles,
                         const QString &overlay_mode);

} // namespace pelorin
