#pragma once

#include "import/import_scan.h"
#include "review/curated_fields.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace pelorin::ui {

// "Import from Reference Manager": reads a .bib, .ris or Zotero library on a
// worker thread with a count of the entries looked at, then lists what it
// found (entries, those with a readable PDF, those without, those already in
// the library, and why each one left out is left out) with "Import n
// Articles" and "Cancel". Nothing is sent anywhere from here: accepting
// only tells the caller what to queue.
class ReferenceImportDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReferenceImportDialog)

public:
    ReferenceImportDialog(const QString &library_path, QWidget *parent = nullptr);
    ~ReferenceImportDialog() override;

    bool scan_finished() const;
    const ImportListing &listing() const;
    // The PDFs to review, with the fields curated for each.
    QStringList pdf_paths() const;
    QList<CuratedFields> curated_fields() const;
    // One line for every entry that will not be reviewed, with the reason.
    QStringList not_imported_lines() const;
    QString summary_text() const;

    void reject() override;

private:
    struct Scan;

    void poll();
    void show_result();

    std::shared_ptr<Scan> m_scan;
    QTimer *m_timer = nullptr;
    QLabel *m_summary = nullptr;
    QProgressBar *m_progress = nullptr;
    QPlainTextEdit *m_details = nullptr;
    QPushButton *m_import = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_shown = false;
};

} // namespace pelorin::ui
