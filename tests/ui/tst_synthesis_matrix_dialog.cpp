/*
 * Drives the synthesis matrix dialog with article lists held in the test, which reach it through
 * an EvidenceContext whose callbacks the test controls. open_dialog creates and shows a fresh
 * dialog. build() clicks the button and polls until is_building() is false, and the helpers read
 * back the chips, summary, current page and model. Prompts runs scripted: tests read back the
 * boxes it records and queue file names for its save dialogs. cleanup cancels modal waiters and
 * deletes the dialog, and the last test compares the window's worker build with direct builder
 * calls.
 */
#include "common/prompts.h"
#include "csv_reader.h"
#include "matrices/cell_articles_dialog.h"
#include "matrices/evidence_view_parts.h"
#include "matrices/synthesis_matrix_dialog.h"
#include "matrices/synthesis_matrix_table_model.h"
#include "modal_waiter.h"
#include "record_fixtures.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>
#include <stdexcept>

using namespace pelorin;
using namespace pelorin::ui;
using namespace Qt::StringLiterals;
using ui::Prompts;
using ui::SynthesisMatrixDialog;

namespace {

// The year is "20" followed by 10 + id: id 1 gives "2011", id 9 gives "2019" and id 10 gives
// "2020". The drill-down test relies on "2011" for article 1.
JournalReview record(qint64 id, const QString &theory, const QString &method)
{
    JournalReview r = testing::make_record(id, QStringLiteral("Title %1").arg(id), QStringLiteral("Author %1").arg(id),
        QStringLiteral("20%1").arg(10 + id));
    r.theories_frameworks = theory;
    r.methodology = method;
    return r;
}

// TAM x Survey holds six articles, UTAUT x Interview two, Diffusion x Case study one.
QList<JournalReview> mixed_records()
{
    // Ids 1 to 6 make TAM × Survey the peak cell with 6. Three theories and three methods give 3
    // rows and 4 columns once the label column is added.
    QList<JournalReview> records;
    for (qint64 id = 1; id <= 6; ++id)
        records.append(record(id, QStringLiteral("TAM"), QStringLiteral("Survey")));
    records.append(record(7, QStringLiteral("UTAUT"), QStringLiteral("Interview")));
    records.append(record(8, QStringLiteral("UTAUT"), QStringLiteral("Interview")));
    records.append(record(9, QStringLiteral("Diffusion"), QStringLiteral("Case study")));
    return records;
}

// n articles with a few values each from small pools: cells of every size,
// multi-valued fields, repeated and empty values.
QList<JournalReview> many_records(int n)
{
    static const QStringList theories = {u"TAM"_s, u"UTAUT"_s, u"TPB"_s, u"Diffusion of innovations"_s,
        u"Institutional theory"_s, u"Resource-based view"_s};
    static const QStringList methods = {u"Survey"_s, u"Interviews"_s, u"Case study"_s, u"Experiment"_s};
    static const QStringList constructs = {u"Trust"_s, u"Perceived usefulness"_s, u"Intention"_s, u"Risk"_s};
    // The fixed seed makes many_records(n) return the same records on every call and every run.
    QRandomGenerator rng(17);
    // Draws 0 to `most` values with replacement (bounded's upper limit is exclusive, hence most +
    // 1) and joins them with "; ". Empty strings and repeated values such as "TAM; TAM" therefore
    // occur.
    auto pick = [&rng](const QStringList &pool, int most) {
        QStringList values;
        for (int k = rng.bounded(0, most + 1); k > 0; --k)
            values.append(pool.at(rng.bounded(pool.size())));
        return values.join(u"; "_s);
    };
    QList<JournalReview> records;
    for (int i = 1; i <= n; ++i) {
        JournalReview r = record(i, pick(theories, 3), pick(methods, 2));
        r.key_constructs_concepts = pick(constructs, 3);
        // Findings repeat every 40 articles: i = 41 gets "Finding 1", the same as i = 1.
        r.key_findings = u"Finding %1"_s.arg(i % 40);
        records.append(r);
    }
    return records;
}

// Every intersection holds one article.
QList<JournalReview> single_records()
{
    // Each of the three cells holds a single article, so any threshold of 2+ leaves nothing.
    return {record(1, QStringLiteral("TAM"), QStringLiteral("Survey")),
        record(2, QStringLiteral("UTAUT"), QStringLiteral("Interview")),
        record(3, QStringLiteral("Diffusion"), QStringLiteral("Case study"))};
}

} // namespace

class TestSynthesisMatrixDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The database is set up once. The error test drops its table and calls init_db again to
    // restore it.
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

    // Every test starts from mixed_records and without a PDF callback. The context reads m_records
    // at each build, so a test can change it after opening the dialog and the next build sees the
    // change.
    void init()
    {
        Prompts::clear();
        m_records = mixed_records();
        m_opened.clear();
        m_pdfCallback = false;
    }

    // Waiters are cancelled first so none fires on a later test's dialog. If the dialog has
    // already deleted itself on close, the QPointer is null and deleting it does nothing.
    void cleanup()
    {
        testing::cancel_modal_waiters();
        delete m_dialog.data();
        Prompts::clear();
    }

    void initialState_invitesABuild();
    void hostileFieldValues_stillBuild();
    void build_shadesCellsAndSummarises();
    void sameFields_areRefusedAndKeepTheMatrix();
    void occurrenceFilter_narrowsAndRestoresWithoutRebuilding();
    void occurrenceFilter_leavingNothing_showsTheThresholdState();
    void sampleRows_giveOneUnspecifiedRow();
    void find_selectsRowOrColumnLabel_data();
    void find_selectsRowOrColumnLabel();
    void drillDown_listsTheArticlesAndOpensDetailsAndPdf();
    void emptyAndErrorBuilds_leaveAUsableEmptyState();
    void exportCsv_writesWhatTheTableShows();
    void duringABuild_windowAnswersAndKeepsTheLastMatrix_data();
    void duringABuild_windowAnswersAndKeepsTheLastMatrix();
    void workerBuild_equalsTheDirectBuildCellByCell();

private:
    // open_details records each id before throwing for id 2, so the id is kept even though the
    // call fails. open_pdf is supplied only when m_pdfCallback is set: it throws for id 3, returns
    // true for id 1 and false otherwise. Showing the dialog lets the visibility and key-press
    // checks work.
    SynthesisMatrixDialog *open_dialog()
    {
        ui::EvidenceContext ctx;
        ctx.get_visible_articles = [this] { return m_records; };
        ctx.open_details = [this](qint64 id) {
            m_opened.append(id);
            if (id == 2)
                throw std::runtime_error("details window failed");
        };
        if (m_pdfCallback)
            ctx.open_pdf = [](qint64 id) -> bool {
                if (id == 3)
                    throw std::runtime_error("viewer crashed");
                return id == 1;
            };
        m_dialog = new SynthesisMatrixDialog(ctx);
        m_dialog->show();
        return m_dialog;
    }

    // Finds a child by object name; the result is null if no child has that name.
    template<typename T> T *child(const char *name) const
    {
        return m_dialog->findChild<T *>(QString::fromLatin1(name));
    }

    // Clicks "Build matrix" and waits until the worker's result is shown.
    void build()
    {
        // QTRY_VERIFY processes events while it polls, so the dialog can take in the worker's
        // result before the check passes.
        QTest::mouseClick(child<QPushButton>("buildButton"), Qt::LeftButton);
        QTRY_VERIFY(!m_dialog->is_building());
    }

    // What the window shows: chips, summary, page and every cell text.
    QString shown_state() const
    {
        // Parts are joined with '|', so a state showing the table contains "|table|". Cell texts
        // come from model_rows_for_csv, the same function the export test compares against.
        QStringList parts = chip_texts();
        parts.append(child<QLabel>("summaryMessage")->text());
        parts.append(table_shown() ? u"table"_s : empty_title());
        for (const QStringList &row : ui::evidence_view::model_rows_for_csv(*m_dialog->model()))
            parts.append(row.join(u','));
        return parts.join(u'|');
    }

    // A double click as a user makes it: a click, then the double click.
    void double_click(const QModelIndex &index)
    {
        // Clicks go to the viewport because the item view receives its mouse events there.
        auto *table = child<QTableView>("matrixTable");
        const QPoint centre = table->visualRect(index).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);
    }

    QString empty_title() const { return child<QLabel>("emptyTitle")->text(); }
    bool table_shown() const
    {
        return child<QStackedWidget>("viewStack")->currentWidget() == child<QTableView>("matrixTable");
    }

    QStringList chip_texts() const
    {
        QStringList out;
        // All chips share one object name. The tests index them 0 to 4 in the order they are
        // found.
        for (const QLabel *chip : m_dialog->findChildren<QLabel *>(QStringLiteral("summaryChip")))
            out.append(chip->text());
        return out;
    }

    // The model index of the cell of that row and column label.
    QModelIndex cell(const QString &row_label, const QString &col_label) const
    {
        // Finds the row by its text in column 0 and the column by its horizontal header text,
        // starting from column 1. An invalid index comes back if either label is missing.
        const ui::SynthesisMatrixTableModel *model = m_dialog->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->index(r, 0).data().toString() != row_label)
                continue;
            for (int c = 1; c < model->columnCount(); ++c) {
                if (model->headerData(c, Qt::Horizontal).toString() == col_label)
                    return model->index(r, c);
            }
        }
        return {};
    }

    void set_minimum(const QString &text)
    {
        // findText returns -1 for an unknown text, which leaves the combo with no selection.
        auto *picker = child<QComboBox>("occurrencePicker");
        picker->setCurrentIndex(picker->findText(text));
    }

    std::unique_ptr<testing::TestEnvironment> m_env;
    QPointer<SynthesisMatrixDialog> m_dialog;
    QList<JournalReview> m_records;
    // Ids passed to open_details, in call order.
    QList<qint64> m_opened;
    // Decides whether open_dialog supplies the open_pdf callback.
    bool m_pdfCallback = false;
};

