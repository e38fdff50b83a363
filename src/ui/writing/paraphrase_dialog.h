#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;

namespace pelorin::ui {

// Shows the paraphrase of a passage from a note, which the user can copy,
// print, save as text or HTML, or request again from the same passage.
class ParaphraseDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParaphraseDialog)

public:
    ParaphraseDialog(const QString &paraphrase_text, const QString &source_text, QWidget *parent = nullptr);

    // The model for "Try Again": the application's current model.
    QString model() const;
    int attempt() const { return m_attempt; }
    QTextEdit *text_area() const { return m_text; }
    bool busy() const { return m_busy; }

public Q_SLOTS:
    void copy_to_clipboard();
    void print_paraphrase();
    void save_to_file();
    void retry_paraphrase();

    // Refused while a request runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void show_result(const QString &text);

    QString m_sourceText;
    int m_attempt = 0;
    bool m_busy = false;
    QTextEdit *m_text = nullptr;
    // Offered only while the text area shows a result, never "Thinking…".
    QPushButton *m_copyButton = nullptr;
};

} // namespace pelorin::ui
