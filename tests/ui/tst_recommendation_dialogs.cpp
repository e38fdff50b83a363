/*
 * Checks the recommendation dialogs and run_recommendations, which embeds a query and the
 * library's articles, shows a busy window while it works and then a results dialog. Each test
 * installs a fresh fake embedding model through the loader. The fake records batch sizes, can
 * throw, and can hold article batches on the worker, so the busy window can be inspected or
 * cancelled mid-search. Prompts are scripted, so message boxes are recorded rather than shown.
 * poll() timers and modal waiters act on the windows while run_recommendations runs.
 * stored_records inserts real rows, so the vectors saved for them can be counted through
 * vector_store.
 */
#include "common/prompts.h"
#include "embeddings/recommendation_engine.h"
#include "embeddings/vector_store.h"
#include "modal_waiter.h"
#include "recommendation/recommendation_busy_window.h"
#include "recommendation/recommendation_dialog.h"
#include "recommendation/recommendation_input_dialog.h"
#include "recommendation/recommendation_search.h"
#include "record_fixtures.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>

using namespace pelorin;
using namespace pelorin::ui;
using testing::make_record;
using ui::Prompts;

namespace {

// The first encode call made on an instance is treated as the query and every later call as an
// article batch. Each text maps to {number of 'a' characters + 0.1, length + 0.1}.
class FakeModel final : public EmbeddingModel
{
public:
    // When set, every encode throws before anything is recorded, so call_sizes stays empty.
    bool fail = false;
    // While set, article batches (not the query) wait on the worker.
    std::atomic<bool> hold {false};
    // Counts batches currently parked in encode. Tests wait for it to be nonzero so they act while
    // the worker is held inside a batch.
    std::atomic<int> waiting {0};
    // Guards calls, which encode appends to from the worker while the GUI thread reads them
    // through call_sizes.
    std::mutex mutex;
    QList<qsizetype> calls;

    QString identity() const override { return QStringLiteral("fake-ui"); }

    // Returns a copy taken under the lock, so callers never read the list while it is being
    // appended to.
    QList<qsizetype> call_sizes()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    QList<EmbeddingVector> encode(const QStringList &texts) override
    {
        if (fail)
            throw EmbeddingError(std::string("model files missing"));
        bool article_batch = false;
        {
            std::lock_guard lock(mutex);
            calls.append(texts.size());
            // Counts every call since the instance was made. A second search in the same test is
            // therefore held too while hold is set.
            article_batch = calls.size() > 1;
        }
        if (article_batch) {
            ++waiting;
            // Polls every 2 ms until the test clears hold. The batch then completes normally.
            while (hold.load())
                QThread::msleep(2);
            --waiting;
        }
        QList<EmbeddingVector> out;
        for (const QString &t : texts)
            out.append({static_cast<float>(t.count(QLatin1Char('a'))) + 0.1f, static_cast<float>(t.size()) + 0.1f});
        return out;
    }
};

// Row 11 has an affiliation in parentheses and a score that rounds to 0.46. Row 12 has no title,
// authors or year, so it hits every fallback. Row 13 is a plain record.
QList<Recommendation> three_results()
{
    return {
        {make_record(11, QStringLiteral("Trust in automation"),
             QStringLiteral("Smith, J. (University of X) and Lee, K."), QStringLiteral("2020")),
            0.456},
        {make_record(12, QString(), QString(), std::nullopt), 0.3},
        {make_record(13, QStringLiteral("Third"), QStringLiteral("Ng, A."), QStringLiteral("2019")), 0.1},
    };
}

// Assumes every cell holds an item, which holds for the results table built from three_results.
QStringList row_texts(const QTableWidget *table, int row)
{
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c)
        out.append(table->item(row, c)->text());
    return out;
}

// Only visible windows count, because a closed busy window can remain a top-level widget until it
// is deleted.
RecommendationBusyWindow *busy_window()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *busy = qobject_cast<RecommendationBusyWindow *>(w); busy && busy->isVisible())
            return busy;
    return nullptr;
}

bool busy_window_open()
{
    return busy_window() != nullptr;
}

RecommendationDialog *results_dialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<RecommendationDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Runs step() on the event loop every 10 ms until it returns true.
void poll(QObject *context, std::function<bool()> step)
{
    // The timer is parented to context, so it is deleted with the test object even if step never
    // succeeds.
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, step = std::move(step)] {
        if (step())
            timer->deleteLater();
    });
    timer->start();
}