void TestSynthesisMatrixDialog::initialState_invitesABuild()
{
    open_dialog();
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Cross article synthesis matrix"));
    QVERIFY(m_dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(m_dialog->minimumSize(), QSize(900, 560));
    QCOMPARE(child<QComboBox>("rowFieldPicker")->currentText(), QStringLiteral("Theory"));
    QCOMPARE(child<QComboBox>("columnFieldPicker")->currentText(), QStringLiteral("Method"));
    // The row picker offers seven fields. Before any build, each of the five chips shows a dash
    // instead of a number.
    QCOMPARE(child<QComboBox>("rowFieldPicker")->count(), 7);
    QCOMPARE(child<QComboBox>("occurrencePicker")->currentText(), QStringLiteral("All"));
    QCOMPARE(child<QLineEdit>("findField")->placeholderText(), QStringLiteral("Find row or column"));
    QCOMPARE(empty_title(), QStringLiteral("Build a synthesis matrix"));
    QVERIFY(!table_shown());
    const QStringList chips = chip_texts();
    QCOMPARE(chips.size(), 5);
    for (const QString &chip : chips)
        QVERIFY2(chip.contains(QStringLiteral("—")), qPrintable(chip));
    QVERIFY(child<QLabel>("summaryMessage")->text().startsWith(QStringLiteral("Choose two different fields")));

    // Escape closes the window, which deletes itself.
    QTest::keyClick(m_dialog, Qt::Key_Escape);
    // The dialog is deleted with deleteLater on close, so the pointer becomes null only after
    // events are processed.
    QTRY_VERIFY(m_dialog.isNull());
}

void TestSynthesisMatrixDialog::hostileFieldValues_stillBuild()
{
    // A theory nested a million lists deep, and one of a megabyte of text.
    const int depth = 1000000;
    // Nesting one million brackets deep and a string of 1 << 20 = 1,048,576 characters must still
    // build without any prompt. The original three theory rows must still be present.
    m_records.append(record(10, QString(depth, u'[') + u"\"Deep\""_s + QString(depth, u']'), u"Survey"_s));
    m_records.append(record(11, QString(1 << 20, u'x'), u"Survey"_s));
    open_dialog();
    build();
    QVERIFY(table_shown());
    QCOMPARE(Prompts::shown().size(), 0);
    QVERIFY(m_dialog->model()->rowCount() >= 3);
}

void TestSynthesisMatrixDialog::build_shadesCellsAndSummarises()
{
    open_dialog();
    build();
    QVERIFY(table_shown());
    QVERIFY(Prompts::shown().isEmpty());
    const ui::SynthesisMatrixTableModel *model = m_dialog->model();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->columnCount(), 4);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Theory"));

    struct Expect
    {
        QString row, col, text;
        int alpha; // -1: no shading
        bool bold;
    };
    // Counts 6, 2 and 1 map to background alpha 105, 55 and 30. Only the peak cell, with 6, is
    // bold. An empty pairing has no background and a tooltip saying so.
    const QList<Expect> expected = {
        {QStringLiteral("TAM"), QStringLiteral("Survey"), QStringLiteral("6"), 105, true},
        {QStringLiteral("UTAUT"), QStringLiteral("Interview"), QStringLiteral("2"), 55, false},
        {QStringLiteral("Diffusion"), QStringLiteral("Case study"), QStringLiteral("1"), 30, false},
        {QStringLiteral("TAM"), QStringLiteral("Interview"), QString(), -1, false},
    };
    for (const Expect &e : expected) {
        const QModelIndex index = cell(e.row, e.col);
        QVERIFY2(index.isValid(), qPrintable(e.row + u'/' + e.col));
        QCOMPARE(index.data().toString(), e.text);
        const QVariant background = index.data(Qt::BackgroundRole);
        if (e.alpha < 0) {
            QVERIFY(!background.isValid());
            QVERIFY(index.data(Qt::ToolTipRole)
                        .toString()
                        .endsWith(QStringLiteral("No intersecting articles for this pairing.")));
        } else {
            QCOMPARE(background.value<QBrush>().color(), QColor(240, 130, 4, e.alpha));
            QCOMPARE(index.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(78, 51, 8));
            QVERIFY(index.data(Qt::ToolTipRole)
                        .toString()
                        .contains(QStringLiteral("\n\nContributing articles: ") + e.text));
        }
        QCOMPARE(index.data(Qt::FontRole).value<QFont>().bold(), e.bold);
    }
    // The label cell of a populated row has its own background, separate from the orange shading
    // of the counts.
    QCOMPARE(cell(QStringLiteral("TAM"), QStringLiteral("Survey"))
                 .siblingAtColumn(0)
                 .data(Qt::BackgroundRole)
                 .value<QBrush>()
                 .color(),
        QColor(249, 247, 243));
    // The two UTAUT × Interview articles come back as ids 7 and 8 in order. The label column holds
    // no ids.
    QCOMPARE(model->cell_article_ids(cell(QStringLiteral("UTAUT"), QStringLiteral("Interview")).row(),
                 cell(QStringLiteral("UTAUT"), QStringLiteral("Interview")).column()),
        (QList<qint64> {7, 8}));
    QVERIFY(model->cell_article_ids(0, 0).isEmpty());

    const QStringList chips = chip_texts();
    // With mixed_records, the values 3, 3, 3, 9 and 6 match 3 theories, 3 methods, 3 non-empty
    // cells, 9 articles and the peak of 6. Wrapping each value in ">" and "<" matches the whole
    // number inside the chip markup.
    for (const auto &[index, value] :
        QList<std::pair<int, QString>> {{0, u"3"_s}, {1, u"3"_s}, {2, u"3"_s}, {3, u"9"_s}, {4, u"6"_s}})
        QVERIFY2(chips.at(index).contains(u">"_s + value + u"<"_s), qPrintable(chips.at(index)));
    QCOMPARE(child<QLabel>("summaryMessage")->text(),
        QStringLiteral("Theory × Method matrix ready. Peak intersection: TAM × Survey (6)."));
    auto *table = child<QTableView>("matrixTable");
    QCOMPARE(table->columnWidth(0), 280);
    QCOMPARE(table->columnWidth(1), 140);
    QVERIFY(!table->selectionModel()->hasSelection());
}

