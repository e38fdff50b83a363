#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <optional>

class QWidget;

namespace pelorin::ui {

// The modal progress dialog of the review workflow: a 2-pixel orange bar
// without text or cancel button, walked through fixed stages. It refuses
// Escape and every close request but its own. Closed when the
// object goes out of scope, so that every path out of the workflow closes it.
// Below each stage's text it names where the article's text goes (the
// service and model chosen in Settings).
class ReviewProgress final
{
public:
    static constexpr int DEFAULT_STAGE_PAUSE_MS = 600;

    // Creates the dialog with the first stage's text, shows it and processes
    // pending events.
    explicit ReviewProgress(QWidget *parent);
    ~ReviewProgress();
    ReviewProgress(const ReviewProgress &) = delete;
    ReviewProgress &operator=(const ReviewProgress &) = delete;

    // The second line of the label: "Article text goes to: <service · model>".
    QString destination() const { return m_destination; }

    // Sets the text (and the value, unless the bar is busy), processes pending
    // events, then pauses while still processing events.
    void stage(const QString &text, std::optional<int> value = std::nullopt);
    void set_text(const QString &text);
    void set_value(int value);
    // Busy mode: range 0..0 (a moving bar); otherwise 0..100.
    void set_busy(bool busy);
    void close();

    QProgressDialog *dialog() const { return m_dialog; }

    // Test seam: the pause after each stage (600 ms unless changed).
    static void set_stage_pause_ms(int ms);
    static int stage_pause_ms();

private:
    QString labelled(const QString &text) const;

    QPointer<QProgressDialog> m_dialog;
    QString m_destination;
};

} // namespace pelorin::ui
