#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace pelorin::ui {

// The whole text of one matrix cell, read-only, with "Copy" and "Close".
class CellTextDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CellTextDialog)

public:
    CellTextDialog(const QString &header, const QString &text, QWidget *parent = nullptr);

    QString text() const;

private:
    QString m_text;
    QPlainTextEdit *m_box = nullptr;
};

} // namespace pelorin::ui