// Stores records in the library database, so that their vectors can be kept.
QList<JournalReview> stored_records(int count)
{
    QList<JournalReview> out;
    // All inserts share one transaction that is committed after the loop.
    Session session;
    session.begin();
    for (int i = 0; i < count; ++i) {
        JournalReview r
            = make_record(0, QString(i % 9, QLatin1Char('a')) + QStringLiteral("b %1").arg(i), QString(), std::nullopt);
        Statement insert = session.prepare("INSERT INTO journal_reviews (title, authors) VALUES (?, '');");
        insert.bind(1, r.title).run();
        // Replaces the 0 id given to make_record with the new row's id, so vectors are stored
        // against a real row.
        r.id = session.last_insert_id();
        out.append(r);
    }
    session.commit();
    return out;
}

} // namespace

class TestRecommendationDialogs : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
    std::shared_ptr<FakeModel> m_model;

private Q_SLOTS:
    // No waiter for a window outlives its test.
    void cleanup() { testing::cancel_modal_waiters(); }

    void initTestCase()
    {
        // One environment and database serve every test in the case, so vector counts are compared
        // against a before value.
        m_env = std::make_unique<testing::TestEnvironment>();
        init_db();
        Prompts::set_scripted(true);
    }

    void init()
    {
        Prompts::clear();
        m_model = std::make_shared<FakeModel>();
        // The loader hands out the same shared fake, so the test can read what the search
        // recorded.
        set_embedding_model_loader([model = m_model] { return model; });
    }

    void cleanupTestCase() { set_embedding_model_loader({}); }

    void inputDialog_trimsTheQuery()
    {
        RecommendationInputDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Article Recommendation"));
        dialog.editor()->setPlainText(QStringLiteral("  \n trust in automation \n"));
        // Leading and trailing whitespace, newlines included, is removed; the text between is
        // kept.
        QCOMPARE(dialog.get_text(), QStringLiteral("trust in automation"));
    }

    // Tab leaves the text for the buttons, Return is a line break and
    // Ctrl+Return accepts.
    void inputDialog_keyboard()
    {
        RecommendationInputDialog dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.editor()->setFocus();
        QTRY_VERIFY(dialog.editor()->hasFocus());
        QTest::keyClicks(dialog.editor(), QStringLiteral("trust"));
        QTest::keyClick(dialog.editor(), Qt::Key_Return);
        QTest::keyClicks(dialog.editor(), QStringLiteral("teams"));
        // Plain Return inserts a line break and leaves the dialog open.
        QCOMPARE(dialog.editor()->toPlainText(), QStringLiteral("trust\nteams"));
        QVERIFY(dialog.isVisible());

        QTest::keyClick(dialog.editor(), Qt::Key_Tab);
        QVERIFY(!dialog.editor()->hasFocus());
        // Tab moves focus out of the editor without inserting a tab character.
        QVERIFY(!dialog.editor()->toPlainText().contains(u'\t'));

        dialog.editor()->setFocus();
        QTest::keyClick(dialog.editor(), Qt::Key_Return, Qt::ControlModifier);
        // Ctrl+Return accepts and hides the dialog and keeps the typed text.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.editor()->toPlainText(), QStringLiteral("trust\nteams"));
    }

    void results_showFallbacksCleanedAuthorsAndTwoDecimals()
    {
        RecommendationDialog dialog(three_results());
        QTableWidget *table = dialog.table();
        QCOMPARE(table->rowCount(), 3);
        // Parenthesised parts are removed from authors, and the score 0.456 is shown with two
        // decimals.
        QCOMPARE(row_texts(table, 0),
            (QStringList {QStringLiteral("Smith, J. and Lee, K."), QStringLiteral("2020"),
                QStringLiteral("Trust in automation"), QStringLiteral("0.46")}));
        // Empty fields show as "Unknown author", "n.d." and "Untitled".
        QCOMPARE(row_texts(table, 1),
            (QStringList {QStringLiteral("Unknown author"), QStringLiteral("n.d."), QStringLiteral("Untitled"),
                QStringLiteral("0.30")}));
        QVERIFY(table->item(0, 2)->font().italic());
        QVERIFY(table->item(0, 3)->font().bold());
        QVERIFY(!(table->item(0, 0)->flags() & Qt::ItemIsEditable));
        QCOMPARE(table->item(0, 0)->toolTip(), QStringLiteral("Smith, J. and Lee, K."));
        // Each removal runs from '(' to the first ')' and spaces are collapsed, so "(y (z)" is
        // removed and a lone ')' is left: the result is "A B) C".
        QCOMPARE(RecommendationDialog::display_authors(QStringLiteral("A (x) B (y (z)) C")), QStringLiteral("A B) C"));

        // Exactly three rows high.
        QCOMPARE(
            table->height(), table->horizontalHeader()->sizeHint().height() + 3 * 44 + 2 * table->frameWidth() + 6);
    }

    void copy_givesSelectedCellsByRowWithTabs()
    {
        RecommendationDialog dialog(three_results());
        QTableWidget *table = dialog.table();
        // Cells are selected in reverse order to show that the copy is ordered by row, then by
        // column, not by selection order.
        for (int row : {1, 0})
            for (int column : {3, 1})
                table->item(row, column)->setSelected(true);
        // Columns 1 and 3 are year and score. Cells in a row are joined by tabs and rows by
        // newlines, and the same text is put on the clipboard.
        QCOMPARE(dialog.copy_selection(), QStringLiteral("2020\t0.46\nn.d.\t0.30"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("2020\t0.46\nn.d.\t0.30"));

        table->clearSelection();
        table->item(2, 2)->setSelected(true);
        // The standard Copy shortcut on the table takes the same path.
        QTest::keySequence(table, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Third"));
    }

    void doubleClickWithoutPdf_saysNoPdfAttached()
    {
        RecommendationDialog dialog(three_results());
        // Row 1 is the fallback record, which has no PDF.
        Q_EMIT dialog.table()->cellDoubleClicked(1, 2);
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No PDF Attached"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("This article does not have a PDF attached."));
    }

    void blankQuery_doesNothing()
    {
        QList<JournalReview> articles = {make_record(1, QStringLiteral("a"), QString(), std::nullopt)};
        // A query of only whitespace counts as blank.
        run_recommendations(nullptr, QStringLiteral("  \n\t "), articles);
        // A busy window, even one closed already, would still exist here.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<RecommendationBusyWindow *>(w));
        QVERIFY(Prompts::shown().isEmpty());
        // The model is never asked for anything.
        QVERIFY(m_model->call_sizes().isEmpty());
    }

    void emptyLibrary_saysNoArticles()
    {
        QList<JournalReview> none;
        run_recommendations(nullptr, QStringLiteral("trust"), none);
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No articles"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("There are no articles loaded to search against."));
        // The search may open a busy window, so the test waits for it to close.
        QTRY_VERIFY(!busy_window_open());
    }

    void failedSearch_isReportedAndClosesTheBusyWindow()
    {
        m_model->fail = true;
        QList<JournalReview> articles = {make_record(1, QStringLiteral("a"), QString(), std::nullopt)};
        // The failure is also logged as critical. QTest fails the test if no matching message
        // appears.
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("(?s)^Error generating recommendations")));
        run_recommendations(nullptr, QStringLiteral("trust"), articles);
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Critical);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Recommendation error"));
        QCOMPARE(
            Prompts::last_shown().text, QStringLiteral("Could not generate recommendations:\nmodel files missing"));
        QTRY_VERIFY(!busy_window_open());
    }

    void search_showsBestMatchesAndStoresTheVectors()
    {
        const QList<JournalReview> articles = stored_records(7);
        const qint64 before = vector_store::count();
        int rows = -1;
        // Acts on the results dialog once it opens modally, reading its row count and closing it
        // so run_recommendations can return.
        testing::on_next_modal<RecommendationDialog>([&](RecommendationDialog *dialog) {
            rows = dialog->table()->rowCount();
            dialog->accept();
        });
        run_recommendations(nullptr, QStringLiteral("aaaa"), articles);
        // Seven articles produce five rows, so only part of the library is listed.
        QCOMPARE(rows, 5);
        // Each of the seven articles gets a stored vector.
        QCOMPARE(vector_store::count(), before + 7);
        QVERIFY(Prompts::shown().isEmpty());
        QTRY_VERIFY(!busy_window_open());
    }

    void busyWindow_countsRefusesToCloseAndBlocksASecondSearch()
    {
        const QList<JournalReview> articles = stored_records(40);
        // Parks the first article batch so the busy window can be examined while work is pending.
        m_model->hold = true;
        QStringList seen;
        bool results_shown = false;
        poll(this, [&] {
            RecommendationBusyWindow *busy = busy_window();
            // Waits until the worker is parked inside a batch and the count label is visible, so
            // the progress still reads 0 of 40.
            if (!busy || m_model->waiting.load() == 0)
                return false;
            auto *count = busy->findChild<QLabel *>(QStringLiteral("recommendationBusyCount"));
            if (!count->isVisible())
                return false;
            seen << busy->windowTitle() << QStringLiteral("%1x%2").arg(busy->width()).arg(busy->height())
                 << busy->findChild<QLabel *>(QStringLiteral("recommendationBusyLabel"))->text() << count->text();
            const auto *bar = busy->findChild<QProgressBar *>(QStringLiteral("recommendationBusyBar"));
            seen << QStringLiteral("%1/%2").arg(bar->value()).arg(bar->maximum());

            // Neither the close button, Escape nor a second search ends or joins the work.
            QCloseEvent close;
            // A close event sent directly shows whether the busy window accepts or ignores it.
            QApplication::sendEvent(busy, &close);
            seen << (close.isAccepted() ? QStringLiteral("close accepted") : QStringLiteral("close refused"));
            busy->close();
            QTest::keyClick(busy, Qt::Key_Escape);
            busy->reject();
            seen << (busy->isVisible() ? QStringLiteral("still open") : QStringLiteral("closed"));
            const auto calls_before = m_model->call_sizes().size();
            // A second search started while one runs returns without calling the model, which the
            // recorded "0" confirms.
            run_recommendations(nullptr, QStringLiteral("second"), articles);
            seen << QString::number(m_model->call_sizes().size() - calls_before);
            // Releases the held batch so the first search can finish.
            m_model->hold = false;
            return true;
        });
        poll(this, [&] {
            if (RecommendationDialog *dialog = results_dialog()) {
                results_shown = true;
                dialog->accept();
                return true;
            }
            return false;
        });
        // Both polls run inside this call, while the search is under way.
        run_recommendations(nullptr, QStringLiteral("aaaa"), articles);
        QCOMPARE(seen,
            (QStringList {QStringLiteral("Recommended Citations"), QStringLiteral("420x140"),
                QStringLiteral("Searching your library…"), QStringLiteral("Embedding 0 of 40 articles…"),
                QStringLiteral("0/40"), QStringLiteral("close refused"), QStringLiteral("still open"),
                QStringLiteral("0")}));
        QVERIFY(results_shown);
        // The query takes one call, then the 40 articles are embedded in batches of 32 and 8.
        QCOMPARE(m_model->call_sizes(), (QList<qsizetype> {1, 32, 8}));
        QTRY_VERIFY(!busy_window_open());
        // No search is left marked as running once the results are closed.
        QVERIFY(!recommendation_search_running());
    }

    void cancel_stopsAfterTheBatchKeepsItsVectorsAndShowsNothing()
    {
        // 70 articles would need batches of 32, 32 and 6.
        const QList<JournalReview> articles = stored_records(70);
        const qint64 before = vector_store::count();
        m_model->hold = true;
        bool cancel_disabled = false;
        poll(this, [&] {
            RecommendationBusyWindow *busy = busy_window();
            if (!busy || m_model->waiting.load() == 0)
                return false;
            auto *cancel = busy->findChild<QPushButton *>(QStringLiteral("recommendationBusyCancel"));
            // Cancel is clicked while the first batch is held. That batch still finishes, and no
            // later batch starts.
            QTest::mouseClick(cancel, Qt::LeftButton);
            cancel_disabled = !cancel->isEnabled();
            m_model->hold = false;
            return true;
        });
        bool results_shown = false;
        poll(this, [&] {
            if (RecommendationDialog *dialog = results_dialog()) {
                results_shown = true;
                dialog->accept();
            }
            // Stops when the search ends rather than when a dialog appears, since a cancelled
            // search shows none.
            return !recommendation_search_running();
        });
        run_recommendations(nullptr, QStringLiteral("aaaa"), articles);
        QVERIFY(cancel_disabled);
        QVERIFY(!results_shown);
        QVERIFY(Prompts::shown().isEmpty());
        // Only the query and the first batch reached the model.
        QCOMPARE(m_model->call_sizes(), (QList<qsizetype> {1, 32}));
        // The 32 vectors from the finished batch are kept.
        QCOMPARE(vector_store::count(), before + 32);
        QTRY_VERIFY(!busy_window_open());

        // The next search resumes: only the other 38 articles are embedded.
        poll(this, [&] {
            if (RecommendationDialog *dialog = results_dialog()) {
                dialog->accept();
                return true;
            }
            return false;
        });
        run_recommendations(nullptr, QStringLiteral("aaaa"), articles);
        // The new query is embedded again (1), then the 38 articles without vectors go in batches
        // of 32 and 6.
        QCOMPARE(m_model->call_sizes(), (QList<qsizetype> {1, 32, 1, 32, 6}));
        // Every one of the 70 articles now has a stored vector.
        QCOMPARE(vector_store::count(), before + 70);
    }
};

QTEST_MAIN(TestRecommendationDialogs)
#include "tst_recommendation_dialogs.moc"
