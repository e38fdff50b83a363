#include "ai/field_cleanup.h"

#include <QTest>

#include <stdexcept>

using namespace pelorin;
using Json = nlohmann::ordered_json;

namespace {

Json parse(const QString &text)
{
    return Json::parse(text.toStdString());
}

QString field(const Json &data, const QString &key)
{
    const auto it = data.find(key.toStdString());
    if (it == data.end())
        return QStringLiteral("<missing>");
    if (!it->is_string())
        return QStringLiteral("<not text: %1>").arg(QString::fromStdString(it->dump()));
    return QString::fromStdString(it->get<std::string>());
}

Json run_pipeline(const Json &answer, const QString &source)
{
    Json data = post_process_article_data(answer);
    data = repair_article_fields(data, source);
    data = validate_article_fields(data);
    data = recover_theories_from_gpt_fields(data);
    data = enforce_theories_frameworks(data, source);
    return enforce_key_constructs_concepts(data, source);
}

QStringList keys_of(const Json &data)
{
    QStringList keys;
    for (auto it = data.begin(); it != data.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return keys;
}

} // namespace

class TestFieldCleanup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void removeExtraQuotes_stripsOuterQuotesOnly_data();
    void removeExtraQuotes_stripsOuterQuotesOnly();
    void postProcess_turnsEveryValueIntoOneLine_data();
    void postProcess_turnsEveryValueIntoOneLine();
    void postProcess_keepsKeyOrderAndRejectsNonObjects();
    void repair_fillsOnlyEmptyYearAndJournalFromHead_data();
    void repair_fillsOnlyEmptyYearAndJournalFromHead();
    void validate_addsMissingKeysAndMarkers();
    void recoverTheories_collectsNamedTheories_data();
    void recoverTheories_collectsNamedTheories();
    void pipeline_enforcesTheoriesAndConstructs_data();
    void pipeline_enforcesTheoriesAndConstructs();
};

void TestFieldCleanup::removeExtraQuotes_stripsOuterQuotesOnly_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("double quotes and spaces")
        << QStringLiteral("  \"Burnout at Work\"  ") << QStringLiteral("Burnout at Work");
    QTest::newRow("runs of quotes") << QStringLiteral("\"\"x\"\"") << QStringLiteral("x");
    QTest::newRow("single inside double") << QStringLiteral("\"'x'\"") << QStringLiteral("x");
    QTest::newRow("apostrophe outside keeps double") << QStringLiteral("'\"x\"'") << QStringLiteral("\"x\"");
    QTest::newRow("inner quotes stay") << QStringLiteral("He said \"hi\" it's")
                                       << QStringLiteral("He said \"hi\" it's");
    QTest::newRow("space inside quotes trimmed") << QStringLiteral("\" x \"") << QStringLiteral("x");
    QTest::newRow("only quotes") << QStringLiteral("\"\"''") << QString();
}

void TestFieldCleanup::removeExtraQuotes_stripsOuterQuotesOnly()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(remove_extra_quotes(input), expected);
}

