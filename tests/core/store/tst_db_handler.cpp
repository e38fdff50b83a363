#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "store/db_handler.h"
#include "store/engine.h"
#include "store/postgres_engine.h"
#include "store/schema.h"
#include "store/session.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <latch>
#include <memory>
#include <thread>

using namespace pelorin;
using pelorin::testing::LogCapture;

// A test of SQLite's own file, PRAGMAs or column migration: the PostgreSQL
// row has its own tests of its schema.
#define SQLITE_ONLY(why)                                                                                               \
    do {                                                                                                               \
        if (testing::on_postgres())                                                                                    \
            QSKIP(why);                                                                                                \
    } while (false)
#define POSTGRES_ONLY()                                                                                                \
    do {                                                                                                               \
        if (!testing::on_postgres())                                                                                   \
            QSKIP("PostgreSQL only");                                                                                  \
    } while (false)

namespace {

QStringList tableColumns(const char *table)
{
    Session session;
    Statement info = session.prepare(std::string("PRAGMA table_info('") + table + "');");
    QStringList columns;
    while (info.step()) {
        columns << info.text(1) + QLatin1Char(' ') + info.text(2)
                + (info.int64(3) ? QStringLiteral(" NOT NULL") : QString())
                + (info.int64(5) ? QStringLiteral(" PK") : QString());
    }
    return columns;
}

QSet<QString> indexNames()
{
    Session session;
    Statement query = session.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;");
    QSet<QString> names;
    while (query.step())
        names.insert(query.text(0));
    return names;
}

QString schemaDump()
{
    Session session;
    Statement query = session.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name;");
    QStringList lines;
    while (query.step())
        lines << query.text(0) + QLatin1Char('|') + query.text(1) + QLatin1Char('|') + query.text(2);
    return lines.join(QLatin1Char('\n'));
}

// The table as databases made before the PDF columns had it.
void createOldTable(bool withDigestColumn)
{
    QByteArray sql = "CREATE TABLE journal_reviews (id INTEGER NOT NULL PRIMARY KEY, title VARCHAR NOT NULL, "
                     "authors VARCHAR NOT NULL, year VARCHAR, journal VARCHAR, reference VARCHAR, summary TEXT, "
                     "identified_research_gaps TEXT, research_problem TEXT, theories_frameworks TEXT, "
                     "key_constructs_concepts TEXT, methodology TEXT, key_findings TEXT, flagged BOOLEAN, "
                     "pdf_data BLOB";
    sql += withDigestColumn ? ", pdf_sha256 VARCHAR);" : ");";
    testing::exec_sql(sql.constData());
}

const QStringList EXPECTED_COLUMNS = {
    QStringLiteral("id INTEGER NOT NULL PK"),
    QStringLiteral("title VARCHAR NOT NULL"),
    QStringLiteral("authors VARCHAR NOT NULL"),
    QStringLiteral("year VARCHAR"),
    QStringLiteral("journal VARCHAR"),
    QStringLiteral("reference VARCHAR"),
    QStringLiteral("summary TEXT"),
    QStringLiteral("identified_research_gaps TEXT"),
    QStringLiteral("research_problem TEXT"),
    QStringLiteral("theories_frameworks TEXT"),
    QStringLiteral("key_constructs_concepts TEXT"),
    QStringLiteral("methodology TEXT"),
    QStringLiteral("key_findings TEXT"),
    QStringLiteral("flagged BOOLEAN"),
    QStringLiteral("pdf_data BLOB"),
    QStringLiteral("pdf_path VARCHAR"),
    QStringLiteral("pdf_size INTEGER"),
    QStringLiteral("pdf_sha256 VARCHAR"),
    QStringLiteral("is_external BOOLEAN"),
};

const QSet<QString> EXPECTED_INDEXES = {
    QStringLiteral("ix_journal_reviews_id"),
    QStringLiteral("ix_fulltext_pages_article"),
    QStringLiteral("ix_fulltext_pages_rows"),
    QStringLiteral("ix_journal_reviews_title"),
    QStringLiteral("ix_journal_reviews_pdf_sha256"),
    QStringLiteral("ix_journal_reviews_pdf_path"),
    QStringLiteral("uq_journal_reviews_pdf_sha256"),
    QStringLiteral("ix_notebooks_id"),
};

JournalReview record(qint64 id, const QString &title, const QString &authors, const std::optional<QString> &year)
{
    JournalReview r;
    r.id = id;
    r.title = title;
    r.authors = authors;
    r.year = year;
    return r;
}

} // namespace

class TestDbHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();

    void freshInit_createsExactSchemaWithoutAutoincrement();
    void connections_useWalAndForeignKeys();
    void oldTable_gainsColumnsAndIndexes_andReinitChangesNothing();
    void oldRowsSharingDigest_initialiseWithoutUniqueIndex_loggingDebugOnly();
    void nonDatabaseFile_failsInit_andStaysByteIdentical();
    void unsupportedUrl_isRefusedWithoutLoggingIt();
    void disposeTwiceOrBeforeCreation_isHarmless();

    void allReviews_roundTripEveryColumn();
    void everyTextField_readsBackIntoItsOwnMember();
    void titleLookup_trimsSpacesAndFoldsAsciiCase_data();
    void titleLookup_trimsSpacesAndFoldsAsciiCase();
    void valuesWithQuotes_reachSqlAsParameters();
    void deletingNewestRecord_letsItsIdBeGivenAgain();
    void flagUpdates_reportAbsentIds();
    void failingWrites_rollBackAndReportFalse();

    void citationLabel_followsFirstAuthorYearTitleIdRule_data();
    void citationLabel_followsFirstAuthorYearTitleIdRule();
    void researchGap_fallsBackOnlyInSynthesisRows_data();
    void researchGap_fallsBackOnlyInSynthesisRows();
    void projections_withoutListOrderByAuthorsThenYear();
    void projections_emptyListOpensNoUnitOfWork();

    void placeholders_becomeNumberedOutsideQuotesAndComments_data();
    void placeholders_becomeNumberedOutsideQuotesAndComments();
    void postgresSchema_isVersioned_andNewerOrForeignIsRefusedUntouched();
    void postgresSchema_twoProgramsStartingAtOnce_makeItOnce();
    void postgresSchema_version1_isUpgradedKeepingRecords();
    void readingList_isEachMembersOwn_onPostgres();
    void postgresFaults_failClearlyWithPasswordMasked_data();
    void postgresFaults_failClearlyWithPasswordMasked();

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
    std::unique_ptr<testing::PostgresTestDatabase> m_postgres;
};

void TestDbHandler::initTestCase_data()
{
    testing::add_engine_rows();
}

void TestDbHandler::init()
{
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    if (!testing::use_engine_of_row(*m_env, m_postgres))
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    config::ensure_storage_dirs();
}

void TestDbHandler::cleanup()
{
    dispose_db();
    m_postgres.reset();
    m_env.reset();
}

void TestDbHandler::freshInit_createsExactSchemaWithoutAutoincrement()
{
    SQLITE_ONLY("SQLite's schema text");
    LogCapture logs;
    init_db();
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Database initialized successfully.")));
    QCOMPARE(tableColumns("journal_reviews"), EXPECTED_COLUMNS);
    QCOMPARE(tableColumns("notebooks"),
        QStringList({QStringLiteral("id INTEGER NOT NULL PK"), QStringLiteral("title VARCHAR NOT NULL"),
            QStringLiteral("content TEXT"), QStringLiteral("created_at DATETIME"),
            QStringLiteral("updated_at DATETIME")}));
    QCOMPARE(indexNames(), EXPECTED_INDEXES);
    const QString schema = schemaDump();
    QVERIFY(!schema.contains(QStringLiteral("AUTOINCREMENT"), Qt::CaseInsensitive));
    QVERIFY(schema.contains(QStringLiteral("ON journal_reviews (pdf_sha256) WHERE pdf_sha256 IS NOT NULL")));
    QVERIFY(schema.contains(QStringLiteral("UNIQUE (title)")));
}

void TestDbHandler::connections_useWalAndForeignKeys()
{
    SQLITE_ONLY("SQLite's PRAGMAs");
    init_db();
    Session session;
    Statement mode = session.prepare("PRAGMA journal_mode;");
    QVERIFY(mode.step());
    QCOMPARE(mode.text(0), QStringLiteral("wal"));
    Statement keys = session.prepare("PRAGMA foreign_keys;");
    QVERIFY(keys.step());
    QCOMPARE(keys.int64(0), 1);
    Statement sync = session.prepare("PRAGMA synchronous;");
    QVERIFY(sync.step());
    QCOMPARE(sync.int64(0), 1); // NORMAL
}

void TestDbHandler::oldTable_gainsColumnsAndIndexes_andReinitChangesNothing()
{
    SQLITE_ONLY("SQLite's column migration");
    createOldTable(false);
    testing::insert_review(QStringLiteral("Old one"));
    testing::insert_row({{QStringLiteral("title"), QStringLiteral("Old two")},
        {QStringLiteral("authors"), QStringLiteral("B")}, {QStringLiteral("pdf_data"), QByteArray("%PDF-legacy")}});

    init_db();
    QStringList columns;
    for (const QString &c : tableColumns("journal_reviews"))
        columns << c.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(columns.mid(15),
        QStringList({QStringLiteral("pdf_path"), QStringLiteral("pdf_size"), QStringLiteral("pdf_sha256"),
            QStringLiteral("is_external")}));
    QCOMPARE(indexNames(), EXPECTED_INDEXES);

    const QList<JournalReview> rows = get_all_reviews();
    QCOMPARE(rows.size(), 2);
    for (const JournalReview &r : rows)
        QCOMPARE(r.is_external, std::optional<bool>(true));
    QCOMPARE(rows.at(1).pdf_data, QByteArray("%PDF-legacy"));

    const QString before = schemaDump();
    init_db();
    QCOMPARE(schemaDump(), before);
    QCOMPARE(testing::row_count(), 2);
}

