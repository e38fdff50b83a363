// The "Search Full Text" window (menu entry, results, expansion, details and
// PDF, plain-word errors, copy), the "Include full text" filter check box and
// the indexing count in the main window's status bar.
#include "config/config.h"
#include "fulltext/fulltext_actions.h"
#include "fulltext/fulltext_search_window.h"
#include "gui_fixture.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "pdf_fixtures.h"
#include "search/fulltext_indexer.h"
#include "store/db_handler.h"
#include "store/fulltext_index.h"
#include "store/pdf_storage.h"
#include "store/session.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

using namespace pelorin;
using namespace pelorin::ui;

// Each test makes its own window or search window on a fresh library from GuiFixture.
class TestFulltextWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // m_files is reset so the source PDFs of each test are numbered from 1 again.
    void init()
    {
        m_gui = std::make_unique<testing::GuiFixture>();
        config::ensure_storage_dirs();
        m_files = 0;
    }
    void cleanup() { m_gui.reset(); }

    void menuEntry_opensOneNonModalWindow();
    void results_expandOpenAndCopy();
    void firstRows_areShownBeforeTheRest_data();
    void firstRows_areShownBeforeTheRest();
    void malformedQuery_isExplainedInPlainWords();
    void filterCheckBox_addsFullTextMatchesOnlyWhenOn();
    void indexing_showsItsCountInTheStatusBar();

private:
    // A stored article whose PDF pages (given here) are indexed with it.
    qint64 addArticle(const QString &title, const QStringList &pages, bool indexNow = true)
    {
        // Each call writes its PDF to a new numbered file under src, so articles never share a
        // source.
        const QString path = m_gui->env.path() + QStringLiteral("/src/%1.pdf").arg(++m_files);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QList<QStringList> pdfPages;
        // Each given string becomes one page with that single line of text.
        for (const QString &page : pages)
            pdfPages.append(QStringList {page});
        // 0 stands for failure; callers check the id is greater than 0.
        if (!testing::write_text_pdf(path, pdfPages))
            return 0;
        ArticleDict data;
        data.set(QStringLiteral("title"), title);
        data.set(QStringLiteral("authors"), QStringLiteral("Ana Ruiz"));
        data.set(QStringLiteral("year"), QStringLiteral("2020"));
        qint64 id = 0;
        // With indexNow the page texts are stored in the index on save; with nullopt the article
        // is saved unindexed, which the indexing test needs.
        const std::optional<QStringList> texts = indexNow ? std::optional<QStringList>(pages) : std::nullopt;
        return save_review_and_attach(data, path, &id, texts) ? id : 0;
    }

    std::unique_ptr<testing::GuiFixture> m_gui;
    int m_files = 0;
};

