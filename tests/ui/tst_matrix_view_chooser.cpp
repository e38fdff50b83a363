/*
 * Tests the dialog that picks among the synthesis, overlap, components and themes matrix views,
 * and the launcher open_synthesis_matrix_dialog that shows it and then opens the chosen view. Each
 * test gets a fresh test environment, scripted prompts and a shown 800x600 main window that
 * parents the dialogs. The test also has two records, which the evidence context returns as the
 * visible articles. Modal dialogs are driven by registering a callback with on_next_modal before
 * the call that shows them. A view opened after the chooser is handled by registering a second
 * waiter from inside the first.
 */
#include "common/dim_overlay.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "matrices/matrix_view_chooser_dialog.h"
#include "matrices/open_matrix_view.h"
#include "matrices/overlap_grid_dialog.h"
#include "matrices/synthesis_matrix_dialog.h"
#include "modal_waiter.h"
#include "record_fixtures.h"
#include "test_env.h"
#include "util/platform.h"

#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using ui::MatrixViewChooserDialog;
using ui::Prompts;

namespace {

// Builds a record through make_record with an id-based title and author, e.g. id 2 gives "Article
// 2" by "Author 2", and sets the theories and methodology fields.
JournalReview record(qint64 id)
{
    JournalReview r
        = testing::make_record(id, QStringLiteral("Article %1").arg(id), QStringLiteral("Author %1").arg(id));
    r.theories_frameworks = QStringLiteral("TAM");
    r.methodology = QStringLiteral("Survey");
    return r;
}

// Finds a view's radio button by object name, the view plus "Choice": "overlap" looks up
// "overlapChoice".
QRadioButton *button(QDialog *dialog, const char *view)
{
    return dialog->findChild<QRadioButton *>(QString::fromLatin1(view) + QStringLiteral("Choice"));
}

// Returns the name of the first checked button among the four views, in this order, or an empty
// string when none is checked.
QString checked_view(MatrixViewChooserDialog *dialog)
{
    for (const char *view : {"synthesis", "overlap", "components", "themes"}) {
        if (button(dialog, view)->isChecked())
            return QString::fromLatin1(view);
    }
    return {};
}

} // namespace

class TestMatrixViewChooser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<testing::TestEnvironment>();
        // Scripting the prompts lets tests read shown messages back through Prompts::shown();
        // clear() starts each test with none recorded.
        Prompts::set_scripted(true);
        Prompts::clear();
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(800, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Two visible records, so the launcher has articles to offer unless a test clears them.
        m_records = {record(1), record(2)};
    }

    void cleanup()
    {
        // Drops any waiter a test registered but never used, before the window it might match is
        // destroyed.
        testing::cancel_modal_waiters();
        m_window.reset();
        Prompts::clear();
    }

    void initialSelection_followsTheDefaultAndTheEnabledViews_data();
    void initialSelection_followsTheDefaultAndTheEnabledViews();
    void open_givesTheChoiceAndCancelLeavesNone_data();
    void open_givesTheChoiceAndCancelLeavesNone();
    void launcher_withNothingVisible_showsOnlyTheMessage();
    void launcher_cancelledChooser_opensNothing();
    void launcher_opensTheChosenViewOverTheOverlay_data();
    void launcher_opensTheChosenViewOverTheOverlay();
    void launcher_emptyFactoriesDisableTheirChoices();
    void launcher_onMacos_chooserHasNoParent();
    void chooser_opensAt420By205();

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
    // The visible articles callback captures this and reads m_records at call time, so a test that
    // edits the records before launching is seen by the launcher.
    ui::EvidenceContext context()
    {
        ui::EvidenceContext ctx;
        ctx.parent = m_window.get();
        ctx.get_visible_articles = [this] { return m_records; };
        return ctx;
    }

    std::unique_ptr<QMainWindow> m_window;
    QList<JournalReview> m_records;
};

