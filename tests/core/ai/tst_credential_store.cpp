// Where the API key is found: the reading order over the credential store and
// the environment, and the QtKeychain store against a real Secret Service.

#include "ai/api_key_text.h"
#include "ai/credential_store.h"
#include "ai/keychain_credential_store.h"
#include "ai/openai_access.h"
#include "ai/openai_errors.h"
#include "memory_credential_store.h"
#include "test_env.h"

#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

using namespace pelorin;

namespace {

// One record to seed the memory store with: service and account name the slot, and secret is the
// value written there.
struct Entry
{
    QString service;
    QString account;
    QString secret;
};

} // namespace

// QTest data columns need a registered metatype, so without this declaration
// addColumn<QList<Entry>> would not compile.
Q_DECLARE_METATYPE(QList<Entry>)

class TestCredentialStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Created once before the first test and kept for the whole run, so every test function shares
    // the same environment object.
    void initTestCase() { m_env = std::make_unique<testing::TestEnvironment>(); }
    void cleanup()
    {
        // Runs after every test function and every data row, so a store or key set by one row
        // never leaks into the next. A cleared store and an unset variable are the starting point
        // each test assumes.
        set_credential_store(nullptr);
        qunsetenv("OPENAI_API_KEY");
    }

    // The rows pin down the reading order. The current service comes before the legacy one, and
    // for each service the primary account comes before the secondary. The environment is read
    // only when no stored value remains after trimming. Values stored under any other service name
    // are never read.
    void loadApiKey_readingOrder_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("expected"); // empty: absent

        const QString neu = SERVICE_NAME_API_NEW;
        const QString old = SERVICE_NAME_API_OLD;
        const QString primary = ACCOUNT_OPENAI_API_KEY;
        const QString secondary = ACCOUNT_API_KEY;
        using L = QList<Entry>;
        // The new service's primary account wins over three other sources: its own secondary
        // account, the legacy service, and the environment value "env".
        QTest::newRow("current service, first account wins") << L {{old, primary, QStringLiteral("old")},
            {neu, secondary, QStringLiteral("second")}, {neu, primary, QStringLiteral("first")}}
                                                             << QStringLiteral("env") << QStringLiteral("first");
        QTest::newRow("current service, second account")
            << L {{old, primary, QStringLiteral("old")}, {neu, secondary, QStringLiteral("second")}} << QString()
            << QStringLiteral("second");
        QTest::newRow("legacy service, second account only")
            << L {{old, secondary, QStringLiteral("legacy")}} << QString() << QStringLiteral("legacy");
        // A stored value that trims to nothing counts as absent, so the environment is read; it is
        // trimmed too, turning "  sk-env \n" into "sk-env".
        QTest::newRow("white-space key falls through to the environment")
            << L {{neu, primary, QStringLiteral("  \t")}} << QStringLiteral("  sk-env \n") << QStringLiteral("sk-env");
        QTest::newRow("values are trimmed")
            << L {{neu, primary, QStringLiteral("  sk-padded  ")}} << QString() << QStringLiteral("sk-padded");
        QTest::newRow("start-up-only legacy entry is not read")
            << L {{QStringLiteral("api_key@Pelorin_OpenAI"), secondary, QStringLiteral("x")}} << QString() << QString();
        // An environment value made only of spaces also trims to nothing, so no key is found.
        QTest::newRow("nothing anywhere") << L {} << QStringLiteral("   ") << QString();
    }

    void loadApiKey_readingOrder()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, environment);
        QFETCH(QString, expected);
        auto store = std::make_shared<MemoryCredentialStore>();
        for (const Entry &entry : entries)
            store->write(entry.service, entry.account, entry.secret);
        set_credential_store(store);
        // An empty column means the variable stays unset, because cleanup removed it before this
        // row.
        if (!environment.isEmpty())
            qputenv("OPENAI_API_KEY", environment.toUtf8());

        const std::optional<QString> key = load_api_key();
        QCOMPARE(key.value_or(QString()), expected);
        // Checked besides the value, so an empty string can never come back as a present key.
        QCOMPARE(key.has_value(), !expected.isEmpty());
    }

    // A failing store must not stop loading: every read fails, yet the key still comes from the
    // environment.
    void failingStore_countsAsEmpty()
    {
        auto store = std::make_shared<MemoryCredentialStore>();
        store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("unreachable"));
        store->set_failing(true);
        set_credential_store(store);
        qputenv("OPENAI_API_KEY", "sk-env");
        QCOMPARE(load_api_key(), std::optional<QString>(QStringLiteral("sk-env")));
        // Four reads are two services times two accounts. After a failed read, loading moves on to
        // the next slot instead of giving up.
        QCOMPARE(store->read_count(), 4);
    }

    void ensureKey_raisesThePlainErrorWhenAbsent()
    {
        // The store is empty and cleanup has unset the variable, so no key exists anywhere. The
        // exact text is compared because it is the message the user sees.
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        try {
            ensure_openai_key();
            QFAIL("no error raised");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                QStringLiteral("No OpenAI API key configured. Open Settings → paste your key → Save API Key."));
        }
    }

    void storeApiKey_writesBothAccountsOfTheCurrentService()
    {
        auto store = std::make_shared<MemoryCredentialStore>();
        set_credential_store(store);
        store_api_key(QStringLiteral("sk-new"));
        QCOMPARE(store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY),
            std::optional<QString>(QStringLiteral("sk-new")));
        // Both accounts of the current service receive the same value.
        QCOMPARE(store->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY), std::optional<QString>(QStringLiteral("sk-new")));
    }

    // A key with a line break or space inside would split the request's
    // Authorization header: loading refuses it with a clear message instead of
    // sending it, or silently using another key.
    void loadApiKey_refusesAKeyWithInvisibleCharacters_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("environment");
        // The stored key is refused even though a valid environment key exists: loading throws
        // rather than falling back to it.
        QTest::newRow("CR LF in the store") << QStringLiteral("sk-abc\r\nX-Injected: 1") << QStringLiteral("sk-env");
        QTest::newRow("space in the store") << QStringLiteral("sk-abc def") << QString();
        QTest::newRow("vertical tab in the store") << QStringLiteral("sk-abc\vdef") << QString();
        QTest::newRow("zero-width space in the store")
            << QString(QStringLiteral("sk-abc") + QChar(0x200B) + QStringLiteral("def")) << QString();
        QTest::newRow("line feed in the environment") << QString() << QStringLiteral("sk-abc\nX-Injected: 1");
        QTest::newRow("tab in the environment") << QString() << QStringLiteral("  sk-abc\tdef  ");
    }

    void loadApiKey_refusesAKeyWithInvisibleCharacters()
    {
        QFETCH(QString, stored);
        QFETCH(QString, environment);
        auto store = std::make_shared<MemoryCredentialStore>();
        if (!stored.isEmpty())
            store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, stored);
        set_credential_store(store);
        if (!environment.isEmpty())
            qputenv("OPENAI_API_KEY", environment.toUtf8());

        // Loading throws the specific InvalidApiKeyError. ensure_openai_key lets an error through
        // that a std::runtime_error handler catches, and its text is the invalid-characters
        // message, not the "no key configured" one.
        QVERIFY_THROWS_EXCEPTION(InvalidApiKeyError, load_api_key());
        try {
            ensure_openai_key();
            QFAIL("no error raised");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), API_KEY_INVALID_CHARACTERS_MESSAGE);
        }
    }

    void storeApiKey_refusesAKeyWithInvisibleCharacters()
    {
        auto store = std::make_shared<MemoryCredentialStore>();
        set_credential_store(store);
        // Each of the three keys must throw before anything is written. 0x2028 is the Unicode line
        // separator.
        for (const QString &key : {QStringLiteral("sk-abc\r\nX-Injected: 1"), QStringLiteral("sk-abc def"),
                 QString(QStringLiteral("sk-abc") + QChar(0x2028) + QStringLiteral("def"))}) {
            try {
                store_api_key(key);
                QFAIL("no error raised");
            } catch (const InvalidApiKeyError &e) {
                QCOMPARE(QString::fromUtf8(e.what()), API_KEY_SAVE_INVALID_CHARACTERS_MESSAGE);
            }
        }
        // Both slots stay empty, showing the check runs before either write.
        QCOMPARE(store->read(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY), std::nullopt);
        QCOMPARE(store->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY), std::nullopt);
        // Surrounding white space is not "inside": the key is stored as the
        // dialog passes it (trimmed).
        store_api_key(QStringLiteral("sk-fine"));
        QCOMPARE(store->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY), std::optional<QString>(QStringLiteral("sk-fine")));
    }

    // The real store. scripts/test runs the tests in a private D-Bus session
    // with an unlocked gnome-keyring whose files lie in the temporary home.
    void keychain_roundTripAndReadingOrder()
    {
        // Without a session bus there is no Secret Service to talk to, so the test is skipped
        // rather than failed.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("No D-Bus session bus: run inside dbus-run-session with gnome-keyring for the Secret Service");
        auto keychain = std::make_shared<KeychainCredentialStore>();
        // A probe entry tells a usable store from a missing or locked one.
        const QString probe = QStringLiteral("pelorin-test-probe");
        // Only a failure while writing and removing the probe leads to a skip. Any store error
        // after that point fails the test.
        try {
            keychain->write(SERVICE_NAME_API_NEW, probe, QStringLiteral("probe"));
            keychain->remove(SERVICE_NAME_API_NEW, probe);
        } catch (const CredentialStoreError &e) {
            QSKIP(qPrintable(QStringLiteral("No usable Secret Service (needs an unlocked gnome-keyring): ")
                + QString::fromUtf8(e.what())));
        }
        try {
            check_keychain(keychain);
        } catch (const CredentialStoreError &e) {
            // An error from the real store during the checks is a test failure, reported with the
            // store's own message.
            QFAIL(e.what());
        }
    }

