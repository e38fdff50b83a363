/*
 * Tests how read_author_names turns a stored author string into structured names, and how the
 * BibTeX and RIS writers print those names. A data-driven test feeds stored strings in many
 * citation styles, renders the parsed list with shown and compares it with the expected names. A
 * second test exports a one-record library in both formats after each of three author changes. It
 * checks the author lines and the BibTeX citation key for et al., a corporate name and a suffix.
 */
#include "export/author_names.h"
#include "export/bibtex_writer.h"
#include "export/ris_writer.h"

#include <QTest>

using namespace pelorin;
using namespace Qt::StringLiterals;

namespace {

// "Family, Given, Suffix" with empty parts left off; a corporate name as "{Name}".
QStringList shown(const AuthorList &list)
{
    QStringList out;
    for (const PersonName &name : list.names) {
        if (name.corporate) {
            out.append(u'{' + name.family + u'}');
            continue;
        }
        QString text = name.family;
        if (!name.given.isEmpty())
            text += u", "_s + name.given;
        // The slash keeps a suffix apart from a given name in expected strings, so "King, Martin
        // Luther / Jr." cannot be read as a longer given name.
        if (!name.suffix.isEmpty())
            text += u" / "_s + name.suffix;
        out.append(text);
    }
    if (list.et_al)
        out.append(u"et al."_s);
    return out;
}

} // namespace

class TestAuthorNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stored_forms_data();
    void stored_forms();
    void writers_use_the_names();
};

// Each row pairs a stored author string with its names as shown renders them. The rows cover
// comma, semicolon, and and & separators, inverted and natural order, affiliation marks,
// particles, suffixes, corporate names and blank input.
void TestAuthorNames::stored_forms_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("names");

    // A bare surname before et al. becomes a family name with no given part.
    QTest::newRow("surname et al.") << u"Smith et al."_s << QStringList {u"Smith"_s, u"et al."_s};
    QTest::newRow("inverted with et al.")
        << u"Smith, J., Chen, L., et al."_s << QStringList {u"Smith, J."_s, u"Chen, L."_s, u"et al."_s};
    QTest::newRow("full names with semicolons")
        << u"Jane Smith; Li Chen; Maria Rossi"_s << QStringList {u"Smith, Jane"_s, u"Chen, Li"_s, u"Rossi, Maria"_s};
    QTest::newRow("inverted with semicolons")
        << u"Smith, J.; Chen, L."_s << QStringList {u"Smith, J."_s, u"Chen, L."_s};
    QTest::newRow("corporate") << u"World Health Organization"_s << QStringList {u"{World Health Organization}"_s};
    QTest::newRow("capitals") << u"JANE SMITH, MIN LEE, HANNAH KIM"_s
                              << QStringList {u"SMITH, JANE"_s, u"LEE, MIN"_s, u"KIM, HANNAH"_s};
    QTest::newRow("inverted full given names")
        << u"Smith, John Paul, Chen, Li"_s << QStringList {u"Smith, John Paul"_s, u"Chen, Li"_s};
    QTest::newRow("suffix") << u"Smith, J., Jr."_s << QStringList {u"Smith, J. / Jr."_s};
    QTest::newRow("affiliation marks") << u"Jane Smith1, Li Chen2*"_s << QStringList {u"Smith, Jane"_s, u"Chen, Li"_s};
    // Affiliation marks are stripped even when they form a list like 1,2, whose comma must not
    // split the name.
    QTest::newRow("affiliation mark lists and symbols")
        << u"Jane Smith1,2, Li Chen\u2020, Omar Haddad\u00b3"_s
        << QStringList {u"Smith, Jane"_s, u"Chen, Li"_s, u"Haddad, Omar"_s};
    QTest::newRow("APA with ampersand") << u"Smith, J., Chen, L., & Rossi, M."_s
                                        << QStringList {u"Smith, J."_s, u"Chen, L."_s, u"Rossi, M."_s};
    QTest::newRow("full names with and") << u"Jane Smith, Li Chen, and Maria Rossi"_s
                                         << QStringList {u"Smith, Jane"_s, u"Chen, Li"_s, u"Rossi, Maria"_s};
    QTest::newRow("hyphenated given names")
        << u"Anne-Marie Taylor, Omar Haddad"_s << QStringList {u"Taylor, Anne-Marie"_s, u"Haddad, Omar"_s};
    QTest::newRow("surname first, undotted initials")
        << u"Smith J, Chen LY"_s << QStringList {u"Smith, J"_s, u"Chen, LY"_s};
    // Particles stay in the family name and are not taken as given names.
    QTest::newRow("particles") << u"Ludwig van Beethoven and Jan de Vries"_s
                               << QStringList {u"van Beethoven, Ludwig"_s, u"de Vries, Jan"_s};
    QTest::newRow("suffix after a full name")
        << u"Martin Luther King Jr."_s << QStringList {u"King, Martin Luther / Jr."_s};
    QTest::newRow("parenthesised affiliation")
        << u"Smith (University of Leeds) & Chen"_s << QStringList {u"Smith"_s, u"Chen"_s};
    // An and inside what reads as one organisation does not split it into people.
    QTest::newRow("corporate name with and")
        << u"Research and Development Council"_s << QStringList {u"{Research and Development Council}"_s};
    QTest::newRow("and others") << u"Lee, K. and others"_s << QStringList {u"Lee, K."_s, u"et al."_s};
    QTest::newRow("single name") << u"Plato"_s << QStringList {u"Plato"_s};
    // Decomposed input is compared with composed output, so parsing normalises to NFC.
    QTest::newRow("decomposed accents read as NFC")
        << u"Jose\u0301 Mu\u0308ller"_s << QStringList {u"M\u00fcller, Jos\u00e9"_s};
    // Whitespace alone gives an empty list, not one empty name.
    QTest::newRow("empty") << u"  "_s << QStringList {};
}

