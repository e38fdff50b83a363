/*
 * Tests fetching and checking the embedding model's files. A small loopback HTTP server serves the
 * tiny fixture model's files from memory, and each test points model_files at that server or at a
 * local folder. The tests then check the error text, the files left on disk and the server's
 * request count. initTestCase reads the fixture's required files once and installs their sizes and
 * SHA-256 digests as the expected list that downloads are checked against; cleanupTestCase removes
 * that override. Helpers rewrite floats inside a safetensors file to build corrupted variants that
 * keep the file's length.
 */
#include "embeddings/model_files.h"
#include "loopback_proxy.h"
#include "oracle_cases.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

using namespace pelorin;

namespace {

// A minimal HTTP/1.1 file server on the loopback interface.
class FileServer : public QObject
{
public:
    // Whole sends the full body. DropHalfway announces the full Content-Length but sends only half
    // the body and then aborts, so the client sees a short read. NotFound answers 404 even though
    // a body is registered.
    enum class Mode { Whole, DropHalfway, NotFound };

    // Each accepted socket is parented to the server object, so it is freed along with it, and
    // every readyRead re-enters serve until a full request head has arrived.
    FileServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    // Every file is served under /repo/, so a client that appends /name to this base reaches the
    // entries stored by put.
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1/repo").arg(m_server.serverPort()); }
    // Registering a name again replaces its body and mode; tests use this to corrupt one file
    // after serve_tiny_model or to restore it.
    void put(const QString &name, const QByteArray &body, Mode mode = Mode::Whole) { m_files[name] = {body, mode}; }
    int requests() const { return m_requests; }

private:
    // Buffers bytes per socket until the blank line that ends the head, then answers from the
    // request line alone: its second space-separated token is the path, and the path's last
    // segment picks the file. Headers and bodies are ignored, and every response closes the
    // connection, so each connection carries one request.
    void serve(QTcpSocket *socket)
    {
        // operator[] creates an empty buffer on a socket's first read.
        QByteArray &buffer = m_pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // For example, "GET /repo/vocab.txt HTTP/1.1" splits into three tokens, giving the path
        // /repo/vocab.txt and the name vocab.txt.
        const QList<QByteArray> request_line = buffer.left(buffer.indexOf("\r\n")).split(' ');
        buffer.clear();
        // Counted before the lookup, so requests answered with a 404 count too.
        ++m_requests;
        // A request line without a second token gives an empty path, which fails the /repo/ check
        // below and gets a 404.
        const QString path = request_line.value(1).isEmpty() ? QString() : QString::fromUtf8(request_line.value(1));
        const QString name = path.section(QLatin1Char('/'), -1);
        const auto it = m_files.constFind(name);
        // A missing name, a path outside /repo/ and a NotFound entry all get an empty 404 that
        // closes the connection.
        if (!path.startsWith(QStringLiteral("/repo/")) || it == m_files.constEnd() || it->second == Mode::NotFound) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const QByteArray &body = it->first;
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n");
        // Content-Length still promises the whole body, so the client sees the connection abort
        // after half of it. flush pushes that half out before abort discards any unwritten data.
        if (it->second == Mode::DropHalfway) {
            socket->write(body.left(body.size() / 2));
            socket->flush();
            socket->abort();
            return;
        }
        socket->write(body);
        // disconnectFromHost closes only after the queued bytes have been written.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    // Keyed by the last path segment; the pair holds the body and how to serve it.
    QHash<QString, std::pair<QByteArray, Mode>> m_files;
    QHash<QTcpSocket *, QByteArray> m_pending;
    int m_requests = 0;
};

// Returns an empty array when the file cannot be opened, so a missing file reads as empty instead
// of failing here.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed check marks the running test as failed, but the macros return only from this helper, so
// the caller carries on.
void write_all(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Overwrites every float of one tensor of a safetensors file (or only its
// first when whole is false), keeping the file's length.
QByteArray with_tensor_values(QByteArray file, const QString &tensor, float value, bool whole)
{
    // A safetensors file starts with an 8-byte little-endian header length, followed by that many
    // bytes of JSON header and then the raw tensor data; data_offsets are relative to the start of
    // that data.
    const quint64 header_size = qFromLittleEndian<quint64>(file.constData());
    const QJsonObject header = QJsonDocument::fromJson(file.mid(8, static_cast<qsizetype>(header_size))).object();
    const QJsonArray range = header.value(tensor).toObject().value(QStringLiteral("data_offsets")).toArray();
    // For example, header_size 120 and data_offsets [400, 1936] place the tensor at bytes 528 to
    // 2064 of the file.
    const qsizetype begin = 8 + static_cast<qsizetype>(header_size) + range.at(0).toInteger();
    // When whole is false, only the first 4-byte float is changed; otherwise every float up to the
    // end offset is.
    const qsizetype end = whole ? 8 + static_cast<qsizetype>(header_size) + range.at(1).toInteger() : begin + 4;
    // Each value is written as a 32-bit little-endian float in place, so the array's size does not
    // change.
    for (qsizetype at = begin; at < end; at += 4)
        qToLittleEndian(value, file.data() + at);
    return file;
}

// Builds one entry per file from its in-memory contents: the name, the byte size and the lowercase
// hex SHA-256, in the hash's iteration order.
QList<model_files::ExpectedFile> manifest_of(const QHash<QString, QByteArray> &files)
{
    QList<model_files::ExpectedFile> out;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        out.append(
            {it.key(), it.value().size(), QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex()});
    return out;
}

} // namespace

// Registers Mode with the meta-type system so it can be used as a QTest data column.
Q_DECLARE_METATYPE(FileServer::Mode)

class TestModelDownload : public QObject
{
    Q_OBJECT

private:
    // Path of the fixture model folder, used to load that model directly for comparison.
    QString m_tiny;
    // Contents of each required fixture file, keyed by name. They are read once and then served or
    // written by the tests.
    QHash<QString, QByteArray> m_files;

    // Registers every fixture file to be served whole; calling it after a corrupting put restores
    // the server.
    void serve_tiny_model(FileServer &server)
    {
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            server.put(it.key(), it.value());
    }

    // Returns the text of the EmbeddingError thrown by load_model, or an empty string when loading
    // succeeds, so tests can assert on the message. Exceptions of other types propagate.
    static QString load_error(const QString &dir, const QString &url)
    {
        try {
            model_files::load_model(dir, url);
        } catch (const EmbeddingError &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSKIP in initTestCase skips every test in the class.
        const QString models = testing::models_dir();
        if (models.isEmpty())
            QSKIP("The shared model fixtures (/work/shared/models) are absent; the download path cannot be served.");
        m_tiny = models + QStringLiteral("/tiny-bert");
        // The expected list is built from these entries alone, so it covers exactly the files that
        // required_files names.
        for (const QString &name : model_files::required_files())
            m_files[name] = read_all(m_tiny + QLatin1Char('/') + name);
        // The tiny model stands in for the pinned revision's files.
        model_files::set_expected_files(manifest_of(m_files));
    }

    // Passing nullopt drops the override, as the "another model" row also does in the middle of
    // its test.
    void cleanupTestCase() { model_files::set_expected_files(std::nullopt); }

    void mirrorServingOtherBytes_isRefusedByThePinnedDigests_data()
    {
        // published_list uses the built-in expected list instead of the fixture's, appended adds
        // that many trailing spaces to the weights file, and refused names the file the error must
        // report.
        QTest::addColumn<bool>("published_list");
        QTest::addColumn<int>("appended");
        QTest::addColumn<QString>("refused");
        // Right length, one float turned into NaN: only the digest tells.
        QTest::newRow("corrupted float") << false << 0 << QStringLiteral("model.safetensors");
        // Longer than the pinned file: stopped as soon as it is too long.
        QTest::newRow("longer file") << false << 100 << QStringLiteral("model.safetensors");
        // The real published list: a mirror serving another model is refused.
        QTest::newRow("another model") << true << 0 << QStringLiteral("config.json");
    }

    // The mirror serves one altered weights file. In every row the error must name the refused
    // file and the target folder, and the folder must end up with no files at all. With the
    // built-in list, config.json is the file reported, even though it is served unaltered.
    void mirrorServingOtherBytes_isRefusedByThePinnedDigests()
    {
        QFETCH(bool, published_list);
        QFETCH(int, appended);
        QFETCH(QString, refused);
        FileServer server;
        serve_tiny_model(server);
        // With appended set to 0, the first float of the LayerNorm weight becomes NaN and the size
        // stays the same.
        server.put(QStringLiteral("model.safetensors"),
            appended > 0 ? m_files[QStringLiteral("model.safetensors")] + QByteArray(appended, ' ')
                         : with_tensor_values(m_files[QStringLiteral("model.safetensors")],
                             QStringLiteral("embeddings.LayerNorm.weight"), NAN, false));
        if (published_list)
            model_files::set_expected_files(std::nullopt);
        QTemporaryDir root;
        const QString dir = root.filePath(QStringLiteral("model"));
        const QString error = load_error(dir, server.base_url());
        // The fixture list is reinstated before the checks, so a failing QVERIFY cannot leave
        // later tests running with the built-in list.
        model_files::set_expected_files(manifest_of(m_files));
        QVERIFY2(error.contains(refused + QStringLiteral(" was refused and removed")), qPrintable(error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(dir)), qPrintable(error));
        // Hidden widens the listing to dot-prefixed files, so no partial file of any name may
        // remain.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void modelFolderWithNumbersThatAreNotFinite_isRefusedAndTheFileRemoved_data()
    {
        QTest::addColumn<QString>("tensor");
        QTest::addColumn<float>("value");
        // reason holds a fragment of the message expected for each kind of bad value.
        QTest::addColumn<QString>("reason");
        QTest::newRow("NaN in an unused word's vector")
            << QStringLiteral("embeddings.word_embeddings.weight") << float(NAN) << QStringLiteral("not finite in");
        QTest::newRow("infinity") << QStringLiteral("encoder.layer.1.output.dense.bias") << float(INFINITY)
                                  << QStringLiteral("not finite in");
        // Finite weights whose test vector overflows.
        QTest::newRow("overflowing weights") << QStringLiteral("embeddings.LayerNorm.weight") << 3.0e38f
                                             << QStringLiteral("test vector that is not finite");
    }

    // Writes a complete model folder with one tampered tensor and loads it without a download URL.
    // The test expects a warning naming the file, an error giving the reason, and the weights file
    // deleted so that it alone is reported missing.
    void modelFolderWithNumbersThatAreNotFinite_isRefusedAndTheFileRemoved()
    {
        QFETCH(QString, tensor);
        QFETCH(float, value);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        for (const QString &name : model_files::required_files())
            write_all(dir.filePath(name), m_files[name]);
        // Every float of the tensor is overwritten, except for word-embedding tensors, where only
        // the first float is.
        write_all(dir.filePath(QStringLiteral("model.safetensors")),
            with_tensor_values(m_files[QStringLiteral("model.safetensors")], tensor, value,
                !tensor.startsWith(QStringLiteral("embeddings.word"))));
        // Declaring the warning keeps it from counting as unexpected output, and the test fails if
        // the warning never appears.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Refused the embedding model file .*model.safetensors")));
        const QString error = load_error(dir.path(), QString()); // nothing is downloaded
        QVERIFY2(error.contains(QStringLiteral("model.safetensors was refused and removed")), qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(model_files::missing_files(dir.path()), QStringList {QStringLiteral("model.safetensors")});
    }

    // Runs the default loader, which takes its folder and hub URL from the environment, on a
    // worker thread while the test thread runs the event loop that the FileServer needs. The test
    // expects one request per required file, byte-identical files, no leftovers, the same
    // encodings as the fixture model, and no new requests on a second load.
    void missingFiles_areDownloadedOnceOnAWorkerThread()
    {
        FileServer server;
        serve_tiny_model(server);
        QTemporaryDir root;
        const QString dir = root.filePath(QStringLiteral("models/all-MiniLM-L6-v2"));
        qputenv(model_files::MODEL_DIR_ENV, dir.toUtf8());
        qputenv(model_files::HUB_URL_ENV, server.base_url().toUtf8());

        std::unique_ptr<BertModel> model;
        QString failure;
        // model and failure are captured by reference and read only after the thread has finished.
        QThread *worker = QThread::create([&] {
            try {
                model = model_files::load_default_model();
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        });
        worker->start();
        // QTRY_VERIFY_WITH_TIMEOUT processes events between checks, which lets the server on this
        // thread answer the worker's requests; a blocking wait would leave those requests
        // unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 60000);
        delete worker;
        // The variables are unset before any check that could return early.
        qunsetenv(model_files::MODEL_DIR_ENV);
        qunsetenv(model_files::HUB_URL_ENV);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(model);
        // One request per required file, matching the three files counted below.
        QCOMPARE(server.requests(), 3);
        for (const QString &name : model_files::required_files())
            QVERIFY2(read_all(QDir(dir).filePath(name)) == m_files[name], qPrintable(name));
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 3); // no temporary files left

        // The downloaded model computes what the original computes.
        const auto original = BertModel::load(m_tiny);
        // The empty string makes the comparison cover empty input as well.
        const QStringList texts = {QStringLiteral("Self-efficacy predicts adoption."), QString()};
        QCOMPARE(model->encode(texts), original->encode(texts));

        // Present files are not fetched again.
        QVERIFY(model_files::load_model(dir, server.base_url()));
        // The count staying at 3 shows that the second load used the files already on disk.
        QCOMPARE(server.requests(), 3);
    }

    // Behind a proxy (http_proxy): each file is one request that the proxy
    // forwards.
    void missingFiles_areDownloadedThroughTheProxy()
    {
        FileServer server;
        serve_tiny_model(server);
        testing::LoopbackProxy proxy;
        QVERIFY(proxy.port() != 0);
        // Points the proxy environment variables at the local proxy. The test expects the proxy to
        // record one absolute-URL request line per file, in required_files order.
        proxy.use_for_environment();
        QTemporaryDir root;
        const QString dir = root.filePath(QStringLiteral("model"));
        // download_missing returns the names it fetched; here that is every required file, since
        // the folder is new.
        QCOMPARE(model_files::download_missing(dir, server.base_url()), model_files::required_files());
        QCOMPARE(server.requests(), 3);
        QList<QByteArray> forwarded;
        for (const QString &name : model_files::required_files()) {
            forwarded.append("GET " + server.base_url().toUtf8() + '/' + name.toUtf8() + " HTTP/1.1");
            QVERIFY2(read_all(QDir(dir).filePath(name)) == m_files[name], qPrintable(name));
        }
        QCOMPARE(proxy.request_lines(), forwarded);
    }

    void failedDownload_leavesNoFilesAndNamesFolderAndVariable_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<FileServer::Mode>("mode");
        // Each row breaks one file. truncate cuts off its last 100 bytes, so neither its size nor
        // its digest matches the expected list; the two modes cover an aborted transfer and a 404.
        QTest::addColumn<bool>("truncate");
        QTest::newRow("weights truncated") << QStringLiteral("model.safetensors") << FileServer::Mode::Whole << true;
        QTest::newRow("vocabulary truncated") << QStringLiteral("vocab.txt") << FileServer::Mode::Whole << true;
        QTest::newRow("connection dropped")
            << QStringLiteral("model.safetensors") << FileServer::Mode::DropHalfway << false;
        QTest::newRow("not found") << QStringLiteral("vocab.txt") << FileServer::Mode::NotFound << false;
    }

    // The error must name the folder and the PELORIN_MODEL_DIR variable, no file of any kind may
    // remain in the folder, and the load must succeed once the server serves whole files again.
    void failedDownload_leavesNoFilesAndNamesFolderAndVariable()
    {
        QFETCH(QString, file);
        QFETCH(FileServer::Mode, mode);
        QFETCH(bool, truncate);
        FileServer server;
        serve_tiny_model(server);
        const QByteArray body = m_files[file];
        server.put(file, truncate ? body.left(body.size() - 100) : body, mode);
        QTemporaryDir root;
        const QString dir = root.filePath(QStringLiteral("model"));

        const QString error = load_error(dir, server.base_url());
        // Prints the message so its wording can be read in the test log.
        qInfo("%s", qPrintable(error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(dir)), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("PELORIN_MODEL_DIR")), qPrintable(error));
        // Files that were fetched intact are removed as well.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());

        // Once the server is whole again, the next attempt succeeds.
        serve_tiny_model(server);
        QVERIFY(model_files::load_model(dir, server.base_url()));
    }

    void offlineWithoutModel_failsWithClearMessage()
    {
        // Takes a port that was listening a moment ago and is closed once probe goes out of scope,
        // so a connection there is refused at once instead of timing out.
        quint16 closed_port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closed_port = probe.serverPort();
        }
        QTemporaryDir root;
        const QString dir = root.filePath(QStringLiteral("model"));
        const QString url = QStringLiteral("http://127.0.0.1:%1/repo").arg(closed_port);
        const QString error = load_error(dir, url);
        // The message must begin with the folder, and it must also contain the URL and the advice
        // to set PELORIN_MODEL_DIR.
        QVERIFY2(error.startsWith(
                     QStringLiteral("Could not load the sentence-embedding model all-MiniLM-L6-v2 from the folder ")
                     + QDir::toNativeSeparators(dir)),
            qPrintable(error));
        QVERIFY2(error.contains(url), qPrintable(error));
        QVERIFY2(
            error.contains(QStringLiteral("set PELORIN_MODEL_DIR to a folder that holds them")), qPrintable(error));
        // The failed attempt leaves every required file still missing.
        QVERIFY(model_files::missing_files(dir) == model_files::required_files());
    }

    // Without the variable, the folder is derived from the test environment's data folder; with
    // it, the given path is used without its trailing slash, so /opt/models/minilm/ becomes
    // /opt/models/minilm. The hub URL must end in the pinned revision.
    void modelFolder_followsVariableOrDataFolder()
    {
        testing::TestEnvironment env;
        qunsetenv(model_files::MODEL_DIR_ENV);
        QCOMPARE(model_files::model_dir(), QDir(env.data_dir()).filePath(QStringLiteral("models/all-MiniLM-L6-v2")));
        qputenv(model_files::MODEL_DIR_ENV, "/opt/models/minilm/");
        QCOMPARE(model_files::model_dir(), QStringLiteral("/opt/models/minilm"));
        qunsetenv(model_files::MODEL_DIR_ENV);
        QVERIFY(model_files::hub_url().endsWith(
            QStringLiteral("/all-MiniLM-L6-v2/resolve/") + model_files::PINNED_REVISION));
    }
};

// Runs with a core event loop but no GUI; the loopback server and the QTRY macros depend on that
// loop.
QTEST_GUILESS_MAIN(TestModelDownload)
#include "tst_model_download.moc"
