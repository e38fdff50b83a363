/*
 * Tests LibraryView, which keeps the loaded records and a visible list derived from them. The
 * visible list depends on a flagged-only switch, a text filter and a sort key. Most tests load
 * small_library, change one of these settings, and compare the ids of visible_records in display
 * order. Other tests cover the text normalisation and search text behind the filter, the
 * two-thread scan used for large lists, and flag edits on visible rows. They also check that
 * rows_about_to_reset and rows_reset bracket every change of the visible rows.
 */
#include "library/library_view.h"
#include "record_fixtures.h"
#include "util/text.h"

#include <QSignalSpy>
#include <QTest>

using namespace pelorin;
using testing::make_record;

namespace {

// This collects the visible ids in display order, the form every ordering check compares against.
QList<qint64> shown_ids(const LibraryView &view)
{
    QList<qint64> ids;
    for (const JournalReview &record : view.visible_records())
        ids.append(record.id);
    return ids;
}

// Ids 1..4, loaded newest first: 4, 3, 2, 1.
QList<JournalReview> small_library()
{
    // Records 2 and 3 are the flagged ones (the last make_record argument). The mixed case and
    // white space in this summary feed the "white space collapsed" filter row.
    JournalReview withSummary
        = make_record(2, QStringLiteral("Trust in Teams"), QStringLiteral("Lee, Ann"), QStringLiteral("2019"), true);
    withSummary.summary = QStringLiteral("A study of   remote\tWORK.");
    return {
        make_record(1, QStringLiteral("Éclair studies"), QStringLiteral("Zhou, Min"), QStringLiteral("2021")),
        withSummary,
        make_record(3, QStringLiteral("straße a"), QStringLiteral("brown, Bo"), QStringLiteral("2005"), true),
        make_record(4, QStringLiteral("Strasse b"), QStringLiteral("Adams, Cy"), QStringLiteral("2010")),
    };
}

} // namespace