void TestDbHandler::oldRowsSharingDigest_initialiseWithoutUniqueIndex_loggingDebugOnly()
{
    SQLITE_ONLY("SQLite's column migration");
    createOldTable(true);
    const QString digest(64, QLatin1Char('a'));
    testing::insert_row({{QStringLiteral("title"), QStringLiteral("A")},
        {QStringLiteral("authors"), QStringLiteral("X")}, {QStringLiteral("pdf_sha256"), digest}});
    testing::insert_row({{QStringLiteral("title"), QStringLiteral("B")},
        {QStringLiteral("authors"), QStringLiteral("Y")}, {QStringLiteral("pdf_sha256"), digest}});

    testing::DebugLogging debug;
    LogCapture logs;
    init_db();
    QVERIFY(LogCapture::has(QtDebugMsg, QStringLiteral("Partial unique index on pdf_sha256 not created (OK).")));
    QCOMPARE(LogCapture::count(QtWarningMsg) + LogCapture::count(QtCriticalMsg), 0);
    QVERIFY(!indexNames().contains(QStringLiteral("uq_journal_reviews_pdf_sha256")));
    QVERIFY(indexNames().contains(QStringLiteral("ix_journal_reviews_pdf_sha256")));
    QCOMPARE(get_all_reviews().size(), 2);
}

void TestDbHandler::nonDatabaseFile_failsInit_andStaysByteIdentical()
{
    SQLITE_ONLY("SQLite's file");
    QByteArray junk;
    for (int i = 0; i < 200; ++i)
        junk += "This is a plain text file and certainly not an SQLite database. ";
    QVERIFY(testing::write_file(config::db_path(), junk));

    LogCapture logs;
    QVERIFY_THROWS_EXCEPTION(DatabaseError, init_db());
    QCOMPARE(testing::read_file(config::db_path()), junk);
    QVERIFY(!QFileInfo::exists(config::db_path() + QStringLiteral("-wal")));
    QVERIFY(!QFileInfo::exists(config::db_path() + QStringLiteral("-journal")));
}

void TestDbHandler::unsupportedUrl_isRefusedWithoutLoggingIt()
{
    SQLITE_ONLY("Runs once, on the SQLite row");
    qputenv("DATABASE_URL", "mysql://reviewer:hunter2@db.example/pelorin");
    m_env->reload_config();
    LogCapture logs;
    QVERIFY_THROWS_EXCEPTION(DatabaseError, init_db());
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Unsupported database URL scheme 'mysql'")));
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Error creating database engine")));
    QVERIFY(!LogCapture::all().contains(QStringLiteral("hunter2")));
    QVERIFY(!update_flag_status(1, true)); // changing operations report, never raise
    qunsetenv("DATABASE_URL");
}

void TestDbHandler::disposeTwiceOrBeforeCreation_isHarmless()
{
    {
        LogCapture logs;
        dispose_db();
        QCOMPARE(LogCapture::count(QtInfoMsg) + LogCapture::count(QtCriticalMsg), 0);
    }
    init_db();
    const qint64 id = testing::insert_review(QStringLiteral("Kept"));
    {
        LogCapture logs;
        dispose_db();
        dispose_db();
        QCOMPARE(LogCapture::count(QtInfoMsg), 1);
        QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Database engine disposed.")));
        QCOMPARE(LogCapture::count(QtCriticalMsg), 0);
    }
    // A unit of work still open at disposal is closed by it.
    {
        Session open;
        QVERIFY(open.is_open());
        dispose_db();
        QVERIFY(!open.is_open());
        QVERIFY_THROWS_EXCEPTION(DatabaseError, open.prepare("SELECT 1;"));
    }
    QCOMPARE(get_review_by_id(id)->title, QStringLiteral("Kept"));
}

void TestDbHandler::allReviews_roundTripEveryColumn()
{
    init_db();
    const qint64 id = testing::insert_row({
        {QStringLiteral("title"), QStringLiteral("Über Lernen")},
        {QStringLiteral("authors"), QStringLiteral("Ng, A.")},
        {QStringLiteral("year"), QStringLiteral("2021")},
        {QStringLiteral("journal"), QStringLiteral("J")},
        {QStringLiteral("summary"), QVariant()},
        {QStringLiteral("flagged"), true},
        {QStringLiteral("pdf_data"), QByteArray("\x00\x01%PDF", 6)},
        {QStringLiteral("pdf_path"), QStringLiteral("ab/cd/x.pdf")},
        {QStringLiteral("pdf_size"), 6},
        {QStringLiteral("pdf_sha256"), QStringLiteral("ff")},
        {QStringLiteral("is_external"), false},
    });
    if (testing::on_postgres()) {
        // The reading list is the member's own, not a column of the record.
        Session session;
        Statement flag = session.prepare("INSERT INTO member_flags (member, article_id) VALUES (current_user, ?);");
        flag.bind(1, id).run();
    }
    testing::insert_review(QStringLiteral("Second"));
    const QList<JournalReview> all = get_all_reviews();
    QCOMPARE(all.size(), 2);
    const JournalReview &r = all.at(0);
    QCOMPARE(r.id, id);
    QCOMPARE(r.title, QStringLiteral("Über Lernen"));
    QCOMPARE(r.year, std::optional<QString>(QStringLiteral("2021")));
    QVERIFY(!r.summary.has_value());
    QVERIFY(!r.reference.has_value());
    QCOMPARE(r.flagged, std::optional<bool>(true));
    QCOMPARE(r.pdf_data, QByteArray("\x00\x01%PDF", 6));
    QVERIFY(r.has_pdf_data_column_value);
    QCOMPARE(r.pdf_size, std::optional<qint64>(6));
    QCOMPARE(r.is_external, std::optional<bool>(false));
    if (testing::on_postgres())
        QCOMPARE(all.at(1).flagged, std::optional<bool>(false));
    else
        QVERIFY(!all.at(1).flagged.has_value());
    QVERIFY(!all.at(1).has_pdf_data_column_value);
}