void TestSynthesisMatrixDialog::sameFields_areRefusedAndKeepTheMatrix()
{
    open_dialog();
    build();
    // Index 0 is Theory, the same field as the row axis. The second build must be refused, so
    // build_count stays 1 and the earlier Theory × Method result stays on screen.
    child<QComboBox>("columnFieldPicker")->setCurrentIndex(0); // Theory
    build();
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Cannot build matrix"));
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("Row and column axes must be different."));
    QCOMPARE(m_dialog->build_count(), 1);
    QVERIFY(table_shown());
    QCOMPARE(m_dialog->model()->rowCount(), 3);
    QCOMPARE(m_dialog->model()->result()->col_field, QStringLiteral("method"));
}

void TestSynthesisMatrixDialog::occurrenceFilter_narrowsAndRestoresWithoutRebuilding()
{
    open_dialog();
    // Before any build there is no result to filter, so the empty page stays.
    set_minimum(QStringLiteral("2+")); // before a build: nothing happens
    QCOMPARE(empty_title(), QStringLiteral("Build a synthesis matrix"));
    set_minimum(QStringLiteral("All"));
    build();

    struct Step
    {
        QString minimum;
        int rows;
        QString populated;
    };
    // At 2+, TAM (6) and UTAUT (2) remain, giving 2 rows. At 5+, only TAM remains, giving 1 row.
    // All brings back 3 rows. Chip 2 follows the count of non-empty cells each time.
    for (const Step &step : {Step {u"2+"_s, 2, u"2"_s}, Step {u"5+"_s, 1, u"1"_s}, Step {u"All"_s, 3, u"3"_s}}) {
        set_minimum(step.minimum);
        QVERIFY(table_shown());
        QCOMPARE(m_dialog->model()->rowCount(), step.rows);
        QVERIFY2(chip_texts().at(2).contains(u">"_s + step.populated + u"<"_s), qPrintable(step.minimum));
        const QString message = child<QLabel>("summaryMessage")->text();
        if (step.minimum == u"All")
            QVERIFY(!message.contains(QStringLiteral("Showing")));
        else
            QVERIFY2(message.endsWith(u" Showing "_s + step.minimum + u" occurrences only."_s), qPrintable(message));
    }
    // Every step filters the one base result, which keeps its 3 rows; no second build happens.
    QCOMPARE(m_dialog->build_count(), 1);
    QCOMPARE(m_dialog->base_result()->rows.size(), 3);
}

