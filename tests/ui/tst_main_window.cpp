/*
 * A Qt Test suite that drives the main window and its library table. Most test slots seed article
 * rows straight into journal_reviews through the helpers below, open a new main window, and then
 * check its menus, the table model, filtering, flag toggling, reading-list actions, saved session
 * state and saved searches. init builds a GuiFixture before each test and cleanup drops it
 * afterwards, so each test runs inside its own fixture, whose opened list collects the URLs the
 * window asked to open. Message boxes go through Prompts: shown and last_shown record what was
 * displayed, and tests queue the button a question should return before they trigger the action
 * that asks it.
 */
#include "common/prompts.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "desktop/system_open.h"
#include "gui_fixture.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "main_window/saved_filters_menu.h"
#include "notes/notes_manager_window.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "store/session.h"
#include "table/table_helpers.h"
#include "test_env.h"
#include "workspace/saved_filters.h"
#include "workspace/session_state.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <string_view>

using namespace pelorin;
using namespace pelorin::ui;
using ui::Prompts;

namespace {

using Fields = QList<QPair<QString, QString>>;

// Inserts one article row through a unit of work of the store and returns
// its id. Column names are test constants.
qint64 add_article(const Fields &fields, bool flagged = false)
{
    // Column names and "?" markers are collected in step, so the nth name lines up with the nth
    // bound value, and flagged is always appended last. For example, fields {title, authors} give
    // "INSERT INTO journal_reviews (title, authors, flagged) VALUES (?, ?, ?);".
    QStringList names;
    QStringList marks;
    for (const auto &field : fields) {
        names << field.first;
        marks << QStringLiteral("?");
    }
    names << QStringLiteral("flagged");
    marks << QStringLiteral("?");
    const QString sql = QStringLiteral("INSERT INTO journal_reviews (") + names.join(QStringLiteral(", "))
        + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(");");
    // The id is read from the same session that ran the insert, while that session is still in
    // scope.
    Session session;
    Statement insert = session.prepare(sql.toStdString());
    // Bind positions start at 1. After the loop, index is one past the last field, which is the
    // flagged marker: two fields bind 1 and 2, and flagged goes to 3.
    int index = 1;
    for (const auto &field : fields)
        insert.bind(index++, field.second);
    insert.bind_bool(index, flagged);
    insert.run();
    return session.last_insert_id();
}

// Covers the four columns most tests need, with journal fixed to "Journal", so a caller can pass
// only a title.
qint64 add_simple(const QString &title, const QString &authors = QStringLiteral("Author"),
    const QString &year = QStringLiteral("2020"), bool flagged = false)
{
    return add_article({{QStringLiteral("title"), title}, {QStringLiteral("authors"), authors},
                           {QStringLiteral("year"), year}, {QStringLiteral("journal"), QStringLiteral("Journal")}},
        flagged);
}

// Reads column 0 of the view's model row by row, so the list follows the current sort, filter and
// flagged-only view as displayed, not the order in the store.
QStringList shown_titles(const PelorinApp &window)
{
    QStringList titles;
    const QAbstractItemModel *model = window.library_widget()->table_view()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        titles << model->index(row, 0).data().toString();
    return titles;
}

// The text as shown: a single "&" marks the mnemonic and is not drawn, "&&"
// draws one "&".
QString shown_text(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An ampersand followed by any character is dropped and that next character is kept, so
        // "&&File" gives "&File" and "&File" gives "File". A lone trailing ampersand is kept,
        // because i + 1 is then out of range.
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

// The mnemonic letter of a text (lower case), or a null character.
QChar mnemonic_of(const QString &text)
{
    // An ampersand before a non-ampersand marks the mnemonic, and "&&" is stepped over as an
    // escaped ampersand. In "Save && &Quit" the pair is skipped and the function returns 'q'. The
    // loop stops before the last character, so a trailing ampersand yields no mnemonic.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) == u'&') {
            if (text.at(i + 1) != u'&')
                return text.at(i + 1).toLower();
            ++i;
        }
    }
    // The default QChar is the null character, which verify_unique_mnemonics reads as "no
    // mnemonic".
    return {};
}

// Top-level menu titles in menu bar order, with mnemonic markers removed, so tests compare the
// text a user reads.
QStringList menu_bar_titles(PelorinApp &window)
{
    QStringList titles;
    for (QAction *action : window.menuBar()->actions())
        titles << shown_text(action->text());
    return titles;
}

// Separators are dropped, so the expected lists in tests hold only labelled entries. Each text has
// its mnemonic marker stripped.
QStringList menu_entry_texts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts << shown_text(action->text());
    }
    return texts;
}

// Every entry of the list has a mnemonic, and no two share one.
void verify_unique_mnemonics(const QList<QAction *> &actions, const QString &where)
{
    // Letters are compared after lower-casing, so "&File" and "&find" would clash. Separators and
    // actions with empty text are skipped and need no mnemonic. A failing check returns from this
    // helper and is still recorded against the running test.
    QSet<QChar> seen;
    for (QAction *action : actions) {
        if (action->isSeparator() || action->text().isEmpty())
            continue;
        const QChar letter = mnemonic_of(action->text());
        QVERIFY2(!letter.isNull(), qPrintable(where + QStringLiteral(": no mnemonic in ") + action->text()));
        QVERIFY2(
            !seen.contains(letter), qPrintable(where + QStringLiteral(": mnemonic used twice: ") + action->text()));
        seen.insert(letter);
    }
}

// A missing or unreadable file yields an empty array, so comparing it with expected bytes fails
// instead of throwing.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asks the store directly rather than the view. A record that no longer exists counts as not
// flagged.
bool flagged_in_store(qint64 id)
{
    const auto record = get_review_by_id(id);
    return record && record->is_flagged();
}

} // namespace

// Qt Test runs each private slot as one test, with init before and cleanup after it. Slots ending
// in _data supply the rows for the slot of the same name.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Owned fixture, rebuilt per test. Windows are locals of each slot, so they are destroyed
    // before cleanup resets this. Tests use env.path() for scratch files and opened for the URLs
    // the window handed on.
    std::unique_ptr<testing::GuiFixture> m_gui;

    // Each call builds a new window that shows whatever the store holds at that moment. Rows added
    // later appear only after load_articles_from_db, as the empty-library test shows.
    std::unique_ptr<PelorinApp> open_window() { return std::make_unique<PelorinApp>(); }