void TestDbHandler::everyTextField_readsBackIntoItsOwnMember()
{
    // The select list and the row reader both come from the field table:
    // each column's value must land in its own member.
    init_db();
    QList<QPair<QString, QVariant>> values;
    for (const ReviewField &field : review_fields())
        values.append({field.column, QString(field.key + QStringLiteral(" value"))});
    if (!testing::on_postgres())
        values.append({QStringLiteral("flagged"), true});
    values.append({QStringLiteral("pdf_size"), 42});
    values.append({QStringLiteral("is_external"), false});
    const qint64 id = testing::insert_row(values);
    if (testing::on_postgres())
        QVERIFY(update_flag_status(id, true));
    const std::optional<JournalReview> r = get_review_by_id(id);
    QVERIFY(r);
    for (const ReviewField &field : review_fields())
        QCOMPARE(r->field(field.key), QString(field.key + QStringLiteral(" value")));
    QCOMPARE(r->flagged, std::optional<bool>(true));
    QCOMPARE(r->pdf_size, std::optional<qint64>(42));
    QCOMPARE(r->is_external, std::optional<bool>(false));
    QVERIFY(!r->has_pdf_data_column_value);
}

void TestDbHandler::titleLookup_trimsSpacesAndFoldsAsciiCase_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("spaces and case") << QStringLiteral(" deep learning") << QStringLiteral("  Deep Learning  ") << true;
    QTest::newRow("stored upper case") << QStringLiteral("DEEP LEARNING  ") << QStringLiteral("deep learning") << true;
    QTest::newRow("asked with tab") << QStringLiteral("Deep Learning") << QStringLiteral("\tdeep learning\n") << true;
    QTest::newRow("stored tab stays") << QStringLiteral("\tDeep Learning") << QStringLiteral("deep learning") << false;
    QTest::newRow("non-ascii case") << QStringLiteral("ÉCOLE") << QStringLiteral("école") << false;
    QTest::newRow("other title") << QStringLiteral("Deep Learning") << QStringLiteral("Deep Learnings") << false;
}

void TestDbHandler::titleLookup_trimsSpacesAndFoldsAsciiCase()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    init_db();
    testing::insert_review(QStringLiteral("Unrelated"));
    const qint64 id = testing::insert_review(stored);
    const std::optional<JournalReview> hit = get_review_by_title(asked);
    QCOMPARE(hit.has_value(), found);
    if (found)
        QCOMPARE(hit->id, id);
}

void TestDbHandler::valuesWithQuotes_reachSqlAsParameters()
{
    init_db();
    const QString tricky = QStringLiteral("x' OR '1'='1");
    testing::insert_review(QStringLiteral("Plain"));
    QVERIFY(!get_review_by_title(tricky).has_value());
    QVERIFY(!get_review_by_sha256(tricky).has_value());
    const qint64 id = testing::insert_review(tricky);
    QCOMPARE(get_review_by_title(tricky)->id, id);
}

void TestDbHandler::deletingNewestRecord_letsItsIdBeGivenAgain()
{
    init_db();
    testing::insert_review(QStringLiteral("One"));
    const qint64 newest = testing::insert_review(QStringLiteral("Two"));
    LogCapture logs;
    QVERIFY(delete_review_by_id(newest));
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Deleted review ID %1").arg(newest)));
    const qint64 again = testing::insert_review(QStringLiteral("Three"));
    if (testing::on_postgres())
        QVERIFY(again > newest); // an identity column never gives an id again
    else
        QCOMPARE(again, newest);
    QVERIFY(!delete_review_by_id(999));
}