void TestSynthesisMatrixDialog::occurrenceFilter_leavingNothing_showsTheThresholdState()
{
    // Every count is 1, so 2+ removes every cell and the threshold page appears. Going back to All
    // restores the table without a rebuild.
    m_records = single_records();
    open_dialog();
    build();
    QVERIFY(table_shown());
    set_minimum(QStringLiteral("2+"));
    QCOMPARE(empty_title(), QStringLiteral("No intersections meet the occurrence filter"));
    QCOMPARE(child<QLabel>("emptyText")->text(),
        QStringLiteral("No intersections met the current occurrence threshold of 2+ for the selected fields."));
    QVERIFY(child<QLabel>("summaryMessage")->text().endsWith(QStringLiteral("Showing 2+ occurrences only.")));
    set_minimum(QStringLiteral("All"));
    QVERIFY(table_shown());
    QCOMPARE(m_dialog->model()->rowCount(), 3);
    QCOMPARE(m_dialog->build_count(), 1);

    // Fields without any value: every article falls into one "Unspecified" cell.
    auto *rows = child<QComboBox>("rowFieldPicker");
    rows->setCurrentIndex(rows->findData(QStringLiteral("key_findings")));
    build();
    QVERIFY(table_shown());
}

void TestSynthesisMatrixDialog::sampleRows_giveOneUnspecifiedRow()
{
    open_dialog();
    auto *rows = child<QComboBox>("rowFieldPicker");
    auto *cols = child<QComboBox>("columnFieldPicker");
    // Expected to give a single row labelled "Unspecified" that holds every article. The header
    // tooltip names the row axis.
    rows->setCurrentIndex(rows->findData(QStringLiteral("sample")));
    cols->setCurrentIndex(cols->findData(QStringLiteral("theory")));
    build();
    QCOMPARE(m_dialog->model()->rowCount(), 1);
    QCOMPARE(m_dialog->model()->index(0, 0).data().toString(), QStringLiteral("Unspecified"));
    QCOMPARE(m_dialog->model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(),
        QStringLiteral("Row axis: Sample"));
}

void TestSynthesisMatrixDialog::find_selectsRowOrColumnLabel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("row_label"); // empty: no current cell expected
    QTest::addColumn<QString>("col_label"); // empty: the label column
    QTest::addColumn<bool>("message");

    // Surrounding spaces and case are ignored: "  utaut " finds UTAUT.
    QTest::newRow("row label, other case")
        << QStringLiteral("  utaut ") << QStringLiteral("UTAUT") << QString() << false;
    // A row label of "first" only has to be non-empty; the test then expects the first row's cell
    // in the matched column. A partial text such as "INTERV" matches the column label.
    QTest::newRow("column label only") << QStringLiteral("INTERV") << QStringLiteral("first")
                                       << QStringLiteral("Interview") << false;
    QTest::newRow("no match") << QStringLiteral("grounded theory") << QString() << QString() << true;
    // Blank input selects nothing and shows no message.
    QTest::newRow("blank") << QStringLiteral("   ") << QString() << QString() << false;
}

void TestSynthesisMatrixDialog::find_selectsRowOrColumnLabel()
{
    QFETCH(QString, text);
    QFETCH(QString, row_label);
    QFETCH(QString, col_label);
    QFETCH(bool, message);

    open_dialog();
    build();
    auto *find = child<QLineEdit>("findField");
    QTest::keyClicks(find, text);
    QTest::keyClick(find, Qt::Key_Return);
    auto *table = child<QTableView>("matrixTable");
    QCOMPARE(Prompts::shown().size(), message ? 1 : 0);
    if (message) {
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Find"));
        QCOMPARE(Prompts::last_shown().text,
            QStringLiteral("No matching row or column label was found in the current matrix."));
    }
    if (row_label.isEmpty()) {
        QVERIFY(!table->currentIndex().isValid());
        return;
    }
    QModelIndex expected;
    // A row match makes the label cell of that row current. A column match makes the first row's
    // cell in that column current.
    if (col_label.isEmpty())
        expected = cell(row_label, QStringLiteral("Survey")).siblingAtColumn(0);
    else
        expected = cell(m_dialog->model()->index(0, 0).data().toString(), col_label);
    QCOMPARE(table->currentIndex(), expected);
    // Focus may move to the table only after events are processed, hence QTRY.
    QTRY_VERIFY(table->hasFocus());
}

