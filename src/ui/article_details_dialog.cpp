/*
 * Shows an article's review fields as a read-only grid of labels and values, in a scrolling panel
 * with Print, Notes and Close buttons in its footer. The constructor turns the article into rows
 * once, in field order, then builds the widgets from those rows, styles them from the current
 * palette and centres the dialog. Print and Notes run callbacks supplied by the caller: an empty
 * callback makes its button do nothing, and an exception from one is logged rather than let out of
 * the slot. Close accepts the dialog.
 */
#include "article_details_dialog.h"

#include "common/style.h"
#include "config/config.h"
#include "util/log.h"
#include "util/platform.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace pelorin::ui {
namespace {

const QString NOT_STATED = QStringLiteral("Not explicitly stated");

// Each value sits under a thin horizontal rule and can be selected with mouse or keyboard for
// copying.
QWidget *makeValueBlock(const QString &value, QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(6, 2, 6, 6);
    layout->setSpacing(6);

    auto *line = new QFrame(block);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    layout->addWidget(line);

    // Plain text: stored values are shown as written, never as markup.
    auto *text = new QLabel(value, block);
    text->setObjectName(QStringLiteral("detailValue"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Expanding width lets the wrapped text fill the stretched second column of the grid.
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(text);
    return block;
}

QPushButton *makeFooterButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setMinimumSize(96, 34);
    return button;
}

} // namespace

ArticleDetailsDialog::ArticleDetailsDialog(
    const ArticleDict &details, PrintCallback on_print, NotesCallback on_open_notes, QWidget *parent)
    : QDialog(parent)
    , m_rows(rows_for(details))
    , m_onPrint(std::move(on_print))
    , m_onOpenNotes(std::move(on_open_notes))
{
    setObjectName(QStringLiteral("articleDetailsDialog"));
    setWindowTitle(QStringLiteral("Article Details"));
    // The dialog is non-modal on macOS and modal elsewhere.
    setModal(!platform::is_macos());
    setMinimumSize(720, 480);
    resize(1000, 620);
    setSizeGripEnabled(true);

    // Order matters: m_rows is already set by the initialiser list, and placement follows resize
    // so rect() has the final size.
    build_layout();
    apply_palette_style();
    place_on_screen();
}

QList<ArticleDetailsDialog::Row> ArticleDetailsDialog::rows_for(const ArticleDict &details)
{
    QList<Row> rows;
    for (const ReviewField *field : review_fields_with(FieldRole::Details)) {
        const QString label = field->short_label + QLatin1Char(':');
        // A DetailsWhenEmpty field always gets a row; an empty or whitespace-only value shows
        // NOT_STATED.
        if (field->has(FieldRole::DetailsWhenEmpty)) {
            const QString value = details.text(field->key).trimmed();
            rows.append({label, value.isEmpty() ? NOT_STATED : value});
            continue;
        }
        // Other fields need a non-empty value. When the main key is missing or empty and the
        // alternate key is present, the alternate text is used; with neither, the field gets no
        // row.
        QString value = details.contains(field->key) ? details.text(field->key) : QString();
        if (value.isEmpty() && !field->details_alternate.isEmpty() && details.contains(field->details_alternate))
            value = details.text(field->details_alternate);
        if (!value.isEmpty())
            rows.append({label, value});
    }
    return rows;
}

void ArticleDetailsDialog::build_layout()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 14);
    outer->setSpacing(8);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("detailsPanel"));
    panel->setAutoFillBackground(true);
    auto *shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 6);
    shadow->setColor(style::card_shadow);
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);

    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    auto *scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content resizes with the viewport, so values wrap to its width; a scroll bar appears
    // only when the grid's minimum size does not fit.
    scroll->setWidgetResizable(true);
    panelLayout->addWidget(scroll, 1);

    auto *content = new QWidget(scroll);
    auto *grid = new QGridLayout(content);
    grid->setContentsMargins(14, 14, 14, 10);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    // Column 1 takes all the extra width, leaving the labels at their natural width, at least 180
    // pixels.
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const Row &shown : std::as_const(m_rows)) {
        auto *label = new QLabel(shown.label, content);
        label->setObjectName(QStringLiteral("detailLabel"));
        label->setWordWrap(false);
        label->setMinimumWidth(180);
        label->setAlignment(Qt::AlignTop | Qt::AlignRight);
        grid->addWidget(label, row, 0, Qt::AlignTop);
        grid->addWidget(makeValueBlock(shown.value, content), row, 1);
        ++row;
    }
    // An empty stretching row after the last one keeps rows packed at the top when they don't fill
    // the height; with no rows, row 0 is that stretch.
    grid->setRowStretch(row, 1);
    scroll->setWidget(content);

    auto *footer = new QWidget(panel);
    footer->setObjectName(QStringLiteral("detailsFooter"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 10, 16, 10);
    footerLayout->setSpacing(10);
    auto *note = new QLabel(QStringLiteral("⚠ A quick proofread won’t hurt — give the details a second look."), footer);
    note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    footerLayout->addWidget(note, 0, Qt::AlignVCenter);
    footerLayout->addStretch(1);

    auto *printButton = makeFooterButton(QStringLiteral("Print"), QStringLiteral("printButton"), footer);
    auto *notesButton = makeFooterButton(QStringLiteral("Notes"), QStringLiteral("notesButton"), footer);
    auto *closeButton = makeFooterButton(QStringLiteral("Close"), QStringLiteral("closeButton"), footer);
    footerLayout->addWidget(printButton);
    footerLayout->addWidget(notesButton);
    footerLayout->addWidget(closeButton);
    // The footer sits outside the scroll area, so the buttons stay visible while the rows scroll.
    panelLayout->addWidget(footer);

    connect(printButton, &QPushButton::clicked, this, &ArticleDetailsDialog::run_print);
    connect(notesButton, &QPushButton::clicked, this, &ArticleDetailsDialog::run_open_notes);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void ArticleDetailsDialog::apply_palette_style()
{
    const QPalette pal = palette();
    // Converts a palette role to its #rrggbb name for the style sheet.
    const auto name = [&pal](QPalette::ColorRole role) { return pal.color(role).name(); };
    // Copies the palette into a style sheet so every child widget uses the same colours; %2, the
    // window text colour, serves both QWidget and QLabel.
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: %2; }\n"
                                 "QLineEdit, QTextEdit, QPlainTextEdit { background-color: %3; color: %4; "
                                 "selection-background-color: %5; selection-color: %6; }\n"
                                 "QLabel { color: %2; }")
                      .arg(name(QPalette::Window), name(QPalette::WindowText), name(QPalette::Base),
                          name(QPalette::Text), name(QPalette::Highlight), name(QPalette::HighlightedText)));
}