private:
    static void check_keychain(const std::shared_ptr<KeychainCredentialStore> &keychain)
    {
        // All four slots are cleared first, so entries left by an earlier run cannot change what
        // is read.
        for (const QString &service : {SERVICE_NAME_API_NEW, SERVICE_NAME_API_OLD})
            for (const QString &account : {ACCOUNT_OPENAI_API_KEY, ACCOUNT_API_KEY})
                keychain->remove(service, account);

        QCOMPARE(keychain->read(SERVICE_NAME_API_OLD, ACCOUNT_API_KEY), std::nullopt);
        keychain->write(SERVICE_NAME_API_OLD, ACCOUNT_API_KEY, QStringLiteral("sk-legacy"));
        set_credential_store(keychain);
        // Only the legacy service's secondary account holds a value, so loading must reach the
        // last slot in the order.
        QCOMPARE(load_api_key(), std::optional<QString>(QStringLiteral("sk-legacy")));

        // A worker thread reads the same store (the analysis does), and the
        // store keeps working after that thread has ended.
        std::optional<QString> fromWorker;
        // The lambda captures fromWorker by reference; it is read only after wait has returned
        // true.
        std::unique_ptr<QThread> worker(QThread::create([&fromWorker] { fromWorker = load_api_key(); }));
        worker->start();
        // Gives the worker up to 20000 ms (20 seconds) to finish its read.
        QVERIFY(worker->wait(20000));
        QCOMPARE(fromWorker, std::optional<QString>(QStringLiteral("sk-legacy")));

        // The legacy entry is still present, but storing writes the current service, whose primary
        // account is read first, so "sk-current" wins.
        store_api_key(QStringLiteral("sk-current"));
        QCOMPARE(load_api_key(), std::optional<QString>(QStringLiteral("sk-current")));
        QCOMPARE(keychain->read(SERVICE_NAME_API_NEW, ACCOUNT_API_KEY),
            std::optional<QString>(QStringLiteral("sk-current")));

        for (const QString &service : {SERVICE_NAME_API_NEW, SERVICE_NAME_API_OLD})
            for (const QString &account : {ACCOUNT_OPENAI_API_KEY, ACCOUNT_API_KEY})
                keychain->remove(service, account);
        // With every slot removed and the variable unset by cleanup, loading finds no key.
        QCOMPARE(load_api_key(), std::nullopt);
    }

    std::unique_ptr<testing::TestEnvironment> m_env;
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credential_store.moc"
