#pragma once

#include <QDialog>

namespace pelorin::ui {

// The note shown before the main window and again from the Help menu. It has
// no buttons and no close button: it accepts itself when its timer ends, and
// Escape rejects it.
class DisclaimerDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DisclaimerDialog)

public:
    static constexpr int DEFAULT_TIMEOUT_MS = 4000;

    explicit DisclaimerDialog(QWidget *parent = nullptr, int timeout_ms = DEFAULT_TIMEOUT_MS);

private:
    void centre_on_screen();
};

// The start-up gate: runs the disclaimer modally over the (hidden) main
// window; true when it was accepted.
bool run_disclaimer_gate(QWidget *main_window, int timeout_ms = DisclaimerDialog::DEFAULT_TIMEOUT_MS);

} // namespace pelorin::ui
