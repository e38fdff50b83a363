// The notes editor: saving and closing rules, paragraph spacing, citations,
// paraphrasing, export, a thesis-sized notebook, and the article entry point
// on both platform branches.

#include "ai/openai_access.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "fake_openai_fixture.h"
#include "large_notebook.h"
#include "notes/note_html_writer.h"
#include "notes/notebook_selector_dialog.h"
#include "notes/notes_actions.h"
#include "notes/notes_document.h"
#include "notes/notes_editor.h"
#include "paraphrase_requests.h"
#include "store/db_handler.h"
#include "store/notes.h"
#include "store/session.h"
#include "util/platform.h"
#include "writing/paraphrase_dialog.h"
#include "writing/paraphrase_request.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <QtEndian>

#include <zlib.h>

using namespace pelorin;
using namespace pelorin::ui;
using testing::FakeResponse;
using ui::Prompts;

namespace {

// Each statement gets its own Session and its result is ignored. It is used to add and drop the
// failure triggers and to empty the table.
void run_sql(const char *sql)
{
    Session session;
    session.exec(sql);
}

// Drops the failure triggers first, with IF EXISTS so the call works when none were made. A test
// that failed halfway therefore never leaves the store failing for the next one. Both init and
// cleanup call it.
void clear_notebooks()
{
    run_sql("DROP TRIGGER IF EXISTS fail_notebook_update;");
    run_sql("DROP TRIGGER IF EXISTS fail_notebook_insert;");
    run_sql("DELETE FROM notebooks;");
}

// Every write to the notebooks table fails the way a full disk does.
void make_store_fail()
{
    // RAISE(ABORT) makes every UPDATE or INSERT on notebooks fail with that message, which the
    // warning tests then look for in the prompt text. Reads and deletes still work.
    run_sql("CREATE TRIGGER fail_notebook_update BEFORE UPDATE ON notebooks "
            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    run_sql("CREATE TRIGGER fail_notebook_insert BEFORE INSERT ON notebooks "
            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
}

// An absent notebook and an empty one both give an empty string here.
QString stored_content(const QString &title)
{
    const std::optional<Notebook> notebook = get_notebook_by_title(title);
    return notebook ? notebook->content : QString();
}

// Looks an action up by its object name; the result is null when no action has that name.
QAction *action(QWidget *editor, const char *name)
{
    return editor->findChild<QAction *>(QString::fromLatin1(name));
}

// Expects the editor to have a QLabel named saveStateLabel. Its text is empty before any edit,
// then "Unsaved changes" or "Saved".
QString save_state(NotesEditor &editor)
{
    return editor.findChild<QLabel *>(QStringLiteral("saveStateLabel"))->text();
}

// Builds the article record that citations are made from. With no id, the "id" key is left out
// entirely, which the Vancouver row uses to get "[#]" instead of a number.
ArticleDict article(std::optional<qint64> id, const QString &authors, const QString &year)
{
    ArticleDict dict;
    if (id)
        dict.set(QStringLiteral("id"), *id);
    dict.set(QStringLiteral("title"), QStringLiteral("An article"));
    dict.set(QStringLiteral("authors"), authors);
    dict.set(QStringLiteral("year"), year);
    return dict;
}

// One member of a zip archive (stored or deflated), or empty on any fault.
QByteArray zip_member(const QByteArray &zip, const QByteArray &name)
{
    const auto u16 = [&zip](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&zip](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    // Starts at the end-of-central-directory record, whose fixed part is 22 bytes. The scan begins
    // at size - 22 and walks back to the record's signature, so an archive comment after it is
    // allowed. Input shorter than 22 bytes starts below zero and returns empty.
    qsizetype end = zip.size() - 22;
    while (end >= 0 && u32(end) != 0x06054b50)
        --end;
    if (end < 0)
        return {};
    // Offset 16 of that record says where the central directory starts and offset 10 how many
    // entries it holds. The loop stops early if an entry's 46-byte fixed part would run past the
    // end.
    qsizetype entry = u32(end + 16);
    for (int i = 0; i < u16(end + 10) && entry + 46 <= zip.size(); ++i) {
        // Central directory fields: compression method at 10, compressed size at 20, uncompressed
        // size at 24, name length at 28, local header offset at 42, and the name itself at 46.
        const quint16 method = u16(entry + 10);
        const quint32 packed = u32(entry + 20);
        const quint32 size = u32(entry + 24);
        const quint16 nameLength = u16(entry + 28);
        const qsizetype local = u32(entry + 42);
        if (zip.mid(entry + 46, nameLength) == name) {
            // The data begins after the local header's 30 fixed bytes plus its own name and
            // extra-field lengths (at 26 and 28). These need not equal the lengths in the central
            // directory.
            const qsizetype data = local + 30 + u16(local + 26) + u16(local + 28);
            const QByteArray raw = zip.mid(data, packed);
            if (method == 0)
                return raw;
            // The output is sized from the recorded uncompressed size and inflated in one Z_FINISH
            // call. Anything short of Z_STREAM_END, including a wrong recorded size, returns
            // empty.
            QByteArray out(static_cast<qsizetype>(size), '\0');
            z_stream stream {};
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
            stream.avail_in = static_cast<uInt>(raw.size());
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            // Zip members hold raw deflate data without a zlib header, which the negative window
            // size tells zlib.
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
                return {};
            const int status = inflate(&stream, Z_FINISH);
            inflateEnd(&stream);
            return status == Z_STREAM_END ? out : QByteArray();
        }
        // The next entry starts after the 46 fixed bytes, the name, the extra field (length at 30)
        // and the comment (length at 32).
        entry += 46 + nameLength + u16(entry + 30) + u16(entry + 32);
    }
    return {};
}

// The text and formats of a document as the editor offers them, block by
// block and fragment by fragment: what a save and a reopening must keep.
QString document_outline(const QTextDocument &document)
{
    // Writes one line per block: its text, heading level, list style and indent (0 outside a
    // list), margins, alignment and right-to-left flag. Then comes one line per fragment with its
    // font and character properties. Colours print as "-" when the property is unset, so an
    // explicit colour and no colour differ. Comparing two outlines as strings lets QCOMPARE show
    // the first block or fragment that changed.
    QString outline;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const QTextList *list = block.textList();
        outline += QStringLiteral("[%1] h%2 list %3/%4 margins %5,%6 align %7 rtl %8\n")
                       .arg(block.text())
                       .arg(format.headingLevel())
                       .arg(list ? list->format().style() : 0)
                       .arg(list ? list->format().indent() : 0)
                       .arg(format.topMargin())
                       .arg(format.bottomMargin())
                       .arg(int(format.alignment()))
                       .arg(format.layoutDirection() == Qt::RightToLeft);
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat chars = it.fragment().charFormat();
            const QFont font = chars.font();
            outline += QStringLiteral("  (%1) weight %2 italic %3 underline %4 strike %5 size %6 family %7 colour %8 "
                                      "background %9 link %10 raised %11\n")
                           .arg(it.fragment().text())
                           .arg(font.weight())
                           .arg(font.italic())
                           .arg(chars.fontUnderline())
                           .arg(chars.fontStrikeOut())
                           .arg(font.pointSizeF())
                           .arg(font.family())
                           .arg(chars.hasProperty(QTextFormat::ForegroundBrush) ? chars.foreground().color().name()
                                                                                : QStringLiteral("-"))
                           .arg(chars.hasProperty(QTextFormat::BackgroundBrush) ? chars.background().color().name()
                                                                                : QStringLiteral("-"))
                           .arg(chars.anchorHref())
                           .arg(int(chars.verticalAlignment()));
        }
    }
    return outline;
}

} // namespace

class TestNotesEditor : public QObject
{
    Q_OBJECT

private:
    // The fake OpenAI server with its key store and program environment, shared by all tests and
    // reset before each one.
    testing::FakeOpenAIFixture m_ai;

private Q_SLOTS:
    void initTestCase()
    {
        // The fake server starts before the databases are opened. Scripted prompts are recorded
        // and answered from what each test queues, instead of waiting for a user.
        QVERIFY(m_ai.start());
        init_db();
        init_notebooks_db();
        Prompts::set_scripted(true);
    }
    void init()
    {
        // Each test starts with a fresh fake server, an API key in the store for the paraphrase
        // tests, no notebooks and no recorded prompts.
        m_ai.reset();
        m_ai.store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-notes"));
        clear_notebooks();
        Prompts::clear();
    }
    void cleanup() { clear_notebooks(); }
    void cleanupTestCase() { m_ai.stop(); }

