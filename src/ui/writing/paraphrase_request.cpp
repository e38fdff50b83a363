#include "writing/paraphrase_request.h"

#include "ai/paraphrase_service.h"
#include "common/worker_wait.h"

#include <QVariant>
#include <QWidget>

namespace pelorin::ui {
namespace {

bool g_running = false;

} // namespace

std::optional<QString> carried_model(const QWidget *start, bool skip_empty)
{
    for (const QWidget *widget = start; widget; widget = widget->parentWidget()) {
        const QVariant value = widget->property(CURRENT_MODEL_PROPERTY);
        if (!value.isValid())
            continue;
        const QString model = value.toString().trimmed();
        if (model.isEmpty() && skip_empty)
            continue;
        return model;
    }
    return std::nullopt;
}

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
