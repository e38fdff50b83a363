/*
 * Exercises the overlap grid dialog. Each test opens it on an EvidenceContext whose article list
 * is m_records, read when a build starts, and whose open_details records the id and then throws.
 * Tests click Build and wait for the worker, or pick an occurrences threshold and wait for it to
 * be applied. They then read the shown state: visible sources, summary chips, cells, tooltips,
 * headers, exported CSV, the pair detail dialog and scripted prompts. The last test rebuilds the
 * same records with OverlapGridBuilder on this thread and compares every cell. cleanup deletes the
 * dialog and waits for the global thread pool, so no worker outlives its test.
 */
#include "common/prompts.h"
#include "csv_reader.h"
#include "matrices/evidence_view_parts.h"
#include "matrices/overlap_grid_dialog.h"
#include "matrices/overlap_grid_table_model.h"
#include "matrices/overlap_pair_detail_dialog.h"
#include "modal_waiter.h"
#include "record_fixtures.h"
#include "store/db_handler.h"
#include "test_env.h"

#include <QAction>
#include <QBrush>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QThreadPool>
#include <QToolButton>

#include <memory>
#include <stdexcept>

using namespace pelorin;
using namespace pelorin::ui;
using namespace Qt::StringLiterals;
using ui::OverlapGridDialog;
using ui::Prompts;

namespace {

// Gives each record a title, author and year built from its id. Record 1, for instance, is "Title
// 1" by "Author1, A." in "2011", the year coming from 10 + id.
JournalReview record(qint64 id, const QString &theory, const QString &method)
{
    JournalReview r = testing::make_record(id, QStringLiteral("Title %1").arg(id),
        QStringLiteral("Author%1, A.").arg(id), QStringLiteral("20%1").arg(10 + id));
    r.theories_frameworks = theory;
    r.methodology = method;
    return r;
}

// Shared counts: 1-2 seven (six theories and the method); 5 shares three with
// each of 1 to 4; 3-4 two; 1-3, 1-4, 2-3, 2-4 one; 6 shares nothing.
QList<JournalReview> sources()
{
    // Checking the chips at "All": 6 sources give 6 × 5 / 2 = 15 pairs, and 10 of them share
    // something. The highest share is 7, and the mean over those 10 is (7 + 4 × 3 + 2 + 4 × 1) /
    // 10 = 2.5.
    return {
        record(1, u"T1; T2; T3; T4; T5; T6"_s, u"Survey"_s),
        record(2, u"T1; T2; T3; T4; T5; T6"_s, u"Survey"_s),
        record(3, u"T1; X9"_s, u"Interview"_s),
        record(4, u"T2; X9"_s, u"Interview"_s),
        record(5, u"T1; T2; T3; X9"_s, u"Interview"_s),
        record(6, u"Lonely"_s, u"Ethnography"_s),
    };
}

// n sources with a few values each from small pools, so that pairs share
// anything from nothing to several values.
QList<JournalReview> many_sources(int n, quint32 seed = 7)
{
    // The pools are shared by every call. A fixed seed makes QRandomGenerator repeat its sequence,
    // so one seed always yields the same records.
    static const QStringList theories = {u"TAM"_s, u"UTAUT"_s, u"TPB"_s, u"SCT"_s, u"Diffusion of innovations"_s,
        u"Institutional theory"_s, u"Resource-based view"_s, u"Agency theory"_s};
    static const QStringList methods = {u"Survey"_s, u"Interviews"_s, u"Case study"_s, u"Experiment"_s};
    static const QStringList journals = {u"MIS Quarterly"_s, u"Journal of Retailing"_s, u"Omega"_s};
    QRandomGenerator rng(seed);
    // Draws 0 to most values, with repeats allowed, and joins them with "; ". A draw of 0 leaves
    // the field empty.
    auto pick = [&rng](const QStringList &pool, int most) {
        QStringList values;
        for (int k = rng.bounded(0, most + 1); k > 0; --k)
            values.append(pool.at(rng.bounded(pool.size())));
        return values.join(u"; "_s);
    };
    QList<JournalReview> records;
    for (int i = 1; i <= n; ++i) {
        JournalReview r = record(i, pick(theories, 4), pick(methods, 2));
        // Ids 1 and 98 get the same author, so sources past the 97th repeat labels.
        r.authors = u"Author%1, A."_s.arg(i % 97); // repeated labels get their numbers
        r.key_constructs_concepts = pick(theories, 2);
        r.journal = pick(journals, 1);
        records.append(r);
    }
    return records;
}

} // namespace

class TestOverlapGridDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<testing::TestEnvironment>();
        init_db();
        Prompts::set_scripted(true);
    }

    void cleanupTestCase()
    {
        dispose_db();
        m_env.reset();
    }

    // m_records is reset to the six fixed sources before each test, so a test that changes it does
    // not affect the next.
    void init()
    {
        Prompts::clear();
        m_records = sources();
        m_opened.clear();
    }

    void cleanup()
    {
        // Pending modal handlers are dropped before the dialog is deleted. Deleting the QPointer's
        // data does nothing when a test already closed and destroyed the dialog. Waiting on the
        // pool lets any worker still running finish before the next test.
        testing::cancel_modal_waiters();
        delete m_dialog.data();
        QThreadPool::globalInstance()->waitForDone();
        Prompts::clear();
    }

    void initialState_andFieldMenu();
    void noFieldChecked_warnsAndBuildsNothing();
    void tooFewSources_showTheirEmptyStates();
    void threshold_hidesSourcesAndUpdatesTheChips_data();
    void threshold_hidesSourcesAndUpdatesTheChips();
    void threshold_leavingNothing_emptyStateOnChangeEmptyTableOnBuild();
    void threshold_keepsTheGridUntilWorkedOut_andTheNewestChoiceWins();
    void cellsAndTooltips_followTheThreshold();
    void columns_stretchUpToSixSources();
    void doubleClick_opensThePairDetailWithTheEarlierSourceAsA();
    void exportCsv_writesWhatTheGridShows();
    void hostileFieldValues_stillBuild();
    void whiteSpaceOnlySurname_labelsTheSource_data();
    void whiteSpaceOnlySurname_labelsTheSource();
    void duringABuild_windowAnswersAndKeepsTheLastGrid_data();
    void duringABuild_windowAnswersAndKeepsTheLastGrid();
    void manySources_askBeforeBuilding_data();
    void manySources_askBeforeBuilding();
    void workerBuild_equalsTheSynchronousBuildCellByCell();

private:
    OverlapGridDialog *open_dialog()
    {
        ui::EvidenceContext ctx;
        // The lambda returns m_records as it stands at each call, so a test may change the records
        // after opening the dialog and the next build uses the new list.
        ctx.get_visible_articles = [this] { return m_records; };
        // Records the id, then throws. The detail test expects the dialog to absorb the exception
        // and show nothing for it.
        ctx.open_details = [this](qint64 id) {
            m_opened.append(id);
            throw std::runtime_error("details failed");
        };
        m_dialog = new OverlapGridDialog(ctx);
        m_dialog->show();
        return m_dialog;
    }

    template<typename T> T *child(const char *name) const
    {
        return m_dialog->findChild<T *>(QString::fromLatin1(name));
    }

    void build()
    {
        QTest::mouseClick(child<QPushButton>("buildButton"), Qt::LeftButton);
        // A build can take long with thousands of sources, hence the two-minute limit.
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->is_building(), 120000);
    }

    // What the window shows of its grid: the sources, the chips and the page.
    QString shown_state() const
    {
        // The result is null before any build or after a build that made no grid; the id list is
        // then empty. For the six fixed sources after a build, the string starts
        // "1,2,3,4,5,6|6,15,10,7,2.5|table".
        QStringList ids;
        if (m_dialog->model()->result()) {
            for (qint64 id : m_dialog->model()->result()->article_ids)
                ids.append(QString::number(id));
        }
        return ids.join(u',') + u'|' + chip_values().join(u',') + u'|' + (table_shown() ? u"table"_s : empty_title());
    }

    // Chooses a threshold and waits until the window has worked it out.
    void set_minimum(const QString &text)
    {
        // The text must be one of the picker's entries. The wait covers the worker the dialog
        // starts for a new threshold.
        auto *picker = child<QComboBox>("occurrencePicker");
        picker->setCurrentIndex(picker->findText(text));
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->is_applying_threshold(), 30000);
    }

    QString empty_title() const { return child<QLabel>("emptyTitle")->text(); }
    bool table_shown() const
    {
        // The stack shows either the table or the empty-state page; anything other than the table
        // counts as empty.
        return child<QStackedWidget>("viewStack")->currentWidget() == child<QTableView>("matrixTable");
    }

    QStringList chip_values() const
    {
        QStringList out;
        // Chips are compared by position, so their order in findChildren matters. The value is
        // read from the rich text between the last "'>" and the next '<': "…'>15</span>" gives
        // "15".
        for (const QLabel *chip : m_dialog->findChildren<QLabel *>(QStringLiteral("summaryChip"))) {
            QString text = chip->text();
            text = text.mid(text.lastIndexOf(u"'>"_s) + 2);
            out.append(text.left(text.indexOf(u'<')));
        }
        return out;
    }

    // The table index of the pair of article ids (row source a, column source b).
    QModelIndex pair(qint64 a, qint64 b) const
    {
        // Article ids are mapped to their place in the result, then to their place among the
        // visible sources. The column is shifted by one because column 0 holds the source label.
        // Either source being hidden by the threshold gives an invalid index.
        const ui::OverlapGridTableModel *model = m_dialog->model();
        const QList<qint64> &ids = model->result()->article_ids;
        const QList<int> &visible = model->visible_source_indexes();
        const qsizetype row = visible.indexOf(int(ids.indexOf(a)));
        const qsizetype col = visible.indexOf(int(ids.indexOf(b)));
        if (row < 0 || col < 0)
            return {};
        return model->index(int(row), int(col) + 1);
    }

    void double_click(const QModelIndex &index)
    {
        auto *table = child<QTableView>("matrixTable");
        table->scrollTo(index);
        const QPoint centre = table->visualRect(index).center();
        // A click at the cell centre comes before the double click, as with a real mouse, and
        // scrollTo brings the cell into view first so that its rectangle is on screen.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);
    }

    std::unique_ptr<testing::TestEnvironment> m_env;
    // Becomes null when the dialog is destroyed, which lets a test see that closing deleted it.
    QPointer<OverlapGridDialog> m_dialog;
    QList<JournalReview> m_records;
    QList<qint64> m_opened;
};

