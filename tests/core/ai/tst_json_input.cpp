// Parsing JSON from outside: nesting bounded without recursion, and numbers
// that do not fit a double or 64 bits kept as their digits.

#include "ai/json_input.h"

#include <QTest>

#include <string>

using namespace pelorin;

class TestJsonInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nesting_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");
        const auto nested = [](int depth) {
            QByteArray text(depth, '[');
            text.append("\"x\"");
            text.append(QByteArray(depth, ']'));
            return text;
        };
        QTest::newRow("at the limit") << nested(json_input::MAX_DEPTH) << false;
        QTest::newRow("one past the limit") << nested(json_input::MAX_DEPTH + 1) << true;
        QTest::newRow("objects past the limit") << []() -> QByteArray {
            QByteArray text;
            for (int i = 0; i <= json_input::MAX_DEPTH; ++i)
                text += "{\"a\":";
            return text + "1" + QByteArray(json_input::MAX_DEPTH + 1, '}');
        }() << true;
        QTest::newRow("a million levels, unbalanced") << QByteArray(1000000, '[') << true;
        QTest::newRow("brackets inside strings do not count")
            << QByteArray("{\"a\":\"" + QByteArray(5000, '[') + "\\\"" + QByteArray(5000, '{') + "\"}") << false;
        QTest::newRow("closing brackets free depth again") << QByteArray("[")
                                                                  .append(nested(json_input::MAX_DEPTH - 1))
                                                                  .append(',')
                                                                  .append(nested(json_input::MAX_DEPTH - 1))
                                                                  .append(']')
                                                           << false;
    }

    void nesting()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        const std::string_view view(text.constData(), std::size_t(text.size()));
        bool threw = false;
        try {
            json_input::prepare(view);
        } catch (const json_input::NestingError &e) {
            threw = true;
            QVERIFY(std::string(e.what()).find("nesting deeper than 100 levels") != std::string::npos);
        }
        QCOMPARE(threw, refused);
        QCOMPARE(json_input::parse_or_discard(view).is_discarded(), refused || text.endsWith('['));
    }

    void numbers_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QByteArray>("dumped"); // the value as nlohmann writes it back
        const QByteArray digits400 = "1" + QByteArray(399, '2');
        QTest::newRow("beyond a double") << QByteArray("1e400") << QByteArray("\"1e400\"");
        QTest::newRow("negative beyond a double") << QByteArray("-2.5E+400") << QByteArray("\"-2.5E+400\"");
        QTest::newRow("400 digits") << digits400 << ("\"" + digits400 + "\"");
        QTest::newRow("400 digits with a fraction") << (digits400 + ".5") << ("\"" + digits400 + ".5\"");
        QTest::newRow("beyond 64 bits") << QByteArray("12345678901234567890123")
                                        << QByteArray("\"12345678901234567890123\"");
        QTest::newRow("largest unsigned 64-bit")
            << QByteArray("18446744073709551615") << QByteArray("18446744073709551615");
        QTest::newRow("one past unsigned 64-bit")
            << QByteArray("18446744073709551616") << QByteArray("\"18446744073709551616\"");
        QTest::newRow("smallest signed 64-bit")
            << QByteArray("-9223372036854775808") << QByteArray("-9223372036854775808");
        QTest::newRow("one below signed 64-bit")
            << QByteArray("-9223372036854775809") << QByteArray("\"-9223372036854775809\"");
        QTest::newRow("underflow is zero, not text") << QByteArray("1e-400") << QByteArray("0.0");
        QTest::newRow("tiny by leading zeros") << ("0." + QByteArray(400, '0') + "1") << QByteArray("0.0");
        QTest::newRow("ordinary float") << QByteArray("2019.5") << QByteArray("2019.5");
        QTest::newRow("ordinary integer") << QByteArray("2019") << QByteArray("2019");
        QTest::newRow("largest double") << QByteArray("1.7976931348623157e308")
                                        << QByteArray("1.7976931348623157e+308");
    }

    void numbers()
    {
        QFETCH(QByteArray, number);
        QFETCH(QByteArray, dumped);
        const QByteArray text = "{\"n\":[" + number + "],\"s\":\"1e400 stays\"}";
        const nlohmann::ordered_json value
            = json_input::parse(std::string_view(text.constData(), std::size_t(text.size())));
        QCOMPARE(QByteArray::fromStdString(value["n"][0].dump()), dumped);
        QCOMPARE(QByteArray::fromStdString(value["s"].get<std::string>()), QByteArray("1e400 stays"));
    }

    void notJson_isLeftForTheParserToRefuse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("bare words") << QByteArray("{title: Burnout}");
        QTest::newRow("leading zero") << QByteArray("{\"n\": 0123}");
        QTest::newRow("half a number") << QByteArray("{\"n\": 1e}");
        QTest::newRow("unterminated string") << QByteArray("{\"n\": \"abc\\");
    }

    void notJson_isLeftForTheParserToRefuse()
    {
        QFETCH(QByteArray, text);
        const std::string_view view(text.constData(), std::size_t(text.size()));
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, json_input::parse(view));
    }
};

QTEST_GUILESS_MAIN(TestJsonInput)
#include "tst_json_input.moc"
