#include "common/prompts.h"
#include "embeddings/recommendation_engine.h"
#include "recommendation/recommendation_dialog.h"
#include "recommendation/recommendation_input_dialog.h"
#include "recommendation/recommendation_search.h"
#include "store/db_handler.h"
#include "test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace pelorin;
using ui::Prompts;

namespace {

class FakeModel final : public EmbeddingModel
{
public:
    bool fail = false;
    QList<EmbeddingVector> encode(const QStringList &texts) override
    {
        if (fail)
            throw EmbeddingError(std::string("model files missing"));
        QList<EmbeddingVector> out;
        for (const QString &t : texts)
            out.append({static_cast<float>(t.count(QLatin1Char('a'))) + 0.1f, static_cast<float>(t.size()) + 0.1f});
        return out;
    }
};

JournalReview record(qint64 id, const QString &title, const QString &authors, std::optional<QString> year)
{
    JournalReview r;
    r.id = id;
    r.title = title;
    r.authors = authors;
    r.year = std::move(year);
    return r;
}

QList<Recommendation> three_results()
{
    return {
        {record(11, QStringLiteral("Trust in automation"), QStringLiteral("Smith, J. (University of X) and Lee, K."),
                QStringLiteral("2020")),
         0.456},
        {record(12, QString(), QString(), std::nullopt), 0.3},
        {record(13, QStringLiteral("Third"), QStringLiteral("Ng, A."), QStringLiteral("2019")), 0.1},
    };
}

QStringList row_texts(const QTableWidget *table, int row)
{
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c)
        out.append(table->item(row, c)->text());
    return out;
}

bool busy_window_open()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QProgressDialog *>(w) && w->isVisible())
            return true;
    return false;
}

} // namespace

class TestRecommendationDialogs : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
    std::shared_ptr<FakeModel> m_model;

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<testing::TestEnvironment>();
        init_db();
        Prompts::set_scripted(true);
    }

    void init()
    {
        Prompts::clear();
        m_model = std::make_shared<FakeModel>();
        set_embedding_model_loader([model = m_model] { return model; });
    }

    void cleanupTestCase() { set_embedding_model_loader({}); }

    void inputDialog_trimsTheQuery()
    {
        RecommendationInputDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Article Recommendation"));
        dialog.editor()->setPlainText(QStringLiteral("  \n trust in automation \n"));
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
        QCOMPARE(dialog.editor()->toPlainText(), QStringLiteral("trust\nteams"));
        QVERIFY(dialog.isVisible());

        QTest::keyClick(dialog.editor(), Qt::Key_Tab);
        QVERIFY(!dialog.editor()->hasFocus());
        QVERIFY(!dialog.editor()->toPlainText().contains(u'\t'));

        dialog.editor()->setFocus();
        QTest::keyClick(dialog.editor(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.editor()->toPlainText(), QStringLiteral("trust\nteams"));
    }

    void results_showFallbacksCleanedAuthorsAndTwoDecimals()
    {
        RecommendationDialog dialog(three_results());
        QTableWidget *table = dialog.table();
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(row_texts(table, 0), (QStringList{QStringLiteral("Smith, J. and Lee, K."), QStringLiteral("2020"),
                                                   QStringLiteral("Trust in automation"), QStringLiteral("0.46")}));
        QCOMPARE(row_texts(table, 1), (QStringList{QStringLiteral("Unknown author"), QStringLiteral("n.d."),
                                                   QStringLiteral("Untitled"), QStringLiteral("0.30")}));
        QVERIFY(table->item(0, 2)->font().italic());
        QVERIFY(table->item(0, 3)->font().bold());
        QVERIFY(!(table->item(0, 0)->flags() & Qt::ItemIsEditable));
        QCOMPARE(table->item(0, 0)->toolTip(), QStringLiteral("Smith, J. and Lee, K."));
        QCOMPARE(RecommendationDialog::display_authors(QStringLiteral("A (x) B (y (z)) C")), QStringLiteral("A B) C"));

        // Exactly three rows high.
        QCOMPARE(table->height(), table->horizontalHeader()->sizeHint().height() + 3 * 44 + 2 * table->frameWidth() + 6);
    }

    void copy_givesSelectedCellsByRowWithTabs()
    {
        RecommendationDialog dialog(three_results());
        QTableWidget *table = dialog.table();
        for (int row : {1, 0})
            for (int column : {3, 1})
                table->item(row, column)->setSelected(true);
        QCOMPARE(dialog.copy_selection(), QStringLiteral("2020\t0.46\nn.d.\t0.30"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("2020\t0.46\nn.d.\t0.30"));

        table->clearSelection();
        table->item(2, 2)->setSelected(true);
        QTest::keySequence(table, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Third"));
    }

    void doubleClickWithoutPdf_saysNoPdfAttached()
    {
        RecommendationDialog dialog(three_results());
        Q_EMIT dialog.table()->cellDoubleClicked(1, 2);
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No PDF Attached"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("This article does not have a PDF attached."));
    }

    void blankQuery_doesNothing()
    {
        QList<JournalReview> articles = {record(1, QStringLiteral("a"), QString(), std::nullopt)};
        run_recommendations(nullptr, QStringLiteral("  \n\t "), articles, QStringLiteral("dim"));
        // A busy window, even one closed already, would still exist here.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QProgressDialog *>(w));
        QVERIFY(Prompts::shown().isEmpty());
        QVERIFY(articles.first().embedding.isEmpty());
    }

    void emptyLibrary_saysNoArticles()
    {
        QList<JournalReview> none;
        run_recommendations(nullptr, QStringLiteral("trust"), none, QStringLiteral("dim"));
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No articles"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("There are no articles loaded to search against."));
        QTRY_VERIFY(!busy_window_open());
    }

    void failedSearch_isReportedAndClosesTheBusyWindow()
    {
        m_model->fail = true;
        QList<JournalReview> articles = {record(1, QStringLiteral("a"), QString(), std::nullopt)};
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("(?s)^Error generating recommendations")));
        run_recommendations(nullptr, QStringLiteral("trust"), articles, QStringLiteral("dim"));
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Critical);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Recommendation error"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Could not generate recommendations:\nmodel files missing"));
        QTRY_VERIFY(!busy_window_open());
    }

    void search_showsBestMatchesAndKeepsVectorsOnTheRecords()
    {
        QList<JournalReview> articles;
        for (int i = 0; i < 7; ++i)
            articles.append(record(i + 1, QString(i, QLatin1Char('a')) + QStringLiteral("b"), QString(), std::nullopt));
        int rows = -1;
        QTimer::singleShot(0, this, [&] {
            const auto close_when_shown = [&](auto &&self) -> void {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *dialog = qobject_cast<RecommendationDialog *>(w); dialog && dialog->isVisible()) {
                        rows = dialog->table()->rowCount();
                        dialog->accept();
                        return;
                    }
                QTimer::singleShot(20, this, [self] { self(self); });
            };
            close_when_shown(close_when_shown);
        });
        run_recommendations(nullptr, QStringLiteral("aaaa"), articles, QStringLiteral("dim"));
        QCOMPARE(rows, 5);
        for (const auto &a : std::as_const(articles))
            QCOMPARE(a.embedding.size(), 2);
        QVERIFY(Prompts::shown().isEmpty());
    }
};

QTEST_MAIN(TestRecommendationDialogs)
#include "tst_recommendation_dialogs.moc"
