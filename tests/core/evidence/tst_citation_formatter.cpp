/*
 * Drives the citation formatter through data tables: in-text citations in several styles, surname
 * extraction, and splitting an author string into family and given names. Each _data function
 * declares columns and rows, and the matching slot fetches one row and compares the formatter's
 * output with the expected value, so a new case needs only a new row.
 */
#include "evidence/citation_formatter.h"

#include <QTest>

#include <optional>

using namespace pelorin;
using namespace Qt::StringLiterals;

class TestCitationFormatter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void citation_data();
    void citation();
    void surnames_data();
    void surnames();
    void full_names_data();
    void full_names();
};

void TestCitationFormatter::citation_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("year");
    QTest::addColumn<qint64>("id"); // -1: no id
    QTest::addColumn<QString>("expected");

    // The two-author string uses surname-comma-initials and the three-author one uses given name
    // then surname, which covers both author shapes.
    const QString two = u"Smith, J., Chen, L."_s;
    const QString three = u"Jane Smith, Li Chen, Maria Rossi"_s;
    // With two authors, APA7 joins them with an ampersand, while Harvard and Chicago use "and".
    // Chicago also drops the comma before the year.
    QTest::newRow("APA7 two") << u"APA7"_s << two << u"2020"_s << qint64(-1) << u"(Smith & Chen, 2020)"_s;
    QTest::newRow("Harvard two") << u"Harvard"_s << two << u"2020"_s << qint64(-1) << u"(Smith and Chen, 2020)"_s;
    QTest::newRow("Chicago two") << u"Chicago"_s << two << u"2020"_s << qint64(-1) << u"(Smith and Chen 2020)"_s;
    // Three or more authors shorten to the first surname plus "et al." in every author-date style.
    QTest::newRow("APA7 three") << u"APA7"_s << three << u"2019"_s << qint64(-1) << u"(Smith et al., 2019)"_s;
    QTest::newRow("Harvard three") << u"Harvard"_s << three << u"2019"_s << qint64(-1) << u"(Smith et al., 2019)"_s;
    QTest::newRow("Chicago three") << u"Chicago"_s << three << u"2019"_s << qint64(-1) << u"(Smith et al. 2019)"_s;
    QTest::newRow("Chicago one") << u"Chicago"_s << u"Jane Smith"_s << u"2018"_s << qint64(-1) << u"(Smith 2018)"_s;
    QTest::newRow("Harvard one") << u"Harvard"_s << u"Smith, J."_s << u"2018"_s << qint64(-1) << u"(Smith, 2018)"_s;
    // Vancouver gives a bracketed number: the article id, or # when there is none.
    QTest::newRow("Vancouver with id") << u"Vancouver"_s << three << u"2019"_s << qint64(12) << u"[12]"_s;
    QTest::newRow("Vancouver without id") << u"Vancouver"_s << two << u"2019"_s << qint64(-1) << u"[#]"_s;
    // With no usable author, whether the string is empty, blank or "(Anonymous)", each style falls
    // back to the bare year, Vancouver included even when an id is given.
    QTest::newRow("no authors APA7") << u"APA7"_s << QString() << u"2021"_s << qint64(-1) << u"(2021)"_s;
    QTest::newRow("no authors Vancouver") << u"Vancouver"_s << u"  "_s << u"2021"_s << qint64(3) << u"(2021)"_s;
    QTest::newRow("no authors Chicago") << u"Chicago"_s << u"(Anonymous)"_s << u"2021"_s << qint64(-1) << u"(2021)"_s;
    // The year is inserted verbatim, so an empty year leaves "(Smith, )" and any spaces around the
    // year are kept.
    QTest::newRow("empty year inserted as is") << u"APA7"_s << u"Smith"_s << QString() << qint64(-1) << u"(Smith, )"_s;
    QTest::newRow("year not trimmed") << u"APA7"_s << u"Smith"_s << u" 2020 "_s << qint64(-1) << u"(Smith,  2020 )"_s;
    // A parenthesised affiliation is dropped before the surnames are read.
    QTest::newRow("affiliation removed") << u"APA7"_s << u"Smith (University of Leeds) & Chen"_s << u"2020"_s
                                         << qint64(-1) << u"(Smith & Chen, 2020)"_s;
    // A style name in lower case still yields the APA7 form.
    QTest::newRow("lower-case style falls back")
        << u"apa7"_s << two << u"2020"_s << qint64(-1) << u"(Smith & Chen, 2020)"_s;
    QTest::newRow("reference list of three")
        << u"APA7"_s << u"Smith, J., Chen, L., & Rossi, M."_s << u"2022"_s << qint64(-1) << u"(Smith et al., 2022)"_s;
}

