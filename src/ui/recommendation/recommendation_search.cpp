#include "recommendation/recommendation_search.h"

#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "common/worker_wait.h"
#include "config/config.h"
#include "embeddings/recommendation_engine.h"
#include "recommendation/recommendation_dialog.h"
#include "recommendation/recommendation_input_dialog.h"
#include "util/log.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>

#include <exception>

namespace pelorin {

namespace {

QProgressDialog *open_busy_window(QWidget *main_window)
{
    auto *busy = new QProgressDialog(main_window);
    busy->setObjectName(QStringLiteral("recommendationBusy"));
    busy->setWindowTitle(QStringLiteral("Recommended Citations"));
    busy->setWindowModality(Qt::ApplicationModal);
    busy->setCancelButton(nullptr);
    busy->setAutoClose(true);
    busy->setMinimumDuration(0);
    busy->resize(420, 140);

    auto *label = new QLabel(QStringLiteral("Searching your library…"), busy);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    busy->setLabel(label);

    auto *bar = new QProgressBar(busy);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: transparent; } "
                                      "QProgressBar::chunk { background-color: #F39C12; }"));
    busy->setBar(bar);
    busy->setRange(0, 0);

    if (main_window && main_window->isVisible())
        busy->move(main_window->mapToGlobal(main_window->rect().center()) - busy->rect().center());
    busy->show();
    QCoreApplication::processEvents();
    return busy;
}

void close_busy_window(QProgressDialog *busy)
{
    busy->close();
    busy->deleteLater();
}

} // namespace

void show_recommendations_dialog(QWidget *main_window, QList<JournalReview> &articles, const QString &overlay_mode)
{
    auto *dialog = new RecommendationInputDialog(main_window);
    if (config::is_macos()) {
        QObject::connect(dialog, &QDialog::accepted, dialog, [main_window, dialog, &articles, overlay_mode] {
            run_recommendations_from_dialog(main_window, *dialog, articles, overlay_mode);
        });
        show_dialog_with_overlay(main_window, [dialog]() -> QDialog * { return dialog; }, overlay_mode);
        return;
    }
    QPointer<RecommendationInputDialog> guard(dialog);
    const int result = show_dialog_with_overlay(main_window, dialog, overlay_mode);
    if (guard && result == QDialog::Accepted)
        run_recommendations_from_dialog(main_window, *dialog, articles, overlay_mode);
    delete guard.data();
}

void run_recommendations_from_dialog(QWidget *main_window, const RecommendationInputDialog &dialog,
                                     QList<JournalReview> &articles, const QString &overlay_mode)
{
    run_recommendations(main_window, dialog.get_text(), articles, overlay_mode);
}

void run_recommendations(QWidget *main_window, const QString &query_text, QList<JournalReview> &articles,
                         const QString &overlay_mode)
{
    const QString query = query_text.trimmed();
    if (query.isEmpty())
        return;

    QProgressDialog *busy = open_busy_window(main_window);
    if (articles.isEmpty()) {
        close_busy_window(busy);
        ui::Prompts::information(main_window, QStringLiteral("No articles"),
                                 QStringLiteral("There are no articles loaded to search against."));
        return;
    }

    // The worker ranks its own copy of the records, so that the interface
    // thread can keep painting the main table from the original list; the new
    // vectors are attached to the original once the worker has finished.
    QList<JournalReview> work = articles;
    QList<Recommendation> results;
    std::exception_ptr failure;
    try {
        run_on_worker_serving_events([&] { results = recommend_articles(query, work, 5, [](int, int) {}); });
    } catch (...) {
        failure = std::current_exception();
    }

    for (qsizetype i = 0; i < articles.size() && i < work.size(); ++i)
        if (articles[i].embedding.isEmpty() && articles[i].id == work[i].id)
            articles[i].embedding = work[i].embedding;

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

    show_dialog_with_overlay(
        main_window, [results, main_window]() -> QDialog * { return new RecommendationDialog(results, main_window); },
        overlay_mode);
}

} // namespace pelorin
