// The review queue against the fake chat-completions service: states and
// reasons of a mixed pile, the duplicate rules inside one pile, a busy
// service, a rejected key, bad answers, pause, cancel, and a queue killed
// again and again that never leaves half a record behind.
#include "store_fixtures.h"

#include "ai/credential_store.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "fake_openai_server.h"
#include "memory_credential_store.h"
#include "pdf_fixtures.h"
#include "review/pdf_pile.h"
#include "review/review_queue.h"
#include "store/db_handler.h"
#include "store/fulltext_index.h"
#include "store/pdf_storage.h"
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <memory>

using namespace pelorin;
using pelorin::testing::FakeOpenAIServer;
using pelorin::testing::FakeResponse;
using State = QueueItemState;

// Registers FakeResponse as a metatype so the data-driven bad-answer test can hold it in a QTest
// column and read it back with QFETCH.
Q_DECLARE_METATYPE(pelorin::testing::FakeResponse)

namespace {

// One DOI written into two pile files in two forms, a "doi: " line and a doi.org link, so the
// queue has to match the identifier and not the wording around it.
const QString SHARED_DOI = QStringLiteral("10.5555/shared.2020.77");

// Builds the compact JSON object the service sends back as its content. Every field is fixed
// except title and reference, so the stored record's title is whatever the test chose; the
// duplicate checks in later runs depend on that.
QString answerFor(const QString &title, const QString &reference = QStringLiteral("A reference."))
{
    QJsonObject fields {{QStringLiteral("title"), title},
        {QStringLiteral("authors"), QStringLiteral("Ana Ruiz, Ben Cole")},
        {QStringLiteral("year"), QStringLiteral("2021")},
        {QStringLiteral("journal"), QStringLiteral("Journal of Tests")}, {QStringLiteral("reference"), reference},
        {QStringLiteral("summary"), QStringLiteral("A summary.")},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Gaps.")},
        {QStringLiteral("research_problem"), QStringLiteral("A problem.")},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Social Exchange Theory")},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Trust; Learning")},
        {QStringLiteral("methodology"), QStringLiteral("A survey.")},
        {QStringLiteral("key_findings"), QStringLiteral("Trust helps.")}};
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

// Each good answer reports 100 tokens, so three analysed files give the tokens_used of 300 checked
// in the mixed-pile test. A positive delay wraps the answer in a slow response, which keeps
// requests in flight long enough for cancel and concurrency checks. Zero or a negative delay
// returns the plain answer.
FakeResponse goodAnswer(const QString &title, int delayMs = 0)
{
    const FakeResponse answer = FakeResponse::success(answerFor(title), 100);
    return delayMs > 0 ? FakeResponse::slow(delayMs, answer) : answer;
}

// Writes a text PDF whose first line is the title, followed by fixed author and body lines. The
// optional extra line lets two files share a title while differing in bytes, or carry a DOI.
bool writeArticle(const QString &path, const QString &title, const QString &extraLine = {})
{
    // Creates missing parent folders so nested pile paths such as sub/axioms-copy.pdf can be
    // written directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList lines {title, QStringLiteral("Ana Ruiz and Ben Cole"),
        QStringLiteral("Distributed teams depend on members who speak up about errors."),
        QStringLiteral("We surveyed employees of software firms about team learning.")};
    if (!extraLine.isEmpty())
        lines << extraLine;
    return testing::write_text_pdf(path, {lines}, title);
}

// Makes a byte-identical copy for the exact-duplicate cases. The old target is removed first
// because QFile::copy refuses to overwrite an existing file and would return false.
bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

// A 50 ms default wait keeps retry pauses short. The service-failure test relies on this value: it
// expects waits of 50 and then 100 ms.
ReviewQueueOptions fastOptions()
{
    ReviewQueueOptions options;
    options.model = QStringLiteral("gpt-4o-mini");
    options.default_wait_ms = 50;
    options.client = ChatClientSettings {10000, 0, 0, true};
    return options;
}

// Runs a queue over paths to its end.
struct Run
{
    // Members are initialised in declaration order, so queue must stay declared above finished:
    // the spy connects to the queue and needs it to exist already.
    explicit Run(const QStringList &paths, const ReviewQueueOptions &options = fastOptions())
        : queue(paths, options)
        , finished(&queue, &ReviewQueue::finished)
    {
    }
    // The count check covers a finished signal emitted inside start() itself. QSignalSpy::wait
    // only returns on a new emission, so without that check such a run would time out.
    bool start_and_wait(int timeoutMs = 30000)
    {
        queue.start();
        return finished.count() > 0 || finished.wait(timeoutMs);
    }
    // States come back in item order, which follows the order of the paths given to the queue.
    QList<State> states() const
    {
        QList<State> out;
        for (const QueueItem &item : queue.items())
            out << item.state;
        return out;
    }

    ReviewQueue queue;
    QSignalSpy finished;
};