void TestOverlapGridDialog::initialState_andFieldMenu()
{
    open_dialog();
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Overlap Grid"));
    QCOMPARE(m_dialog->minimumSize(), QSize(980, 620));
    QCOMPARE(empty_title(), QStringLiteral("Build an Overlap Grid"));
    // Before any build each of the five chips shows a dash.
    QCOMPARE(chip_values(), QStringList(5, QStringLiteral("—")));
    auto *fields = child<QToolButton>("fieldsButton");
    QCOMPARE(fields->text(), QStringLiteral("5 selected"));
    QStringList labels;
    for (QAction *action : m_dialog->field_actions())
        labels.append(action->text());
    QCOMPARE(labels, (QStringList {u"Theory"_s, u"Constructs"_s, u"Method"_s, u"Sample"_s, u"Context"_s}));
    // Unchecking the second field, Constructs, drops the count shown on the fields button to 4.
    m_dialog->field_actions().at(1)->setChecked(false);
    QCOMPARE(fields->text(), QStringLiteral("4 selected"));
    // The threshold may change before any build.
    set_minimum(QStringLiteral("3+"));
    // A threshold chosen before any build is stored in the model but shows nothing; the prompt to
    // build stays.
    QCOMPARE(m_dialog->model()->min_occurrences(), 3);
    QCOMPARE(empty_title(), QStringLiteral("Build an Overlap Grid"));
}

void TestOverlapGridDialog::noFieldChecked_warnsAndBuildsNothing()
{
    open_dialog();
    for (QAction *action : m_dialog->field_actions())
        action->setChecked(false);
    QCOMPARE(child<QToolButton>("fieldsButton")->text(), QStringLiteral("0 selected"));
    // With no fields checked the click only warns: no worker starts, no result is set, and the
    // build-prompt page stays.
    build();
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Cannot build overlap"));
    QCOMPARE(
        Prompts::last_shown().text, QStringLiteral("Please select at least one field for the overlap comparison."));
    QVERIFY(!m_dialog->model()->result());
    QCOMPARE(empty_title(), QStringLiteral("Build an Overlap Grid"));
}

void TestOverlapGridDialog::tooFewSources_showTheirEmptyStates()
{
    open_dialog();
    // One source can form no pair, so the dialog reports it before any worker runs.
    m_records = {m_records.first()};
    build();
    QCOMPARE(empty_title(), QStringLiteral("Not enough sources"));
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Overlap Grid"));
    QCOMPARE(Prompts::last_shown().text,
        QStringLiteral("At least two source articles are required to build the overlap grid."));

    // Nothing visible: the library (empty here) is read on a worker, the
    // window meanwhile showing that it reads.
    m_records.clear();
    // A delay of 0 shows the progress at once, so its label can be read before the worker is done.
    m_dialog->set_progress_delay(0);
    m_dialog->build_overlap();
    QVERIFY(m_dialog->is_building());
    QCOMPARE(child<QLabel>("buildProgressLabel")->text(), QStringLiteral("Reading the library…"));
    QVERIFY(!child<QPushButton>("buildButton")->isEnabled());
    QTRY_VERIFY(!m_dialog->is_building());
    // The empty list ends in its own empty state and message, and the chips stay at dashes.
    QCOMPARE(empty_title(), QStringLiteral("No articles available"));
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("There are no articles available to build the overlap grid."));
    QCOMPARE(chip_values(), QStringList(5, QStringLiteral("—")));
    QVERIFY(child<QPushButton>("buildButton")->isEnabled());
}

// At 3+ source 6, which shares nothing, is hidden, and 1-2 with the four pairs involving 5 remain.
// That gives 5 sources, 10 possible pairs, 5 pairs sharing at least 3, and a mean of (7 + 4 × 3) /
// 5 = 3.8. At 5+ only 1-2 is left, giving 2, 1, 1, 7 and 7.0.
void TestOverlapGridDialog::threshold_hidesSourcesAndUpdatesTheChips_data()
{
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<QList<qint64>>("visible");
    QTest::addColumn<QStringList>("chips");

    QTest::newRow("All") << u"All"_s << QList<qint64> {1, 2, 3, 4, 5, 6}
                         << QStringList {u"6"_s, u"15"_s, u"10"_s, u"7"_s, u"2.5"_s};
    QTest::newRow("3+") << u"3+"_s << QList<qint64> {1, 2, 3, 4, 5}
                        << QStringList {u"5"_s, u"10"_s, u"5"_s, u"7"_s, u"3.8"_s};
    QTest::newRow("5+") << u"5+"_s << QList<qint64> {1, 2} << QStringList {u"2"_s, u"1"_s, u"1"_s, u"7"_s, u"7.0"_s};
}