void TestDbHandler::flagUpdates_reportAbsentIds()
{
    init_db();
    const qint64 a = testing::insert_review(QStringLiteral("A"));
    const qint64 b = testing::insert_review(QStringLiteral("B"));
    LogCapture logs;
    QVERIFY(update_flag_status(a, true));
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Updated flag status for ID %1 \u2192 True").arg(a)));
    QVERIFY(update_flag_status(b, true));
    QVERIFY(!update_flag_status(12345, true));
    QCOMPARE(get_review_by_id(a)->flagged, std::optional<bool>(true));
    QVERIFY(unflag_all_reviews());
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("All reviews unflagged")));
    for (const JournalReview &r : get_all_reviews())
        QVERIFY(!r.is_flagged());
}

void TestDbHandler::failingWrites_rollBackAndReportFalse()
{
    init_db();
    const QString relative = QStringLiteral("aa/bb/aabb.pdf");
    const QString file = config::storage_dir() + QLatin1Char('/') + relative;
    QVERIFY(testing::write_file(file, "%PDF-kept"));
    const qint64 id = testing::insert_row(
        {{QStringLiteral("title"), QStringLiteral("Guarded")}, {QStringLiteral("authors"), QStringLiteral("A")},
            {QStringLiteral("flagged"), true}, {QStringLiteral("pdf_path"), relative}});
    if (testing::on_postgres()) {
        testing::exec_sql("INSERT INTO member_flags (member, article_id) SELECT current_user, id FROM journal_reviews;"
                          "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$BEGIN RAISE EXCEPTION 'read only'; END$$;"
                          "CREATE TRIGGER no_update BEFORE UPDATE ON journal_reviews "
                          "FOR EACH ROW EXECUTE FUNCTION refuse();"
                          "CREATE TRIGGER no_delete BEFORE DELETE ON journal_reviews "
                          "FOR EACH ROW EXECUTE FUNCTION refuse();"
                          "CREATE TRIGGER no_flag_change BEFORE INSERT OR DELETE ON member_flags "
                          "FOR EACH ROW EXECUTE FUNCTION refuse();");
    } else {
        testing::exec_sql(
            "CREATE TRIGGER no_update BEFORE UPDATE ON journal_reviews BEGIN SELECT RAISE(ABORT, 'read only'); END;"
            "CREATE TRIGGER no_delete BEFORE DELETE ON journal_reviews BEGIN SELECT RAISE(ABORT, 'read only'); END;");
    }

    LogCapture logs;
    QVERIFY(!update_flag_status(id, false));
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Error updating flag status for ID %1").arg(id)));
    QVERIFY(!unflag_all_reviews());
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Error unflagging all reviews")));
    QVERIFY(!delete_review_by_id(id));
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Error deleting review ID %1").arg(id)));

    const std::optional<JournalReview> kept = get_review_by_id(id);
    QVERIFY(kept.has_value());
    QVERIFY(kept->is_flagged());
    // The failed delete kept the record's PDF too.
    QVERIFY(QFileInfo::exists(file));
    QCOMPARE(open_session_count(), 0);
}

void TestDbHandler::citationLabel_followsFirstAuthorYearTitleIdRule_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("label");
    QTest::newRow("comma list") << qint64(1) << "T"
                                << "Smith, J., Doe, K."
                                << "2020"
                                << "Smith (2020)";
    QTest::newRow("and, no year") << qint64(2) << "T"
                                  << "Jane Smith and John Doe"
                                  << ""
                                  << "Jane Smith";
    QTest::newRow("semicolon") << qint64(3) << "T"
                               << "Lee; Park"
                               << " 2019 "
                               << "Lee (2019)";
    QTest::newRow("upper AND kept") << qint64(4) << "T"
                                    << "Smith AND Doe"
                                    << ""
                                    << "Smith AND Doe";
    QTest::newRow("title only") << qint64(5) << "  A Title "
                                << "   "
                                << "2020"
                                << "A Title";
    QTest::newRow("nothing") << qint64(7) << ""
                             << ""
                             << ""
                             << "Article 7";
    QTest::newRow("empty first author") << qint64(8) << "Title"
                                        << ", Doe"
                                        << "2001"
                                        << "Title";
}

void TestDbHandler::citationLabel_followsFirstAuthorYearTitleIdRule()
{
    QFETCH(qint64, id);
    QFETCH(QString, title);
    QFETCH(QString, authors);
    QFETCH(QString, year);
    QFETCH(QString, label);
    QCOMPARE(citation_label(id, title, authors, year), label);
    JournalReview r = record(id, title, authors, year.isEmpty() ? std::nullopt : std::optional<QString>(year));
    QCOMPARE(synthesis_row_from_record(r).citation, label);
}

void TestDbHandler::researchGap_fallsBackOnlyInSynthesisRows_data()
{
    QTest::addColumn<QVariant>("gaps");
    QTest::addColumn<QVariant>("problem");
    QTest::addColumn<QString>("synthesis");
    QTest::addColumn<QString>("components");
    QTest::newRow("null gaps") << QVariant() << QVariant(QStringLiteral("X")) << "X"
                               << "";
    QTest::newRow("empty gaps") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral(" X ")) << "X"
                                << "";
    QTest::newRow("spaces only gaps") << QVariant(QStringLiteral("   ")) << QVariant(QStringLiteral("X")) << ""
                                      << "";
    QTest::newRow("gaps win") << QVariant(QStringLiteral(" G ")) << QVariant(QStringLiteral("X")) << "G"
                              << "G";
    QTest::newRow("neither") << QVariant() << QVariant() << ""
                             << "";
}

