#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace pelorin::ui {

// Asks for the sentence or paragraph to match against the library.
class RecommendationInputDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecommendationInputDialog)

public:
    explicit RecommendationInputDialog(QWidget *parent = nullptr);

    // The editor's plain text, trimmed.
    QString get_text() const;
    QPlainTextEdit *editor() const { return m_editor; }

private:
    QPlainTextEdit *m_editor = nullptr;
};

} // namespace pelorin::ui