// The child of the kill loop: reviews the pile again and again against a
// fake service of its own until it is killed.
int runChildQueue(const QString &programDir, const QString &pile, quint32 seed)
{
    // Loads the parent's program folder so each child writes into the same database and storage
    // that the parent inspects after the kills. Its own server and in-memory credentials keep the
    // child independent of the parent's objects.
    config::load(QString(), programDir);
    config::ensure_storage_dirs();
    init_db();
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    qputenv("OPENAI_API_KEY", "sk-test-queue-key");
    FakeOpenAIServer server;
    server.use_as_openai_base_url();
    // The seed comes from the command line, so every child draws a different answer delay between
    // 80 and 199 ms and is likely to be killed at a different point of a request.
    QRandomGenerator generator(seed);
    server.set_fallback(goodAnswer(QStringLiteral("Killed Queue Article"), generator.bounded(80, 200)));
    // Each pass reviews the whole pile again. The loop ends only when the process is killed, or
    // returns 2 when a pass takes longer than 60 s to finish.
    for (;;) {
        ReviewQueue queue(pdf_files_in_folder(pile), fastOptions());
        QSignalSpy finished(&queue, &ReviewQueue::finished);
        queue.start();
        if (!finished.wait(60000))
            return 2;
    }
}

} // namespace

// QTest runs the private slots in declaration order and calls init before each one and cleanup
// after each one.
class TestReviewQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void mixedPile_endsEachFileInItsStateWithItsReason();
    void realPdfs_areReadAndASecondCopyIsADuplicate();
    void laterCopy_waitsForTheEarlierFileAndGoesOnWhenItFails();
    void busyService_makesTheWholeQueueWaitForRetryAfter();
    void serviceFailingAgain_failsOnlyThatFile();
    void connectionResetMidAnswer_isSentAgainAfterAWait();
    void rejectedKey_stopsTheQueueOnce();
    void badAnswers_failOnlyTheirFile_data();
    void badAnswers_failOnlyTheirFile();
    void pause_holdsRequestsUntilResume();
    void cancel_finishesFilesInFlightAndSkipsTheRest();
    void filesThatCannotBeRead_areNamedWithTheirReason();
    void folder_isWalkedRecursivelyInNameOrder();
    void killedMidQueue_leavesOnlyWholeRecords_andARerunAddsTheRest();
    void compatibleServer_onThisMachineTakesOneArticleAtATime();
    void compatibleServer_elsewhereKeepsTwoInFlight();

private:
    QString pilePath(const QString &name) const { return m_env->path() + QStringLiteral("/pile/") + name; }

    // Each test gets a fresh environment and server from init. cleanup releases the server before
    // the database and the environment last.
    std::unique_ptr<testing::TestEnvironment> m_env;
    std::unique_ptr<FakeOpenAIServer> m_server;
};

void TestReviewQueue::init()
{
    // Closes any database still open from an earlier test before the new environment is made, so
    // init_db opens the database inside the new folder.
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    config::ensure_storage_dirs();
    init_db();
    // Clears stored settings so a compatible-service choice saved by one test does not change
    // max_in_flight or the chosen service in the next.
    settings::open()->clear();
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    qputenv("OPENAI_API_KEY", "sk-test-queue-key");
    m_server = std::make_unique<FakeOpenAIServer>();
    m_server->use_as_openai_base_url();
}

void TestReviewQueue::cleanup()
{
    // The database is disposed before the environment is released, so nothing holds files inside
    // it when it goes.
    m_server.reset();
    dispose_db();
    set_credential_store(nullptr);
    qunsetenv("OPENAI_API_KEY");
    m_env.reset();
}

