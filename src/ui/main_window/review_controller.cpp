/*
 * Runs the library's write workflows for the main window: reviewing one PDF, moving an article to
 * the trash, replacing an attached PDF, and reviewing many PDFs or an imported reference library
 * through a review queue. Each public entry point refuses in a read-only library and runs its body
 * inside guarded_call. A single review is a strict chain: key check, file choice, duplicate and
 * size checks, page extraction on a worker, model analysis, then a save that repeats the duplicate
 * check and can be retried, and finally a reload and the details view. Batch work goes through
 * start_queue, which keeps one queue window pointer, while raise_running_queue brings a running
 * queue forward instead of starting another.
 */
#include "main_window/review_controller.h"

#include "ai/ai_handler.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "common/file_dialog_helper.h"
#include "common/guarded_call.h"
#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "common/read_only_guard.h"
#include "common/worker_wait.h"
#include "config/app_settings.h"
#include "embeddings/recommendation_engine.h"
#include "import/reference_import_dialog.h"
#include "library/duplicate_check.h"
#include "main_window/api_key_reminder.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "pdf/pdf_handler.h"
#include "review/pdf_pile.h"
#include "review/review_queue.h"
#include "review/review_record.h"
#include "review_progress.h"
#include "review_queue/review_queue_window.h"
#include "store/article.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "store/session.h"
#include "store/trash.h"
#include "trash/trash_dialog.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>

#include <memory>

