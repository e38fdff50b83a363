// Review, delete and replace-PDF workflows of the main window.
#include "main_window.h"

#include "ai/ai_handler.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "common/file_dialog_helper.h"
#include "common/prompts.h"
#include "common/worker_wait.h"
#include "config/app_settings.h"
#include "pdf/pdf_handler.h"
#include "review_progress.h"
#include "store/article.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace pelorin {
namespace {

using ui::Prompts;

const QString PDF_FILTER = QStringLiteral("PDF Files (*.pdf)");

// Runs the analysis on a worker thread while the interface keeps processing
// events; an exception of the analysis is raised here.
ArticleAnalysis runAnalysisOnWorker(const QString &text, const QString &model)
{
    ArticleAnalysis analysis;
    // The result is written into the local through the reference capture and returned once the
    // call comes back.
    run_on_worker_serving_events([&] { analysis = analyze_text_with_gpt(text, model); });
    return analysis;
}

// The folder the review's file dialog starts in.
QString reviewStartDir(QSettings &store)
{
    const QString fallback = settings::default_last_open_dir();
    const QString stored = store.value(settings::KEY_LAST_OPEN_DIR, fallback).toString();
    // Example: a stored folder that has since been deleted or renamed fails isDir, so the dialog
    // opens in the default folder instead.
    return !stored.isEmpty() && QFileInfo(stored).isDir() ? stored : fallback;
}

// What a review stores: the twelve review fields and the flag. Any other key
// the service returned stays in the analysis (the details view reads some of
// them) but is not stored, since the record has no column for it.
ArticleDict storedFields(const ArticleDict &analysis)
{
    ArticleDict stored;
    QStringList dropped;
    for (const auto &[key, value] : analysis.items()) {
        // Any key outside REVIEW_KEYS, other than flagged, is only collected so that its name can
        // be logged at debug level.
        if (REVIEW_KEYS.contains(key) || key == u"flagged")
            stored.set(key, value);
        else
            dropped.append(key);
    }
    if (!dropped.isEmpty())
        log::debug("Analysis keys not stored: %s", {dropped.join(QStringLiteral(", "))});
    return stored;
}

bool referenceHoldsDoi(const QList<JournalReview> &records, const QString &doi)
{
    for (const JournalReview &record : records) {
        // The match is a substring test on the lower-cased reference, so a reference that embeds
        // the DOI inside a link, in any letter case, counts. The caller must pass the DOI
        // lower-cased, or its upper-case letters never match. A record without a reference is
        // compared as an empty string.
        if (record.reference.value_or(QString()).toLower().contains(doi))
            return true;
    }
    return false;
}

} // namespace

