#pragma once

#include <QDialog>
#include <QTimer>

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pelorin::ui {

// The window shown while a recommendation search runs: "Searching your
// library…" over a thin busy bar; when article vectors have to be computed,
// a count "Embedding n of N articles…" with a determinate bar, and a
// "Cancel" button that asks the search to stop after its current batch.
// While the work runs the window cannot be dismissed any other way (close
// button, Escape, Alt+F4): only finish() closes it.
class RecommendationBusyWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit RecommendationBusyWindow(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RecommendationBusyWindow)

    // Safe from any thread: the window shows the count on its next refresh.
    void report_embedding(int embedded, int to_embed);
    // The flag a search polls; set by the "Cancel" button.
    const std::atomic<bool> &cancel_flag() const { return m_cancel; }
    bool cancel_requested() const { return m_cancel.load(); }

    // Ends the work and closes the window.
    void finish();
    bool working() const { return m_working; }

    static constexpr int WIDTH = 420;
    static constexpr int HEIGHT = 140;

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();
    void request_cancel();

    QLabel *m_label = nullptr;
    QLabel *m_count = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QTimer m_refresh;
    std::atomic<int> m_embedded {-1};
    std::atomic<int> m_toEmbed {0};
    std::atomic<bool> m_cancel {false};
    bool m_working = true;
};

} // namespace pelorin::ui