void TestOverlapGridDialog::threshold_hidesSourcesAndUpdatesTheChips()
{
    QFETCH(QString, minimum);
    QFETCH(QList<qint64>, visible);
    QFETCH(QStringList, chips);

    open_dialog();
    build();
    set_minimum(minimum);
    QVERIFY(table_shown());
    QList<qint64> shown;
    for (int index : m_dialog->model()->visible_source_indexes())
        shown.append(m_dialog->model()->result()->article_ids.at(index));
    QCOMPARE(shown, visible);
    QCOMPARE(m_dialog->model()->rowCount(), int(visible.size()));
    QCOMPARE(chip_values(), chips);

    // Built with the threshold already chosen: the same view.
    delete m_dialog.data();
    open_dialog();
    set_minimum(minimum);
    build();
    QCOMPARE(m_dialog->model()->visible_source_count(), int(visible.size()));
    QCOMPARE(chip_values(), chips);
}

void TestOverlapGridDialog::threshold_leavingNothing_emptyStateOnChangeEmptyTableOnBuild()
{
    // Sources 3, 4 and 6 share at most 2 values (3-4: X9 and Interview), so 3+ leaves no pair.
    m_records = {sources().at(2), sources().at(3), sources().at(5)}; // at most two shared
    open_dialog();
    build();
    set_minimum(QStringLiteral("3+"));
    // Changing the threshold on a built grid shows the empty-state page, and both source chips
    // read 0.
    QCOMPARE(empty_title(), QStringLiteral("No overlaps at this threshold"));
    QCOMPARE(child<QLabel>("emptyText")->text(),
        QStringLiteral("No source pairs meet the current occurrences threshold of 3+."));
    QCOMPARE(chip_values().mid(0, 2), (QStringList {u"0"_s, u"0"_s}));
    set_minimum(QStringLiteral("2+"));
    QVERIFY(table_shown());

    set_minimum(QStringLiteral("3+"));
    // Building with 3+ already chosen shows the table with no rows instead of the empty-state
    // page; the highest chip reads "0" and the mean "0.0".
    build();
    QVERIFY(table_shown());
    QCOMPARE(m_dialog->model()->rowCount(), 0);
    QCOMPARE(chip_values().at(3), QStringLiteral("0"));
    QCOMPARE(chip_values().at(4), QStringLiteral("0.0"));
}

void TestOverlapGridDialog::threshold_keepsTheGridUntilWorkedOut_andTheNewestChoiceWins()
{
    open_dialog();
    build();
    const QString before = shown_state();
    int resets = 0;
    // Counts model resets, to prove that the two quick choices below lead to a single reset.
    connect(m_dialog->model(), &QAbstractItemModel::modelReset, m_dialog, [&resets] { ++resets; });

    // Two choices before any event is handled: the grid stays as it was, the
    // picker stays usable, and only the newest choice is ever shown.
    auto *picker = child<QComboBox>("occurrencePicker");
    // No event is handled between the two choices. The model keeps threshold 1 until the work
    // ends, and only the newer choice, 5+, is applied.
    picker->setCurrentIndex(picker->findText(u"3+"_s));
    QVERIFY(m_dialog->is_applying_threshold());
    picker->setCurrentIndex(picker->findText(u"5+"_s));
    QVERIFY(picker->isEnabled());
    QCOMPARE(shown_state(), before);
    QCOMPARE(m_dialog->model()->min_occurrences(), 1);
    QTRY_VERIFY(!m_dialog->is_applying_threshold());
    QCOMPARE(resets, 1);
    QCOMPARE(m_dialog->model()->min_occurrences(), 5);
    QCOMPARE(chip_values(), (QStringList {u"2"_s, u"1"_s, u"1"_s, u"7"_s, u"7.0"_s}));

    // Back to the shown threshold while another is worked out: nothing changes.
    set_minimum(u"All"_s);
    // Choosing 2+ and then All again returns to the threshold already shown, so the view and the
    // threshold stay as they were.
    const QString at_all = shown_state();
    picker->setCurrentIndex(picker->findText(u"2+"_s));
    picker->setCurrentIndex(picker->findText(u"All"_s));
    QTRY_VERIFY(!m_dialog->is_applying_threshold());
    QCoreApplication::processEvents();
    QCOMPARE(shown_state(), at_all);
    QCOMPARE(m_dialog->model()->min_occurrences(), 1);

    // A build replaces a grid whose threshold is still being worked out: the
    // new grid comes with its own sources for the chosen threshold.
    picker->setCurrentIndex(picker->findText(u"3+"_s));
    // 3+ is chosen but not yet applied when this build starts. The new grid must come with the
    // visible sources that its own summarise(3) gives, not with sources left from the old grid.
    m_records = many_sources(80, 3);
    build();
    QTRY_VERIFY(!m_dialog->is_applying_threshold());
    QCoreApplication::processEvents();
    QCOMPARE(m_dialog->model()->result()->article_ids.size(), 80);
    QCOMPARE(m_dialog->model()->visible_source_indexes(), m_dialog->model()->result()->grid.summarise(3).sources);
    QCOMPARE(m_dialog->model()->min_occurrences(), 3);
}

