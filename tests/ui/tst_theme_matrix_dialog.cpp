// The theme matrix window driven offscreen on a small fixed set of articles:
// filters and sort orders, the inspector and its actions, the evidence
// dialog, the context menu and the CSV export.
#include "common/prompts.h"
#include "csv_reader.h"
#include "evidence/synthesis_matrix.h"
#include "matrices/theme_evidence_dialog.h"
#include "matrices/theme_matrix_dialog.h"
#include "matrices/theme_matrix_model.h"
#include "matrices/theme_matrix_rules.h"
#include "record_fixtures.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <limits>

using namespace pelorin;
using namespace pelorin::ui;
using ui::Prompts;
using ui::ThemeMatrixDialog;

namespace {

// Builds one article row. Gap and findings default to empty, and the other ComponentsRow members
// keep their defaults.
ComponentsRow article(qint64 id, const QString &authors, const QString &year, const QString &title,
    const QString &theories, const QString &constructs, const QString &gap = {}, const QString &findings = {})
{
    ComponentsRow row;
    row.id = id;
    row.authors = authors;
    row.year = year;
    row.title = title;
    row.theories_frameworks = theories;
    row.key_constructs_concepts = constructs;
    row.research_gap = gap;
    row.key_findings = findings;
    return row;
}

// Four articles chosen so the eight themes fall into known counts. Institutional theory and Trust
// appear in articles 1 to 3, and Resilience in 2 and 3. Safety climate is a construct in article 1
// and a gap in article 3. Social capital theory, Stakeholder theory, Platform governance and Data
// governance appear once each. Most expected lists and cards below follow from these counts.
QList<ComponentsRow> fixture_rows()
{
    return {
        article(1, QStringLiteral("Smith, J."), QStringLiteral("2020"), QStringLiteral("A study of trust"),
            QStringLiteral("Institutional theory; Social capital theory"), QStringLiteral("Trust, Safety climate"), {},
            QStringLiteral("Trust rose sharply after the reform.")),
        article(2, QStringLiteral("Lee, K."), QStringLiteral("2021"), QStringLiteral("Safety at work"),
            QStringLiteral("Institutional theory"), QStringLiteral("Trust, Resilience")),
        article(3, QStringLiteral("Ng, A."), QStringLiteral("2019"), QStringLiteral("Resilient firms"),
            QStringLiteral("Institutional theory; Stakeholder theory"), QStringLiteral("Trust, Resilience"),
            QStringLiteral("Safety climate")),
        article(4, QStringLiteral("Diaz, M."), QStringLiteral("2018"), QStringLiteral("Platforms"), {},
            QStringLiteral("Platform governance"), QStringLiteral("Data governance")),
    };
}

// n articles drawing themes from small pools, with findings that mention
// some of them: many shared themes, some unique ones, evidence of every kind.
QList<ComponentsRow> many_rows(int n)
{
    static const QStringList theories = {QStringLiteral("Institutional theory"), QStringLiteral("Stakeholder theory"),
        QStringLiteral("Social capital theory"), QStringLiteral("Resource-based view"), QStringLiteral("TAM")};
    static const QStringList constructs = {QStringLiteral("Trust"), QStringLiteral("Resilience"),
        QStringLiteral("Safety climate"), QStringLiteral("Perceived usefulness"), QStringLiteral("Governance")};
    // A fixed seed makes every call with the same n return the same rows, which the
    // worker-versus-inline comparisons rely on.
    QRandomGenerator rng(23);
    // Takes between zero and most values, with repeats allowed, so some fields come out empty and
    // some name a theme twice.
    auto pick = [&rng](const QStringList &pool, int most, const QString &separator) {
        QStringList values;
        for (int k = rng.bounded(0, most + 1); k > 0; --k)
            values.append(pool.at(rng.bounded(pool.size())));
        return values.join(separator);
    };
    QList<ComponentsRow> rows;
    for (int i = 1; i <= n; ++i) {
        // Authors repeat every 50 articles and years every 30. Every seventh article gets a gap
        // mentioning governance, and every findings text mentions trust and resilience, so
        // searches match across many rows.
        rows.append(article(i, QStringLiteral("Author%1, A.").arg(i % 50), QString::number(1990 + i % 30),
            QStringLiteral("Study %1").arg(i), pick(theories, 2, QStringLiteral("; ")),
            pick(constructs, 3, QStringLiteral(", ")),
            i % 7 == 0 ? QStringLiteral("Gap %1 in governance").arg(i % 11) : QString(),
            QStringLiteral("Trust and resilience rose in case %1.").arg(i % 13)));
    }
    return rows;
}

// Makes one record per row, carrying only id and title; the projection maps records back to rows
// by id.
QList<JournalReview> records_for(const QList<ComponentsRow> &rows)
{
    QList<JournalReview> records;
    for (const ComponentsRow &row : rows)
        records.append(testing::make_record(row.id, row.title));
    return records;
}

// Holds the data the dialog reads and records what its callbacks were asked to do. The lambdas
// capture this fixture by pointer, so later edits to rows show up on the next rebuild. For the
// same reason the fixture must outlive every dialog built from it.
struct Fixture
{
    QList<ComponentsRow> rows = fixture_rows();
    QList<qint64> details;
    QList<qint64> pdfs;
    // The value open_pdf returns; false makes the dialog report that no PDF exists.
    bool pdf_result = true;

