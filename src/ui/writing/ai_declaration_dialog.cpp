/*
 * Builds a modal, card-style dialog that shows the AI-use declaration for the chosen author mode
 * and copies it to the clipboard. The two radio buttons decide mode(). Turning either one on calls
 * update_preview(), which fetches the text with get_declaration() and then resets the copy button
 * and the status line. copy_to_clipboard() shows that the text was copied by disabling the button,
 * and the next preview refresh enables it again.
 */
#include "writing/ai_declaration_dialog.h"

#include "common/card_panel.h"
#include "common/style.h"
#include "util/log.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <exception>

namespace pelorin::ui {
namespace {

// The line under the copy button; %1 is its colour.
const QString STATUS_STYLE = QStringLiteral("font-style: italic; font-size: 14px; color: %1;");

} // namespace

AIDeclarationDialog::AIDeclarationDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aiDeclarationDialog"));
    setWindowTitle(QStringLiteral("Artificial Intelligence Declaration"));
    setModal(true);
    setMinimumSize(720, 520);
    resize(860, 560);

    QFrame *card = ui::card::install_card(this);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    auto *content = new QWidget(card);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 14, 16, 12);
    contentLayout->setSpacing(10);

    auto *heading = new QLabel(QStringLiteral("Declaration of Generative Artificial Intelligence and Artificial "
                                              "Intelligence-assisted technologies in the writing process"),
        content);
    heading->setObjectName(QStringLiteral("declarationHeading"));
    heading->setWordWrap(true);
    QFont headingFont = heading->font();
    headingFont.setPointSize(14);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    contentLayout->addWidget(heading);

    auto *modes = new QHBoxLayout;
    modes->setSpacing(18);
    m_single = new QRadioButton(QStringLiteral("Single author (I)"), content);
    m_single->setObjectName(QStringLiteral("singleAuthorRadio"));
    m_multiple = new QRadioButton(QStringLiteral("Multiple authors (We)"), content);
    m_multiple->setObjectName(QStringLiteral("multipleAuthorsRadio"));
    // The exclusive group lets only one of the two modes be checked at a time; it is owned by the
    // dialog.
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(m_single);
    group->addButton(m_multiple);
    // Checked before the toggled connections exist, so this does not call update_preview(); the
    // constructor calls it once at the end instead.
    m_single->setChecked(true);
    modes->addWidget(m_single);
    modes->addWidget(m_multiple);
    modes->addStretch(1);
    contentLayout->addLayout(modes);

    m_preview = new QPlainTextEdit(content);
    m_preview->setObjectName(QStringLiteral("declarationPreview"));
    m_preview->setReadOnly(true);
    m_preview->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont previewFont = m_preview->font();
    previewFont.setPointSize(12);
    m_preview->setFont(previewFont);
    contentLayout->addWidget(m_preview, 1);
    cardLayout->addWidget(content, 1);

    QHBoxLayout *footerLayout = nullptr;
    QFrame *footer = ui::card::make_footer(card, &footerLayout, 16, 10, 16, 10);
    m_status = new QLabel(footer);
    m_status->setObjectName(QStringLiteral("declarationStatus"));
    footerLayout->addWidget(m_status);
    footerLayout->addStretch(1);
    m_copyButton = ui::card::make_footer_button(QStringLiteral("Copy to clipboard"), footer, 140);
    m_copyButton->setObjectName(QStringLiteral("copyDeclarationButton"));
    // Neither footer button is auto-default, so focusing one does not make it the dialog's default
    // button.
    m_copyButton->setAutoDefault(false);
    auto *close = ui::card::make_footer_button(QStringLiteral("Close"), footer, 96);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    footerLayout->addWidget(m_copyButton);
    footerLayout->addWidget(close);
    cardLayout->addWidget(footer);

    connect(m_copyButton, &QPushButton::clicked, this, &AIDeclarationDialog::copy_to_clipboard);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // The button that is turned off also emits toggled(false); reacting only to the one turned on
    // rebuilds the preview once per switch instead of twice.
    connect(m_single, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            update_preview();
    });
    connect(m_multiple, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            update_preview();
    });
    update_preview();
}

AuthorMode AIDeclarationDialog::mode() const
{
    // Single is the answer whenever Multiple is not checked.
    return m_multiple->isChecked() ? AuthorMode::MULTIPLE : AuthorMode::SINGLE;
}

void AIDeclarationDialog::update_preview()
{
    // If building the text throws, the error is logged and the preview is left empty;
    // copy_to_clipboard() then does nothing because the trimmed text is empty.
    try {
        m_preview->setPlainText(get_declaration(mode()));
    } catch (const std::exception &e) {
        log::exception("Failed to update Artificial Intelligence declaration preview", e);
        m_preview->clear();
    }
    // Reset after every change of text, so a "Copied" state never refers to an older declaration.
    reset_copy_state();
}

void AIDeclarationDialog::reset_copy_state()
{
    m_copyButton->setEnabled(true);
    m_copyButton->setText(QStringLiteral("Copy to clipboard"));
    m_status->clear();
    m_status->setStyleSheet(STATUS_STYLE.arg(style::secondary_text));
}

void AIDeclarationDialog::copy_to_clipboard()
{
    // The trimmed text is what gets copied, so leading and trailing white space is dropped; a
    // blank preview copies nothing.
    const QString text = m_preview->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    m_status->setText(QStringLiteral("Copied to clipboard."));
    m_status->setStyleSheet(STATUS_STYLE.arg(style::done_text));
    // The button stays disabled until the next reset_copy_state(), that is until the author mode
    // changes.
    m_copyButton->setEnabled(false);
    m_copyButton->setText(QStringLiteral("Copied"));
}

} // namespace pelorin::ui
