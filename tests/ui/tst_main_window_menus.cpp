/*
 * Checks that triggering the main window's citation recommendation action shows the passage dialog
 * modally, and that cancelling it shows no prompt. A GUI fixture and an in-memory credential store
 * are set up once for the whole run. Each test ends by cancelling any pending modal waiters.
 */
#include "ai/credential_store.h"
#include "common/prompts.h"
#include "gui_fixture.h"
#include "main_window/main_window.h"
#include "memory_credential_store.h"
#include "modal_waiter.h"
#include "recommendation/recommendation_input_dialog.h"
#include "store/db_handler.h"
#include "test_env.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTimer>

using namespace pelorin;
using namespace pelorin::ui;

// Menu commands reach the windows they open.
class TestMainWindowMenus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // No waiter for a window outlives its test.
    void cleanup() { testing::cancel_modal_waiters(); }

    void initTestCase()
    {
        m_gui = std::make_unique<testing::GuiFixture>();
        // Installed before any PelorinApp is constructed, so the window built in a test uses this
        // store.
        set_credential_store(std::make_shared<MemoryCredentialStore>());
    }

    // Runs after every test, so all windows the tests made are already gone when the fixture is
    // destroyed.
    void cleanupTestCase() { m_gui.reset(); }

    void recommendCitations_opensThePassageDialogModally()
    {
        PelorinApp window;
        QAction *action = window.findChild<QAction *>(QStringLiteral("action_recommend_citations"));
        QVERIFY(action);

        bool seen = false;
        bool modal = false;
        // Registered before the action fires, because a modally run dialog would keep trigger()
        // from returning until it closes; rejecting it inside the callback lets the test continue.
        testing::on_next_modal<RecommendationInputDialog>([&](RecommendationInputDialog *dialog) {
            seen = true;
            modal = dialog->isModal();
            dialog->reject();
        });
        action->trigger();
        QVERIFY2(seen, "the passage dialog was not shown");
        QVERIFY(modal);
        // Cancelling it starts no search: no box follows.
        QVERIFY(ui::Prompts::shown().isEmpty());
    }

private:
    std::unique_ptr<testing::GuiFixture> m_gui;
};

QTEST_MAIN(TestMainWindowMenus)
#include "tst_main_window_menus.moc"