void TestOverlapGridDialog::cellsAndTooltips_followTheThreshold()
{
    open_dialog();
    build();
    const ui::OverlapGridTableModel *model = m_dialog->model();
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Source"));
    QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("Source axis"));
    QVERIFY(model->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString().startsWith(u"Source article\nLabel: "_s));

    // Each row names a pair by article ids (row source a, column source b) and what its cell must
    // return in each role; tooltip_end is the cell tooltip's last part.
    struct Expect
    {
        qint64 a, b;
        QString text;
        int alpha; // -1 none, 0 diagonal grey
        bool bold, italic;
        QString tooltip_end;
    };
    // The cells cover the diagonal, the strongest pair (7), a pair of 2, a pair of 3 read from the
    // row of the later source, and a pair that shares nothing.
    const QList<Expect> at_all = {
        {1, 1, u"Same"_s, 0, false, true, u"\n\nSame source."_s},
        {1, 2, u"7"_s, 90, true, false, u"\n\nDouble click to inspect shared evidence."_s},
        {3, 4, u"2"_s, 34, false, false, u"\n\nDouble click to inspect shared evidence."_s},
        {5, 1, u"3"_s, 62, true, false, u"\n\nDouble click to inspect shared evidence."_s},
        {6, 1, QString(), -1, false, false, u"\n\nNo shared extracted values across the selected fields."_s},
    };
    for (const Expect &e : at_all) {
        const QModelIndex index = pair(e.a, e.b);
        QCOMPARE(index.data().toString(), e.text);
        const QVariant background = index.data(Qt::BackgroundRole);
        if (e.alpha < 0)
            QVERIFY(!background.isValid());
        else if (e.alpha == 0)
            QCOMPARE(background.value<QBrush>().color(), QColor(239, 239, 239));
        else
            QCOMPARE(background.value<QBrush>().color(), QColor(240, 130, 4, e.alpha));
        QCOMPARE(index.data(Qt::FontRole).value<QFont>().bold(), e.bold);
        QCOMPARE(index.data(Qt::FontRole).value<QFont>().italic(), e.italic);
        QVERIFY2(index.data(Qt::ToolTipRole).toString().endsWith(e.tooltip_end),
            qPrintable(index.data(Qt::ToolTipRole).toString()));
    }
    // Six shared theories: four in the tooltip, then the rest counted.
    const QString tooltip = pair(1, 2).data(Qt::ToolTipRole).toString();
    QVERIFY2(
        tooltip.contains(u"Shared extracted values: 7\n\nTheory:\nT1, T2, T3, T4 … (+2 more)\n\nMethod:\nSurvey"_s),
        qPrintable(tooltip));

    // At 3+ the pair of two stays visible (both sources have strong pairs) but empty.
    set_minimum(QStringLiteral("3+"));
    // Sources 3 and 4 each share 3 values with 5, so both stay visible at 3+. Their own cell, a
    // pair of 2, is blank, has no background and has no pair detail.
    const QModelIndex weak = pair(3, 4);
    QVERIFY(weak.isValid());
    QCOMPARE(weak.data().toString(), QString());
    QVERIFY(!weak.data(Qt::BackgroundRole).isValid());
    QVERIFY(weak.data(Qt::ToolTipRole)
                .toString()
                .endsWith(u"Shared extracted values: 2\nBelow the current occurrences threshold of 3+."_s));
    QVERIFY(!model->pair_detail_at(weak.row(), weak.column()));
    bool opened = false;
    // The handler would mark a pair detail dialog as opened; staying false shows that
    // double-clicking a blank cell opens nothing.
    testing::on_next_modal<ui::OverlapPairDetailDialog>([&opened](ui::OverlapPairDetailDialog *d) {
        opened = true;
        d->reject();
    });
    double_click(weak);
    QVERIFY(!opened);
}

void TestOverlapGridDialog::columns_stretchUpToSixSources()
{
    open_dialog();
    build();
    QHeaderView *header = child<QTableView>("matrixTable")->horizontalHeader();
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(header->sectionResizeMode(6), QHeaderView::Stretch);

    m_records.append(record(7, u"Other"_s, u"Survey"_s));
    build();
    QCOMPARE(m_dialog->model()->visible_source_count(), 7);
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::Interactive);
    QCOMPARE(header->sectionSize(0), 260);
    QCOMPARE(header->sectionSize(7), 135);
}

