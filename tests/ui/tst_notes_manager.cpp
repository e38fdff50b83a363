// The notes manager window and the notebook selector dialog.

#include "common/prompts.h"
#include "gui_fixture.h"
#include "large_notebook.h"
#include "notes/notebook_selector_dialog.h"
#include "notes/notes_actions.h"
#include "notes/notes_document.h"
#include "notes/notes_editor.h"
#include "notes/notes_manager_window.h"
#include "store/db_handler.h"
#include "store/notes.h"
#include "store/session.h"
#include "test_env.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

using namespace pelorin;
using namespace pelorin::ui;
using ui::Prompts;

namespace {

// A fresh Session is made for each statement and dropped when the function returns; what exec
// returns is not looked at, so a statement that fails goes unnoticed here.
void run_sql(const std::string &sql)
{
    Session session;
    session.exec(sql.c_str());
}

// Sets the modification stamp of the notebook with exactly this title. The window orders its rows
// by this stamp, so the tests use it to fix the order. For example, stamping "Delta" with
// 2023-01-01 09:00 puts it below the rows stamped 2024-03-05.
void set_updated_at(const QString &title, const QString &stamp)
{
    run_sql(
        "UPDATE notebooks SET updated_at = '" + stamp.toStdString() + "' WHERE title = '" + title.toStdString() + "';");
}

// Reads column c of every row, top to bottom. Every cell in that column must hold an item, since
// item() is dereferenced without a check.
QStringList column(const QTableWidget *table, int c)
{
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row)
        out.append(table->item(row, c)->text());
    return out;
}

// Looks a button up by its object name; a name that matches nothing gives null, which callers then
// dereference.
QPushButton *button(QWidget *window, const char *name)
{
    return window->findChild<QPushButton *>(QString::fromLatin1(name));
}

// A preview field may be a QLabel or a QTextBrowser under the same object name. The label is tried
// first and the browser's rendered plain text is the fallback, so tests read the field the same
// way whichever widget holds it.
QString preview(QWidget *window, const char *name)
{
    if (auto *label = window->findChild<QLabel *>(QString::fromLatin1(name)))
        return label->text();
    return window->findChild<QTextBrowser *>(QString::fromLatin1(name))->toPlainText();
}

// True only when open, rename and delete are all enabled, which is the window's state while a
// notebook is selected.
bool selection_buttons_enabled(QWidget *window)
{
    return button(window, "openButton")->isEnabled() && button(window, "renameButton")->isEnabled()
        && button(window, "deleteButton")->isEnabled();
}

} // namespace

class TestNotesManager : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase, before the notebooks database is set up, and reset in
    // cleanupTestCase, so every test shares one GUI fixture.
    std::unique_ptr<testing::GuiFixture> m_gui;

