#pragma once

#include "ai/openai_models.h"

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace pelorin::ui {

// The paraphrase tool: the user pastes a passage, gets its paraphrase, asks
// again for a differently built one (the next attempt number) and copies the
// result.
class ParaphraseToolDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParaphraseToolDialog)

public:
    // model is trimmed; an empty one is the default model.
    explicit ParaphraseToolDialog(QWidget *parent = nullptr, const QString &model = DEFAULT_MODEL);

    QString model() const { return m_model; }
    // The attempt number of the last successful request (0 at first).
    int attempt() const { return m_attempt; }
    QString last_source_text() const { return m_lastSourceText; }
    // True while a request runs.
    bool busy() const { return m_busy; }

public Q_SLOTS:
    void run_paraphrase();
    void try_again();
    void copy_result();

    // Refused while a request runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void paraphrase_with_attempt(int attempt);

    QString m_model;
    QString m_lastSourceText;
    int m_attempt = 0;
    bool m_busy = false;
    QPlainTextEdit *m_input = nullptr;
    QTextEdit *m_result = nullptr;
    QPushButton *m_paraphraseButton = nullptr;
    QPushButton *m_tryAgainButton = nullptr;
    QPushButton *m_copyButton = nullptr;
};

} // namespace pelorin::ui
