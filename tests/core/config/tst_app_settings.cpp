#include "config/app_settings.h"
#include "test_env.h"

#include <QDir>
#include <QTest>

#include <memory>

using namespace pelorin;
using settings::OverlayMode;

class TestAppSettings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TestEnvironment> m_env;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<testing::TestEnvironment>();
        settings::open()->clear();
    }

    void cleanup()
    {
        settings::open()->clear();
        m_env.reset();
    }

    void overlayMode_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing stored") << QVariant() << int(OverlayMode::Dim);
        QTest::newRow("blur") << QVariant(QStringLiteral("blur")) << int(OverlayMode::Blur);
        QTest::newRow("blur in capitals") << QVariant(QStringLiteral("BLUR")) << int(OverlayMode::Blur);
        QTest::newRow("dim") << QVariant(QStringLiteral("dim")) << int(OverlayMode::Dim);
        QTest::newRow("empty") << QVariant(QString()) << int(OverlayMode::Dim);
        QTest::newRow("unknown word") << QVariant(QStringLiteral("frosted")) << int(OverlayMode::Dim);
        QTest::newRow("blur with spaces is not blur") << QVariant(QStringLiteral(" blur ")) << int(OverlayMode::Dim);
    }

    void overlayMode()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        if (stored.isValid())
            settings::open()->setValue(settings::KEY_OVERLAY_MODE, stored);
        const settings::AppSettings store;
        QCOMPARE(int(store.overlay_mode()), expected);
        QCOMPARE(settings::overlay_mode_name(store.overlay_mode()),
            expected == int(OverlayMode::Blur) ? QStringLiteral("blur") : QStringLiteral("dim"));
    }

    void setters_writeThroughUnderTheStoredKeys()
    {
        {
            settings::AppSettings store;
            QVERIFY(!store.gpt_model());
            store.set_gpt_model(QStringLiteral("some-model"));
            store.set_overlay_mode(OverlayMode::Blur);
            store.set_last_open_dir(QDir::tempPath());
        }
        const auto raw = settings::open();
        QCOMPARE(raw->value(settings::KEY_GPT_MODEL).toString(), QStringLiteral("some-model"));
        QCOMPARE(raw->value(settings::KEY_OVERLAY_MODE).toString(), QStringLiteral("blur"));
        QCOMPARE(raw->value(settings::KEY_LAST_OPEN_DIR).toString(), QDir::tempPath());
        const settings::AppSettings again;
        QCOMPARE(again.gpt_model(), std::optional<QString>(QStringLiteral("some-model")));
        QCOMPARE(again.last_open_dir(), QDir::tempPath());
    }

    void lastOpenDir_fallsBackUnlessTheStoredFolderExists_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("existing folder") << QDir::tempPath() << true;
        QTest::newRow("missing folder") << QDir::tempPath() + QStringLiteral("/no/such/folder") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void lastOpenDir_fallsBackUnlessTheStoredFolderExists()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        settings::open()->setValue(settings::KEY_LAST_OPEN_DIR, stored);
        QCOMPARE(settings::AppSettings().last_open_dir(), kept ? stored : settings::default_last_open_dir());
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