namespace pelorin::ui {
namespace {

// The single-review, multi-file and replace-PDF dialogs all use this filter.
const QString PDF_FILTER = QStringLiteral("PDF Files (*.pdf)");

// Runs the analysis on a worker thread while the interface keeps processing
// events; an exception of the analysis is raised here.
ArticleAnalysis runAnalysisOnWorker(const QString &text, const QString &model)
{
    ArticleAnalysis analysis;
    // The lambda captures by reference. The analysis is written on the worker and read only after
    // run_on_worker_serving_events returns.
    run_on_worker_serving_events([&] { analysis = analyze_text_with_gpt(text, model); });
    return analysis;
}

} // namespace

// The controller is a child of the window, so Qt deletes it together with the window.
ReviewController::ReviewController(PelorinApp *window)
    : QObject(window)
    , m_window(window)
{
}

void ReviewController::review_article()
{
    if (refuse_when_read_only(m_window))
        return;
    // The workers serve events while they run, so Review Article can be triggered again
    // mid-review. This flag makes the second call return at once.
    if (m_reviewRunning) {
        log::info("A review is already running; the second request is ignored.");
        return;
    }
    m_reviewRunning = true;
    // The scope guard clears the flag on every exit: each early return and any exception that
    // leaves the lambda.
    const auto done = qScopeGuard([this] { m_reviewRunning = false; });
    guarded_call([this] {
        // Key check before anything else: a missing or rejected key stops here.
        const QString model = settings::AppSettings().current_model();
        try {
            validate_openai_key(model);
        } catch (const OpenAIAuthError &) {
            // The return value is not used here. Either way, this review stops.
            m_window->report_invalid_api_key();
            return;
        }

        settings::AppSettings store;
        // The dialog starts in the last folder used. The folder is stored only once a file is
        // chosen, so cancelling leaves it unchanged.
        const QString path
            = get_open_file(m_window, QStringLiteral("Select article to Upload"), PDF_FILTER, store.last_open_dir());
        if (path.isEmpty())
            return;
        store.set_last_open_dir(QFileInfo(path).absolutePath());

        // Duplicates are refused before any extraction or request. The file
        // is read on a worker while events are served: a hostile PDF can
        // take seconds before its read limits stop it.
        DuplicateKeys keys;
        run_on_worker_serving_events([&] { keys = read_duplicate_keys(path); });
        const DuplicateFinding duplicate = find_duplicate_in_library(keys);
        // A copy in the trash is tested before the generic duplicate check, so the user is offered
        // a restore instead of a plain refusal.
        if (duplicate.kind == DuplicateFinding::Kind::InTrash) {
            offer_restore_from_trash(duplicate);
            return;
        }
        // A finding that tests true here is a copy still in the library. It is reported with its
        // own title and message.
        if (duplicate) {
            Prompts::warning(m_window, duplicate_message_title(duplicate), duplicate_message(duplicate));
            return;
        }
        // A non-empty refusal text stops the review, and that text is shown as is.
        if (const QString refusal = pdf_storage_refusal(path); !refusal.isEmpty()) {
            Prompts::warning(m_window, QStringLiteral("PDF too large"), refusal);
            return;
        }

        ReviewProgress progress(m_window);
        // These three stages run back to back before any work begins, moving the bar to 10, then
        // 25, then 40.
        progress.stage(QStringLiteral("Reading article…"), 10);
        progress.stage(QStringLiteral("Processing article…"), 25);
        progress.stage(QStringLiteral("Extracting text from the article…"), 40);

        // Page by page: the pages go into the full-text index with the record.
        std::optional<QStringList> pages;
        run_on_worker_serving_events([&] { pages = extract_page_texts_from_pdf(path); });
        // When extraction fails, pages is empty. Otherwise the pages are joined with newlines into
        // one text, and a blank result, such as from a scanned PDF, stops before any model
        // request.
        const QString text = pages ? pages->join(QLatin1Char('\n')) : QString();
        if (text.trimmed().isEmpty()) {
            Prompts::warning(m_window, QStringLiteral("Error"),
                QStringLiteral("Could not extract text from the selected PDF.\n"
                               "It may be scanned/image-only."));
            return;
        }

        progress.stage(QStringLiteral("Analysing article…"));
        progress.set_text(QStringLiteral("Analysing article…"));
        // Busy mode is used because no percentage is known while the model runs. processEvents
        // paints the change before the worker starts.
        progress.set_busy(true);
        QCoreApplication::processEvents();

        ArticleDict article;
        try {
            // The model is read from settings again here. The authorisation error is caught first,
            // so a rejected key gets the key warning.
            article = runAnalysisOnWorker(text, settings::AppSettings().current_model()).article;
        } catch (const OpenAIAuthError &) {
            progress.close();
            m_window->report_invalid_api_key();
            return;
        } catch (const OpenAIError &e) {
            // A compatible server's model that cannot take the article, or
            // none chosen: its own message, nothing stored.
            progress.close();
            Prompts::warning(m_window, QStringLiteral("Review could not be completed"), e.text());
            return;
        }
        progress.set_busy(false);

        // A result that analysis_is_usable rejects is never saved. The user can only close the
        // prompt.
        if (!analysis_is_usable(article)) {
            Prompts::choose(m_window, QMessageBox::Warning, QStringLiteral("Review could not be completed"),
                QStringLiteral("The article could not be analysed reliably.\n"
                               "Please run 'Review Article' again or select another article."),
                {QStringLiteral("Close")});
            return;
        }

        progress.stage(QStringLiteral("Post-processing metadata…"), 70);
        // Every record saved here carries a flagged value, which is false unless the analysis set
        // one.
        if (!article.contains(QStringLiteral("flagged")))
            article.set(QStringLiteral("flagged"), false);
        progress.stage(QStringLiteral("Saving to database…"), 90);

        qint64 savedId = 0;
        // Someone else may have saved the same article meanwhile: the rules
        // apply once more inside the save, after any other save committed.
        DuplicateFinding saved_meanwhile;
        // The save calls still_new. It stores the finding, so the loop can tell a duplicate apart
        // from a failed save.
        const auto still_new = [&] {
            saved_meanwhile = find_duplicate_in_library(keys);
            return !saved_meanwhile;
        };
        // Each failed save ends either with the duplicate warning or with offer_save_again. Save
        // Again repeats the save with the same analysis and pages, so no new model request is
        // made.
        while (!save_review_and_attach(review_record_fields(article), path, &savedId, pages, still_new)) {
            if (saved_meanwhile) {
                Prompts::warning(
                    m_window, duplicate_message_title(saved_meanwhile), duplicate_message(saved_meanwhile));
                return;
            }
            // The analysis is paid for: while the library cannot be reached
            // (a server restarting, say) it is kept and can be saved again.
            if (!offer_save_again())
                return;
        }
        // Its vector for recommendations, computed in the background when the
        // model is present.
        embed_article_in_background(savedId);

        // The table is reloaded before the details are shown, so the new record is already listed.
        m_window->library_widget()->load_articles_from_db();

        ArticleDict shown = article;
        // The details dialog gets a copy without the pdf_data entry.
        shown.remove(QStringLiteral("pdf_data"));
        // On macOS the details dialog does not block, so the status below follows at once.
        // Elsewhere it follows when the dialog closes.
        m_window->show_article_details(shown);

        progress.set_text(QStringLiteral("Process complete!"));
        progress.set_value(100);
        // An article without a title is reported as "Untitled".
        const QString title = article.contains(QStringLiteral("title")) ? article.text(QStringLiteral("title"))
                                                                        : QStringLiteral("Untitled");
        m_window->library_widget()->set_status(QStringLiteral("Article '%1' added successfully.").arg(title));
    });
}

bool ReviewController::offer_save_again()
{
    const QString failed = QStringLiteral("Could not save the article.");
    // A save into a read-only library cannot succeed, so no retry is offered.
    if (library_is_read_only()) {
        Prompts::warning(
            m_window, QStringLiteral("Error"), failed + u' ' + QString::fromStdString(READ_ONLY_LIBRARY_MESSAGE));
        return false;
    }
    // Saving again helps when the library cannot be reached (a database
    // server stopped or restarting); any other failure is said as it is.
    const std::optional<QString> problem = library_unreachable_reason();
    // Without an unreachability reason, the failure is reported plainly and the analysis is
    // dropped.
    if (!problem) {
        Prompts::warning(m_window, QStringLiteral("Error"), failed);
        return false;
    }
    const QString text = failed + QStringLiteral("\n\n") + *problem
        + QStringLiteral("\n\nThe analysis is kept: you can save it again once the library can be reached.");
    // Returns true only when the first button, Save Again, is chosen.
    return Prompts::choose(m_window, QMessageBox::Warning, QStringLiteral("Error"), text,
               {QStringLiteral("Save Again"), QStringLiteral("Discard")}, 0, 1)
        == 0;
}

void ReviewController::delete_record()
{
    if (refuse_when_read_only(m_window))
        return;
    guarded_call([this] {
        // When nothing is selected, the user gets a warning and no exception is raised.
        const std::optional<JournalReview> record = m_window->library_widget()->selected_record();
        if (!record) {
            Prompts::warning(
                m_window, QStringLiteral("No Selection"), QStringLiteral("Please select a record to delete."));
            return;
        }
        // The confirmation defaults to No, so accepting the default keeps the article.
        const auto answer = Prompts::question(m_window, QStringLiteral("Confirm Delete"),
            QStringLiteral("Are you sure you want to delete the article:\n\n'%1'?").arg(record->title),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // The article waits in the trash (File > Trash…) until deleted for good.
        const bool deleted = move_review_to_trash(record->id);
        // The table is reloaded even when the move failed, so it matches the library either way.
        // Only success is announced.
        m_window->library_widget()->load_articles_from_db();
        if (deleted)
            Prompts::information(m_window, QStringLiteral("Deleted"), QStringLiteral("The article was deleted."));
    });
}

void ReviewController::offer_restore_from_trash(const DuplicateFinding &finding)
{
    // Here Yes is the default, since the user is reviewing this article again.
    const auto answer = Prompts::question(m_window, QStringLiteral("Article in Trash"),
        QStringLiteral("This article is in the trash:\n\n'%1'\n\nRestore it instead of reviewing it again?")
            .arg(finding.trashed_title),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return;
    // When the restore fails, nothing is reloaded or reported here.
    if (!restore_trashed_article(m_window, finding.trashed_id))
        return;
    m_window->library_widget()->load_articles_from_db();
    m_window->library_widget()->set_status(
        QStringLiteral("Article '%1' restored from the trash.").arg(finding.trashed_title));
}

void ReviewController::replace_pdf()
{
    if (refuse_when_read_only(m_window))
        return;
    guarded_call([this] {
        const std::optional<JournalReview> record = m_window->library_widget()->selected_record();
        if (!record) {
            Prompts::warning(
                m_window, QStringLiteral("No Selection"), QStringLiteral("Please select a journal entry first."));
            return;
        }
        // Confirmation is asked only when a PDF is already attached. A record without one goes
        // straight to the file dialog.
        if (record->has_pdf()) {
            const auto answer = Prompts::question(m_window, QStringLiteral("Replace PDF"),
                QStringLiteral("A PDF is already attached to '%1'. Do you want to replace it?").arg(record->title),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return;
        }
        // Unlike the review, this dialog neither starts in nor updates the last-open folder.
        const QString path = get_file_dialog(m_window, QStringLiteral("Select PDF to Replace"), PDF_FILTER);
        if (path.isEmpty())
            return;
        if (const QString refusal = pdf_storage_refusal(path); !refusal.isEmpty()) {
            Prompts::warning(m_window, QStringLiteral("Replace PDF"), refusal);
            return;
        }
        // The new PDF's pages enter the full-text index with the change;
        // when it cannot be read the background indexer records why.
        std::optional<QStringList> pages;
        // Extraction may fail and leave pages empty. The attach still goes ahead with the file.
        run_on_worker_serving_events([&] { pages = extract_page_texts_from_pdf(path); });
        // On success, the record's recommendation vector is computed again for the new content.
        if (attach_pdf_to_record(record->id, path, pages)) {
            embed_article_in_background(record->id);
            m_window->library_widget()->set_status(
                QStringLiteral("PDF for '%1' has been replaced.").arg(record->title));
            Prompts::information(
                m_window, QStringLiteral("Success"), QStringLiteral("The PDF has been successfully replaced."));
        } else {
            Prompts::warning(m_window, QStringLiteral("Replace PDF"),
                QStringLiteral("The PDF could not be replaced.\nThe file may be unreadable, or its content is "
                               "already attached to another article."));
        }
        // The table is reloaded after both outcomes, so it shows the stored state.
        m_window->library_widget()->load_articles_from_db();
    });
}

ReviewController::~ReviewController() = default;

ReviewQueueWindow *ReviewController::review_queue_window() const
{
    return m_queueWindow;
}

QStringList ReviewController::choose_pdf_pile()
{
    const QString title = QStringLiteral("Review Multiple Articles");
    // Choice 0 picks files and choice 1 picks a folder. Any other answer, such as Cancel, returns
    // an empty list, so the caller starts nothing.
    const int choice = Prompts::choose(m_window, QMessageBox::Question, title,
        QStringLiteral("Review the PDF files you choose, or every PDF in a folder and its subfolders?"),
        {QStringLiteral("Choose Files…"), QStringLiteral("Choose Folder…"), QStringLiteral("Cancel")}, 0, 2);
    settings::AppSettings store;
    QStringList paths;
    if (choice == 0) {
        paths = Prompts::open_file_names(
            m_window, QStringLiteral("Select articles to Upload"), store.last_open_dir(), PDF_FILTER);
        if (paths.isEmpty())
            return {};
        // The folder of the first chosen file becomes the next starting folder.
        store.set_last_open_dir(QFileInfo(paths.first()).absolutePath());
        paths = sorted_pdf_paths(paths);
    } else if (choice == 1) {
        const QString folder = Prompts::existing_directory(
            m_window, QStringLiteral("Select a folder of articles"), store.last_open_dir());
        if (folder.isEmpty())
            return {};
        store.set_last_open_dir(QDir(folder).absolutePath());
        // When the folder holds no PDFs, the user is told, and the empty list is returned, so no
        // queue starts.
        paths = pdf_files_in_folder(folder);
        if (paths.isEmpty())
            Prompts::information(m_window, title, QStringLiteral("No PDF files were found in the chosen folder."));
    }
    return paths;
}

void ReviewController::review_multiple_articles()
{
    if (refuse_when_read_only(m_window))
        return;
    guarded_call([this] {
        // A running queue is brought forward instead of starting a second one, before the key
        // check or any dialog.
        if (raise_running_queue())
            return;

        // One key check for the whole pile.
        const QString model = settings::AppSettings().current_model();
        try {
            // One key check covers the whole pile, and a bad key is reported before the user picks
            // any files.
            validate_openai_key(model);
        } catch (const OpenAIAuthError &) {
            m_window->report_invalid_api_key();
            return;
        }

        const QStringList paths = choose_pdf_pile();
        if (paths.isEmpty())
            return;

        // Curated fields and not-queued lines come only from a reference import, so both are empty
        // here.
        start_queue(paths, model, {}, {});
    });
}

bool ReviewController::raise_running_queue()
{
    // Returns false when there is no window, the window has no queue, or the queue has finished. A
    // finished queue's window is left as it is.
    if (!m_queueWindow || !m_queueWindow->queue() || !m_queueWindow->queue()->is_running())
        return false;
    m_queueWindow->show();
    m_queueWindow->raise();
    m_queueWindow->activateWindow();
    return true;
}

void ReviewController::start_queue(
    const QStringList &paths, const QString &model, const QList<CuratedFields> &curated, const QStringList &not_queued)
{
    // Callers bring a running queue forward first, so only a finished queue's window is closed
    // here before the pointer is replaced.
    if (m_queueWindow)
        m_queueWindow->close(); // a finished queue: its window makes room
    ReviewQueueOptions options;
    options.model = model;
    auto *queue = new ReviewQueue(paths, options);
    queue->set_curated_fields(curated);
    queue->set_not_queued(not_queued);
    // These connections use m_window as their context, so Qt drops them when the window is
    // destroyed.
    connect(queue, &ReviewQueue::article_added, m_window, [this](qint64 record_id) {
        // Its vector for recommendations, as after a single review.
        embed_article_in_background(record_id);
        m_window->library_widget()->load_articles_from_db();
    });
    // Queued: the warning is modal and must not run inside the queue's
    // own handling of the answer. It belongs to the queue window, which is
    // in front.
    connect(
        queue, &ReviewQueue::key_rejected, m_window,
        [this] {
            // The main window is used when no queue window exists at the moment the queued call
            // runs.
            QWidget *front = m_queueWindow ? static_cast<QWidget *>(m_queueWindow) : m_window;
            front->raise();
            front->activateWindow();
            show_api_key_invalid_dialog(front, [this] { m_window->open_settings_dialog(); });
        },
        Qt::QueuedConnection);
    connect(queue, &ReviewQueue::finished, m_window, [this, queue] {
        // When the queue finishes, its summary goes to the library's status label.
        m_window->library_widget()->set_status(QStringLiteral("Review queue: ") + queue->summary_text());
    });
    m_queueWindow = new ReviewQueueWindow(queue, m_window);
    m_queueWindow->show();
    // The queue starts only after its window is shown and every connection exists, so no signal is
    // missed.
    queue->start();
}

void ReviewController::import_reference_library()
{
    if (refuse_when_read_only(m_window))
        return;
    guarded_call([this] {
        if (raise_running_queue())
            return;
        settings::AppSettings store;
        const QString path
            = Prompts::open_file_name(m_window, QStringLiteral("Import from Reference Manager"), store.last_open_dir(),
                QStringLiteral("Reference libraries (*.bib *.ris zotero.sqlite);;BibTeX (*.bib);;RIS (*.ris);;"
                               "Zotero data folder (zotero.sqlite)"));
        if (path.isEmpty())
            return;
        store.set_last_open_dir(QFileInfo(path).absolutePath());

        // Nothing is sent before the user has seen what the library holds
        // and confirmed.
        struct Chosen
        {
            QStringList paths;
            QList<CuratedFields> curated;
            QStringList notQueued;
        };
        // The choices are shared, so the accepted handler and the completion callback both see
        // them after this function has returned.
        auto chosen = std::make_shared<Chosen>();
        show_dialog_with_overlay(
            m_window,
            [this, path, chosen] {
                auto *dialog = new ReferenceImportDialog(path, m_window);
                // The dialog's results are copied on acceptance, while the dialog still exists.
                // The completion callback reads them later.
                connect(dialog, &QDialog::accepted, dialog, [dialog, chosen] {
                    *chosen = {dialog->pdf_paths(), dialog->curated_fields(), dialog->not_imported_lines()};
                });
                return dialog;
            },
            OverlayOptions {},
            [this, chosen](int outcome) {
                // An accepted import with no PDFs to review starts nothing.
                if (outcome == QDialog::Accepted && !chosen->paths.isEmpty())
                    guarded_call([this, chosen] { start_import(chosen->paths, chosen->curated, chosen->notQueued); });
            });
    });
}

void ReviewController::start_import(
    const QStringList &paths, const QList<CuratedFields> &curated, const QStringList &not_queued)
{
    // Checked again because a queue may have started while the import dialog was open.
    if (raise_running_queue())
        return;
    const QString model = settings::AppSettings().current_model();
    try {
        // The key is checked only after the user has confirmed the import.
        validate_openai_key(model);
    } catch (const OpenAIAuthError &) {
        m_window->report_invalid_api_key();
        return;
    }
    start_queue(paths, model, curated, not_queued);
}

} // namespace pelorin::ui
