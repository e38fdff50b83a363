#include "writing/paraphrase_tool_dialog.h"

#include "common/prompts.h"
#include "common/wait_cursor.h"
#include "util/log.h"
#include "writing/paraphrase_request.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>
#include <optional>

namespace pelorin::ui {

ParaphraseToolDialog::ParaphraseToolDialog(QWidget *parent, const QString &model)
    : QDialog(parent)
{
    m_model = model.trimmed();
    if (m_model.isEmpty())
        m_model = DEFAULT_MODEL;

    setObjectName(QStringLiteral("paraphraseToolDialog"));
    setWindowTitle(QStringLiteral("Pelorin — Paraphrase Tool"));
    resize(800, 600);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Paste your text below to paraphrase:"), this));

    m_input = new QPlainTextEdit(this);
    m_input->setObjectName(QStringLiteral("paraphraseInput"));
    m_input->setPlaceholderText(QStringLiteral("Paste or write text here…"));
    layout->addWidget(m_input, 1);

    auto *buttons = new QHBoxLayout;
    m_paraphraseButton = new QPushButton(QStringLiteral("Paraphrase"), this);
    m_paraphraseButton->setObjectName(QStringLiteral("paraphraseButton"));
    m_paraphraseButton->setAutoDefault(false);
    m_tryAgainButton = new QPushButton(QStringLiteral("Try Again"), this);
    m_tryAgainButton->setObjectName(QStringLiteral("tryAgainButton"));
    m_tryAgainButton->setAutoDefault(false);
    m_tryAgainButton->setEnabled(false);
    m_copyButton = new QPushButton(QStringLiteral("Copy Result"), this);
    m_copyButton->setObjectName(QStringLiteral("copyResultButton"));
    m_copyButton->setAutoDefault(false);
    m_copyButton->setEnabled(false);
    buttons->addWidget(m_paraphraseButton);
    buttons->addWidget(m_tryAgainButton);
    buttons->addWidget(m_copyButton);
    layout->addLayout(buttons);

    layout->addWidget(new QLabel(QStringLiteral("Paraphrased Result:"), this));
    m_result = new QTextEdit(this);
    m_result->setObjectName(QStringLiteral("paraphraseResult"));
    m_result->setReadOnly(true);
    QFont font = m_result->font();
    font.setPointSize(11);
    m_result->setFont(font);
    layout->addWidget(m_result, 1);

    connect(m_paraphraseButton, &QPushButton::clicked, this, &ParaphraseToolDialog::run_paraphrase);
    connect(m_tryAgainButton, &QPushButton::clicked, this, &ParaphraseToolDialog::try_again);
    connect(m_copyButton, &QPushButton::clicked, this, &ParaphraseToolDialog::copy_result);
}

void ParaphraseToolDialog::run_paraphrase()
{
    paraphrase_with_attempt(0);
}

void ParaphraseToolDialog::try_again()
{
    if (m_busy || m_lastSourceText.isEmpty())
        return;
    m_input->setPlainText(m_lastSourceText);
    paraphrase_with_attempt(m_attempt + 1);
}

void ParaphraseToolDialog::paraphrase_with_attempt(int attempt)
{
    // Events are served while a request runs, so a second press must not
    // start a request inside the first.
    if (m_busy || ui::paraphrase_running()) {
        QApplication::beep();
        return;
    }
    const QString text = m_input->toPlainText().trimmed();
    if (text.isEmpty()) {
        ui::Prompts::warning(
            this, QStringLiteral("No text"), QStringLiteral("Please enter or paste some text to paraphrase."));
        return;
    }

    // "Thinking…" is no result: nothing can be copied until the answer is in.
    const bool couldCopy = m_copyButton->isEnabled();
    m_copyButton->setEnabled(false);
    m_result->setPlainText(QStringLiteral("Thinking…"));
    m_result->repaint();

    std::optional<QString> result;
    QString failure;
    m_busy = true;
    {
        ui::WaitCursor cursor;
        try {
            result = ui::paraphrase_serving_events(text, m_model, attempt);
        } catch (const std::exception &e) {
            log::exception("Paraphrasing failed (model=%s)", e, {m_model});
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            log::exception("Paraphrasing failed (model=%s)", {m_model});
            failure = QStringLiteral("unknown error");
        }
    }
    m_busy = false;

    if (!result) {
        ui::Prompts::critical(this, QStringLiteral("Error"), QStringLiteral("Paraphrasing failed:\n") + failure);
        m_result->clear();
        m_copyButton->setEnabled(couldCopy);
        return;
    }
    m_result->setPlainText(*result);
    m_tryAgainButton->setEnabled(true);
    m_copyButton->setEnabled(true);
    m_lastSourceText = text;
    m_attempt = attempt;
    log::info("Paraphrase succeeded (model=%s, chars=%d)", {m_model, static_cast<int>(result->size())});
}

void ParaphraseToolDialog::copy_result()
{
    if (m_busy)
        return;
    const QString text = m_result->toPlainText();
    if (text.trimmed().isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    log::info("Copied paraphrase result to clipboard.");
    ui::Prompts::information(this, QStringLiteral("Copied"), QStringLiteral("Paraphrased text copied to clipboard."));
}

void ParaphraseToolDialog::reject()
{
    if (m_busy)
        return;
    QDialog::reject();
}

void ParaphraseToolDialog::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace pelorin::ui
