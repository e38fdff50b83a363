/*
 * Tests the notebook store on each engine row that add_engine_rows supplies. Rows that need a
 * PostgreSQL server are skipped when none is configured. init gives every test function a fresh
 * environment and an initialised library, and cleanup disposes both, so no notebook carries over
 * from one function to the next. Title rule violations arrive as NotebookTitleError, and
 * titleError turns them into their message so rows can compare exact texts. A LogCapture kept
 * alive during the calls lets each test check the info or critical line the store logs next to its
 * result.
 */
#include "store_fixtures.h"
#include "test_env.h"

#include "store/db_handler.h"
#include "store/notes.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <memory>

using namespace pelorin;
using pelorin::testing::LogCapture;

namespace {

// Runs call and returns the message of any NotebookTitleError it throws. Any other exception
// passes through to the test. A call that does not throw gives the text "<no error>", which never
// equals an expected message.
template<typename Call> QString titleError(Call call)
{
    try {
        call();
    } catch (const NotebookTitleError &e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("<no error>");
}

} // namespace

// Every test function runs once per engine row from initTestCase_data.
class TestNotes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();

    void initNotebooks_isRepeatable();
    void create_trimsTitleAndStampsUtcMicroseconds();
    void create_refusesEmptyAndDuplicateTitles_data();
    void create_refusesEmptyAndDuplicateTitles();
    void titles_areExactAndInByteOrder();
    void rename_followsTitleRules();
    void update_keepsCreatedAndMovesUpdated();
    void delete_reportsAbsentIds_andIdsMayBeReused();
    void databaseFailure_isLoggedAndRaisedAsStoreError();

private:
    // Recreated in init and reset in cleanup.
    std::unique_ptr<testing::TestEnvironment> m_env;
    // Filled by use_engine_of_row only for a PostgreSQL row; otherwise it stays null.
    std::unique_ptr<testing::PostgresTestDatabase> m_postgres;
};

void TestNotes::initTestCase_data()
{
    testing::add_engine_rows();
}

void TestNotes::init()
{
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    // On a false result the current engine row is skipped before any library is opened.
    if (!testing::use_engine_of_row(*m_env, m_postgres))
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    init_db();
}

void TestNotes::cleanup()
{
    dispose_db();
    m_postgres.reset();
    m_env.reset();
}

void TestNotes::initNotebooks_isRepeatable()
{
    // A notebook made before the two calls must survive them, which shows that repeating the
    // initialisation keeps an existing table and its rows.
    create_notebook(QStringLiteral("Kept"));
    LogCapture logs;
    init_notebooks_db();
    init_notebooks_db();
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Notebooks table ensured.")));
    QCOMPARE(get_all_notebook_titles(), QStringList {QStringLiteral("Kept")});
}

void TestNotes::create_trimsTitleAndStampsUtcMicroseconds()
{
    LogCapture logs;
    // One second of slack on either side, because the stamp is compared below only to the whole
    // second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Notebook nb = create_notebook(QStringLiteral("  Reading notes  "), QStringLiteral("<p>x</p>"));
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Created notebook: Reading notes")));
    QVERIFY(nb.id > 0);
    QCOMPARE(nb.title, QStringLiteral("Reading notes"));
    QCOMPARE(nb.content, QStringLiteral("<p>x</p>"));
    // The stamp must be a date, a space, a time, and exactly six fractional digits, so
    // microseconds are always written out, trailing zeros included.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}$"));
    QVERIFY2(form.match(nb.created_at).hasMatch(), qPrintable(nb.created_at));
    QCOMPARE(nb.updated_at, nb.created_at);
    // Only the first 19 characters, the whole seconds, are parsed. setTimeSpec marks them as UTC,
    // so comparing with currentDateTimeUtc is not shifted by the local zone.
    QDateTime stamp = QDateTime::fromString(nb.created_at.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    stamp.setTimeSpec(Qt::UTC);
    QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTimeUtc().addSecs(1));

    const std::optional<Notebook> found = get_notebook_by_title(QStringLiteral("Reading notes"));
    QVERIFY(found.has_value());
    QCOMPARE(found->created_at, nb.created_at);
    // The lookup is exact: the stored title was trimmed, but the query is not.
    QVERIFY(!get_notebook_by_title(QStringLiteral(" Reading notes")).has_value()); // not trimmed
    // Without content, a notebook's content is a null QString.
    QCOMPARE(create_notebook(QStringLiteral("Empty")).content, QString());
}