void TestDbHandler::researchGap_fallsBackOnlyInSynthesisRows()
{
    QFETCH(QVariant, gaps);
    QFETCH(QVariant, problem);
    QFETCH(QString, synthesis);
    QFETCH(QString, components);
    JournalReview r = record(3, QStringLiteral(" T "), QStringLiteral("A"), std::nullopt);
    if (!gaps.isNull())
        r.identified_research_gaps = gaps.toString();
    if (!problem.isNull())
        r.research_problem = problem.toString();
    const ArticleForMatrix s = synthesis_row_from_record(r);
    QCOMPARE(s.research_gap.toString(), synthesis);
    QCOMPARE(s.sample, QVariant(QString()));
    QCOMPARE(s.title, QStringLiteral("T"));
    QCOMPARE(components_row_from_record(r).research_gap, components);
}

void TestDbHandler::projections_withoutListOrderByAuthorsThenYear()
{
    init_db();
    const qint64 lowerB = testing::insert_review(QStringLiteral("1"), QStringLiteral("b"), QStringLiteral("2000"));
    const qint64 upperA2021 = testing::insert_review(QStringLiteral("2"), QStringLiteral("A"), QStringLiteral("2021"));
    const qint64 upperANull = testing::insert_review(QStringLiteral("3"), QStringLiteral("A"));
    const qint64 upperB = testing::insert_review(QStringLiteral("4"), QStringLiteral("B"), QStringLiteral("1999"));
    const qint64 upperA2019 = testing::insert_review(QStringLiteral("5"), QStringLiteral("A"), QStringLiteral("2019"));

    QList<qint64> ids;
    for (const ArticleForMatrix &row : get_articles_for_synthesis_matrix())
        ids << row.id;
    const QList<qint64> expected = {upperANull, upperA2019, upperA2021, upperB, lowerB};
    QCOMPARE(ids, expected);
    ids.clear();
    for (const ComponentsRow &row : get_articles_for_components_matrix())
        ids << row.id;
    QCOMPARE(ids, expected);

    // A given list is used as it is, in its order.
    const QList<JournalReview> given = {*get_review_by_id(lowerB), *get_review_by_id(upperA2021)};
    const QList<ArticleForMatrix> overlap = get_articles_for_overlap_grid(given);
    QCOMPARE(overlap.size(), 2);
    QCOMPARE(overlap.at(0).id, lowerB);
    QCOMPARE(overlap.at(1).citation, QStringLiteral("A (2021)"));
}

void TestDbHandler::projections_emptyListOpensNoUnitOfWork()
{
    SQLITE_ONLY("Runs once, on the SQLite row");
    // With a database that cannot be reached, only a call that opens a unit
    // of work fails.
    qputenv("DATABASE_URL", "mysql://nowhere/none");
    m_env->reload_config();
    QVERIFY(get_articles_for_synthesis_matrix(QList<JournalReview>()).isEmpty());
    QVERIFY(get_articles_for_components_matrix(QList<JournalReview>()).isEmpty());
    QVERIFY_THROWS_EXCEPTION(DatabaseError, get_articles_for_synthesis_matrix());
    LogCapture logs;
    QVERIFY(get_articles_for_components_matrix().isEmpty());
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Error building Components Matrix projection")));
    qunsetenv("DATABASE_URL");
}

void TestDbHandler::placeholders_becomeNumberedOutsideQuotesAndComments_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("count");
    QTest::newRow("plain") << "SELECT a FROM t WHERE b = ? AND c IN (?, ?);"
                           << "SELECT a FROM t WHERE b = $1 AND c IN ($2, $3);" << 3;
    QTest::newRow("in a string") << "SELECT '?', ? FROM t WHERE x = 'it''s ?' AND y = ?;"
                                 << "SELECT '?', $1 FROM t WHERE x = 'it''s ?' AND y = $2;" << 2;
    QTest::newRow("in a quoted name") << "SELECT \"a?\" FROM t WHERE b = ?"
                                      << "SELECT \"a?\" FROM t WHERE b = $1" << 1;
    QTest::newRow("in comments") << "SELECT 1 -- why?\nFROM t /* or ? */ WHERE b = ?"
                                 << "SELECT 1 -- why?\nFROM t /* or ? */ WHERE b = $1" << 1;
    QTest::newRow("none") << "SELECT count(*) FROM t;"
                          << "SELECT count(*) FROM t;" << 0;
    QTest::newRow("unclosed string") << "SELECT 'open ? "
                                     << "SELECT 'open ? " << 0;
}

void TestDbHandler::placeholders_becomeNumberedOutsideQuotesAndComments()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(int, count);
    int found = -1;
    QCOMPARE(QString::fromStdString(postgres_placeholders(sql.toStdString(), &found)), expected);
    QCOMPARE(found, count);
}