    ui::EvidenceContext context()
    {
        ui::EvidenceContext ctx;
        ctx.get_visible_articles = [this] { return records_for(rows); };
        ctx.open_details = [this](qint64 id) { details.append(id); };
        ctx.open_pdf = [this](qint64 id) {
            pdfs.append(id);
            return pdf_result;
        };
        return ctx;
    }

    ThemeMatrixDialog::Projection projection()
    {
        // Returns the rows whose id matches a record, in record order; a record with no matching
        // row is left out.
        return [this](const QList<JournalReview> &records) {
            QList<ComponentsRow> out;
            for (const JournalReview &r : records)
                for (const ComponentsRow &row : rows)
                    if (row.id == r.id)
                        out.append(row);
            return out;
        };
    }
};

// Turns UTF-8 literals into a QStringList so expected lists read compactly.
QStringList sl(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

// The eight fixture themes in alphabetical order, which is also the order of the default sort.
const QStringList ALPHA {QStringLiteral("Data governance"), QStringLiteral("Institutional theory"),
    QStringLiteral("Platform governance"), QStringLiteral("Resilience"), QStringLiteral("Safety climate"),
    QStringLiteral("Social capital theory"), QStringLiteral("Stakeholder theory"), QStringLiteral("Trust")};

QComboBox *combo(const QDialog &d, const char *name)
{
    return d.findChild<QComboBox *>(QString::fromLatin1(name));
}
QPushButton *button(const QDialog &d, const char *name)
{
    return d.findChild<QPushButton *>(QString::fromLatin1(name));
}
QLineEdit *search_edit(const QDialog &d)
{
    return d.findChild<QLineEdit *>(QStringLiteral("conceptSearchEdit"));
}
QString label(const QDialog &d, const char *name)
{
    return d.findChild<QLabel *>(QString::fromLatin1(name))->text();
}
// Reads the card's value property rather than its text, because the label text is HTML wrapped
// around the value.
QString card(const QDialog &d, const char *name)
{
    return d.findChild<QLabel *>(QString::fromLatin1(name))->property("value").toString();
}
// Returns the model row of a theme label, or -1 if there is none. Hidden rows are still found
// because they stay in the model.
int row_of(const ThemeMatrixDialog &d, const QString &theme)
{
    for (int r = 0; r < d.model()->rowCount(); ++r)
        if (d.model()->theme_label_at(r) == theme)
            return r;
    return -1;
}
// Makes the cell current and then emits clicked by hand, because setCurrentIndex alone does not
// emit clicked and the inspector follows clicks.
void click_cell(ThemeMatrixDialog &d, int row, int column)
{
    const QModelIndex index = d.model()->index(row, column);
    d.table()->setCurrentIndex(index);
    Q_EMIT d.table()->clicked(index);
}
// Supporting entries are drawn by QLabel item widgets, so the entry's HTML is read from the label,
// not the item text.
QString entry_html(QListWidget *list, int row)
{
    return qobject_cast<QLabel *>(list->itemWidget(list->item(row)))->text();
}
// A null menu gives an empty list, so a missing menu fails the comparison instead of crashing.
QStringList action_texts(const QMenu *menu)
{
    QStringList out;
    if (menu)
        for (const QAction *a : menu->actions())
            out.append(a->text());
    return out;
}

// Closes every evidence dialog as soon as it runs, noting what it showed.
class EvidenceCatcher
{
public:
    // The evidence dialog runs modally, so the call that opens it returns only once it closes. The
    // timer keeps firing inside that nested event loop. On each tick it looks for a modal evidence
    // dialog, records its header and body, and rejects it, which lets the opening call return. The
    // catcher must exist before the action that opens a dialog.
    EvidenceCatcher()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (auto *dialog = qobject_cast<ui::ThemeEvidenceDialog *>(QApplication::activeModalWidget())) {
                headers.append(dialog->header_text());
                texts.append(dialog->body_text());
                dialog->reject();
            }
        });
        m_timer.start();
    }
    QStringList headers;
    QStringList texts;

private:
    QTimer m_timer;
};

} // namespace

class TestThemeMatrixDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Scripted prompts are recorded for Prompts::shown and last_shown, and save prompts take their
    // names from queue_file_name.
    void initTestCase() { Prompts::set_scripted(true); }
    // Starts each test with an empty prompt record.
    void init() { Prompts::clear(); }

    void build_fillsTableCardsAndResetsControls()
    {
        Fixture f;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        // A normal build shows no prompt.
        QVERIFY(Prompts::shown().isEmpty());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Theme Matrix (Themes \u00d7 Sources)"));
        QCOMPARE(dialog.visible_theme_labels(), ALPHA);
        // Four fixed columns plus one per article.
        QCOMPARE(dialog.model()->columnCount(), 8);
        QCOMPARE(card(dialog, "themesCard"), QStringLiteral("8"));
        // Shared themes appear in at least two articles: Institutional theory, Trust, Resilience
        // and Safety climate. The other four are unique.
        QCOMPARE(card(dialog, "sharedCard"), QStringLiteral("4"));
        QCOMPARE(card(dialog, "uniqueCard"), QStringLiteral("4"));
        // Trust and Institutional theory both reach 3; the card names Trust.
        QCOMPARE(card(dialog, "mostSharedCard"), QStringLiteral("Trust (3)"));
        // Ng's article carries five themes: two theories, two constructs and Safety climate as its
        // gap. Smith's carries four.
        QCOMPARE(card(dialog, "richestSourceCard"), QStringLiteral("Ng, A.: 2019: Resilient firms (5)"));
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("themesCard"))
                    ->text()
                    .contains(QStringLiteral("<div style='font-size:16px;font-weight:600;'>8</div>")));

        // A rebuild resets the search text, the occurrence filter and the sort.
        combo(dialog, "occurrenceCombo")->setCurrentIndex(2);
        combo(dialog, "sortCombo")->setCurrentIndex(1);
        search_edit(dialog)->setText(QStringLiteral("trust"));
        // Dropping article 4 removes its column, 8 to 7, and Data governance, whose only source it
        // was.
        f.rows.removeLast();
        button(dialog, "rebuildButton")->click();
        QCOMPARE(search_edit(dialog)->text(), QString());
        QCOMPARE(combo(dialog, "occurrenceCombo")->currentIndex(), 0);
        QCOMPARE(combo(dialog, "sortCombo")->currentIndex(), 0);
        QCOMPARE(dialog.model()->columnCount(), 7);
        QVERIFY(!dialog.visible_theme_labels().contains(QStringLiteral("Data governance")));
    }

    void filterAndSort_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<int>("sort");
        // Each row types a search, picks an occurrence filter and a sort, then lists the visible
        // themes in order. Ties keep alphabetical order, so for most frequent the two themes at 3
        // lead, then the two at 2, then the four at 1.
        QTest::addColumn<QStringList>("rows");
        // Occurrences: 0 All, 1 Unique, 2 Shared, 3 Rare but repeated, 4 Widely shared (W = 2), 5 Most shared.
        // Sort: 0 Alphabetical, 1 Most frequent, 2 Least frequent, 3 Coverage, 4 Origin.
        QTest::newRow("all, most frequent")
            << QStringLiteral("") << 0 << 1
            << sl({"Institutional theory", "Trust", "Resilience", "Safety climate", "Data governance",
                   "Platform governance", "Social capital theory", "Stakeholder theory"});
        // The reverse: the four themes at 1, then the two at 2, then the two at 3, each group
        // alphabetical.
        QTest::newRow("all, least frequent")
            << QStringLiteral("") << 0 << 2
            << sl({"Data governance", "Platform governance", "Social capital theory", "Stakeholder theory",
                   "Resilience", "Safety climate", "Institutional theory", "Trust"});
        // Origin groups construct themes, then gap themes, then theory themes, alphabetical in
        // each group. Safety climate, a construct in article 1 and a gap in article 3, sorts with
        // the constructs.
        QTest::newRow("all, origin") << QStringLiteral("") << 0 << 4
                                     << sl({"Platform governance", "Resilience", "Safety climate", "Trust",
                                            "Data governance", "Institutional theory", "Social capital theory",
                                            "Stakeholder theory"});
        // Coverage is the share of the four articles: 75% for the two themes found in three, 50%
        // for the two found in two.
        QTest::newRow("shared, coverage")
            << QStringLiteral("") << 2 << 3 << sl({"Institutional theory", "Trust", "Resilience", "Safety climate"});
        QTest::newRow("unique, origin") << QStringLiteral("") << 1 << 4
                                        << sl({"Platform governance", "Data governance", "Social capital theory",
                                               "Stakeholder theory"});
        // Rare but repeated keeps only the two themes seen twice. Widely shared with W = 2 keeps
        // all four seen two or more times.
        QTest::newRow("rare but repeated") << QStringLiteral("") << 3 << 0 << sl({"Resilience", "Safety climate"});
        QTest::newRow("widely shared") << QStringLiteral("") << 4 << 2
                                       << sl({"Resilience", "Safety climate", "Institutional theory", "Trust"});
        // Most shared keeps every theme at the highest count, here both themes at 3.
        QTest::newRow("most shared") << QStringLiteral("") << 5 << 0 << sl({"Institutional theory", "Trust"});
        // "theory" matches theme text, so the three theories remain, ordered 1, 1, 3.
        QTest::newRow("search origin word, least frequent") << QStringLiteral(
            "theory") << 0 << 2 << sl({"Social capital theory", "Stakeholder theory", "Institutional theory"});
        // A comma joins terms with OR, so Data governance, Platform governance and Resilience
        // match. The rare filter then keeps Resilience alone.
        QTest::newRow("search or, rare") << QStringLiteral("governance, resilience") << 3 << 0 << sl({"Resilience"});
        // A plus joins terms with AND, so only a theme containing both words matches.
        QTest::newRow("search and, all") << QStringLiteral("platform + governance") << 0 << 1
                                         << sl({"Platform governance"});
        // Every governance theme is in one article, so with most shared nothing remains.
        QTest::newRow("search, most shared: nothing") << QStringLiteral("governance") << 5 << 0 << QStringList {};
    }
    void filterAndSort()
    {
        QFETCH(QString, search);
        QFETCH(int, occurrence);
        QFETCH(int, sort);
        QFETCH(QStringList, rows);
        Fixture f;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        // The text in the field applies with any filter change, "Find" or not.
        QTest::keyClicks(search_edit(dialog), search);
        QCOMPARE(search_edit(dialog)->text(), search);
        combo(dialog, "occurrenceCombo")->setCurrentIndex(occurrence);
        combo(dialog, "sortCombo")->setCurrentIndex(sort);
        QCOMPARE(dialog.visible_theme_labels(), rows);
        QCOMPARE(dialog.model()->has_active_search(), !search.isEmpty());
        // Hidden rows stay in the model; the summary covers all of them.
        QCOMPARE(dialog.model()->rowCount(), 8);
        QCOMPARE(card(dialog, "themesCard"), QStringLiteral("8"));
    }

    void findAndReturn_applyTheSearch_clearSearchKeepsTheOccurrenceFilter()
    {
        Fixture f;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        combo(dialog, "occurrenceCombo")->setCurrentIndex(2); // shared
        QTest::keyClicks(search_edit(dialog), QStringLiteral("trust"));
        QCOMPARE(dialog.visible_theme_labels().size(), 4); // typed, not applied yet
        // Return in the search field applies the typed text. With the shared filter still on, only
        // Trust is left.
        QTest::keyClick(search_edit(dialog), Qt::Key_Return);
        QCOMPARE(dialog.visible_theme_labels(), QStringList {QStringLiteral("Trust")});
        search_edit(dialog)->setText(QStringLiteral("resilience"));
        // The Find button applies the field's text the same way.
        button(dialog, "findButton")->click();
        QCOMPARE(dialog.visible_theme_labels(), QStringList {QStringLiteral("Resilience")});
        // Clearing empties the field and brings back the four shared themes, without touching the
        // occurrence filter.
        button(dialog, "clearSearchButton")->click();
        QCOMPARE(search_edit(dialog)->text(), QString());
        QCOMPARE(
            dialog.visible_theme_labels(), (sl({"Institutional theory", "Resilience", "Safety climate", "Trust"})));
        QCOMPARE(combo(dialog, "occurrenceCombo")->currentIndex(), 2);
    }

    void inspector_showsThemeAndDrivesTheActions()
    {
        Fixture f;
        // open_pdf will report failure, so the PDF action ends in an information prompt.
        f.pdf_result = false;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        // With nothing selected the three article actions are disabled, while Clear search stays
        // enabled even with an empty field.
        QCOMPARE(label(dialog, "inspectorThemeLabel"), QStringLiteral("Select a theme row"));
        QVERIFY(!button(dialog, "openEvidenceButton")->isEnabled());
        QVERIFY(!button(dialog, "articleDetailsButton")->isEnabled());
        QVERIFY(!button(dialog, "openPdfButton")->isEnabled());
        QVERIFY(button(dialog, "clearSearchButton")->isEnabled());

        const int trust = row_of(dialog, QStringLiteral("Trust"));
        click_cell(dialog, trust, 4); // article 1
        QCOMPARE(label(dialog, "inspectorThemeLabel"), QStringLiteral("Trust"));
        // Trust is in three of the four articles: 3 / 4 = 75.0%.
        QCOMPARE(
            label(dialog, "inspectorMetaLabel"), QStringLiteral("Articles: 3\nCoverage: 75.0%\nOrigin: Construct"));
        QListWidget *list = dialog.findChild<QListWidget *>(QStringLiteral("supportingList"));
        QCOMPARE(list->count(), 3);
        QCOMPARE(entry_html(list, 0), QStringLiteral("<div>Smith, J. (2020): <i>A study of trust</i></div>"));
        // Each entry stores its article id under Qt::UserRole; the third entry is article 3.
        QCOMPARE(list->item(2)->data(Qt::UserRole).toLongLong(), 3);
        // The clicked column sets the active article before any list entry is chosen.
        QCOMPARE(dialog.active_article_id(), std::optional<qint64>(1));
        QVERIFY(button(dialog, "openEvidenceButton")->isEnabled());

        // Selecting a list entry makes its article active, and the details and PDF buttons then
        // act on it.
        list->setCurrentRow(2);
        QCOMPARE(dialog.active_article_id(), std::optional<qint64>(3));
        button(dialog, "articleDetailsButton")->click();
        QCOMPARE(f.details, QList<qint64> {3});
        button(dialog, "openPdfButton")->click();
        QCOMPARE(f.pdfs, QList<qint64> {3});
        // The failed open is reported with a prompt titled after the action.
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Open Article PDF"));
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("No PDF available for this article."));

        // A fixed column of another row: a new list, nothing active.
        click_cell(dialog, row_of(dialog, QStringLiteral("Resilience")), 0);
        QCOMPARE(label(dialog, "inspectorThemeLabel"), QStringLiteral("Resilience"));
        QCOMPARE(list->count(), 2);
        QVERIFY(list->selectedItems().isEmpty());
        QVERIFY(!dialog.active_article_id());
        QVERIFY(!button(dialog, "openEvidenceButton")->isEnabled());
        QVERIFY(!button(dialog, "articleDetailsButton")->isEnabled());
        QVERIFY(!button(dialog, "openPdfButton")->isEnabled());

        // A filter change resets the inspector.
        combo(dialog, "sortCombo")->setCurrentIndex(1);
        // Any filter or sort change clears the inspector, leaving dashes for the meta lines and an
        // empty list.
        QCOMPARE(
            label(dialog, "inspectorMetaLabel"), QStringLiteral("Articles: \u2014\nCoverage: \u2014\nOrigin: \u2014"));
        QCOMPARE(list->count(), 0);
    }

    void inspector_withoutCallbacks_keepsDetailsAndPdfDisabled()
    {
        Fixture f;
        ui::EvidenceContext ctx = f.context();
        // Empty callbacks keep the evidence action but disable details and PDF, both in the
        // buttons and in the menu.
        ctx.open_details = {};
        ctx.open_pdf = {};
        ThemeMatrixDialog dialog(ctx, f.projection());
        click_cell(dialog, row_of(dialog, QStringLiteral("Trust")), 4);
        QVERIFY(button(dialog, "openEvidenceButton")->isEnabled());
        QVERIFY(!button(dialog, "articleDetailsButton")->isEnabled());
        QVERIFY(!button(dialog, "openPdfButton")->isEnabled());
        QMenu *menu = dialog.build_context_menu(dialog.model()->index(row_of(dialog, QStringLiteral("Trust")), 4));
        QCOMPARE(action_texts(menu), QStringList {QStringLiteral("View full evidence")});
        // The caller owns the menu build_context_menu returns.
        delete menu;
    }

    void evidence_opensFromDoubleClickReturnButtonAndMenu()
    {
        Fixture f;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int trust = row_of(dialog, QStringLiteral("Trust"));
        // Row of Trust, column of article 1.
        const QModelIndex cell = dialog.model()->index(trust, 4);
        const QString expected_header
            = QStringLiteral("<b>Theme:</b> Trust<br><b>Source:</b> Smith, J.: 2020: A study of trust");
        // Article 1's evidence for Trust is its constructs field and its findings, both of which
        // mention trust. Its theories field does not mention trust and is left out.
        const QString expected_text = QStringLiteral("[Key Constructs / Concepts]\nTrust, Safety climate\n\n"
                                                     "[Key Findings]\nTrust rose sharply after the reform.");

        EvidenceCatcher catcher;
        // Emitting the view's doubleClicked signal runs the dialog's handler as a real
        // double-click would. The catcher closes the evidence dialog so this call returns.
        QMetaObject::invokeMethod(dialog.table(), "doubleClicked", Q_ARG(QModelIndex, cell));
        QCOMPARE(catcher.headers, QStringList {expected_header});
        QCOMPARE(catcher.texts, QStringList {expected_text});

        click_cell(dialog, trust, 4);
        QTest::keyClick(dialog.table(), Qt::Key_Return);
        QCOMPARE(catcher.texts.size(), 2);
        QVERIFY(dialog.isVisible()); // Return opened the evidence, it did not close the window

        dialog.findChild<QListWidget *>(QStringLiteral("supportingList"))->setCurrentRow(1); // article 2
        // The button uses the list's selected article, so the header names Lee's article.
        button(dialog, "openEvidenceButton")->click();
        QCOMPARE(catcher.headers.last(),
            QStringLiteral("<b>Theme:</b> Trust<br><b>Source:</b> Lee, K.: 2021: Safety at work"));

        QMenu *menu = dialog.build_context_menu(cell);
        QCOMPARE(action_texts(menu),
            (QStringList {QStringLiteral("View full evidence"), QStringLiteral("Open Article Details"),
                QStringLiteral("Open Article PDF")}));
        // View full evidence opens one more dialog, the fourth caught.
        menu->actions().at(0)->trigger();
        QCOMPARE(catcher.texts.size(), 4);
        // The menu acts on the cell's article 1, not on article 2 selected in the list.
        menu->actions().at(1)->trigger();
        QCOMPARE(f.details, QList<qint64> {1});
        delete menu;

        // Fixed columns and cells without evidence offer and open nothing.
        QVERIFY(!dialog.build_context_menu(dialog.model()->index(trust, 0)));
        // Article 1 has no evidence for Platform governance. A double-click therefore opens
        // nothing, and the menu drops View full evidence but keeps the article actions.
        const int platform = row_of(dialog, QStringLiteral("Platform governance"));
        QMetaObject::invokeMethod(
            dialog.table(), "doubleClicked", Q_ARG(QModelIndex, dialog.model()->index(platform, 4)));
        QCOMPARE(catcher.texts.size(), 4);
        menu = dialog.build_context_menu(dialog.model()->index(platform, 4));
        QCOMPARE(action_texts(menu),
            (QStringList {QStringLiteral("Open Article Details"), QStringLiteral("Open Article PDF")}));
        delete menu;

        // Escape with no build running closes the window.
        QTest::keyClick(dialog.table(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

    void emptyStates_showTheirMessageAndLeaveTheWindowOpen_data()
    {
        QTest::addColumn<int>("situation");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("no visible articles")
            << 0 << int(Prompts::Kind::Information)
            << QStringLiteral("No articles are currently visible to build a Theme Matrix from.");
        // A throwing article provider is reported like an empty one, without its message.
        QTest::newRow("provider throws") << 1 << int(Prompts::Kind::Information)
                                         << QStringLiteral(
                                                "No articles are currently visible to build a Theme Matrix from.");
        // A throwing projection gives a warning that carries the exception text after a blank
        // line.
        QTest::newRow("projection throws") << 2 << int(Prompts::Kind::Warning)
                                           << QStringLiteral("Could not load Theme Matrix data.\n\ndisk I/O error");
        QTest::newRow("nothing converted") << 3 << int(Prompts::Kind::Information)
                                           << QStringLiteral("No suitable article data found to build a Theme Matrix.");
    }
    void emptyStates_showTheirMessageAndLeaveTheWindowOpen()
    {
        QFETCH(int, situation);
        QFETCH(int, kind);
        QFETCH(QString, text);
        Fixture f;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        Prompts::clear();
        ui::EvidenceContext ctx = f.context();
        ThemeMatrixDialog::Projection projection = f.projection();
        // The context's lambdas point at the fixture, so clearing rows here still empties what the
        // provider returns.
        if (situation == 0)
            f.rows.clear();
        if (situation == 1)
            ctx.get_visible_articles = []() -> QList<JournalReview> { throw std::runtime_error("gone"); };
        if (situation == 2)
            projection = [](const QList<JournalReview> &) -> QList<ComponentsRow> {
                throw std::runtime_error("disk I/O error");
            };
        if (situation == 3)
            projection = [](const QList<JournalReview> &) { return QList<ComponentsRow> {}; };
        ThemeMatrixDialog empty(ctx, projection);
        // Each empty state shows exactly one prompt and leaves an empty but open window.
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(int(Prompts::last_shown().kind), kind);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Theme Matrix"));
        QCOMPARE(Prompts::last_shown().text, text);
        QCOMPARE(empty.model()->rowCount(), 0);
        QCOMPARE(card(empty, "themesCard"), QStringLiteral("0"));
        QCOMPARE(card(empty, "mostSharedCard"), QStringLiteral("\u2014"));
        QCOMPARE(card(empty, "richestSourceCard"), QStringLiteral("\u2014"));

        Prompts::clear();
        // Export with no rows ends in the Nothing to export message.
        button(empty, "exportCsvButton")->click();
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("Nothing to export."));
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Export CSV"));
    }

    void exportCsv_writesVisibleRowsAndEveryArticleColumn()
    {
        Fixture f;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        combo(dialog, "occurrenceCombo")->setCurrentIndex(5); // most shared: Institutional theory, Trust
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("themes.csv"));

        Prompts::clear();
        button(dialog, "exportCsvButton")->click(); // cancelled: no file named
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::SaveFile);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Export Theme Matrix to CSV"));
        // The save prompt's text is the suggested file name.
        QCOMPARE(Prompts::last_shown().text, QStringLiteral("theme_matrix.csv"));
        QVERIFY(!QFile::exists(path));

        // A queued name answers the next save prompt.
        Prompts::queue_file_name(path);
        button(dialog, "exportCsvButton")->click();
        // Two prompts in all: the cancelled save prompt and this one. A successful export adds no
        // message.
        QCOMPARE(Prompts::shown().size(), 2); // success shows nothing
        const testing::CsvDocument doc = testing::read_csv_file(path);
        QVERIFY(doc.crlf_records);
        // The header plus the two visible themes. Hidden rows are not written, but every article
        // column is, including article 4's.
        QCOMPARE(doc.rows.size(), 3);
        QCOMPARE(doc.rows.at(0),
            (sl({"Theme", "Articles", "Coverage %", "Origin", "Smith, J.: 2020: A study of trust",
                "Lee, K.: 2021: Safety at work", "Ng, A.: 2019: Resilient firms", "Diaz, M.: 2018: Platforms"})));
        // Coverage is written with one decimal and no percent sign.
        QCOMPARE(doc.rows.at(1).mid(0, 4), (sl({"Institutional theory", "3", "75.0", "Theory"})));
        QCOMPARE(doc.rows.at(2).mid(0, 4), (sl({"Trust", "3", "75.0", "Construct"})));
        QCOMPARE(doc.rows.at(2).size(), 8);
        QCOMPARE(doc.rows.at(2).at(7), QString()); // article 4 has no evidence for Trust
        // An article cell holds that cell's first snippet.
        QCOMPARE(doc.rows.at(2).at(4),
            dialog.model()->evidence_for_cell(row_of(dialog, QStringLiteral("Trust")), 4)->first_snippet);

        Prompts::queue_file_name(dir.path()); // a folder cannot be written as a file
        button(dialog, "exportCsvButton")->click();
        QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
        QCOMPARE(Prompts::last_shown().title, QStringLiteral("Export CSV"));
        QVERIFY(Prompts::last_shown().text.startsWith(QStringLiteral("Could not export Theme Matrix to CSV.\n\n")));
    }

    void columnWidths_articleColumnsStretchOnlyWhenTheyFit()
    {
        Fixture f;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QHeaderView *header = dialog.table()->horizontalHeader();
        // Four articles need 644 + 4 x 220 pixels: more than the table has.
        QCOMPARE(header->sectionSize(0), 360);
        QCOMPARE(header->sectionSize(3), 110);
        // With no room to stretch, article columns stay interactive at 220 pixels each.
        QCOMPARE(header->sectionResizeMode(4), QHeaderView::Interactive);
        QCOMPARE(header->sectionSize(7), 220);

        // One article needs 644 + 220 = 864 pixels, which fits. Its column therefore stretches to
        // fill, and the Theme column stays interactive.
        f.rows = f.rows.mid(0, 1);
        button(dialog, "rebuildButton")->click();
        QVERIFY(dialog.table()->viewport()->width() > 644 + 220);
        QCOMPARE(header->sectionResizeMode(4), QHeaderView::Stretch);
        QCOMPARE(header->sectionResizeMode(0), QHeaderView::Interactive);
    }

    void workerBuildAndSearch_equalTheInlineOnesCellByCell()
    {
        Fixture f;
        // Twenty articles past the worker threshold, so building these rows runs off the GUI
        // thread.
        f.rows = many_rows(ThemeMatrixDialog::WORKER_ARTICLES + 20);
        // Built on a worker from the start, and built at once on this thread.
        ThemeMatrixDialog threaded(f.context(), f.projection());
        QVERIFY(threaded.is_building());
        // This dialog also starts a worker build in its constructor. Once both finish, the raised
        // threshold makes its refresh rebuild inline.
        ThemeMatrixDialog direct(f.context(), f.projection());
        direct.set_worker_articles(std::numeric_limits<int>::max());
        QTRY_VERIFY(!threaded.is_building() && !direct.is_building());
        direct.refresh();
        for (ThemeMatrixDialog *dialog : {&threaded, &direct}) {
            // Both windows get the same size so row heights can be compared.
            dialog->resize(1380, 860);
            dialog->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&threaded));

        // The builder called directly gives the same table.
        QList<ArticleDTO> articles;
        // Runs the conversion and builder directly, with the dialog's snippet length and the
        // alphabetical order of the default sort, to get the table both dialogs must show.
        for (const ComponentsRow &row : std::as_const(f.rows))
            articles.append(theme_article_from_components_row(row, article_from_db_row(row).citation));
        const ThemeMatrix built = build_theme_matrix(articles, {.snippet_max_len = ThemeMatrixDialog::SNIPPET_MAX_LEN});
        ui::ThemeMatrixModel reference;
        reference.set_matrix(clone_theme_matrix(built, theme_rules::sort_themes(built.themes, u"alpha")));
        // Enough themes that the comparison is not trivial.
        QVERIFY(reference.rowCount() > 10);

        const int roles[] = {Qt::DisplayRole, Qt::ToolTipRole, Qt::BackgroundRole, Qt::ForegroundRole, Qt::FontRole,
            Qt::TextAlignmentRole};
        // Returns an empty string when the headers, the cell data under each role and the match
        // spans all agree. Otherwise it names the first difference, so a failing QCOMPARE shows
        // where.
        const auto same_table = [&](const ThemeMatrixModel &shown, const ThemeMatrixModel &expected) {
            if (shown.rowCount() != expected.rowCount() || shown.columnCount() != expected.columnCount())
                return QStringLiteral("size");
            for (int c = 0; c < expected.columnCount(); ++c)
                for (const int role : roles)
                    if (shown.headerData(c, Qt::Horizontal, role) != expected.headerData(c, Qt::Horizontal, role))
                        return QStringLiteral("header %1").arg(c);
            for (int r = 0; r < expected.rowCount(); ++r)
                for (int c = 0; c < expected.columnCount(); ++c) {
                    for (const int role : roles)
                        if (shown.index(r, c).data(role) != expected.index(r, c).data(role))
                            return QStringLiteral("cell %1, %2, role %3").arg(r).arg(c).arg(role);
                    if (shown.cell_match_spans(r, c) != expected.cell_match_spans(r, c))
                        return QStringLiteral("spans %1, %2").arg(r).arg(c);
                }
            return QString();
        };
        // What the window lays out: rows shown and their heights, and the cards.
        const auto layout = [](const ThemeMatrixDialog &dialog) {
            // A hidden row is written as -1, so visibility and height are compared together.
            QStringList out {card(dialog, "themesCard"), card(dialog, "mostSharedCard"),
                card(dialog, "richestSourceCard"), dialog.visible_theme_labels().join(u'|')};
            for (int r = 0; r < dialog.model()->rowCount(); ++r)
                out.append(QString::number(dialog.table()->isRowHidden(r) ? -1 : dialog.table()->rowHeight(r)));
            return out;
        };
        QCOMPARE(same_table(*threaded.model(), reference), QString());
        QCOMPARE(layout(threaded), layout(direct));

        // A search on a worker, then a sort that carries it over to the new
        // order, against the search run directly.
        for (ThemeMatrixDialog *dialog : {&threaded, &direct}) {
            search_edit(*dialog)->setText(QStringLiteral("trust, governance + gap"));
            button(*dialog, "findButton")->click();
        }
        // The threaded dialog runs the search on a worker, while the inline one finishes before
        // click returns.
        QVERIFY(threaded.is_searching());
        QVERIFY(!direct.is_searching());
        QTRY_VERIFY(!threaded.is_searching());
        reference.apply_concept_search(QStringLiteral("trust, governance + gap"));
        QCOMPARE(same_table(*threaded.model(), reference), QString());
        QCOMPARE(layout(threaded), layout(direct));
        // The search must hide some rows, or the comparison would prove nothing.
        QVERIFY(threaded.visible_theme_labels().size() < reference.rowCount());

        for (ThemeMatrixDialog *dialog : {&threaded, &direct})
            combo(*dialog, "sortCombo")->setCurrentIndex(1); // most frequent first
        // Changing the sort reapplies the current search at once, with no worker search left
        // pending.
        QVERIFY(!threaded.is_searching());
        reference.set_matrix(clone_theme_matrix(built, theme_rules::sort_themes(built.themes, u"most_freq")));
        reference.apply_concept_search(QStringLiteral("trust, governance + gap"));
        QCOMPARE(same_table(*threaded.model(), reference), QString());
        QCOMPARE(layout(threaded), layout(direct));

        // The same CSV.
        QTemporaryDir dir;
        QStringList files;
        for (ThemeMatrixDialog *dialog : {&threaded, &direct}) {
            files.append(dir.filePath(QString::number(files.size()) + QStringLiteral(".csv")));
            // Each export takes the next queued name, 0.csv and then 1.csv.
            Prompts::queue_file_name(files.last());
            button(*dialog, "exportCsvButton")->click();
        }
        QFile a(files.at(0));
        QFile b(files.at(1));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        const QByteArray csv = a.readAll();
        // More than a few lines, so equal files show more than a header.
        QVERIFY(csv.count('\n') > 3);
        QCOMPARE(csv, b.readAll());
    }

    // Cancel and Escape stop the build and keep the window open; a close event stops it and closes
    // the window.
    void duringABuild_windowAnswersAndKeepsTheLastMatrix_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Cancel button") << QStringLiteral("cancel") << false;
        QTest::newRow("Escape") << QStringLiteral("escape") << false;
        QTest::newRow("close event") << QStringLiteral("close") << true;
    }
    void duringABuild_windowAnswersAndKeepsTheLastMatrix()
    {
        QFETCH(QString, action);
        QFETCH(bool, closes);
        Fixture f;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QStringList before = dialog.visible_theme_labels();
        QCOMPARE(before, ALPHA);

        // The build is still running when the action comes, since no event
        // has been handled since it started.
        f.rows = many_rows(2000);
        // Threshold 0 sends every build to a worker, and delay 0 shows the progress at once.
        dialog.set_worker_articles(0);
        dialog.set_progress_delay(0);
        dialog.refresh();
        // No event has been handled since refresh, so the worker's result cannot have arrived yet.
        QVERIFY(dialog.is_building());
        QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("buildProgress"))->isVisible());
        const QString progress = label(dialog, "buildProgressLabel");
        // The count uses group separators, and the bar's maximum is the article count.
        QVERIFY2(QRegularExpression(QStringLiteral("^Reading [0-9,]+ of 2,000 articles…$")).match(progress).hasMatch(),
            qPrintable(progress));
        QCOMPARE(dialog.findChild<QProgressBar *>(QStringLiteral("buildProgressBar"))->maximum(), 2000);
        QVERIFY(!button(dialog, "rebuildButton")->isEnabled());
        QVERIFY(!search_edit(dialog)->isEnabled());
        QVERIFY(!combo(dialog, "sortCombo")->isEnabled());
        // The old matrix stays on screen while the new one builds.
        QCOMPARE(dialog.visible_theme_labels(), before);

        if (action == QStringLiteral("cancel"))
            QTest::mouseClick(button(dialog, "cancelBuildButton"), Qt::LeftButton);
        else if (action == QStringLiteral("escape"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QCOMPARE(dialog.isVisible(), !closes);
        QVERIFY(!dialog.is_building());
        QVERIFY(!dialog.findChild<QWidget *>(QStringLiteral("buildProgress"))->isVisible());
        QVERIFY(button(dialog, "rebuildButton")->isEnabled());
        // The worker stops; its late result is dropped.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(dialog.visible_theme_labels(), before);
        QCOMPARE(card(dialog, "themesCard"), QStringLiteral("8"));
        QVERIFY(Prompts::shown().isEmpty());
        if (!closes) {
            // Escape without a build closes the window as before.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
        }
    }

    void delegate_paintsMatchesOnYellow()
    {
        Fixture f;
        ThemeMatrixDialog dialog(f.context(), f.projection());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        search_edit(dialog)->setText(QStringLiteral("institutional"));
        button(dialog, "findButton")->click();
        // Grabs the painted viewport and scans it for a pixel in the highlight colour.
        QImage image = dialog.table()->viewport()->grab().toImage();
        bool yellow = false;
        for (int y = 0; y < image.height() && !yellow; ++y)
            for (int x = 0; x < image.width() && !yellow; ++x)
                yellow = image.pixelColor(x, y) == QColor(0xff, 0xf5, 0x9d);
        QVERIFY(yellow);
    }
};

// QTEST_MAIN builds the QApplication; the moc include compiles the Q_OBJECT test class declared in
// this file.
QTEST_MAIN(TestThemeMatrixDialog)
#include "tst_theme_matrix_dialog.moc"