private Q_SLOTS:
    // A new fixture for every test, so nothing carries over from one test slot to the next through
    // it.
    void init() { m_gui = std::make_unique<testing::GuiFixture>(); }

    // Destroys the fixture after the slot's windows are gone.
    void cleanup() { m_gui.reset(); }

    // --- Window, menus and settings ------------------------------------------

    void construction_buildsTitleMenusAndToolbar()
    {
        // The window title is compared literally, and the window starts maximised.
        auto window = open_window();
        QCOMPARE(window->windowTitle(), QStringLiteral("Pelorin - your literature review assistant"));
        QVERIFY(window->windowState() & Qt::WindowMaximized);
        QCOMPARE(menu_bar_titles(*window),
            QStringList({QStringLiteral("File"), QStringLiteral("Review Article"), QStringLiteral("Notes Manager"),
                QStringLiteral("Reading List"), QStringLiteral("My Searches"), QStringLiteral("Recommend Citation(s)"),
                QStringLiteral("Synthesis Matrix"), QStringLiteral("Paraphrase"), QStringLiteral("Resources"),
                QStringLiteral("Tools"), QStringLiteral("Help")}));
        // Entries are compared by the text shown, with separators excluded, so inserting a
        // separator does not change this list.
        auto *fileMenu = window->findChild<QMenu *>(QStringLiteral("file_menu"));
        QCOMPARE(menu_entry_texts(fileMenu),
            QStringList({QStringLiteral("Delete Record"), QStringLiteral("Replace PDF"),
                QStringLiteral("Review Multiple Articles…"), QStringLiteral("Import from Reference Manager…"),
                QStringLiteral("Trash…"), QStringLiteral("Restore from Backup…"), QStringLiteral("Add Custom Link"),
                QStringLiteral("Settings"), QStringLiteral("Close")}));
        // The delete action must carry the standard Delete key and be added to the window itself.
        // A shortcut on an action that only sits in a menu fires only while that menu is open.
        auto *deleteAction = window->findChild<QAction *>(QStringLiteral("action_delete_record"));
        QCOMPARE(deleteAction->shortcut(), QKeySequence(QKeySequence::Delete));
        QVERIFY(window->actions().contains(deleteAction));
        QVERIFY(window->findChild<QAction *>(QStringLiteral("action_review_article"))->isEnabled());

        auto *tools = window->findChild<QMenu *>(QStringLiteral("tools_menu"));
        QCOMPARE(menu_entry_texts(tools),
            QStringList({QStringLiteral("Synthesis Matrix…"), QStringLiteral("Search Full Text…"),
                QStringLiteral("ABDC Journal Quality List (Official)"), QStringLiteral("SCIMAGO"),
                QStringLiteral("CrossRef"), QStringLiteral("Scopus"), QStringLiteral("Web of Science"),
                QStringLiteral("ZoteroBib"), QStringLiteral("Export for EndNote (RIS)…"),
                QStringLiteral("Export BibTeX…"), QStringLiteral("Artificial Intelligence Declaration…")}));
        QVERIFY(window->findChild<QAction *>(QStringLiteral("action_export_endnote"))->isEnabled());
        // Triggering one link entry must record exactly one URL in the fixture's opened list and
        // nothing else.
        window->findChild<QAction *>(QStringLiteral("action_link_crossref"))->trigger();
        QCOMPARE(m_gui->opened, QList<QUrl> {QUrl(QStringLiteral("https://www.crossref.org/"))});

        // The filter field and the save-filter button are found by object name, so renaming those
        // objects breaks these lookups.
        auto *filter = window->findChild<QLineEdit *>(QStringLiteral("filter_lineedit"));
        QCOMPARE(filter->placeholderText(), QStringLiteral("Type to filter..."));
        QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("save_filter_button"))->toolTip(),
            QStringLiteral("Click to save current filter for quick access"));
    }

    void menus_haveMnemonicsAndAltFOpensFile()
    {
        auto window = open_window();
        // Top-level titles must each carry a distinct mnemonic letter. Only the three submenus
        // listed below are checked the same way.
        verify_unique_mnemonics(window->menuBar()->actions(), QStringLiteral("menu bar"));
        for (const char *name : {"file_menu", "reading_list_menu", "tools_menu"}) {
            auto *menu = window->findChild<QMenu *>(QString::fromLatin1(name));
            QVERIFY(menu);
            verify_unique_mnemonics(menu->actions(), QString::fromLatin1(name));
        }

        // Alt+F reaches the menu bar only while the window is shown and active. QTRY_VERIFY waits
        // because the popup opens through the event loop.
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *fileMenu = window->findChild<QMenu *>(QStringLiteral("file_menu"));
        QTest::keyClick(window.get(), Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(fileMenu->isVisible());
        // Escape sent to the open popup must close it, which shows that Alt+F opened a real popup.
        QTest::keyClick(fileMenu, Qt::Key_Escape);
        QTRY_VERIFY(!fileMenu->isVisible());
    }

    void normalGeometry_isBoundedAndCentredWhileMaximised()
    {
        auto window = open_window();
        QVERIFY(window->windowState() & Qt::WindowMaximized);
        // Geometry is measured against the screen the window is on, minus areas such as task bars.
        const QRect available = window->screen()->availableGeometry();
        // The normal size is the fixed constant clipped per dimension to the available area. For
        // example, a normal size of 1000x700 on a 1280x600 area gives 1000x600.
        const QSize expected = QSize(PelorinApp::NORMAL_WIDTH, PelorinApp::NORMAL_HEIGHT).boundedTo(available.size());
        const QRect normal = window->normalGeometry();
        QCOMPARE(normal.size(), expected);
        QVERIFY(available.contains(normal));
        // Centring is allowed two pixels of slack for rounding when the difference in size is odd.
        QVERIFY((normal.center() - available.center()).manhattanLength() <= 2);

        // Leaving the maximised state gives that size back, not a squeezed window.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Leaving the maximised state must restore the bounded size. QTRY_COMPARE waits because
        // the window system applies the resize asynchronously.
        window->showNormal();
        QTRY_COMPARE(window->size(), expected);
        // A table taller than 200 pixels shows the layout was not squeezed on restore.
        QVERIFY(window->library_widget()->table_view()->height() > 200);
    }

    void settings_gptModelRepairAndOverlayMode_data()
    {
        // Stored values are QVariants so that an invalid QVariant can mean "write no key at all".
        QTest::addColumn<QVariant>("storedModel");
        QTest::addColumn<QString>("expectedModel");
        QTest::addColumn<QVariant>("storedOverlay");
        QTest::addColumn<QString>("expectedOverlay");
        // A stored model from the legacy row is replaced on read, and "BLUR" reads as blur, so the
        // overlay name's case is ignored.
        QTest::newRow("legacy model, BLUR")
            << QVariant(QStringLiteral("gpt-4o")) << QStringLiteral("gpt-5.1-chat-latest")
            << QVariant(QStringLiteral("BLUR")) << QStringLiteral("blur");
        // A supported model is kept as stored. The overlay name "blurred" is not recognised and
        // falls back to dim.
        QTest::newRow("advanced model, blurred")
            << QVariant(QStringLiteral("gpt-5.2-chat-latest")) << QStringLiteral("gpt-5.2-chat-latest")
            << QVariant(QStringLiteral("blurred")) << QStringLiteral("dim");
        // With no keys stored, both settings take their defaults.
        QTest::newRow("nothing stored") << QVariant() << QStringLiteral("gpt-5.1-chat-latest") << QVariant()
                                        << QStringLiteral("dim");
    }

    void settings_gptModelRepairAndOverlayMode()
    {
        QFETCH(QVariant, storedModel);
        QFETCH(QString, expectedModel);
        QFETCH(QVariant, storedOverlay);
        QFETCH(QString, expectedOverlay);
        {
            // The settings are written in an inner scope and synced, so the window opens against
            // the stored values and the handle is released first.
            auto store = settings::open();
            store->clear();
            if (storedModel.isValid())
                store->setValue(settings::KEY_GPT_MODEL, storedModel);
            if (storedOverlay.isValid())
                store->setValue(settings::KEY_OVERLAY_MODE, storedOverlay);
            store->sync();
        }
        auto window = open_window();
        QCOMPARE(settings::AppSettings().current_model(), expectedModel);
        QCOMPARE(settings::overlay_mode_name(settings::AppSettings().overlay_mode()), expectedOverlay);
        // When a model was stored, the repaired value must also be written back to the store, not
        // just returned. With nothing stored, no key is checked.
        auto store = settings::open();
        if (storedModel.isValid())
            QCOMPARE(store->value(settings::KEY_GPT_MODEL).toString(), expectedModel);
    }

    // --- Table --------------------------------------------------------------

    void emptyLibrary_showsNoRows()
    {
        auto window = open_window();
        // A fresh window over an empty store has no rows and reports the empty state in its status
        // line.
        QCOMPARE(window->library_widget()->table_view()->model()->rowCount(), 0);
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("No articles in the database."));

        // Deleting the last article and reloading leaves no blank rows.
        const qint64 id = add_simple(QStringLiteral("Only"));
        // The row inserted after the window opened appears only after the explicit reload, and the
        // status counts it.
        window->library_widget()->load_articles_from_db();
        QCOMPARE(window->library_widget()->table_view()->model()->rowCount(), 1);
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("Showing 1 articles."));
        // After deleting the only record and reloading, the model must drop to zero rows, not keep
        // a stale one.
        QVERIFY(delete_review_by_id(id));
        window->library_widget()->load_articles_from_db();
        QCOMPARE(window->library_widget()->table_view()->model()->rowCount(), 0);
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("No articles in the database."));

        // The Tools entries that work on the visible articles refuse an empty table.
        const QList<std::pair<QString, QString>> refusals = {
            {QStringLiteral("action_synthesis_matrix"), QStringLiteral("Synthesis Matrix")},
            {QStringLiteral("action_tools_synthesis_matrix"), QStringLiteral("Synthesis Matrix")},
            {QStringLiteral("action_export_endnote"), QStringLiteral("Export")},
            {QStringLiteral("action_export_bibtex"), QStringLiteral("Export")},
        };
        // Prompts::clear before each trigger makes the size check count only that action's box, so
        // each action must show exactly one refusal with the listed title.
        for (const auto &[action, title] : refusals) {
            Prompts::clear();
            window->findChild<QAction *>(action)->trigger();
            QCOMPARE(Prompts::shown().size(), 1);
            QCOMPARE(Prompts::last_shown().title, title);
        }

        // "Notes Manager" opens a manager window of this window.
        window->findChild<QAction *>(QStringLiteral("action_notes_manager"))->trigger();
        // QTRY allows the manager window to appear after event processing. Finding it by object
        // name among the main window's children shows it is parented there.
        QTRY_VERIFY(window->findChild<NotesManagerWindow *>(QStringLiteral("notesManagerWindow")));
    }

    void table_showsNewestFirstWithCleanedAuthorsTooltipsAndIcons()
    {
        // Copies the bundled PNG icons into the configured assets folder, so the model loads real
        // images. The icons are then compared as 16x16 renders of those same files.
        for (const QString &name :
            QDir(QStringLiteral(PELORIN_SOURCE_DIR "/assets")).entryList({QStringLiteral("*.png")}))
            QFile::copy(QStringLiteral(PELORIN_SOURCE_DIR "/assets/") + name,
                config::assets_folder() + QLatin1Char('/') + name);
        // First is inserted first and flagged, and its authors carry parenthesised affiliations
        // that the table should hide.
        add_simple(QStringLiteral("First"), QStringLiteral("Smith (Harvard), Lee (MIT)"), QStringLiteral("2019"), true);
        add_simple(QStringLiteral("Second"), QStringLiteral("Kim"), QStringLiteral("2021"));
        auto window = open_window();
        const QAbstractItemModel *model = window->library_widget()->table_view()->model();
        // Newest first puts the higher id on top, so Second is row 0 and First is row 1.
        QCOMPARE(shown_titles(*window), QStringList({QStringLiteral("Second"), QStringLiteral("First")}));
        QCOMPARE(model->columnCount(), 6);
        QStringList headers;
        for (int c = 0; c < 6; ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers,
            QStringList({QStringLiteral("Title"), QStringLiteral("Authors"), QStringLiteral("Year"),
                QStringLiteral("Journal"), QStringLiteral("Flag"), QStringLiteral("PDF")}));

        // Row 1 is First: the flagged, older record that carries affiliations.
        const int row = 1;
        // Parenthesised parts are removed from the shown authors, so "Smith (…), Lee (…)" shows as
        // "Smith, Lee", and the tooltip uses the same cleaned text.
        QCOMPARE(model->index(row, 1).data().toString(), QStringLiteral("Smith, Lee"));
        QCOMPARE(model->index(row, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Authors: Smith, Lee"));
        QCOMPARE(model->index(row, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Title: First"));
        QCOMPARE(model->index(row, 2).data(Qt::ToolTipRole).toString(), QStringLiteral("Year: 2019"));
        // The flag tooltip names what a click will do: a flagged row offers removal, and an
        // unflagged row offers flagging.
        QCOMPARE(model->index(row, 4).data(Qt::ToolTipRole).toString(), QStringLiteral("Remove review flag"));
        QCOMPARE(model->index(0, 4).data(Qt::ToolTipRole).toString(), QStringLiteral("Flag for review"));
        QCOMPARE(model->index(row, 5).data(Qt::ToolTipRole).toString(), QStringLiteral("No PDF attached"));
        // The flag cell has no text and is shown only through its icon.
        QVERIFY(model->index(row, 4).data().toString().isEmpty());
        // Icons are compared as rendered images because QIcon has no equality on content.
        const auto iconKey = [model](int r, int c) {
            return model->index(r, c).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
        };
        const auto fileKey = [](const char *name) {
            return QIcon(config::assets_folder() + QLatin1Char('/') + QLatin1String(name)).pixmap(16, 16).toImage();
        };
        QCOMPARE(iconKey(row, 4), fileKey("green_flag.png"));
        QCOMPARE(iconKey(0, 4), fileKey("white_flag.png"));
        QCOMPARE(iconKey(row, 5), fileKey("pdf_grey.png"));
        // Distinct icons for flagged and unflagged rows confirm the two asset files were really
        // loaded rather than both being empty.
        QVERIFY(iconKey(row, 4) != iconKey(0, 4));
        // Flag and PDF cells act as buttons and cannot be selected. Title cells can be selected
        // but not edited.
        QVERIFY(!(model->flags(model->index(row, 4)) & Qt::ItemIsSelectable));
        QVERIFY(!(model->flags(model->index(row, 5)) & Qt::ItemIsSelectable));
        QVERIFY(model->flags(model->index(row, 0)) & Qt::ItemIsSelectable);
        QVERIFY(!(model->flags(model->index(row, 0)) & Qt::ItemIsEditable));

        QHeaderView *header = window->library_widget()->table_view()->horizontalHeader();
        // Title and Journal stretch to share the spare width, while Year and PDF take only what
        // their contents need.
        QCOMPARE(header->sectionResizeMode(0), QHeaderView::Stretch);
        QCOMPARE(header->sectionResizeMode(2), QHeaderView::ResizeToContents);
        QCOMPARE(header->sectionResizeMode(3), QHeaderView::Stretch);
        QCOMPARE(header->sectionResizeMode(5), QHeaderView::ResizeToContents);
    }

    void headerSort_sequenceThenFilterRestoresNewestFirst()
    {
        // Ids 1..4; newest first is D, C, B, A.
        add_simple(QStringLiteral("ßa"), QStringLiteral("Brown (Zeta University)"), QStringLiteral("2019")); // A
        // B sorts after A under case folding ("ssb" > "ssa"), and its authors text starts with the
        // same "Brown" as A's.
        add_simple(QStringLiteral("SSB"), QStringLiteral("Brown (Alpha University)"), QStringLiteral("2021")); // B
        add_simple(QStringLiteral("apple"), QStringLiteral("brown"), QStringLiteral("2019")); // C
        add_simple(QStringLiteral("Zebra"), QStringLiteral("Adams"), QStringLiteral("2020")); // D
        auto window = open_window();
        const QStringList newestFirst
            = {QStringLiteral("Zebra"), QStringLiteral("apple"), QStringLiteral("SSB"), QStringLiteral("ßa")};
        // Opening order is by descending id, not by any column.
        QCOMPARE(shown_titles(*window), newestFirst);
        QHeaderView *header = window->library_widget()->table_view()->horizontalHeader();

        // Year ascending, ties keep their order; again: descending, ties still stable.
        Q_EMIT header->sectionClicked(2);
        // The start order is D, C, B, A, with years A 2019, B 2021, C 2019 and D 2020. The two
        // 2019 rows keep C before A.
        QCOMPARE(shown_titles(*window),
            QStringList(
                {QStringLiteral("apple"), QStringLiteral("ßa"), QStringLiteral("Zebra"), QStringLiteral("SSB")}));
        Q_EMIT header->sectionClicked(2);
        // A second click on the same column reverses the direction. 2021, then 2020, then the 2019
        // tie, still C before A.
        QCOMPARE(shown_titles(*window),
            QStringList(
                {QStringLiteral("SSB"), QStringLiteral("Zebra"), QStringLiteral("apple"), QStringLiteral("ßa")}));
        // Title ascending by full case folding: "ßa" folds to "ssa" < "ssb".
        Q_EMIT header->sectionClicked(0);
        QCOMPARE(shown_titles(*window),
            QStringList(
                {QStringLiteral("apple"), QStringLiteral("ßa"), QStringLiteral("SSB"), QStringLiteral("Zebra")}));
        // Authors by the raw text, not the cleaned one shown ("Brown" twice).
        Q_EMIT header->sectionClicked(1);
        // The raw texts compare, ignoring case, as "Adams" < "brown" < "Brown (Alpha University)"
        // < "Brown (Zeta University)". A case-sensitive compare would put both capital-B texts
        // before "brown".
        QCOMPARE(shown_titles(*window),
            QStringList(
                {QStringLiteral("Zebra"), QStringLiteral("apple"), QStringLiteral("SSB"), QStringLiteral("ßa")}));
        // Other columns do nothing.
        Q_EMIT header->sectionClicked(3);
        Q_EMIT header->sectionClicked(4);
        QCOMPARE(shown_titles(*window).first(), QStringLiteral("Zebra"));
        // Clicks on Journal and Flag leave both the order and last_sorted_column on Authors.
        QCOMPARE(window->library_widget()->last_sorted_column(), 1);

        // Typing in the filter discards the sort.
        Q_EMIT header->sectionClicked(0);
        // "brown" matches C, B and A through their authors. They come out newest first (C, B, A),
        // whereas title order would put ßa before SSB.
        QTest::keyClicks(window->library_widget()->filter_lineedit(), QStringLiteral("brown"));
        QCOMPARE(
            shown_titles(*window), QStringList({QStringLiteral("apple"), QStringLiteral("SSB"), QStringLiteral("ßa")}));
        // The matrix takes the articles left after filtering: three here, not all four.
        QCOMPARE(window->visible_articles_for_matrix().size(), 3);
    }

    void flagCell_togglesAndLeavesFlaggedOnlyView()
    {
        const qint64 a
            = add_simple(QStringLiteral("Trust in teams"), QStringLiteral("Lee"), QStringLiteral("2019"), true);
        add_simple(QStringLiteral("Trust and leadership"));
        add_simple(QStringLiteral("Other"));
        auto window = open_window();
        const QAbstractItemModel *model = window->library_widget()->table_view()->model();

        // Outside the flagged-only view: a plain toggle.
        QCOMPARE(shown_titles(*window).at(1), QStringLiteral("Trust and leadership"));
        // In newest-first order, row 1 is the second-inserted article. Its id is taken from the
        // view's records, so the store check targets that exact row.
        const qint64 b = window->library_widget()->view().visible_records().at(1).id;
        // Column 4 is the flag cell. Each click flips the flag in the store and updates the row's
        // tooltip and the status line.
        window->library_widget()->handle_table_click(1, 4);
        QVERIFY(flagged_in_store(b));
        QCOMPARE(model->index(1, 4).data(Qt::ToolTipRole).toString(), QStringLiteral("Remove review flag"));
        QCOMPARE(window->library_widget()->status_text(),
            QStringLiteral("Article 'Trust and leadership' flagged for review."));
        window->library_widget()->handle_table_click(1, 4);
        QVERIFY(!flagged_in_store(b));
        QCOMPARE(window->library_widget()->status_text(),
            QStringLiteral("Review flag removed from 'Trust and leadership'."));
        // Neither the out-of-range row nor the title cell may touch the status, so it still shows
        // the last removal.
        window->library_widget()->handle_table_click(7, 4); // beyond the rows: ignored
        window->library_widget()->handle_table_click(1, 0); // other columns: nothing
        QCOMPARE(window->library_widget()->status_text(),
            QStringLiteral("Review flag removed from 'Trust and leadership'."));

        // The only flagged article, unflagged inside the flagged-only view.
        window->findChild<QAction *>(QStringLiteral("action_view_flagged"))->trigger();
        QCOMPARE(shown_titles(*window), QStringList {QStringLiteral("Trust in teams")});
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("Showing 1 flagged articles."));
        // The filter "trust " with a trailing space matches both Trust titles. Unflagging the last
        // flagged article drops the flagged-only view and shows the filtered full list, newest
        // first.
        QTest::keyClicks(window->library_widget()->filter_lineedit(), QStringLiteral("trust "));
        window->library_widget()->handle_table_click(0, 4);
        QVERIFY(!flagged_in_store(a));
        QVERIFY(!window->library_widget()->view().flagged_only());
        QCOMPARE(shown_titles(*window),
            QStringList({QStringLiteral("Trust and leadership"), QStringLiteral("Trust in teams")}));
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("No flagged articles remain."));
        // Leaving the view opens no box. The change is reported only in the status line.
        QVERIFY(Prompts::shown().isEmpty());
    }

    void flagCell_storeFailureChangesNothing()
    {
        const qint64 id = add_simple(QStringLiteral("Gone"));
        auto window = open_window();
        QVERIFY(delete_review_by_id(id)); // the row vanishes behind the window's back
        // Toggling a record the store no longer has must fail. The test expects an error box,
        // while the in-memory row, its tooltip and the status stay unflagged and unchanged.
        window->library_widget()->handle_table_click(0, 4);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Update failed"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("The flag status could not be updated."));
        QVERIFY(!window->library_widget()->view().visible_records().at(0).is_flagged());
        QCOMPARE(window->library_widget()->table_view()->model()->index(0, 4).data(Qt::ToolTipRole).toString(),
            QStringLiteral("Flag for review"));
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("Showing 1 articles."));
    }

    void pdfCell_opensStoredCopyOrTellsThereIsNone()
    {
        add_simple(QStringLiteral("No file"));
        // A small file with a PDF header, placed under the fixture's directory, serves as the
        // attachment's source.
        const QString source = m_gui->env.path() + QStringLiteral("/paper.pdf");
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4\nnot really a pdf\n");
        }
        ArticleDict dict;
        dict.set(QStringLiteral("title"), QStringLiteral("With file"));
        dict.set(QStringLiteral("authors"), QStringLiteral("Lee"));
        // The record is saved and the file attached in one call. Later the opened local file is
        // checked to have the same bytes as this source.
        QVERIFY(save_review_and_attach(dict, source));
        auto window = open_window();
        QCOMPARE(shown_titles(*window), QStringList({QStringLiteral("With file"), QStringLiteral("No file")}));
        QCOMPARE(window->library_widget()->table_view()->model()->index(0, 5).data(Qt::ToolTipRole).toString(),
            QStringLiteral("PDF attached - click to open"));

        // Row 1 is "No file", the older record. Clicking its PDF cell shows a box naming it and
        // opens nothing.
        window->library_widget()->handle_table_click(1, 5);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No PDF Attached"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("No PDF found for 'No file'."));
        QVERIFY(m_gui->opened.isEmpty());

        // Clicking the attached row's PDF cell hands exactly one local-file URL on and reports it
        // in the status line.
        window->library_widget()->handle_table_click(0, 5);
        QCOMPARE(m_gui->opened.size(), 1);
        QVERIFY(m_gui->opened.first().isLocalFile());
        QCOMPARE(read_file(m_gui->opened.first().toLocalFile()), read_file(source));
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("Opened PDF for 'With file'."));
    }

    void copy_putsSelectedRowTextsOnClipboard()
    {
        add_article({{QStringLiteral("title"), QStringLiteral("Trust")},
            {QStringLiteral("authors"), QStringLiteral("Smith (Harvard)")},
            {QStringLiteral("year"), QStringLiteral("2019")}, {QStringLiteral("journal"), QStringLiteral("AMJ")}});
        auto window = open_window();
        QClipboard *clipboard = QApplication::clipboard();
        // Stale text goes in first, so the check proves that copying with no selection empties the
        // clipboard rather than leaving it untouched.
        clipboard->setText(QStringLiteral("stale"));
        window->library_widget()->copy_selected_text();
        QVERIFY(clipboard->text().isEmpty());

        window->library_widget()->table_view()->selectRow(0);
        window->findChild<QAction *>(QStringLiteral("action_copy"))->trigger();
        // The row is copied as its shown texts joined by newlines: title, cleaned authors, year,
        // journal. The flag and PDF columns add no lines.
        QCOMPARE(clipboard->text(), QStringLiteral("Trust\nSmith\n2019\nAMJ"));

        // The Copy key in the table copies the whole row, not just one cell.
        clipboard->clear();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->library_widget()->table_view()->setFocus();
        // The current index is set to the year cell, so the check shows that the Copy key copies
        // the whole selected row, not just that cell.
        window->library_widget()->table_view()->setCurrentIndex(
            window->library_widget()->table_view()->model()->index(0, 2));
        window->library_widget()->table_view()->selectRow(0);
        QTest::keySequence(window->library_widget()->table_view(), QKeySequence::Copy);
        QCOMPARE(clipboard->text(), QStringLiteral("Trust\nSmith\n2019\nAMJ"));
    }

    void model_passesModelTesterThroughReloadFilterSortAndFlags()
    {
        // 30 rows. Authors cycle through 7 names and years through 2000 to 2004, and every fourth
        // row (i = 0, 4, …, 28) is flagged, which makes 8 flagged rows.
        for (int i = 0; i < 30; ++i)
            add_simple(QStringLiteral("Article %1").arg(i), QStringLiteral("Author %1").arg(i % 7),
                QString::number(2000 + i % 5), i % 4 == 0);
        auto window = open_window();
        // In QtTest mode the tester fails the running test as soon as the model breaks the
        // item-model contract in any of the steps below.
        QAbstractItemModelTester tester(
            window->library_widget()->table_view()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTest::keyClicks(window->library_widget()->filter_lineedit(), QStringLiteral("article 1"));
        // "article 1" matches "Article 1" and "Article 10" through "Article 19": 11 rows.
        QCOMPARE(window->library_widget()->table_view()->model()->rowCount(), 11);
        // Sort, flag toggle, flagged view, clearing the filter and reload follow while the tester
        // watches each model change.
        Q_EMIT window->library_widget()->table_view()->horizontalHeader()->sectionClicked(1);
        window->library_widget()->handle_table_click(0, 4);
        window->library_widget()->show_flagged_articles();
        window->library_widget()->filter_lineedit()->clear();
        window->library_widget()->load_articles_from_db();
        // The sequence ends with all 30 rows shown.
        QCOMPARE(window->library_widget()->table_view()->model()->rowCount(), 30);
    }

    // --- Filter ---------------------------------------------------------------

    void filter_data()
    {
        QTest::addColumn<bool>("flaggedOnly");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("status");
        // a and b are unflagged; c and d are flagged. Newest first is d, c, b, a.
        const QString a = QStringLiteral("Trust");
        const QString b = QStringLiteral("Capital markets");
        const QString c = QStringLiteral("Leadership");
        const QString d = QStringLiteral("Straße");
        // The query's double and trailing spaces are collapsed. "social capital" occurs only in
        // a's summary, since b's summary has the two words apart.
        QTest::newRow("mixed case, double and trailing space")
            << false << QStringLiteral("Social  Capital ") << QStringList {a}
            << QStringLiteral("Filtered 1 of 4 articles.");
        // Words are matched as one phrase, not as separate terms, so the reversed pair matches
        // nothing.
        QTest::newRow("word order matters") << false << QStringLiteral("capital social") << QStringList {}
                                            << QStringLiteral("Filtered 0 of 4 articles.");
        // Fields are joined so that a title is followed by its authors, which lets "trust lee"
        // span a's title and authors. c's "Journal of Trust" is not followed by "lee".
        QTest::newRow("across neighbouring fields")
            << false << QStringLiteral("trust lee") << QStringList {a} << QStringLiteral("Filtered 1 of 4 articles.");
        // a matches on its year and b through its reference text. They are listed newest first.
        QTest::newRow("year in any field")
            << false << QStringLiteral("2019") << QStringList {b, a} << QStringLiteral("Filtered 2 of 4 articles.");
        // d's methodology contains spaces, a newline and a tab between the words, which are
        // collapsed to one space before matching.
        QTest::newRow("white space inside a field collapsed")
            << false << QStringLiteral("case study") << QStringList {d} << QStringLiteral("Filtered 1 of 4 articles.");
        // The capital sharp s in the query lowercases to "ß" and matches d's title.
        QTest::newRow("full lower-casing")
            << false << QStringLiteral("STRAẞE") << QStringList {d} << QStringLiteral("Filtered 1 of 4 articles.");
        // These rows check that sigma is matched in either form, lowercased from d's capital Greek
        // summary.
        QTest::newRow("final sigma of a capital word")
            << false << QStringLiteral("οδος") << QStringList {d} << QStringLiteral("Filtered 1 of 4 articles.");
        QTest::newRow("capital query, final sigma")
            << false << QStringLiteral("ΟΔΟΣ ΚΑΙ") << QStringList {d} << QStringLiteral("Filtered 1 of 4 articles.");
        // "İ" in d's summary lowercases in full to "i" followed by a combining dot above, which
        // the query spells out.
        QTest::newRow("dotted capital I")
            << false << QString(QStringLiteral("i") + QChar(0x0307) + QStringLiteral("stanbul")) << QStringList {d}
            << QStringLiteral("Filtered 1 of 4 articles.");
        // The flagged column's value is not part of the searched text, so "true" matches nothing
        // even though two rows are flagged.
        QTest::newRow("flagged and PDF columns not searched")
            << false << QStringLiteral("true") << QStringList {} << QStringLiteral("Filtered 0 of 4 articles.");
        // A query of spaces alone shows all four rows, and the status still uses the "Filtered"
        // wording.
        QTest::newRow("empty query") << false << QStringLiteral("   ") << QStringList {d, c, b, a}
                                     << QStringLiteral("Filtered 4 of 4 articles.");
        // The flagged-only view counts its two flagged rows as the total.
        QTest::newRow("flagged only, empty")
            << true << QString() << QStringList {d, c} << QStringLiteral("Filtered 2 of 2 articles.");
        // Only c's journal contains "trust"; d does not.
        QTest::newRow("flagged only, narrowed")
            << true << QStringLiteral("trust") << QStringList {c} << QStringLiteral("Filtered 1 of 2 articles.");
    }

    void filter()
    {
        QFETCH(bool, flaggedOnly);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QFETCH(QString, status);
        add_article({{QStringLiteral("title"), QStringLiteral("Trust")},
            {QStringLiteral("authors"), QStringLiteral("Lee")}, {QStringLiteral("year"), QStringLiteral("2019")},
            {QStringLiteral("summary"), QStringLiteral("Social capital in small firms.")}});
        add_article({{QStringLiteral("title"), QStringLiteral("Capital markets")},
            {QStringLiteral("authors"), QStringLiteral("Kim")}, {QStringLiteral("year"), QStringLiteral("2020")},
            {QStringLiteral("reference"), QStringLiteral("Kim (2020) builds on data from 2019.")},
            {QStringLiteral("summary"), QStringLiteral("Social networks and capital")}});
        add_article(
            {{QStringLiteral("title"), QStringLiteral("Leadership")},
                {QStringLiteral("authors"), QStringLiteral("Park")}, {QStringLiteral("year"), QStringLiteral("2021")},
                {QStringLiteral("journal"), QStringLiteral("Journal of Trust")}},
            true);
        add_article(
            {{QStringLiteral("title"), QStringLiteral("Straße")}, {QStringLiteral("authors"), QStringLiteral("Müller")},
                {QStringLiteral("year"), QStringLiteral("2018")},
                {QStringLiteral("methodology"), QStringLiteral("Case \n\t  Study")},
                {QStringLiteral("summary"), QStringLiteral("Η ΟΔΟΣ ΚΑΙ ΤΟ İSTANBUL")}},
            true);
        auto window = open_window();
        if (flaggedOnly)
            window->library_widget()->show_flagged_articles();
        // Typed key by key where the test keyboard can type it.
        bool typable = true;
        // Non-ASCII queries are set directly, because QTest::keyClicks types them through the test
        // keyboard, which cannot produce them.
        for (QChar ch : query)
            typable = typable && ch.unicode() < 0x80;
        if (typable)
            QTest::keyClicks(window->library_widget()->filter_lineedit(), query);
        else
            window->library_widget()->filter_lineedit()->setText(query);
        // Typing an empty query changes nothing in the field, so the filter is applied explicitly
        // to get the "Filtered" status.
        if (query.isEmpty())
            window->library_widget()->apply_filter(query);
        QCOMPARE(shown_titles(*window), expected);
        QCOMPARE(window->library_widget()->status_text(), status);
    }

    void containsBytes_agreesWithPlainSearch()
    {
        // Small alphabets make near-misses at every offset, including the
        // unaligned tail after the last full block.
        QRandomGenerator random(7);
        const char alphabet[] = "ab ";
        for (int round = 0; round < 4000; ++round) {
            QByteArray haystack;
            // Haystacks have 0 to 69 bytes and needles 0 to 6, so empty needles and empty
            // haystacks occur. std::string_view::find reports an empty needle as found at 0.
            const int length = static_cast<int>(random.bounded(70));
            for (int i = 0; i < length; ++i)
                haystack += alphabet[random.bounded(3)];
            QByteArray needle;
            const int needleLength = static_cast<int>(random.bounded(7));
            for (int i = 0; i < needleLength; ++i)
                needle += alphabet[random.bounded(3)];
            const bool expected = std::string_view(haystack.constData(), size_t(haystack.size()))
                                      .find(std::string_view(needle.constData(), size_t(needle.size())))
                != std::string_view::npos;
            // On a mismatch, the message shows the needle and the haystack that disagreed.
            if (ui::contains_bytes(haystack, needle) != expected)
                QFAIL(qPrintable(
                    QStringLiteral("'%1' in '%2'").arg(QString::fromLatin1(needle), QString::fromLatin1(haystack))));
        }
    }

    // --- Reading list ---------------------------------------------------------

    void readingList_boxesAndTransitions()
    {
        const qint64 a = add_simple(QStringLiteral("Alpha trust"));
        const qint64 b = add_simple(QStringLiteral("Beta"));
        add_simple(QStringLiteral("Gamma trust"));
        auto window = open_window();
        auto trigger
            = [&window](const char *name) { window->findChild<QAction *>(QString::fromLatin1(name))->trigger(); };

        // With no flags in the store, asking for the flagged view shows a box and leaves all three
        // rows in place.
        trigger("action_view_flagged");
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No flagged articles"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("There are no articles currently flagged for review."));
        QCOMPARE(shown_titles(*window).size(), 3);
        trigger("action_clear_all_flags");
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("There are no flagged articles to clear."));
        // Removing a flag needs a selected row. When the selected row is unflagged, a different
        // box is shown.
        trigger("action_remove_selected_flag");
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No selection"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Please select an article first."));
        window->library_widget()->table_view()->selectRow(0);
        trigger("action_remove_selected_flag");
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Article not flagged"));
        QCOMPARE(
            Prompts::last_shown().text, QStringLiteral("The selected article is not currently flagged for review."));

        // Two flagged articles; the flagged-only view narrowed by a filter that
        // matches one of them.
        QVERIFY(update_flag_status(a, true));
        QVERIFY(update_flag_status(b, true));
        window->library_widget()->load_articles_from_db();
        // The filter "trust" matches Alpha and Gamma. Intersected with the flagged rows (Alpha,
        // Beta), this leaves Alpha only.
        window->library_widget()->filter_lineedit()->setText(QStringLiteral("trust"));
        trigger("action_view_flagged");
        QVERIFY(window->library_widget()->view().flagged_only());
        QCOMPARE(shown_titles(*window), QStringList {QStringLiteral("Alpha trust")});
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("Showing 1 flagged articles."));

        // Removing that flag shows every remaining flagged article, matching or not.
        window->library_widget()->table_view()->selectRow(0);
        trigger("action_remove_selected_flag");
        QVERIFY(!flagged_in_store(a));
        QCOMPARE(shown_titles(*window), QStringList {QStringLiteral("Beta")});
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("Review flag removed from 'Alpha trust'."));

        // Removing the last one leaves the view, filtered by the field's text.
        window->library_widget()->table_view()->selectRow(0);
        // Beta is the last flagged row. Removing it leaves the view, and the field's "trust" still
        // filters the full list, newest first.
        trigger("action_remove_selected_flag");
        QVERIFY(!window->library_widget()->view().flagged_only());
        QCOMPARE(shown_titles(*window), QStringList({QStringLiteral("Gamma trust"), QStringLiteral("Alpha trust")}));
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("No flagged articles remain."));

        // Clear all flags: No keeps them, Yes clears store and memory.
        window->library_widget()->handle_table_click(0, 4);
        window->library_widget()->filter_lineedit()->clear();
        trigger("action_view_flagged");
        // The next question will be answered No.
        Prompts::queue_button(QMessageBox::No);
        trigger("action_clear_all_flags");
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Clear all flags"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Clear all review flags from all articles?"));
        // Return answers No: it must never clear every flag by accident.
        QCOMPARE(Prompts::last_shown().default_button, QMessageBox::No);
        // After No, the flagged-only view with Gamma trust is unchanged.
        QCOMPARE(shown_titles(*window), QStringList {QStringLiteral("Gamma trust")});
        Prompts::queue_button(QMessageBox::Yes);
        trigger("action_clear_all_flags");
        // After Yes, every record in the store is unflagged, the view leaves flagged-only, and all
        // three rows show.
        QVERIFY(get_all_reviews().size() == 3);
        for (const JournalReview &record : get_all_reviews())
            QVERIFY(!record.is_flagged());
        QVERIFY(!window->library_widget()->view().flagged_only());
        QCOMPARE(shown_titles(*window).size(), 3);
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("All review flags have been cleared."));
    }

    // --- Session state ----------------------------------------------------------

    void session_roundTripAcrossCloseAndReopen()
    {
        add_simple(QStringLiteral("Trust and teams"), QStringLiteral("A"), QStringLiteral("2019"), true);
        add_simple(QStringLiteral("Trust elsewhere"));
        add_simple(QStringLiteral("Leadership"), QStringLiteral("B"), QStringLiteral("2020"), true);
        {
            auto window = open_window();
            window->library_widget()->show_flagged_articles();
            // The leading spaces are typed, but the saved file holds the trimmed text.
            QTest::keyClicks(window->library_widget()->filter_lineedit(), QStringLiteral("  trust"));
            QVERIFY(window->close());
        }
        // The file holds the view mode on its first line and the filter text on its second.
        QCOMPARE(read_file(session_state_path()), QByteArray("flagged_only\ntrust\n"));
        {
            auto window = open_window();
            QVERIFY(window->library_widget()->view().flagged_only());
            QCOMPARE(window->library_widget()->filter_text(), QStringLiteral("trust"));
            QCOMPARE(shown_titles(*window), QStringList {QStringLiteral("Trust and teams")});
            // "1 of 2" counts against the two flagged articles, not all three.
            QCOMPARE(window->library_widget()->status_text(), QStringLiteral("Filtered 1 of 2 articles."));

            // A reload re-applies the stored state, not the text being typed.
            window->library_widget()->filter_lineedit()->setText(QStringLiteral("leadership"));
            window->library_widget()->load_articles_from_db();
            QCOMPARE(window->library_widget()->filter_text(), QStringLiteral("trust"));
            QCOMPARE(shown_titles(*window), QStringList {QStringLiteral("Trust and teams")});

            window->library_widget()->filter_lineedit()->clear();
            Prompts::queue_button(QMessageBox::Yes);
            // The queued Yes answers the clear-all question, so every flag is cleared before the
            // window closes through its Close action.
            window->library_widget()->unflag_all_articles();
            window->findChild<QAction *>(QStringLiteral("action_close"))->trigger();
        }
        // Mode "all" with an empty filter line. read_session_state returns only "all", so the
        // empty line is not kept as a value.
        QCOMPARE(read_file(session_state_path()), QByteArray("all\n\n"));
        QCOMPARE(read_session_state(), QStringList {QStringLiteral("all")});
        {
            auto window = open_window();
            QVERIFY(!window->library_widget()->view().flagged_only());
            QCOMPARE(shown_titles(*window).size(), 3);
            QCOMPARE(window->library_widget()->status_text(), QStringLiteral("Showing 3 articles."));
        }

        // A stored flagged-only view without flagged articles shows all.
        QVERIFY(write_session_state({QStringLiteral("flagged_only")}));
        auto window = open_window();
        // The stored flagged-only mode is ignored when no article is flagged, and all three rows
        // show.
        QVERIFY(!window->library_widget()->view().flagged_only());
        QCOMPARE(window->library_widget()->status_text(), QStringLiteral("Showing 3 articles."));
    }

    // --- Saved searches -----------------------------------------------------------

    void saveFilter_boxesAndMenuRebuiltInPlace()
    {
        add_simple(QStringLiteral("Trust"));
        add_simple(QStringLiteral("Leadership"));
        auto window = open_window();
        auto *save = window->findChild<QPushButton *>(QStringLiteral("save_filter_button"));
        // The menu's position is recorded, so the rebuilds below can be checked not to move it.
        const int position = static_cast<int>(menu_bar_titles(*window).indexOf(QStringLiteral("My Searches")));

        // A filter of spaces alone is refused with a box and nothing is saved.
        window->library_widget()->filter_lineedit()->setText(QStringLiteral("   "));
        save->click();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("No Filter"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Please enter a filter to save."));

        window->library_widget()->filter_lineedit()->setText(QStringLiteral("trust"));
        save->click();
        window->library_widget()->filter_lineedit()->setText(QStringLiteral("leader"));
        save->click();
        // " Trust " is trimmed and matches "trust" when case is ignored, so the list keeps only
        // "trust" and "leader". The box still reports the trimmed text.
        window->library_widget()->filter_lineedit()->setText(QStringLiteral(" Trust "));
        save->click();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Filter Saved"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("The filter 'Trust' has been saved."));
        QCOMPARE(load_saved_filters(), QStringList({QStringLiteral("trust"), QStringLiteral("leader")}));

        QMenu *menu = window->my_searches_menu();
        // Saving rebuilds the My Searches menu in the same menu bar position, with the saved texts
        // before Clear Filter.
        QCOMPARE(menu_bar_titles(*window).indexOf(QStringLiteral("My Searches")), position);
        QCOMPARE(menu_entry_texts(menu),
            QStringList({QStringLiteral("trust"), QStringLiteral("leader"), QStringLiteral("Clear Filter")}));

        // The rows are made when the menu is about to show; a left click on a
        // row applies it through the filter field.
        QVERIFY(menu->findChildren<ui::FilterItemWidget *>().isEmpty());
        // Emitting aboutToShow builds the filter rows without opening the popup. Before that, the
        // menu has none.
        QVERIFY(QMetaObject::invokeMethod(menu, "aboutToShow"));
        const auto rows = menu->findChildren<ui::FilterItemWidget *>();
        QCOMPARE(rows.size(), 2);
        // The order of the child rows is not assumed, so the "leader" row is picked by its text.
        ui::FilterItemWidget *leaderRow = rows.at(0)->text() == QStringLiteral("leader") ? rows.at(0) : rows.at(1);
        QTest::mouseClick(leaderRow, Qt::LeftButton);
        QCOMPARE(window->library_widget()->filter_text(), QStringLiteral("leader"));
        QCOMPARE(shown_titles(*window), QStringList {QStringLiteral("Leadership")});

        // Remove: No leaves the file but rebuilds the menu; Yes removes.
        const QByteArray before = read_file(saved_filters_path());
        Prompts::queue_button(QMessageBox::No);
        leaderRow->remove_with_question();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Remove Filter"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Are you sure you want to remove 'leader'?"));
        QCOMPARE(read_file(saved_filters_path()), before);
        // Even after No, the menu is replaced by a new object, which stays at the same position
        // and appears only once.
        QVERIFY(window->my_searches_menu() != menu);
        QCOMPARE(menu_bar_titles(*window).indexOf(QStringLiteral("My Searches")), position);
        QCOMPARE(menu_bar_titles(*window).count(QStringLiteral("My Searches")), 1);

        // The old menu pointer is stale after the rebuild, so the current menu is fetched and its
        // rows are built again.
        menu = window->my_searches_menu();
        QVERIFY(QMetaObject::invokeMethod(menu, "aboutToShow"));
        ui::FilterItemWidget *trustRow = nullptr;
        for (auto *row : menu->findChildren<ui::FilterItemWidget *>()) {
            if (row->text() == QStringLiteral("trust"))
                trustRow = row;
        }
        QVERIFY(trustRow);
        Prompts::queue_button(QMessageBox::Yes);
        trustRow->remove_with_question();
        // Yes removes "trust" from the file, and the rebuilt menu lists only "leader" and Clear
        // Filter.
        QCOMPARE(load_saved_filters(), QStringList {QStringLiteral("leader")});
        QCOMPARE(menu_entry_texts(window->my_searches_menu()),
            QStringList({QStringLiteral("leader"), QStringLiteral("Clear Filter")}));

        // "Clear Filter" empties the field and shows everything.
        window->my_searches_menu()->findChild<QAction *>(QStringLiteral("action_clear_saved_filter"))->trigger();
        // Clear Filter empties the field and both articles show again.
        QCOMPARE(window->library_widget()->filter_text(), QString());
        QCOMPARE(shown_titles(*window).size(), 2);
    }

    void savedFiltersFileHoldingObject_givesOnlyClearFilter()
    {
        // The data directory is created first so the file can be written. The file holds a JSON
        // object where saved filter texts would go, and the menu then offers only Clear Filter.
        QVERIFY(QDir().mkpath(config::app_data_dir()));
        QFile file(saved_filters_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"trust": "x"})");
        file.close();
        auto window = open_window();
        QCOMPARE(menu_entry_texts(window->my_searches_menu()), QStringList {QStringLiteral("Clear Filter")});
    }
};

// Creates the application object that widget tests need and runs every test slot of
// TestMainWindow.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