void TestCitationFormatter::citation()
{
    QFETCH(QString, style);
    QFETCH(QString, authors);
    QFETCH(QString, year);
    QFETCH(qint64, id);
    QFETCH(QString, expected);
    // A negative table id becomes nullopt; any other value is passed on as the article id.
    const std::optional<qint64> article_id = id < 0 ? std::nullopt : std::optional<qint64>(id);
    QCOMPARE(format_intext_citation(style, authors, year, article_id), expected);
}

void TestCitationFormatter::surnames_data()
{
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QStringList>("surnames");

    // Authors are split on "&", on "and" and on commas. Because a comma also separates a surname
    // from its initials, "Surname, J." pairs have to be told apart from lists of full names.
    QTest::newRow("ampersand") << u"Smith & Chen"_s << QStringList {u"Smith"_s, u"Chen"_s};
    QTest::newRow("ampersand with initials") << u"Smith, J. & Chen, L."_s << QStringList {u"Smith"_s, u"Chen"_s};
    QTest::newRow("and between full names") << u"Jane Smith and Tom Lee"_s << QStringList {u"Smith"_s, u"Lee"_s};
    // In "Surname, Given" form, a multi-word surname is kept whole.
    QTest::newRow("surname and given name")
        << u"Smith, John & van der Berg, Anna"_s << QStringList {u"Smith"_s, u"van der Berg"_s};
    QTest::newRow("surname and initials") << u"Smith, J., Chen, L."_s << QStringList {u"Smith"_s, u"Chen"_s};
    QTest::newRow("compound initials") << u"Dupont, J.-P., Chen, L. K."_s << QStringList {u"Dupont"_s, u"Chen"_s};
    // For given-name-first entries, the last word is taken as the surname.
    QTest::newRow("full names") << u"Jane Smith, Li Chen, Maria Rossi"_s
                                << QStringList {u"Smith"_s, u"Chen"_s, u"Rossi"_s};
    QTest::newRow("hyphenated given name")
        << u"Anne-Marie Taylor, Omar Haddad"_s << QStringList {u"Taylor"_s, u"Haddad"_s};
    QTest::newRow("full names then conjunction")
        << u"Jane Smith, Li Chen and Maria Rossi"_s << QStringList {u"Smith"_s, u"Chen"_s, u"Rossi"_s};
    QTest::newRow("mixed shapes") << u"Smith, J., Li Chen"_s << QStringList {u"Smith"_s, u"Chen"_s};
    QTest::newRow("single name") << u"Jane Smith"_s << QStringList {u"Smith"_s};
    // Capitalised words are not mistaken for initials, so each comma-separated part yields its
    // last word.
    QTest::newRow("upper-case name is not initials")
        << u"JANE SMITH, LI CHEN WU"_s << QStringList {u"SMITH"_s, u"WU"_s};
    QTest::newRow("empty") << QString() << QStringList {};
    // "and" separates names only as a whole word, so names that contain it are not split.
    QTest::newRow("and inside a word") << u"Alexander Sanders, Anders Brand"_s
                                       << QStringList {u"Sanders"_s, u"Brand"_s};
}

void TestCitationFormatter::surnames()
{
    QFETCH(QString, authors);
    QFETCH(QStringList, surnames);
    QCOMPARE(extract_author_lastnames(authors), surnames);
}

void TestCitationFormatter::full_names_data()
{
    // Each author as "family|given".
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("surname-initials list with ampersand")
        << u"Smith, J., Chen, L., & Rossi, M."_s << QStringList {u"Smith|J."_s, u"Chen|L."_s, u"Rossi|M."_s};
    QTest::newRow("full names") << u"Jane Smith, Li Chen"_s << QStringList {u"Smith|Jane"_s, u"Chen|Li"_s};
    // Letters after a surname with no comma are read as initials, giving family Smith and given
    // JK.
    QTest::newRow("initials after the surname") << u"Smith JK"_s << QStringList {u"Smith|JK"_s};
    QTest::newRow("particle surname") << u"van der Berg, Anna"_s << QStringList {u"van der Berg|Anna"_s};
    // A single word becomes the family name, with an empty given name.
    QTest::newRow("single-name author") << u"Plato"_s << QStringList {u"Plato|"_s};
    // Names with no space are kept whole as family names with no given part.
    QTest::newRow("non-Latin names") << u"\u738B\u5C0F\u660E & M\u00FCller, J."_s
                                     << QStringList {u"\u738B\u5C0F\u660E|"_s, u"M\u00FCller|J."_s};
    QTest::newRow("blank") << u"  "_s << QStringList {};
}

void TestCitationFormatter::full_names()
{
    QFETCH(QString, authors);
    QFETCH(QStringList, names);
    QStringList read;
    // Each AuthorName is rendered as family|given so the result can be compared as a plain string
    // list.
    for (const AuthorName &author : extract_authors(authors))
        read.append(author.family + u'|' + author.given);
    QCOMPARE(read, names);
}

QTEST_GUILESS_MAIN(TestCitationFormatter)
#include "tst_citation_formatter.moc"
