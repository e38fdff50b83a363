/*
 * Shows a paraphrase result and lets the user copy, print or save it, or ask for a new one from
 * the same source text. The constructor keeps the source text and shows the first result.
 * retry_paraphrase() asks again through paraphrase_serving_events() with an attempt number one
 * above the last successful one. While that request runs, m_busy is set, and reject() and
 * closeEvent() refuse to close the dialog. show_result() is the one place where a result enters
 * the editor, always in italics.
 */
#include "writing/paraphrase_dialog.h"

#include "ai/openai_models.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "print_handler.h"
#include "util/log.h"
#include "writing/paraphrase_request.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <stdexcept>

namespace pelorin::ui {

ParaphraseDialog::ParaphraseDialog(const QString &paraphrase_text, const QString &source_text, QWidget *parent)
    : QDialog(parent)
    , m_sourceText(source_text)
{
    setObjectName(QStringLiteral("paraphraseDialog"));
    setWindowTitle(QStringLiteral("Paraphrase Result"));
    resize(800, 600);

    auto *layout = new QVBoxLayout(this);
    m_text = new QTextEdit(this);
    m_text->setObjectName(QStringLiteral("paraphraseText"));
    m_text->setReadOnly(true);
    QFont font = m_text->font();
    font.setPointSize(11);
    m_text->setFont(font);
    layout->addWidget(m_text, 1);

    auto *row = new QHBoxLayout;
    // Every button goes into the same row and is not auto-default; only Close is made default, so
    // Enter closes the dialog.
    const auto add_button = [this, row](const QString &text, const char *name) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        row->addWidget(button);
        return button;
    };
    m_copyButton = add_button(QStringLiteral("Copy"), "copyButton");
    connect(m_copyButton, &QPushButton::clicked, this, &ParaphraseDialog::copy_to_clipboard);
    connect(add_button(QStringLiteral("Print"), "printButton"), &QPushButton::clicked, this,
        &ParaphraseDialog::print_paraphrase);
    connect(add_button(QStringLiteral("Save…"), "saveButton"), &QPushButton::clicked, this,
        &ParaphraseDialog::save_to_file);
    connect(add_button(QStringLiteral("Try Again"), "tryAgainButton"), &QPushButton::clicked, this,
        &ParaphraseDialog::retry_paraphrase);
    QPushButton *close = add_button(QStringLiteral("Close"), "closeButton");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addLayout(row);

    show_result(paraphrase_text);
}

QString ParaphraseDialog::model() const
{
    // The model is read from the settings on each call, so a change of setting applies to the next
    // retry.
    return settings::AppSettings().current_model();
}

void ParaphraseDialog::show_result(const QString &text)
{
    m_text->clear();
    QTextCharFormat italic;
    italic.setFontItalic(true);
    QTextCursor cursor(m_text->document());
    // The italic format is kept when saving as HTML and lost when saving as plain text.
    cursor.insertText(text, italic);
    // The cursor moves to the start so the view shows the beginning of a long result.
    m_text->moveCursor(QTextCursor::Start);
}

void ParaphraseDialog::copy_to_clipboard()
{
    // Copy is disabled from the start of a retry until a retry succeeds, so this guard keeps the
    // "Thinking…" placeholder, which stays after a failed retry, out of the clipboard.
    if (!m_copyButton->isEnabled())
        return;
    QGuiApplication::clipboard()->setText(m_text->toPlainText());
    log::info("Paraphrase copied to clipboard.");
    ui::Prompts::information(this, QStringLiteral("Copied"), QStringLiteral("Paraphrase copied to clipboard."));
}

void ParaphraseDialog::print_paraphrase()
{
    try {
        QPrinter printer;
        // When run_print_dialog returns false the method ends without printing or warning.
        if (!run_print_dialog(printer, this))
            return;
        m_text->document()->print(&printer);
        // A printer error becomes an exception, so one handler both logs it and warns the user.
        if (printer.printerState() == QPrinter::Error)
            throw std::runtime_error("the printer reported an error");
        log::info("Paraphrase sent to printer.");
    } catch (const std::exception &e) {
        log::exception("Printing failed.", e);
        ui::Prompts::warning(this, QStringLiteral("Print Failed"), QStringLiteral("Unable to print the paraphrase."));
    }
}

void ParaphraseDialog::save_to_file()
{
    const QString path = ui::Prompts::save_file_name(
        this, QStringLiteral("Save Paraphrase"), QString(), QStringLiteral("Text Files (*.txt);;HTML (*.html)"));
    if (path.isEmpty())
        return;
    try {
        // The format follows the file name, not the chosen filter: only a name ending in .html
        // (any case) gets HTML, and anything else gets plain text.
        const bool html = path.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive);
        const QByteArray bytes = (html ? m_text->toHtml() : m_text->toPlainText()).toUtf8();
        QSaveFile file(path);
        // QSaveFile writes to a temporary file that commit() moves into place, so a failed or
        // short write leaves any existing file unchanged.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        log::info("Paraphrase saved to file: %s", {path});
        ui::Prompts::information(this, QStringLiteral("Saved"), QStringLiteral("Paraphrase saved to:\n") + path);
    } catch (const std::exception &e) {
        log::exception("Failed to save paraphrase to file.", e);
        ui::Prompts::warning(this, QStringLiteral("Save Failed"),
            QStringLiteral("Could not save file:\n") + QString::fromUtf8(e.what()));
    }
}

void ParaphraseDialog::retry_paraphrase()
{
    // A second request, from this dialog or from any other running paraphrase, only beeps.
    if (m_busy || ui::paraphrase_running()) {
        QApplication::beep();
        return;
    }
    if (m_sourceText.trimmed().isEmpty()) {
        ui::Prompts::warning(
            this, QStringLiteral("No text"), QStringLiteral("No original text available to paraphrase again."));
        return;
    }

    m_copyButton->setEnabled(false);
    m_text->setPlainText(QStringLiteral("Thinking…"));
    // repaint() paints the placeholder at once, before the request starts.
    m_text->repaint();

    const QString model_name = model();
    // The attempt number is kept only on success, so after a failure the next retry sends the same
    // number again.
    const int attempt = m_attempt + 1;
    std::optional<QString> result;
    QString failure;
    m_busy = true;
    try {
        result = ui::paraphrase_serving_events(m_sourceText, model_name, attempt);
    } catch (const std::exception &e) {
        log::exception("Retry paraphrase failed.", e);
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        log::exception("Retry paraphrase failed.");
        failure = QStringLiteral("unknown error");
    }
    // m_busy is cleared before the error prompt, so the dialog can be closed while that prompt is
    // shown or after it.
    m_busy = false;

    // After a failure the placeholder stays and Copy stays disabled.
    if (!result) {
        ui::Prompts::critical(this, QStringLiteral("Error"), QStringLiteral("Could not re-paraphrase:\n") + failure);
        return;
    }
    m_attempt = attempt;
    show_result(*result);
    m_copyButton->setEnabled(true);
    log::info("Paraphrase retried successfully (model=%s).", {model_name});
}

void ParaphraseDialog::reject()
{
    // Escape is ignored while a retry is running.
    if (m_busy)
        return;
    QDialog::reject();
}

void ParaphraseDialog::closeEvent(QCloseEvent *event)
{
    // Closing the window is refused while a retry is running, in the same way as reject().
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace pelorin::ui