void TestMatrixViewChooser::chooser_opensAt420By205()
{
    // Default view synthesis, with the components and themes choices both enabled.
    MatrixViewChooserDialog dialog(m_window.get(), QStringLiteral("synthesis"), true, true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(420, 205));
    // Everything still fits: the buttons are whole inside the panel.
    auto *open = dialog.findChild<QPushButton *>(QStringLiteral("openButton"));
    // Maps the Open button's origin into dialog coordinates, so its whole rectangle can be checked
    // against the dialog's rect; on failure the message prints that rectangle.
    const QRect inDialog(open->mapTo(&dialog, QPoint(0, 0)), open->size());
    QVERIFY2(dialog.rect().contains(inDialog),
        qPrintable(QStringLiteral("%1,%2 %3x%4")
                       .arg(inDialog.x())
                       .arg(inDialog.y())
                       .arg(inDialog.width())
                       .arg(inDialog.height())));
}

void TestMatrixViewChooser::initialSelection_followsTheDefaultAndTheEnabledViews_data()
{
    QTest::addColumn<QString>("default_view");
    QTest::addColumn<bool>("components");
    QTest::addColumn<bool>("themes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default") << QStringLiteral("synthesis") << true << true << QStringLiteral("synthesis");
    // Surrounding spaces and capitals in the default are tolerated: "  Overlap " checks the
    // overlap button.
    QTest::newRow("overlap, spaced and capitalised")
        << QStringLiteral("  Overlap ") << true << true << QStringLiteral("overlap");
    QTest::newRow("components enabled") << QStringLiteral("components") << true << true << QStringLiteral("components");
    // A default naming a disabled view falls back to synthesis, as do the unknown and empty rows
    // below.
    QTest::newRow("Components disabled") << QStringLiteral("Components") << false << true
                                         << QStringLiteral("synthesis");
    QTest::newRow("themes enabled") << QStringLiteral("THEMES") << true << true << QStringLiteral("themes");
    QTest::newRow("themes disabled") << QStringLiteral("themes") << true << false << QStringLiteral("synthesis");
    QTest::newRow("unknown") << QStringLiteral("heatmap") << true << true << QStringLiteral("synthesis");
    QTest::newRow("empty") << QString() << true << true << QStringLiteral("synthesis");
}

void TestMatrixViewChooser::initialSelection_followsTheDefaultAndTheEnabledViews()
{
    QFETCH(QString, default_view);
    QFETCH(bool, components);
    QFETCH(bool, themes);
    QFETCH(QString, expected);

    MatrixViewChooserDialog dialog(m_window.get(), default_view, components, themes);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose a Matrix View"));
    QCOMPARE(checked_view(&dialog), expected);
    QCOMPARE(button(&dialog, "components")->isEnabled(), components);
    QCOMPARE(button(&dialog, "themes")->isEnabled(), themes);
    // No choice exists until the dialog has been accepted.
    QVERIFY(!dialog.get_choice());
    // Only the selected button is bold, also after the selection moves.
    for (const char *view : {"synthesis", "overlap", "components", "themes"})
        QCOMPARE(button(&dialog, view)->font().bold(), QString::fromLatin1(view) == expected);
    // Moving the selection must move the bold font with it.
    button(&dialog, "overlap")->setChecked(true);
    QVERIFY(button(&dialog, "overlap")->font().bold());
    QCOMPARE(button(&dialog, "synthesis")->font().bold(), false);
}

void TestMatrixViewChooser::open_givesTheChoiceAndCancelLeavesNone_data()
{
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("choice"); // empty: none

    QTest::newRow("synthesis") << QStringLiteral("synthesis") << QStringLiteral("openButton")
                               << QStringLiteral("synthesis");
    QTest::newRow("overlap") << QStringLiteral("overlap") << QStringLiteral("openButton") << QStringLiteral("overlap");
    QTest::newRow("components") << QStringLiteral("components") << QStringLiteral("openButton")
                                << QStringLiteral("components");
    QTest::newRow("themes") << QStringLiteral("themes") << QStringLiteral("openButton") << QStringLiteral("themes");
    // Cancel after selecting overlap must reject the dialog and leave no choice.
    QTest::newRow("cancel") << QStringLiteral("overlap") << QStringLiteral("cancelButton") << QString();
}

