#pragma once

#include <QString>

namespace pelorin::ui {

// Sends one paraphrase request on a worker thread while this thread keeps
// serving events, so windows repaint during a slow answer. Raises what the
// paraphrase service raises.
QString paraphrase_serving_events(const QString &text, const QString &model, int attempt = 0);

// True while a paraphrase request started through paraphrase_serving_events
// is running; windows refuse to start a second one meanwhile.
bool paraphrase_running();

} // namespace pelorin::ui