void TestAuthorNames::stored_forms()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, names);
    QCOMPARE(shown(read_author_names(stored)), names);
}

void TestAuthorNames::writers_use_the_names()
{
    // One record is exported again after each author change, in both formats, from the same parsed
    // names.
    JournalReview record;
    record.id = 1;
    record.title = u"T"_s;
    record.year = u"2020"_s;

    // et al. becomes others in BibTeX but adds no AU line in RIS: the last author is followed
    // directly by PY. The key is the first family name lowercased plus the year.
    record.authors = u"Smith, J., Chen, L., et al."_s;
    QString bib = QString::fromUtf8(bibtex::to_bibtex({record}, {}));
    QVERIFY2(bib.contains(u"author = {Smith, J. and Chen, L. and others}"), qPrintable(bib));
    QVERIFY2(bib.startsWith(u"@article{smith2020,"), qPrintable(bib));
    QString ris = QString::fromUtf8(ris::to_ris({record}, {}));
    QVERIFY2(ris.contains(u"AU  - Smith, J.\r\nAU  - Chen, L.\r\nPY"), qPrintable(ris));

    // A corporate name is braced once more so BibTeX keeps it whole; its key is the whole name
    // lowercased with the spaces removed.
    record.authors = u"World Health Organization"_s;
    bib = QString::fromUtf8(bibtex::to_bibtex({record}, {}));
    QVERIFY2(bib.contains(u"author = {{World Health Organization}}"), qPrintable(bib));
    QVERIFY2(bib.startsWith(u"@article{worldhealthorganization2020,"), qPrintable(bib));
    ris = QString::fromUtf8(ris::to_ris({record}, {}));
    QVERIFY2(ris.contains(u"AU  - World Health Organization\r\n"), qPrintable(ris));

    // BibTeX puts the suffix between family and given name, while RIS keeps Family, Given, Suffix.
    record.authors = u"Smith, J., Jr."_s;
    bib = QString::fromUtf8(bibtex::to_bibtex({record}, {}));
    QVERIFY2(bib.contains(u"author = {Smith, Jr., J.}"), qPrintable(bib));
    ris = QString::fromUtf8(ris::to_ris({record}, {}));
    QVERIFY2(ris.contains(u"AU  - Smith, J., Jr.\r\n"), qPrintable(ris));
}

QTEST_GUILESS_MAIN(TestAuthorNames)
#include "tst_author_names.moc"