void TestMatrixViewChooser::open_givesTheChoiceAndCancelLeavesNone()
{
    QFETCH(QString, select);
    QFETCH(QString, button);
    QFETCH(QString, choice);

    // Constructed with only a parent, and every row expects its selected view to come back as the
    // choice. The next line uses ::button because the fetched QString named button hides the
    // helper.
    MatrixViewChooserDialog dialog(m_window.get());
    ::button(&dialog, select.toLatin1().constData())->setChecked(true);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>(button), Qt::LeftButton);
    // The click closes the dialog without exec(), so result() holds the accept or reject that the
    // button caused.
    QCOMPARE(dialog.result(), choice.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted));
    if (choice.isEmpty())
        QVERIFY(!dialog.get_choice());
    else
        QCOMPARE(dialog.get_choice()->view, choice);
}

void TestMatrixViewChooser::launcher_withNothingVisible_showsOnlyTheMessage()
{
    // With the records cleared, the context's callback returns an empty list, and only the message
    // prompt may appear.
    m_records.clear();
    bool chooser_shown = false;
    testing::on_next_modal<MatrixViewChooserDialog>([&chooser_shown](MatrixViewChooserDialog *d) {
        chooser_shown = true;
        d->reject();
    });
    ui::open_synthesis_matrix_dialog(context(), {});
    QCOMPARE(Prompts::shown().size(), 1);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Synthesis Matrix"));
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("No articles are currently visible to build a matrix from."));
    // Gives a chooser time to appear before asserting that none did.
    QTest::qWait(50);
    QVERIFY(!chooser_shown);
}

void TestMatrixViewChooser::launcher_cancelledChooser_opensNothing()
{
    // Escape closes the chooser like Cancel.
    testing::on_next_modal<MatrixViewChooserDialog>(
        [](MatrixViewChooserDialog *d) { QTest::keyClick(d, Qt::Key_Escape); });
    // After Escape rejects the chooser, neither a synthesis view, a dim overlay nor a prompt may
    // be left behind.
    ui::open_synthesis_matrix_dialog(context(), {});
    QVERIFY(m_window->findChildren<ui::SynthesisMatrixDialog *>().isEmpty());
    QVERIFY(m_window->findChildren<DimOverlay *>().isEmpty());
    QVERIFY(Prompts::shown().isEmpty());
}

void TestMatrixViewChooser::launcher_opensTheChosenViewOverTheOverlay_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("overlay_setting");
    QTest::addColumn<QString>("overlay_mode");

    QTest::newRow("synthesis over dim") << QStringLiteral("synthesis") << QStringLiteral("dim")
                                        << QStringLiteral("dim");
    QTest::newRow("overlap over BLUR") << QStringLiteral("overlap") << QStringLiteral("BLUR") << QStringLiteral("blur");
    QTest::newRow("unknown setting dims")
        << QStringLiteral("synthesis") << QStringLiteral("frosted") << QStringLiteral("dim");
}

