// The components matrix: its model as tables of cases, and the window driven
// offscreen (sorting, compared field, side panel, drill-down, full text, export).
#include "common/prompts.h"
#include "csv_reader.h"
#include "matrices/cell_text_dialog.h"
#include "matrices/components_matrix_dialog.h"
#include "matrices/components_matrix_table_model.h"
#include "record_fixtures.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <limits>

using namespace pelorin;
using namespace pelorin::ui;
using ui::ComponentsMatrixDialog;
using ui::ComponentsMatrixTableModel;
using ui::Prompts;
namespace cm = ui::components;

namespace {

// 400 characters ending in '!'. This is longer than the 320-character display cut, so the cell
// shows a cut with an ellipsis while the tooltip, the full-text dialog and the export keep all
// 400.
const QString LONG_SUMMARY = QString(399, QLatin1Char('s')) + QLatin1Char('!');

// A store-side row with only the identity fields and the research problem set; every other
// extracted field stays empty.
pelorin::ComponentsRow store_row(
    qint64 id, const QString &title, const QString &authors, const QString &year, const QString &problem)
{
    pelorin::ComponentsRow row;
    row.id = id;
    row.title = title;
    row.authors = authors;
    row.year = year;
    row.research_problem = problem;
    return row;
}

// Titles: 1 "Beta study", 2 "alpha study", 3 "Gamma", 4 "Alpha study", 5 "Delta".
QList<pelorin::ComponentsRow> fixture_rows()
{
    // The years cover a plain year, none, "n.d." and the five-digit "20201"; year_of reads the
    // last two as 0. Row 3's summary starts with '=' and holds quotes and a line break, for the
    // CSV export.
    QList<pelorin::ComponentsRow> rows {
        store_row(1, QStringLiteral("Beta study"), QStringLiteral("Smith, J."), QStringLiteral("2020"),
            QStringLiteral("Why trust?")),
        store_row(2, QStringLiteral("alpha study"), QStringLiteral("Lee, K."), QString(), QString()),
        store_row(3, QStringLiteral("Gamma"), QString(), QStringLiteral("2019"),
            QStringLiteral("A much longer problem statement")),
        store_row(4, QStringLiteral("Alpha study"), QStringLiteral("Ng"), QStringLiteral("n.d."), QString()),
        store_row(
            5, QStringLiteral("Delta"), QStringLiteral("Diaz, M."), QStringLiteral("20201"), QStringLiteral("Short")),
    };
    rows[0].summary = LONG_SUMMARY;
    rows[2].summary = QStringLiteral("=SUM(A1:A9), \"quoted\"\nsecond line");
    return rows;
}

// n trimmed rows with repeated titles, authors and years, fields present or
// blank and of every length: many ties for the stable sorts to keep.
QList<pelorin::ComponentsRow> many_rows(int n)
{
    // The fixed seed keeps the rows the same on every run. Titles drawn from only n/3 numbers, and
    // blanks in every field, give many ties.
    QRandomGenerator rng(5);
    QList<pelorin::ComponentsRow> rows;
    for (int i = 1; i <= n; ++i) {
        pelorin::ComponentsRow row = store_row(i, QStringLiteral("Study %1").arg(rng.bounded(n / 3)),
            rng.bounded(5) ? QStringLiteral("Author%1, A.").arg(rng.bounded(40)) : QString(),
            rng.bounded(4) ? QString::number(1990 + rng.bounded(30)) : QString(),
            rng.bounded(3) ? QString(rng.bounded(1, 400), QLatin1Char('p')) : QString());
        row.summary = QStringLiteral("Summary %1").arg(i);
        row.methodology = rng.bounded(2) ? QString(rng.bounded(1, 50), QLatin1Char('m')) : QString();
        rows.append(row);
    }
    return rows;
}

// A model-side row with author_year already built, for feeding ComponentsMatrixTableModel without
// a dialog.
cm::ComponentsRow model_row(qint64 id, const QString &title, const QString &author_year)
{
    cm::ComponentsRow row;
    row.id = id;
    row.title = title;
    row.author_year = author_year;
    return row;
}

// The model's ids from top to bottom in its current order. It dereferences get_row_id() for each
// row.
QList<qint64> ids(const ComponentsMatrixTableModel &model)
{
    QList<qint64> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.append(*model.get_row_id(r));
    return out;
}

// Feeds the dialog and records its callbacks. details and pdfs collect the ids passed to
// open_details and open_pdf, and pdf_result is what open_pdf returns.
struct Fixture
{
    QList<pelorin::ComponentsRow> rows = fixture_rows();
    QList<qint64> details;
    QList<qint64> pdfs;
    bool pdf_result = false;