class TestLibraryView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Flagged-only is switched on before loading to show that set_records turns it off again.
    // find_record looks records up by id among the loaded ones, and 99 was never loaded.
    void set_records_showsAllNewestFirst()
    {
        LibraryView view;
        view.set_flagged_only(true);
        view.set_records(small_library());
        QCOMPARE(shown_ids(view), (QList<qint64> {4, 3, 2, 1}));
        QVERIFY(!view.flagged_only());
        QVERIFY(view.find_record(2));
        QVERIFY(!view.find_record(99));
    }

    void filter_data()
    {
        // The base column is apply_filter's return value: how many rows the filter ran over. That
        // is 4 with all rows and 2 when only the flagged ids 3 and 2 are searched.
        QTest::addColumn<bool>("flaggedOnly");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::addColumn<qsizetype>("base");

        QTest::newRow("empty query shows all") << false << QString() << QList<qint64> {4, 3, 2, 1} << qsizetype(4);
        QTest::newRow("blank query shows all")
            << false << QStringLiteral("  \t ") << QList<qint64> {4, 3, 2, 1} << qsizetype(4);
        QTest::newRow("case folded to lower") << false << QStringLiteral("TRUST") << QList<qint64> {2} << qsizetype(4);
        // The query and record 2's summary "A study of   remote\tWORK." both fold to single spaces
        // and lower case, so "remote work" is found.
        QTest::newRow("white space collapsed")
            << false << QStringLiteral(" remote   work ") << QList<qint64> {2} << qsizetype(4);
        QTest::newRow("non-ASCII text") << false << QStringLiteral("éclair") << QList<qint64> {1} << qsizetype(4);
        // "2010" is record 4's year, not a word of its title, so the year field is part of the
        // searched text.
        QTest::newRow("matches across fields") << false << QStringLiteral("2010") << QList<qint64> {4} << qsizetype(4);
        QTest::newRow("no match") << false << QStringLiteral("absent") << QList<qint64> {} << qsizetype(4);
        QTest::newRow("flagged base") << true << QString() << QList<qint64> {3, 2} << qsizetype(2);
        // "stra" also matches the unflagged "Strasse b" (id 4), which the flagged base leaves out,
        // so only id 3 remains.
        QTest::newRow("flagged base filtered") << true << QStringLiteral("stra") << QList<qint64> {3} << qsizetype(2);
    }

    void filter()
    {
        QFETCH(bool, flaggedOnly);
        QFETCH(QString, query);
        QFETCH(QList<qint64>, expected);
        QFETCH(qsizetype, base);

        LibraryView view;
        view.set_records(small_library());
        // Flagged-only is set after set_records, since loading switches it off.
        view.set_flagged_only(flaggedOnly);
        QCOMPARE(view.apply_filter(query), base);
        QCOMPARE(shown_ids(view), expected);
    }

    void normalise_data()
    {
        // Each expected value is full Unicode lower case with every run of white space, including
        // no-break and em spaces, made one space and trimmed at both ends.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ASCII, runs of white space")
            << QStringLiteral("  Social \t\n Capital  ") << QStringLiteral("social capital");
        QTest::newRow("final sigma") << QStringLiteral("ΟΔΟΣ") << QStringLiteral("οδος");
        // A sigma at the end of a word becomes the final form and one inside a word the medial
        // form; in "ΣΣ" only the second sigma ends the word.
        QTest::newRow("sigma inside and at word ends")
            << QStringLiteral("ΣΟΦΙΑ ΟΔΟΣ, ΣΣ") << QStringLiteral("σοφια οδος, σς");
        QTest::newRow("lone capital sigma") << QStringLiteral("Σ") << QStringLiteral("σ");
        QTest::newRow("dotted capital I")
            << QStringLiteral("İSTANBUL") << QString(QStringLiteral("i") + QChar(0x0307) + QStringLiteral("stanbul"));
        QTest::newRow("no Turkish dotless rule") << QStringLiteral("ISPARTA") << QStringLiteral("isparta");
        QTest::newRow("capital sharp s") << QStringLiteral("STRAẞE") << QStringLiteral("straße");
        QTest::newRow("Unicode spaces") << QString(QChar(0x00A0) + QStringLiteral("A") + QChar(0x2003)
            + QStringLiteral("B")) << QStringLiteral("a b");
        // This character lies outside the Basic Multilingual Plane, so it is stored as a surrogate
        // pair and must be lower-cased as one character.
        QTest::newRow("beyond the BMP") << QStringLiteral("𐐀 X") << QStringLiteral("𐐨 x");
        QTest::newRow("only white space") << QStringLiteral(" \t ") << QString();
    }

    void normalise()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(text::normalise_search_text(value), expected);
        // The one-pass UTF-8 search text gives the same as the plain one.
        JournalReview record = make_record(1, value, QStringLiteral("  Lee  "));
        record.summary = value;
        record.key_findings = QStringLiteral(" ");
        // The prefix checks that append_search_blob_utf8 keeps the bytes already there and adds
        // nothing between them and the new text.
        QByteArray blob("prefix");
        LibraryView::append_search_blob_utf8(record, blob);
        QCOMPARE(blob, QByteArray("prefix") + LibraryView::build_search_blob(record).toUtf8());
        // The search text joins the non-blank fields with one space, and the blank key_findings
        // adds nothing. For example, "  Social \t\n Capital  " gives "social capital lee social
        // capital". A value that folds to nothing leaves only "lee".
        QCOMPARE(LibraryView::build_search_blob(record),
            expected.isEmpty() ? QStringLiteral("lee") : expected + QStringLiteral(" lee ") + expected);
    }

    void filter_recordWithoutIdIsMatchedFromItsFields()
    {
        LibraryView view;
        // The record with id 0 still gets its own row and is matched from its title, while "Saved"
        // (id 5) fails the query.
        view.set_records({make_record(0, QStringLiteral("Unsaved Draft")), make_record(5, QStringLiteral("Saved"))});
        view.apply_filter(QStringLiteral("draft"));
        QCOMPARE(shown_ids(view), (QList<qint64> {0}));
    }

    void filter_largeLibrary_data()
    {
        QTest::addColumn<bool>("flaggedOnly");
        QTest::newRow("all") << false;
        QTest::newRow("flagged only") << true;
    }

    // Large enough for the two-thread scan: the result keeps row order and
    // equals a plain scan.
    void filter_largeLibrary()
    {
        QFETCH(bool, flaggedOnly);
        // Three times the threshold makes sure the parallel path runs. Records are built from id
        // count down to 1. Every seventh title says "Needle", and every even id is flagged.
        const qsizetype count = LibraryView::PARALLEL_SCAN_MIN_ROWS * 3;
        QList<JournalReview> records;
        records.reserve(count);
        QList<qint64> expected;
        for (qsizetype i = count; i >= 1; --i) {
            const bool hit = i % 7 == 0;
            const bool flagged = i % 2 == 0;
            records.append(make_record(
                i, hit ? QStringLiteral("Needle %1").arg(i) : QStringLiteral("Hay %1").arg(i), {}, {}, flagged));
            // expected is filled in the same descending order as the rows. With 30 rows it would
            // be 28, 21, 14, 7, or 28, 14 when only flagged rows count. Matching it shows the
            // parts of the scan are joined in row order.
            if (hit && (!flaggedOnly || flagged))
                expected.append(i);
        }
        LibraryView view;
        view.set_records(records);
        view.set_flagged_only(flaggedOnly);
        const qsizetype base = view.apply_filter(QStringLiteral("NEEDLE"));
        // The even ids from 1 to count number count / 2, and that is the flagged base.
        QCOMPARE(base, flaggedOnly ? count / 2 : count);
        QCOMPARE(shown_ids(view), expected);
    }

    void sort_data()
    {
        // The keys are applied in sequence. Repeating the last key flips the order to descending,
        // and a different key starts ascending again.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QList<qint64>>("expected");

        const int title = int(LibraryView::SortKey::Title);
        const int authors = int(LibraryView::SortKey::Authors);
        const int year = int(LibraryView::SortKey::Year);
        // Fully folded, "straße a" sorts before "Strasse b".
        QTest::newRow("title ascending, case folded") << QList<int> {title} << QList<qint64> {3, 4, 2, 1};
        QTest::newRow("title twice is descending") << QList<int> {title, title} << QList<qint64> {1, 2, 4, 3};
        // Adams, brown, Lee, Zhou: the lower-case "brown" sits between Adams and Lee, so authors
        // are compared without regard to case.
        QTest::newRow("authors ascending") << QList<int> {authors} << QList<qint64> {4, 3, 2, 1};
        // The years are 2005 (3), 2010 (4), 2019 (2) and 2021 (1).
        QTest::newRow("year ascending") << QList<int> {year} << QList<qint64> {3, 4, 2, 1};
        // Year, then year again (descending), then authors, which starts ascending again at 4, 3,
        // 2, 1.
        QTest::newRow("new key starts ascending") << QList<int> {year, year, authors} << QList<qint64> {4, 3, 2, 1};
    }

    void sort()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QList<qint64>, expected);

        LibraryView view;
        view.set_records(small_library());
        for (const int key : keys)
            view.sort_by(static_cast<LibraryView::SortKey>(key));
        QCOMPARE(shown_ids(view), expected);
        // last_sort_key holds the key of the most recent sort_by call.
        QCOMPARE(int(view.last_sort_key()), keys.last());
    }

    void sort_keepsTheFilteredRowsOnly()
    {
        LibraryView view;
        view.set_records(small_library());
        // "stra" keeps ids 3 and 4, and sorting by year then orders only those two, 2005 before
        // 2010.
        view.apply_filter(QStringLiteral("stra"));
        view.sort_by(LibraryView::SortKey::Year);
        QCOMPARE(shown_ids(view), (QList<qint64> {3, 4}));
    }

    void readingList_unflagLeavesTheViewWhenNoneIsLeft()
    {
        LibraryView view;
        view.set_records(small_library());
        view.set_flagged_only(true);
        view.show_flagged();
        QCOMPARE(shown_ids(view), (QList<qint64> {3, 2}));

        QSignalSpy flagSpy(&view, &LibraryView::row_flag_changed);
        // Row 0 of the flagged view is id 3. Clearing its flag emits row_flag_changed once and
        // keeps the row in view until the flagged rows are rebuilt.
        view.set_row_flag(0, false);
        QCOMPARE(flagSpy.count(), 1);
        QCOMPARE(shown_ids(view), (QList<qint64> {3, 2})); // the flag, not the rows, changed
        QVERIFY(!view.visible_records().at(0).is_flagged());
        // While id 2 is still flagged, show_flagged_or_leave rebuilds the view, returns false and
        // stays in flagged-only mode.
        QVERIFY(!view.show_flagged_or_leave());
        QCOMPARE(shown_ids(view), (QList<qint64> {2}));
        QVERIFY(view.flagged_only());

        // Row 0 is now id 2, the last flagged record. Clearing it makes show_flagged_or_leave
        // return true and switch flagged-only off.
        view.set_row_flag(0, false);
        QVERIFY(view.show_flagged_or_leave());
        QVERIFY(!view.flagged_only());
        QVERIFY(!view.any_flagged());
    }

    void readingList_clearAllFlags()
    {
        LibraryView view;
        view.set_records(small_library());
        QVERIFY(view.any_flagged());
        QCOMPARE(view.visible_records().size(), 4);
        // The view is not flagged-only here, so all four records stay visible and each loses its
        // flag.
        view.clear_all_flags();
        QVERIFY(!view.any_flagged());
        for (const JournalReview &record : view.visible_records())
            QVERIFY(!record.is_flagged());
    }

    void setRowFlag_outOfRangeIsIgnored()
    {
        LibraryView view;
        view.set_records(small_library());
        QSignalSpy spy(&view, &LibraryView::row_flag_changed);
        view.set_row_flag(-1, true);
        // Both -1 and 4, one past the last of four rows, are ignored without a signal.
        view.set_row_flag(4, true);
        QCOMPARE(spy.count(), 0);
    }

    // A model must see the old rows while it is told the reset begins and the
    // new rows once it ends.
    void rowChanges_areAnnouncedAroundTheChange()
    {
        LibraryView view;
        view.set_records(small_library());
        QList<qsizetype> before;
        QList<qsizetype> after;
        // Row counts taken at each announcement: 4 before the "trust" filter leaves 1. show_all
        // goes from 1 back to 4, and loading the empty list goes from 4 to 0.
        connect(&view, &LibraryView::rows_about_to_reset, this, [&] { before.append(view.row_count()); });
        connect(&view, &LibraryView::rows_reset, this, [&] { after.append(view.row_count()); });
        view.apply_filter(QStringLiteral("trust"));
        view.show_all();
        view.set_records({});
        QCOMPARE(before, (QList<qsizetype> {4, 1, 4}));
        QCOMPARE(after, (QList<qsizetype> {1, 4, 0}));
    }
};

QTEST_GUILESS_MAIN(TestLibraryView)
#include "tst_library_view.moc"
