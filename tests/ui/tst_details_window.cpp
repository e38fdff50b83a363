// The main window's details view and the callbacks it hands to the evidence
// views, driven on the real window with a temporary library.
#include "store_fixtures.h"

#include "article_details_dialog.h"
#include "common/prompts.h"
#include "config/config.h"
#include "desktop/system_open.h"
#include "gui_fixture.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "pdf_fixtures.h"
#include "print_handler.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "test_env.h"
#include "util/platform.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using ui::Prompts;

namespace {

// Accepts every details dialog once it is on screen, after running an
// optional action on it; notes the rows it showed.
class DetailsCloser
{
public:
    // Polls every 10 ms. The tests check seen right after the call that opens a dialog, so the
    // timer has to fire while that call is still running, inside the dialog's own event loop.
    explicit DetailsCloser(std::function<void(ArticleDetailsDialog *)> action = {})
    {
        m_timer.setInterval(10);
        // The connection uses m_timer as its context, so it is dropped with the closer and the
        // lambda never runs on a destroyed object.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, action] {
            // Each tick checks every top-level widget, so two details dialogs on screen at once
            // are both counted and both accepted.
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<ArticleDetailsDialog *>(widget);
                // accept() hides the dialog, which may stay a top-level widget for a while;
                // skipping hidden ones keeps one dialog from being counted on every later tick.
                if (!dialog || !dialog->isVisible())
                    continue;
                ++seen;
                // Overwritten on each dialog, so rows holds the last dialog's rows only.
                rows = dialog->rows();
                // The action runs before accept, while the dialog is still open, so it can press
                // the dialog's own buttons.
                if (action)
                    action(dialog);
                dialog->accept();
            }
        });
        m_timer.start();
    }

    // Number of details dialogs accepted so far; 0 means none appeared.
    int seen = 0;
    QList<ArticleDetailsDialog::Row> rows;

private:
    QTimer m_timer;
};

// The first row is taken as the title. With no dialog seen it gives an empty string, so a
// comparison fails instead of reading past the list.
QString titleRow(const QList<ArticleDetailsDialog::Row> &rows)
{
    return rows.isEmpty() ? QString() : rows.first().value;
}

} // namespace

class TestDetailsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test gets a fresh fixture and two records. Older is inserted first and is the flagged
    // one with a two-line summary; newer has no PDF.
    void init()
    {
        m_gui = std::make_unique<testing::GuiFixture>();
        config::ensure_storage_dirs();
        m_older = testing::insert_row({{QStringLiteral("title"), QStringLiteral("Older Study of Trust")},
            {QStringLiteral("authors"), QStringLiteral("Ng")},
            {QStringLiteral("summary"), QStringLiteral("Line one\nLine two")}, {QStringLiteral("flagged"), true}});
        m_newer = testing::insert_row({{QStringLiteral("title"), QStringLiteral("Newer Study of Voice")},
            {QStringLiteral("authors"), QStringLiteral("Abe")}});
        // Built after the inserts so the window loads both records. With newest first, table row 0
        // is the newer record and row 1 the older one.
        m_window = std::make_unique<PelorinApp>();
    }

    // The window goes before the fixture it reads from. The print and process seams go back to
    // their defaults so no later test sees this test's stubs.
    void cleanup()
    {
        m_window.reset();
        set_detached_starter({});
        set_print_dialog_runner({});
        m_gui.reset();
    }

    // Columns 0 (title) and 3 (journal) open the details; a double click on 4 (flag) or 5 (PDF)
    // must not.
    void doubleClick_opensDetailsExceptOnFlagAndPdfColumns_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("opens");
        QTest::newRow("title") << 0 << true;
        QTest::newRow("journal") << 3 << true;
        QTest::newRow("flag") << 4 << false;
        QTest::newRow("pdf") << 5 << false;
    }

    // Emitting the view's signal reaches the window's handler without a real mouse click at a cell
    // position.
    void doubleClick_opensDetailsExceptOnFlagAndPdfColumns()
    {
        QFETCH(int, column);
        QFETCH(bool, opens);
        QTableView *table = m_window->library_widget()->table_view();
        DetailsCloser closer;
        // Row 1 is the older record: newest first.
        Q_EMIT table->doubleClicked(table->model()->index(1, column));
        // Exactly one dialog where the column opens one, none otherwise.
        QCOMPARE(closer.seen, opens ? 1 : 0);
        if (opens)
            QCOMPARE(titleRow(closer.rows), QStringLiteral("Older Study of Trust"));
    }

    // Key codes travel as int. The last row puts the current cell on the flag column, which blocks
    // a double click but must not block Return.
    void returnOnSelectedRow_opensItsDetails_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("currentColumn");
        QTest::newRow("Return") << int(Qt::Key_Return) << 0;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << 2;
        QTest::newRow("Return on the flag cell") << int(Qt::Key_Return) << 4;
    }

    void returnOnSelectedRow_opensItsDetails()
    {
        QFETCH(int, key);
        QFETCH(int, currentColumn);
        QTableView *table = m_window->library_widget()->table_view();
        DetailsCloser closer;
        // Pressed before any current index is set, so nothing opens.
        QTest::keyClick(table, static_cast<Qt::Key>(key));
        QCOMPARE(closer.seen, 0); // no current row yet
        table->setCurrentIndex(table->model()->index(1, currentColumn));
        QTest::keyClick(table, static_cast<Qt::Key>(key));
        QCOMPARE(closer.seen, 1);
        QCOMPARE(titleRow(closer.rows), QStringLiteral("Older Study of Trust"));
        // Return did not also flag the row or move the selection.
        QCOMPARE(table->currentIndex().row(), 1);
        // Older was inserted flagged, so it still being flagged shows the key did not toggle the
        // flag.
        QVERIFY(get_review_by_id(m_older)->is_flagged());
    }

    // On macOS the details window does not block: it is remembered while open
    // and forgotten once it ends.
    void details_onMacosStayOpenWithoutBlockingAndAreRemembered()
    {
        // Forces the macOS branch for the rest of this test.
        const platform::ScopedOverride seam(platform::Kind::MacOS);
        QVERIFY(!m_window->active_details_dialog());
        m_window->open_article_details_from_matrix(m_newer);
        // A QPointer, so it turns null once the dialog is deleted.
        QPointer<QDialog> dialog = m_window->active_details_dialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        // No parent widget: the dialog is a window of its own and does not block the main window.
        QVERIFY(!dialog->parentWidget());
        dialog->accept();
        // Accepting ends it: the window forgets it at once.
        QVERIFY(!m_window->active_details_dialog());
        // Deletion comes later than the accept, so QTRY polls until the guarded pointer is null.
        QTRY_VERIFY(dialog.isNull());
    }

    // Kind is stored as int and cast back in the test.
    void evidenceContext_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<bool>("windowIsParent");
        QTest::newRow("linux") << int(platform::Kind::Linux) << true;
        QTest::newRow("macos") << int(platform::Kind::MacOS) << false;
    }

    // The context reads the table anew at each call and reaches the window's
    // details and PDF callbacks; it outlives the window harmlessly.
    void evidenceContext()
    {
        QFETCH(int, platform);
        QFETCH(bool, windowIsParent);
        const platform::ScopedOverride seam(static_cast<platform::Kind>(platform));
        // Built once and kept through a filter change and the window's destruction, which shows it
        // looks things up on each call instead of holding a snapshot.
        const ui::EvidenceContext context = m_window->make_evidence_context();
        // Linux parents evidence dialogs to the window; macOS gets a null parent, like the details
        // window.
        QCOMPARE(context.parent.data(), windowIsParent ? static_cast<QWidget *>(m_window.get()) : nullptr);
        QCOMPARE(context.get_visible_articles().size(), 2);
        // Only "Newer Study of Voice" contains "voice", so one record stays visible.
        m_window->library_widget()->apply_filter(QStringLiteral("voice"));
        const QList<JournalReview> visible = context.get_visible_articles();
        QCOMPARE(visible.size(), 1);
        QCOMPARE(visible.first().id, m_newer);
        QVERIFY(!context.open_pdf(m_newer)); // no PDF attached

        // The sum plus 100 is larger than either id, so no record matches and the not-found prompt
        // appears.
        context.open_details(m_newer + m_older + 100);
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().title, QStringLiteral("Article not found"));

        // With the window gone, each callback must answer empty or false.
        m_window.reset();
        QVERIFY(context.get_visible_articles().isEmpty());
        QVERIFY(!context.open_pdf(m_newer));
        // Nothing is checked here; the test passes only if the call returns normally with no
        // window.
        context.open_details(m_newer);
    }

    void printFromDetails_printsTheRecordFromIdToFlag()
    {
        // The printed PDF is turned back into text by mutool, so without it there is nothing to
        // compare.
        if (QStandardPaths::findExecutable(QStringLiteral("mutool")).isEmpty())
            QSKIP("mutool is needed to read the printed PDF back");
        const QString pdf = m_gui->env.path() + QStringLiteral("/printed.pdf");
        // Stands in for the print dialog. It accepts only when the details print is parented to
        // the main window and sends the output to a PDF file; a false answer leaves no file and
        // the later checks fail.
        set_print_dialog_runner([&](QPrinter &printer, QWidget *parent) {
            if (parent != m_window.get())
                return false;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        });
        // Presses the dialog's print button before the closer accepts it.
        DetailsCloser closer([](ArticleDetailsDialog *dialog) {
            dialog->findChild<QPushButton *>(QStringLiteral("printButton"))->click();
        });
        // Calls the slot directly; row 1, column 0 is the older, flagged record.
        m_window->on_db_item_double_clicked(m_window->library_widget()->table_view()->model()->index(1, 0));
        QCOMPARE(closer.seen, 1);

        QProcess mutool;
        // mutool draw with -F txt and -o - writes the page text to standard output.
        mutool.start(QStringLiteral("mutool"),
            {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("txt"),
                QStringLiteral("-o"), QStringLiteral("-"), pdf});
        QVERIFY(mutool.waitForFinished(30000));
        QStringList lines;
        // Blank lines are dropped and the rest trimmed, so the checks do not depend on layout
        // spacing.
        for (const QString &line : QString::fromUtf8(mutool.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
        }
        // On failure the message shows every line joined by '|'.
        QVERIFY2(lines.size() >= 6, qPrintable(lines.join(u'|')));
        QCOMPARE(lines.at(0), QStringLiteral("Article Details"));
        QCOMPARE(lines.at(1), QStringLiteral("Id: %1").arg(m_older));
        QCOMPARE(lines.at(2), QStringLiteral("Title: Older Study of Trust"));
        QCOMPARE(lines.at(3), QStringLiteral("Authors: Ng"));
        // The two-line summary prints as two lines, the second without a label.
        QCOMPARE(lines.at(4), QStringLiteral("Summary: Line one"));
        QCOMPARE(lines.at(5), QStringLiteral("Line two"));
        // The flag is the dictionary's last key (only a page number may follow).
        QCOMPARE(lines.indexOf(QStringLiteral("Flagged: True")), 6);
    }

    // The filter hides the older record from the table, but the matrix lookup still finds it among
    // loaded articles.
    void detailsFromMatrix_findsAnyLoadedArticleOrSaysItIsGone()
    {
        // Hidden by the filter, but still loaded: the details open.
        m_window->library_widget()->apply_filter(QStringLiteral("voice"));
        QCOMPARE(m_window->visible_articles_for_matrix().size(), 1);
        DetailsCloser closer;
        m_window->open_article_details_from_matrix(m_older);
        QCOMPARE(closer.seen, 1);
        QCOMPARE(titleRow(closer.rows), QStringLiteral("Older Study of Trust"));
        QVERIFY(Prompts::shown().isEmpty());

        // An id larger than both records: no new dialog (seen stays 1), only an information
        // prompt.
        m_window->open_article_details_from_matrix(m_newer + 100);
        QCOMPARE(closer.seen, 1);
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Information);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Article not found"));
        QCOMPARE(Prompts::last_shown().text,
            QStringLiteral("The selected article is no longer available in the current library."));
    }

    // By default the table is newest first, and the matrix list follows it.
    void visibleArticles_areTheTableRowsInTableOrder()
    {
        QList<qint64> ids;
        for (const JournalReview &record : m_window->visible_articles_for_matrix())
            ids << record.id;
        QCOMPARE(ids, (QList<qint64> {m_newer, m_older}));

        // The first click sorts ascending, so a second click is needed for descending.
        m_window->library_widget()->handle_header_click(0); // title ascending: "Newer..." before "Older..."
        m_window->library_widget()->handle_header_click(0); // descending
        ids.clear();
        for (const JournalReview &record : m_window->visible_articles_for_matrix())
            ids << record.id;
        QCOMPARE(ids, (QList<qint64> {m_older, m_newer}));
        QCOMPARE(m_window->library_widget()->table_view()->model()->index(0, 0).data().toString(),
            QStringLiteral("Older Study of Trust"));
    }

    void pdfFromMatrix_opensStoredCopyElseReturnsFalseSilently()
    {
        QList<QUrl> opened;
        // Records each URL instead of opening it and reports success; the detached starter is
        // stubbed too, so nothing outside the test is launched.
        set_url_opener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });
        set_detached_starter([](const QString &, const QStringList &) { return true; });

        // No PDF attached and an unknown id both give false with no URL opened and no prompt.
        QVERIFY(!m_window->open_pdf_from_matrix(m_newer));
        QVERIFY(!m_window->open_pdf_from_matrix(m_newer + 100));
        QVERIFY(opened.isEmpty());
        QVERIFY(Prompts::shown().isEmpty());

        const QString pdf = m_gui->env.path() + QStringLiteral("/article.pdf");
        QVERIFY(testing::write_text_pdf(pdf, {{QStringLiteral("Newer Study of Voice")}}));
        // After attaching, the opened URL is a local file under the storage directory, not the
        // source path written above.
        QVERIFY(attach_pdf_to_record(m_newer, pdf));
        QVERIFY(m_window->open_pdf_from_matrix(m_newer));
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened.first().isLocalFile());
        // Both sides are canonical paths, so symlinks in the temporary location cannot break the
        // prefix match.
        QVERIFY(opened.first().toLocalFile().startsWith(QFileInfo(config::storage_dir()).canonicalFilePath()));

        // A store failure is swallowed: the callback answers false.
        dispose_db();
        QFile::remove(config::db_path());
        QVERIFY(testing::write_file(config::db_path(), "not a database"));
        QVERIFY(!m_window->open_pdf_from_matrix(m_newer));
    }

private:
    std::unique_ptr<testing::GuiFixture> m_gui;
    std::unique_ptr<PelorinApp> m_window;
    qint64 m_older = 0;
    qint64 m_newer = 0;
};

QTEST_MAIN(TestDetailsWindow)
#include "tst_details_window.moc"
