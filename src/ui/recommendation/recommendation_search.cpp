/*
 * Drives a recommendation search from the UI. The input dialog is shown through the overlay
 * presenter, and an accepted text goes to run_recommendations. That function shows a busy window,
 * ranks a copy of the articles on a worker while events keep being served, and then presents the
 * matches in a results dialog. A file-level flag stops a second search from starting while one
 * runs. The busy window's cancel flag and embedding callback tie the worker to that window.
 */
#include "recommendation/recommendation_search.h"

#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "common/worker_wait.h"
#include "config/config.h"
#include "embeddings/recommendation_engine.h"
#include "recommendation/recommendation_busy_window.h"
#include "recommendation/recommendation_dialog.h"
#include "recommendation/recommendation_input_dialog.h"
#include "util/log.h"
#include "util/platform.h"

#include <QApplication>
#include <QPointer>
#include <QScopeGuard>

#include <exception>

namespace pelorin::ui {

namespace {

// Set while run_recommendations works. Its scope guard clears it on every return, and it is also
// cleared earlier once the results are ready.
bool g_search_running = false;

RecommendationBusyWindow *open_busy_window(QWidget *main_window)
{
    auto *busy = new RecommendationBusyWindow(main_window);
    // Centres the busy window over the main window; when the main window is null or hidden, the
    // busy window keeps its default place.
    if (main_window && main_window->isVisible())
        busy->move(main_window->mapToGlobal(main_window->rect().center()) - busy->rect().center());
    busy->show();
    // Processing events lets the busy window paint before the long search begins.
    QCoreApplication::processEvents();
    return busy;
}

void close_busy_window(RecommendationBusyWindow *busy)
{
    busy->finish();
    busy->deleteLater();
}

} // namespace

bool recommendation_search_running()
{
    return g_search_running;
}

void show_recommendations_dialog(QWidget *main_window, const QList<JournalReview> &articles)
{
    auto *dialog = new RecommendationInputDialog(main_window);
    // The search starts once the dialog has ended (at once where the
    // presenter does not block, macOS), with the overlay gone.
    show_dialog_with_overlay(
        main_window, [dialog]() -> QDialog * { return dialog; }, {},
        [main_window, dialog, &articles](int result) {
            if (result == QDialog::Accepted)
                run_recommendations_from_dialog(main_window, *dialog, articles);
        });
}

void run_recommendations_from_dialog(
    QWidget *main_window, const RecommendationInputDialog &dialog, const QList<JournalReview> &articles)
{
    run_recommendations(main_window, dialog.get_text(), articles);
}

void run_recommendations(QWidget *main_window, const QString &query_text, const QList<JournalReview> &articles)
{
    const QString query = query_text.trimmed();
    if (query.isEmpty())
        return;
    if (g_search_running) {
        log::info("A recommendation search is already running; the new one was not started.");
        return;
    }
    g_search_running = true;
    // The guard clears the flag on every exit, including the early returns for an empty library, a
    // cancelled search and a failure.
    const auto running = qScopeGuard([] { g_search_running = false; });

    RecommendationBusyWindow *busy = open_busy_window(main_window);
    if (articles.isEmpty()) {
        close_busy_window(busy);
        ui::Prompts::information(main_window, QStringLiteral("No articles"),
            QStringLiteral("There are no articles loaded to search against."));
        return;
    }

    // The worker ranks its own copy of the records, so that the main window
    // may reload its list while the search runs.
    const QList<JournalReview> work = articles;
    QList<Recommendation> results;
    // Failures other than cancellation are stored here and rethrown after the try, so that one
    // handler can read a std::exception's message and another can cover anything else.
    std::exception_ptr failure;
    SearchOptions options;
    // Only embedding progress reaches the busy window; ranking progress is ignored.
    options.progress_cb = [](int, int) {};
    options.embedding_cb = [busy](int embedded, int to_embed) { busy->report_embedding(embedded, to_embed); };
    // The worker reads the busy window's own flag, so the busy window is closed only after
    // run_on_worker_serving_events has returned.
    options.cancel = &busy->cancel_flag();
    try {
        run_on_worker_serving_events([&] { results = recommend_articles(query, work, 5, options); });
    } catch (const SearchCancelled &) {
        log::info("Recommendation search cancelled; the article vectors computed so far are kept.");
        close_busy_window(busy);
        return;
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            log::exception("Error generating recommendations", e);
            message = QString::fromUtf8(e.what());
        } catch (...) {
            log::exception("Error generating recommendations");
            message = QStringLiteral("unknown error");
        }
        close_busy_window(busy);
        ui::Prompts::critical(main_window, QStringLiteral("Recommendation error"),
            QStringLiteral("Could not generate recommendations:\n") + message);
        return;
    }
    close_busy_window(busy);
    // Cleared before the results dialog opens, so a new search may start while the results are on
    // screen.
    g_search_running = false; // the search is over; its results follow

    // The results are copied into the factory lambda, so the dialog does not depend on this
    // function's locals.
    show_dialog_with_overlay(
        main_window, [results, main_window]() -> QDialog * { return new RecommendationDialog(results, main_window); });
}

} // namespace pelorin::ui