void TestReviewQueue::mixedPile_endsEachFileInItsStateWithItsReason()
{
    // The library holds one article already.
    const QString libraryPdf = m_env->path() + QStringLiteral("/elsewhere/library.pdf");
    QVERIFY(writeArticle(libraryPdf, QStringLiteral("An Article Already Stored")));
    ArticleDict stored;
    stored.set(QStringLiteral("title"), QStringLiteral("An Article Already Stored"));
    stored.set(QStringLiteral("authors"), QStringLiteral("Someone"));
    // Stores one record together with its PDF, so the later byte copy of that file has something
    // in the library to match.
    QVERIFY(save_review_and_attach(stored, libraryPdf));

    QVERIFY(writeArticle(pilePath(QStringLiteral("01-good.pdf")), QStringLiteral("Team Learning in Remote Work")));
    QVERIFY(copyFile(libraryPdf, pilePath(QStringLiteral("02-library-copy.pdf"))));
    QVERIFY(writeArticle(pilePath(QStringLiteral("03-twin.pdf")), QStringLiteral("Twins of One Study Compared")));
    QVERIFY(copyFile(pilePath(QStringLiteral("03-twin.pdf")), pilePath(QStringLiteral("04-twin-again.pdf"))));
    QVERIFY(writeArticle(pilePath(QStringLiteral("05-doi.pdf")), QStringLiteral("First Paper With The DOI"),
        QStringLiteral("doi: ") + SHARED_DOI));
    QVERIFY(writeArticle(pilePath(QStringLiteral("06-doi-again.pdf")), QStringLiteral("A Preprint Of That Paper"),
        QStringLiteral("https://doi.org/") + SHARED_DOI));
    // Writes a page with no extractable text; the queue must report NO_TEXT_REASON for it, not a
    // read error.
    QVERIFY(testing::write_pdf(
        pilePath(QStringLiteral("07-scan.pdf")), {{{}, true}}, QStringLiteral("A Scanned Article Without Text")));
    QVERIFY(testing::write_damaged_pdf(pilePath(QStringLiteral("08-damaged.pdf"))));

    // A 30 ms delay keeps each answer pending briefly, so the duplicate checks inside the pile
    // have to cope with requests still under way.
    m_server->set_fallback(goodAnswer(QStringLiteral("Analysed Article"), 30));
    Run run(pdf_files_in_folder(m_env->path() + QStringLiteral("/pile")));
    QSignalSpy added(&run.queue, &ReviewQueue::article_added);
    QVERIFY(run.start_and_wait());

    // Files are taken in name order 01 to 08: a new article, a copy of the stored one, a new
    // article and its copy, a DOI article and its preprint, then the textless file and the damaged
    // one.
    const QList<State> expected {State::Added, State::Duplicate, State::Added, State::Duplicate, State::Added,
        State::Duplicate, State::Failed, State::Failed};
    QCOMPARE(run.states(), expected);
    const QList<QueueItem> &items = run.queue.items();
    const QString exact = QStringLiteral("This exact article is already in your library.");
    QCOMPARE(items.at(1).reason, exact);
    // A match inside the pile says so, and names the other file.
    QCOMPARE(items.at(3).reason,
        QStringLiteral("This exact article is already in your library as another file of this batch (03-twin.pdf)."));
    QCOMPARE(items.at(5).reason,
        QStringLiteral("This DOI already exists in your library as another file of this batch (05-doi.pdf):\n")
            + SHARED_DOI);
    QCOMPARE(items.at(6).reason, NO_TEXT_REASON);
    // A file MuPDF cannot read is not called a scan.
    QVERIFY2(items.at(7).reason.startsWith(QStringLiteral("Could not read the PDF: ")), qPrintable(items.at(7).reason));
    QVERIFY(items.at(0).reason.isEmpty());

    // Only the three new articles cost a request; each is stored with its copy.
    QCOMPARE(m_server->request_count(), 3);
    QCOMPARE(added.count(), 3);
    QCOMPARE(get_all_reviews().size(), 4);
    for (int index : {0, 2, 4}) {
        const auto record = get_review_by_id(items.at(index).record_id);
        QVERIFY(record);
        // Each added record keeps the hash of the pile file it came from, and its stored copy
        // exists at the resolved path.
        QCOMPARE(record->pdf_sha256.value_or(QString()), hash_file(items.at(index).path));
        QVERIFY(QFileInfo::exists(resolve_abs_path(record->pdf_path.value_or(QString())).value_or(QString())));
    }
    QCOMPARE(run.queue.tokens_used(), 300);
    QCOMPARE(run.queue.summary_text(), QStringLiteral("Added 3, duplicates 3, failed 2."));
    // done_count includes every final state, so all eight files are counted, whatever their
    // outcome.
    QCOMPARE(run.queue.done_count(), 8);
    const QString report = run.queue.report_text();
    // The newline inside the DOI reason becomes ": " in the report, which gives one line per file
    // in the form path, state, dash, reason.
    QVERIFY(report.contains(items.at(5).path
        + QStringLiteral(": Duplicate - This DOI already exists in your library as another file of this batch "
                         "(05-doi.pdf): ")
        + SHARED_DOI));
    QVERIFY(report.contains(items.at(0).path + QStringLiteral(": Added (Analysed Article)")));
    QVERIFY(report.endsWith(QStringLiteral("Added 3, duplicates 3, failed 2.\n")));
}

void TestReviewQueue::compatibleServer_onThisMachineTakesOneArticleAtATime()
{
    // A keyless server on this computer (it refuses any key), with a model id
    // that is not an OpenAI name; OPENAI_API_KEY is set and must stay home.
    const QString model = QStringLiteral("llama-3.1-8b-instruct");
    // Saves the compatible-service choice that the queue reads when it is built; init clears it
    // again for the next test.
    settings::AppSettings store;
    store.set_compatible_service_chosen(true);
    store.set_compatible_url(m_server->base_url());
    store.set_compatible_model(model);
    m_server->set_no_key_mode(true);
    m_server->set_models_answer(FakeResponse::models({model}));
    m_server->set_fallback(goodAnswer(QStringLiteral("Analysed Locally"), 60));
    QStringList paths;
    for (const QString &title :
        {QStringLiteral("Local Study One"), QStringLiteral("Local Study Two"), QStringLiteral("Local Study Three")}) {
        paths << pilePath(title + QStringLiteral(".pdf"));
        QVERIFY(writeArticle(paths.last(), title));
    }

    Run run(paths);
    // The one-at-a-time limit is fixed when the queue is constructed, from the saved local
    // service, before anything has been sent.
    QCOMPARE(run.queue.max_in_flight(), 1);
    QVERIFY(run.queue.service().on_this_machine());
    int analysing = 0;
    int mostAtOnce = 0;
    // After every item change the slot recounts the items in Analysing and keeps the largest count
    // seen; it must never go above one.
    connect(&run.queue, &ReviewQueue::item_changed, this, [&] {
        analysing = 0;
        for (const QueueItem &item : run.queue.items())
            analysing += item.state == State::Analysing ? 1 : 0;
        mostAtOnce = std::max(mostAtOnce, analysing);
    });
    QVERIFY(run.start_and_wait());
    QCOMPARE(run.states(), (QList<State> {State::Added, State::Added, State::Added}));
    QCOMPARE(mostAtOnce, 1);
    int chats = 0;
    // Every request, including the non-POST ones, must arrive without an Authorization header.
    // Only POSTs are chat requests, and each must name the configured model.
    for (const auto &request : m_server->requests()) {
        QVERIFY(!request.has_header("Authorization"));
        if (request.method == "POST") {
            ++chats;
            QCOMPARE(request.json().value(QStringLiteral("model")).toString(), model);
        }
    }
    // Three chat requests means one per file, with none retried or repeated.
    QCOMPARE(chats, 3);
}

