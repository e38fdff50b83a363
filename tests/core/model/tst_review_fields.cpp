#include "model/article.h"

#include <QTest>

using namespace pelorin;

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
            QCOMPARE(find_review_field(field.key), &field);
        }
    }

    void nullStaysApartFromEmpty_data()
    {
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