    void newTitle_isCreatedOnFirstSaveAndUpdatedOnTheSecond()
    {
        // Surrounding spaces are trimmed, so "  Reading notes  " becomes "Reading notes" in the
        // window title and in the store. A new title has no id until the first save creates the
        // row.
        NotesEditor editor(QStringLiteral("  Reading notes  "));
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Notebook: Reading notes"));
        QVERIFY(!editor.notebook_id());
        QVERIFY(save_state(editor).isEmpty());

        QTest::keyClicks(editor.text_area(), QStringLiteral("First thought"));
        QVERIFY(editor.is_dirty());
        QCOMPARE(save_state(editor), QStringLiteral("Unsaved changes"));
        // save() is synchronous: the row exists as soon as it returns, and the editor takes over
        // its id.
        QCOMPARE(editor.save(), NotesEditor::SaveResult::Saved);
        QCOMPARE(save_state(editor), QStringLiteral("Saved"));
        QVERIFY(!editor.is_dirty());
        const std::optional<Notebook> created = get_notebook_by_title(QStringLiteral("Reading notes"));
        QVERIFY(created);
        QCOMPARE(editor.notebook_id(), created->id);
        QVERIFY(created->content.contains(QStringLiteral("First thought")));

        // Ctrl+S writes and stores the text on a worker.
        QTest::keyClicks(editor.text_area(), QStringLiteral(", then a second"));
        QSignalSpy finished(&editor, &NotesEditor::saveFinished);
        // Ctrl+S returns before storing: saving() is true right after the key, and the result
        // arrives only through saveFinished.
        QTest::keySequence(&editor, QKeySequence::Save);
        QVERIFY(editor.saving());
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().value<NotesEditor::SaveResult>(), NotesEditor::SaveResult::Saved);
        QVERIFY(!editor.is_dirty());
        const std::optional<Notebook> updated = get_notebook_by_title(QStringLiteral("Reading notes"));
        // The second save updates the same row: the same id and created_at, an updated_at no
        // earlier than before (both saves can fall in the same tick), and still one title.
        QCOMPARE(updated->id, created->id);
        QVERIFY(updated->content.contains(QStringLiteral("First thought, then a second")));
        QVERIFY(updated->updated_at >= created->updated_at);
        QCOMPARE(updated->created_at, created->created_at);
        QCOMPARE(get_all_notebook_titles().size(), 1);
    }