void TestFieldCleanup::postProcess_turnsEveryValueIntoOneLine_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString example
        = QStringLiteral(R"({"title": "\"Burnout at Work\"", "year": 2019, "authors": ["A. Smith", "B. Jones"]})");
    QTest::newRow("quoted title") << example << QStringLiteral("title") << QStringLiteral("Burnout at Work");
    QTest::newRow("year number") << example << QStringLiteral("year") << QStringLiteral("2019");
    QTest::newRow("author list") << example << QStringLiteral("authors") << QStringLiteral("A. Smith, B. Jones");
    QTest::newRow("list keeps empty slots") << QStringLiteral(R"({"authors": ["A", null, " n/a ", 7]})")
                                            << QStringLiteral("authors") << QStringLiteral("A, , , 7");
    QTest::newRow("null") << QStringLiteral(R"({"summary": null})") << QStringLiteral("summary") << QString();
    QTest::newRow("N/A") << QStringLiteral(R"({"methodology": "N/A"})") << QStringLiteral("methodology") << QString();
    QTest::newRow("Unknown with spaces") << QStringLiteral(R"({"authors": "  Unknown  "})") << QStringLiteral("authors")
                                         << QString();
    QTest::newRow("quoted placeholder") << QStringLiteral(R"({"authors": "'None'"})") << QStringLiteral("authors")
                                        << QString();
    QTest::newRow("placeholder is whole value only")
        << QStringLiteral(R"({"summary": "None of the above"})") << QStringLiteral("summary")
        << QStringLiteral("None of the above");
    QTest::newRow("white space collapsed")
        << QStringLiteral(R"({"summary": "a\n\n b\t\tc  "})") << QStringLiteral("summary") << QStringLiteral("a b c");
    QTest::newRow("boolean as text") << QStringLiteral(R"({"flag": true})") << QStringLiteral("flag")
                                     << QStringLiteral("true");
    QTest::newRow("object as text") << QStringLiteral(R"({"extra": {"a": 1}})") << QStringLiteral("extra")
                                    << QStringLiteral("{\"a\":1}");
    // Only a digit before or after disqualifies a year; a letter does not.
    QTest::newRow("year followed by letter")
        << QStringLiteral(R"({"year": "2019a"})") << QStringLiteral("year") << QStringLiteral("2019");
    QTest::newRow("no year at all") << QStringLiteral(R"({"year": "in press"})") << QStringLiteral("year") << QString();
    QTest::newRow("first year wins") << QStringLiteral(R"({"year": "Published 2021, online 2020"})")
                                     << QStringLiteral("year") << QStringLiteral("2021");
    QTest::newRow("year inside longer digits")
        << QStringLiteral(R"({"year": "120194 and 1899"})") << QStringLiteral("year") << QString();
    QTest::newRow("fractional year") << QStringLiteral(R"({"year": 2019.0})") << QStringLiteral("year")
                                     << QStringLiteral("2019");
    QTest::newRow("journal volume tail, comma kept")
        << QStringLiteral(R"({"journal": "Journal of Vocational Behavior, Vol. 112, pp. 1-12"})")
        << QStringLiteral("journal") << QStringLiteral("Journal of Vocational Behavior,");
    QTest::newRow("journal whole word no") << QStringLiteral(R"({"journal": "The Yes and No Quarterly"})")
                                           << QStringLiteral("journal") << QStringLiteral("The Yes and");
    QTest::newRow("journal word inside name kept")
        << QStringLiteral(R"({"journal": "Novel Studies Review"})") << QStringLiteral("journal")
        << QStringLiteral("Novel Studies Review");
    QTest::newRow("journal ends trimmed") << QStringLiteral(R"({"journal": "\u2013 Work & Stress. ;-"})")
                                          << QStringLiteral("journal") << QStringLiteral("Work & Stress");
}

void TestFieldCleanup::postProcess_turnsEveryValueIntoOneLine()
{
    QFETCH(QString, answer);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const Json result = post_process_article_data(parse(answer));
    QCOMPARE(field(result, key), expected);
    for (const auto &value : result)
        QVERIFY(value.is_string());
}

void TestFieldCleanup::postProcess_keepsKeyOrderAndRejectsNonObjects()
{
    const Json answer = parse(QStringLiteral(R"({"year": "2020", "zeta": 1, "title": "T", "alpha": null})"));
    const Json result = post_process_article_data(answer);
    QCOMPARE(keys_of(result),
        QStringList(
            {QStringLiteral("year"), QStringLiteral("zeta"), QStringLiteral("title"), QStringLiteral("alpha")}));
    QVERIFY(answer["zeta"].is_number()); // the input is left alone

    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, post_process_article_data(parse(QStringLiteral("[1, 2]"))));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, post_process_article_data(Json("text")));
}