void TestSynthesisMatrixDialog::drillDown_listsTheArticlesAndOpensDetailsAndPdf()
{
    open_dialog();
    build();
    const QModelIndex target = cell(QStringLiteral("TAM"), QStringLiteral("Survey"));

    // Column 0 and an empty cell open nothing.
    double_click(target.siblingAtColumn(0));
    double_click(cell(u"UTAUT"_s, u"Survey"_s));

    QStringList titles;
    QString intersection;
    QList<qint64> ids;
    QStringList messages;
    // The callback runs while the articles dialog is open. Every check happens inside it, and the
    // dialog is ended with its close button so that double_click(target) can return.
    testing::on_next_modal<ui::CellArticlesDialog>([&](ui::CellArticlesDialog *d) {
        intersection = d->findChild<QLabel *>(QStringLiteral("intersectionTitle"))->text();
        const QAbstractItemModel *rows = d->table()->model();
        for (int r = 0; r < rows->rowCount(); ++r)
            titles.append(rows->index(r, 0).data().toString());
        QCOMPARE(rows->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Author(s)"));
        // The year tooltip of the first row is "2011", the year of article 1.
        QCOMPARE(rows->index(0, 2).data(Qt::ToolTipRole).toString(), QStringLiteral("2011"));
        // A right click selects the row under the pointer and offers the menu.
        const QPoint second_row = d->table()->visualRect(rows->index(1, 0)).center();
        // A context menu event is sent straight to the viewport at the centre of the second row.
        QContextMenuEvent right_click(
            QContextMenuEvent::Mouse, second_row, d->table()->viewport()->mapToGlobal(second_row));
        QApplication::sendEvent(d->table()->viewport(), &right_click);
        QCOMPARE(d->table()->selectionModel()->selectedRows().value(0).row(), 1);
        QMenu *popup = d->findChild<QMenu *>(QStringLiteral("cellArticlesMenu"));
        QVERIFY(popup);
        QTRY_VERIFY(popup->isVisible());
        QStringList entries;
        for (const QAction *action : popup->actions())
            entries.append(action->text());
        QCOMPARE(entries, (QStringList {u"Open article details"_s, u"Open PDF"_s}));
        popup->close();
        // Details of rows 0 and 1: the second callback throws and is ignored.
        for (int row : {0, 1}) {
            QMenu *menu = d->make_context_menu(row);
            menu->actions().at(0)->trigger();
            delete menu;
        }
        // The PDF through the store: these records have none.
        QMenu *menu = d->make_context_menu(0);
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Open PDF"));
        menu->actions().at(1)->trigger();
        delete menu;
        for (const Prompts::Record &record : Prompts::shown())
            messages.append(record.title + u'|' + record.text);
        QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    });
    double_click(target);
    QCOMPARE(titles.size(), 6);
    QCOMPARE(titles.first(), QStringLiteral("Title 1"));
    QVERIFY(intersection.startsWith(QStringLiteral("Theory: ")));
    QVERIFY(intersection.endsWith(QStringLiteral("\n\nContributing articles: 6")));
    QCOMPARE(m_opened, (QList<qint64> {1, 2}));
    QCOMPARE(messages, QStringList {QStringLiteral("Open PDF|The PDF for this article could not be opened.")});
    QVERIFY(m_dialog);

    // With the window's PDF opener: a failure or an exception is reported, success is silent.
    delete m_dialog.data();
    Prompts::clear();
    m_pdfCallback = true;
    open_dialog();
    build();
    QStringList pdf_messages;
    testing::on_next_modal<ui::CellArticlesDialog>([&](ui::CellArticlesDialog *d) {
        for (int row : {0, 1, 2}) {
            d->open_article_pdf(row);
            pdf_messages.append(QString::number(Prompts::shown().size()));
        }
        d->accept();
    });
    double_click(cell(u"TAM"_s, u"Survey"_s));
    QCOMPARE(pdf_messages, (QStringList {u"0"_s, u"1"_s, u"2"_s}));
}

void TestSynthesisMatrixDialog::emptyAndErrorBuilds_leaveAUsableEmptyState()
{
    open_dialog();
    build();
    QVERIFY(table_shown());

    // Nothing visible and an empty library.
    m_records.clear();
    // The context now returns an empty list. The build is refused with a message, and the earlier
    // result and chips are cleared.
    build();
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("No articles"));
    QCOMPARE(
        Prompts::last_shown().text, QStringLiteral("There are no articles available to build a synthesis matrix."));
    QCOMPARE(empty_title(), QStringLiteral("No articles available"));
    QVERIFY(!m_dialog->base_result());
    QCOMPARE(m_dialog->model()->rowCount(), 0);
    QVERIFY(chip_texts().at(0).contains(QStringLiteral("—")));

    // The library cannot be read.
    {
        // The session ends before the build starts. Once the table is dropped, reading the library
        // fails.
        Session session;
        session.exec("DROP TABLE journal_reviews;");
    }
    build();
    // build() has already waited for the failed result, so the table can be recreated here for the
    // rest of the run.
    init_db();
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Critical);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Synthesis matrix error"));
    QVERIFY(Prompts::last_shown().text.startsWith(
        QStringLiteral("An unexpected error occurred while building the matrix:\n")));
    // The fixed prefix is 56 characters, newline included. A length above 60 requires at least
    // five characters of error detail after it.
    QVERIFY(Prompts::last_shown().text.size() > 60);
    QCOMPARE(empty_title(), QStringLiteral("Matrix build error"));
    // The busy state is over: controls work and the cursor is back.
    QVERIFY(child<QPushButton>("buildButton")->isEnabled());
    QVERIFY(child<QLineEdit>("findField")->isEnabled());
    QVERIFY(!QApplication::overrideCursor());

    // A visible set works again.
    m_records = mixed_records();
    build();
    QVERIFY(table_shown());
}