void TestNotes::create_refusesEmptyAndDuplicateTitles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    // A null title and a title of white space only both count as empty once trimmed.
    QTest::newRow("empty") << QString() << QStringLiteral("Notebook title cannot be empty.");
    QTest::newRow("white space") << QStringLiteral(" \t ") << QStringLiteral("Notebook title cannot be empty.");
    // The title is trimmed before the duplicate check, so the padded title collides with the one
    // created first.
    QTest::newRow("duplicate after trim")
        << QStringLiteral("  Reading notes  ") << QStringLiteral("A notebook \"Reading notes\" already exists.");
}

void TestNotes::create_refusesEmptyAndDuplicateTitles()
{
    QFETCH(QString, title);
    QFETCH(QString, message);
    // Creates the notebook the duplicate row collides with; in the other rows it only sets the
    // baseline count of one.
    create_notebook(QStringLiteral("Reading notes"));
    LogCapture logs;
    QCOMPARE(titleError([&] { create_notebook(title); }), message);
    // The expected log line is built from the title as passed in, not from the trimmed one.
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Error creating notebook: ") + title));
    // Still only the notebook from before: a refused create writes nothing.
    QCOMPARE(testing::row_count("notebooks"), 1);
}

void TestNotes::titles_areExactAndInByteOrder()
{
    create_notebook(QStringLiteral("ideas"));
    create_notebook(QStringLiteral("alpha"));
    // Titles compare case-sensitively, so "Ideas" and "ideas" are two notebooks.
    create_notebook(QStringLiteral("Ideas")); // a different notebook
    create_notebook(QStringLiteral("Zeta"), QStringLiteral("<p>text</p>"));
    // Byte order puts capitals first. 'I' (0x49) and 'Z' (0x5A) sort before 'a' (0x61), which
    // gives Ideas, Zeta, alpha, ideas.
    const QStringList titles
        = {QStringLiteral("Ideas"), QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("ideas")};
    QCOMPARE(get_all_notebook_titles(), titles);
    // No case folding on lookup either.
    QVERIFY(!get_notebook_by_title(QStringLiteral("IDEAS")).has_value());

    // The summaries a list shows: the same order, each record without its text.
    const QList<Notebook> summaries = get_notebook_summaries();
    QCOMPARE(summaries.size(), titles.size());
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // Each full record is fetched by title so that the summary's id and stamps can be matched
        // field by field. Content is the only field a summary leaves empty.
        const Notebook full = *get_notebook_by_title(titles.at(i));
        QCOMPARE(summaries.at(i).title, titles.at(i));
        QCOMPARE(summaries.at(i).id, full.id);
        QCOMPARE(summaries.at(i).created_at, full.created_at);
        QCOMPARE(summaries.at(i).updated_at, full.updated_at);
        QVERIFY(summaries.at(i).content.isEmpty());
    }
}

void TestNotes::rename_followsTitleRules()
{
    const Notebook three = create_notebook(QStringLiteral("Three"));
    const Notebook four = create_notebook(QStringLiteral("Four"));
    // A short pause, so that the rename's microsecond stamp is strictly later than the creation
    // stamp.
    QThread::usleep(20);

    LogCapture logs;
    // Renaming a notebook to its own title, padded, succeeds. The duplicate check does not count
    // the notebook against itself, and updated_at still moves forward.
    const std::optional<Notebook> same = rename_notebook(three.id, QStringLiteral(" Three "));
    QVERIFY(same.has_value());
    QCOMPARE(same->title, QStringLiteral("Three"));
    QVERIFY(same->updated_at > three.updated_at);
    QCOMPARE(same->created_at, three.created_at);
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Renamed notebook ID %1 to Three").arg(three.id)));

    // Renaming onto another notebook's title is refused with the same message as a duplicate
    // create.
    QCOMPARE(titleError([&] { rename_notebook(three.id, QStringLiteral("Four")); }),
        QStringLiteral("A notebook \"Four\" already exists."));
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Error renaming notebook ID %1").arg(three.id)));
    QCOMPARE(titleError([&] { rename_notebook(four.id, QStringLiteral("  ")); }),
        QStringLiteral("Notebook title cannot be empty."));
    // An unknown id gives an empty optional and no exception, even with an empty title that would
    // otherwise be refused.
    QVERIFY(!rename_notebook(999, QString()).has_value());

    // A change of case alone is allowed, because no other notebook has the title "four".
    const std::optional<Notebook> renamed = rename_notebook(four.id, QStringLiteral("four"));
    QCOMPARE(renamed->title, QStringLiteral("four"));
    // The new title sorts by bytes too: 'T' comes before 'f'.
    QCOMPARE(get_all_notebook_titles(), QStringList({QStringLiteral("Three"), QStringLiteral("four")}));
}

