/*
 * Builds the query dialog for a recommendation search: a bold prompt label, a plain-text editor
 * and OK/Cancel buttons, with Ctrl+Return and Ctrl+Enter also accepting. Callers read the query
 * through get_text once the dialog has been accepted.
 */
#include "recommendation/recommendation_input_dialog.h"

#include "common/style.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace pelorin::ui {

RecommendationInputDialog::RecommendationInputDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Article Recommendation"));
    resize(420, 600);

    auto *layout = new QVBoxLayout(this);
    auto *label
        = new QLabel(QStringLiteral("Enter a sentence or short paragraph to match against your articles:"), this);
    label->setStyleSheet(QStringLiteral("font-weight: bold; color: ") + style::purpose_label + u';');
    label->setWordWrap(true);
    layout->addWidget(label);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("recommendationQuery"));
    m_editor->setPlaceholderText(QStringLiteral("Type your sentence or paragraph here…"));
    // Tab leaves the text for the buttons; Return stays a line break in the
    // text, and Ctrl+Return accepts.
    m_editor->setTabChangesFocus(true);
    layout->addWidget(m_editor);
    // Two shortcuts are needed because Key_Return is the main keyboard key and Key_Enter the
    // keypad one. WindowShortcut lets either of them fire while the focus is inside the editor.
    auto *acceptShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    acceptShortcut->setContext(Qt::WindowShortcut);
    connect(acceptShortcut, &QShortcut::activated, this, &QDialog::accept);
    auto *acceptEnterShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    acceptEnterShortcut->setContext(Qt::WindowShortcut);
    connect(acceptEnterShortcut, &QShortcut::activated, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout();
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

// Trimming turns a query of only spaces or line breaks into an empty string, which
// run_recommendations treats as nothing to do.
QString RecommendationInputDialog::get_text() const
{
    return m_editor->toPlainText().trimmed();
}

} // namespace pelorin::ui