void TestOverlapGridDialog::doubleClick_opensThePairDetailWithTheEarlierSourceAsA()
{
    open_dialog();
    build();
    // The row for article 1 is expected first, and its tooltip is used as source A's label.
    const QString tooltip_1 = m_dialog->model()->result()->article_tooltips.at(0);
    const QString tooltip_2 = m_dialog->model()->result()->article_tooltips.at(1);

    // Both cells of pair 1-2 are opened. Either way, source A is article 1, the earlier source,
    // and source B is article 2.
    for (const auto &[row, col] : QList<std::pair<qint64, qint64>> {{1, 2}, {2, 1}}) {
        Prompts::clear();
        m_opened.clear();
        QString label_a, label_b, count, html;
        QStringList messages;
        testing::on_next_modal<ui::OverlapPairDetailDialog>([&](ui::OverlapPairDetailDialog *d) {
            label_a = d->findChild<QLabel *>(u"sourceALabel"_s)->text();
            label_b = d->findChild<QLabel *>(u"sourceBLabel"_s)->text();
            count = d->findChild<QLabel *>(u"sharedCountLabel"_s)->text();
            html = d->findChild<QTextBrowser *>(u"evidenceView"_s)->toPlainText();
            // open_details(2) records the id and throws; only the PDF failure below appears among
            // the prompts.
            QTest::mouseClick(d->findChild<QPushButton *>(u"openBDetails"_s), Qt::LeftButton); // throws, ignored
            QTest::mouseClick(d->findChild<QPushButton *>(u"openAPdf"_s), Qt::LeftButton); // the store has none
            for (const Prompts::Record &record : Prompts::shown())
                messages.append(record.title + u'|' + record.text);
            QTest::mouseClick(d->findChild<QPushButton *>(u"closeButton"_s), Qt::LeftButton);
        });
        double_click(pair(row, col));
        QCOMPARE(label_a, u"Source A: "_s + tooltip_1);
        QCOMPARE(label_b, u"Source B: "_s + tooltip_2);
        QCOMPARE(count, QStringLiteral("Shared extracted values: 7"));
        // Sources 1 and 2 hold the same values, so the section of values found only in source A
        // reads "None".
        QVERIFY2(html.contains(u"Shared values"_s) && html.contains(u"Only in source A"_s) && html.contains(u"None"_s),
            qPrintable(html));
        QCOMPARE(m_opened, QList<qint64> {2});
        QCOMPARE(messages, QStringList {u"Open PDF|The PDF for this source could not be opened."_s});
    }
}

void TestOverlapGridDialog::exportCsv_writesWhatTheGridShows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    open_dialog();
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    // Export before any build only reports that there is nothing to export.
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("Nothing to export."));

    build();
    set_minimum(QStringLiteral("3+"));
    const QString path = dir.filePath(QStringLiteral("grid.csv"));
    Prompts::clear();
    Prompts::queue_file_name(path);
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Export Overlap Grid to CSV"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = testing::read_csv(file.readAll());
    // The file holds exactly the rows the model gives for CSV. At 3+ that is a header plus sources
    // 1 to 5; row 1 is source 1, with "Same" on its diagonal and 7 shared with source 2.
    QCOMPARE(rows, ui::evidence_view::model_rows_for_csv(*m_dialog->model()));
    QCOMPARE(rows.size(), 6); // header and five sources at 3+
    QCOMPARE(rows.first().first(), QStringLiteral("Source"));
    QCOMPARE(rows.at(1).at(1), QStringLiteral("Same"));
    QCOMPARE(rows.at(1).at(2), QStringLiteral("7"));
}

void TestOverlapGridDialog::hostileFieldValues_stillBuild()
{
    // A theory nested a million lists deep, and a title of a megabyte.
    const int depth = 1000000;
    // A theory wrapped in a million brackets and a title of 2^20 characters must still build
    // without any prompt.
    m_records.append(record(10, QString(depth, u'[') + u"\"T1\""_s + QString(depth, u']'), u"Survey"_s));
    JournalReview long_title = record(11, u"T1"_s, u"Survey"_s);
    long_title.title = QString(1 << 20, u'x');
    m_records.append(long_title);
    open_dialog();
    build();
    QVERIFY(table_shown());
    QCOMPARE(Prompts::shown().size(), 0);
    // Both added sources stay visible at "All", so 6 + 2 = 8.
    QCOMPARE(m_dialog->model()->visible_source_count(), 8);
    QVERIFY(!pair(11, 1).data(Qt::ToolTipRole).toString().isEmpty());
}

void TestOverlapGridDialog::whiteSpaceOnlySurname_labelsTheSource_data()
{
    QTest::addColumn<QChar>("space");
    // U+180E is white space to \s but not to QString::trimmed.
    for (const char16_t c : {u'\u180E', u'\u00A0', u'\u2003', u'\u3000'})
        QTest::addRow("U+%04X", unsigned(c)) << QChar {c};
}