void PelorinApp::review_article()
{
    try {
        // Key check before anything else: a missing or rejected key stops here.
        const QString model = current_gpt_model();
        // Only OpenAIAuthError is handled here. Any other exception from the check reaches the
        // outer handler and is only logged.
        try {
            validate_openai_key(model);
        } catch (const OpenAIAuthError &) {
            _show_api_key_invalid_dialog();
            return;
        }

        const std::unique_ptr<QSettings> store = settings::open();
        const QString path
            = get_open_file(this, QStringLiteral("Select article to Upload"), PDF_FILTER, reviewStartDir(*store));
        if (path.isEmpty())
            return;
        // The folder is remembered as soon as a file is picked, even if the review later stops as
        // a duplicate or fails.
        store->setValue(settings::KEY_LAST_OPEN_DIR, QFileInfo(path).absolutePath());
        store->sync();

        // Duplicates are refused before any extraction or request: digest,
        // legacy inline copies, the title guess, then the DOI.
        const QString digest = _hash_file(path);
        const auto duplicateArticle = [this] {
            Prompts::warning(this, QStringLiteral("Duplicate Article"),
                QStringLiteral("This exact article is already in your library."));
        };
        if (get_review_by_sha256(digest)) {
            duplicateArticle();
            return;
        }
        if (find_legacy_blob_duplicate(digest, QFileInfo(path).size())) {
            duplicateArticle();
            return;
        }
        const QString titleGuess = extract_title_from_pdf(path);
        // A PDF whose title cannot be guessed skips the title check and goes on to the DOI check.
        if (!titleGuess.isEmpty() && get_review_by_title(titleGuess)) {
            Prompts::warning(this, QStringLiteral("Duplicate Article"),
                QStringLiteral("An article with the title '%1' already exists.").arg(titleGuess));
            return;
        }
        // Only the first two pages are searched for a DOI. The DOI is trimmed and lower-cased for
        // the comparison, but the warning shows it as it was found.
        const QString doi = extract_doi_from_text(extract_text_first_pages(path, 2));
        if (!doi.isEmpty() && referenceHoldsDoi(get_all_reviews(), doi.trimmed().toLower())) {
            Prompts::warning(this, QStringLiteral("Duplicate DOI"),
                QStringLiteral("This DOI already exists in your library:\n%1").arg(doi));
            return;
        }

        ReviewProgress progress(this);
        // The first three stages are set one after another before any work is done, so the bar
        // jumps to 40 while the text is extracted.
        progress.stage(QStringLiteral("Reading article…"), 10);
        progress.stage(QStringLiteral("Processing article…"), 25);
        progress.stage(QStringLiteral("Extracting text from the article…"), 40);

        const QString text = extract_text_from_pdf(path);
        if (text.trimmed().isEmpty()) {
            Prompts::warning(this, QStringLiteral("Error"),
                QStringLiteral("Could not extract text from the selected PDF.\n"
                               "It may be scanned/image-only."));
            return;
        }

        progress.stage(QStringLiteral("Analysing article…"));
        progress.set_text(QStringLiteral("Analysing article…"));
        progress.set_busy(true);
        // processEvents lets the busy state and the new text be painted before the long analysis
        // starts.
        QCoreApplication::processEvents();

        ArticleDict article;
        try {
            article = runAnalysisOnWorker(text, current_gpt_model()).article;
        } catch (const OpenAIAuthError &) {
            // The progress window is closed before the key dialog opens, and the review ends
            // without storing anything.
            progress.close();
            _show_api_key_invalid_dialog();
            return;
        }
        progress.set_busy(false);

        // A result with no title counts as a failed analysis, so nothing half-filled reaches the
        // library.
        if (article.isEmpty() || article.text(QStringLiteral("title")).trimmed().isEmpty()) {
            Prompts::choose(this, QMessageBox::Warning, QStringLiteral("Review could not be completed"),
                QStringLiteral("The article could not be analysed reliably.\n"
                               "Please run 'Review Article' again or select another article."),
                {QStringLiteral("Close")});
            return;
        }

        progress.stage(QStringLiteral("Post-processing metadata…"), 70);
        // A missing flag is stored as false, so every new record has the field set.
        if (!article.contains(QStringLiteral("flagged")))
            article.set(QStringLiteral("flagged"), false);
        progress.stage(QStringLiteral("Saving to database…"), 90);

        // Only the keys kept by storedFields are saved with the file. A false result ends the
        // review before the library is reloaded or the details are shown.
        if (!save_review_and_attach(storedFields(article), path)) {
            Prompts::warning(this, QStringLiteral("Error"), QStringLiteral("Could not save the article."));
            return;
        }

        load_articles_from_db();

        ArticleDict shown = article;
        // The details view gets a local copy without any pdf_data key.
        shown.remove(QStringLiteral("pdf_data"));
        show_article_details(shown);

        progress.set_text(QStringLiteral("Process complete!"));
        progress.set_value(100);
        const QString title = article.contains(QStringLiteral("title")) ? article.text(QStringLiteral("title"))
                                                                        : QStringLiteral("Untitled");
        set_status(QStringLiteral("Article '%1' added successfully.").arg(title));
    } catch (const std::exception &e) {
        log::exception("Uncaught exception", e);
    } catch (...) {
        log::exception("Uncaught exception");
    }
}

void PelorinApp::delete_record()
{
    try {
        const std::optional<JournalReview> record = selected_record();
        if (!record) {
            Prompts::warning(this, QStringLiteral("No Selection"), QStringLiteral("Please select a record to delete."));
            return;
        }
        const auto answer = Prompts::question(this, QStringLiteral("Confirm Delete"),
            QStringLiteral("Are you sure you want to delete the article:\n\n'%1'?").arg(record->title),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // The library is reloaded whether or not the delete succeeded. Only a successful delete is
        // confirmed; a failed one gives no message.
        const bool deleted = delete_review_by_id(record->id);
        load_articles_from_db();
        if (deleted)
            Prompts::information(this, QStringLiteral("Deleted"), QStringLiteral("The article was deleted."));
    } catch (const std::exception &e) {
        log::exception("Uncaught exception", e);
    } catch (...) {
        log::exception("Uncaught exception");
    }
}

void PelorinApp::replace_pdf()
{
    try {
        const std::optional<JournalReview> record = selected_record();
        if (!record) {
            Prompts::warning(
                this, QStringLiteral("No Selection"), QStringLiteral("Please select a journal entry first."));
            return;
        }
        // The question is asked only when a PDF is already attached. A record without one goes
        // straight to the file dialog.
        if (record->has_pdf()) {
            const auto answer = Prompts::question(this, QStringLiteral("Replace PDF"),
                QStringLiteral("A PDF is already attached to '%1'. Do you want to replace it?").arg(record->title),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return;
        }
        const QString path = get_file_dialog(this, QStringLiteral("Select PDF to Replace"), PDF_FILTER);
        if (path.isEmpty())
            return;
        if (attach_pdf_to_record(record->id, path)) {
            set_status(QStringLiteral("PDF for '%1' has been replaced.").arg(record->title));
            Prompts::information(
                this, QStringLiteral("Success"), QStringLiteral("The PDF has been successfully replaced."));
        } else {
            Prompts::warning(this, QStringLiteral("Replace PDF"),
                QStringLiteral("The PDF could not be replaced.\nThe file may be unreadable, or its content is "
                               "already attached to another article."));
        }
        // The list is reloaded after either outcome.
        load_articles_from_db();
    } catch (const std::exception &e) {
        // Any exception ends the workflow with a log entry and no message to the user.
        log::exception("Uncaught exception", e);
    } catch (...) {
        log::exception("Uncaught exception");
    }
}

} // namespace pelorin