void TestReviewQueue::compatibleServer_elsewhereKeepsTwoInFlight()
{
    ReviewQueueOptions options = fastOptions();
    ModelService remote;
    remote.kind = ServiceKind::Compatible;
    remote.address = QUrl(QStringLiteral("https://llm.example.edu/v1"));
    remote.model = QStringLiteral("campus-70b");
    options.service = remote;
    // A compatible service at a non-loopback address allows two requests at once. The queue is
    // built over an empty list only to read its limit.
    QCOMPARE(ReviewQueue({}, options).max_in_flight(), 2);
    options.service.reset(); // OpenAI, chosen in Settings, even with the fake service on loopback
    QCOMPARE(ReviewQueue({}, options).max_in_flight(), 2);
}

void TestReviewQueue::realPdfs_areReadAndASecondCopyIsADuplicate()
{
    // Uses real-world PDFs kept outside this test tree and skips the test when they are missing.
    const QString real = testing::shared_dir() + QStringLiteral("/realpdfs");
    const QString peerj = real + QStringLiteral("/17_peerjcs2017_CC-BY_DOI-LINK.pdf");
    const QString axioms = real + QStringLiteral("/25_axioms2023_mdpi_HTTPS-DOI-LINK.pdf");
    if (!QFileInfo::exists(peerj) || !QFileInfo::exists(axioms))
        QSKIP("The real PDFs are not in ../shared/realpdfs");
    // The same article under another name in another folder of the pile.
    const QString copy = pilePath(QStringLiteral("sub/axioms-copy.pdf"));
    QVERIFY(copyFile(axioms, copy));

    m_server->set_fallback(goodAnswer(QStringLiteral("Analysed Real Article")));
    Run run({peerj, axioms, copy});
    QVERIFY(run.start_and_wait(60000));
    // The copy sits in a subfolder under another name. It is still a duplicate by its bytes, and
    // its reason gives only the earlier file's name, not its path.
    QCOMPARE(run.states(), (QList<State> {State::Added, State::Added, State::Duplicate}));
    QCOMPARE(run.queue.items().at(2).reason,
        QStringLiteral("This exact article is already in your library as another file of this batch "
                       "(25_axioms2023_mdpi_HTTPS-DOI-LINK.pdf)."));
    QCOMPARE(m_server->request_count(), 2);
    // The request carries the article's own text.
    bool sawText = false;
    // The check ORs over all requests, so the word only has to appear in one of them; that shows
    // extracted page text is sent and not just the file name.
    for (const auto &request : m_server->requests())
        sawText = sawText || request.body.contains("Volterra");
    QVERIFY(sawText);
}

void TestReviewQueue::laterCopy_waitsForTheEarlierFileAndGoesOnWhenItFails()
{
    // Two files with one title guess: the second waits for the first. When
    // the first fails, the second is not a duplicate of anything.
    QVERIFY(writeArticle(pilePath(QStringLiteral("a.pdf")), QStringLiteral("One Title For Two Files")));
    QVERIFY(writeArticle(pilePath(QStringLiteral("b.pdf")), QStringLiteral("One Title For Two Files"),
        QStringLiteral("A different closing line.")));
    // Responses are handed out in request order. Because b.pdf waits for a.pdf, a.pdf receives the
    // slow malformed answer and fails, and only then is b.pdf sent and given the good one.
    m_server->enqueue(FakeResponse::slow(200, FakeResponse::malformed()));
    m_server->enqueue(goodAnswer(QStringLiteral("One Title For Two Files")));
    Run run({pilePath(QStringLiteral("a.pdf")), pilePath(QStringLiteral("b.pdf"))});
    QVERIFY(run.start_and_wait());
    QCOMPARE(run.states(), (QList<State> {State::Failed, State::Added}));

    // Again: the stored file is a duplicate by its bytes, the other by its
    // title guess, which is now a stored title.
    Run again({pilePath(QStringLiteral("b.pdf")), pilePath(QStringLiteral("a.pdf"))});
    // Second pass with the order reversed. b.pdf now matches the stored bytes and a.pdf matches
    // the stored title, so neither is sent: the request count stays at 2.
    QVERIFY(again.start_and_wait());
    QCOMPARE(again.states(), (QList<State> {State::Duplicate, State::Duplicate}));
    QCOMPARE(again.queue.items().at(1).reason,
        QStringLiteral("An article with the title 'One Title For Two Files' already exists."));
    QCOMPARE(m_server->request_count(), 2);
}

