// The notes editor with a notebook of 200,000 words (a thesis chapter with
// lists and formatting): opening it from the store, saving it (Ctrl+S: a
// snapshot of the blocks here, the HTML and the store update on a worker)
// and the notes manager's reload when an editor closes (list and preview). Goal: each holds the interface thread under
// 100 ms; the reading that moved to workers (the document of a long note,
// the preview's word count) is reported as worker_ms.
#include "bench_support.h"
#include "large_notebook.h"
#include "notes/note_html_writer.h"
#include "notes/notes_document.h"
#include "notes/notes_editor.h"
#include "notes/notes_manager_window.h"
#include "store/db_handler.h"
#include "store/notes.h"
#include "test_env.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

const QString TITLE = QStringLiteral("Thesis chapter");

// A temporary data folder holding the notebook as the editor stores it.
struct Fixture
{
    Fixture()
    {
        env = std::make_unique<testing::TestEnvironment>();
        init_db();
        init_notebooks_db();
        NotesEditor writer(TITLE);
        writer.text_area()->setHtml(testing::large_notebook_html(200000));
        writer.save();
    }
    std::unique_ptr<testing::TestEnvironment> env;
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

// The longest single pass of the event loop in serve_until so far: how long
// the interface thread was held while work went on elsewhere (installing a
// document read on a worker, finishing a save).
double longest_event_ms = 0;

// Waits, serving events, until done() holds; returns the milliseconds.
template<typename Done> double serve_until(Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        QElapsedTimer pass;
        pass.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longest_event_ms = std::max(longest_event_ms, static_cast<double>(pass.nsecsElapsed()) / 1e6);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The interface thread's part: the window built and shown; then (not timed)
// the worker reads the document, and installing it is timed again.
void BM_OpenNotebook(benchmark::State &state)
{
    fixture();
    longest_event_ms = 0;
    double workerMs = 0;
    double installMs = 0;
    for (auto _ : state) {
        auto *editor = new NotesEditor(TITLE);
        editor->show();
        state.PauseTiming();
        bool installed = false;
        QElapsedTimer install;
        QObject::connect(editor, &NotesEditor::notebookLoaded, editor, [&] {
            installed = true;
            install.start();
        });
        workerMs += serve_until([&] { return installed; });
        QCoreApplication::processEvents();
        installMs += static_cast<double>(install.nsecsElapsed()) / 1e6;
        // The rest of the text is laid out in steps while events are served;
        // those steps count in longest_event_ms too.
        QElapsedTimer settle;
        settle.start();
        serve_until([&] { return settle.elapsed() > 2000; });
        if (editor->text_area()->toPlainText().size() < 1000000)
            state.SkipWithError("the notebook was not loaded");
        // Destroying the document is not part of opening.
        delete editor;
        state.ResumeTiming();
    }
    state.counters["worker_ms"] = benchmark::Counter(workerMs, benchmark::Counter::kAvgIterations);
    state.counters["install_ms"] = benchmark::Counter(installMs, benchmark::Counter::kAvgIterations);
    state.counters["longest_event_ms"] = longest_event_ms;
}
BENCHMARK(BM_OpenNotebook)->Unit(benchmark::kMillisecond)->Iterations(5);

// The window alone, for an empty notebook: what opening costs besides the
// document.
void BM_OpenEmptyEditor(benchmark::State &state)
{
    fixture();
    for (auto _ : state) {
        auto *editor = new NotesEditor(QStringLiteral("No such notebook"));
        benchmark::DoNotOptimize(editor->notebook_id());
        state.PauseTiming();
        delete editor;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEmptyEditor)->Unit(benchmark::kMillisecond)->Iterations(5);

// Ctrl+S in a shown editor: the interface thread's part (spacing, the check
// for text, the snapshot of the blocks); writing the HTML and the store
// update then run on a worker (worker_ms, not timed).
void BM_CtrlS(benchmark::State &state)
{
    fixture();
    NotesEditor editor(TITLE);
    editor.show();
    serve_until([&] { return !editor.loading(); });
    QCoreApplication::processEvents();
    // The layout of the opened text is finished first: its steps belong to
    // opening, not to saving.
    benchmark::DoNotOptimize(editor.text_area()->document()->documentLayout()->documentSize());
    QCoreApplication::processEvents();
    longest_event_ms = 0;
    double workerMs = 0;
    for (auto _ : state) {
        bool done = false;
        NotesEditor::SaveResult result = NotesEditor::SaveResult::Failed;
        const QMetaObject::Connection connection
            = QObject::connect(&editor, &NotesEditor::saveFinished, &editor, [&](NotesEditor::SaveResult outcome) {
                  done = true;
                  result = outcome;
              });
        editor.save_in_background();
        state.PauseTiming();
        workerMs += serve_until([&] { return done; });
        QObject::disconnect(connection);
        state.ResumeTiming();
        if (result != NotesEditor::SaveResult::Saved) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.counters["worker_ms"] = benchmark::Counter(workerMs, benchmark::Counter::kAvgIterations);
    state.counters["longest_event_ms"] = longest_event_ms;
}
BENCHMARK(BM_CtrlS)->Unit(benchmark::kMillisecond)->Iterations(5);

// save() on the interface thread from start to end (as closing with "Yes"
// saves): spacing, the check for text, the HTML and the store update.
void BM_SaveNotebook(benchmark::State &state)
{
    fixture();
    NotesEditor editor(TITLE);
    editor.show();
    serve_until([&] { return !editor.loading(); });
    QCoreApplication::processEvents();
    for (auto _ : state) {
        const NotesEditor::SaveResult result = editor.save();
        if (result != NotesEditor::SaveResult::Saved) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_SaveNotebook)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first save of a text just pasted (paragraphs without the note's
// spacing yet), in a shown editor.
void BM_SaveFreshText(benchmark::State &state)
{
    fixture();
    NotesEditor editor(QStringLiteral("Fresh"));
    editor.show();
    const QString html = testing::large_notebook_html(200000);
    for (auto _ : state) {
        state.PauseTiming();
        editor.text_area()->setHtml(html);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        if (editor.save() != NotesEditor::SaveResult::Saved) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_SaveFreshText)->Unit(benchmark::kMillisecond)->Iterations(3);

// The steps of a save one by one (milliseconds of wall time each): on the
// interface thread spacing, the check and the snapshot of the blocks; on a
// worker the HTML written from it (write_ms) and the store update. For
// comparison Qt's own HTML export (qt_html_ms) and a copy of the document
// (clone_ms), each of which would hold the interface thread.
void BM_SaveSteps(benchmark::State &state)
{
    fixture();
    NotesEditor editor(TITLE);
    editor.show();
    serve_until([&] { return !editor.loading(); });
    QCoreApplication::processEvents();
    QTextDocument *document = editor.text_area()->document();
    double spacing = 0;
    double check = 0;
    double snapshot = 0;
    double write = 0;
    double qtHtml = 0;
    double store = 0;
    double clone = 0;
    const auto lap = [](QElapsedTimer &timer) {
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        return ms;
    };
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        apply_paragraph_spacing(document);
        spacing += lap(timer);
        benchmark::DoNotOptimize(document_has_text(*document));
        check += lap(timer);
        const std::optional<NoteSnapshot> copy = snapshot_note(*document);
        snapshot += lap(timer);
        if (!copy) {
            state.SkipWithError("the notebook has parts the writer leaves to Qt");
            break;
        }
        const QString text = note_html_from_snapshot(*copy);
        write += lap(timer);
        benchmark::DoNotOptimize(document->toHtml());
        qtHtml += lap(timer);
        if (!update_notebook(*editor.notebook_id(), text))
            state.SkipWithError("store failed");
        store += lap(timer);
        const std::unique_ptr<QTextDocument> clone_copy(document->clone());
        clone += lap(timer);
    }
    const auto average = [](double total) { return benchmark::Counter(total, benchmark::Counter::kAvgIterations); };
    state.counters["spacing_ms"] = average(spacing);
    state.counters["check_ms"] = average(check);
    state.counters["snapshot_ms"] = average(snapshot);
    state.counters["write_ms"] = average(write);
    state.counters["qt_html_ms"] = average(qtHtml);
    state.counters["store_ms"] = average(store);
    state.counters["clone_ms"] = average(clone);
}
BENCHMARK(BM_SaveSteps)->Unit(benchmark::kMillisecond)->Iterations(5);

// An editor closes: the manager reloads its list and previews the selected
// (long) notebook; the word count then runs on a worker.
void BM_ManagerReload(benchmark::State &state)
{
    fixture();
    NotesManagerWindow manager;
    manager.show();
    serve_until([&] { return !manager.preview_pending(); });
    longest_event_ms = 0;
    double workerMs = 0;
    for (auto _ : state) {
        manager.load_notebooks();
        state.PauseTiming();
        workerMs += serve_until([&] { return !manager.preview_pending(); });
        state.ResumeTiming();
    }
    state.counters["worker_ms"] = benchmark::Counter(workerMs, benchmark::Counter::kAvgIterations);
    state.counters["longest_event_ms"] = longest_event_ms;
}
BENCHMARK(BM_ManagerReload)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return bench::run_window_benchmarks(argc, argv);
}
