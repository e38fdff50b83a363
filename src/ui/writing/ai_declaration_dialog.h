#pragma once

#include "evidence/ai_declaration.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace pelorin::ui {

// Previews the declaration of AI use for one or several authors and copies it
// to the clipboard.
class AIDeclarationDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AIDeclarationDialog)

public:
    explicit AIDeclarationDialog(QWidget *parent = nullptr);

    AuthorMode mode() const;

public Q_SLOTS:
    void copy_to_clipboard();

private:
    void update_preview();
    void reset_copy_state();

    QRadioButton *m_single = nullptr;
    QRadioButton *m_multiple = nullptr;
    QPlainTextEdit *m_preview = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_copyButton = nullptr;
};

} // namespace pelorin::ui