void TestNotes::update_keepsCreatedAndMovesUpdated()
{
    const Notebook nb = create_notebook(QStringLiteral("Draft"), QStringLiteral("old"));
    // The same microsecond margin as in the rename test.
    QThread::usleep(20);
    LogCapture logs;
    const std::optional<Notebook> updated = update_notebook(nb.id, QStringLiteral("<b>new</b>"));
    QVERIFY(updated.has_value());
    QCOMPARE(updated->content, QStringLiteral("<b>new</b>"));
    QCOMPARE(updated->created_at, nb.created_at);
    QVERIFY(updated->updated_at > nb.updated_at);
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Updated notebook ID %1").arg(nb.id)));

    // With only one notebook, nb.id + 1 names none, so the update returns empty and creates no
    // row.
    QVERIFY(!update_notebook(nb.id + 1, QStringLiteral("x")).has_value());
    QCOMPARE(testing::row_count("notebooks"), 1);
    QCOMPARE(get_notebook_by_title(QStringLiteral("Draft"))->content, QStringLiteral("<b>new</b>"));
}

void TestNotes::delete_reportsAbsentIds_andIdsMayBeReused()
{
    create_notebook(QStringLiteral("A"));
    const Notebook newest = create_notebook(QStringLiteral("B"));
    // An id ten past the newest cannot exist, so delete reports false.
    QVERIFY(!delete_notebook(newest.id + 10));
    LogCapture logs;
    QVERIFY(delete_notebook(newest.id));
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Deleted notebook ID %1").arg(newest.id)));
    // Whether a freed id comes back depends on the engine. On SQLite the next row takes the
    // highest id plus one, which is the deleted id again because it was the newest.
    const qint64 again = create_notebook(QStringLiteral("C")).id;
    if (testing::on_postgres())
        QVERIFY(again > newest.id); // an identity column never gives an id again
    else
        QCOMPARE(again, newest.id);
}

void TestNotes::databaseFailure_isLoggedAndRaisedAsStoreError()
{
    const Notebook nb = create_notebook(QStringLiteral("Locked"), QStringLiteral("kept"));
    // The trigger raises on every insert, update and delete, so each store call below meets a
    // database error rather than a title error.
    if (testing::on_postgres()) {
        testing::exec_sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$BEGIN RAISE EXCEPTION 'read only'; END$$;"
                          "CREATE TRIGGER nb_refuse BEFORE INSERT OR UPDATE OR DELETE ON notebooks "
                          "FOR EACH ROW EXECUTE FUNCTION refuse();");
    } else {
        // An SQLite trigger fires on one kind of event, so three triggers cover update, insert and
        // delete.
        testing::exec_sql(
            "CREATE TRIGGER nb_no_update BEFORE UPDATE ON notebooks BEGIN SELECT RAISE(ABORT, 'read only'); END;"
            "CREATE TRIGGER nb_no_insert BEFORE INSERT ON notebooks BEGIN SELECT RAISE(ABORT, 'read only'); END;"
            "CREATE TRIGGER nb_no_delete BEFORE DELETE ON notebooks BEGIN SELECT RAISE(ABORT, 'read only'); END;");
    }
    LogCapture logs;
    // A database failure surfaces as NotebookStoreError, and the operation is logged as critical
    // with the notebook's id.
    QVERIFY_THROWS_EXCEPTION(NotebookStoreError, update_notebook(nb.id, QStringLiteral("lost")));
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Error updating notebook ID %1").arg(nb.id)));
    QVERIFY_THROWS_EXCEPTION(NotebookStoreError, create_notebook(QStringLiteral("New")));
    QVERIFY_THROWS_EXCEPTION(NotebookStoreError, rename_notebook(nb.id, QStringLiteral("Other")));
    QVERIFY_THROWS_EXCEPTION(NotebookStoreError, delete_notebook(nb.id));
    QVERIFY(LogCapture::has(QtCriticalMsg, QStringLiteral("Error deleting notebook ID %1").arg(nb.id)));
    // After all four refused calls the notebook is unchanged: same content and same updated_at.
    const std::optional<Notebook> kept = get_notebook_by_title(QStringLiteral("Locked"));
    QVERIFY(kept.has_value());
    QCOMPARE(kept->content, QStringLiteral("kept"));
    QCOMPARE(kept->updated_at, nb.updated_at);
}

QTEST_GUILESS_MAIN(TestNotes)
#include "tst_notes.moc"