    void blankDocument_isRefusedAndNothingStored()
    {
        NotesEditor editor(QStringLiteral("Blank"));
        // Paragraphs holding only spaces or a tab count as empty.
        editor.text_area()->setHtml(QStringLiteral("<p>   </p><p></p><p>\t</p>"));
        // An empty note is refused with a prompt, nothing is stored, and the editor stays dirty.
        QCOMPARE(editor.save(), NotesEditor::SaveResult::Empty);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Empty"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Cannot save an empty notebook."));
        QVERIFY(!get_notebook_by_title(QStringLiteral("Blank")));
        QVERIFY(editor.is_dirty());
    }

    void closeWithUnsavedChanges_followsTheAnswer_data()
    {
        // Each row gives the button queued for the unsaved-changes prompt, whether close() then
        // succeeds, and the plain text left in the store.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("stored");
        QTest::newRow("cancel keeps window and text") << int(QMessageBox::Cancel) << false << QStringLiteral("old");
        QTest::newRow("no discards") << int(QMessageBox::No) << true << QStringLiteral("old");
        QTest::newRow("yes saves") << int(QMessageBox::Yes) << true << QStringLiteral("old and new");
    }
    void closeWithUnsavedChanges_followsTheAnswer()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(QString, stored);
        create_notebook(QStringLiteral("Closing"), QStringLiteral("<p>old</p>"));
        QPointer<NotesEditor> editor = new NotesEditor(QStringLiteral("Closing"));
        editor->show();
        QSignalSpy closing(editor.data(), &NotesEditor::aboutToClose);
        QVERIFY(!editor->is_dirty());
        // Text inserted through a QTextCursor marks the editor dirty, as typing does.
        QTextCursor end(editor->text_area()->document());
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral(" and new"));

        Prompts::queue_button(static_cast<QMessageBox::StandardButton>(answer));
        // Cancel keeps the window and sends no aboutToClose. No closes without saving. Yes saves
        // "old and new" and closes.
        QCOMPARE(editor->close(), closes);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Unsaved changes"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("You have unsaved changes. Save before closing?"));
        QCOMPARE(closing.count(), closes ? 1 : 0);
        QTextDocument reader;
        reader.setHtml(stored_content(QStringLiteral("Closing")));
        QCOMPARE(reader.toPlainText(), stored);
        // A closed editor is deleted afterwards, which the QPointer turning null shows. One that
        // stays open is deleted by the test.
        if (closes) {
            QTRY_VERIFY(!editor);
            return;
        }
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->text_area()->toPlainText(), QStringLiteral("old and new"));
        delete editor.data();
    }

    void closeWithYes_onEmptyDocument_stillCloses()
    {
        QPointer<NotesEditor> editor = new NotesEditor(QStringLiteral("Nothing yet"));
        editor->show();
        QTest::keyClicks(editor->text_area(), QStringLiteral("   "));
        Prompts::queue_button(QMessageBox::Yes);
        // Yes on a whitespace-only note still closes: the save is refused as empty, nothing is
        // stored, and nothing is left to keep the window open for.
        QVERIFY(editor->close());
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Cannot save an empty notebook."));
        QVERIFY(!get_notebook_by_title(QStringLiteral("Nothing yet")));
        QTRY_VERIFY(!editor);
    }

    void failingStore_onClose_keepsTheWindowTextAndDirtyState_data()
    {
        QTest::addColumn<bool>("exists");
        // "update fails" creates the notebook first, so the save is an UPDATE. "create fails"
        // leaves it missing, so the save is an INSERT. Each row hits its own trigger.
        QTest::newRow("update fails") << true;
        QTest::newRow("create fails") << false;
    }
    void failingStore_onClose_keepsTheWindowTextAndDirtyState()
    {
        QFETCH(bool, exists);
        if (exists)
            create_notebook(QStringLiteral("Thesis"), QStringLiteral("<p>chapter one</p>"));
        NotesEditor editor(QStringLiteral("Thesis"));
        editor.show();
        QSignalSpy closing(&editor, &NotesEditor::aboutToClose);
        QTest::keyClicks(editor.text_area(), QStringLiteral("irreplaceable sentence"));
        // The triggers go in after the typing, so only the save made on close fails.
        make_store_fail();

        Prompts::queue_button(QMessageBox::Yes);
        // Yes with a failing store refuses the close. The window stays visible and dirty, the
        // label returns to "Unsaved changes", aboutToClose is not sent, and a warning carries the
        // store's message.
        QVERIFY(!editor.close());
        QVERIFY(editor.isVisible());
        QVERIFY(editor.is_dirty());
        QCOMPARE(save_state(editor), QStringLiteral("Unsaved changes"));
        QCOMPARE(closing.count(), 0);
        QVERIFY(editor.text_area()->toPlainText().contains(QStringLiteral("irreplaceable sentence")));
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
        QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("The notebook could not be saved.")));
        QVERIFY(Prompts::last_shown().text.contains(QStringLiteral("database or disk is full")));

        // Once the store works again the same window saves and closes.
        run_sql("DROP TRIGGER fail_notebook_update;");
        run_sql("DROP TRIGGER fail_notebook_insert;");
        Prompts::queue_button(QMessageBox::Yes);
        // The same window then saves and closes with no failure state left over, and the text
        // reaches the store.
        QVERIFY(editor.close());
        QVERIFY(stored_content(QStringLiteral("Thesis")).contains(QStringLiteral("irreplaceable sentence")));
    }

    // The notebook is deleted (in the manager) while its editor is open;
    // closing with "Yes" must never drop the text.
    void deletedWhileOpen_closeWithYesKeepsTheText_data()
    {
        QTest::addColumn<bool>("titleTaken");
        QTest::addColumn<QStringList>("answers"); // titles typed; then the prompt is cancelled
        QTest::addColumn<QString>("savedAs"); // empty: nothing stored, the window stays
        QTest::newRow("title free: recreated under it") << false << QStringList() << QStringLiteral("Gone");
        QTest::newRow("title taken: stored under the new title")
            << true << QStringList {QStringLiteral(" Gone, recovered ")} << QStringLiteral("Gone, recovered");
        QTest::newRow("taken and blank titles are asked again")
            << true << QStringList {QStringLiteral("Other"), QStringLiteral("  "), QStringLiteral("Recovered")}
            << QStringLiteral("Recovered");
        QTest::newRow("title taken, cancelled: window and text stay") << true << QStringList() << QString();
    }
    void deletedWhileOpen_closeWithYesKeepsTheText()
    {
        QFETCH(bool, titleTaken);
        QFETCH(QStringList, answers);
        QFETCH(QString, savedAs);
        // Deleting the row while the editor holds it makes the update on close fail, so the editor
        // stores the text under its title or a new one. In "title taken" rows another notebook
        // takes "Gone" first and the editor must ask for a title. Answers are trimmed, and "Other"
        // (taken) and "  " (blank) are asked again.
        create_notebook(QStringLiteral("Gone"), QStringLiteral("<p>text</p>"));
        create_notebook(QStringLiteral("Other"), QStringLiteral("<p>other</p>"));
        QPointer<NotesEditor> editor = new NotesEditor(QStringLiteral("Gone"));
        editor->show();
        editor->text_area()->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor->text_area(), QStringLiteral(" and more"));
        delete_notebook(*editor->notebook_id());
        if (titleTaken)
            create_notebook(QStringLiteral("Gone"), QStringLiteral("<p>someone else's</p>"));

        // Cleared so that shown().at(1) is the title prompt that follows the unsaved-changes
        // question.
        Prompts::clear();
        Prompts::queue_button(QMessageBox::Yes);
        for (const QString &answer : std::as_const(answers))
            Prompts::queue_text(answer);
        // The failed update is logged as critical, and ignoreMessage also fails the test if that
        // log never appears.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to update notebook ID ")));
        QCOMPARE(editor->close(), !savedAs.isEmpty());

        QTextDocument reader;
        if (titleTaken) {
            QCOMPARE(Prompts::shown().at(1).title, QStringLiteral("Save Notebook"));
            reader.setHtml(stored_content(QStringLiteral("Gone")));
            QCOMPARE(reader.toPlainText(), QStringLiteral("someone else's"));
        }
        // The notebook "Other", and in taken rows the new "Gone", keep their own text in every
        // row.
        reader.setHtml(stored_content(QStringLiteral("Other")));
        QCOMPARE(reader.toPlainText(), QStringLiteral("other"));
        // No title was given: the close is refused and the text and dirty state are kept.
        if (savedAs.isEmpty()) {
            QVERIFY(editor->isVisible());
            QVERIFY(editor->is_dirty());
            QCOMPARE(editor->text_area()->toPlainText(), QStringLiteral("text and more"));
            delete editor.data();
            return;
        }
        reader.setHtml(stored_content(savedAs));
        QCOMPARE(reader.toPlainText(), QStringLiteral("text and more"));
        QTRY_VERIFY(!editor);
    }

    void twoEditorsOnOneNotebook_lastSaveWins()
    {
        NotesEditor first(QStringLiteral("Shared"));
        NotesEditor second(QStringLiteral("Shared"));
        QTest::keyClicks(first.text_area(), QStringLiteral("from the first"));
        QTest::keyClicks(second.text_area(), QStringLiteral("from the second"));
        // The second save finds the row the first one created. Both editors end with the same id
        // and one title, and the store holds whichever was saved last.
        QCOMPARE(first.save(), NotesEditor::SaveResult::Saved);
        // The second editor finds the notebook the first one created.
        QCOMPARE(second.save(), NotesEditor::SaveResult::Saved);
        QCOMPARE(first.notebook_id(), second.notebook_id());
        QVERIFY(stored_content(QStringLiteral("Shared")).contains(QStringLiteral("from the second")));
        QTest::keyClicks(first.text_area(), QStringLiteral(" again"));
        QCOMPARE(first.save(), NotesEditor::SaveResult::Saved);
        QVERIFY(stored_content(QStringLiteral("Shared")).contains(QStringLiteral("from the first again")));
        QCOMPARE(get_all_notebook_titles(), QStringList {QStringLiteral("Shared")});
        // The first editor's later save never reaches the second editor's text.
        QCOMPARE(second.text_area()->toPlainText(), QStringLiteral("from the second"));
    }

    void loading_appliesParagraphSpacingAndIsNotAnEdit()
    {
        // The stored 20px top margin is replaced on load by the editor's spacing: top 0 and bottom
        // 12 on every block.
        create_notebook(QStringLiteral("Spaced"), QStringLiteral("<p style=\"margin-top:20px\">one</p><p>two</p>"));
        NotesEditor editor(QStringLiteral("Spaced"));
        QVERIFY(!editor.is_dirty());
        // Loading is not an edit, so there is nothing to undo.
        QVERIFY(!action(&editor, "undoAction")->isEnabled());
        for (QTextBlock b = editor.text_area()->document()->begin(); b.isValid(); b = b.next()) {
            QCOMPARE(b.blockFormat().topMargin(), 0.0);
            QCOMPARE(b.blockFormat().bottomMargin(), 12.0);
        }
    }

    void enter_splitsTheParagraphWithItsMarginsAsOneUndoStep()
    {
        NotesEditor editor(QStringLiteral("Split"));
        editor.text_area()->setHtml(QStringLiteral("<p>HelloWorld</p>"));
        QTextCursor cursor = editor.text_area()->textCursor();
        // Position 5 splits "HelloWorld" into "Hello" and "World".
        cursor.setPosition(5);
        editor.text_area()->setTextCursor(cursor);
        QTest::keyClick(editor.text_area(), Qt::Key_Return);

        QTextDocument *document = editor.text_area()->document();
        QCOMPARE(document->blockCount(), 2);
        QCOMPARE(document->firstBlock().text(), QStringLiteral("Hello"));
        QCOMPARE(document->lastBlock().text(), QStringLiteral("World"));
        for (const QTextBlock &b : {document->firstBlock(), document->lastBlock()}) {
            QCOMPARE(b.blockFormat().topMargin(), 0.0);
            QCOMPARE(b.blockFormat().bottomMargin(), 12.0);
        }
        // One undo joins the blocks again, so the split and the new block's margins form a single
        // undo step.
        editor.text_area()->undo();
        QCOMPARE(document->blockCount(), 1);
        QCOMPARE(document->toPlainText(), QStringLiteral("HelloWorld"));

        // The Undo key undoes one step, not one for the text area and one
        // for the window's shortcut.
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        editor.text_area()->setFocus();
        cursor.setPosition(5);
        editor.text_area()->setTextCursor(cursor);
        // After typing "X" and pressing Return, one Undo removes only the break and leaves
        // "HelloXWorld". Redo brings the two blocks back, and two more Undos remove the break and
        // the X.
        QTest::keyClicks(editor.text_area(), QStringLiteral("X"));
        QTest::keyClick(editor.text_area(), Qt::Key_Return);
        QTest::keySequence(editor.text_area(), QKeySequence::Undo);
        QCOMPARE(document->toPlainText(), QStringLiteral("HelloXWorld"));
        QTest::keySequence(editor.text_area(), QKeySequence::Redo);
        QCOMPARE(document->blockCount(), 2);
        QTest::keySequence(editor.text_area(), QKeySequence::Undo);
        QTest::keySequence(editor.text_area(), QKeySequence::Undo);
        QCOMPARE(document->toPlainText(), QStringLiteral("HelloWorld"));

        cursor.setPosition(5);
        editor.text_area()->setTextCursor(cursor);
        // Shift+Return puts a line separator inside the block instead of splitting it.
        QTest::keyClick(editor.text_area(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(document->blockCount(), 1);
        QVERIFY(document->firstBlock().text().contains(QChar::LineSeparator));
    }

    void lists_andBoldFollowTheCursorWithoutEditing()
    {
        NotesEditor editor(QStringLiteral("Lists"));
        editor.text_area()->setHtml(QStringLiteral("<p>plain <b>bold</b></p><p>item</p>"));
        QTextCursor cursor(editor.text_area()->document()->lastBlock());
        editor.text_area()->setTextCursor(cursor);
        // The list buttons act on the block under the cursor. Numbered gives a decimal list that
        // keeps the bottom margin of 12, and Bullet turns that list into discs.
        action(&editor, "numberedListAction")->trigger();
        QTextBlock item = editor.text_area()->document()->lastBlock();
        QVERIFY(item.textList());
        QCOMPARE(item.textList()->format().style(), QTextListFormat::ListDecimal);
        QCOMPARE(item.blockFormat().bottomMargin(), 12.0);
        action(&editor, "bulletListAction")->trigger();
        QCOMPARE(editor.text_area()->document()->lastBlock().textList()->format().style(), QTextListFormat::ListDisc);

        const QString before = editor.text_area()->toHtml();
        // "plain " takes positions 0 to 5 and "bold" 6 to 9, so position 9 follows the bold "l"
        // and position 2 lies in "plain". Moving the cursor only changes Bold's checked state; the
        // HTML stays the same.
        cursor.setPosition(9); // inside "bold"
        editor.text_area()->setTextCursor(cursor);
        QVERIFY(action(&editor, "boldAction")->isChecked());
        cursor.setPosition(2);
        editor.text_area()->setTextCursor(cursor);
        QVERIFY(!action(&editor, "boldAction")->isChecked());
        QCOMPARE(editor.text_area()->toHtml(), before);

        // With no selection, B makes the word under the cursor bold.
        action(&editor, "boldAction")->trigger();
        QTextCursor probe(editor.text_area()->document());
        probe.setPosition(3);
        QVERIFY(probe.charFormat().font().bold());
    }

    void insertCitation_perStyleAndId_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("withId");
        QTest::addColumn<QString>("expected");
        // For authors "Smith, J., Chen, L." and 2020: APA joins the names with "&", Harvard with
        // "and" plus a comma before the year, and Chicago uses no comma. Vancouver prints the id
        // 12 in brackets, or "#" when the article has no id. Every citation ends with a space.
        QTest::newRow("APA7") << QStringLiteral("APA7") << true << QStringLiteral("(Smith & Chen, 2020) ");
        QTest::newRow("Harvard") << QStringLiteral("Harvard") << true << QStringLiteral("(Smith and Chen, 2020) ");
        QTest::newRow("Chicago") << QStringLiteral("Chicago") << true << QStringLiteral("(Smith and Chen 2020) ");
        QTest::newRow("Vancouver with id") << QStringLiteral("Vancouver") << true << QStringLiteral("[12] ");
        QTest::newRow("Vancouver after review") << QStringLiteral("Vancouver") << false << QStringLiteral("[#] ");
    }
    void insertCitation_perStyleAndId()
    {
        QFETCH(QString, style);
        QFETCH(bool, withId);
        QFETCH(QString, expected);
        NotesEditor editor(QStringLiteral("Cited"), nullptr,
            article(withId ? std::optional<qint64>(12) : std::nullopt, QStringLiteral("Smith, J., Chen, L."),
                QStringLiteral("2020")));
        editor.findChild<QComboBox *>(QStringLiteral("citationStyleBox"))->setCurrentText(style);
        editor.text_area()->setPlainText(QStringLiteral("As shown SELECTED"));
        QTextCursor cursor = editor.text_area()->textCursor();
        // "As shown " is 9 characters, so the selection is "SELECTED", which the citation
        // replaces.
        cursor.setPosition(9);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        editor.text_area()->setTextCursor(cursor);
        action(&editor, "insertCitationAction")->trigger();
        QCOMPARE(editor.text_area()->toPlainText(), QStringLiteral("As shown ") + expected);
    }

    void insertCitation_withoutArticle_saysNoCitation()
    {
        NotesEditor editor(QStringLiteral("Plain"));
        // Without article data the action shows a prompt and inserts nothing.
        action(&editor, "insertCitationAction")->trigger();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No citation"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("No article data available to generate a citation."));
        QVERIFY(editor.text_area()->toPlainText().isEmpty());
    }

    void paraphrase_sendsTheWholeNoteOrTheSelection()
    {
        // One reply is queued for each of the two paraphrases below.
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("Whole rewrite")));
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("Part rewrite")));
        NotesEditor editor(QStringLiteral("Para"));
        editor.show();
        editor.text_area()->setPlainText(QStringLiteral("  First paragraph.\nSecond paragraph.  "));
        // With no selection the whole note is sent, with its leading and trailing whitespace
        // trimmed.
        action(&editor, "paraphraseAction")->trigger();
        QCOMPARE(testing::sent_paraphrase(m_ai.server->requests().at(0)).text,
            QStringLiteral("First paragraph.\nSecond paragraph."));
        // The reply opens in a modal ParaphraseDialog owned by the editor. Closing it deletes it
        // and leaves the note unchanged.
        ParaphraseDialog *dialog = editor.findChild<ParaphraseDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->text_area()->toPlainText(), QStringLiteral("Whole rewrite"));
        QVERIFY(dialog->isModal());
        dialog->close();
        QTRY_VERIFY(!editor.findChild<ParaphraseDialog *>());
        QCOMPARE(editor.text_area()->toPlainText(), QStringLiteral("  First paragraph.\nSecond paragraph.  "));

        // The selection runs from the start of the last block to its end, "Second paragraph.  ".
        // It is sent trimmed, and no override cursor is left once the reply is in.
        QTextCursor cursor(editor.text_area()->document()->lastBlock());
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        editor.text_area()->setTextCursor(cursor);
        action(&editor, "paraphraseAction")->trigger();
        QCOMPARE(testing::sent_paraphrase(m_ai.server->requests().at(1)).text, QStringLiteral("Second paragraph."));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void paraphrase_fallsBackOnceWhenTheModelIsUnavailable_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("succeeds");
        const QString missing = QStringLiteral("The model `gpt-4` does not exist or you do not have access to it.");
        // The first reply is a 400 error and the second a success. A second request is made only
        // when the stored model is missing or blank and the error names a missing model or
        // insufficient_quota. Otherwise there is one request and an error prompt.
        QTest::newRow("no stored model, missing model") << QString() << missing << 2 << true;
        QTest::newRow("blank stored model, quota")
            << QStringLiteral("  ") << QStringLiteral("insufficient_quota") << 2 << true;
        QTest::newRow("stored model, no fall-back") << QStringLiteral("gpt-5.2-chat-latest") << missing << 1 << false;
        QTest::newRow("other error, no fall-back") << QString() << QStringLiteral("context too long") << 1 << false;
    }
    void paraphrase_fallsBackOnceWhenTheModelIsUnavailable()
    {
        QFETCH(QString, stored);
        QFETCH(QString, error);
        QFETCH(int, requests);
        QFETCH(bool, succeeds);
        m_ai.server->enqueue(FakeResponse::error(400, error, QStringLiteral("invalid_request_error")));
        m_ai.server->enqueue(FakeResponse::success(QStringLiteral("Fallback rewrite")));
        QWidget owner;
        // A null QString removes the model setting. The blank row stores "  ", which counts as no
        // model.
        if (stored.isNull())
            settings::open()->remove(settings::KEY_GPT_MODEL);
        else
            settings::AppSettings().set_gpt_model(stored);
        // Parented to owner, so the editor is deleted with it at the end of the test.
        auto *editor = new NotesEditor(QStringLiteral("Fallback"), &owner);
        editor->text_area()->setPlainText(QStringLiteral("A note."));
        action(editor, "paraphraseAction")->trigger();
        // Counted right after trigger(), since the action returns only once its requests are
        // answered.
        QCOMPARE(m_ai.server->request_count(), requests);
        QCOMPARE(editor->findChild<ParaphraseDialog *>() != nullptr, succeeds);
        if (!succeeds) {
            QCOMPARE(Prompts::last_shown().title, QStringLiteral("Paraphrase Error"));
            QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("Could not paraphrase:\n")));
        }
    }

    void paraphrase_ofAnEmptyNote_sendsNothing()
    {
        NotesEditor editor(QStringLiteral("Empty note"));
        // An empty note shows a prompt and sends no request.
        action(&editor, "paraphraseAction")->trigger();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Paraphrase"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Nothing to paraphrase, note is empty."));
        QCOMPARE(m_ai.server->request_count(), 0);
    }

    void closeWhileParaphrasing_isRefused()
    {
        m_ai.server->enqueue(FakeResponse::slow(500, FakeResponse::success(QStringLiteral("late"))));
        QPointer<NotesEditor> editor = new NotesEditor(QStringLiteral("Busy"));
        editor->show();
        editor->text_area()->setPlainText(QStringLiteral("Some text."));
        bool refused = false;
        // The reply comes after 500 ms and the timer fires at 150 ms, while trigger() is still
        // waiting inside its event loop. busy() is true then, and close() is refused with the
        // window still shown. A failing QVERIFY only returns from the lambda, so the outcome is
        // carried out through refused.
        QTimer::singleShot(150, editor.data(), [&] {
            QVERIFY(editor->busy());
            refused = !editor->close() && editor->isVisible();
        });
        action(editor.data(), "paraphraseAction")->trigger();
        QVERIFY(refused);
        QVERIFY(editor->findChild<ParaphraseDialog *>());
        delete editor.data();
    }

    void thesisSizedNotebook_reopensByteIdentical()
    {
        NotesEditor writer(QStringLiteral("Chapter"));
        writer.text_area()->setHtml(testing::large_notebook_html());
        QCOMPARE(writer.save(), NotesEditor::SaveResult::Saved);
        const QString first = stored_content(QStringLiteral("Chapter"));
        // The saved HTML is over a million characters.
        QVERIFY(first.size() > 1000000);

        // A note this long is read on a worker: the window is there at once,
        // empty and read-only, and a save meanwhile stores nothing.
        NotesEditor reader(QStringLiteral("Chapter"));
        QVERIFY(reader.loading());
        QVERIFY(reader.text_area()->isReadOnly());
        // While loading, a save fails and the stored note stays as it was.
        QCOMPARE(reader.save(), NotesEditor::SaveResult::Failed);
        QCOMPARE(stored_content(QStringLiteral("Chapter")), first);
        QTRY_VERIFY_WITH_TIMEOUT(!reader.loading(), 60000);
        QVERIFY(!reader.text_area()->isReadOnly());
        QVERIFY(!reader.is_dirty());
        QScrollBar *bar = reader.text_area()->verticalScrollBar();
        // After scrolling to the end and then to the middle, saving the unedited note stores
        // exactly the same bytes.
        bar->setValue(bar->maximum());
        bar->setValue(bar->maximum() / 2);
        QCOMPARE(reader.save(), NotesEditor::SaveResult::Saved);
        QCOMPARE(stored_content(QStringLiteral("Chapter")), first);
        const QString words = reader.text_area()->toPlainText();
        // At least 190000 words came through the load.
        QVERIFY(words.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size() >= 190000);
    }

    // The HTML a note is stored under, written from a snapshot of its
    // blocks: opened again in the editor it gives the same text and
    // formats, saving that gives the same bytes, and it stays within the
    // bound applied on loading. Parts the writer leaves to Qt's writer
    // (tables, images, a list broken by a paragraph) are stored by Qt's.
    void storedHtml_reopensToTheSameDocument_data()
    {
        QTest::addColumn<QString>("html");
        // ownWriter says whether snapshot_note takes the document (true) or the note is stored by
        // Qt's toHtml (false).
        QTest::addColumn<bool>("ownWriter");
        QTest::newRow("paragraphs, bold, italic, underline")
            << QStringLiteral("<p>plain <b>bold</b> <i>italic</i> <u>under</u> <b><i><u>all</u></i></b></p><p>two</p>")
            << true;
        QTest::newRow("colours and highlight")
            << QStringLiteral("<p><span style=\"color:#c00000\">red</span> <span style=\"color:#1f6f3f\">green "
                              "<b>bold</b></span> <span style=\"background-color:#ffff00\">marked</span></p>")
            << true;
        QTest::newRow("headings with a styled word")
            << QStringLiteral("<h1>Chapter</h1><h2>Section <i>two</i></h2><h3>Sub</h3><p>body</p>") << true;
        QTest::newRow("bulleted, numbered and nested lists") << QStringLiteral(
            "<ul><li>one</li><li>two<ol><li>a</li><li><b>b</b></li></ol></li></ul>"
            "<ol type=\"i\"><li>roman</li></ol><p>after</p>") << true;
        QTest::newRow("links and citations")
            << QStringLiteral("<p>See <a href=\"https://example.org/a?b=1&amp;c=&quot;2&quot;\">the source</a> "
                              "(Smith &amp; Chen, 2020, p. 4) [1]</p>")
            << true;
        QTest::newRow("fonts, sizes, strike-out, raised") << QStringLiteral(
            "<p><span style=\"font-family:Serif; font-size:20pt\">big serif</span> <s>gone</s> "
            "x<sup>2</sup> H<sub>2</sub>O</p>") << true;
        QTest::newRow("empty paragraphs, line breaks, spaces, markup characters") << QStringLiteral(
            "<p>first<br>second line</p><p></p><p>  two  spaces\tand a tab &lt;b&gt; &amp; "
            "&quot;quoted&quot; \u00a0nbsp \u00e9\u4e2d\U0001F600</p>") << true;
        QTest::newRow("alignment and direction")
            << QStringLiteral("<p align=\"center\">centred</p><p align=\"justify\">justified</p>"
                              "<p dir=\"rtl\">\u05e9\u05dc\u05d5\u05dd</p>")
            << true;
        QTest::newRow("a table is left to Qt's writer")
            << QStringLiteral("<p>before</p><table><tr><td>cell</td><td><b>two</b></td></tr></table>") << false;
        QTest::newRow("a list broken by a paragraph is left to Qt's writer")
            << QStringLiteral("<ol><li>one</li></ol><p>between</p>") << false;
    }

    void storedHtml_reopensToTheSameDocument()
    {
        QFETCH(QString, html);
        QFETCH(bool, ownWriter);
        create_notebook(QStringLiteral("Round trip"), html);
        NotesEditor first(QStringLiteral("Round trip"));
        QTextDocument *document = first.text_area()->document();
        // Only this row gets a second item after "between", joined to the first block's list, so
        // one list spans a paragraph outside it.
        if (QByteArray(QTest::currentDataTag()).startsWith("a list broken")) {
            // The list goes on after the paragraph, as a user can make it.
            QTextCursor cursor(document);
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock();
            cursor.insertText(QStringLiteral("two"));
            document->begin().textList()->add(cursor.block());
        }
        // snapshot_note gives a value exactly for the documents the own writer handles.
        QCOMPARE(snapshot_note(*document).has_value(), ownWriter);
        QCOMPARE(first.save(), NotesEditor::SaveResult::Saved);
        const QString stored = stored_content(QStringLiteral("Round trip"));
        // The stored HTML must pass the loading bound with no problem; otherwise reopening it
        // would show plain text.
        QVERIFY(bound_note_html(stored).problem.isEmpty());
        if (!ownWriter)
            QCOMPARE(stored, document->toHtml().trimmed());

        // A second editor reopens the note: the same outline, no notice, and saving again stores
        // the same bytes.
        NotesEditor second(QStringLiteral("Round trip"));
        QCOMPARE(document_outline(*second.text_area()->document()), document_outline(*document));
        QVERIFY(second.notice().isEmpty());
        QCOMPARE(second.save(), NotesEditor::SaveResult::Saved);
        QCOMPARE(stored_content(QStringLiteral("Round trip")), stored);
    }

    // What the editor's own buttons make survives a save and a reopening.
    void editorFormatting_reopensToTheSameDocument()
    {
        NotesEditor editor(
            QStringLiteral("Buttons"), nullptr, article(7, QStringLiteral("Smith, J."), QStringLiteral("2021")));
        QTextEdit *area = editor.text_area();
        // Built with the buttons: bold on and off, italic and underline together, the last colour
        // in the box, size 20, a numbered list of two items, a citation, and a Shift+Return break
        // inside the second item.
        QTest::keyClicks(area, QStringLiteral("plain "));
        action(&editor, "boldAction")->trigger();
        QTest::keyClicks(area, QStringLiteral("bold"));
        action(&editor, "boldAction")->trigger();
        action(&editor, "italicAction")->trigger();
        action(&editor, "underlineAction")->trigger();
        QTest::keyClicks(area, QStringLiteral(" both"));
        auto *colours = editor.findChild<QComboBox *>(QStringLiteral("colourBox"));
        colours->setCurrentIndex(colours->count() - 1);
        // activated is sent only for user choices, so the test sends it itself after setting the
        // index.
        Q_EMIT colours->activated(colours->count() - 1);
        QTest::keyClicks(area, QStringLiteral(" coloured"));
        auto *sizes = editor.findChild<QComboBox *>(QStringLiteral("fontSizeBox"));
        sizes->setCurrentText(QStringLiteral("20"));
        Q_EMIT sizes->activated(sizes->currentIndex());
        QTest::keyClicks(area, QStringLiteral(" large"));
        QTest::keyClick(area, Qt::Key_Return);
        action(&editor, "numberedListAction")->trigger();
        QTest::keyClicks(area, QStringLiteral("first item"));
        QTest::keyClick(area, Qt::Key_Return);
        QTest::keyClicks(area, QStringLiteral("second item "));
        editor.insert_citation();
        QTest::keyClick(area, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(area, QStringLiteral("same item"));
        // The own writer, not Qt's, must take this document.
        QVERIFY(snapshot_note(*area->document()));
        QCOMPARE(editor.save(), NotesEditor::SaveResult::Saved);
        const QString stored = stored_content(QStringLiteral("Buttons"));

        NotesEditor reopened(QStringLiteral("Buttons"));
        QCOMPARE(document_outline(*reopened.text_area()->document()), document_outline(*area->document()));
        // The citation "(Smith, 2021) " is part of what survives.
        QVERIFY(document_outline(*area->document()).contains(QStringLiteral("Smith")));
        QCOMPARE(reopened.save(), NotesEditor::SaveResult::Saved);
        QCOMPARE(stored_content(QStringLiteral("Buttons")), stored);
    }

    // A save on a worker that is still running when the window is asked to
    // close: the window waits for it and then closes, and the store holds
    // the text; typing during a save, or a failing store, keeps the window.
    void closeDuringABackgroundSave_losesNothing_data()
    {
        QTest::addColumn<bool>("typeDuringSave");
        QTest::addColumn<bool>("storeFails");
        QTest::newRow("closes when stored") << false << false;
        QTest::newRow("typed meanwhile: still dirty, asks") << true << false;
        QTest::newRow("store fails: window and text stay") << false << true;
    }

    void closeDuringABackgroundSave_losesNothing()
    {
        QFETCH(bool, typeDuringSave);
        QFETCH(bool, storeFails);
        create_notebook(QStringLiteral("Closing"), QStringLiteral("<p>old</p>"));
        QPointer<NotesEditor> editor = new NotesEditor(QStringLiteral("Closing"));
        QSignalSpy closing(editor.data(), &NotesEditor::aboutToClose);
        QSignalSpy finished(editor.data(), &NotesEditor::saveFinished);
        editor->show();
        // A long note, so the worker is still running when close() is called.
        editor->text_area()->setHtml(testing::large_notebook_html(20000) + QStringLiteral("<p>last words</p>"));
        if (storeFails)
            make_store_fail();
        editor->save_in_background();
        QVERIFY(editor->saving());
        if (typeDuringSave)
            editor->text_area()->textCursor().insertText(QStringLiteral(" and more"));
        // close() is refused at once and aboutToClose is held back until the save has finished.
        QVERIFY(!editor->close());
        QCOMPARE(closing.size(), 0);
        // Cancel is queued only now, because the unsaved-changes prompt comes after the save
        // finishes.
        if (typeDuringSave)
            Prompts::queue_button(QMessageBox::Cancel);
        QVERIFY(finished.wait(60000));
        // Lets the close that waited for the save run before the checks.
        QCoreApplication::processEvents();
        if (storeFails) {
            // With a failing store a "Save Failed" prompt appears, the window stays open and
            // dirty, and the old text stays stored.
            QCOMPARE(Prompts::last_shown().title, QStringLiteral("Save Failed"));
            QVERIFY(editor && editor->isVisible() && editor->is_dirty());
            QVERIFY(stored_content(QStringLiteral("Closing")).contains(QStringLiteral("old")));
            delete editor.data();
            return;
        }
        QVERIFY(stored_content(QStringLiteral("Closing")).contains(QStringLiteral("last words")));
        if (typeDuringSave) {
            // The text typed after Ctrl+S is not stored yet: closing asks.
            QCOMPARE(Prompts::last_shown().title, QStringLiteral("Unsaved changes"));
            QVERIFY(editor && editor->isVisible() && editor->is_dirty());
            delete editor.data();
            return;
        }
        QCOMPARE(closing.size(), 1);
        QTRY_VERIFY(!editor);
    }

    // Ctrl+S twice: the second request runs after the first, with the text
    // as it is then, and a plain save() waits for a running one.
    void backgroundSaves_runInOrder()
    {
        NotesEditor editor(QStringLiteral("Order"));
        QSignalSpy finished(&editor, &NotesEditor::saveFinished);
        const auto append = [&editor](const QString &text) {
            editor.text_area()->moveCursor(QTextCursor::End);
            editor.text_area()->textCursor().insertText(text);
        };
        append(QStringLiteral("one"));
        // The second request runs after the first with the text as it is then, so both finish and
        // the store holds "one two".
        editor.save_in_background();
        append(QStringLiteral(" two"));
        editor.save_in_background();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
        QVERIFY(!editor.is_dirty());
        QVERIFY(stored_content(QStringLiteral("Order")).contains(QStringLiteral("one two")));

        append(QStringLiteral(" three"));
        editor.save_in_background();
        append(QStringLiteral(" four"));
        // save() waits for the background save still running, then stores the text including "
        // four".
        QCOMPARE(editor.save(), NotesEditor::SaveResult::Saved);
        QVERIFY(stored_content(QStringLiteral("Order")).contains(QStringLiteral("three four")));
        QTest::qWait(50); // the first save's queued result changes nothing
        QVERIFY(!editor.is_dirty());
        QVERIFY(stored_content(QStringLiteral("Order")).contains(QStringLiteral("three four")));
    }

    // Notes from other machines and pastes reach Qt's HTML reader only in a
    // bounded form: read as rich text when balanced and shallow, else shown
    // as plain text with a notice. Each row both opens and pastes the HTML.
    void hostileHtml_opensAndPastesWithinBounds_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text"); // the plain text shown
        QTest::addColumn<QString>("problem"); // part of the notice; empty: read as rich text

        // Twelve nested tables, four past the limit of 8.
        QString tables = QStringLiteral("<html><body>");
        for (int i = 0; i < 12; ++i)
            tables += QStringLiteral("<table><tr><td>");
        tables += QStringLiteral("cell");
        for (int i = 0; i < 12; ++i)
            tables += QStringLiteral("</td></tr></table>");
        QTest::newRow("tables nested 12 levels") << tables + QStringLiteral("</body></html>") << QStringLiteral("cell")
                                                 << QStringLiteral("tables nest deeper than 8 levels");

        // The 3,000 "</b>" close nothing and are dropped, so the single table stays within bounds
        // and is read as rich text.
        QTest::newRow("a table and 3,000 stray end tags")
            << QStringLiteral("<table><tr><td>") + QStringLiteral("</b>").repeated(3000) + QStringLiteral("cell")
            << QStringLiteral("cell") << QString();
        // Each "</b>" closes nothing while each div stays open, so the depth reaches 8,000.
        QTest::newRow("8,000 divs each with a stray end tag")
            << QStringLiteral("<div></b>").repeated(8000) + QStringLiteral("end") << QStringLiteral("end")
            << QStringLiteral("nest deeper than 256 levels");
        // The crossing tags are balanced into one tree and read as rich text.
        QTest::newRow("bold and italic crossing")
            << QStringLiteral("<p><b>one <i>two</b> three</i></p>") << QStringLiteral("one two three") << QString();

        const int depth = 1000000;
        QString nested = QStringLiteral("<b>").repeated(depth) + QStringLiteral("deep &amp; text")
            + QStringLiteral("</b>").repeated(depth);
        QTest::newRow("a million nested elements")
            << nested << QStringLiteral("deep & text") << QStringLiteral("nest deeper than 256 levels");
        // Each "</i>" closes nothing, so the "<b>" elements pile up to a million levels.
        QTest::newRow("a million elements opened, each closed by another name")
            << QStringLiteral("<b></i>").repeated(depth) + QStringLiteral("x") << QStringLiteral("x")
            << QStringLiteral("nest deeper than 256 levels");
    }

    void hostileHtml_opensAndPastesWithinBounds()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(QString, problem);
        // Each row is read once when the stored notebook opens and once when it is pasted.
        create_notebook(QStringLiteral("Hostile"), html);
        // Rows with a problem log a warning the test expects; ignoreMessage also fails the test if
        // that warning never comes.
        if (!problem.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Notebook Hostile cannot be read")));
        NotesEditor editor(QStringLiteral("Hostile"));
        QTRY_VERIFY_WITH_TIMEOUT(!editor.loading(), 60000); // long notes are read on a worker
        QCOMPARE(editor.text_area()->toPlainText().trimmed(), text);
        QVERIFY(!editor.is_dirty());
        if (problem.isEmpty()) {
            QVERIFY(editor.notice().isEmpty());
        } else {
            QVERIFY(editor.notice().startsWith(QStringLiteral("This notebook is shown as plain text because ")));
            QVERIFY2(editor.notice().contains(problem), qPrintable(editor.notice()));
        }

        NotesEditor pasting(QStringLiteral("Paste target"));
        auto *mime = new QMimeData;
        // The HTML is wrapped in a full document with a style block; the clipboard takes ownership
        // of mime.
        mime->setHtml(
            QStringLiteral("<html><head><style>p {}</style></head><body>") + html + QStringLiteral("</body></html>"));
        QGuiApplication::clipboard()->setMimeData(mime);
        if (!problem.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Pasted text in notebook")));
        pasting.text_area()->paste();
        // The paste goes through the same bound, giving the same text and a notice on the problem
        // rows.
        QCOMPARE(pasting.text_area()->toPlainText().trimmed(), text);
        if (problem.isEmpty())
            QVERIFY(pasting.notice().isEmpty());
        else
            QVERIFY(pasting.notice().contains(problem));
    }

    void boundedHtml_balancesAndCaps()
    {
        // Ordinary nesting is read as rich text; the balanced form closes
        // what was left open and drops what closes nothing.
        QTextDocument document;
        // A list holding bold text is read as rich text.
        QVERIFY(set_note_html(&document, QStringLiteral("<ul><li><b>item</b></li></ul>")));
        QVERIFY(document.firstBlock().textList());
        // A ">" inside a quoted attribute does not end the tag. "</i>" and "</u>" close nothing
        // and are dropped, each "<li>" closes the one before, and the open b and p are closed at
        // the end.
        QCOMPARE(bound_note_html(QStringLiteral("<p title=\"a>b\"><b>x</i></u><li>1<li>2")).html,
            QStringLiteral("<p title=\"a>b\"><b>x<li>1</li><li>2</li></b></p>"));
        // Style content is kept as it is, a bare "<" in text becomes "&lt;", and the open p is
        // closed.
        QCOMPARE(bound_note_html(QStringLiteral("<style>b</b></style><p>a < b")).html,
            QStringLiteral("<style>b</b></style><p>a &lt; b</p>"));
        // One character over MAX_NOTE_HTML_CHARS is refused for its size.
        QCOMPARE(bound_note_html(QString(MAX_NOTE_HTML_CHARS + 1, QLatin1Char('x'))).problem,
            QStringLiteral("it is larger than 24 million characters"));
        QString problem;
        // Eight nested tables are accepted. Nine make set_note_html return false with the reason
        // in problem, and the document then holds only the plain text.
        QVERIFY(set_note_html(&document, QStringLiteral("<table><tr><td>").repeated(8) + QStringLiteral("t")));
        QVERIFY(!set_note_html(&document, QStringLiteral("<table>").repeated(9) + QStringLiteral("t"), &problem));
        QCOMPARE(problem, QStringLiteral("its tables nest deeper than 8 levels"));
        QCOMPARE(document.toPlainText(), QStringLiteral("t"));
    }

    void export_readsBackInEveryFormat_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("odt") << QStringLiteral("notes.odt");
        QTest::newRow("html") << QStringLiteral("notes.html");
        QTest::newRow("txt") << QStringLiteral("notes.txt");
    }
    void export_readsBackInEveryFormat()
    {
        QFETCH(QString, file);
        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        // The "/" and "?" in the title become "_" in the suggested file name, "My_ notes_.odt".
        NotesEditor editor(QStringLiteral("My/ notes?"), nullptr,
            article(7, QStringLiteral("Smith, J., Chen, L."), QStringLiteral("2020")));
        editor.text_area()->setHtml(
            QStringLiteral("<p>Trust matters <b>a lot</b></p><ul><li>first point</li><li>second point</li></ul>"
                           "<ol><li>numbered point</li></ol><p>End</p>"));
        editor.text_area()->moveCursor(QTextCursor::End);
        // A citation at the end, "(Smith & Chen, 2020)", to look for in each format.
        action(&editor, "insertCitationAction")->trigger();

        // The queued name answers the save dialog. Its extension, not the suggested .odt, decides
        // the format, as the per-row checks show.
        Prompts::queue_file_name(path);
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("exportButton")), Qt::LeftButton);
        // The save dialog is the last prompt, and its text is the suggested name.
        const Prompts::Record dialog = Prompts::shown().at(Prompts::shown().size() - 1);
        QCOMPARE(dialog.title, QStringLiteral("Export Notebook"));
        QCOMPARE(dialog.text, QStringLiteral("My_ notes_.odt"));

        QFile out(path);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray bytes = out.readAll();
        QString text;
        if (file.endsWith(QStringLiteral(".odt"))) {
            QVERIFY(bytes.startsWith("PK"));
            // The ODT is read back through the zip: its mimetype member and the list elements in
            // content.xml.
            QVERIFY(zip_member(bytes, "mimetype") == "application/vnd.oasis.opendocument.text");
            text = QString::fromUtf8(zip_member(bytes, "content.xml"));
            QVERIFY(text.contains(QStringLiteral("<text:list")));
            QVERIFY(text.contains(QStringLiteral("<text:list-item")));
        } else {
            text = QString::fromUtf8(bytes);
        }
        // "&" is escaped in the ODT and HTML output and plain in the text file.
        QVERIFY2(text.contains(QStringLiteral("(Smith &amp; Chen, 2020)"))
                || text.contains(QStringLiteral("(Smith & Chen, 2020)")),
            qPrintable(text.left(300)));
        for (const char *item : {"first point", "second point", "numbered point"})
            QVERIFY(text.contains(QString::fromLatin1(item)));
        if (file.endsWith(QStringLiteral(".html")))
            QVERIFY(text.contains(QStringLiteral("<li")));
        if (file.endsWith(QStringLiteral(".txt"))) {
            // Plain text marks bullets with "•" and numbers items as "1.".
            QVERIFY(text.contains(QStringLiteral("\u2022 first point")));
            QVERIFY(text.contains(QStringLiteral("1. numbered point")));
        }
    }

    void export_failureIsAWarningWithTheReason()
    {
        NotesEditor editor(QStringLiteral("Export"));
        editor.text_area()->setPlainText(QStringLiteral("text"));
        // A folder that does not exist makes the export fail, with a reason after the fixed
        // prefix.
        Prompts::queue_file_name(QStringLiteral("/nonexistent-folder/x/notes.odt"));
        editor.export_notebook();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Export Failed"));
        QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("The notebook could not be exported:\n")));
        QVERIFY(Prompts::last_shown().text.size() > QStringLiteral("The notebook could not be exported:\n").size());
        // With no file name queued the dialog counts as cancelled: it is the last prompt and no
        // warning follows it.
        editor.export_notebook(); // cancelled
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::SaveFile);
    }

    void toolbarIcons_comeFromTheAssetsFolderOrFallBackToText()
    {
        const QString assets = m_ai.env->program_dir() + QStringLiteral("/assets/");
        // Any old copy is removed first because QFile::copy does not overwrite. The copy puts
        // undo.png in the assets folder beside the program, where icon_path finds it.
        QFile::remove(assets + QStringLiteral("undo.png"));
        QVERIFY(
            QFile::copy(QStringLiteral(PELORIN_SOURCE_DIR "/assets/undo.png"), assets + QStringLiteral("undo.png")));
        NotesEditor editor(QStringLiteral("Icons"));
        QVERIFY(!action(&editor, "undoAction")->icon().isNull());
        QCOMPARE(NotesEditor::icon_path(QStringLiteral("undo.png")), assets + QStringLiteral("undo.png"));
        // An action whose icon is missing shows a text label instead, "Numbered" for the numbered
        // list.
        if (NotesEditor::icon_path(QStringLiteral("list_numbered.png")).isEmpty())
            QCOMPARE(action(&editor, "numberedListAction")->text(), QStringLiteral("Numbered"));
        QCOMPARE(action(&editor, "undoAction")->toolTip(), QStringLiteral("Undo"));
        QCOMPARE(editor.findChild<QToolBar *>()->focusPolicy(), Qt::NoFocus);
        // Removed again, so later tests see the assets folder as it was.
        QFile::remove(assets + QStringLiteral("undo.png"));
    }

    void articleNotes_onLinuxAskWithAnEditableListAndOutliveTheDetailsView()
    {
        // Forces the Linux branch of open_notes_for_article.
        platform::ScopedOverride linux_branch(platform::Kind::Linux);
        create_notebook(QStringLiteral("Existing"));
        QWidget main_window;
        auto *details = new QDialog(&main_window);
        details->show();
        const ArticleDict dict = article(3, QStringLiteral("Jane Smith"), QStringLiteral("2021"));

        // With no answer queued, the choice is cancelled and no editor is returned. The prompt
        // offers the existing titles as its buttons, and a blank title is refused as well.
        QVERIFY(!open_notes_for_article(dict, details, &main_window)); // cancelled
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Select Notebook"));
        QCOMPARE(Prompts::last_shown().buttons, QStringList {QStringLiteral("Existing")});
        Prompts::queue_text(QStringLiteral("   "));
        QVERIFY(!open_notes_for_article(dict, details, &main_window));

        // The typed title is trimmed, and the editor becomes a child of the details view.
        Prompts::queue_text(QStringLiteral("  Linux notes "));
        QPointer<NotesEditor> editor = open_notes_for_article(dict, details, &main_window);
        QVERIFY(editor);
        QCOMPARE(editor->notebook_title(), QStringLiteral("Linux notes"));
        QCOMPARE(editor->parentWidget(), details);
        QVERIFY(editor->isVisible());
        QTest::keyClicks(editor->text_area(), QStringLiteral("unsaved"));

        // Closing the details view must not take the unsaved editor with it.
        details->done(QDialog::Rejected);
        delete details;
        QVERIFY(editor);
        QCOMPARE(editor->parentWidget(), &main_window);
        QVERIFY(editor->isVisible());
        action(editor.data(), "insertCitationAction")->trigger();
        QVERIFY(editor->text_area()->toPlainText().endsWith(QStringLiteral("(Smith, 2021) ")));
        // No discards the text, so the close succeeds.
        Prompts::queue_button(QMessageBox::No);
        QVERIFY(editor->close());
    }

    void articleNotes_onMacOSUseTheSelectorAndReturnToTheDetailsView()
    {
        // Forces the macOS branch.
        platform::ScopedOverride mac(platform::Kind::MacOS);
        QWidget main_window;
        main_window.show();
        QDialog details(&main_window);
        details.show();
        // Runs once the selector's own event loop is going, then fills in a padded title and
        // accepts.
        QTimer::singleShot(0, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *selector = qobject_cast<NotebookSelectorDialog *>(w)) {
                    selector->title_field()->setText(QStringLiteral("  Mac notes "));
                    selector->accept();
                }
        });
        QPointer<NotesEditor> editor = open_notes_for_article(
            article(5, QStringLiteral("Ng, A."), QStringLiteral("2019")), nullptr, &main_window, &details);
        QVERIFY(editor);
        QCOMPARE(editor->notebook_title(), QStringLiteral("Mac notes"));
        // On this branch the editor is a top-level window whose window handle is transient for the
        // details view.
        QCOMPARE(editor->parentWidget(), nullptr);
        QTRY_VERIFY(editor->windowHandle() && editor->windowHandle()->transientParent() == details.windowHandle());

        // Closing the editor shows the hidden details view again.
        details.hide();
        QVERIFY(editor->close());
        QTRY_VERIFY(details.isVisible());
        QTRY_VERIFY(!editor);
    }
};

QTEST_MAIN(TestNotesEditor)
#include "tst_notes_editor.moc"