// The action is found by object name, then checked for its text, its shortcut and its place in the
// Tools menu.
void TestFulltextWindow::menuEntry_opensOneNonModalWindow()
{
    PelorinApp window;
    QAction *action = window.findChild<QAction *>(QStringLiteral("action_search_full_text"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("Search &Full Text…"));
    QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    QVERIFY(window.findChild<QMenu *>(QStringLiteral("tools_menu"))->actions().contains(action));

    action->trigger();
    auto *search = window.findChild<FulltextSearchWindow *>();
    QVERIFY(search && search->isVisible());
    QCOMPARE(search->windowModality(), Qt::NonModal);
    QCOMPARE(search->windowTitle(), QStringLiteral("Search Full Text"));
    // A second trigger reuses the open window instead of making another.
    action->trigger();
    QCOMPARE(window.findChildren<FulltextSearchWindow *>().size(), 1);
}

void TestFulltextWindow::results_expandOpenAndCopy()
{
    // "Engagement" matches on pages 2 and 3, three times on page 3; "Other" matches once on page
    // 1.
    const qint64 first = addArticle(QStringLiteral("Engagement"),
        {QStringLiteral("intro"), QStringLiteral("work engagement of nurses"),
            QStringLiteral("engagement again, engagement and engagement")});
    const qint64 second = addArticle(QStringLiteral("Other"),
        {QStringLiteral("one engagement mention among many "
                        "other words about wards and shifts")});
    QVERIFY(first > 0 && second > 0);

    QList<qint64> details;
    QList<qint64> pdfs;
    // The callbacks only record ids; the PDF one answers true.
    FulltextSearchWindow window({[&](qint64 id) { details << id; },
        [&](qint64 id) {
            pdfs << id;
            return true;
        }});
    window.show();
    QSignalSpy finished(&window, &FulltextSearchWindow::search_finished);
    // A search still running is replaced by the next: only the last one's
    // results are shown.
    window.query_field()->setText(QStringLiteral("mention"));
    window.run_search();
    window.query_field()->setText(QStringLiteral("engagement"));
    QTest::keyClick(window.query_field(), Qt::Key_Return);
    QVERIFY(finished.wait(10000));
    QVERIFY(!window.is_searching());
    // A short wait to catch a late finished signal from the replaced search.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    QTreeWidget *tree = window.results_tree();
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(window.message_text(), QStringLiteral("2 articles match."));
    QTreeWidgetItem *top = tree->topLevelItem(0);
    QCOMPARE(top->text(FulltextSearchWindow::TitleColumn), QStringLiteral("Engagement"));
    QCOMPARE(top->text(FulltextSearchWindow::AuthorsColumn), QStringLiteral("Ana Ruiz"));
    QCOMPARE(top->text(FulltextSearchWindow::YearColumn), QStringLiteral("2020"));
    // The pages column counts matching pages: 2 for the first article, "1 page" for the second.
    QCOMPARE(top->text(FulltextSearchWindow::PagesColumn), QStringLiteral("2 pages"));
    QCOMPARE(tree->topLevelItem(1)->text(FulltextSearchWindow::PagesColumn), QStringLiteral("1 page"));
    // The bold snippet is kept under Qt::UserRole + 2. It comes from page 3, the page with three
    // hits, not page 2.
    const QString html = top->data(FulltextSearchWindow::SnippetColumn, Qt::UserRole + 2).toString();
    QVERIFY2(html.startsWith(QStringLiteral("p. 3: <b>engagement</b> again")), qPrintable(html));

    // Expanding lists every matching page.
    top->setExpanded(true);
    // One child row per matching page, in page order.
    QCOMPARE(top->childCount(), 2);
    QCOMPARE(top->child(0)->text(FulltextSearchWindow::TitleColumn), QStringLiteral("Page 2"));
    QCOMPARE(top->child(1)->text(FulltextSearchWindow::TitleColumn), QStringLiteral("Page 3"));

    // Return and double click open the details; the button opens the PDF.
    tree->setCurrentItem(tree->topLevelItem(1));
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(details, QList<qint64> {second});
    tree->setCurrentItem(top->child(1));
    // A double click on a page row opens the details of the article it belongs to.
    Q_EMIT tree->itemDoubleClicked(top->child(1), FulltextSearchWindow::SnippetColumn);
    QCOMPARE(details, (QList<qint64> {second, first}));
    // The PDF button uses the current item, still page 3 of the first article.
    window.findChild<QPushButton *>(QStringLiteral("fulltext_pdf_button"))->click();
    QCOMPARE(pdfs, QList<qint64> {first});

    // Copy: a plain list with page numbers.
    window.findChild<QPushButton *>(QStringLiteral("fulltext_copy_button"))->click();
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.startsWith(QStringLiteral("Engagement \u2014 Ana Ruiz (2020)\n    p. 2: work engagement of "
                                              "nurses\n    p. 3: engagement again")),
        qPrintable(copied));
    QVERIFY(copied.contains(QStringLiteral("Other \u2014 Ana Ruiz (2020)\n    p. 1: one engagement mention")));
    QVERIFY(!copied.contains(QStringLiteral("<b>")));
}

// A whole-word query shows snippets with the first rows; a prefix query shows them only with the
// rest.
void TestFulltextWindow::firstRows_areShownBeforeTheRest_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("snippetsFirst");
    QTest::newRow("word: first rows with snippets") << QStringLiteral("engagement") << true;
    QTest::newRow("prefix: snippets with the rest") << QStringLiteral("engag*") << false;
}

