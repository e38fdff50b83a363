// The notes editor with a notebook of 200,000 words (a thesis chapter with
// lists and formatting): opening it from the store (read, parse, paragraph
// spacing) and saving it (spacing, HTML export, store update). Goal: under
// 500 ms each.
#include "large_notebook.h"
#include "notes/notes_document.h"
#include "notes/notes_editor.h"
#include "store/db_handler.h"
#include "store/notes.h"
#include "test_env.h"

#include <QApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <memory>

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

void BM_OpenNotebook(benchmark::State &state)
{
    fixture();
    for (auto _ : state) {
        auto *editor = new NotesEditor(TITLE);
        benchmark::DoNotOptimize(editor->notebook_id());
        // Destroying the document is not part of opening.
        state.PauseTiming();
        delete editor;
        state.ResumeTiming();
    }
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

void BM_SaveNotebook(benchmark::State &state)
{
    fixture();
    NotesEditor editor(TITLE);
    for (auto _ : state) {
        const NotesEditor::SaveResult result = editor.save();
        if (result != NotesEditor::SaveResult::Saved)
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveNotebook)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Every save logs at INFO.
    QLoggingCategory::setFilterRules(QStringLiteral("pelorin.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dispose_db();
    return 0;
}