void TestSynthesisMatrixDialog::exportCsv_writesWhatTheTableShows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    open_dialog();
    // Before any build, the export reports that there is nothing to export and opens no save
    // dialog.
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Export CSV"));
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("Nothing to export."));

    build();
    set_minimum(QStringLiteral("2+"));
    const QString path = dir.filePath(QStringLiteral("matrix.csv"));
    Prompts::clear();
    // The queued name answers the next save dialog that Prompts handles.
    Prompts::queue_file_name(path);
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    QCOMPARE(Prompts::shown().size(), 1);
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::SaveFile);
    QCOMPARE(Prompts::last_shown().title, QStringLiteral("Export Synthesis Matrix to CSV"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = testing::read_csv(file.readAll());
    QCOMPARE(rows, ui::evidence_view::model_rows_for_csv(*m_dialog->model()));
    // The header, then TAM and UTAUT, the two rows that meet 2+.
    QCOMPARE(rows.size(), 3); // header and the two rows left at 2+
    QCOMPARE(rows.first().first(), QStringLiteral("Theory"));
    QVERIFY(rows.at(1).contains(QStringLiteral("6")));
    // The TAM row also holds empty strings for its empty pairings, such as TAM × Interview.
    QVERIFY(rows.at(1).contains(QString()));

    // Writing fails: a folder stands where the file should be.
    const QString blocked = dir.filePath(QStringLiteral("blocked.csv"));
    // A directory created at the target path makes opening the file for writing fail.
    QVERIFY(QDir().mkpath(blocked));
    Prompts::clear();
    Prompts::queue_file_name(blocked);
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
    QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("Could not export Synthesis Matrix to CSV.\n\n")));

    // Under a filter that leaves nothing there is nothing to export.
    m_records = single_records();
    set_minimum(QStringLiteral("All"));
    build();
    set_minimum(QStringLiteral("2+"));
    Prompts::clear();
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    QCOMPARE(Prompts::last_shown().text, QStringLiteral("Nothing to export."));
}

void TestSynthesisMatrixDialog::duringABuild_windowAnswersAndKeepsTheLastMatrix_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");
    // Cancel and Escape must end the build and keep the window open; close() must close the
    // window.
    QTest::newRow("Cancel button") << u"cancel"_s << false;
    QTest::newRow("Escape") << u"escape"_s << false;
    QTest::newRow("close event") << u"close"_s << true;
}

void TestSynthesisMatrixDialog::duringABuild_windowAnswersAndKeepsTheLastMatrix()
{
    QFETCH(QString, action);
    QFETCH(bool, closes);

    open_dialog();
    build();
    const QString before = shown_state();
    QVERIFY(before.contains(u"|table|"_s));

    // The build is still running when the action comes, since no event has
    // been handled since it started.
    m_records = many_records(2000);
    // With no progress delay, the progress area is visible immediately after build_matrix().
    m_dialog->set_progress_delay(0);
    // Called directly, so no event can be handled before the checks below. The worker's result
    // therefore cannot have arrived yet.
    m_dialog->build_matrix();
    QVERIFY(m_dialog->is_building());
    QVERIFY(child<QWidget>("buildProgress")->isVisible());
    const QString progress = child<QLabel>("buildProgressLabel")->text();
    QVERIFY2(
        QRegularExpression(u"^Reading [0-9,]+ of 2,000 articles…$"_s).match(progress).hasMatch(), qPrintable(progress));
    QCOMPARE(child<QProgressBar>("buildProgressBar")->maximum(), 2000);
    QVERIFY(!child<QPushButton>("buildButton")->isEnabled());
    QVERIFY(!child<QComboBox>("occurrencePicker")->isEnabled());
    QVERIFY(!QApplication::overrideCursor()); // the window stays usable
    // The previous matrix stays on screen while the build runs.
    QCOMPARE(shown_state(), before);

    if (action == u"cancel")
        QTest::mouseClick(child<QPushButton>("cancelBuildButton"), Qt::LeftButton);
    else if (action == u"escape")
        QTest::keyClick(m_dialog, Qt::Key_Escape);
    else
        m_dialog->close();

    // close() hides the window at once. The deletion happens later, so the pointer becomes null
    // only under QTRY.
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
        QCOMPARE(m_dialog->build_count(), 1);
        QCOMPARE(Prompts::shown().size(), 0);
        // Escape without a build closes the window as before.
        QTest::keyClick(m_dialog, Qt::Key_Escape);
        QVERIFY(!m_dialog->isVisible());
    }
}