// More matches than the first screen: its rows come first (counted in full,
// not yet to be copied), then the search completes them and adds the rest,
// leaving the rows shown in place.
void TestFulltextWindow::firstRows_areShownBeforeTheRest()
{
    QFETCH(QString, query);
    QFETCH(bool, snippetsFirst);
    // Five more articles than the first screen holds.
    const int articles = FulltextSearchWindow::FIRST_ROWS + 5;
    {
        // Rows and index pages go straight into the store in one transaction; the PDF paths are
        // only names, since the search reads the index.
        Session session;
        session.begin();
        for (int i = 0; i < articles; ++i) {
            // Statement text is passed as a plain literal, not a QString.
            Statement insert = session.prepare("INSERT INTO journal_reviews (title, authors, year, pdf_path, "
                                               "is_external) VALUES (?, 'A', '2020', ?, 1);");
            const QString pdf = QStringLiteral("x/%1.pdf").arg(i);
            insert.bind(1, QStringLiteral("Article %1").arg(i)).bind(2, pdf).run();
            // Fewer other words on later articles: they rank higher.
            store_fulltext_pages(session, session.last_insert_id(), pdf,
                {QStringLiteral("engagement ") + QStringLiteral("ward ").repeated(articles - i)});
        }
        session.commit();
    }
    // No callbacks: this test does not open details or PDFs.
    FulltextSearchWindow window({});
    window.show();
    QTreeWidget *tree = window.results_tree();
    QPushButton *copy = window.findChild<QPushButton *>(QStringLiteral("fulltext_copy_button"));
    int firstCount = -1;
    QString firstTitle;
    QString firstSnippet;
    QString firstMessage;
    // Starts true so the check fails if first_rows_shown never fires and the snapshot is not
    // taken.
    bool copyAtFirst = true;
    // The window's state is recorded at the moment the first rows are shown, before the search
    // completes.
    connect(&window, &FulltextSearchWindow::first_rows_shown, this, [&] {
        firstCount = tree->topLevelItemCount();
        firstTitle = tree->topLevelItem(0)->text(FulltextSearchWindow::TitleColumn);
        firstSnippet = tree->topLevelItem(0)->text(FulltextSearchWindow::SnippetColumn);
        firstMessage = window.message_text();
        copyAtFirst = copy->isEnabled();
    });
    QSignalSpy finished(&window, &FulltextSearchWindow::search_finished);
    window.query_field()->setText(query);
    window.run_search();
    QVERIFY(finished.wait(10000));
    // The first screen holds exactly FIRST_ROWS rows, yet its message already gives the full
    // count.
    QCOMPARE(firstCount, FulltextSearchWindow::FIRST_ROWS);
    QCOMPARE(firstTitle, QStringLiteral("Article %1").arg(articles - 1));
    QCOMPARE(firstSnippet.startsWith(QStringLiteral("engagement ward")), snippetsFirst);
    QCOMPARE(firstMessage, QStringLiteral("%1 articles match.").arg(articles));
    QVERIFY(!copyAtFirst);

    // When done, every article has a row and a snippet, the top row has not moved, and the
    // most-worded Article 0 is last.
    QCOMPARE(tree->topLevelItemCount(), articles);
    QCOMPARE(tree->topLevelItem(0)->text(FulltextSearchWindow::TitleColumn), firstTitle);
    for (int i = 0; i < articles; ++i) {
        QVERIFY(tree->topLevelItem(i)
                    ->text(FulltextSearchWindow::SnippetColumn)
                    .startsWith(QStringLiteral("engagement ward")));
    }
    QCOMPARE(tree->topLevelItem(articles - 1)->text(FulltextSearchWindow::TitleColumn), QStringLiteral("Article 0"));
    QCOMPARE(window.message_text(), QStringLiteral("%1 articles match.").arg(articles));
    QVERIFY(copy->isEnabled());
    // Copy text has one page-1 line per article.
    QCOMPARE(window.results_text().count(QStringLiteral("    p. 1: engagement ward")), articles);
}

void TestFulltextWindow::malformedQuery_isExplainedInPlainWords()
{
    QVERIFY(addArticle(QStringLiteral("Any"), {QStringLiteral("trust")}) > 0);
    FulltextSearchWindow window({});
    QSignalSpy finished(&window, &FulltextSearchWindow::search_finished);
    // The quotation mark is never closed, so the query cannot be parsed: no rows, a plain-word
    // message, copy disabled.
    window.query_field()->setText(QStringLiteral("\"social capital"));
    window.run_search();
    QVERIFY(finished.wait(10000));
    QCOMPARE(window.results_tree()->topLevelItemCount(), 0);
    QVERIFY2(window.message_text().startsWith(QStringLiteral("A quotation mark is not closed")),
        qPrintable(window.message_text()));
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("fulltext_copy_button"))->isEnabled());

    window.query_field()->setText(QStringLiteral("trust"));
    window.run_search();
    QVERIFY(finished.wait(10000));
    // A valid query in the same window works again and uses the singular wording.
    QCOMPARE(window.message_text(), QStringLiteral("1 article matches."));
}