void TestMatrixViewChooser::launcher_opensTheChosenViewOverTheOverlay()
{
    QFETCH(QString, view);
    QFETCH(QString, overlay_setting);
    QFETCH(QString, overlay_mode);

    ui::EvidenceContext ctx = context();
    // The overlay setting is written before launch. Expected names show case being ignored ("BLUR"
    // gives "blur") and an unknown value ("frosted") falling back to dim.
    settings::open()->setValue(settings::KEY_OVERLAY_MODE, overlay_setting);
    QString seen_title;
    QString seen_mode;
    QPointer<QDialog> view_dialog;
    testing::on_next_modal<MatrixViewChooserDialog>([&](MatrixViewChooserDialog *d) {
        button(d, view.toLatin1().constData())->setChecked(true);
        // The view runs modally once the chooser is accepted.
        const auto inspect = [&](QDialog *shown) {
            seen_title = shown->windowTitle();
            view_dialog = shown;
            const QList<DimOverlay *> overlays = m_window->findChildren<DimOverlay *>();
            if (!overlays.isEmpty())
                seen_mode = settings::overlay_mode_name(overlays.first()->mode());
            shown->close();
        };
        // The view's waiter is registered inside the chooser's callback, before Return accepts the
        // chooser, because the view is shown only after that.
        if (view == u"synthesis")
            testing::on_next_modal<ui::SynthesisMatrixDialog>(inspect);
        else
            testing::on_next_modal<ui::OverlapGridDialog>(inspect);
        // Return accepts the chooser with the view checked above.
        QTest::keyClick(d, Qt::Key_Return);
    });
    ui::open_synthesis_matrix_dialog(ctx, {});
    QCOMPARE(seen_title,
        view == u"synthesis" ? QStringLiteral("Cross article synthesis matrix") : QStringLiteral("Overlap Grid"));
    QCOMPARE(seen_mode, overlay_mode);
    // Closing the view deletes it; the launcher keeps nothing.
    QTRY_VERIFY(view_dialog.isNull());
    // No dialog, the chooser included, may remain a child of the window.
    QVERIFY(m_window->findChildren<QDialog *>().isEmpty());
}

void TestMatrixViewChooser::launcher_emptyFactoriesDisableTheirChoices()
{
    // Each flag starts opposite to its expected value, so the assertions fail if the callback
    // never runs.
    bool components_enabled = true;
    bool themes_enabled = false;
    testing::on_next_modal<MatrixViewChooserDialog>([&](MatrixViewChooserDialog *d) {
        components_enabled = button(d, "components")->isEnabled();
        themes_enabled = button(d, "themes")->isEnabled();
        button(d, "themes")->setChecked(true);
        QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("openButton")), Qt::LeftButton);
    });
    // Only themes gets a factory; components is left empty, which must disable its button.
    ui::MatrixViewFactories factories;
    int made = 0;
    factories.themes = [&made, this](const ui::EvidenceContext &ctx) -> QDialog * {
        ++made;
        // A fake themes view parented to the context's window; the waiter registered next rejects
        // it once it is shown, so the launcher returns.
        auto *dialog = new QDialog(ctx.parent);
        dialog->setObjectName(QStringLiteral("fakeThemes"));
        testing::on_next_modal<QDialog>([](QDialog *shown) { shown->reject(); });
        Q_UNUSED(this);
        return dialog;
    };
    ui::open_synthesis_matrix_dialog(context(), factories);
    QVERIFY(!components_enabled);
    QVERIFY(themes_enabled);
    // Exactly one call shows that choosing themes went through the supplied factory.
    QCOMPARE(made, 1);
}

void TestMatrixViewChooser::launcher_onMacos_chooserHasNoParent()
{
    // Makes the platform report macOS until this scope ends.
    platform::ScopedOverride mac(platform::Kind::MacOS);
    QWidget *chooser_parent = m_window.get();
    testing::on_next_modal<MatrixViewChooserDialog>([&chooser_parent](MatrixViewChooserDialog *d) {
        chooser_parent = d->parentWidget();
        d->reject();
    });
    ui::open_synthesis_matrix_dialog(context(), {});
    QCOMPARE(chooser_parent, nullptr);
    // The views are top-level windows there too.
    std::unique_ptr<ui::OverlapGridDialog> view(new ui::OverlapGridDialog(context()));
    QCOMPARE(view->parentWidget(), nullptr);
}

QTEST_MAIN(TestMatrixViewChooser)
#include "tst_matrix_view_chooser.moc"