void TestReviewQueue::busyService_makesTheWholeQueueWaitForRetryAfter()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(
            writeArticle(pilePath(QStringLiteral("f%1.pdf").arg(i)), QStringLiteral("Busy Service Article %1").arg(i)));
    FakeResponse busy = FakeResponse::rate_limited();
    // Retry-After of 1 second must become a single queue-wide wait of 1000 ms, reported once
    // through service_wait.
    busy.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("1")});
    m_server->enqueue(busy);
    m_server->set_fallback(goodAnswer(QStringLiteral("Answered After The Wait")));

    Run run(pdf_files_in_folder(m_env->path() + QStringLiteral("/pile")));
    QSignalSpy waits(&run.queue, &ReviewQueue::service_wait);
    bool sentWhileWaiting = false;
    // Flags any item that enters Analysing while the queue-wide wait is still running; no file may
    // be sent during that time.
    connect(&run.queue, &ReviewQueue::item_changed, this, [&](int index) {
        if (run.queue.items().at(index).state == State::Analysing && run.queue.service_wait_remaining_ms() > 0)
            sentWhileWaiting = true;
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(run.start_and_wait());
    QCOMPARE(run.states(), (QList<State> {State::Added, State::Added, State::Added}));
    QCOMPARE(waits.count(), 1);
    QCOMPARE(waits.first().first().toInt(), 1000);
    QVERIFY(!sentWhileWaiting);
    // The check allows 100 ms of slack below the full second of Retry-After.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    // Four requests: one per file, plus the one that was answered busy and then sent again.
    QCOMPARE(m_server->request_count(), 4);
}

void TestReviewQueue::serviceFailingAgain_failsOnlyThatFile()
{
    QVERIFY(writeArticle(pilePath(QStringLiteral("a.pdf")), QStringLiteral("Always Unavailable Article")));
    QVERIFY(writeArticle(pilePath(QStringLiteral("b.pdf")), QStringLiteral("Later Answered Article")));
    ReviewQueueOptions options = fastOptions();
    // With one request at a time, a.pdf receives all three queued 500 errors: its first try and
    // two retries, after which max_service_waits of 2 is used up and it fails. Only then does
    // b.pdf get the good fallback.
    options.max_in_flight = 1;
    options.max_service_waits = 2;
    for (int i = 0; i < 3; ++i)
        m_server->enqueue(FakeResponse::server_error());
    m_server->set_fallback(goodAnswer(QStringLiteral("Answered At Last")));
    Run run({pilePath(QStringLiteral("a.pdf")), pilePath(QStringLiteral("b.pdf"))}, options);
    QSignalSpy waits(&run.queue, &ReviewQueue::service_wait);
    QVERIFY(run.start_and_wait());
    QCOMPARE(run.states(), (QList<State> {State::Failed, State::Added}));
    QVERIFY2(
        run.queue.items().at(0).reason.contains(QStringLiteral("500")), qPrintable(run.queue.items().at(0).reason));
    // No Retry-After: the configured wait, doubled for the second time.
    QCOMPARE(waits.count(), 2);
    QCOMPARE(waits.at(0).first().toInt(), 50);
    QCOMPARE(waits.at(1).first().toInt(), 100);
}

void TestReviewQueue::connectionResetMidAnswer_isSentAgainAfterAWait()
{
    QVERIFY(writeArticle(pilePath(QStringLiteral("a.pdf")), QStringLiteral("Article Behind A Flaky Line")));
    // A body cut short and then a dropped connection each cause one wait and a resend. The third
    // request gets the whole answer, and the stored title shows that the partial "Half" answer was
    // never saved.
    m_server->enqueue(FakeResponse::cut_short(FakeResponse::Cut::ShortBody, goodAnswer(QStringLiteral("Half"))));
    m_server->enqueue(FakeResponse::dropped());
    m_server->set_fallback(goodAnswer(QStringLiteral("Whole Answer")));
    Run run({pilePath(QStringLiteral("a.pdf"))});
    QSignalSpy waits(&run.queue, &ReviewQueue::service_wait);
    QVERIFY(run.start_and_wait());
    QCOMPARE(run.states(), QList<State> {State::Added});
    QCOMPARE(waits.count(), 2);
    QCOMPARE(m_server->request_count(), 3);
    QCOMPARE(get_all_reviews().first().title, QStringLiteral("Whole Answer"));
}

void TestReviewQueue::rejectedKey_stopsTheQueueOnce()
{
    for (int i = 0; i < 5; ++i)
        QVERIFY(
            writeArticle(pilePath(QStringLiteral("k%1.pdf").arg(i)), QStringLiteral("Rejected Key Article %1").arg(i)));
    // Every request is refused. Only one key_rejected signal is allowed, even though two requests
    // can be in flight when the first refusal arrives, which is why up to two requests are
    // accepted.
    m_server->set_fallback(FakeResponse::auth_error());
    Run run(pdf_files_in_folder(m_env->path() + QStringLiteral("/pile")));
    QSignalSpy rejected(&run.queue, &ReviewQueue::key_rejected);
    QVERIFY(run.start_and_wait());
    QCOMPARE(rejected.count(), 1);
    // No file was sent successfully: each one says why, and is counted.
    QCOMPARE(run.states(), QList<State>(5, State::Skipped));
    for (const QueueItem &item : run.queue.items())
        QCOMPARE(item.reason, KEY_REJECTED_REASON);
    QVERIFY(m_server->request_count() <= 2);
    QVERIFY(get_all_reviews().isEmpty());
    QCOMPARE(run.queue.summary_text(), QStringLiteral("Added 0, duplicates 0, failed 0, skipped 5."));
    QVERIFY(run.queue.report_text().contains(QStringLiteral(": Skipped - ") + KEY_REJECTED_REASON));
}

void TestReviewQueue::badAnswers_failOnlyTheirFile_data()
{
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QString>("reason");
    // Four bad answers: plain prose, a whitespace-only title, a title nested one million brackets
    // deep, and a 400 error whose message must become the file's reason. Each must fail only file
    // a and leave b to be added.
    QTest::newRow("not JSON") << FakeResponse::success(QStringLiteral("I cannot help with that."))
                              << UNUSABLE_ANALYSIS_REASON;
    QTest::newRow("blank title") << FakeResponse::success(answerFor(QStringLiteral("   "))) << UNUSABLE_ANALYSIS_REASON;
    QTest::newRow("nested a million deep") << FakeResponse::success(QStringLiteral("{\"title\": ")
        + QString(1000000, QLatin1Char('[')) + QString(1000000, QLatin1Char(']')) + QLatin1Char('}'))
                                           << UNUSABLE_ANALYSIS_REASON;
    QTest::newRow("bad request") << FakeResponse::error(
        400, QStringLiteral("This model's context is too long."), QStringLiteral("invalid_request_error"))
                                 << QStringLiteral("This model's context is too long.");
}

void TestReviewQueue::badAnswers_failOnlyTheirFile()
{
    QFETCH(FakeResponse, answer);
    QFETCH(QString, reason);
    QVERIFY(writeArticle(pilePath(QStringLiteral("a.pdf")), QStringLiteral("Badly Answered Article")));
    QVERIFY(writeArticle(pilePath(QStringLiteral("b.pdf")), QStringLiteral("Well Answered Article")));
    ReviewQueueOptions options = fastOptions();
    options.max_in_flight = 1; // answers in file order
    m_server->enqueue(answer);
    m_server->enqueue(goodAnswer(QStringLiteral("Well Answered")));
    Run run({pilePath(QStringLiteral("a.pdf")), pilePath(QStringLiteral("b.pdf"))}, options);
    QVERIFY(run.start_and_wait());
    QCOMPARE(run.states(), (QList<State> {State::Failed, State::Added}));
    QVERIFY2(run.queue.items().at(0).reason.contains(reason), qPrintable(run.queue.items().at(0).reason));
    QCOMPARE(get_all_reviews().size(), 1);
}

void TestReviewQueue::pause_holdsRequestsUntilResume()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(
            writeArticle(pilePath(QStringLiteral("p%1.pdf").arg(i)), QStringLiteral("Paused Queue Article %1").arg(i)));
    m_server->set_fallback(goodAnswer(QStringLiteral("Paused Article")));
    Run run(pdf_files_in_folder(m_env->path() + QStringLiteral("/pile")));
    // Counts both the pause and the resume, so two signals are expected in the end.
    QSignalSpy paused(&run.queue, &ReviewQueue::paused_changed);
    run.queue.start();
    run.queue.pause();
    QVERIFY(run.queue.is_paused());
    // Reading goes on ahead; nothing is sent.
    QTRY_COMPARE(run.queue.count_in_state(State::Reading), 3);
    QTest::qWait(100);
    QCOMPARE(m_server->request_count(), 0);
    QVERIFY(run.queue.is_running());
    run.queue.resume();
    QVERIFY(run.finished.wait(30000));
    QCOMPARE(run.states(), QList<State>(3, State::Added));
    QCOMPARE(paused.count(), 2);
}