void TestOverlapGridDialog::whiteSpaceOnlySurname_labelsTheSource()
{
    QFETCH(QChar, space);
    // Source 1's surname is a single white-space character, and its label is expected to start
    // with ", Anonymous" before the year 2011. Source 2's author is only white space, and the
    // label falls back to its title.
    m_records[0].authors = QString(space) + u", Anonymous"_s;
    m_records[1].authors = QString(2, space);
    open_dialog();
    build();
    QVERIFY(table_shown());
    QCOMPARE(Prompts::shown().size(), 0);
    QAbstractItemModel *model = m_dialog->model();
    QStringList labels;
    for (int section = 1; section < model->columnCount(); ++section)
        labels.append(model->headerData(section, Qt::Horizontal).toString());
    QVERIFY2(labels.contains(u", Anonymous 2011"_s), qPrintable(labels.join(u" | "_s)));
    QVERIFY2(labels.contains(u"Title 2"_s), qPrintable(labels.join(u" | "_s)));
}

void TestOverlapGridDialog::duringABuild_windowAnswersAndKeepsTheLastGrid_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Cancel button") << u"cancel"_s << false;
    QTest::newRow("Escape") << u"escape"_s << false;
    QTest::newRow("close event") << u"close"_s << true;
}

void TestOverlapGridDialog::duringABuild_windowAnswersAndKeepsTheLastGrid()
{
    QFETCH(QString, action);
    QFETCH(bool, closes);

    open_dialog();
    build();
    const QString before = shown_state();
    // The fixed six sources, at "All", with the table shown.
    QVERIFY(before.startsWith(u"1,2,3,4,5,6|6,15,10,7,2.5|table"_s));

    // Thousands of sources: the build is still running when the action comes,
    // since no event has been handled since it started.
    m_records = many_sources(3000);
    // The build is started directly. With a delay of 0 the progress area shows before any event is
    // handled.
    m_dialog->set_progress_delay(0);
    m_dialog->build_overlap();
    QVERIFY(m_dialog->is_building());
    QVERIFY(child<QWidget>("buildProgress")->isVisible());
    // The sources' values are prepared first, then the pairs compared.
    const QString progress = child<QLabel>("buildProgressLabel")->text();
    // 3,000 sources give 3000 × 2999 / 2 = 4,498,500 pairs. The bar's maximum follows whichever
    // stage the label names: the number of sources while preparing, the number of pairs while
    // comparing.
    const bool preparing = progress.startsWith(u"Preparing"_s);
    QVERIFY2(QRegularExpression(u"^(Preparing [0-9,]+ of 3,000 sources|Comparing [0-9,]+ of 4,498,500 pairs)…$"_s)
                 .match(progress)
                 .hasMatch(),
        qPrintable(progress));
    QCOMPARE(child<QProgressBar>("buildProgressBar")->maximum(), preparing ? 3000 : 4498500);
    QVERIFY(!child<QPushButton>("buildButton")->isEnabled());
    QVERIFY(!child<QComboBox>("occurrencePicker")->isEnabled());
    QVERIFY(!QApplication::overrideCursor()); // the window stays usable
    QCOMPARE(shown_state(), before); // the last grid stays in view meanwhile

    // Cancel and Escape stop the build and keep the window. A close event stops it too and
    // destroys the dialog, which the QPointer then shows.
    if (action == u"cancel")
        QTest::mouseClick(child<QPushButton>("cancelBuildButton"), Qt::LeftButton);
    else if (action == u"escape")
        QTest::keyClick(m_dialog, Qt::Key_Escape);
    else
        m_dialog->close();

    if (closes) {
        QVERIFY(!m_dialog->isVisible());
        QTRY_VERIFY(m_dialog.isNull());
    } else {
        QVERIFY(m_dialog->isVisible());
        QVERIFY(!m_dialog->is_building());
        QVERIFY(!child<QWidget>("buildProgress")->isVisible());
        QVERIFY(child<QPushButton>("buildButton")->isEnabled());
        QVERIFY(child<QComboBox>("occurrencePicker")->isEnabled());
        QCOMPARE(shown_state(), before);
    }
    // The worker stops; its late result is dropped.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    if (!closes) {
        QCOMPARE(shown_state(), before);
        QCOMPARE(Prompts::shown().size(), 0);
        // Escape without a build closes the window as before.
        QTest::keyClick(m_dialog, Qt::Key_Escape);
        QVERIFY(!m_dialog->isVisible());
    }
}

void TestOverlapGridDialog::manySources_askBeforeBuilding_data()
{
    QTest::addColumn<int>("sources");
    // A choice of 0 is Continue and 1 is Cancel. 5,000 sources build without a question and 5,001
    // ask first.
    QTest::addColumn<int>("answer"); // -1: no question expected
    QTest::addColumn<bool>("builds");
    QTest::newRow("5,000: no question") << 5000 << -1 << true;
    QTest::newRow("5,001: Continue") << 5001 << 0 << true;
    QTest::newRow("5,001: Cancel") << 5001 << 1 << false;
}