void TestFieldCleanup::repair_fillsOnlyEmptyYearAndJournalFromHead_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString empty = QStringLiteral(R"({"year": "", "journal": " "})");
    QTest::newRow("year from head") << empty << QStringLiteral("Received 12 March 2018; accepted 2019")
                                    << QStringLiteral("year") << QStringLiteral("2018");
    QTest::newRow("missing year key filled") << QStringLiteral("{}") << QStringLiteral("(c) 2007 Elsevier")
                                             << QStringLiteral("year") << QStringLiteral("2007");
    QTest::newRow("year kept") << QStringLiteral(R"({"year": "2015"})") << QStringLiteral("2018")
                               << QStringLiteral("year") << QStringLiteral("2015");
    QTest::newRow("no year in head") << empty << QStringLiteral("no numbers here") << QStringLiteral("year")
                                     << QString();
    QTest::newRow("year beyond head") << empty << QString(4000, QLatin1Char('x')) + QStringLiteral(" 2018")
                                      << QStringLiteral("year") << QString();
    // The head is counted in characters: 3995 emoji take 7990 UTF-16 units.
    QTest::newRow("head counts code points")
        << empty << QString::fromUcs4(std::u32string(3995, U'\U0001F600').c_str()) + QStringLiteral(" 2018")
        << QStringLiteral("year") << QStringLiteral("2018");
    QTest::newRow("journal line with tail")
        << empty
        << QStringLiteral("Short\nJournal of Applied Psychology 2020, Vol. 105, No. 3, 209\u2013230\nA Review of X")
        << QStringLiteral("journal") << QStringLiteral("Journal of Applied Psychology 2020,");
    QTest::newRow("whole words only, CR LF lines")
        << empty << QStringLiteral("Reviewer notes\r\n  Annual Review of Psychology.  \r\nJournal of Y")
        << QStringLiteral("journal") << QStringLiteral("Annual Review of Psychology");
    QTest::newRow("no journal line") << empty << QStringLiteral("Title\nAuthors\nAbstract text")
                                     << QStringLiteral("journal") << QStringLiteral(" ");
    QTest::newRow("journal kept") << QStringLiteral(R"({"journal": "Work & Stress"})") << QStringLiteral("Journal of Z")
                                  << QStringLiteral("journal") << QStringLiteral("Work & Stress");
}

void TestFieldCleanup::repair_fillsOnlyEmptyYearAndJournalFromHead()
{
    QFETCH(QString, data);
    QFETCH(QString, source);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(field(repair_article_fields(parse(data), source), key), expected);
}

void TestFieldCleanup::validate_addsMissingKeysAndMarkers()
{
    const Json data = parse(
        QStringLiteral(R"({"extra": "kept", "methodology": "", "authors": "", "summary": " None ", "title": "{",)"
                       R"( "journal": " J ", "key_findings": "  Found X.  "})"));
    const Json result = validate_article_fields(data);

    QCOMPARE(field(result, QStringLiteral("extra")), QStringLiteral("kept"));
    QCOMPARE(field(result, QStringLiteral("methodology")), QStringLiteral("Not explicitly stated"));
    QCOMPARE(field(result, QStringLiteral("summary")), QStringLiteral("Not explicitly stated"));
    QCOMPARE(field(result, QStringLiteral("key_findings")), QStringLiteral("Found X."));
    QCOMPARE(field(result, QStringLiteral("journal")), QStringLiteral("J"));
    QCOMPARE(field(result, QStringLiteral("authors")), QString());
    QCOMPARE(field(result, QStringLiteral("title")), QString());
    for (const QString &key : {QStringLiteral("identified_research_gaps"), QStringLiteral("research_problem"),
             QStringLiteral("theories_frameworks"), QStringLiteral("key_constructs_concepts")})
        QCOMPARE(field(result, key), QStringLiteral("Not explicitly stated"));
    // Existing keys keep their places; missing required keys follow in record order.
    QCOMPARE(keys_of(result).mid(0, 7), keys_of(data));
    QCOMPARE(keys_of(result).size(), 13);
}

void TestFieldCleanup::recoverTheories_collectsNamedTheories_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("expected");
    QTest::newRow("generic value, theories in other fields")
        << QStringLiteral(R"({"theories_frameworks": "Conceptual framework",)"
                          R"( "summary": "This study, drawing on conservation of resources theory, examines burnout.",)"
                          R"( "methodology": "Methods: survey of 300 nurses using structural equation modelling."})")
        << QStringLiteral("Conceptual framework; conservation of resources theory; "
                          "survey of 300 nurses using structural equation model");
    QTest::newRow("named value unchanged")
        << QStringLiteral(R"({"theories_frameworks": "Job Demands-Resources model", "summary": "Role theory."})")
        << QStringLiteral("Job Demands-Resources model");
    // The generic phrase is found again here; the next pass drops it.
    QTest::newRow("nothing named") << QStringLiteral(R"({"theories_frameworks": "Conceptual model",)"
                                                     R"( "summary": "We study nurses."})")
                                   << QStringLiteral("Conceptual model");
    QTest::newRow("nothing at all") << QStringLiteral(R"({"theories_frameworks": "Not stated", "summary": "Nurses."})")
                                    << QStringLiteral("Not explicitly stated");
    QTest::newRow("lead-in removed, duplicates merged, code-point order")
        << QStringLiteral(R"({"theories_frameworks": "n/a", "summary": "Method: based on role theory.",)"
                          R"( "key_findings": "Results: role theory; Zeta Paradigm.", "methodology": 5})")
        << QStringLiteral("Zeta Paradigm; role theory");
    QTest::newRow("match runs across joined fields")
        << QStringLiteral(R"({"theories_frameworks": "", "summary": "Uses the", "methodology": "TAM model."})")
        << QStringLiteral("Uses the TAM model");
    QTest::newRow("missing theories key") << QStringLiteral(R"({"research_problem": "Why does the X framework fail?"})")
                                          << QStringLiteral("Why does the X framework");
}