void TestReviewQueue::cancel_finishesFilesInFlightAndSkipsTheRest()
{
    for (int i = 0; i < 6; ++i)
        QVERIFY(writeArticle(
            pilePath(QStringLiteral("c%1.pdf").arg(i)), QStringLiteral("Cancelled Queue Article %1").arg(i)));
    // A 300 ms answer delay keeps the first two requests pending while cancel is called.
    m_server->set_fallback(goodAnswer(QStringLiteral("Finished Anyway"), 300));
    const QStringList pile = pdf_files_in_folder(m_env->path() + QStringLiteral("/pile"));
    {
        Run run(pile);
        run.queue.start();
        QTRY_COMPARE(run.queue.count_in_state(State::Analysing), 2);
        run.queue.cancel();
        QVERIFY(run.queue.is_running()); // the two requests are still under way
        QVERIFY(run.finished.wait(30000));
        // The two requests already sent finish and are stored; the four files not yet sent are
        // skipped with CANCELLED_REASON.
        QCOMPARE(run.queue.count_in_state(State::Added), 2);
        QCOMPARE(run.queue.count_in_state(State::Skipped), 4);
        for (const QueueItem &item : run.queue.items())
            if (item.state == State::Skipped)
                QCOMPARE(item.reason, CANCELLED_REASON);
        QCOMPARE(run.queue.summary_text(), QStringLiteral("Added 2, duplicates 0, failed 0, skipped 4."));
        QCOMPARE(m_server->request_count(), 2);
        QCOMPARE(get_all_reviews().size(), 2);
    }
    // A new queue with the same files adds exactly the missing ones.
    m_server->set_fallback(goodAnswer(QStringLiteral("Finished Later")));
    Run rerun(pile);
    QVERIFY(rerun.start_and_wait());
    // The two articles stored before the cancel come back as duplicates, and only the four skipped
    // ones cost new requests, for six records in all.
    QCOMPARE(rerun.queue.count_in_state(State::Added), 4);
    QCOMPARE(rerun.queue.count_in_state(State::Duplicate), 2);
    QCOMPARE(get_all_reviews().size(), 6);
}