void TestDbHandler::postgresSchema_isVersioned_andNewerOrForeignIsRefusedUntouched()
{
    POSTGRES_ONLY();
    const auto versions = [] {
        Session session;
        Statement query = session.prepare("SELECT version FROM pelorin_schema_version;");
        QList<qint64> found;
        while (query.step())
            found << query.int64(0);
        return found;
    };
    init_db();
    const qint64 id = testing::insert_review(QStringLiteral("Kept"));
    init_db();
    QCOMPARE(versions(), QList<qint64>({POSTGRES_SCHEMA_VERSION}));
    QCOMPARE(get_review_by_id(id)->title, QStringLiteral("Kept"));

    testing::exec_sql("UPDATE pelorin_schema_version SET version = 99;");
    try {
        init_db();
        QFAIL("a newer schema was accepted");
    } catch (const DatabaseError &e) {
        QVERIFY2(QByteArray(e.what()).contains("newer Pelorin (schema version 99"), e.what());
    }

    // Tables with our names but no schema version: another program's.
    testing::exec_sql("DROP TABLE pelorin_schema_version, member_flags, pdf_blobs, journal_reviews, notebooks CASCADE;"
                      "CREATE TABLE journal_reviews (name TEXT); INSERT INTO journal_reviews VALUES ('theirs');");
    try {
        init_db();
        QFAIL("another program's tables were accepted");
    } catch (const DatabaseError &e) {
        QVERIFY2(QByteArray(e.what()).contains("belongs to another program"), e.what());
    }
    Session session;
    QVERIFY(!session.table_exists("notebooks"));
    QVERIFY(!session.table_exists("pelorin_schema_version"));
    Statement theirs = session.prepare("SELECT name FROM journal_reviews;");
    QVERIFY(theirs.step());
    QCOMPARE(theirs.text(0), QStringLiteral("theirs"));
}

void TestDbHandler::postgresSchema_twoProgramsStartingAtOnce_makeItOnce()
{
    POSTGRES_ONLY();
    // Two starts racing on an empty database: one makes the schema, the
    // other waits for it and finds it made.
    for (int round = 0; round < 3; ++round) {
        if (round > 0)
            testing::exec_sql("DROP TABLE pelorin_schema_version, member_flags, pdf_blobs, journal_reviews, notebooks, "
                              "article_vectors, trashed_reviews, fulltext_pages, fulltext_state;");
        std::latch ready(2);
        std::string errors[2];
        std::thread starts[2];
        for (int i = 0; i < 2; ++i) {
            starts[i] = std::thread([&ready, &errors, i] {
                ready.arrive_and_wait();
                try {
                    init_db();
                } catch (const std::exception &e) {
                    errors[i] = e.what();
                }
            });
        }
        for (std::thread &start : starts)
            start.join();
        QVERIFY2(errors[0].empty(), errors[0].c_str());
        QVERIFY2(errors[1].empty(), errors[1].c_str());
        QCOMPARE(testing::row_count("pelorin_schema_version"), 1);
    }
}

void TestDbHandler::postgresSchema_version1_isUpgradedKeepingRecords()
{
    POSTGRES_ONLY();
    init_db();
    const qint64 id = testing::insert_row(
        {{QStringLiteral("title"), QStringLiteral("Older")}, {QStringLiteral("authors"), QStringLiteral("A")},
            {QStringLiteral("flagged"), true}, {QStringLiteral("pdf_path"), QStringLiteral("ab/cd/abcd.pdf")}});
    testing::exec_sql("DROP TABLE member_flags, pdf_blobs; UPDATE pelorin_schema_version SET version = 1;");
    LogCapture logs;
    init_db();
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Upgraded the library's tables to schema version 2.")));
    QCOMPARE(testing::row_count("pelorin_schema_version"), 1);
    Session session;
    Statement version = session.prepare("SELECT version FROM pelorin_schema_version;");
    QVERIFY(version.step());
    QCOMPARE(version.int64(0), qint64(POSTGRES_SCHEMA_VERSION));
    QVERIFY(session.table_exists("pdf_blobs"));
    QVERIFY(session.table_exists("member_flags"));
    // A stored file of before stays the record's PDF.
    QCOMPARE(get_review_by_id(id)->pdf_path, std::optional<QString>(QStringLiteral("ab/cd/abcd.pdf")));
}

