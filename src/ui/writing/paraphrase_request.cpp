#include "writing/paraphrase_request.h"

#include "ai/paraphrase_service.h"
#include "common/worker_wait.h"

namespace pelorin::ui {
namespace {

bool g_running = false;

} // namespace

QString paraphrase_serving_events(const QString &text, const QString &model, int attempt)
{
    struct RunningFlag
    {
        RunningFlag() { g_running = true; }
        ~RunningFlag() { g_running = false; }
    } running;

    QString result;
    run_on_worker_serving_events([&] { result = paraphrase_text_with_gpt(text, model, attempt); });
    return result;
}

bool paraphrase_running()
{
    return g_running;
}

} // namespace pelorin::ui
