#pragma once

#include "store/article.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace pelorin::ui {

// Shows a text in the main window's status label.
using StatusSetter = std::function<void(const QString &)>;

// The Tools menu's exports of the visible articles, in table order. Each one
// tells the user when nothing is visible, asks for a file (proposing
// "pelorin_library.ris" or "pelorin_library.bib" in the home folder; the
// extension is added when the chosen name has none, asking before an existing
// file of that name is replaced), writes it atomically,
// reports a failure in a warning with the reason and a success through
// set_status. Returns whether a file was written.
bool export_ris(QWidget *parent, const QList<JournalReview> &visible, const StatusSetter &set_status);
bool export_bibtex(QWidget *parent, const QList<JournalReview> &visible, const StatusSetter &set_status);

} // namespace pelorin::ui
