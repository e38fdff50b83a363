#include "recommendation/recommendation_input_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin {

RecommendationInputDialog::RecommendationInputDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Article Recommendation"));
    resize(420, 600);

    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Enter a sentence or short paragraph to match against your articles:"), this);
    label->setStyleSheet(QStringLiteral("font-weight: bold; color: #0275d8;"));
    label->setWordWrap(true);
    layout->addWidget(label);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("recommendationQuery"));
    m_editor->setPlaceholderText(QStringLiteral("Type your sentence or paragraph here…"));
    layout->addWidget(m_editor);

    auto *buttons = new QHBoxLayout();
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

QString RecommendationInputDialog::get_text() const
{
    return m_editor->toPlainText().trimmed();
}

} // namespace pelorin