void TestReviewQueue::filesThatCannotBeRead_areNamedWithTheirReason()
{
    // Each file of the walk that cannot be reviewed is listed with why; none
    // is dropped, and none is called a scan.
    const QString pile = m_env->path() + QStringLiteral("/pile");
    QVERIFY(writeArticle(pile + QStringLiteral("/01-good.pdf"), QStringLiteral("The One Readable Article")));
    testing::write_file(pile + QStringLiteral("/02-empty.pdf"), QByteArray());
    // A link to a device and a link to a missing target must both appear in the walk and fail with
    // their own reasons.
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), pile + QStringLiteral("/03-zero.pdf")));
    QVERIFY(QFile::link(pile + QStringLiteral("/gone.pdf"), pile + QStringLiteral("/04-dangling.pdf")));
    // A name whose bytes are not UTF-8 (Latin-1 "é").
    const QByteArray latin1 = QFile::encodeName(pile) + "/05-caf\xe9.pdf";
    {
        FILE *f = std::fopen(latin1.constData(), "wb");
        QVERIFY(f);
        std::fputs("%PDF-1.4\n", f);
        std::fclose(f);
    }
    const QString locked = pile + QStringLiteral("/06-locked.pdf");
    QVERIFY(writeArticle(locked, QStringLiteral("A Locked Article")));
    // Leaves only write permission, so the file cannot be opened for reading. The open attempt
    // just below decides which outcome the test expects, because permission bits do not stop every
    // user.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    const bool canReadLocked = QFile(locked).open(QIODevice::ReadOnly); // root reads anything

    m_server->set_fallback(goodAnswer(QStringLiteral("Readable"), 0));
    const QStringList files = pdf_files_in_folder(pile);
    // All six files must be listed by the walk, links and the badly named file included, so that
    // none is silently dropped.
    QVERIFY2(files.size() == 6, qPrintable(files.join(QLatin1Char('\n'))));
    Run run(files);
    QVERIFY(run.start_and_wait());
    // Read permission is restored after the run so the file can be read again afterwards.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QList<QueueItem> &items = run.queue.items();
    const struct
    {
        int index;
        State state;
        QString reason;
    } expected[] = {
        {0, State::Added, QString()},
        {1, State::Failed, QStringLiteral("The file is empty (0 bytes).")},
        {2, State::Failed, QStringLiteral("Not a regular file (a device, a folder or a link to one).")},
        {3, State::Failed, QStringLiteral("The file is a link that leads nowhere.")},
        {4, State::Failed,
            QStringLiteral("The file name is not valid UTF-8, so the file cannot be opened; rename it.")},
    };
    for (const auto &e : expected) {
        QCOMPARE(items.at(e.index).state, e.state);
        QCOMPARE(items.at(e.index).reason, e.reason);
    }
    // When the locked file can be read anyway, it is simply added, which is why the summary below
    // then shows two added and four failed.
    if (!canReadLocked) {
        QCOMPARE(items.at(5).state, State::Failed);
        QVERIFY2(
            items.at(5).reason.startsWith(QStringLiteral("The file cannot be read: ")), qPrintable(items.at(5).reason));
    }
    QCOMPARE(run.queue.summary_text(),
        canReadLocked ? QStringLiteral("Added 2, duplicates 0, failed 4.")
                      : QStringLiteral("Added 1, duplicates 0, failed 5."));
}

