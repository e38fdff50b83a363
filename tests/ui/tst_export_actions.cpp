/*
 * Drives the RIS and BibTeX export actions against a throwaway parent widget, with prompts
 * scripted instead of shown. Every test runs once per format through the shared formats_data
 * table, which supplies the action, the matching writer, the dialog caption and the default file
 * name. Prompts records each prompt it would have shown and answers from queued file names and
 * buttons; with none queued, the save dialog counts as cancelled. The status setter collects the
 * action's status messages into m_status so each test can check what was reported.
 */
#include "export/export_actions.h"

#include "common/prompts.h"
#include "export/bibtex_writer.h"
#include "export/ris_writer.h"
#include "file_size_limit.h"
#include "record_fixtures.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using namespace pelorin::testing;
using namespace Qt::StringLiterals;

namespace {

using ExportFunction = bool (*)(QWidget *, const QList<JournalReview> &, const StatusSetter &);
using Writer = QByteArray (*)(const QList<JournalReview> &, const PdfLinkResolver &);

// Gives an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Registers both function-pointer types so QTest can keep them as data columns.
Q_DECLARE_METATYPE(ExportFunction)
Q_DECLARE_METATYPE(Writer)

class TestExportActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Prompts stays scripted for the whole run; the environment is made once and shared by all
    // tests.
    void initTestCase()
    {
        m_env = std::make_unique<TestEnvironment>();
        Prompts::set_scripted(true);
    }

    // Clears the prompt record and status before each test. m_dir is one temporary folder for the
    // whole run, so files from earlier rows are still there.
    void init()
    {
        Prompts::clear();
        m_status.clear();
        m_window = std::make_unique<QWidget>();
        QVERIFY(m_dir.isValid());
    }

    void cleanup() { m_window.reset(); }

    // Each test has a _data slot that reuses formats_data, so it runs for both RIS and BibTeX.
    void nothing_visible_is_only_an_information();
    void nothing_visible_is_only_an_information_data() { formats_data(); }
    void cancelled_dialog_writes_nothing();
    void cancelled_dialog_writes_nothing_data() { formats_data(); }
    void visible_articles_are_written_in_table_order();
    void visible_articles_are_written_in_table_order_data() { formats_data(); }
    void write_failure_warns_and_keeps_the_old_file();
    void write_failure_warns_and_keeps_the_old_file_data() { formats_data(); }

private:
    // The two menu entries, shared by every test's data table.
    static void formats_data();

    // Each message the action reports is appended, so a list of exactly one string means exactly
    // one report.
    StatusSetter status_setter()
    {
        return [this](const QString &text) { m_status.append(text); };
    }

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<QWidget> m_window;
    QTemporaryDir m_dir;
    QStringList m_status;
};

void TestExportActions::formats_data()
{
    QTest::addColumn<ExportFunction>("run");
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("file_name");

    // The caption and file name must match what the action passes to the save dialog.
    QTest::newRow("RIS") << ExportFunction(&export_ris) << Writer(&ris::to_ris) << u"Export for EndNote (RIS)"_s
                         << u"pelorin_library.ris"_s;
    QTest::newRow("BibTeX") << ExportFunction(&export_bibtex) << Writer(&bibtex::to_bibtex) << u"Export BibTeX"_s
                            << u"pelorin_library.bib"_s;
}

void TestExportActions::nothing_visible_is_only_an_information()
{
    QFETCH(ExportFunction, run);
    // An empty list stops before the save dialog: false, one information prompt, no status.
    QVERIFY(!run(m_window.get(), {}, status_setter()));
    QCOMPARE(Prompts::shown().size(), 1);
    const Prompts::Record shown = Prompts::last_shown();
    QCOMPARE(shown.kind, Prompts::Kind::Information);
    QCOMPARE(shown.title, u"Export"_s);
    QCOMPARE(shown.text, u"No articles are currently visible to export."_s);
    QVERIFY(m_status.isEmpty());
}

void TestExportActions::cancelled_dialog_writes_nothing()
{
    QFETCH(ExportFunction, run);
    QFETCH(QString, caption);
    QFETCH(QString, file_name);
    // No queued file name: the save dialog is cancelled.
    QVERIFY(!run(m_window.get(), {make_record(1, u"A"_s, u"Lee, K."_s, u"2020"_s)}, status_setter()));
    QCOMPARE(Prompts::shown().size(), 1);
    const Prompts::Record shown = Prompts::last_shown();
    QCOMPARE(shown.kind, Prompts::Kind::SaveFile);
    QCOMPARE(shown.title, caption);
    QCOMPARE(shown.text, QDir::home().filePath(file_name));
    QVERIFY(m_status.isEmpty());
    // A cancelled dialog must not write the default file.
    QVERIFY(!QFile::exists(QDir::home().filePath(file_name)));
}

