/*
 * Implements both exports through one routine driven by a format table. Each format supplies the
 * dialog caption, the proposed file name, the filter, the suffix and the writer function.
 * run_export checks that articles are visible and asks for a path. It adds the suffix when the
 * name has none, asking again before replacing a file. It then writes under a wait cursor and
 * reports a failure through a warning or a success through the status setter.
 */
#include "export/export_actions.h"

#include "common/prompts.h"
#include "common/wait_cursor.h"
#include "export/bibtex_writer.h"
#include "export/ris_writer.h"
#include "util/log.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <exception>

namespace pelorin::ui {

namespace {

// One export format; write receives the path, the articles and the resolver of stored PDF files.
struct ExportFormat
{
    const char *caption;
    const char *file_name;
    const char *filter;
    const char *suffix;
    void (*write)(const QString &, const QList<JournalReview> &, const PdfLinkResolver &);
};

const ExportFormat RIS_FORMAT {
    "Export for EndNote (RIS)", "pelorin_library.ris", "RIS files (*.ris)", "ris", &ris::write_ris_file};
const ExportFormat BIBTEX_FORMAT {
    "Export BibTeX", "pelorin_library.bib", "BibTeX files (*.bib)", "bib", &bibtex::write_bibtex_file};

QString exported_text(qsizetype n)
{
    return QStringLiteral("Exported %1 articles.").arg(n);
}

bool run_export(
    const ExportFormat &format, QWidget *parent, const QList<JournalReview> &visible, const StatusSetter &set_status)
{
    const QString title = QStringLiteral("Export");
    if (visible.isEmpty()) {
        Prompts::information(parent, title, QStringLiteral("No articles are currently visible to export."));
        return false;
    }

    // The proposed path is the format's default file name inside the home directory.
    const QString proposed = QDir::home().filePath(QString::fromLatin1(format.file_name));
    QString path = Prompts::save_file_name(
        parent, QString::fromLatin1(format.caption), proposed, QString::fromLatin1(format.filter));
    if (path.isEmpty())
        return false;
    // Choosing "refs" for RIS writes "refs.ris"; a name such as "refs.txt" keeps its own suffix
    // and gets no second prompt here.
    if (QFileInfo(path).suffix().isEmpty()) {
        // The dialog asked about replacing the name as typed, not this one.
        path += u'.' + QLatin1StringView(format.suffix);
        if (QFileInfo::exists(path)
            && Prompts::question(parent, title,
                   QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes)
            return false;
    }

    try {
        // The wait cursor is restored when the try block ends, so it is gone before any warning
        // appears.
        const WaitCursor wait;
        format.write(path, visible, stored_pdf_file);
    } catch (const std::exception &e) {
        log::exception("Export to %s failed", e, {path});
        Prompts::warning(parent, title,
            QStringLiteral("Could not write %1:\n%2").arg(QDir::toNativeSeparators(path), QString::fromUtf8(e.what())));
        return false;
    }
    log::info("Exported %s articles to %s", {visible.size(), path});
    // set_status may be empty; the status then stays as it was.
    if (set_status)
        set_status(exported_text(visible.size()));
    return true;
}

} // namespace

bool export_ris(QWidget *parent, const QList<JournalReview> &visible, const StatusSetter &set_status)
{
    return run_export(RIS_FORMAT, parent, visible, set_status);
}

bool export_bibtex(QWidget *parent, const QList<JournalReview> &visible, const StatusSetter &set_status)
{
    return run_export(BIBTEX_FORMAT, parent, visible, set_status);
}

} // namespace pelorin::ui