void TestOverlapGridDialog::manySources_askBeforeBuilding()
{
    QFETCH(int, sources);
    QFETCH(int, answer);
    QFETCH(bool, builds);

    open_dialog();
    build();
    const QString before = shown_state();
    m_records.clear();
    // Records with no theory or method are enough, since the question depends only on the number
    // of sources.
    for (int i = 1; i <= sources; ++i)
        m_records.append(record(i, QString(), QString()));
    Prompts::clear();
    if (answer >= 0)
        Prompts::queue_choice(answer);
    // The question is answered from the queue before build_overlap returns. is_building then shows
    // whether the build went ahead, and cancel_build ends it so the old grid stays.
    m_dialog->build_overlap();
    QCOMPARE(m_dialog->is_building(), builds);
    m_dialog->cancel_build();
    QCOMPARE(shown_state(), before);
    if (answer < 0) {
        QCOMPARE(Prompts::shown().size(), 0);
        return;
    }
    QCOMPARE(Prompts::shown().size(), 1);
    const Prompts::Record question = Prompts::last_shown();
    QCOMPARE(question.kind, Prompts::Kind::Choice);
    QCOMPARE(question.title, u"Overlap Grid"_s);
    // 5,001 sources give 5001 × 5000 / 2 = 12,502,500 pairs.
    QCOMPARE(question.text,
        u"The overlap grid of 5,001 sources compares 12,502,500 pairs and needs about 32 MB of memory. "
        "The build may take a while; it can be cancelled."_s);
    QCOMPARE(question.buttons, (QStringList {u"Continue"_s, u"Cancel"_s}));
}

void TestOverlapGridDialog::workerBuild_equalsTheSynchronousBuildCellByCell()
{
    // The window's build (worker threads, compact counts) against the builder
    // called directly on this thread, over every role of every cell.
    m_records = many_sources(260, 11);
    // Two sources get the same author, so the comparison also covers labels that need numbers to
    // tell them apart.
    m_records[5].authors = m_records[4].authors; // a repeated label
    open_dialog();
    build();
    const ui::OverlapGridTableModel *shown = m_dialog->model();
    QList<ArticleForOverlap> articles;
    // The reference takes the same path from records to articles as the store helpers, then runs
    // OverlapGridBuilder on this thread with every field in OVERLAP_FIELDS.
    for (const ArticleForMatrix &row : get_articles_for_overlap_grid(m_records))
        articles.append(overlap::article_from_db_row(row));
    ui::OverlapGridTableModel reference;
    reference.set_result(OverlapGridBuilder(articles).build(OVERLAP_FIELDS));
    // These bounds make sure the records produce many filled cells and strong pairs, so the
    // comparison is not over an almost empty grid.
    QVERIFY(reference.result()->populated_pairs > 1000);
    QVERIFY(reference.result()->highest_overlap >= 5);

    const int roles[] = {
        Qt::DisplayRole, Qt::ToolTipRole, Qt::BackgroundRole, Qt::ForegroundRole, Qt::FontRole, Qt::TextAlignmentRole};
    for (const QString &minimum : {u"All"_s, u"2+"_s, u"3+"_s, u"5+"_s}) {
        set_minimum(minimum);
        // The reference takes the threshold the dialog actually applied, which keeps both models
        // on the same value.
        reference.set_min_occurrences(shown->min_occurrences());
        QCOMPARE(shown->rowCount(), reference.rowCount());
        QCOMPARE(shown->columnCount(), reference.columnCount());
        QVERIFY(shown->rowCount() > 0);
        for (int c = 0; c < reference.columnCount(); ++c) {
            for (const int role : roles)
                QCOMPARE(shown->headerData(c, Qt::Horizontal, role), reference.headerData(c, Qt::Horizontal, role));
        }
        for (int r = 0; r < reference.rowCount(); ++r) {
            for (int c = 0; c < reference.columnCount(); ++c) {
                for (const int role : roles) {
                    if (shown->index(r, c).data(role) != reference.index(r, c).data(role))
                        QFAIL(qPrintable(u"%1: cell %2, %3, role %4"_s.arg(minimum).arg(r).arg(c).arg(role)));
                }
                // Only whether a pair detail exists is compared, not what it holds.
                QCOMPARE(bool(shown->pair_detail_at(r, c)), bool(reference.pair_detail_at(r, c)));
            }
        }
        QCOMPARE(ui::evidence_view::model_rows_for_csv(*shown), ui::evidence_view::model_rows_for_csv(reference));
        const OverlapSummary &summary = reference.summary();
        // The chips are, in order: visible sources, possible pairs, pairs at the threshold, the
        // highest share, and the mean share to one decimal, which is 0.0 with no pairs. The
        // product is taken in qint64, so 260 × 259 cannot overflow an int.
        QCOMPARE(chip_values(),
            (QStringList {QString::number(reference.rowCount()),
                QString::number(qint64(reference.rowCount()) * (reference.rowCount() - 1) / 2),
                QString::number(summary.pairs), QString::number(summary.highest),
                QString::number(summary.pairs ? double(summary.total) / double(summary.pairs) : 0.0, 'f', 1)}));
    }
}

QTEST_MAIN(TestOverlapGridDialog)
#include "tst_overlap_grid_dialog.moc"