void TestFulltextWindow::filterCheckBox_addsFullTextMatchesOnlyWhenOn()
{
    QVERIFY(addArticle(QStringLiteral("Scale Study"),
                {QStringLiteral("measured with the Utrecht Work Engagement "
                                "Scale")})
        > 0);
    // This article matches "Utrecht" only in its title; its page text matches nothing searched for
    // except "nothing".
    QVERIFY(addArticle(QStringLiteral("Utrecht in the title"), {QStringLiteral("nothing relevant")}) > 0);

    PelorinApp window;
    QCheckBox *check = window.library_widget()->include_full_text_check();
    QVERIFY(check);
    QCOMPARE(check->text(), QStringLiteral("Include full text"));
    QVERIFY(!check->isChecked());

    LibraryWidget *library = window.library_widget();
    library->filter_lineedit()->setText(QStringLiteral("utrecht work"));
    // No field holds both words, so with the box off nothing shows.
    QCOMPARE(library->view().visible_records().size(), 0);
    // The page matches are found on a worker and join the table when found.
    check->setChecked(true);
    QTRY_COMPARE(library->view().visible_records().size(), 1);
    QCOMPARE(library->view().visible_records().first().title, QStringLiteral("Scale Study"));
    // The status counts the shown article against both in the library.
    QCOMPARE(library->status_text(), QStringLiteral("Filtered 1 of 2 articles."));
    // The field rule still applies: a title match shows at once, a page match
    // joins.
    library->filter_lineedit()->setText(QStringLiteral("utrecht"));
    // The title match shows at once; the page match comes later.
    QCOMPARE(library->view().visible_records().size(), 1);
    QTRY_COMPARE(library->view().visible_records().size(), 2);
    // The last word is a prefix while it is typed; the page matches of a text
    // typed over before its search ended never show.
    library->filter_lineedit()->setText(QStringLiteral("engagement"));
    library->filter_lineedit()->setText(QStringLiteral("engagement sca"));
    QTRY_COMPARE(library->view().visible_records().size(), 1);
    // "nothing" would match the second article's page, but it is typed over before its search
    // ends; after 200 ms its result still must not appear.
    library->filter_lineedit()->setText(QStringLiteral("nothing"));
    library->filter_lineedit()->setText(QStringLiteral("nothing relevant xyz"));
    QTest::qWait(200);
    QCOMPARE(library->view().visible_records().size(), 0);
    library->filter_lineedit()->setText(QStringLiteral("engagement sca"));
    QTRY_COMPARE(library->view().visible_records().size(), 1);
    // Unchecking drops the page matches at once, and no field contains "engagement sca".
    check->setChecked(false);
    QCOMPARE(window.library_widget()->view().visible_records().size(), 0);
}

void TestFulltextWindow::indexing_showsItsCountInTheStatusBar()
{
    // Both articles are saved without indexing, so the indexer has two to do.
    QVERIFY(addArticle(QStringLiteral("Waiting"), {QStringLiteral("indexed later")}, false) > 0);
    QVERIFY(addArticle(QStringLiteral("Also waiting"), {QStringLiteral("indexed later too")}, false) > 0);
    PelorinApp window;
    // The indexer lives as a child of the window; its label starts at 0 of 2 and the status bar
    // shows.
    start_fulltext_indexing(&window);
    QVERIFY(window.findChild<search::FulltextIndexer *>());
    const auto *label = window.findChild<QLabel *>(QStringLiteral("fulltext_indexing_label"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Indexing full text: 0 of 2"));
    QVERIFY(!window.statusBar()->isHidden());

    // When it is done the count goes, and so does the bar.
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QLabel *>(QStringLiteral("fulltext_indexing_label")), 60000);
    QVERIFY(window.statusBar()->isHidden());
    // Both pages now hold "later", so the index finds both articles.
    QCOMPARE(search::search_fulltext(QStringLiteral("later")).total_articles, 2);
    // Nothing is left to index: a second start shows nothing.
    start_fulltext_indexing(&window);
    QVERIFY(!window.findChild<QLabel *>(QStringLiteral("fulltext_indexing_label")));
}

QTEST_MAIN(TestFulltextWindow)
#include "tst_fulltext_window.moc"