void TestSynthesisMatrixDialog::workerBuild_equalsTheDirectBuildCellByCell()
{
    // The window's build on a worker against the builder called directly on
    // this thread, over every role of every cell, for both axis pairs and
    // every occurrence threshold.
    m_records = many_records(300);
    open_dialog();
    QList<ArticleForMatrix> articles;
    // The direct builder gets the same records through get_articles_for_synthesis_matrix and
    // article_from_db_row, with "Unspecified" as its label for missing values.
    for (const ArticleForMatrix &row : get_articles_for_synthesis_matrix(m_records))
        articles.append(article_from_db_row(row));
    const SynthesisMatrixBuilder builder(articles, u"Unspecified"_s, 250);

    const int roles[] = {
        Qt::DisplayRole, Qt::ToolTipRole, Qt::BackgroundRole, Qt::ForegroundRole, Qt::FontRole, Qt::TextAlignmentRole};
    for (const auto &[row_field, col_field] :
        {std::pair {u"theory"_s, u"method"_s}, std::pair {u"constructs"_s, field_key::key_findings.toString()}}) {
        set_minimum(u"All"_s);
        auto *rows = child<QComboBox>("rowFieldPicker");
        auto *cols = child<QComboBox>("columnFieldPicker");
        rows->setCurrentIndex(rows->findData(row_field));
        cols->setCurrentIndex(cols->findData(col_field));
        build();
        const SynthesisMatrixResult base = builder.build(row_field, col_field);
        QCOMPARE(*m_dialog->base_result(), base);
        for (const QString &minimum : {u"All"_s, u"2+"_s, u"3+"_s, u"5+"_s}) {
            set_minimum(minimum);
            const ui::SynthesisMatrixTableModel *shown = m_dialog->model();
            ui::SynthesisMatrixTableModel reference;
            // The reference model is filled from the same base result, filtered by the minimum the
            // picker currently shows.
            reference.set_result(SynthesisMatrixBuilder::filter_result_by_minimum_count(
                base, ui::evidence_view::picker_minimum(child<QComboBox>("occurrencePicker"))));
            QCOMPARE(shown->rowCount(), reference.rowCount());
            QCOMPARE(shown->columnCount(), reference.columnCount());
            // Every threshold here must leave rows, so the cell-by-cell comparison is never
            // vacuous.
            QVERIFY(shown->rowCount() > 0);
            for (int c = 0; c < reference.columnCount(); ++c)
                for (const int role : roles)
                    QCOMPARE(shown->headerData(c, Qt::Horizontal, role), reference.headerData(c, Qt::Horizontal, role));
            for (int r = 0; r < reference.rowCount(); ++r) {
                for (int c = 0; c < reference.columnCount(); ++c) {
                    for (const int role : roles) {
                        // QFAIL with the threshold, cell and role in its message pinpoints the
                        // first mismatch across all six roles.
                        if (shown->index(r, c).data(role) != reference.index(r, c).data(role))
                            QFAIL(qPrintable(u"%1: cell %2, %3, role %4"_s.arg(minimum).arg(r).arg(c).arg(role)));
                    }
                    QCOMPARE(shown->cell_article_ids(r, c), reference.cell_article_ids(r, c));
                }
            }
            // The CSV rows must also match, so an export would be the same for both models.
            QCOMPARE(ui::evidence_view::model_rows_for_csv(*shown), ui::evidence_view::model_rows_for_csv(reference));
        }
    }
}

// QTEST_MAIN creates the application and runs the slots in declaration order, with init and
// cleanup around each test function.
QTEST_MAIN(TestSynthesisMatrixDialog)
#include "tst_synthesis_matrix_dialog.moc"