void TestFieldCleanup::recoverTheories_collectsNamedTheories()
{
    QFETCH(QString, data);
    QFETCH(QString, expected);
    QCOMPARE(field(recover_theories_from_gpt_fields(parse(data)), QStringLiteral("theories_frameworks")), expected);
}

void TestFieldCleanup::pipeline_enforcesTheoriesAndConstructs_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("generic and measurement dropped after recovery")
        << QStringLiteral(R"({"theories_frameworks": "Conceptual framework",)"
                          R"( "summary": "This study, drawing on conservation of resources theory, examines burnout.",)"
                          R"( "methodology": "Methods: survey of 300 nurses using structural equation modelling."})")
        << QStringLiteral("theories_frameworks") << QStringLiteral("conservation of resources theory");
    QTest::newRow("duplicates and scales")
        << QStringLiteral(
               R"({"theories_frameworks": "Social Cognitive Theory; social cognitive theory; Self-Efficacy Scale"})")
        << QStringLiteral("theories_frameworks") << QStringLiteral("Social Cognitive Theory");
    QTest::newRow("commas stay inside theory items")
        << QStringLiteral(
               R"({"theories_frameworks": "Theory of Planned Behaviour, TPB;; Conceptual Model ; Itemised X"})")
        << QStringLiteral("theories_frameworks") << QStringLiteral("Theory of Planned Behaviour, TPB");
    QTest::newRow("all theories filtered")
        << QStringLiteral(R"({"theories_frameworks": "Likert scale; Cronbach alpha"})")
        << QStringLiteral("theories_frameworks") << QStringLiteral("Not explicitly stated");
    QTest::newRow("only generic, nothing named")
        << QStringLiteral(R"({"theories_frameworks": "Conceptual model", "summary": "We study nurses."})")
        << QStringLiteral("theories_frameworks") << QStringLiteral("Not explicitly stated");
    QTest::newRow("constructs split and de-duplicated")
        << QStringLiteral(R"({"key_constructs_concepts": "Trust, Commitment; trust"})")
        << QStringLiteral("key_constructs_concepts") << QStringLiteral("Trust; Commitment");
    QTest::newRow("constructs as list") << QStringLiteral(
        R"({"key_constructs_concepts": ["Trust", "", "Burnout;burnout", " ;"]})")
                                        << QStringLiteral("key_constructs_concepts")
                                        << QStringLiteral("Trust; Burnout");
    QTest::newRow("missing constructs keep the marker")
        << QStringLiteral("{}") << QStringLiteral("key_constructs_concepts") << QStringLiteral("Not explicitly stated");
    QTest::newRow("placeholder authors stay empty")
        << QStringLiteral(R"({"authors": "N/A"})") << QStringLiteral("authors") << QString();
    QTest::newRow("placeholder methodology gets the marker")
        << QStringLiteral(R"({"methodology": " Unknown "})") << QStringLiteral("methodology")
        << QStringLiteral("Not explicitly stated");
}

void TestFieldCleanup::pipeline_enforcesTheoriesAndConstructs()
{
    QFETCH(QString, answer);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const Json result = run_pipeline(parse(answer), QStringLiteral("Nothing useful in the article text."));
    QCOMPARE(field(result, key), expected);
    for (const QString &required : cleanup::required_keys())
        QVERIFY2(result.contains(required.toStdString()), qPrintable(required));
}

QTEST_GUILESS_MAIN(TestFieldCleanup)
#include "tst_field_cleanup.moc"