    ui::EvidenceContext context()
    {
        ui::EvidenceContext ctx;
        // One id-only record per fixture row. The projection below ignores these records and
        // returns rows itself.
        ctx.get_visible_articles = [this] {
            QList<JournalReview> records;
            for (const auto &row : rows)
                records.append(testing::make_record(row.id));
            return records;
        };
        ctx.open_details = [this](qint64 id) { details.append(id); };
        ctx.open_pdf = [this](qint64 id) {
            pdfs.append(id);
            return pdf_result;
        };
        return ctx;
    }
    ComponentsMatrixDialog::Projection projection()
    {
        // It reads rows through this on each call, so reassigning rows before a refresh() changes
        // what the next load sees.
        return [this](const QList<JournalReview> &) { return rows; };
    }
};

// Finds a descendant by object name; text_of assumes that name belongs to a QLabel.
template<typename T> T *child(const QWidget &w, const char *name)
{
    return w.findChild<T *>(QString::fromLatin1(name));
}
QString text_of(const QWidget &w, const char *name)
{
    return child<QLabel>(w, name)->text();
}

// Closes every cell text dialog as soon as it runs, after an optional action.
class CellTextCatcher
{
public:
    // A CellTextDialog runs modally and blocks the code that opened it, so a 5 ms timer watches
    // the active modal widget. It records the dialog's title and text, runs the action and accepts
    // the dialog. The timer belongs to the catcher and stops with it.
    explicit CellTextCatcher(std::function<void(ui::CellTextDialog *)> action = {})
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, action] {
            if (auto *dialog = qobject_cast<ui::CellTextDialog *>(QApplication::activeModalWidget())) {
                titles.append(dialog->windowTitle());
                texts.append(dialog->text());
                if (action)
                    action(dialog);
                dialog->accept();
            }
        });
        m_timer.start();
    }
    QStringList titles;
    QStringList texts;

private:
    QTimer m_timer;
};

} // namespace