void TestReviewQueue::folder_isWalkedRecursivelyInNameOrder()
{
    const QString root = m_env->path() + QStringLiteral("/walk");
    // Expected order: a9.PDF before a10.pdf (numbers compared by value, extension in any case),
    // root files before the b folder, and notes.txt left out.
    for (const QString &name : {QStringLiteral("b/2.pdf"), QStringLiteral("a10.pdf"), QStringLiteral("a9.PDF"),
             QStringLiteral("b/deeper/1.pdf"), QStringLiteral("notes.txt")})
        testing::write_file(root + QLatin1Char('/') + name, "%PDF-1.4");
    // A link from inside b back to the root; the walk must not follow it, or the same files would
    // be listed again.
    QVERIFY(QFile::link(root, root + QStringLiteral("/b/loop")));
    const QStringList found = pdf_files_in_folder(root);
    QCOMPARE(found,
        (QStringList {root + QStringLiteral("/a9.PDF"), root + QStringLiteral("/a10.pdf"),
            root + QStringLiteral("/b/2.pdf"), root + QStringLiteral("/b/deeper/1.pdf")}));
}

void TestReviewQueue::killedMidQueue_leavesOnlyWholeRecords_andARerunAddsTheRest()
{
    constexpr int FILES = 30;
    const QString pile = m_env->path() + QStringLiteral("/pile");
    // Zero-padded names such as k07 keep name order the same as number order.
    for (int i = 0; i < FILES; ++i)
        QVERIFY(writeArticle(pile + QStringLiteral("/k%1.pdf").arg(i, 2, 10, QLatin1Char('0')),
            QStringLiteral("Interrupted Queue Article %1").arg(i)));
    // The parent closes its database so that only the children write to it while they run.
    dispose_db();
    // A fixed seed repeats the same sequence of kill delays on every run of the test.
    QRandomGenerator generator(20261215);
    constexpr int KILLS = 8;
    for (int i = 0; i < KILLS; ++i) {
        QProcess child;
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child-queue"), m_env->program_dir(), pile, QString::number(i + 1)});
        QVERIFY(child.waitForStarted());
        QThread::msleep(generator.bounded(200, 700));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());
    }

    // Reopens the database the children wrote to. Each surviving record must have its stored file,
    // a matching hash and a summary, and no file may be stored twice.
    init_db();
    const QList<JournalReview> records = get_all_reviews();
    QSet<QString> digests;
    for (const JournalReview &r : records) {
        const std::optional<QString> path = resolve_abs_path(r.pdf_path.value_or(QString()));
        QVERIFY2(path && QFileInfo(*path).isFile(), qPrintable(r.title));
        QCOMPARE(hash_file(*path), r.pdf_sha256.value_or(QString()));
        QVERIFY(!r.field(QStringLiteral("summary")).isEmpty());
        QVERIFY2(!digests.contains(*r.pdf_sha256), "a file was stored twice");
        digests.insert(*r.pdf_sha256);
    }
    // How many records survive depends on timing, so the number is printed rather than compared.
    qInfo("records after %d kills: %lld of %d", KILLS, static_cast<long long>(records.size()), FILES);
    // Each record came with its pages in the same transaction: none waits
    // for the background indexer.
    QVERIFY(fulltext_pending_articles().isEmpty());
    // Each record has exactly one fulltext_state row.
    QCOMPARE(testing::row_count("fulltext_state"), static_cast<qint64>(records.size()));
    // Each kill leaves at most one stored file without its record.
    QSet<QString> referenced;
    for (const JournalReview &r : records)
        referenced.insert(r.pdf_path.value_or(QString()));
    int unreferenced = 0;
    for (const QString &file : testing::storage_files())
        unreferenced += referenced.contains(file) ? 0 : 1;
    // Each kill can leave at most one stored file with no record pointing to it.
    QVERIFY2(unreferenced <= KILLS, qPrintable(QString::number(unreferenced)));
    // The next start's upkeep leaves exactly the referenced files (no other
    // program uses this folder, so no age is waited for).
    remove_stray_storage_files(0);
    QStringList wanted(referenced.cbegin(), referenced.cend());
    wanted.sort();
    QCOMPARE(testing::storage_files(), wanted);

    m_server->set_fallback(goodAnswer(QStringLiteral("Completed Later")));
    Run rerun(pdf_files_in_folder(pile));
    QVERIFY(rerun.start_and_wait(60000));
    // The rerun treats every surviving record as a duplicate and adds the rest, so the library
    // ends with all 30 articles.
    QCOMPARE(rerun.queue.count_in_state(State::Duplicate), static_cast<int>(records.size()));
    QCOMPARE(rerun.queue.count_in_state(State::Added), FILES - static_cast<int>(records.size()));
    QCOMPARE(get_all_reviews().size(), FILES);
}

int main(int argc, char *argv[])
{
    // The offscreen platform must be set before QGuiApplication is created, so the tests run
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The kill test relaunches this same executable with --child-queue; in that case the process
    // runs the endless child loop and never runs the tests. A missing seed argument becomes an
    // empty string, and toUInt turns that into 0.
    const qsizetype child = arguments.indexOf(QStringLiteral("--child-queue"));
    if (child >= 0)
        return runChildQueue(
            arguments.value(child + 1), arguments.value(child + 2), arguments.value(child + 3).toUInt());
    TestReviewQueue test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_review_queue.moc"
