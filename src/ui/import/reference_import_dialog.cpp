/*
 * Runs the library scan on a pool thread and watches it from the GUI thread with a 50 ms timer.
 * The worker fills a shared Scan (total, done, then listing or error) and sets finished last.
 * poll() copies the counters into the progress bar until finished is set, then show_result() fills
 * the summary, the list of entries left out and the Import button, once. Every query method reads
 * through listing(), which gives an empty listing until the scan has finished, so calling them
 * early is harmless. Cancel and the destructor only raise the cancel flag; the worker holds its
 * own reference to Scan and ends on its own.
 */
#include "import/reference_import_dialog.h"

#include "util/log.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <mutex>

namespace pelorin::ui {

// What the worker and the dialog share. The worker keeps its own reference,
// so a dialog closed mid-scan never leaves it writing into freed memory.
struct ReferenceImportDialog::Scan
{
    // Raised by reject() or the destructor, and handed to list_import by address.
    std::atomic<bool> cancel {false};
    // Stored by the worker only after listing or error is written; readers test it before touching
    // either field.
    std::atomic<bool> finished {false};
    std::atomic<int> done {0};
    // Stays 0 until the library is parsed, which keeps the progress bar in its busy state.
    std::atomic<int> total {0};
    ImportListing listing; // written by the worker before finished
    // The message of an exception thrown while reading or listing; empty when the scan succeeded.
    QString error;
};

ReferenceImportDialog::ReferenceImportDialog(const QString &library_path, QWidget *parent)
    : QDialog(parent)
    , m_scan(std::make_shared<Scan>())
{
    setWindowTitle(QStringLiteral("Import from Reference Manager"));
    setObjectName(QStringLiteral("reference_import_dialog"));
    resize(560, 420);
    auto *layout = new QVBoxLayout(this);
    auto *source = new QLabel(QStringLiteral("Library: %1").arg(QFileInfo(library_path).absoluteFilePath()));
    source->setWordWrap(true);
    source->setTextFormat(Qt::PlainText);
    layout->addWidget(source);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("import_progress"));
    // A 0..0 range shows a busy indicator until poll() learns how many entries there are.
    m_progress->setRange(0, 0);
    m_progress->setFormat(QStringLiteral("Reading the library…"));
    m_progress->setTextVisible(true);
    layout->addWidget(m_progress);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("import_summary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_details = new QPlainTextEdit;
    m_details->setObjectName(QStringLiteral("import_details"));
    m_details->setReadOnly(true);
    m_details->setPlaceholderText(QStringLiteral("Entries that will not be imported are listed here."));
    layout->addWidget(m_details, 1);
    auto *buttons = new QDialogButtonBox;
    // Disabled until show_result() finds at least one PDF to import; the label gets the real count
    // then.
    m_import = buttons->addButton(QStringLiteral("Import 0 Articles"), QDialogButtonBox::AcceptRole);
    m_import->setObjectName(QStringLiteral("import_button"));
    m_import->setEnabled(false);
    m_cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("cancel_button"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Goes to the override, not QDialog::reject, so Cancel also raises the cancel flag.
    connect(buttons, &QDialogButtonBox::rejected, this, &ReferenceImportDialog::reject);
    layout->addWidget(buttons);

    // The lambda captures this copy, so Scan stays alive even if the dialog is destroyed before
    // the worker ends.
    const std::shared_ptr<Scan> scan = m_scan;
    (void)QtConcurrent::run([scan, library_path] {
        try {
            const ImportParse parse = read_reference_library(library_path);
            // Stored before the listing starts, so poll() can switch the bar from busy to a count.
            scan->total.store(static_cast<int>(parse.entries.size()));
            scan->listing = list_import(
                parse, [scan](int done, int) { scan->done.store(done); }, &scan->cancel);
        } catch (const std::exception &e) {
            // Any exception ends the scan with its message; finished is still set below, so poll()
            // stops either way.
            scan->error = QString::fromUtf8(e.what());
        }
        // A sequentially consistent store after the plain writes, so a reader that loads true also
        // sees listing and error.
        scan->finished.store(true);
    });
    m_timer = new QTimer(this);
    // Polls every 50 ms, which is how the progress bar follows the worker's counters.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &ReferenceImportDialog::poll);
    m_timer->start();
}

ReferenceImportDialog::~ReferenceImportDialog()
{
    // Only asks the worker to stop. It does not wait, and the worker's own reference keeps Scan
    // valid.
    m_scan->cancel.store(true);
}

bool ReferenceImportDialog::scan_finished() const
{
    return m_scan->finished.load();
}

const ImportListing &ReferenceImportDialog::listing() const
{
    // Returned while the scan runs, so no caller reads a listing the worker is still writing.
    static const ImportListing empty;
    return scan_finished() ? m_scan->listing : empty;
}

QStringList ReferenceImportDialog::pdf_paths() const
{
    QStringList paths;
    for (const ImportCandidate &candidate : listing().candidates) {
        // A candidate is imported only when it has a PDF and no match in the library.
        // curated_fields() applies the same test in the same order, so both lists line up index by
        // index.
        if (!candidate.pdf_path.isEmpty() && candidate.in_library.isEmpty())
            paths << candidate.pdf_path;
    }
    return paths;
}

QList<CuratedFields> ReferenceImportDialog::curated_fields() const
{
    QList<CuratedFields> fields;
    for (const ImportCandidate &candidate : listing().candidates) {
        if (candidate.pdf_path.isEmpty() || !candidate.in_library.isEmpty())
            continue;
        const ImportEntry &entry = candidate.entry;
        fields.append({entry.title, entry.authors, entry.year, entry.journal, entry.doi});
    }
    return fields;
}

QStringList ReferenceImportDialog::not_imported_lines() const
{
    QStringList lines;
    for (const ImportProblem &problem : listing().problems)
        lines << import_problem_line(problem);
    // Problems come first, then candidates with a skip reason, then those already in the library.
    for (const ImportCandidate &candidate : listing().candidates) {
        if (!candidate.skip_reason.isEmpty()) {
            lines << import_skip_line(candidate);
        } else if (!candidate.in_library.isEmpty()) {
            ImportCandidate shown = candidate;
            // A copy gets the library match as its reason so import_skip_line formats it like any
            // other skip; simplified() folds line breaks in the match to single spaces.
            shown.skip_reason = QStringLiteral("already in the library (%1)").arg(candidate.in_library.simplified());
            lines << import_skip_line(shown);
        }
    }
    return lines;
}

QString ReferenceImportDialog::summary_text() const
{
    const ImportListing &found = listing();
    // Unreadable entries count as entries and as without a PDF. Example: 10 candidates and 2
    // problems give "Entries: 12", and "Without a PDF" is the candidates' own count plus 2.
    QString text = QStringLiteral("Entries: %1\nWith a readable PDF: %2\nWithout a PDF: %3\nAlready in the library: %4")
                       .arg(found.candidates.size() + found.problems.size())
                       .arg(found.with_pdf())
                       .arg(found.without_pdf() + found.problems.size())
                       .arg(found.already_in_library());
    if (!found.problems.isEmpty())
        text += QStringLiteral("\nEntries that could not be read: %1").arg(found.problems.size());
    return text;
}

void ReferenceImportDialog::reject()
{
    m_scan->cancel.store(true);
    QDialog::reject();
}

void ReferenceImportDialog::poll()
{
    if (!scan_finished()) {
        // total stays 0 until the library is parsed; the bar keeps its busy state until then.
        const int total = m_scan->total.load();
        if (total > 0) {
            m_progress->setRange(0, total);
            m_progress->setValue(m_scan->done.load());
            m_progress->setFormat(QStringLiteral("Scanning %1 of %2 entries…").arg(m_scan->done.load()).arg(total));
        }
        return;
    }
    m_timer->stop();
    show_result();
}

void ReferenceImportDialog::show_result()
{
    // Guards against showing the result twice.
    if (m_shown)
        return;
    m_shown = true;
    m_progress->hide();
    // On an error only the message is shown; the Import button stays disabled with its initial
    // label.
    if (!m_scan->error.isEmpty()) {
        log::warning("Import: %s", {m_scan->error});
        m_summary->setText(m_scan->error);
        return;
    }
    m_summary->setText(summary_text());
    m_details->setPlainText(not_imported_lines().join(u'\n'));
    const int count = static_cast<int>(pdf_paths().size());
    m_import->setText(
        QStringLiteral("Import %1 Article%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s")));
    m_import->setEnabled(count > 0);
    if (count > 0) {
        // Made the default and focused so Return starts the import.
        m_import->setDefault(true);
        m_import->setFocus();
    }
}

} // namespace pelorin::ui
