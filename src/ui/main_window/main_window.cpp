/*
 * Builds the main window: the library widget in the centre with its filter toolbar, a menu bar
 * laid out from one table of entries, a permanent label naming the chosen model service, and a
 * window-wide Copy action. Menu handlers forward to the library widget, the review controller, the
 * resources menu, or free functions that open other windows. A delayed check after the first show
 * can remind the user about the key, and closing writes the library's session state. When a
 * library watch exists, changes made elsewhere reload the table, except changes to the notebooks
 * table alone.
 */
#include "main_window/main_window.h"

#include "ai/model_service.h"
#include "ai/openai_models.h"
#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "common/style.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "desktop/system_open.h"
#include "fulltext/fulltext_actions.h"
#include "main_window/api_key_reminder.h"
#include "main_window/library_widget.h"
#include "main_window/review_controller.h"
#include "main_window/saved_filters_menu.h"
#include "notes/notes_actions.h"
#include "recommendation/recommendation_search.h"
#include "settings/settings_dialog.h"
#include "shell/help_menu.h"
#include "shell/resources_menu.h"
#include "store/library_watch.h"
#include "trash/backup_dialog.h"
#include "trash/trash_dialog.h"
#include "util/platform.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <functional>

namespace pelorin::ui {

namespace {

// One entry of the menu bar, in menu-bar order. A Menu entry opens a menu
// that the following Item and Link entries fill; a TopLevel entry is an
// action on the bar itself (a one-entry menu on macOS); SavedSearches places
// the "My Searches" menu and Resources the Resources menu; a Custom entry's handler builds its own menu on the
// bar at that place. An entry without a handler is shown but inert.
struct MenuEntry
{
    // Kind decides how build_menus places the entry. Only Item and Link entries need a Menu entry
    // before them to hold them.
    enum class Kind { Menu, TopLevel, Item, Link, SavedSearches, Resources, Custom };

