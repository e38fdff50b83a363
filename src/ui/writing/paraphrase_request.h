#pragma once

#include <QApplication>
#include <QString>

#include <optional>

class QWidget;

namespace pelorin::ui {

// The property through which a window (the main window) carries the current
// model name for the writing aids opened over it.
inline constexpr char CURRENT_MODEL_PROPERTY[] = "current_gpt_model";

// Walks up from start through its parent widgets to the first one that
// carries a current model and returns that value trimmed. With skip_empty,
// widgets whose value is blank are passed over; without it the first carrier
// ends the walk whatever its value. Absent when no widget qualifies.
std::optional<QString> carried_model(const QWidget *start, bool skip_empty);

// Sends one paraphrase request on a worker thread while this thread keeps
// serving events, so windows repaint during a slow answer. Raises what the
// paraphrase service raises.
QString paraphrase_serving_events(const QString &text, const QString &model, int attempt = 0);

// True while a paraphrase request started through paraphrase_serving_events
// is running; windows refuse to start a second one meanwhile.
bool paraphrase_running();

// The wait cursor for as long as the object lives.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace pelorin::ui