private Q_SLOTS:
    void initTestCase()
    {
        m_gui = std::make_unique<testing::GuiFixture>();
        init_notebooks_db();
    }
    void cleanupTestCase() { m_gui.reset(); }
    // Runs before each test. It empties the notebooks table and clears the scripted prompt answers
    // and the record of shown prompts, so each test starts with no notebooks and an empty queue.
    void init()
    {
        run_sql("DELETE FROM notebooks;");
        Prompts::clear();
    }

    void noNotebooks_disablesSelectionButtons_andCreatingSelectsTheNew()
    {
        NotesManagerWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Notes Manager"));
        QCOMPARE(window.table()->rowCount(), 0);
        QVERIFY(!button(&window, "openButton")->isEnabled());
        QVERIFY(!button(&window, "renameButton")->isEnabled());
        QVERIFY(!button(&window, "deleteButton")->isEnabled());
        QCOMPARE(preview(&window, "previewTitle"), QStringLiteral("No notebooks yet"));
        QVERIFY(preview(&window, "previewBody").startsWith(QStringLiteral("Create your first notebook")));
        QCOMPARE(window.status_text(), QStringLiteral("No notebooks found yet."));

        // The queued answer has spaces around it; the window trims it, so the created and selected
        // title is "Ideas".
        Prompts::queue_text(QStringLiteral("  Ideas  "));
        QTest::mouseClick(button(&window, "createButton"), Qt::LeftButton);
        // Prompts keeps a record of each prompt shown, so the test can check the title and text of
        // the input dialog after the click.
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Create Notebook"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Enter a notebook title:"));
        QCOMPARE(window.selected_title(), QStringLiteral("Ideas"));
        QVERIFY(selection_buttons_enabled(&window));
        QCOMPARE(window.status_text(), QStringLiteral("Created \"Ideas\"."));
        QVERIFY(!window.status_is_error());
        // An empty notebook previews its message and zero counts.
        QCOMPARE(preview(&window, "previewBody"), QStringLiteral("This notebook is empty."));
        QCOMPARE(preview(&window, "previewStats"), QStringLiteral("Words: 0    Characters: 0"));
    }

    // Three spaces trim to an empty title. " Ideas " trims to a title that
    // create_notebook_from_prompt finds already present, because the test creates "Ideas" first.
    void create_refusesBlankAndDuplicateTitles_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("boxTitle");
        QTest::addColumn<QString>("boxText");
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("Title cannot be empty.")
                               << QStringLiteral("Invalid Title") << QStringLiteral("Notebook title cannot be empty.");
        QTest::newRow("duplicate") << QStringLiteral(" Ideas ") << QStringLiteral("Notebook \"Ideas\" already exists.")
                                   << QStringLiteral("Already Exists")
                                   << QStringLiteral("A notebook \"Ideas\" already exists.");
    }
    void create_refusesBlankAndDuplicateTitles()
    {
        QFETCH(QString, answer);
        QFETCH(QString, status);
        QFETCH(QString, boxTitle);
        QFETCH(QString, boxText);
        create_notebook(QStringLiteral("Ideas"));
        NotesManagerWindow window;
        Prompts::queue_text(answer);
        window.create_notebook_from_prompt();
        QCOMPARE(window.status_text(), status);
        QVERIFY(window.status_is_error());
        QCOMPARE(Prompts::last_shown().title, boxTitle);
        QCOMPARE(Prompts::last_shown().text, boxText);
        // A refused title adds nothing to the store; only the notebook made before the window
        // exists.
        QCOMPARE(get_all_notebook_titles(), QStringList {QStringLiteral("Ideas")});

        // Cancel ends silently.
        Prompts::clear();
        // With the queue cleared the input prompt gets no answer and counts as cancelled. The
        // single record is that prompt, so no error box followed it.
        window.create_notebook_from_prompt();
        QCOMPARE(Prompts::shown().size(), 1);
    }

    void rows_newestFirst_equalTimesInTitleOrder_withFormattedDates()
    {
        for (const char *title : {"beta", "Alpha", "gamma", "Delta"})
            create_notebook(QString::fromLatin1(title));
        // Beta, Alpha and gamma share one stamp, so only their titles decide their order. Delta's
        // older stamp puts it last.
        const QString same = QStringLiteral("2024-03-05 14:03:27.123456");
        for (const char *title : {"beta", "Alpha", "gamma"})
            set_updated_at(QString::fromLatin1(title), same);
        set_updated_at(QStringLiteral("Delta"), QStringLiteral("2023-01-01 09:00:00.000000"));
        // This notebook keeps the stamp the store gave it when it was created, and the test
        // expects that stamp to sort above the fixed ones.
        create_notebook(QStringLiteral("newest"));
        // Alpha's creation time is fixed so that column 1 of its row can be checked. Fractional
        // seconds and seconds are dropped in the display, giving "05 Mar 2024 14:03".
        run_sql("UPDATE notebooks SET created_at = '2024-03-05 14:03:27.000000' WHERE title = 'Alpha';");

        NotesManagerWindow window;
        QCOMPARE(column(window.table(), 0),
            (QStringList {QStringLiteral("newest"), QStringLiteral("Alpha"), QStringLiteral("beta"),
                QStringLiteral("gamma"), QStringLiteral("Delta")}));
        QCOMPARE(window.table()->item(1, 1)->text(), QStringLiteral("05 Mar 2024 14:03"));
        // Column 2 holds the modification stamp: Delta, in the last row, shows its 2023 value.
        QCOMPARE(window.table()->item(4, 2)->text(), QStringLiteral("01 Jan 2023 09:00"));
        // On load the first row is selected.
        QCOMPARE(window.selected_title(), QStringLiteral("newest"));
        QCOMPARE(window.status_text(), QStringLiteral("Loaded 5 notebook(s)."));
        // An empty stamp formats to an empty string.
        QCOMPARE(NotesManagerWindow::format_date(QString()), QString());
    }

    void preview_showsContentDatesAndCounts()
    {
        // The spaces around the HTML and its tags are gone from the preview. "Trust shapes
        // adoption." has 3 words and 22 characters: 5 + 1 + 6 + 1 + 9.
        create_notebook(QStringLiteral("Full"), QStringLiteral("  <p>Trust <b>shapes</b> adoption.</p>  "));
        set_updated_at(QStringLiteral("Full"), QStringLiteral("2024-03-05 14:03:27.123456"));
        NotesManagerWindow window;
        QCOMPARE(preview(&window, "previewTitle"), QStringLiteral("Full"));
        QCOMPARE(preview(&window, "previewModified"), QStringLiteral("Modified: 05 Mar 2024 14:03"));
        QVERIFY(preview(&window, "previewCreated").startsWith(QStringLiteral("Created: ")));
        QCOMPARE(preview(&window, "previewBody"), QStringLiteral("Trust shapes adoption."));
        QCOMPARE(preview(&window, "previewStats"), QStringLiteral("Words: 3    Characters: 22"));

        // A notebook nested far too deeply previews its text (read on a
        // worker, being long).
        QString nested = QStringLiteral("<i>").repeated(200000) + QStringLiteral("deep words here")
            + QStringLiteral("</i>").repeated(200000);
        // The nested notebook is newer, so it takes row 0. load_notebooks keeps the current
        // selection, and "Full" stays selected until the test picks row 0 itself.
        create_notebook(QStringLiteral("Nested"), nested);
        window.load_notebooks();
        QCOMPARE(window.selected_title(), QStringLiteral("Full"));
        window.table()->selectRow(0);
        // The title changes as soon as the row is selected; the body and counts arrive when the
        // worker finishes, which the timeout waits for.
        QCOMPARE(preview(&window, "previewTitle"), QStringLiteral("Nested"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.preview_pending(), 60000);
        QCOMPARE(preview(&window, "previewBody"), QStringLiteral("deep words here"));
        // "deep words here" is 4 + 1 + 5 + 1 + 4 = 15 characters.
        QCOMPARE(preview(&window, "previewStats"), QStringLiteral("Words: 3    Characters: 15"));

        // With no selection the preview shows its placeholder and open is disabled. Calling
        // open_selected anyway sets an error status instead of opening anything.
        window.table()->clearSelection();
        QCOMPARE(preview(&window, "previewTitle"), QStringLiteral("No notebook selected"));
        QCOMPARE(preview(&window, "previewBody"), QStringLiteral("Select a notebook to preview its contents."));
        QVERIFY(!button(&window, "openButton")->isEnabled());
        window.open_selected();
        QCOMPARE(window.status_text(), QStringLiteral("Select a notebook to open."));
        QVERIFY(window.status_is_error());
    }

    // A thesis-sized notebook: its beginning and its word count are read on
    // a worker (the title and dates show at once); the count is that of the
    // whole text.
    void longNotebook_previewsItsBeginningAndCountsOnAWorker()
    {
        // The generated text is expected to hold at least 190,000 words, enough for the window to
        // read the preview and the count on a worker.
        const QString html = testing::large_notebook_html(200000);
        create_notebook(QStringLiteral("Thesis"), html);
        NotesManagerWindow window;
        QCOMPARE(preview(&window, "previewTitle"), QStringLiteral("Thesis"));
        // Right after construction the title is already shown, while the stats line says the count
        // is still running.
        QVERIFY(window.preview_pending());
        QCOMPARE(preview(&window, "previewStats"), QStringLiteral("Counting words…"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.preview_pending(), 60000);
        // The body is only the beginning of the text: longer than 10,000 characters but shorter
        // than MAX_PREVIEW_HTML_CHARS. Its first 10,000 characters must match the start of the
        // whole document's plain text.
        const QString body = preview(&window, "previewBody");
        QVERIFY(body.size() > 10000);
        QVERIFY(body.size() < NotesManagerWindow::MAX_PREVIEW_HTML_CHARS);
        QTextDocument whole;
        whole.setHtml(html);
        const QString plain = whole.toPlainText().trimmed();
        QVERIFY(plain.startsWith(body.left(10000)));
        // The expected count splits the trimmed plain text on runs of white space and skips empty
        // parts. The character count is the length of that trimmed text.
        const qsizetype words = plain.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size();
        QVERIFY(words >= 190000);
        QCOMPARE(preview(&window, "previewStats"),
            QStringLiteral("Words: %1    Characters: %2").arg(words).arg(plain.size()));
    }

    void rename_keepsTheNotebookSelectedAndMovesItToTheTop()
    {
        create_notebook(QStringLiteral("Old name"));
        // The 2020 stamp puts "Old name" below "Other", in row 1, before the rename.
        set_updated_at(QStringLiteral("Old name"), QStringLiteral("2020-01-01 00:00:00.000000"));
        create_notebook(QStringLiteral("Other"));
        NotesManagerWindow window;
        QCOMPARE(window.table()->item(1, 0)->text(), QStringLiteral("Old name"));
        window.table()->selectRow(1);

        Prompts::queue_text(QStringLiteral(" New name "));
        QTest::mouseClick(button(&window, "renameButton"), Qt::LeftButton);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Rename Notebook"));
        // The renamed notebook rises to row 0 and stays selected, so renaming counts as a
        // modification in the window's order.
        QCOMPARE(window.table()->item(0, 0)->text(), QStringLiteral("New name"));
        QCOMPARE(window.selected_title(), QStringLiteral("New name"));
        QCOMPARE(window.status_text(), QStringLiteral("Renamed notebook to \"New name\"."));

        // Renaming to a title that exists is refused. The same sentence appears in the box and in
        // the error status.
        Prompts::queue_text(QStringLiteral("Other"));
        window.rename_selected();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Rename Notebook"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("A notebook \"Other\" already exists."));
        QCOMPARE(window.status_text(), QStringLiteral("A notebook \"Other\" already exists."));
        QVERIFY(window.status_is_error());
    }

    void delete_asksAndSelectsTheFirstRemainingRow()
    {
        create_notebook(QStringLiteral("First"));
        create_notebook(QStringLiteral("Second"));
        create_notebook(QStringLiteral("Third"));
        NotesManagerWindow window;
        window.table()->selectRow(1);
        // The title is taken from whatever row 1 holds, so the test does not depend on how the
        // three notebooks tie in order.
        const QString doomed = window.selected_title();

        // Answering No leaves all three rows. Yes deletes the notebook and selects the new first
        // row.
        Prompts::queue_button(QMessageBox::No);
        window.delete_selected();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Delete Notebook"));
        QCOMPARE(Prompts::last_shown().text,
            QStringLiteral("Are you sure you want to delete \"") + doomed
                + QStringLiteral("\"?\n\nThis action cannot be undone."));
        QCOMPARE(window.table()->rowCount(), 3);

        Prompts::queue_button(QMessageBox::Yes);
        window.delete_selected();
        QCOMPARE(window.table()->rowCount(), 2);
        QVERIFY(!column(window.table(), 0).contains(doomed));
        QCOMPARE(window.selected_title(), window.table()->item(0, 0)->text());
        QCOMPARE(window.status_text(), QStringLiteral("Deleted \"") + doomed + QStringLiteral("\"."));
    }

    void openedEditor_reloadsTheListWhenItCloses_andManagerCloseAsksIt()
    {
        create_notebook(QStringLiteral("Draft"), QStringLiteral("<p>one</p>"));
        // The window is made on the heap and watched by a QPointer. The final QTRY_VERIFY expects
        // the window to delete itself once it is closed.
        auto *window = new NotesManagerWindow;
        QPointer<NotesManagerWindow> guard(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->table()->clearSelection();
        // The selection is cleared first, so the double click alone must pick the notebook in the
        // clicked row.
        Q_EMIT window->table()->cellDoubleClicked(0, 0);
        QCOMPARE(window->open_editors().size(), 1);
        NotesEditor *editor = window->open_editors().first();
        QCOMPARE(editor->parentWidget(), window);
        QCOMPARE(window->status_text(), QStringLiteral("Opened \"Draft\"."));
        // Opening the same notebook again adds a second editor, not a focus on the first. Closing
        // that editor removes it from open_editors later, hence QTRY_COMPARE.
        window->open_selected(); // a second editor on the same notebook
        QCOMPARE(window->open_editors().size(), 2);
        window->open_editors().last()->close();
        QTRY_COMPARE(window->open_editors().size(), 1);

        editor->text_area()->setPlainText(QStringLiteral("one two three"));
        // The editor now has unsaved text. Cancel at its prompt makes the manager's close fail,
        // and both windows stay visible.
        Prompts::queue_button(QMessageBox::Cancel);
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        QVERIFY(editor->isVisible());

        // Yes lets the editor save and close. The manager's preview then counts the saved text:
        // "one two three" has 3 words and 3 + 1 + 3 + 1 + 5 = 13 characters.
        Prompts::queue_button(QMessageBox::Yes);
        QVERIFY(editor->close());
        QCOMPARE(preview(window, "previewStats"), QStringLiteral("Words: 3    Characters: 13"));
        QCOMPARE(window->selected_title(), QStringLiteral("Draft"));
        QTRY_COMPARE(window->open_editors().size(), 0);
        QVERIFY(window->close());
        QTRY_VERIFY(!guard);
    }

    void openNotesManager_makesANewWindowEachTime()
    {
        QWidget main_window;
        // Each call returns a new visible window, parented to main_window yet a top-level window
        // of its own. Both are destroyed with main_window at the end of the test.
        NotesManagerWindow *first = open_notes_manager(&main_window);
        NotesManagerWindow *second = open_notes_manager(&main_window);
        QVERIFY(first != second);
        QVERIFY(first->isVisible() && second->isVisible());
        QCOMPARE(first->parentWidget(), &main_window);
        QVERIFY(first->isWindow());
    }

    void selector_needsATitleAndTrimsIt()
    {
        NotebookSelectorDialog dialog(nullptr, {QStringLiteral("Zeta"), QStringLiteral("alpha")});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Notebook"));
        // The first title passed in fills the field, and changing the current row copies that
        // row's title into it.
        QCOMPARE(dialog.title_field()->text(), QStringLiteral("Zeta"));
        dialog.list()->setCurrentRow(1);
        QCOMPARE(dialog.title_field()->text(), QStringLiteral("alpha"));

        dialog.title_field()->setText(QStringLiteral("   "));
        // OK with a field of only spaces does not accept the dialog, and no title is chosen.
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.selected_title().isEmpty());

        dialog.title_field()->setText(QStringLiteral("  New one "));
        // A non-blank field is trimmed on acceptance: "  New one " becomes "New one", even though
        // that title is not in the list.
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selected_title(), QStringLiteral("New one"));

        // With no titles the field starts empty; rejecting the dialog leaves the chosen title
        // empty.
        NotebookSelectorDialog empty(nullptr, {});
        QVERIFY(empty.title_field()->text().isEmpty());
        empty.reject();
        QVERIFY(empty.selected_title().isEmpty());

        NotebookSelectorDialog clicked(nullptr, {QStringLiteral("One"), QStringLiteral("Two")});
        // A double click on an item chooses that item's title.
        Q_EMIT clicked.list()->itemDoubleClicked(clicked.list()->item(1));
        QCOMPARE(clicked.selected_title(), QStringLiteral("Two"));
    }
};

QTEST_MAIN(TestNotesManager)
#include "tst_notes_manager.moc"