    Kind kind;
    QString text;
    QString object_name;
    // Takes the window. For Custom it runs once while the bar is built; for TopLevel and Item it
    // runs each time the action triggers. Link entries ignore it.
    std::function<void(PelorinApp *)> handler = {};
    // Read only for Link entries.
    QString url = {};
    // A non-empty shortcut is also added to the window's own actions.
    QKeySequence shortcut = {};
    QString tool_tip = {};
    // Applied to every action built. No entry in the table sets it to false.
    bool enabled = true;
};

using Kind = MenuEntry::Kind;

// The menu bar. A new feature adds its entry here in one line. An "&" marks
// the entry's keyboard mnemonic (Alt+letter on the bar, the letter inside a
// menu) and is not shown; the letters are unique within each menu.
const QList<MenuEntry> &menu_table()
{
    // Built on the first call and walked in order by build_menus, so an entry's place here is its
    // place on the bar. Item and Link entries join the nearest Menu entry above them. Tools, for
    // example, holds two items, six links and then three more items. An Item placed right after a
    // TopLevel, SavedSearches, Resources or Custom entry trips the assertion in build_menus.
    static const QList<MenuEntry> entries = {
        {Kind::Menu, QStringLiteral("&File"), QStringLiteral("file_menu")},
        {Kind::Item, QStringLiteral("&Delete Record"), QStringLiteral("action_delete_record"),
            [](PelorinApp *w) { w->review_controller()->delete_record(); }, {}, QKeySequence::Delete},
        {Kind::Item, QStringLiteral("&Replace PDF"), QStringLiteral("action_replace_pdf"),
            [](PelorinApp *w) { w->review_controller()->replace_pdf(); }},
        {Kind::Item, QStringLiteral("Review &Multiple Articles…"), QStringLiteral("action_review_multiple"),
            [](PelorinApp *w) { w->review_controller()->review_multiple_articles(); }},
        {Kind::Item, QStringLiteral("&Import from Reference Manager…"),
            QStringLiteral("action_import_reference_library"),
            [](PelorinApp *w) { w->review_controller()->import_reference_library(); }},
        {Kind::Item, QStringLiteral("&Trash…"), QStringLiteral("action_trash"),
            [](PelorinApp *w) { open_trash_window(w); }},
        {Kind::Item, QStringLiteral("Restore from &Backup…"), QStringLiteral("action_restore_backup"),
            [](PelorinApp *w) { open_backup_window(w); }},
        {Kind::Item, QStringLiteral("&Add Custom Link"), QStringLiteral("action_add_custom_link"),
            [](PelorinApp *w) { w->resources_menu()->add_custom_link(); }},
        {Kind::Item, QStringLiteral("&Settings"), QStringLiteral("action_settings"), &PelorinApp::open_settings_dialog},
        {Kind::Item, QStringLiteral("&Close"), QStringLiteral("action_close"), [](PelorinApp *w) { w->close(); }},
        {Kind::TopLevel, QStringLiteral("&Review Article"), QStringLiteral("action_review_article"),
            [](PelorinApp *w) { w->review_controller()->review_article(); }},
        {Kind::TopLevel, QStringLiteral("&Notes Manager"), QStringLiteral("action_notes_manager"),
            [](PelorinApp *w) { open_notes_manager(w); }},
        {Kind::Menu, QStringLiteral("Reading &List"), QStringLiteral("reading_list_menu")},
        {Kind::Item, QStringLiteral("&View Flagged"), QStringLiteral("action_view_flagged"),
            [](PelorinApp *w) { w->library_widget()->show_flagged_articles(); }},
        {Kind::Item, QStringLiteral("&Remove Selected Flag"), QStringLiteral("action_remove_selected_flag"),
            [](PelorinApp *w) { w->library_widget()->remove_selected_flag(); }},
        {Kind::Item, QStringLiteral("&Clear All Flags"), QStringLiteral("action_clear_all_flags"),
            [](PelorinApp *w) { w->library_widget()->unflag_all_articles(); }},
        {Kind::SavedSearches, {}, {}},
        {Kind::TopLevel, QStringLiteral("Re&commend Citation(s)"), QStringLiteral("action_recommend_citations"),
            &PelorinApp::open_recommendations},
        {Kind::TopLevel, QStringLiteral("&Synthesis Matrix"), QStringLiteral("action_synthesis_matrix"),
            &PelorinApp::open_synthesis_matrix_dialog},
        {Kind::TopLevel, QStringLiteral("&Paraphrase"), QStringLiteral("action_paraphrase"),
            [](PelorinApp *w) { open_paraphrase_tool(w); }},
        {Kind::Resources, {}, {}},
        {Kind::Menu, QStringLiteral("&Tools"), QStringLiteral("tools_menu")},
        {Kind::Item, QStringLiteral("&Synthesis Matrix…"), QStringLiteral("action_tools_synthesis_matrix"),
            &PelorinApp::open_synthesis_matrix_dialog},
        {Kind::Item, QStringLiteral("Search &Full Text…"), QStringLiteral("action_search_full_text"),
            [](PelorinApp *w) { open_fulltext_search(w); }, {}, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
        {Kind::Link, QStringLiteral("&ABDC Journal Quality List (Official)"), QStringLiteral("action_link_abdc"), {},
            QStringLiteral("https://abdc.edu.au/abdc-journal-quality-list/")},
        {Kind::Link, QStringLiteral("SCI&MAGO"), QStringLiteral("action_link_scimago"), {},
            QStringLiteral("https://www.scimagojr.com/")},
        {Kind::Link, QStringLiteral("&CrossRef"), QStringLiteral("action_link_crossref"), {},
            QStringLiteral("https://www.crossref.org/")},
        {Kind::Link, QStringLiteral("Sc&opus"), QStringLiteral("action_link_scopus"), {},
            QStringLiteral("https://www.scopus.com/")},
        {Kind::Link, QStringLiteral("&Web of Science"), QStringLiteral("action_link_web_of_science"), {},
            QStringLiteral("https://www.webofscience.com/")},
        {Kind::Link, QStringLiteral("&ZoteroBib"), QStringLiteral("action_link_zoterobib"), {},
            QStringLiteral("https://zbib.org/")},
        {Kind::Item, QStringLiteral("&Export for EndNote (RIS)…"), QStringLiteral("action_export_endnote"),
            &PelorinApp::export_visible_ris},
        {Kind::Item, QStringLiteral("Export &BibTeX…"), QStringLiteral("action_export_bibtex"),
            &PelorinApp::export_visible_bibtex},
        {Kind::Item, QStringLiteral("Artificial &Intelligence Declaration…"), QStringLiteral("action_ai_declaration"),
            [](PelorinApp *w) { open_ai_declaration(w); }},
        {Kind::Custom, QStringLiteral("Help"), QStringLiteral("help_menu"),
            [](PelorinApp *w) { ui::create_help_menu(w->menuBar(), w); }},
    };
    return entries;
}

} // namespace

// --- Construction -----------------------------------------------------------

PelorinApp::PelorinApp(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Pelorin - your literature review assistant"));
    // The size the window returns to when it is no longer maximised (or where
    // the desktop ignores the maximised state): 1280 by 800, within the
    // screen's available area and centred on it.
    if (const QScreen *shownOn = screen()) {
        const QRect available = shownOn->availableGeometry();
        // boundedTo shrinks each side on its own, so a screen shorter than NORMAL_HEIGHT keeps the
        // full width and takes the screen's height.
        QRect normal(QPoint(0, 0), QSize(NORMAL_WIDTH, NORMAL_HEIGHT).boundedTo(available.size()));
        normal.moveCenter(available.center());
        setGeometry(normal);
    }
    // The window is maximised after the normal geometry is set, so leaving the maximised state
    // returns to that geometry.
    setWindowState(Qt::WindowMaximized);
    const QString iconFile = config::icon_file();
    // A missing or empty icon path leaves the default icon.
    if (!iconFile.isEmpty() && QFileInfo::exists(iconFile))
        setWindowIcon(QIcon(iconFile));

    // A stored model that is not an allowed one is replaced and written back.
    settings::AppSettings().repair_gpt_model();

    // The library is created and connected before the menus, because the menu handlers and the
    // saved-search callback reach it through m_library.
    m_library = new ui::LibraryWidget(this);
    setCentralWidget(m_library);
    connect(m_library, &ui::LibraryWidget::cell_double_clicked, this, &PelorinApp::on_db_item_double_clicked);
    connect(m_library, &ui::LibraryWidget::saved_filters_changed, this, &PelorinApp::refresh_my_searches_menu);
    // The toolbar must exist before load_articles_from_db below, which writes a saved filter into
    // its line edit.
    addToolBar(Qt::TopToolBarArea, m_library->create_filter_toolbar(this));

    auto *copy = new QAction(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("action_copy"));
    copy->setShortcut(QKeySequence::Copy);
    // The action is added to the window rather than to a menu, so its shortcut is active in the
    // window without a menu entry.
    connect(copy, &QAction::triggered, m_library, &ui::LibraryWidget::copy_selected_text);
    addAction(copy);

    // The review controller exists before build_menus, although the handlers only reach it when
    // they trigger.
    m_review = new ui::ReviewController(this);
    build_menus();

    // Where the article text goes, always in sight.
    m_serviceLabel = new QLabel(this);
    m_serviceLabel->setObjectName(QStringLiteral("service_status_label"));
    m_serviceLabel->setToolTip(QStringLiteral("The language-model service and model that analyses go to "
                                              "(File > Settings)"));
    statusBar()->addPermanentWidget(m_serviceLabel);
    // Set here once, and again each time the settings dialog is accepted.
    refresh_service_status();
    setStyleSheet(ui::style::scroll_bar_style());

    // Window painting is off while the records load. The guard turns it back on when the
    // constructor returns.
    setUpdatesEnabled(false);
    const auto resume = qScopeGuard([this] { setUpdatesEnabled(true); });
    m_library->load_articles_from_db();

    // Another member's change on a shared library reloads the table (every
    // watched table but the notebooks shows in it).
    if (LibraryWatch *watch = library_watch()) {
        connect(watch, &LibraryWatch::library_changed, this, [this](const QSet<QString> &tables) {
            // Only a change set that is exactly the notebooks table is skipped. A set holding
            // notebooks and any other table still reloads.
            if (tables != QSet<QString> {QStringLiteral("notebooks")})
                m_library->reload_keeping_state();
        });
        connect(watch, &LibraryWatch::connection_lost, this,
            [this](const QString &message) { m_library->set_status(message); });
    }
}

PelorinApp::~PelorinApp() = default;

void PelorinApp::build_menus()
{
    QMenuBar *bar = menuBar();
    // The target for Item and Link entries. Every other container entry resets it to null, so a
    // stray item trips the assertion instead of landing in the previous menu.
    QMenu *menu = nullptr;
    for (const MenuEntry &entry : menu_table()) {
        QAction *action = nullptr;
        switch (entry.kind) {
        // Menu, SavedSearches, Resources and Custom entries continue past the shared action setup
        // below, which only TopLevel, Item and Link entries reach.
        case Kind::Menu:
            menu = bar->addMenu(entry.text);
            menu->setObjectName(entry.object_name);
            continue;
        case Kind::SavedSearches:
            menu = nullptr;
            // When no earlier saved-search menu exists, refresh_my_searches_menu appends it at the
            // bar's end, which is this entry's place in the table.
            refresh_my_searches_menu();
            continue;
        case Kind::Resources:
            menu = nullptr;
            m_resources = new ui::ResourcesMenu(bar, this);
            continue;
        case Kind::Custom:
            menu = nullptr;
            entry.handler(this);
            continue;
        case Kind::TopLevel:
            menu = nullptr;
            action = new QAction(entry.text, this);
            action->setObjectName(entry.object_name);
            if (platform::is_macos()) {
                // The native menu bar does not show bare actions reliably.
                QMenu *holder = bar->addMenu(entry.text);
                holder->setObjectName(entry.object_name + QStringLiteral("_menu"));
                holder->addAction(action);
            } else {
                bar->addAction(action);
            }
            break;
        case Kind::Item:
        case Kind::Link:
            Q_ASSERT(menu);
            action = menu->addAction(entry.text);
            action->setObjectName(entry.object_name);
            break;
        }

        // A Link entry opens its URL. Any handler on it is not connected.
        if (entry.kind == Kind::Link) {
            connect(action, &QAction::triggered, this, [url = entry.url] { open_url(QUrl(url)); });
        } else if (entry.handler) {
            connect(action, &QAction::triggered, this, [this, handler = entry.handler] { handler(this); });
        }
        if (!entry.shortcut.isEmpty()) {
            action->setShortcut(entry.shortcut);
            addAction(action); // the key works anywhere in the window
        }
        if (!entry.tool_tip.isEmpty()) {
            action->setToolTip(entry.tool_tip);
            // Menus show tool tips only when asked to. A TopLevel action has no menu here, so only
            // its own tool tip is set.
            if (menu)
                menu->setToolTipsVisible(true);
        }
        action->setEnabled(entry.enabled);
    }
}

// --- Library ------------------------------------------------------------------

void PelorinApp::refresh_my_searches_menu()
{
    // The old menu's place is remembered as an index into the bar's actions. For example, if it
    // sits at 4, removing it puts the next action at 4, and insertMenu places the new menu before
    // that action, back at 4. If it was last, the index equals the new count and addMenu appends
    // it.
    QMenuBar *bar = menuBar();
    QList<QAction *> entries = bar->actions();
    qsizetype position = entries.size();
    if (m_mySearchesMenu) {
        const qsizetype found = entries.indexOf(m_mySearchesMenu->menuAction());
        if (found >= 0)
            position = found;
        bar->removeAction(m_mySearchesMenu->menuAction());
        // The request may come from a row inside the old menu: delete later.
        m_mySearchesMenu->hide();
        m_mySearchesMenu->deleteLater();
    }
    // The first callback applies a chosen saved search as the filter. The second lets the menu ask
    // to be rebuilt, which deleteLater above allows even from inside the old menu.
    m_mySearchesMenu = ui::create_saved_filters_menu(
        this, [this](const QString &text) { m_library->apply_filter(text); }, [this] { refresh_my_searches_menu(); });
    entries = bar->actions();
    if (position < entries.size())
        bar->insertMenu(entries.at(position), m_mySearchesMenu);
    else
        bar->addMenu(m_mySearchesMenu);
}

void PelorinApp::open_recommendations()
{
    // The dialog gets the view's records as records_for_annotation returns them.
    show_recommendations_dialog(this, m_library->view().records_for_annotation());
}

// --- API key and settings -----------------------------------------------------

void PelorinApp::refresh_service_status()
{
    const ModelService service = chosen_model_service(settings::AppSettings().current_model());
    // When the setting names no model, the label shows the service name with "no model chosen".
    // Otherwise it shows the service's own status text.
    m_serviceLabel->setText(service.model.isEmpty() ? service.display_name() + QStringLiteral(" · no model chosen")
                                                    : service.status_text());
}

void PelorinApp::check_api_key_at_startup()
{
    // A compatible server needs a key only when one is stored for it.
    if (!chosen_model_service(settings::AppSettings().current_model()).is_openai())
        return;
    // The reminder opens the settings dialog through this callback.
    ui::startup_api_key_check(this, [this] { open_settings_dialog(); });
}

bool PelorinApp::report_invalid_api_key()
{
    const ModelService service = chosen_model_service(settings::AppSettings().current_model());
    // An empty name selects the dialog's default warning. The result is whatever the dialog
    // returns.
    return ui::show_api_key_invalid_dialog(
        this, [this] { open_settings_dialog(); }, service.is_openai() ? QString() : service.display_name());
}

void PelorinApp::open_settings_dialog()
{
    // The model is applied on the accepted signal, so that it also works where
    // the presenter shows the dialog without blocking (macOS).
    show_dialog_with_overlay(this, [this]() -> QDialog * {
        // A new dialog is made each time, seeded with the stored model.
        auto *dialog = new ui::SettingsDialog(this, settings::AppSettings().current_model());
        connect(dialog, &QDialog::accepted, this, [this, dialog] {
            const QString model = dialog->get_selected_model().trimmed();
            // A compatible server's model was stored by the dialog.
            if (!dialog->compatible_server_chosen())
                settings::AppSettings().set_gpt_model(model);
            // The status label is refreshed for either kind of service.
            refresh_service_status();
            ui::Prompts::information(
                this, QStringLiteral("Settings Updated"), QStringLiteral("Model set to: ") + model);
        });
        return dialog;
    });
}

// --- Show and close ---------------------------------------------------------

void PelorinApp::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // m_shownOnce limits the key check to the first show event. Later show events do not repeat
    // it.
    if (!m_shownOnce) {
        m_shownOnce = true;
        // Not for a window that was closed again meanwhile (a quick quit).
        QTimer::singleShot(300, this, [this] {
            if (isVisible())
                check_api_key_at_startup();
        });
    }
}

void PelorinApp::closeEvent(QCloseEvent *event)
{
    // The session state is written on every close event, before the base class handles it.
    m_library->write_session_state();
    QMainWindow::closeEvent(event);
}

} // namespace pelorin::ui
