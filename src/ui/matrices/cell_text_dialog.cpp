/*
 * A dialog that shows one matrix cell's full text in a read-only plain text box under a header
 * label. Copy puts the text given at construction on the system clipboard, and Close accepts the
 * dialog. text() reads the content back from the box.
 */
#include "matrices/cell_text_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::ui {

CellTextDialog::CellTextDialog(const QString &header, const QString &text, QWidget *parent)
    : QDialog(parent)
    , m_text(text)
{
    setObjectName(QStringLiteral("cellTextDialog"));
    setWindowTitle(header);
    resize(760, 520);

    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(header, this);
    label->setObjectName(QStringLiteral("cellHeaderLabel"));
    // Plain text format keeps a header such as a column name from being read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    m_box = new QPlainTextEdit(this);
    m_box->setObjectName(QStringLiteral("cellText"));
    m_box->setReadOnly(true);
    m_box->setPlainText(text);
    layout->addWidget(m_box, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copy = new QPushButton(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    // With auto-default off on both buttons, neither becomes the default, so Return does not press
    // Copy or Close.
    copy->setAutoDefault(false);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // The copy uses the stored constructor text, not a fresh read from the box.
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(m_text); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

QString CellTextDialog::text() const
{
    return m_box->toPlainText();
}

} // namespace pelorin::ui