void TestDbHandler::readingList_isEachMembersOwn_onPostgres()
{
    POSTGRES_ONLY();
    init_db();
    const qint64 mine = testing::insert_review(QStringLiteral("Mine"));
    const qint64 theirs = testing::insert_review(QStringLiteral("Theirs"));
    const qint64 shared = testing::insert_review(QStringLiteral("Shared"));

    // A colleague: a second role with only the rights a member needs.
    const QString role = QStringLiteral("pelorin_colleague_%1").arg(QCoreApplication::applicationPid());
    const QString ownUrl = m_postgres->url();
    QUrl colleagueUrl(ownUrl);
    QUrlQuery query(colleagueUrl);
    query.removeAllQueryItems(QStringLiteral("user"));
    query.addQueryItem(QStringLiteral("user"), role);
    colleagueUrl.setQuery(query);
    testing::exec_sql(("CREATE ROLE " + role.toStdString()
        + " LOGIN;"
          "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO "
        + role.toStdString() + "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + role.toStdString() + ";")
                          .c_str());
    const auto cleanupRole = qScopeGuard([&] {
        dispose_db();
        qputenv("DATABASE_URL", ownUrl.toUtf8());
        m_env->reload_config();
        try {
            testing::exec_sql(
                ("DROP OWNED BY " + role.toStdString() + "; DROP ROLE " + role.toStdString() + ";").c_str());
        } catch (const std::exception &e) {
            qWarning("Could not drop the role: %s", e.what());
        }
    });
    const auto actAs = [this](const QString &url) {
        dispose_db();
        qputenv("DATABASE_URL", url.toUtf8());
        m_env->reload_config();
    };
    const auto flaggedTitles = [] {
        QStringList titles;
        for (const JournalReview &r : get_all_reviews())
            if (r.is_flagged())
                titles << r.title;
        titles.sort();
        return titles;
    };

    QVERIFY(update_flag_status(mine, true));
    QVERIFY(update_flag_status(shared, true));
    actAs(colleagueUrl.toString());
    {
        Session session;
        Statement who = session.prepare("SELECT current_user;");
        QVERIFY(who.step());
        QCOMPARE(who.text(0), role);
    }
    QCOMPARE(flaggedTitles(), QStringList());
    // Those rights let a member add to the library too.
    QVERIFY(testing::insert_review(QStringLiteral("Added by the colleague")) > shared);
    QVERIFY(update_flag_status(theirs, true));
    QVERIFY(update_flag_status(shared, true));
    QVERIFY(get_review_by_id(theirs)->is_flagged());
    QVERIFY(!get_review_by_id(mine)->is_flagged());
    QVERIFY(unflag_all_reviews());
    QVERIFY(update_flag_status(theirs, true));

    actAs(ownUrl);
    QCOMPARE(flaggedTitles(), QStringList({QStringLiteral("Mine"), QStringLiteral("Shared")}));
    QVERIFY(!get_review_by_title(QStringLiteral("Theirs"))->is_flagged());
    QVERIFY(update_flag_status(shared, false));
    QVERIFY(unflag_all_reviews());
    QCOMPARE(flaggedTitles(), QStringList());
    // The colleague's list is untouched by mine, and a deleted article
    // leaves every list.
    QCOMPARE(testing::row_count("member_flags"), 1);
    QVERIFY(delete_review_by_id(theirs));
    QCOMPARE(testing::row_count("member_flags"), 0);
}

void TestDbHandler::postgresFaults_failClearlyWithPasswordMasked_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("no server there") << "postgresql://reviewer:hunter2@/pelorin?host=/nonexistent-pelorin-socket"
                                     << "Cannot connect to the database server "
                                        "postgresql://reviewer:***@/pelorin?host=/nonexistent-pelorin-socket: ";
    QTest::newRow("malformed") << "postgresql://reviewer:hunter2@/pelorin?no_such_option=1"
                               << "The database URL postgresql://reviewer:***@/pelorin?no_such_option=1 "
                                  "cannot be read: ";
    QTest::newRow("password in the query") << "postgresql:///pelorin?host=/nonexistent-pelorin-socket&password=hunter2"
                                           << "password=***";
    // The test server itself, as a role it does not know.
    QTest::newRow("unknown role") << "server:nobody"
                                  << "role \"nobody\" does not exist";
}

void TestDbHandler::postgresFaults_failClearlyWithPasswordMasked()
{
    POSTGRES_ONLY();
    QFETCH(QString, url);
    QFETCH(QString, message);
    if (url == QLatin1String("server:nobody")) {
        QUrl server(testing::postgres_test_server_url());
        QUrlQuery query(server);
        query.removeAllQueryItems(QStringLiteral("user"));
        query.addQueryItem(QStringLiteral("user"), QStringLiteral("nobody"));
        query.addQueryItem(QStringLiteral("password"), QStringLiteral("hunter2"));
        server.setQuery(query);
        url = server.toString();
    }
    dispose_db();
    qputenv("DATABASE_URL", url.toUtf8());
    m_env->reload_config();
    LogCapture logs;
    try {
        init_db();
        QFAIL("init_db() succeeded");
    } catch (const DatabaseError &e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.contains(message), e.what());
        QVERIFY2(!what.contains(QStringLiteral("hunter2")), e.what());
    }
    // Changing operations report, never raise.
    QVERIFY(!update_flag_status(1, true));
    QVERIFY(!LogCapture::all().contains(QStringLiteral("hunter2")));
}

QTEST_GUILESS_MAIN(TestDbHandler)
#include "tst_db_handler.moc"