void TestExportActions::visible_articles_are_written_in_table_order()
{
    QFETCH(ExportFunction, run);
    QFETCH(Writer, writer);
    QFETCH(QString, file_name);
    // Ids 7, 2, 5 are in neither id nor title order, so the output shows that the list order is
    // kept.
    const QList<JournalReview> visible {make_record(7, u"Zeta"_s, u"Zhu, Y."_s, u"2019"_s),
        make_record(2, u"Alpha & Omega"_s, u"Adams, B."_s, u"2021"_s), make_record(5, u"Mu"_s, u"Ma, C."_s, {})};

    // A name without an extension gets the format's one.
    const QString chosen = m_dir.filePath(QFileInfo(file_name).completeBaseName() + u"_ordered"_s);
    // No extension is queued. For RIS the name is pelorin_library_ordered, and the action writes
    // pelorin_library_ordered.ris.
    Prompts::queue_file_name(chosen);
    QVERIFY(run(m_window.get(), visible, status_setter()));
    const QString written = chosen + u'.' + QFileInfo(file_name).suffix();
    // Byte for byte what the writer gives for the same list with stored_pdf_file as the PDF link
    // resolver.
    QCOMPARE(contents(written), writer(visible, stored_pdf_file));
    QVERIFY(contents(written).indexOf("Zeta") < contents(written).indexOf("Alpha"));
    QCOMPARE(m_status, QStringList {u"Exported 3 articles."_s});
    // Only the save prompt: a new file needs no replace question.
    QCOMPARE(Prompts::shown().size(), 1);

    // One article: the status keeps its one wording; an existing file is replaced.
    m_status.clear();
    // The full name, extension included, is given, so replacing the file asks nothing and the
    // export succeeds.
    Prompts::queue_file_name(written);
    QVERIFY(run(m_window.get(), {visible.at(1)}, status_setter()));
    QCOMPARE(contents(written), writer({visible.at(1)}, stored_pdf_file));
    // One article still reads "1 articles".
    QCOMPARE(m_status, QStringList {u"Exported 1 articles."_s});

    // The added extension names an existing file: replacing it is asked first.
    m_status.clear();
    Prompts::clear();
    // The name without the extension again; the extension the action adds names the file that now
    // exists, so it asks before replacing.
    Prompts::queue_file_name(chosen);
    // Answering No returns false, writes nothing and reports no status; the one-article content
    // stays.
    Prompts::queue_button(QMessageBox::No);
    QVERIFY(!run(m_window.get(), visible, status_setter()));
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Question);
    QCOMPARE(
        Prompts::last_shown().text, QFileInfo(written).fileName() + u" already exists.\nDo you want to replace it?"_s);
    QCOMPARE(contents(written), writer({visible.at(1)}, stored_pdf_file));
    QVERIFY(m_status.isEmpty());
    Prompts::queue_file_name(chosen);
    // Yes replaces the file with the three-article export.
    Prompts::queue_button(QMessageBox::Yes);
    QVERIFY(run(m_window.get(), visible, status_setter()));
    QCOMPARE(contents(written), writer(visible, stored_pdf_file));
}

void TestExportActions::write_failure_warns_and_keeps_the_old_file()
{
    QFETCH(ExportFunction, run);
    QFETCH(QString, file_name);
    // A file already holding "old library", to show that a failed export does not destroy what was
    // there.
    const QString path = m_dir.filePath(u"failing_"_s + file_name);
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old library");
    }

    {
        // While this object lives, writes fail on the size limit; where the limit cannot be
        // lowered the test is skipped.
        ZeroFileSizeLimit limit;
        if (!limit.active())
            QSKIP("the file-size limit cannot be lowered here");
        Prompts::queue_file_name(path);
        // The export runs inside the block, so the limit applies only to it.
        QVERIFY(!run(m_window.get(), {make_record(1, u"A"_s, u"Lee, K."_s, u"2020"_s)}, status_setter()));
    }
    const Prompts::Record shown = Prompts::last_shown();
    QCOMPARE(shown.kind, Prompts::Kind::Warning);
    QCOMPARE(shown.title, u"Export"_s);
    // The warning names the native path and puts the reason on the next line.
    QVERIFY2(shown.text.startsWith(u"Could not write "_s + QDir::toNativeSeparators(path) + u":\n"_s),
        qPrintable(shown.text));
    QVERIFY2(shown.text.section(u'\n', 1).trimmed().size() > 0, "the warning names the reason");
    QVERIFY(m_status.isEmpty());
    // The earlier content survives the failed write.
    QCOMPARE(contents(path), QByteArray("old library"));

    // A folder that cannot exist: a file stands where it should be.
    Prompts::clear();
    // path is a file, so no folder can be made under it; the export warns and leaves the file as
    // it was.
    Prompts::queue_file_name(path + u"/inside/"_s + file_name);
    QVERIFY(!run(m_window.get(), {make_record(1, u"A"_s, u"Lee, K."_s, u"2020"_s)}, status_setter()));
    QCOMPARE(Prompts::last_shown().kind, Prompts::Kind::Warning);
    QCOMPARE(contents(path), QByteArray("old library"));
}

QTEST_MAIN(TestExportActions)
#include "tst_export_actions.moc"
