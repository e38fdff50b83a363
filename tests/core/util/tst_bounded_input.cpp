#include "util/bounded_json.h"
#include "util/data_file.h"
#include "util/doi.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pelorin;

class TestBoundedInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boundedJson_limitsNestingNotSize_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("tooDeep");
        QTest::newRow("flat array") << QByteArray(R"(["a", 1, {"b": [true]}])") << false;
        QTest::newRow("exactly the limit") << QByteArray(256, '[') + QByteArray(256, ']') << false;
        QTest::newRow("one past the limit") << QByteArray(257, '[') + QByteArray(257, ']') << true;
        QTest::newRow("a million levels") << QByteArray(1000000, '[') + QByteArray(1000000, ']') << true;
        QTest::newRow("a million unclosed levels") << QByteArray(1000000, '[') << true;
        QByteArray objects;
        for (int i = 0; i < 200000; ++i)
            objects += "{\"k\":";
        QTest::newRow("200,000 unclosed objects") << objects << true;
    }

    void boundedJson_limitsNestingNotSize()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, tooDeep);
        if (tooDeep) {
            QVERIFY_THROWS_EXCEPTION(JsonTooDeepError, parse_json_bounded(text.constBegin(), text.constEnd()));
            return;
        }
        const nlohmann::json value = parse_json_bounded(text.constBegin(), text.constEnd());
        QVERIFY(value.is_array());
        // Serialising what was accepted stays within the stack.
        QVERIFY(!value.dump().empty());
    }

    void boundedJson_malformedTextIsAParseError()
    {
        const QByteArray text("[\"a\",");
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, parse_json_bounded(text.constBegin(), text.constEnd()));
        // Many entries are fine: only depth is bounded.
        QByteArray many = "[";
        for (int i = 0; i < 20000; ++i)
            many += (i ? ",\"" : "\"") + QByteArray::number(i) + '"';
        many += ']';
        QCOMPARE(parse_json_bounded(many.constBegin(), many.constEnd()).size(), size_t(20000));
    }

    void readDataFile_refusesFilesOverTheLimit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
        file.close();
        QCOMPARE(read_data_file(path, 1000).size(), 1000);
        try {
            read_data_file(path, 999);
            QFAIL("a file over the limit was read");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QByteArray(e.what()).contains("too large"), e.what());
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, read_data_file(dir.filePath(QStringLiteral("missing")), 10));
    }

    void placeholderDoi_isToldFromRealDois_data()
    {
        QTest::addColumn<QString>("doi");
        QTest::addColumn<bool>("placeholder");
        const auto row
            = [](const char *doi, bool placeholder) { QTest::newRow(doi) << QString::fromUtf8(doi) << placeholder; };
        // Template placeholders.
        row("10.1145/nnnnnnn.nnnnnnn", true);
        row("10.1145/NNNNNNN.NNNNNNN", true);
        row("10.3934/math.2025xxx", true);
        row("10.1145/3xxxxxx.3xxxxxx", true);
        row("10.1000/xxxx-xxxx", true);
        row("10.1016/j.xxx.2020.01.001", true);
        row("10.5555/XX", true);
        // Real identifiers, including single check letters and letters in words.
        row("10.1016/j.jvb.2019.103376", false);
        row("10.1111/j.1468-2370.2007.00210.x", false);
        row("10.1037/0003-066x.55.1.68", false);
        row("10.1002/(sici)1099-1379(199908)20:5", false);
        row("10.1016/j.annals.2019.102750", false);
        row("10.1093/nar/gkx1095", false);
        row("10.1007/s11135-005-8081-8", false);
        row("10.18637/jss.v067.i01", false);
        row("10.1371/journal.pone.0351058", false);
        row("10.1145/1122445.1122456", false);
        row("10.xxxx", false);
        row("", false);
    }

    void placeholderDoi_isToldFromRealDois()
    {
        QFETCH(QString, doi);
        QFETCH(bool, placeholder);
        QCOMPARE(is_placeholder_doi(doi), placeholder);
    }
};

QTEST_GUILESS_MAIN(TestBoundedInput)
#include "tst_bounded_input.moc"
