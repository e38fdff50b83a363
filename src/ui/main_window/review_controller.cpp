#include "main_window/review_controller.h"

#include "ai/ai_handler.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "common/file_dialog_helper.h"
#include "common/guarded_call.h"
#include "common/prompts.h"
#include "common/worker_wait.h"
#include "config/app_settings.h"
#include "library/duplicate_check.h"
#include "main_window/main_window.h"
#include "pdf/pdf_handler.h"
#include "review_progress.h"
#include "store/article.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>

namespace pelorin::ui {
namespace {

const QString PDF_FILTER = QStringLiteral("PDF Files (*.pdf)");

// Runs the analysis on a worker thread while the interface keeps processing
// events; an exception of the analysis is raised here.
ArticleAnalysis runAnalysisOnWorker(const QString &text, const QString &model)
{
    ArticleAnalysis analysis;
    run_on_worker_serving_events([&] { analysis = analyze_text_with_gpt(text, model); });
    return analysis;
}

// What a review stores: the twelve review fields and the flag. Any other key
// the service returned stays in the analysis (the details view reads some of
// them) but is not stored, since the record has no column for it.
ArticleDict storedFields(const ArticleDict &analysis)
{
    ArticleDict stored;
    QStringList dropped;
    for (const auto &[key, value] : analysis.items()) {
        if (REVIEW_KEYS.contains(key) || key == u"flagged")
            stored.set(key, value);
        else
            dropped.append(key);
    }
    if (!dropped.isEmpty())
        log::debug("Analysis keys not stored: %s", {dropped.join(QStringLiteral(", "))});
    return stored;
}

} // namespace

ReviewController::ReviewController(PelorinApp *window)
    : QObject(window)
    , m_window(window)
{
}

void ReviewController::review_article()
{
    if (m_review_running) {
        log::info("A review is already running; the second request is ignored.");
        return;
    }
    m_review_running = true;
    const auto done = qScopeGuard([this] { m_review_running = false; });
    guarded_call([this] {
        // Key check before anything else: a missing or rejected key stops here.
        const QString model = m_window->current_gpt_model();
        try {
            validate_openai_key(model);
        } catch (const OpenAIAuthError &) {
            m_window->_show_api_key_invalid_dialog();
            return;
        }

        settings::AppSettings store;
        const QString path
            = get_open_file(m_window, QStringLiteral("Select article to Upload"), PDF_FILTER, store.last_open_dir());
        if (path.isEmpty())
            return;
        store.set_last_open_dir(QFileInfo(path).absolutePath());

        // Duplicates are refused before any extraction or request.
        const DuplicateFinding duplicate = find_duplicate_article(path);
        switch (duplicate.kind) {
        case DuplicateFinding::Kind::None:
            break;
        case DuplicateFinding::Kind::SameFile:
            Prompts::warning(m_window, QStringLiteral("Duplicate Article"),
                QStringLiteral("This exact article is already in your library."));
            return;
        case DuplicateFinding::Kind::SameTitle:
            Prompts::warning(m_window, QStringLiteral("Duplicate Article"),
                QStringLiteral("An article with the title '%1' already exists.").arg(duplicate.title));
            return;
        case DuplicateFinding::Kind::SameDoi:
            Prompts::warning(m_window, QStringLiteral("Duplicate DOI"),
                QStringLiteral("This DOI already exists in your library:\n%1").arg(duplicate.doi));
            return;
        }

        ReviewProgress progress(m_window);
        progress.stage(QStringLiteral("Reading article…"), 10);
        progress.stage(QStringLiteral("Processing article…"), 25);
        progress.stage(QStringLiteral("Extracting text from the article…"), 40);

        const QString text = extract_text_from_pdf(path);
        if (text.trimmed().isEmpty()) {
            Prompts::warning(m_window, QStringLiteral("Error"),
                QStringLiteral("Could not extract text from the selected PDF.\n"
                               "It may be scanned/image-only."));
            return;
        }

        progress.stage(QStringLiteral("Analysing article…"));
        progress.set_text(QStringLiteral("Analysing article…"));
        progress.set_busy(true);
        QCoreApplication::processEvents();

        ArticleDict article;
        try {
            article = runAnalysisOnWorker(text, m_window->current_gpt_model()).article;
        } catch (const OpenAIAuthError &) {
            progress.close();
            m_window->_show_api_key_invalid_dialog();
            return;
        }
        progress.set_busy(false);

        if (article.isEmpty() || article.text(QStringLiteral("title")).trimmed().isEmpty()) {
            Prompts::choose(m_window, QMessageBox::Warning, QStringLiteral("Review could not be completed"),
                QStringLiteral("The article could not be analysed reliably.\n"
                               "Please run 'Review Article' again or select another article."),
                {QStringLiteral("Close")});
            return;
        }

        progress.stage(QStringLiteral("Post-processing metadata…"), 70);
        if (!article.contains(QStringLiteral("flagged")))
            article.set(QStringLiteral("flagged"), false);
        progress.stage(QStringLiteral("Saving to database…"), 90);

        if (!save_review_and_attach(storedFields(article), path)) {
            Prompts::warning(m_window, QStringLiteral("Error"), QStringLiteral("Could not save the article."));
            return;
        }

        m_window->load_articles_from_db();

        ArticleDict shown = article;
        shown.remove(QStringLiteral("pdf_data"));
        m_window->show_article_details(shown);

        progress.set_text(QStringLiteral("Process complete!"));
        progress.set_value(100);
        const QString title = article.contains(QStringLiteral("title")) ? article.text(QStringLiteral("title"))
                                                                        : QStringLiteral("Untitled");
        m_window->set_status(QStringLiteral("Article '%1' added successfully.").arg(title));
    });
}

void ReviewController::delete_record()
{
    guarded_call([this] {
        const std::optional<JournalReview> record = m_window->selected_record();
        if (!record) {
            Prompts::warning(m_window, QStringLiteral("No Selection"), QStringLiteral("Please select a record to delete."));
            return;
        }
        const auto answer = Prompts::question(m_window, QStringLiteral("Confirm Delete"),
            QStringLiteral("Are you sure you want to delete the article:\n\n'%1'?").arg(record->title),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        const bool deleted = delete_review_by_id(record->id);
        m_window->load_articles_from_db();
        if (deleted)
            Prompts::information(m_window, QStringLiteral("Deleted"), QStringLiteral("The article was deleted."));
    });
}

void ReviewController::replace_pdf()
{
    guarded_call([this] {
        const std::optional<JournalReview> record = m_window->selected_record();
        if (!record) {
            Prompts::warning(
                m_window, QStringLiteral("No Selection"), QStringLiteral("Please select a journal entry first."));
            return;
        }
        if (record->has_pdf()) {
            const auto answer = Prompts::question(m_window, QStringLiteral("Replace PDF"),
                QStringLiteral("A PDF is already attached to '%1'. Do you want to replace it?").arg(record->title),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return;
        }
        const QString path = get_file_dialog(m_window, QStringLiteral("Select PDF to Replace"), PDF_FILTER);
        if (path.isEmpty())
            return;
        if (attach_pdf_to_record(record->id, path)) {
            m_window->set_status(QStringLiteral("PDF for '%1' has been replaced.").arg(record->title));
            Prompts::information(
                m_window, QStringLiteral("Success"), QStringLiteral("The PDF has been successfully replaced."));
        } else {
            Prompts::warning(m_window, QStringLiteral("Replace PDF"),
                QStringLiteral("The PDF could not be replaced.\nThe file may be unreadable, or its content is "
                               "already attached to another article."));
        }
        m_window->load_articles_from_db();
    });
}

} // namespace pelorin::ui