class TestComponentsMatrix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Prompts are scripted for the whole run, so no message box blocks. init() drops the previous
    // test's records.
    void initTestCase() { Prompts::set_scripted(true); }
    void init() { Prompts::clear(); }

    void helpers_yearAndAuthorYear()
    {
        // year_of takes the last four-digit year in the text, as in "1999 and 2004a" giving 2004.
        // It returns 0 for "n.d." or a five-digit run like 20201.
        QCOMPARE(cm::year_of(QStringLiteral("Smith, J. (2020)")), 2020);
        QCOMPARE(cm::year_of(QStringLiteral("1999 and 2004a")), 2004);
        QCOMPARE(cm::year_of(QStringLiteral("Smith (n.d.)")), 0);
        QCOMPARE(cm::year_of(QStringLiteral("Diaz (20201)")), 0);
        // build_author_year trims the author and gives "Author (Year)", or just the part that is
        // present.
        QCOMPARE(cm::build_author_year(QStringLiteral(" Smith, J. "), QStringLiteral("2020")),
            QStringLiteral("Smith, J. (2020)"));
        QCOMPARE(cm::build_author_year(QStringLiteral("Smith"), QString()), QStringLiteral("Smith"));
        QCOMPARE(cm::build_author_year(QString(), QStringLiteral("2020")), QStringLiteral("2020"));
        QCOMPARE(cm::detail_label_by_key(u"methodology"), QStringLiteral("Methodology"));
        // A key that is not a detail field, such as title, gets the generic label "Field".
        QCOMPARE(cm::detail_label_by_key(u"title"), QStringLiteral("Field"));
    }

    void sort_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<qint64>>("order");
        // Traced on the fixture, title order is case-blind, with "alpha study" (2) before "Alpha
        // study" (4) as they arrived. The blank author (3) sorts first. Years of 0 (rows 2, 4 and
        // 5) come first ascending and last descending, and within them the title order holds. Rows
        // with the research problem come first, by title, or longest first: 31, 10 and 5
        // characters. An unknown key falls back to title order.
        QTest::newRow("title") << QStringLiteral("title_az") << QList<qint64> {2, 4, 1, 5, 3};
        QTest::newRow("author") << QStringLiteral("author_az") << QList<qint64> {3, 5, 2, 4, 1};
        QTest::newRow("year ascending, no year first") << QStringLiteral("year_asc") << QList<qint64> {2, 4, 5, 3, 1};
        QTest::newRow("year descending, no year last") << QStringLiteral("year_desc") << QList<qint64> {1, 3, 2, 4, 5};
        QTest::newRow("field present") << QStringLiteral("field_present") << QList<qint64> {1, 5, 3, 2, 4};
        QTest::newRow("field longest") << QStringLiteral("field_longest") << QList<qint64> {3, 1, 5, 2, 4};
        QTest::newRow("unknown is title") << QStringLiteral("bogus") << QList<qint64> {2, 4, 1, 5, 3};
    }
    void sort()
    {
        QFETCH(QString, key);
        QFETCH(QList<qint64>, order);
        Fixture f;
        ComponentsMatrixDialog dialog(f.context(), f.projection());
        ComponentsMatrixTableModel *model = dialog.model();
        // The tester checks the model's signals and indexes against QAbstractItemModel's rules
        // while the sort runs.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->apply_sort(key);
        QCOMPARE(ids(*model), order);
        // Sorting reorders only the shown rows; get_all_rows() keeps arrival order, so id 1 is
        // still first.
        QCOMPARE(model->get_all_rows().first().id, 1); // arrival order kept
    }

    void sort_isStableFromTheCurrentOrder()
    {
        ComponentsMatrixTableModel model;
        // 1 and 2 tie on title and author-year; 3 sorts between them by author.
        model.set_rows({model_row(1, QStringLiteral("Same"), QStringLiteral("B")),
            model_row(2, QStringLiteral("Same"), QStringLiteral("B")),
            model_row(3, QStringLiteral("Other"), QStringLiteral("A"))});
        // set_rows() already applies the title order: "Other" comes before "Same", and the fully
        // tied 1 and 2 keep their arrival order.
        QCOMPARE(ids(model), (QList<qint64> {3, 1, 2}));
        model.apply_sort(QStringLiteral("year_asc")); // all years 0: by title, ties as they stood
        QCOMPARE(ids(model), (QList<qint64> {3, 1, 2}));
        model.apply_sort(QStringLiteral("author_az"));
        model.apply_sort(QStringLiteral("title_az"));
        // Several sorts in a row, including the same key twice, must not swap the tie between 1
        // and 2.
        model.apply_sort(QStringLiteral("title_az"));
        QCOMPARE(ids(model), (QList<qint64> {3, 1, 2}));
    }

    void cells_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QString>("background");
        // The compared field is the research problem.
        QTest::newRow("long field cut at 320") << 2 << qint64(1) << QString(320, QLatin1Char('s')) + QChar(0x2026)
                                               << LONG_SUMMARY << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("blank compared field")
            << 4 << qint64(2) << QStringLiteral("No content") << QStringLiteral("No extracted content for this field.")
            << QStringLiteral("#8a8a8a") << QStringLiteral("#fff9ee");
        QTest::newRow("filled compared field") << 4 << qint64(5) << QStringLiteral("Short") << QStringLiteral("Short")
                                               << QStringLiteral("") << QStringLiteral("#fff4de");
        QTest::newRow("blank other field")
            << 7 << qint64(5) << QStringLiteral("No content") << QStringLiteral("No extracted content for this field.")
            << QStringLiteral("#8a8a8a") << QStringLiteral("#fafafa");
        // Row 3 has no author, so its author-year is just "2019". Frozen cells never show the "No
        // content" placeholder.
        QTest::newRow("blank frozen cell") << 1 << qint64(3) << QStringLiteral("2019") << QStringLiteral("2019")
                                           << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("frozen title") << 0 << qint64(4) << QStringLiteral("Alpha study")
                                      << QStringLiteral("Alpha study") << QStringLiteral("") << QStringLiteral("");
    }
    void cells()
    {
        QFETCH(int, column);
        QFETCH(qint64, id);
        QFETCH(QString, display);
        QFETCH(QString, tooltip);
        QFETCH(QString, foreground);
        QFETCH(QString, background);
        Fixture f;
        ComponentsMatrixDialog dialog(f.context(), f.projection());
        const ComponentsMatrixTableModel *model = dialog.model();
        // The row is looked up by id, since the model shows title order rather than arrival order.
        const int row = int(ids(*model).indexOf(id));
        const QModelIndex index = model->index(row, column);
        QCOMPARE(index.data().toString(), display);
        QCOMPARE(index.data(Qt::ToolTipRole).toString(), tooltip);
        QCOMPARE(index.data(Qt::ForegroundRole).value<QBrush>().color().name(),
            foreground.isEmpty() ? QStringLiteral("#000000") : foreground);
        QCOMPARE(index.data(Qt::BackgroundRole).value<QBrush>().color().name(),
            background.isEmpty() ? QStringLiteral("#000000") : background);
        QCOMPARE(index.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignLeft | Qt::AlignTop);
    }

    void cells_frozenLimitAndHeaders()
    {
        ComponentsMatrixTableModel model;
        model.set_rows({model_row(1, QString(300, QLatin1Char('t')), QString())});
        // Frozen cells are cut at 220 characters plus an ellipsis, and an empty author-year stays
        // blank.
        QCOMPARE(model.index(0, 0).data().toString(), QString(220, QLatin1Char('t')) + QChar(0x2026));
        QCOMPARE(model.index(0, 1).data().toString(), QString());
        QCOMPARE(model.columnCount(), 9);
        QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("Research problem"));
        QCOMPARE(model.headerData(7, Qt::Horizontal, Qt::ToolTipRole).toString(),
            QStringLiteral("Method or research design used."));
        // Only the compared column's header is bold, and the other headers give no font at all.
        // The vertical header has no data.
        QVERIFY(model.headerData(4, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
        QVERIFY(!model.headerData(5, Qt::Horizontal, Qt::FontRole).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        model.set_focus_key(QStringLiteral("methodology"));
        // After set_focus_key(), the methodology header at column 7 gets the focus background.
        QCOMPARE(model.headerData(7, Qt::Horizontal, Qt::BackgroundRole).value<QBrush>().color(), QColor(0xFFF4DE));
        QCOMPARE(model.get_cell_full_text(0, 0).first, QStringLiteral("Title"));
        // The full text carries the column label and the whole value: all 300 characters, not the
        // 220 shown.
        QCOMPARE(model.get_cell_full_text(0, 0).second.size(), 300);
        QCOMPARE(model.count_populated_in_filtered(u"title"), 1);
        // With one row, row 1 is out of range and get_row() gives nothing.
        QVERIFY(!model.get_row(1));
    }

    void open_showsFirstRowComparedFieldAndStatus()
    {
        Fixture f;
        ComponentsMatrixDialog dialog(f.context(), f.projection());
        QVERIFY(Prompts::shown().isEmpty());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Components Matrix"));
        // Coverage 3/5 counts the fixture rows with a research problem. The first row in title
        // order, alpha study (id 2, no year), is selected and has none.
        QCOMPARE(text_of(dialog, "statusLabel"), QStringLiteral("5 articles \u2022 Comparing Research problem"));
        QCOMPARE(dialog.selected_row(), std::optional<int>(0));
        QCOMPARE(text_of(dialog, "detailTitle"), QStringLiteral("alpha study"));
        QCOMPARE(text_of(dialog, "detailAuthor"), QStringLiteral("Author, Year: Lee, K."));
        QCOMPARE(text_of(dialog, "detailField"), QStringLiteral("Selected field: Research problem"));
        QCOMPARE(text_of(dialog, "detailStatus"),
            QStringLiteral("Field status: No extracted content \u2022 Visible coverage 3/5"));
        QCOMPARE(child<QPlainTextEdit>(dialog, "detailPreview")->toPlainText(),
            QStringLiteral("No extracted content for this field."));
        for (int c = 0; c < 9; ++c) {
            // The frozen view shows only columns 0 and 1, and the main view only the compared
            // column 4. The two views share one selection model, so a selection in either shows in
            // both.
            QCOMPARE(dialog.frozen_view()->isColumnHidden(c), c > 1);
            QCOMPARE(dialog.main_view()->isColumnHidden(c), c != 4);
        }
        QCOMPARE(dialog.main_view()->selectionModel(), dialog.frozen_view()->selectionModel());
        QCOMPARE(dialog.main_view()->rowHeight(0), 88);

        // The frozen view is exactly as wide as its two columns and follows a resize.
        const int frame = 2 * dialog.frozen_view()->frameWidth();
        // Sections of 360 and 220 px plus both frame edges; widening section 0 to 400 px widens
        // the view by the same 40 px.
        QCOMPARE(dialog.frozen_view()->width(), frame + 360 + 220);
        dialog.frozen_view()->horizontalHeader()->resizeSection(0, 400);
        QCOMPARE(dialog.frozen_view()->width(), frame + 400 + 220);
    }

    void comparedColumn_keepsItsWidthAndScrollsSideways()
    {
        // At the initial 1500 x 860 the view beside the frozen columns and
        // the panel is narrower than the compared column's 620 px: the
        // column keeps its width and the view scrolls horizontally.
        Fixture f;
        ComponentsMatrixDialog dialog(f.context(), f.projection());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTableView *main = dialog.main_view();
        QVERIFY2(main->viewport()->width() < 620, qPrintable(QString::number(main->viewport()->width())));
        QCOMPARE(main->columnWidth(4), 620);
        // QTRY because the scroll range is updated from layout events after the window is shown.
        QTRY_VERIFY(main->horizontalScrollBar()->maximum() > 0);
        // Wide enough, the column fills the view again.
        dialog.resize(2400, 860);
        QTRY_VERIFY(main->viewport()->width() >= 620);
        QTRY_COMPARE(main->columnWidth(4), main->viewport()->width());
        QTRY_COMPARE(main->horizontalScrollBar()->maximum(), 0);
    }

    void views_scrollTogether()
    {
        Fixture f;
        // Twenty-five extra rows make the views tall enough to scroll. Each scroll bar then
        // follows the other at once, in both directions.
        for (int i = 6; i <= 30; ++i)
            f.rows.append(store_row(
                i, QStringLiteral("Title %1").arg(i), QStringLiteral("A"), QStringLiteral("2001"), QString()));
        ComponentsMatrixDialog dialog(f.context(), f.projection());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QScrollBar *main = dialog.main_view()->verticalScrollBar();
        QScrollBar *frozen = dialog.frozen_view()->verticalScrollBar();
        QVERIFY(main->maximum() > 0);
        main->setValue(main->maximum());
        QCOMPARE(frozen->value(), main->maximum());
        frozen->setValue(1);
        QCOMPARE(main->value(), 1);
    }

    void sortAndCompareChanges_reorderAndRefillThePanel()
    {
        Fixture f;
        ComponentsMatrixDialog dialog(f.context(), f.projection());
        QComboBox *sort = child<QComboBox>(dialog, "sortCombo");
        QComboBox *compare = child<QComboBox>(dialog, "compareCombo");
        QCOMPARE(compare->count(), 7);
        QCOMPARE(compare->currentText(), QStringLiteral("Research problem"));

        // Index 5 gives the longest-first order traced in sort_data: 3, 1, 5, 2, 4. The selection
        // returns to row 0, now the long problem statement.
        sort->setCurrentIndex(5); // longest first
        QCOMPARE(ids(*dialog.model()), (QList<qint64> {3, 1, 5, 2, 4}));
        QCOMPARE(dialog.selected_row(), std::optional<int>(0));
        QCOMPARE(text_of(dialog, "detailStatus"), QStringLiteral("Field status: Populated"));
        QCOMPARE(child<QPlainTextEdit>(dialog, "detailPreview")->toPlainText(),
            QStringLiteral("A much longer problem statement"));

        // A field-based order re-sorts by the new field at once and drops the selection.
        compare->setCurrentIndex(compare->findData(QStringLiteral("summary")));
        // The summaries are 400 characters for row 1 and 33 for row 3. The compared column moves
        // from 4 to 2.
        QCOMPARE(ids(*dialog.model()), (QList<qint64> {1, 3, 2, 4, 5}));
        QVERIFY(!dialog.selected_row());
        QCOMPARE(text_of(dialog, "detailTitle"), QStringLiteral("Select an article row"));
        QCOMPARE(text_of(dialog, "statusLabel"), QStringLiteral("5 articles \u2022 Comparing Summary"));
        QVERIFY(!dialog.main_view()->isColumnHidden(2));
        QVERIFY(dialog.main_view()->isColumnHidden(4));

        // Under the title order a field change keeps order and selection.
        sort->setCurrentIndex(0);
        // In title order, row 2 is Beta study (id 1). It stays selected and the panel refills with
        // its research problem.
        dialog.main_view()->selectRow(2); // row 1 "Beta study"
        compare->setCurrentIndex(compare->findData(QStringLiteral("research_problem")));
        QCOMPARE(ids(*dialog.model()), (QList<qint64> {2, 4, 1, 5, 3}));
        QCOMPARE(text_of(dialog, "detailTitle"), QStringLiteral("Beta study"));
        QCOMPARE(child<QPlainTextEdit>(dialog, "detailPreview")->toPlainText(), QStringLiteral("Why trust?"));
    }

    void panelMenuAndCallbacks_data()
    {
        QTest::addColumn<bool>("callbacks");
        QTest::newRow("wired") << true;
        QTest::newRow("not wired") << false;
    }
    void panelMenuAndCallbacks()
    {
        QFETCH(bool, callbacks);
        Fixture f;
        ui::EvidenceContext ctx = f.context();
        if (!callbacks) {
            // Empty callbacks show what the panel and menu do when the caller wires nothing.
            ctx.open_details = {};
            ctx.open_pdf = {};
        }
        ComponentsMatrixDialog dialog(ctx, f.projection());
        // With no selection, both panel buttons only prompt to pick a row.
        dialog.main_view()->clearSelection();
        child<QPushButton>(dialog, "detailsButton")->click();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Article Details"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Select an article row first."));
        child<QPushButton>(dialog, "pdfButton")->click();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Open PDF"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Select an article row first."));

        // A right-click row of the frozen view becomes the selection of both views.
        QMenu *menu = dialog.build_context_menu(dialog.frozen_view(), dialog.model()->index(4, 0));
        QCOMPARE(dialog.selected_row(), std::optional<int>(4));
        QCOMPARE(text_of(dialog, "detailTitle"), QStringLiteral("Gamma"));
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Open Article Details"));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Open Article PDF"));
        Prompts::clear();
        menu->actions().at(0)->trigger();
        menu->actions().at(1)->trigger();
        delete menu;
        child<QPushButton>(dialog, "detailsButton")->click();
        child<QPushButton>(dialog, "pdfButton")->click();
        if (callbacks) {
            // Wired, the menu actions and the buttons each pass id 3. open_pdf returns pdf_result,
            // which is false here, so each PDF attempt prompts "No PDF available", making 2
            // prompts. Unwired, each of the four actions prompts instead.
            QCOMPARE(f.details, (QList<qint64> {3, 3}));
            QCOMPARE(f.pdfs, (QList<qint64> {3, 3}));
            QCOMPARE(Prompts::shown().size(), 2);
            QCOMPARE(Prompts::last_shown().text, QStringLiteral("No PDF available for this article."));
        } else {
            QCOMPARE(Prompts::shown().size(), 4);
            QCOMPARE(Prompts::shown().at(0).title, QStringLiteral("Open Article Details"));
            QCOMPARE(Prompts::shown().at(0).text, QStringLiteral("Article Details is not available here."));
            QCOMPARE(Prompts::shown().at(1).title, QStringLiteral("Open Article PDF"));
            QCOMPARE(Prompts::shown().at(1).text, QStringLiteral("Open PDF is not wired for Components Matrix yet."));
        }
        // A click outside any row builds no menu.
        QVERIFY(!dialog.build_context_menu(dialog.main_view(), QModelIndex()));
    }

    void cellText_opensWholeValueAndCopies_blankOpensNothing()
    {
        Fixture f;
        ComponentsMatrixDialog dialog(f.context(), f.projection());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The action clicks Copy before the catcher accepts the dialog, so the clipboard holds the
        // whole 400-character summary.
        CellTextCatcher catcher([](ui::CellTextDialog *d) { child<QPushButton>(*d, "copyButton")->click(); });
        const int beta = int(ids(*dialog.model()).indexOf(1));
        // Invoking the view's doubleClicked signal directly reaches the dialog's handler without
        // needing the cell on screen.
        QMetaObject::invokeMethod(
            dialog.main_view(), "doubleClicked", Q_ARG(QModelIndex, dialog.model()->index(beta, 2)));
        QCOMPARE(catcher.titles, QStringList {QStringLiteral("Summary")});
        QCOMPARE(catcher.texts, QStringList {LONG_SUMMARY});
        QCOMPARE(QGuiApplication::clipboard()->text(), LONG_SUMMARY);

        // Row 0 is alpha study, whose research problem is blank, so no dialog opens and the
        // catcher's lists keep one entry.
        QMetaObject::invokeMethod(dialog.main_view(), "doubleClicked", Q_ARG(QModelIndex, dialog.model()->index(0, 4)));
        QCOMPARE(catcher.texts.size(), 1); // blank: nothing opens

        // Return on the selected row shows its compared field; Escape closes the window.
        dialog.main_view()->selectRow(beta);
        // Return opens the compared field of the selected row; Escape, with no load running,
        // closes the matrix.
        QTest::keyClick(dialog.main_view(), Qt::Key_Return);
        QCOMPARE(catcher.texts.last(), QStringLiteral("Why trust?"));
        QVERIFY(dialog.isVisible());
        QTest::keyClick(dialog.main_view(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

    void export_writesDisplayedRowsWithWholeValues()
    {
        Fixture f;
        ComponentsMatrixDialog dialog(f.context(), f.projection());
        QComboBox *compare = child<QComboBox>(dialog, "compareCombo");
        compare->setCurrentIndex(compare->findData(QStringLiteral("summary")));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.csv"));

        // Nothing is queued, so the file prompt returns no name, as a cancel does. Its record
        // carries the dialog title and the suggested file name, and no file is written.
        child<QPushButton>(dialog, "exportCsvButton")->click(); // cancelled
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Export Components Matrix to CSV"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("components_matrix.csv"));
        QVERIFY(!QFile::exists(path));

        Prompts::queue_file_name(path);
        child<QPushButton>(dialog, "exportCsvButton")->click();
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Export CSV"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Export complete."));
        // The export uses CRLF record ends. It writes a header and the five rows in the shown
        // title order, with Title, Author, Year and the compared Summary as whole values.
        const testing::CsvDocument doc = testing::read_csv_file(path);
        QVERIFY(doc.crlf_records);
        QCOMPARE(doc.rows.size(), 6);
        QCOMPARE(doc.rows.at(0),
            (QStringList {QStringLiteral("Title"), QStringLiteral("Author, Year"), QStringLiteral("Summary")}));
        QCOMPARE(doc.rows.at(1), (QStringList {QStringLiteral("alpha study"), QStringLiteral("Lee, K."), QString()}));
        QCOMPARE(doc.rows.at(3),
            (QStringList {QStringLiteral("Beta study"), QStringLiteral("Smith, J. (2020)"), LONG_SUMMARY}));
        // A formula-looking value is neutralised; quotes and line breaks survive.
        QCOMPARE(doc.rows.at(5).at(2), QStringLiteral("'=SUM(A1:A9), \"quoted\"\nsecond line"));

        // A folder path cannot be opened as a file, so the export fails with a warning that starts
        // with "Export failed.".
        Prompts::queue_file_name(dir.path());
        child<QPushButton>(dialog, "exportCsvButton")->click();
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
        QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("Export failed.\n\n")));
    }

    void workerLoadAndSorts_equalTheModelUsedDirectly()
    {
        Fixture f;
        f.rows = many_rows(400);
        ComponentsMatrixDialog threaded(f.context(), f.projection());
        // With set_worker_articles(0), refresh() hands the load to a worker: is_busy() is true
        // right after the call, and QTRY waits for the result.
        threaded.set_worker_articles(0);
        threaded.refresh();
        QVERIFY(threaded.is_busy());
        QTRY_VERIFY(!threaded.is_busy());
        // The model fed and sorted directly on this thread.
        ComponentsMatrixTableModel reference;
        // The reference builds author_year the same way the dialog does, so the two tables can be
        // compared cell by cell.
        QList<cm::ComponentsRow> rows = f.rows;
        for (cm::ComponentsRow &row : rows)
            row.author_year = cm::build_author_year(row.authors, row.year);
        reference.set_rows(rows);

        // Compares row counts, then every header and every cell over six roles. It returns the
        // first mismatch as text, or empty text when the tables agree.
        const auto same_table = [&] {
            const ComponentsMatrixTableModel &shown = *threaded.model();
            if (shown.rowCount() != reference.rowCount())
                return QStringLiteral("rows");
            const int roles[] = {Qt::DisplayRole, Qt::ToolTipRole, Qt::BackgroundRole, Qt::ForegroundRole, Qt::FontRole,
                Qt::TextAlignmentRole};
            for (int c = 0; c < reference.columnCount(); ++c)
                for (const int role : roles)
                    if (shown.headerData(c, Qt::Horizontal, role) != reference.headerData(c, Qt::Horizontal, role))
                        return QStringLiteral("header %1").arg(c);
            for (int r = 0; r < reference.rowCount(); ++r)
                for (int c = 0; c < reference.columnCount(); ++c)
                    for (const int role : roles)
                        if (shown.index(r, c).data(role) != reference.index(r, c).data(role))
                            return QStringLiteral("cell %1, %2, role %3").arg(r).arg(c).arg(role);
            return QString();
        };
        QCOMPARE(same_table(), QString());
        QCOMPARE(text_of(threaded, "statusLabel"), QStringLiteral("400 articles \u2022 Comparing Research problem"));

        // Every order in turn, each from the one before (the sorts are stable),
        // then a field change under a field-based order.
        auto *sort = child<QComboBox>(threaded, "sortCombo");
        // Each change starts a worker, marks the dialog busy and disables the sort box. The
        // reference applies the same key from its current order, and the selection returns to row
        // 0 each time.
        for (const int index : {5, 1, 3, 4, 2, 0, 4}) {
            sort->setCurrentIndex(index);
            QVERIFY(threaded.is_busy());
            QVERIFY(!sort->isEnabled());
            QTRY_VERIFY(!threaded.is_busy());
            reference.apply_sort(sort->currentData().toString());
            QCOMPARE(same_table(), QString());
            QCOMPARE(threaded.selected_row(), std::optional<int>(0));
        }
        auto *compare = child<QComboBox>(threaded, "compareCombo");
        compare->setCurrentIndex(compare->findData(QStringLiteral("methodology")));
        QTRY_VERIFY(!threaded.is_busy());
        reference.set_focus_key(QStringLiteral("methodology"));
        // A field change under a field-based order re-sorts by the new field, so the reference
        // re-applies its current key after the change.
        reference.apply_sort(reference.sort_key());
        QCOMPARE(same_table(), QString());

        // The export writes the rows in that order.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.csv"));
        Prompts::queue_file_name(path);
        child<QPushButton>(threaded, "exportCsvButton")->click();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QStringList> written = testing::read_csv(file.readAll());
        // 401 is the header plus 400 rows. The rows come in the shown order, with methodology as
        // the compared column.
        QCOMPARE(written.size(), 401);
        for (int r = 0; r < reference.rowCount(); ++r)
            QCOMPARE(written.at(r + 1),
                (QStringList {reference.get_row(r)->title, reference.get_row(r)->author_year,
                    reference.get_row(r)->methodology}));
    }

    void duringALoad_windowAnswersAndKeepsTheLastRows_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("closes");
        // All three stop the load. Only the close event also hides the window, and the old rows
        // stay in every case.
        QTest::newRow("Cancel button") << QStringLiteral("cancel") << false;
        QTest::newRow("Escape") << QStringLiteral("escape") << false;
        QTest::newRow("close event") << QStringLiteral("close") << true;
    }
    void duringALoad_windowAnswersAndKeepsTheLastRows()
    {
        QFETCH(QString, action);
        QFETCH(bool, closes);
        Fixture f;
        ComponentsMatrixDialog dialog(f.context(), f.projection());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QList<qint64> before = ids(*dialog.model());
        QCOMPARE(before.size(), 5);

        // The load is still running when the action comes, since no event
        // has been handled since it started.
        f.rows = many_rows(5000);
        dialog.set_worker_articles(0);
        dialog.set_progress_delay(0);
        dialog.refresh();
        QVERIFY(dialog.is_busy());
        QVERIFY(child<QWidget>(dialog, "buildProgress")->isVisible());
        const QString progress = text_of(dialog, "buildProgressLabel");
        // The count is grouped with commas and may be any value so far; the total is fixed at
        // 5,000.
        QVERIFY2(QRegularExpression(QStringLiteral("^Reading [0-9,]+ of 5,000 articles…$")).match(progress).hasMatch(),
            qPrintable(progress));
        QCOMPARE(child<QProgressBar>(dialog, "buildProgressBar")->maximum(), 5000);
        QVERIFY(!child<QComboBox>(dialog, "sortCombo")->isEnabled());
        QVERIFY(!child<QComboBox>(dialog, "compareCombo")->isEnabled());

        if (action == QStringLiteral("cancel"))
            QTest::mouseClick(child<QPushButton>(dialog, "cancelBuildButton"), Qt::LeftButton);
        else if (action == QStringLiteral("escape"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QCOMPARE(dialog.isVisible(), !closes);
        QVERIFY(!dialog.is_busy());
        QVERIFY(!child<QWidget>(dialog, "buildProgress")->isVisible());
        QVERIFY(child<QComboBox>(dialog, "sortCombo")->isEnabled());
        // The worker stops; its late result is dropped.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(ids(*dialog.model()), before);
        QCOMPARE(text_of(dialog, "statusLabel"), QStringLiteral("5 articles \u2022 Comparing Research problem"));
        QVERIFY(Prompts::shown().isEmpty());
        if (!closes) {
            // Escape without a load closes the window as before.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
        }
    }

    void emptyStates_data()
    {
        QTest::addColumn<int>("situation");
        QTest::addColumn<QString>("message");
        // 0 removes get_visible_articles, which prompts an Information message. 1 makes the
        // projection throw, which prompts a Warning carrying the exception text. 2 returns no
        // rows, which shows no prompt and keeps the comparing status.
        QTest::newRow("no visible articles")
            << 0 << QStringLiteral("No articles are currently visible to build a Components Matrix from.");
        QTest::newRow("projection throws") << 1 << QStringLiteral("Could not load Components Matrix data.\n\nlocked");
        QTest::newRow("projection gives no rows") << 2 << QString();
    }
    void emptyStates()
    {
        QFETCH(int, situation);
        QFETCH(QString, message);
        Fixture f;
        ui::EvidenceContext ctx = f.context();
        ComponentsMatrixDialog::Projection projection = f.projection();
        if (situation == 0)
            ctx.get_visible_articles = {};
        if (situation == 1)
            projection = [](const QList<JournalReview> &) -> QList<pelorin::ComponentsRow> {
                throw std::runtime_error("locked");
            };
        if (situation == 2)
            projection = [](const QList<JournalReview> &) { return QList<pelorin::ComponentsRow> {}; };
        ComponentsMatrixDialog dialog(ctx, projection);
        QCOMPARE(dialog.model()->rowCount(), 0);
        QCOMPARE(text_of(dialog, "detailTitle"), QStringLiteral("Select an article row"));
        // With a message the status drops the comparing part and shows just "0 articles".
        if (message.isEmpty()) {
            QVERIFY(Prompts::shown().isEmpty());
            QCOMPARE(text_of(dialog, "statusLabel"), QStringLiteral("0 articles \u2022 Comparing Research problem"));
        } else {
            QCOMPARE(Prompts::shown().size(), 1);
            QCOMPARE(Prompts::last_shown().kind, situation == 1 ? Prompts::Kind::Warning : Prompts::Kind::Information);
            QCOMPARE(Prompts::last_shown().title, QStringLiteral("Components Matrix"));
            QCOMPARE(Prompts::last_shown().text, message);
            QCOMPARE(text_of(dialog, "statusLabel"), QStringLiteral("0 articles"));
        }
        // An empty table exports nothing and only says so.
        child<QPushButton>(dialog, "exportCsvButton")->click();
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Nothing to export."));
    }
};

QTEST_MAIN(TestComponentsMatrix)
#include "tst_components_matrix.moc"
