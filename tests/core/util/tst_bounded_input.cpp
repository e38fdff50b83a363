/*
 * Checks the input guards used when reading JSON, data files and DOIs. parse_json_bounded and the
 * bounded_json helpers must refuse nesting past a given depth with JsonTooDeepError while leaving
 * length unbounded. They must keep numbers that fit neither a double nor a 64-bit integer as their
 * written digits, keep object key order, and leave malformed text to nlohmann's parse_error. Other
 * slots cover string_text, the size limit of read_data_file and is_placeholder_doi, and each
 * data-driven slot reads its _data rows through QFETCH by column name.
 */
#include "util/bounded_json.h"
#include "util/data_file.h"
#include "util/doi.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <string_view>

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
        // The boundary pair makes the limit inclusive: DATA_FILE_JSON_DEPTH nested arrays parse,
        // and one more throws.
        QTest::newRow("exactly the limit")
            << QByteArray(DATA_FILE_JSON_DEPTH, '[') + QByteArray(DATA_FILE_JSON_DEPTH, ']') << false;
        QTest::newRow("one past the limit")
            << QByteArray(DATA_FILE_JSON_DEPTH + 1, '[') + QByteArray(DATA_FILE_JSON_DEPTH + 1, ']') << true;
        QTest::newRow("a million levels") << QByteArray(1000000, '[') + QByteArray(1000000, ']') << true;
        // Unclosed input must still throw JsonTooDeepError rather than a parse error, so depth is
        // checked as brackets open, before the parser could notice the missing closers.
        QTest::newRow("a million unclosed levels") << QByteArray(1000000, '[') << true;
        QByteArray objects;
        // Each "{\"k\":" opens one object, so this builds 200,000 levels of objects rather than
        // arrays.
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
        // Only the rows that are not too deep reach here, and each of them has an array at the
        // top.
        QVERIFY(value.is_array());
        // Serialising what was accepted stays within the stack.
        QVERIFY(!value.dump().empty());
    }

    void boundedJson_malformedTextIsAParseError()
    {
        const QByteArray text("[\"a\",");
        // An unfinished array is a syntax fault, not a depth fault, so it surfaces as nlohmann's
        // own parse_error.
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, parse_json_bounded(text.constBegin(), text.constEnd()));
        // Many entries are fine: only depth is bounded.
        QByteArray many = "[";
        for (int i = 0; i < 20000; ++i)
            many += (i ? ",\"" : "\"") + QByteArray::number(i) + '"';
        many += ']';
        // size() counts the top-level array's 20,000 entries.
        QCOMPARE(parse_json_bounded(many.constBegin(), many.constEnd()).size(), size_t(20000));
    }

    void answerJson_nesting_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");
        // nested(d) wraps the string "x" in d arrays, so the depth reached is exactly d.
        const auto nested = [](int depth) {
            QByteArray text(depth, '[');
            text.append("\"x\"");
            text.append(QByteArray(depth, ']'));
            return text;
        };
        QTest::newRow("at the limit") << nested(ANSWER_JSON_DEPTH) << false;
        QTest::newRow("one past the limit") << nested(ANSWER_JSON_DEPTH + 1) << true;
        QTest::newRow("objects past the limit") << []() -> QByteArray {
            QByteArray text;
            // The loop runs from 0 to ANSWER_JSON_DEPTH inclusive, opening ANSWER_JSON_DEPTH + 1
            // objects, and the same number of braces closes them.
            for (int i = 0; i <= ANSWER_JSON_DEPTH; ++i)
                text += "{\"a\":";
            return text + "1" + QByteArray(ANSWER_JSON_DEPTH + 1, '}');
        }() << true;
        QTest::newRow("a million levels, unbalanced") << QByteArray(1000000, '[') << true;
        QTest::newRow("brackets inside strings do not count")
            << QByteArray("{\"a\":\"" + QByteArray(5000, '[') + "\\\"" + QByteArray(5000, '{') + "\"}") << false;
        // One outer array holds two siblings of depth ANSWER_JSON_DEPTH - 1, so the deepest point
        // is exactly the limit even though far more brackets open in total; depth must fall again
        // at each closer.
        QTest::newRow("closing brackets free depth again") << QByteArray("[")
                                                                  .append(nested(ANSWER_JSON_DEPTH - 1))
                                                                  .append(',')
                                                                  .append(nested(ANSWER_JSON_DEPTH - 1))
                                                                  .append(']')
                                                           << false;
    }

    void answerJson_nesting()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        const std::string_view view(text.constData(), std::size_t(text.size()));
        bool threw = false;
        try {
            // The result is not used; the call is here only to see whether the depth check throws.
            bounded_json::keep_number_digits(view, ANSWER_JSON_DEPTH);
        } catch (const JsonTooDeepError &e) {
            threw = true;
            // The refusal message is expected to name 100 levels when ANSWER_JSON_DEPTH is passed.
            QVERIFY(std::string(e.what()).find("nesting deeper than 100 levels") != std::string::npos);
        }
        QCOMPARE(threw, refused);
        // The discarding parse returns a discarded value instead of throwing, both for refused
        // depth and for unbalanced text ending in an open bracket.
        QCOMPARE(bounded_json::parse_keeping_digits_or_discard(view, ANSWER_JSON_DEPTH).is_discarded(),
            refused || text.endsWith('['));
    }

    void answerJson_numbers_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QByteArray>("dumped"); // the value as nlohmann writes it back
        // A 400-digit integer, far past both 64-bit and double range.
        const QByteArray digits400 = "1" + QByteArray(399, '2');
        // An expected dump in quotes means the number came back as a JSON string holding the
        // digits as written, keeping the exponent's case and sign.
        QTest::newRow("beyond a double") << QByteArray("1e400") << QByteArray("\"1e400\"");
        QTest::newRow("negative beyond a double") << QByteArray("-2.5E+400") << QByteArray("\"-2.5E+400\"");
        QTest::newRow("400 digits") << digits400 << ("\"" + digits400 + "\"");
        QTest::newRow("400 digits with a fraction") << (digits400 + ".5") << ("\"" + digits400 + ".5\"");
        QTest::newRow("beyond 64 bits") << QByteArray("12345678901234567890123")
                                        << QByteArray("\"12345678901234567890123\"");
        // The boundary pairs show that values still fitting unsigned or signed 64 bits stay
        // numbers, while one step past either becomes text.
        QTest::newRow("largest unsigned 64-bit")
            << QByteArray("18446744073709551615") << QByteArray("18446744073709551615");
        QTest::newRow("one past unsigned 64-bit")
            << QByteArray("18446744073709551616") << QByteArray("\"18446744073709551616\"");
        QTest::newRow("smallest signed 64-bit")
            << QByteArray("-9223372036854775808") << QByteArray("-9223372036854775808");
        QTest::newRow("one below signed 64-bit")
            << QByteArray("-9223372036854775809") << QByteArray("\"-9223372036854775809\"");
        // Underflow differs from overflow: a value too small for a double parses as 0.0 instead of
        // being kept as text.
        QTest::newRow("underflow is zero, not text") << QByteArray("1e-400") << QByteArray("0.0");
        QTest::newRow("tiny by leading zeros") << ("0." + QByteArray(400, '0') + "1") << QByteArray("0.0");
        QTest::newRow("ordinary float") << QByteArray("2019.5") << QByteArray("2019.5");
        QTest::newRow("ordinary integer") << QByteArray("2019") << QByteArray("2019");
        QTest::newRow("largest double") << QByteArray("1.7976931348623157e308")
                                        << QByteArray("1.7976931348623157e+308");
    }

    void answerJson_numbers()
    {
        QFETCH(QByteArray, number);
        QFETCH(QByteArray, dumped);
        // The number sits in an array inside an object, beside a string with the same characters,
        // so only number tokens may be rewritten, never string contents.
        const QByteArray text = "{\"n\":[" + number + "],\"s\":\"1e400 stays\"}";
        const nlohmann::ordered_json value = bounded_json::parse_keeping_digits(
            std::string_view(text.constData(), std::size_t(text.size())), ANSWER_JSON_DEPTH);
        QCOMPARE(QByteArray::fromStdString(value["n"][0].dump()), dumped);
        QCOMPARE(QByteArray::fromStdString(value["s"].get<std::string>()), QByteArray("1e400 stays"));
    }

    void answerJson_notJson_isLeftForTheParserToRefuse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("bare words") << QByteArray("{title: Burnout}");
        QTest::newRow("leading zero") << QByteArray("{\"n\": 0123}");
        QTest::newRow("half a number") << QByteArray("{\"n\": 1e}");
        QTest::newRow("unterminated string") << QByteArray("{\"n\": \"abc\\");
    }

    void answerJson_notJson_isLeftForTheParserToRefuse()
    {
        QFETCH(QByteArray, text);
        const std::string_view view(text.constData(), std::size_t(text.size()));
        QVERIFY_THROWS_EXCEPTION(
            nlohmann::json::parse_error, bounded_json::parse_keeping_digits(view, ANSWER_JSON_DEPTH));
    }

    // Whole numbers written as decimals, by the rule the analysis uses.
    void answerJson_wholeDecimals_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QByteArray>("dumped");
        // With whole_decimals_as_integers, a decimal whose value is whole comes back as an
        // integer: 2.02e3 is 2020 and 0.0001e7 is 1000.
        QTest::newRow("whole with a zero fraction") << QByteArray("2020.0") << QByteArray("2020");
        QTest::newRow("negative, many zeros") << QByteArray("-7.000") << QByteArray("-7");
        QTest::newRow("exponent makes it whole") << QByteArray("2.02e3") << QByteArray("2020");
        QTest::newRow("small digits, large exponent") << QByteArray("0.0001e7") << QByteArray("1000");
        QTest::newRow("zero") << QByteArray("0.0e5") << QByteArray("0");
        QTest::newRow("a fraction stays") << QByteArray("2020.5") << QByteArray("2020.5");
        QTest::newRow("below one stays") << QByteArray("5e-1") << QByteArray("0.5");
        // A whole value past 64 bits is kept as text without its ".0", while a value past a double
        // keeps exactly its written form.
        QTest::newRow("whole beyond 64 bits keeps its digits")
            << QByteArray("12345678901234567890123.0") << QByteArray("\"12345678901234567890123\"");
        QTest::newRow("overflow stays text as written") << QByteArray("1.0e400") << QByteArray("\"1.0e400\"");
    }

    void answerJson_wholeDecimals()
    {
        QFETCH(QByteArray, number);
        QFETCH(QByteArray, dumped);
        const QByteArray text = "[" + number + "]";
        const std::string_view view(text.constData(), std::size_t(text.size()));
        QCOMPARE(QByteArray::fromStdString(
                     bounded_json::parse_keeping_digits(view, ANSWER_JSON_DEPTH, {.whole_decimals_as_integers = true})
                         .front()
                         .dump()),
            dumped);
        // Without the rule a decimal stays a decimal.
        if (number == "2020.0")
            QVERIFY(bounded_json::parse_keeping_digits(view, ANSWER_JSON_DEPTH).front().is_number_float());
    }

    // Objects keep their key order; a repeated key keeps its first place and
    // its last value, as the ordered map would, also with many keys.
    void answerJson_keysKeepTheirOrder()
    {
        // "z" appears first with 1 and again with [5]; the dump expects "z" in first place holding
        // [5], and inner "y" in first place holding 4.
        const QByteArray small = R"({"z": 1, "a": {"y": 2, "b": 3, "y": 4}, "z": [5]})";
        const auto value = bounded_json::parse_keeping_digits(
            std::string_view(small.constData(), std::size_t(small.size())), ANSWER_JSON_DEPTH);
        QCOMPARE(QByteArray::fromStdString(value.dump()), QByteArray(R"({"z":[5],"a":{"y":4,"b":3}})"));
        // The digit-keeping parse must also equal nlohmann's own ordered parse of the same text.
        QVERIFY(value == nlohmann::ordered_json::parse(small.toStdString()));

        QByteArray many = "{";
        // Keys are k(i % 60000) for i below 100,000, so k0 to k39999 appear twice and k40000 to
        // k59999 once: 60,000 distinct keys plus "end" gives 60,001.
        for (int i = 0; i < 100000; ++i)
            many += "\"k" + QByteArray::number(i % 60000) + "\":" + QByteArray::number(i) + ',';
        many += "\"end\":true}";
        const auto parsed = bounded_json::parse_keeping_digits(
            std::string_view(many.constData(), std::size_t(many.size())), ANSWER_JSON_DEPTH);
        const auto &fields = parsed.get_ref<const nlohmann::ordered_json::object_t &>();
        QCOMPARE(fields.size(), std::size_t(60001));
        QCOMPARE(fields.front().first, std::string("k0"));
        // k0 was last written at i = 60000, and k59999 only once, at i = 59999.
        QCOMPARE(fields.front().second.get<int>(), 60000);
        QCOMPARE((fields.begin() + 59999)->second.get<int>(), 59999);
        QCOMPARE(fields.back().first, std::string("end"));
    }

    void stringText_keepsALeadingByteOrderMark_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QString>("text");
        // string_text must not strip U+FEFF as a byte order mark; every leading one survives as a
        // character.
        QTest::newRow("leading U+FEFF") << QByteArray("\xEF\xBB\xBFTitle") << QStringLiteral(u"\uFEFFTitle");
        QTest::newRow("only U+FEFF") << QByteArray("\xEF\xBB\xBF") << QStringLiteral(u"\uFEFF");
        QTest::newRow("two of them") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx") << QStringLiteral(u"\uFEFF\uFEFFx");
        QTest::newRow("plain text") << QByteArray("Caf\xC3\xA9") << QStringLiteral(u"Caf\u00E9");
        // An empty string gives a null QString.
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void stringText_keepsALeadingByteOrderMark()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(QString, text);
        QCOMPARE(bounded_json::string_text(utf8.toStdString()), text);
    }

    void readDataFile_refusesFilesOverTheLimit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
        file.close();
        // The limit is inclusive: a 1000-byte file passes a limit of 1000 and fails at 999.
        QCOMPARE(read_data_file(path, 1000).size(), 1000);
        try {
            read_data_file(path, 999);
            QFAIL("a file over the limit was read");
        } catch (const std::runtime_error &e) {
            // The message must say "too large"; QVERIFY2 prints it if not.
            QVERIFY2(QByteArray(e.what()).contains("too large"), e.what());
        }
        // A missing file is also reported as std::runtime_error.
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
