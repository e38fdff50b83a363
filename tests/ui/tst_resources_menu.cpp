// The Resources menu: fixed services, and custom links added, edited and
// deleted through the real dialogs and kept in custom_links.json.

#include "common/prompts.h"
#include "desktop/system_open.h"
#include "gui_fixture.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "main_window/saved_filters_menu.h"
#include "memory_credential_store.h"
#include "shell/custom_link_widget.h"
#include "shell/resources_menu.h"
#include "shell/searchable_list_dialog.h"
#include "shell/user_link_dialog.h"
#include "store/db_handler.h"
#include "test_env.h"
#include "workspace/custom_links.h"
#include "workspace/saved_filters.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>

#include <functional>

using namespace pelorin;
using namespace pelorin::ui;
using ui::Prompts;
using Links = QList<CustomLink>;

namespace {

// Runs action on the next visible widget of type T, polling from the event
// loop (the dialogs and menus under test block their caller).
template<typename T> void on_next(std::function<void(T *)> action, const char *object_name = nullptr)
{
    // The timer is parented to the application, not to the caller, so it keeps polling while the
    // caller sits in a dialog's or menu's event loop. It deletes itself once it fires the action.
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    // Each tick scans the visible top-level widgets for the first T, optionally with the given
    // object name. The active popup is checked first because an open QMenu is found through it.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action, object_name] {
        QWidgetList candidates = QApplication::topLevelWidgets();
        if (QWidget *popup = QApplication::activePopupWidget())
            candidates.prepend(popup);
        for (QWidget *widget : std::as_const(candidates)) {
            auto *found = qobject_cast<T *>(widget);
            if (found && found->isVisible() && (!object_name || found->objectName() == QLatin1String(object_name))) {
                // The timer stops before the action runs because the action may itself block, for
                // example by clicking OK. A nested event loop would otherwise fire the timer again
                // and run the action twice.
                timer->stop();
                timer->deleteLater();
                action(found);
                return;
            }
        }
    });
    timer->start();
}

// Fills the next link dialog and presses OK (or Cancel when ok is false).
void answer_link_dialog(const QString &title, const QString &url, bool ok = true, QStringList *prefilled = nullptr)
{
    // Arguments are captured by copy because the callback runs after this function has returned. A
    // prefilled pointer must stay valid until the dialog appears.
    on_next<ui::UserLinkDialog>([=](ui::UserLinkDialog *dialog) {
        // The dialog's starting fields are recorded before they are overwritten, so edit tests can
        // check what was prefilled.
        if (prefilled)
            *prefilled = {dialog->title_edit()->text(), dialog->url_edit()->text()};
        dialog->title_edit()->setText(title);
        dialog->url_edit()->setText(url);
        if (ok)
            dialog->findChild<QPushButton *>(QStringLiteral("link_ok_button"))->click();
        else
            dialog->reject();
    });
}

// Chooses an entry of the next link context menu (empty text: Escape).
void choose_context_entry(const QString &text)
{
    // Matching only this object name keeps the Custom Links submenu, which is also a QMenu, from
    // being taken as the context menu.
    on_next<QMenu>(
        [text](QMenu *menu) {
            if (text.isEmpty()) {
                QTest::keyClick(menu, Qt::Key_Escape);
                return;
            }
            // The matching entry is made active and Return triggers it. If no text matches, Return
            // acts on whatever entry is active.
            for (QAction *action : menu->actions()) {
                if (action->text() == text)
                    menu->setActiveAction(action);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        },
        "custom_link_context_menu");
}

QList<ui::CustomLinkWidget *> link_widgets(PelorinApp &window)
{
    // The submenu is built before its actions are read, so the list reflects the current links.
    window.resources_menu()->ensure_custom_links_menu();
    QList<ui::CustomLinkWidget *> widgets;
    for (QAction *action : window.resources_menu()->custom_links_menu()->actions()) {
        // Only widget actions are collected. The plain entries such as "More…" are left out, which
        // keeps the long-list count at exactly the 50 link widgets.
        if (auto *widgetAction = qobject_cast<QWidgetAction *>(action))
            widgets << qobject_cast<ui::CustomLinkWidget *>(widgetAction->defaultWidget());
    }
    return widgets;
}

QStringList titles(PelorinApp &window)
{
    QStringList list;
    for (ui::CustomLinkWidget *widget : link_widgets(window))
        list << widget->title();
    return list;
}

CustomLink mk(const char *title, const char *url)
{
    return {QString::fromUtf8(title), QString::fromUtf8(url)};
}

} // namespace

class TestResourcesMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Scripted prompts hold for the whole run, so message boxes are recorded and answered from
        // queued buttons instead of blocking.
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        Prompts::set_scripted(true);
    }

    // Each test starts from a new fixture. addCustomLink_cancelAndBlankFields relies on no links
    // file existing at the start.
    void init() { m_gui = std::make_unique<testing::GuiFixture>(); }

    void cleanup() { m_gui.reset(); }

    void menu_listsTheServicesThenCustomLinks()
    {
        PelorinApp window;
        QMenu *menu = window.findChild<QMenu *>(QStringLiteral("resources_menu"));
        QVERIFY(menu);
        QStringList texts;
        for (QAction *action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
        // The seven fixed services come first, then a separator, then the Custom Links submenu.
        QCOMPARE(texts,
            (QStringList {QStringLiteral("Google Scholar"), QStringLiteral("ResearchGate"), QStringLiteral("JSTOR"),
                QStringLiteral("CORE"), QStringLiteral("SpringerLink"), QStringLiteral("ScienceDirect"),
                QStringLiteral("DOAJ (Directory of Open Access Journals)"), QStringLiteral("|"),
                QStringLiteral("Custom Links")}));
        // Every plain action is triggered. The submenu entry is skipped because triggering it
        // would open nothing.
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator() && !action->menu())
                action->trigger();
        }
        // All seven services reached the opener over https, Google Scholar first.
        QCOMPARE(m_gui->opened.size(), 7);
        for (const QUrl &url : std::as_const(m_gui->opened))
            QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(m_gui->opened.first().host(), QStringLiteral("scholar.google.com"));
        QVERIFY(titles(window).isEmpty());
    }

    void addCustomLink_rules_data()
    {
        QTest::addColumn<Links>("existing");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("warning"); // title of the warning, or empty
        QTest::addColumn<Links>("expected");
        const Links scholar = {mk("Scholar", "https://scholar.example")};
        QTest::newRow("new link without scheme gets https")
            << scholar << QStringLiteral("  My Lab ") << QStringLiteral(" lab.example/x ") << QString()
            << Links {mk("Scholar", "https://scholar.example"), mk("My Lab", "https://lab.example/x")};
        // An existing scheme is kept exactly as typed, capitals included.
        QTest::newRow("capital scheme kept")
            << Links {} << QStringLiteral("Caps") << QStringLiteral("HTTP://CAPS.example") << QString()
            << Links {mk("Caps", "HTTP://CAPS.example")};
        // Titles are compared without regard to case, so "scholar" clashes with "Scholar". The
        // warning leaves the list unchanged.
        QTest::newRow("title in other case is a duplicate")
            << scholar << QStringLiteral("scholar") << QStringLiteral("https://new.example")
            << QStringLiteral("Duplicate Link") << scholar;
        QTest::newRow("same URL is a duplicate")
            << scholar << QStringLiteral("Other") << QStringLiteral("scholar.example")
            << QStringLiteral("Duplicate Link") << scholar;
        QTest::newRow("non-ASCII title") << Links {} << QStringLiteral("Bibliothèque")
                                         << QStringLiteral("https://bib.example") << QString()
                                         << Links {mk("Bibliothèque", "https://bib.example")};
    }

    void addCustomLink_rules()
    {
        QFETCH(Links, existing);
        QFETCH(QString, title);
        QFETCH(QString, url);
        QFETCH(QString, warning);
        QFETCH(Links, expected);
        // The file is written only when there are existing links, so the empty rows start with no
        // file at all.
        if (!existing.isEmpty())
            QVERIFY(write_custom_links(custom_links_path(), existing));
        PelorinApp window;

        // The answer is queued before the trigger because the trigger blocks in the dialog until
        // OK is pressed.
        answer_link_dialog(title, url);
        window.findChild<QAction *>(QStringLiteral("action_add_custom_link"))->trigger();

        if (warning.isEmpty()) {
            QVERIFY(Prompts::shown().isEmpty());
        } else {
            QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
            QCOMPARE(Prompts::last_shown().title, warning);
            QCOMPARE(Prompts::last_shown().text, QStringLiteral("This link already exists."));
        }
        // The in-memory list, the file on disk and the menu widgets must all agree with the
        // expected links.
        QCOMPARE(window.resources_menu()->custom_links(), expected);
        QCOMPARE(read_custom_links(custom_links_path()), expected);
        QStringList expectedTitles;
        for (const CustomLink &link : expected)
            expectedTitles << link.title;
        QCOMPARE(titles(window), expectedTitles);
    }

    void addCustomLink_cancelAndBlankFields()
    {
        PelorinApp window;
        answer_link_dialog(QStringLiteral("A"), QStringLiteral("a.example"), false);
        window.resources_menu()->add_custom_link();
        // A cancelled dialog writes nothing, not even an empty file.
        QVERIFY(!QFile::exists(custom_links_path()));

        // Built directly and never executed, so its OK button can be probed. OK stays disabled
        // while either field is blank, and a URL of only spaces counts as blank.
        ui::UserLinkDialog dialog(&window);
        auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("link_ok_button"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Pelorin — Custom Link"));
        QVERIFY(!ok->isEnabled());
        dialog.title_edit()->setText(QStringLiteral("A"));
        dialog.url_edit()->setText(QStringLiteral("   "));
        QVERIFY(!ok->isEnabled());
        dialog.url_edit()->setText(QStringLiteral("a.example"));
        QVERIFY(ok->isEnabled());
        ok->click();
        QCOMPARE(dialog.url_edit()->text(), QStringLiteral("https://a.example"));
        QCOMPARE(
            dialog.get_data(), (QPair<QString, QString>(QStringLiteral("A"), QStringLiteral("https://a.example"))));
    }

    void linkWidget_leftClickOpensRightClickNever()
    {
        QVERIFY(write_custom_links(custom_links_path(), {mk("A", "https://a.example")}));
        PelorinApp window;
        ui::CustomLinkWidget *widget = link_widgets(window).value(0);
        QVERIFY(widget);
        // Escape is queued for the context menu that the right click opens. A right click
        // therefore never opens the link.
        choose_context_entry(QString());
        QTest::mouseClick(widget, Qt::RightButton);
        QVERIFY(m_gui->opened.isEmpty());
        QTest::mouseClick(widget, Qt::LeftButton);
        QCOMPARE(m_gui->opened, QList<QUrl> {QUrl(QStringLiteral("https://a.example"))});
    }

    void linkWidget_editChangesTheFirstEqualTitleWithoutDuplicateCheck()
    {
        QVERIFY(write_custom_links(custom_links_path(), {mk("A", "https://a.example"), mk("B", "https://b.example")}));
        PelorinApp window;
        QStringList prefilled;
        choose_context_entry(QStringLiteral("Edit"));
        // The second link is edited to reuse title A. No duplicate warning appears, so the file
        // ends up with two links titled A.
        answer_link_dialog(QStringLiteral("A"), QStringLiteral("b2.example"), true, &prefilled);
        QTest::mouseClick(link_widgets(window).at(1), Qt::RightButton);
        QCOMPARE(prefilled, (QStringList {QStringLiteral("B"), QStringLiteral("https://b.example")}));
        const Links twoAs = {mk("A", "https://a.example"), mk("A", "https://b2.example")};
        QCOMPARE(read_custom_links(custom_links_path()), twoAs);
        // QTRY_COMPARE waits until the menu shows the renamed entry.
        QTRY_COMPARE(titles(window), (QStringList {QStringLiteral("A"), QStringLiteral("A")}));

        // A later edit of "A" changes only the first; a delete removes both.
        choose_context_entry(QStringLiteral("Edit"));
        answer_link_dialog(QStringLiteral("C"), QStringLiteral("https://c.example"));
        // The right click is on the second A, but the edit lands on the first link titled A in the
        // list.
        QTest::mouseClick(link_widgets(window).at(1), Qt::RightButton);
        QCOMPARE(read_custom_links(custom_links_path()),
            (Links {mk("C", "https://c.example"), mk("A", "https://b2.example")}));

        // The file and the menu are both reset to the two A links, so the delete starts from a
        // known state.
        QVERIFY(write_custom_links(custom_links_path(), twoAs));
        window.resources_menu()->load_custom_links();
        window.resources_menu()->refresh_custom_links_menu();
        Prompts::clear();
        // Clearing the prompt record and queuing Yes answers the delete confirmation.
        Prompts::queue_button(QMessageBox::Yes);
        choose_context_entry(QStringLiteral("Delete"));
        QTest::mouseClick(link_widgets(window).at(0), Qt::RightButton);
        // Deleting one A removes every link with that title, leaving an empty list.
        QCOMPARE(read_custom_links(custom_links_path()), Links {});
        QTRY_VERIFY(titles(window).isEmpty());
    }

    void linkWidget_deleteAsksFirstAndNoKeepsEverything()
    {
        QVERIFY(write_custom_links(custom_links_path(), {mk("A", "https://a.example")}));
        // The exact bytes are kept, so answering No must leave the file byte-for-byte unchanged.
        const QByteArray before = custom_links_json({mk("A", "https://a.example")});
        PelorinApp window;
        Prompts::queue_button(QMessageBox::No);
        choose_context_entry(QStringLiteral("Delete"));
        QTest::mouseClick(link_widgets(window).at(0), Qt::RightButton);
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.kind, Prompts::Kind::Question);
        QCOMPARE(box.title, QStringLiteral("Delete Link"));
        QCOMPARE(box.text, QStringLiteral("Are you sure you want to delete this link?"));
        QFile file(custom_links_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(titles(window), QStringList {QStringLiteral("A")});
        QVERIFY(m_gui->opened.isEmpty());
    }

    void malformedFile_givesAnEmptySubmenuAndTheNextSaveReplacesIt()
    {
        {
            QFile file(custom_links_path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A truncated JSON array, which cannot be parsed.
            file.write("[{\"title\": \"A\", \"url\": ");
        }
        // Declared before the window is built, because the failed load is expected to log while
        // the window loads its links.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to load custom links from ")));
        PelorinApp window;
        QVERIFY(titles(window).isEmpty());
        answer_link_dialog(QStringLiteral("B"), QStringLiteral("b.example"));
        window.resources_menu()->add_custom_link();
        // The first save replaces the malformed file with just the new link.
        QCOMPARE(read_custom_links(custom_links_path()), Links {mk("B", "https://b.example")});
    }

    // Opened once while empty, the submenu must open again, with the new
    // link, after one is added; it never opens with no entry at all.
    void emptySubmenu_opensAgainAfterALinkIsAdded()
    {
        PelorinApp window;
        QMenu *submenu = window.resources_menu()->custom_links_menu();
        submenu->popup(QPoint(10, 10));
        QTRY_VERIFY(submenu->isVisible());
        // While empty, the submenu holds a single disabled placeholder entry.
        QCOMPARE(submenu->actions().size(), 1);
        QCOMPARE(submenu->actions().first()->text(), QStringLiteral("No custom links yet"));
        QVERIFY(!submenu->actions().first()->isEnabled());
        submenu->hide();

        answer_link_dialog(QStringLiteral("A"), QStringLiteral("a.example"));
        window.resources_menu()->add_custom_link();
        submenu->popup(QPoint(10, 10));
        QTRY_VERIFY(submenu->isVisible());
        QTRY_COMPARE(titles(window), QStringList {QStringLiteral("A")});
        // After the add, the placeholder is replaced rather than kept beside the new link.
        QCOMPARE(submenu->actions().size(), 1);
        ui::CustomLinkWidget *widget = link_widgets(window).first();
        QTRY_VERIFY(widget->isVisible());
        // The submenu must be at least as tall as the link widget, so the entry is not squeezed
        // into the empty menu's size.
        QVERIFY(submenu->height() >= widget->height());
        submenu->hide();
    }

    // Return opens the current link; the context-menu key and Shift+F10
    // offer Edit and Delete for it.
    void customLinks_workFromTheKeyboard()
    {
        QVERIFY(write_custom_links(custom_links_path(),
            {mk("A", "https://a.example"), mk("B", "https://b.example"), mk("C", "https://c.example")}));
        PelorinApp window;
        QMenu *submenu = window.resources_menu()->custom_links_menu();
        // The first Down press selects the first entry, so a count of 2 lands on B and 3 lands on
        // C.
        const auto open_at = [submenu](int downs) {
            submenu->popup(QPoint(10, 10));
            QTRY_VERIFY(submenu->isVisible());
            for (int i = 0; i < downs; ++i)
                QTest::keyClick(submenu, Qt::Key_Down);
        };

        open_at(2);
        QCOMPARE(submenu->activeAction()->text(), QStringLiteral("B"));
        // Return opens B and closes the submenu.
        QTest::keyClick(submenu, Qt::Key_Return);
        QCOMPARE(m_gui->opened, QList<QUrl> {QUrl(QStringLiteral("https://b.example"))});
        QTRY_VERIFY(!submenu->isVisible());

        open_at(3);
        choose_context_entry(QStringLiteral("Edit"));
        answer_link_dialog(QStringLiteral("C2"), QStringLiteral("c2.example"));
        // Shift+F10 opens the context menu for C, the active entry, and Edit renames it to C2 with
        // https added.
        QTest::keyClick(submenu, Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(read_custom_links(custom_links_path()),
            (Links {mk("A", "https://a.example"), mk("B", "https://b.example"), mk("C2", "https://c2.example")}));

        open_at(1);
        Prompts::queue_button(QMessageBox::Yes);
        choose_context_entry(QStringLiteral("Delete"));
        // The menu key does the same for A, and the queued Yes confirms deleting it.
        QTest::keyClick(submenu, Qt::Key_Menu);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Delete Link"));
        QCOMPARE(read_custom_links(custom_links_path()),
            (Links {mk("B", "https://b.example"), mk("C2", "https://c2.example")}));
        // Only B's Return opened a URL; Edit and Delete never open a link.
        QCOMPARE(m_gui->opened.size(), 1);
    }

    // A long list makes at most 50 menu entries and "More…", which opens
    // every entry in a searchable window: typing narrows it, Return uses
    // the selected entry.
    void longMenus_showFiftyAndMoreOpensASearchableList_data()
    {
        QTest::addColumn<bool>("links"); // else saved searches
        QTest::newRow("custom links") << true;
        QTest::newRow("saved searches") << false;
    }

    void longMenus_showFiftyAndMoreOpensASearchableList()
    {
        QFETCH(bool, links);
        // 1200 entries, far past the 50 the menu shows.
        const int count = 1200;
        if (links) {
            Links many;
            for (int i = 0; i < count; ++i)
                many.append({QStringLiteral("Link %1").arg(i), QStringLiteral("https://l%1.example").arg(i)});
            QVERIFY(write_custom_links(custom_links_path(), many));
        } else {
            QStringList many;
            for (int i = 0; i < count; ++i)
                many.append(QStringLiteral("search %1").arg(i));
            QVERIFY(save_saved_filters(many));
        }
        PelorinApp window;
        QMenu *menu = links ? window.resources_menu()->custom_links_menu() : window.my_searches_menu();
        // For links, link_widgets builds the submenu. Saved searches are built when aboutToShow is
        // emitted, so that signal is invoked by hand.
        if (links)
            QCOMPARE(link_widgets(window).size(), 50);
        else
            QVERIFY(QMetaObject::invokeMethod(menu, "aboutToShow"));
        QCOMPARE(menu->findChildren<QWidget *>(
                         links ? QStringLiteral("custom_link_widget") : QStringLiteral("filter_item_widget"))
                     .size(),
            50);
        // "More…" is found by its text, and the last match is kept.
        QAction *more = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("More…"))
                more = action;
        QVERIFY(more);

        bool shown = false;
        on_next<ui::SearchableListDialog>([&](ui::SearchableListDialog *dialog) {
            shown = true;
            // The searchable list holds all 1200 entries, not just the 50 in the menu.
            QCOMPARE(dialog->list_view()->model()->rowCount(), count);
            QTest::keyClicks(dialog->filter_edit(), QStringLiteral("1 1")); // nothing matches
            QCOMPARE(dialog->list_view()->model()->rowCount(), 0);
            // Among numbers 0 to 1199 only 1199 contains "1199", so exactly one row remains.
            dialog->filter_edit()->setText(QStringLiteral("1199"));
            QCOMPARE(dialog->list_view()->model()->rowCount(), 1);
            // Return uses the single remaining row: for links it opens l1199's URL, and for saved
            // searches it sets the library filter.
            QTest::keyClick(dialog->filter_edit(), Qt::Key_Return);
        });
        more->trigger();
        QTRY_VERIFY(shown);
        if (links)
            QCOMPARE(m_gui->opened, QList<QUrl> {QUrl(QStringLiteral("https://l1199.example"))});
        else
            QCOMPARE(window.library_widget()->filter_text(), QStringLiteral("search 1199"));
    }

private:
    std::unique_ptr<testing::GuiFixture> m_gui;
};

QTEST_MAIN(TestResourcesMenu)
#include "tst_resources_menu.moc"
