/*
 * Checks the CSV writer: csv::escape_field's quoting and its guard against spreadsheet formulas,
 * csv::to_csv's byte layout, and csv::write_csv_file replacing a file or throwing. Round trips go
 * through testing::read_csv and testing::parse_csv from the test reader, which stand for how a
 * spreadsheet reads the text back.
 */
#include "csv_reader.h"
#include "util/csv_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pelorin;

class TestCsvWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void awkwardValue_survivesARoundTrip_data();
    void awkwardValue_survivesARoundTrip();
    void document_isUtf8WithoutByteOrderMarkAndCrlfRecords();
    void writeFile_replacesTheFileAndReportsAFailure();
};

void TestCsvWriter::awkwardValue_survivesARoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("field"); // as written
    QTest::addColumn<QString>("read"); // as a spreadsheet reads it back

    // Each row names the value, the field escape_field must write, and what reading it back
    // yields.
    const auto row = [](const char *name, const QString &value, const QString &field, const QString &read) {
        QTest::newRow(name) << value << field << read;
    };
    row("plain", QStringLiteral("Theory"), QStringLiteral("Theory"), QStringLiteral("Theory"));
    row("empty", QString(), QString(), QString());
    row("number", QStringLiteral("12"), QStringLiteral("12"), QStringLiteral("12"));
    // Commas, quotes and line breaks force quoting, with inner quotes doubled.
    row("comma", QStringLiteral("a, b"), QStringLiteral("\"a, b\""), QStringLiteral("a, b"));
    row("quote", QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\""), QStringLiteral("say \"hi\""));
    row("line feed", QStringLiteral("one\ntwo"), QStringLiteral("\"one\ntwo\""), QStringLiteral("one\ntwo"));
    row("crlf", QStringLiteral("one\r\ntwo"), QStringLiteral("\"one\r\ntwo\""), QStringLiteral("one\r\ntwo"));
    // A value starting with =, +, -, @ or a tab gets a leading apostrophe, which stays in the
    // value read back.
    row("formula =", QStringLiteral("=SUM(A1)"), QStringLiteral("'=SUM(A1)"), QStringLiteral("'=SUM(A1)"));
    row("formula +", QStringLiteral("+A1"), QStringLiteral("'+A1"), QStringLiteral("'+A1"));
    row("formula -", QStringLiteral("-2+3"), QStringLiteral("'-2+3"), QStringLiteral("'-2+3"));
    row("formula - of a cell", QStringLiteral("-A1"), QStringLiteral("'-A1"), QStringLiteral("'-A1"));
    // Text that reads in full as a signed number is left alone, while "-", "-A1" and "-1;=A1" are
    // prefixed because they are not numbers as a whole.
    row("negative number", QStringLiteral("-0.35"), QStringLiteral("-0.35"), QStringLiteral("-0.35"));
    row("signed number", QStringLiteral("+12"), QStringLiteral("+12"), QStringLiteral("+12"));
    row("number with exponent", QStringLiteral("-1.5e-3"), QStringLiteral("-1.5e-3"), QStringLiteral("-1.5e-3"));
    row("sign only", QStringLiteral("-"), QStringLiteral("'-"), QStringLiteral("'-"));
    row("number then formula", QStringLiteral("-1;=A1"), QStringLiteral("'-1;=A1"), QStringLiteral("'-1;=A1"));
    row("formula @", QStringLiteral("@cmd"), QStringLiteral("'@cmd"), QStringLiteral("'@cmd"));
    // The apostrophe is added before quoting, so it sits inside the quotes.
    row("formula with comma", QStringLiteral("=A1,B1"), QStringLiteral("\"'=A1,B1\""), QStringLiteral("'=A1,B1"));
    row("leading tab", QStringLiteral("\tx"), QStringLiteral("'\tx"), QStringLiteral("'\tx"));
    row("inner equals", QStringLiteral("a=b"), QStringLiteral("a=b"), QStringLiteral("a=b"));
    row("non-ASCII", QStringLiteral("Müller – 東京 ✓"), QStringLiteral("Müller – 東京 ✓"),
        QStringLiteral("Müller – 東京 ✓"));
}

void TestCsvWriter::awkwardValue_survivesARoundTrip()
{
    QFETCH(QString, value);
    QFETCH(QString, field);
    QFETCH(QString, read);
    QCOMPARE(csv::escape_field(value), field);

    // Between two neighbours, so that a quoting fault shifts the columns.
    const QList<QStringList> rows = {{QStringLiteral("left"), value, QStringLiteral("right")}};
    // to_csv takes rows of fields, and the reader must give back exactly one record.
    const QList<QStringList> back = testing::read_csv(csv::to_csv(rows));
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first(), (QStringList {QStringLiteral("left"), read, QStringLiteral("right")}));
}

void TestCsvWriter::document_isUtf8WithoutByteOrderMarkAndCrlfRecords()
{
    const QByteArray bytes
        = csv::to_csv({{QStringLiteral("a"), QStringLiteral("é")}, {QString(), QStringLiteral("2")}});
    // Every record ends in CRLF, the last one too, and an empty field writes nothing before its
    // comma.
    QCOMPARE(bytes, QByteArray("a,\xC3\xA9\r\n,2\r\n"));
    QVERIFY(!testing::parse_csv(bytes).byte_order_mark);
    // No rows give no bytes at all.
    QCOMPARE(csv::to_csv({}), QByteArray());
}

void TestCsvWriter::writeFile_replacesTheFileAndReportsAFailure()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    // Writing once first makes the second write replace an existing file; the read-back must equal
    // the new rows with nothing of "old" left.
    csv::write_csv_file(path, {{QStringLiteral("old")}});
    const QList<QStringList> rows
        = {{QStringLiteral("Theory"), QStringLiteral("Survey")}, {QStringLiteral("TAM"), QStringLiteral("3")}};
    csv::write_csv_file(path, rows);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(testing::read_csv(file.readAll()), rows);
    file.close();

    // A folder where the file should be: the write fails with a reason.
    const QString blocked = dir.filePath(QStringLiteral("blocked.csv"));
    QVERIFY(QDir().mkpath(blocked));
    bool threw = false;
    try {
        csv::write_csv_file(blocked, rows);
    } catch (const std::runtime_error &error) {
        threw = true;
        // The thrown error must carry a non-empty reason.
        QVERIFY(!QString::fromUtf8(error.what()).isEmpty());
    }
    QVERIFY(threw);
}

QTEST_GUILESS_MAIN(TestCsvWriter)
#include "tst_csv_writer.moc"
