/*
 * Tests the review field table and the key-based access it gives to JournalReview. It checks the
 * table's order against REVIEW_KEYS, reading through field, writing through set_field, and null
 * handling through optional_field. It also covers the role queries that pick subsets of the table.
 * keyed_record sets every text member to its own key, so a read that returns a key shows which
 * member it reached.
 */
#include "model/article.h"

#include <QTest>

using namespace pelorin;
using namespace Qt::StringLiterals;

namespace {

// Every text field set to its own key, so a read shows which member it hit.
JournalReview keyed_record()
{
    JournalReview record;
    record.title = QStringLiteral("title");
    record.authors = QStringLiteral("authors");
    record.year = QStringLiteral("year");
    record.journal = QStringLiteral("journal");
    record.reference = QStringLiteral("reference");
    record.summary = QStringLiteral("summary");
    record.identified_research_gaps = QStringLiteral("identified_research_gaps");
    record.research_problem = QStringLiteral("research_problem");
    record.theories_frameworks = QStringLiteral("theories_frameworks");
    record.key_constructs_concepts = QStringLiteral("key_constructs_concepts");
    record.methodology = QStringLiteral("methodology");
    record.key_findings = QStringLiteral("key_findings");
    record.pdf_path = QStringLiteral("pdf_path");
    record.pdf_sha256 = QStringLiteral("pdf_sha256");
    return record;
}

} // namespace

class TestReviewFields : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void table_startsWithTheReviewKeysInOrder()
    {
        const QList<ReviewField> &fields = review_fields();
        // The table holds REVIEW_KEYS at the same indices, followed by exactly two more entries,
        // and each REVIEW_KEYS entry has a non-empty label.
        QCOMPARE(fields.size(), REVIEW_KEYS.size() + 2);
        for (qsizetype i = 0; i < REVIEW_KEYS.size(); ++i) {
            QCOMPARE(fields.at(i).key, REVIEW_KEYS.at(i));
            QVERIFY(!fields.at(i).label.isEmpty());
        }
    }

    // Each key reads its own member, and only that one.
    void everyKeyReadsItsMember()
    {
        const JournalReview record = keyed_record();
        for (const ReviewField &field : review_fields()) {
            QCOMPARE(record.field(field.key), field.key);
            // find_review_field returns a pointer into the same table, so its address equals that
            // of the loop's element.
            QCOMPARE(find_review_field(field.key), &field);
        }
    }

    // Each key writes its own member, and only that one; null stays null
    // where the column allows it.
    void everyKeyWritesItsMember()
    {
        for (const ReviewField &field : review_fields()) {
            JournalReview record;
            // A fresh record per key shows the write touches only that member; every other key
            // still reads empty.
            QVERIFY(record.set_field(field.key, field.key));
            for (const ReviewField &other : review_fields())
                QCOMPARE(record.field(other.key), other.key == field.key ? field.key : QString());
            QVERIFY(record.set_field(field.key, std::nullopt));
            const bool not_null = field.key == u"title" || field.key == u"authors";
            // Writing nullopt leaves title and authors as present empty strings; each other key
            // reads back as nullopt.
            QCOMPARE(record.optional_field(field.key), not_null ? std::optional<QString>(QString()) : std::nullopt);
        }
        JournalReview record;
        // "flagged" is not a table key, so set_field refuses it and returns false.
        QVERIFY(!record.set_field(u"flagged", u"x"_s));
    }

    void roles_listTheirFieldsInOrder()
    {
        // The Searchable role lists exactly REVIEW_KEYS, in the same order.
        QCOMPARE(review_keys_with(FieldRole::Searchable), REVIEW_KEYS);
        QStringList details;
        for (const ReviewField *field : review_fields_with(FieldRole::Details))
            details.append(field->short_label);
        QCOMPARE(details,
            QStringList({u"Title"_s, u"Reference"_s, u"Summary"_s, u"Research gap"_s, u"Research problem"_s,
                u"Theories / Frameworks"_s, u"Key Constructs / Concepts"_s, u"Methodology"_s, u"Key findings"_s}));
        QStringList note;
        for (const ReviewField *field : export_note_fields())
            note.append(field->key);
        // The export note lists its fields in this order, with journal placed between methodology
        // and key_findings.
        QCOMPARE(note,
            QStringList({u"identified_research_gaps"_s, u"research_problem"_s, u"theories_frameworks"_s,
                u"key_constructs_concepts"_s, u"methodology"_s, u"journal"_s, u"key_findings"_s}));
    }

    void nullStaysApartFromEmpty_data()
    {
        // For a default record, optional_field has a value only for title. Lookups are
        // case-sensitive, and unknown or empty keys give nullopt, while field returns an empty
        // string in every case.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("present");
        QTest::newRow("title is never null") << QStringLiteral("title") << true;
        QTest::newRow("unset year is null") << QStringLiteral("year") << false;
        QTest::newRow("unknown key") << QStringLiteral("flagged") << false;
        QTest::newRow("key in other case") << QStringLiteral("Title") << false;
        QTest::newRow("empty key") << QString() << false;
    }

    void nullStaysApartFromEmpty()
    {
        QFETCH(QString, key);
        QFETCH(bool, present);
        const JournalReview record;
        QCOMPARE(record.optional_field(key).has_value(), present);
        QCOMPARE(record.field(key), QString());
    }
};

QTEST_GUILESS_MAIN(TestReviewFields)
#include "tst_review_fields.moc"