void ArticleDetailsDialog::place_on_screen()
{
    try {
        QWidget *owner = parentWidget();
        if (owner && owner->isVisible()) {
            const QRect area = owner->window()->geometry();
            // Example: a parent window centred at (960, 540) and a 1000 by 620 dialog, whose rect
            // centre is (499, 309), moves the dialog to (461, 231).
            move(area.center() - rect().center());
            return;
        }
        // Without a visible parent, the dialog's own screen is used, else the primary screen; with
        // neither, the dialog stays where it is.
        QScreen *target = screen() ? screen() : QGuiApplication::primaryScreen();
        if (target)
            move(target->availableGeometry().center() - rect().center());
    } catch (...) {
        // Placement is cosmetic; the window manager's choice will do.
    }
}

void ArticleDetailsDialog::run_print()
{
    if (!m_onPrint)
        return;
    try {
        // Exceptions stop here, so a failing callback does not propagate out of the Qt slot.
        m_onPrint();
    } catch (const std::exception &e) {
        log::exception("Print handler failed: %s", e, {e.what()});
    } catch (...) {
        // Exceptions of other types are logged with a fixed text, since no message can be taken
        // from them.
        log::exception("Print handler failed: %s", {"unknown error"});
    }
}

void ArticleDetailsDialog::run_open_notes()
{
    if (!m_onOpenNotes)
        return;
    try {
        // The notes callback receives this dialog as its argument.
        m_onOpenNotes(this);
    } catch (const std::exception &e) {
        log::exception("Open notes handler failed: %s", e, {e.what()});
    } catch (...) {
        log::exception("Open notes handler failed: %s", {"unknown error"});
    }
}

} // namespace pelorin::ui
