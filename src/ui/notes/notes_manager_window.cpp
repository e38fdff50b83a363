/*
 * Lists the stored notebooks in a table, previews the selected one beside it, and runs create,
 * rename, delete and open against the notebook store. Every change of selection ends in
 * _update_preview_from_selection, which reads the notebook again by its title and renders short
 * notes at once. Long notes are read on a worker, and a generation counter makes sure only the
 * newest selection's result reaches the card. After each store change load_notebooks rebuilds the
 * table, and select_title puts the selection back. Editors opened here are child windows tracked
 * in m_editors; when one closes the list reloads, and closing this window first asks every editor
 * to close.
 */
#include "notes/notes_manager_window.h"

#include "common/card_panel.h"
#include "common/prompts.h"
#include "common/style.h"
#include "notes/notes_document.h"
#include "notes/notes_editor.h"
#include "store/notes.h"
#include "util/log.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <memory>

namespace pelorin::ui {
namespace {

QString heading_style()
{
    return QStringLiteral("font-size: 13px; font-weight: 600; color: ") + style::heading_text + u';';
}

QString date_style()
{
    return QStringLiteral("font-size: 11px; color: ") + style::muted_text + u';';
}

// An italic line in place of a notebook's text.
QString placeholder_html(const QString &escaped)
{
    // The argument is placed into the markup unchanged, so callers must pass text that is already
    // escaped; show_preview_message escapes its message, and the fixed literals need no escaping.
    return QStringLiteral("<p style=\"color:") + style::placeholder_text + QStringLiteral("; font-style:italic;\">")
        + escaped + QStringLiteral("</p>");
}

QString quoted(const QString &title)
{
    return QLatin1Char('"') + title + QLatin1Char('"');
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(heading_style());
    return label;
}

// The white-space-separated words and the characters of a note's text.
QPair<qsizetype, qsizetype> text_statistics(const QString &text)
{
    // Trims the text, then counts runs of non-space as words and every remaining character. For
    // example, "  two words " becomes "two words": 2 words and 9 characters. Empty or all-space
    // text gives 0 and 0 because SkipEmptyParts drops the lone empty piece.
    const QString plain = text.trimmed();
    // Static, so the pattern is compiled once and shared by every later call.
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return {plain.split(space, Qt::SkipEmptyParts).size(), plain.size()};
}

QString sort_key(const Notebook &notebook)
{
    // A notebook never modified sorts by its creation stamp. The keys are compared as strings, so
    // the order follows the text order of the stored stamps.
    return notebook.updated_at.isEmpty() ? notebook.created_at : notebook.updated_at;
}

} // namespace

NotesManagerWindow::NotesManagerWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("notesManagerWindow"));
    // The window is deleted once it really closes; closeEvent decides whether that happens.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Notes Manager"));
    setMinimumSize(920, 520);
    resize(1120, 640);

    QFrame *card = ui::card::install_card(this);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    auto *splitter = new QSplitter(Qt::Horizontal, card);
    splitter->setObjectName(QStringLiteral("notesSplitter"));
    splitter->setChildrenCollapsible(false);

    auto *left = new QWidget(splitter);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(14, 12, 8, 12);
    leftLayout->addWidget(heading(QStringLiteral("Notebooks"), left));
    // Three columns; column 0 holds the title, and selected_title and select_title match rows by
    // that text alone.
    m_table = new QTableWidget(0, 3, left);
    m_table->setObjectName(QStringLiteral("notebookTable"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Title"), QStringLiteral("Created"), QStringLiteral("Modified")});
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Titles cannot be edited in place; they change only through Rename, which checks them against
    // the store.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_table->setStyleSheet(QStringLiteral("QTableWidget { gridline-color: %1; }"
                                          " QTableWidget::item:selected { background: %2; color: %3; }")
                               .arg(style::grid_line, style::light_selection_background, style::strong_text));
    leftLayout->addWidget(m_table, 1);

    auto *right = new QWidget(splitter);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(8, 12, 14, 12);
    rightLayout->addWidget(heading(QStringLiteral("Preview"), right));
    build_preview(right);

    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 5);
    splitter->setStretchFactor(1, 4);
    splitter->setSizes({620, 420});
    cardLayout->addWidget(splitter, 1);

    QHBoxLayout *footerLayout = nullptr;
    QFrame *footer = ui::card::make_footer(card, &footerLayout, 14, 10, 14, 10);
    m_status = new QLabel(footer);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    footerLayout->addWidget(m_status, 1);
    // Builds each footer button in order. With autoDefault off, no button turns into the default
    // when it gains focus.
    const auto button = [footer, footerLayout](const QString &text, const char *name, int width) {
        QPushButton *b = ui::card::make_footer_button(text, footer, width);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        footerLayout->addWidget(b);
        return b;
    };
    m_openButton = button(QStringLiteral("Open"), "openButton", 92);
    QPushButton *create = button(QStringLiteral("Create Notebook"), "createButton", 132);
    m_renameButton = button(QStringLiteral("Rename"), "renameButton", 92);
    m_deleteButton = button(QStringLiteral("Delete"), "deleteButton", 92);
    QPushButton *close = button(QStringLiteral("Close"), "closeButton", 92);
    cardLayout->addWidget(footer);

    connect(m_openButton, &QPushButton::clicked, this, &NotesManagerWindow::open_selected);
    connect(create, &QPushButton::clicked, this, &NotesManagerWindow::create_notebook_from_prompt);
    connect(m_renameButton, &QPushButton::clicked, this, &NotesManagerWindow::rename_selected);
    connect(m_deleteButton, &QPushButton::clicked, this, &NotesManagerWindow::delete_selected);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Every selection change refreshes the preview. load_notebooks blocks this signal while it
    // rebuilds the table and then calls the slot itself once.
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &NotesManagerWindow::_update_preview_from_selection);
    // Selects the double-clicked row first, because open_selected works only from the current
    // selection.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        m_table->selectRow(row);
        open_selected();
    });

    // The shortcuts work only while this window is active, so they don't fire while an editor
    // window is in front.
    const auto shortcut = [this](QKeySequence::StandardKey key, void (NotesManagerWindow::*slot)()) {
        auto *sc = new QShortcut(QKeySequence(key), this);
        sc->setContext(Qt::WindowShortcut);
        connect(sc, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence::New, &NotesManagerWindow::create_notebook_from_prompt);
    shortcut(QKeySequence::Open, &NotesManagerWindow::open_selected);
    shortcut(QKeySequence::Delete, &NotesManagerWindow::delete_selected);
    auto *closeShortcut = new QShortcut(QKeySequence(QKeySequence::Close), this);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    set_status(QStringLiteral("Select a notebook to preview it, or create a new one."), false);
    // Fills the table and selects the first row, which also fills the preview.
    load_notebooks();
}

void NotesManagerWindow::build_preview(QWidget *panel)
{
    auto *previewCard = new QFrame(panel);
    previewCard->setObjectName(QStringLiteral("previewCard"));
    previewCard->setStyleSheet(
        QStringLiteral("QFrame#previewCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(style::preview_background, style::divider));
    auto *layout = new QVBoxLayout(previewCard);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    // Plain text, so a title containing markup characters is shown as typed rather than rendered.
    m_previewTitle = new QLabel(previewCard);
    m_previewTitle->setObjectName(QStringLiteral("previewTitle"));
    m_previewTitle->setWordWrap(true);
    m_previewTitle->setTextFormat(Qt::PlainText);
    m_previewTitle->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    layout->addWidget(m_previewTitle);

    auto *dates = new QHBoxLayout;
    m_previewCreated = new QLabel(previewCard);
    m_previewCreated->setObjectName(QStringLiteral("previewCreated"));
    m_previewCreated->setStyleSheet(date_style());
    m_previewModified = new QLabel(previewCard);
    m_previewModified->setObjectName(QStringLiteral("previewModified"));
    m_previewModified->setStyleSheet(date_style());
    dates->addWidget(m_previewCreated);
    dates->addWidget(m_previewModified);
    dates->addStretch(1);
    layout->addLayout(dates);

    auto *divider = new QFrame(previewCard);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: ") + style::divider + u';');
    layout->addWidget(divider);

    m_previewBody = new QTextBrowser(previewCard);
    m_previewBody->setObjectName(QStringLiteral("previewBody"));
    m_previewBody->setReadOnly(true);
    // Links in a note can't be followed from the preview.
    m_previewBody->setOpenLinks(false);
    m_previewBody->setOpenExternalLinks(false);
    m_previewBody->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_previewBody, 1);

    m_previewNotice = new QLabel(previewCard);
    m_previewNotice->setObjectName(QStringLiteral("previewNotice"));
    m_previewNotice->setWordWrap(true);
    m_previewNotice->setTextFormat(Qt::PlainText);
    m_previewNotice->setStyleSheet(QStringLiteral("font-size: 11px; color: ") + style::caution_text + u';');
    // Hidden until a note can only be read as plain text; show_preview_problem toggles it.
    m_previewNotice->hide();
    layout->addWidget(m_previewNotice);

    m_previewStats = new QLabel(previewCard);
    m_previewStats->setObjectName(QStringLiteral("previewStats"));
    m_previewStats->setStyleSheet(date_style());
    layout->addWidget(m_previewStats);

    panel->layout()->addWidget(previewCard);
    // The cast relies on the caller giving the panel a QVBoxLayout, as the constructor does for
    // the right panel.
    static_cast<QVBoxLayout *>(panel->layout())->setStretchFactor(previewCard, 1);
}

QString NotesManagerWindow::format_date(const QString &stored)
{
    if (stored.isEmpty())
        return {};
    // Only the first 19 characters are parsed, so any fraction or zone after the seconds is
    // ignored. The C locale keeps month names the same whatever the system language. Empty input
    // gives empty output, and a stamp that doesn't parse is shown as stored.
    const QDateTime moment = QDateTime::fromString(stored.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!moment.isValid())
        return stored;
    return QLocale::c().toString(moment, QStringLiteral("dd MMM yyyy HH:mm"));
}

QString NotesManagerWindow::selected_title() const
{
    // Single selection mode means there is at most one selected row.
    const QModelIndexList rows = m_table->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return {};
    const QTableWidgetItem *item = m_table->item(rows.first().row(), 0);
    return item ? item->text() : QString();
}

QString NotesManagerWindow::status_text() const
{
    return m_status->text();
}

QList<NotesEditor *> NotesManagerWindow::open_editors() const
{
    QList<NotesEditor *> editors;
    editors.reserve(m_editors.size());
    // The cast holds because m_editors only ever receives NotesEditor objects, appended by
    // open_selected.
    for (QObject *editor : m_editors)
        editors.append(static_cast<NotesEditor *>(editor));
    return editors;
}

std::optional<Notebook> NotesManagerWindow::selected_notebook() const
{
    const QString title = selected_title();
    if (title.isEmpty())
        return std::nullopt;
    // Reads the notebook from the store again. It is absent if that title no longer exists, for
    // example after a delete made elsewhere.
    return get_notebook_by_title(title);
}

void NotesManagerWindow::set_status(const QString &text, bool error)
{
    // The flag is kept alongside the text; the colour below follows it.
    m_statusIsError = error;
    m_status->setText(text);
    m_status->setStyleSheet(
        QStringLiteral("font-weight: bold; color: %1;").arg(error ? style::alert_text : style::ok_text));
}

void NotesManagerWindow::set_selection_buttons_enabled(bool enabled)
{
    m_openButton->setEnabled(enabled);
    m_renameButton->setEnabled(enabled);
    m_deleteButton->setEnabled(enabled);
}

void NotesManagerWindow::show_preview_message(const QString &title, const QString &message)
{
    m_previewTitle->setText(title);
    m_previewCreated->clear();
    m_previewModified->clear();
    m_previewStats->clear();
    m_previewNotice->hide();
    m_previewBody->setHtml(placeholder_html(message.toHtmlEscaped()));
}

void NotesManagerWindow::select_title(const QString &title)
{
    // Selects the first row whose title matches exactly and centres it. If no row matches, the
    // selection is left as it was; the preview is refreshed in both cases.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (m_table->item(row, 0)->text() == title) {
            m_table->selectRow(row);
            m_table->scrollToItem(m_table->item(row, 0), QAbstractItemView::PositionAtCenter);
            break;
        }
    }
    _update_preview_from_selection();
}

void NotesManagerWindow::load_notebooks()
{
    // Captured before the table is cleared, so the same notebook can be selected again after the
    // rebuild.
    const QString remembered = selected_title();

    QList<Notebook> notebooks = get_notebook_summaries();
    // Newest key first. The stable sort keeps the store's order for notebooks whose keys are
    // equal.
    std::stable_sort(notebooks.begin(), notebooks.end(),
        [](const Notebook &a, const Notebook &b) { return sort_key(a) > sort_key(b); });

    {
        // Blocked so that clearing and refilling the table doesn't refresh the preview for every
        // intermediate selection.
        const QSignalBlocker blocker(m_table);
        m_table->clearSelection();
        m_table->setRowCount(0);
        // Setting zero rows first drops every old item before the new rows are filled.
        m_table->setRowCount(static_cast<int>(notebooks.size()));
        for (int row = 0; row < notebooks.size(); ++row) {
            const Notebook &notebook = notebooks.at(row);
            m_table->setItem(row, 0, new QTableWidgetItem(notebook.title));
            m_table->setItem(row, 1, new QTableWidgetItem(format_date(notebook.created_at)));
            m_table->setItem(row, 2, new QTableWidgetItem(format_date(notebook.updated_at)));
        }
    }

    // With nothing stored, the card shows a placeholder and the buttons that need a selection are
    // disabled.
    if (notebooks.isEmpty()) {
        m_table->clearSelection();
        show_preview_message(QStringLiteral("No notebooks yet"),
            QStringLiteral("Create your first notebook to start organising ideas, themes, "
                           "article reflections, or working notes."));
        set_selection_buttons_enabled(false);
        set_status(QStringLiteral("No notebooks found yet."), false);
        return;
    }

    {
        // Still blocked: the remembered title is selected again if it survived, otherwise row 0,
        // and the preview is refreshed only once afterwards.
        const QSignalBlocker blocker(m_table);
        if (!remembered.isEmpty())
            for (int row = 0; row < m_table->rowCount(); ++row)
                if (m_table->item(row, 0)->text() == remembered) {
                    m_table->selectRow(row);
                    m_table->scrollToItem(m_table->item(row, 0), QAbstractItemView::PositionAtCenter);
                    break;
                }
        if (selected_title().isEmpty())
            m_table->selectRow(0);
    }
    _update_preview_from_selection();
    set_status(QStringLiteral("Loaded %1 notebook(s).").arg(m_table->rowCount()), false);
}

void NotesManagerWindow::_update_preview_from_selection()
{
    // No selection, or a title the store no longer has: the card shows a placeholder and Open,
    // Rename and Delete are disabled.
    const std::optional<Notebook> notebook = selected_notebook();
    if (!notebook) {
        show_preview_message(
            QStringLiteral("No notebook selected"), QStringLiteral("Select a notebook to preview its contents."));
        set_selection_buttons_enabled(false);
        return;
    }
    set_selection_buttons_enabled(true);

    const QString content = notebook->content.trimmed();
    m_previewTitle->setText(notebook->title);
    m_previewCreated->setText(QStringLiteral("Created: ") + format_date(notebook->created_at));
    m_previewModified->setText(QStringLiteral("Modified: ") + format_date(notebook->updated_at));
    m_previewNotice->hide();
    // Bumped on every refresh, including the short and empty paths, so any long preview still
    // running for an earlier selection is discarded when it finishes.
    const quint64 generation = ++m_previewGeneration;
    if (content.isEmpty()) {
        m_previewStats->setText(QStringLiteral("Words: 0    Characters: 0"));
        m_previewBody->setHtml(placeholder_html(QStringLiteral("This notebook is empty.")));
        return;
    }

    // The card shows the beginning of a long note; reading the whole of it
    // for the statistics runs on a worker, so a thesis-sized notebook never
    // holds up the window.
    QString problem;
    // A note within the limit is rendered on this thread. set_note_html fills in problem when the
    // note has to be shown as plain text, and the counts come from the rendered document.
    if (content.size() <= MAX_PREVIEW_HTML_CHARS) {
        set_note_html(m_previewBody->document(), content, &problem);
        show_preview_problem(problem);
        const auto [words, characters] = text_statistics(m_previewBody->document()->toPlainText());
        m_previewStats->setText(QStringLiteral("Words: %1    Characters: %2").arg(words).arg(characters));
        return;
    }
    // The card and the statistics of a long note are read on a worker:
    // its bound, its beginning as a document of its own (then moved to this
    // thread and shown) and its words.
    m_previewBody->setHtml(placeholder_html(QStringLiteral("Opening the preview…")));
    m_previewStats->setText(QStringLiteral("Counting words…"));
    // Counted before the job starts and uncounted in its continuation, so preview_pending stays
    // true while any worker job is unfinished.
    m_pendingPreviews.fetchAndAddRelaxed(1);
    QPointer<NotesManagerWindow> self(this);
    QThread *home = thread();
    // Copied here because a document created on the worker doesn't get the browser's default font.
    const QFont font = m_previewBody->document()->defaultFont();
    QtConcurrent::run([content, home, font] {
        LongPreview preview;
        // The whole note is bounded first. If that reports a problem, the card shows at most
        // MAX_PREVIEW_HTML_CHARS of plain text, while the counts cover the note's full plain text.
        const BoundedNoteHtml whole = bound_note_html(content);
        if (!whole.problem.isEmpty()) {
            // Shown as text, as the editor shows it.
            const QString plain = html_to_text_linear(content);
            preview.problem = whole.problem;
            preview.plain = plain.left(MAX_PREVIEW_HTML_CHARS);
            preview.counts = text_statistics(plain);
            return preview;
        }
        {
            // The full document exists only for counting and is destroyed on the worker.
            QTextDocument document;
            document.setHtml(whole.html);
            preview.counts = text_statistics(document.toPlainText());
        }
        // Only the first MAX_PREVIEW_HTML_CHARS of HTML are bounded and laid out for display,
        // however long the note is.
        preview.document = std::make_shared<PreviewDocument>();
        preview.document->document->setDefaultFont(font);
        preview.document->document->setHtml(bound_note_html(content.left(MAX_PREVIEW_HTML_CHARS)).html);
        // Must run on the worker, the thread that owns the document, so that the interface thread
        // can later parent it to the browser.
        preview.document->document->moveToThread(home);
        return preview;
    }).then(this, [self, generation](const LongPreview &preview) {
        if (!self)
            return;
        self->m_pendingPreviews.fetchAndSubRelaxed(1);
        // A stale result is dropped. Its handle then goes out of scope unadopted, and the
        // PreviewDocument destructor deletes the document.
        if (generation != self->m_previewGeneration)
            return;
        self->show_long_preview(preview);
    });
}

// The document is created without a parent; ownership is settled later by show_long_preview or by
// the destructor.
NotesManagerWindow::PreviewDocument::PreviewDocument()
    : document(new QTextDocument)
{
}

// adopted is set by show_long_preview once the browser has taken the document. deleteLater lets
// the owning thread perform the deletion.
NotesManagerWindow::PreviewDocument::~PreviewDocument()
{
    // Never shown: the document goes with the thread that owns it.
    if (!adopted)
        document->deleteLater();
}

void NotesManagerWindow::show_long_preview(const LongPreview &preview)
{
    if (preview.document) {
        QTextDocument *document = preview.document->document;
        // Marked before the handoff, so the shared handle's destructor leaves the document to the
        // browser.
        preview.document->adopted = true;
        // The browser deletes its own first document; one shown here before
        // is deleted here.
        const QPointer<QTextDocument> previous = m_previewBody->document();
        // Parenting the document to the browser ties its lifetime to the browser's, which is what
        // lets a later preview recognise and delete it.
        document->setParent(m_previewBody);
        m_previewBody->setDocument(document);
        // Only a document parented here by an earlier long preview is deleted. The QPointer also
        // covers a previous document that is already gone.
        if (previous && previous->parent() == m_previewBody)
            previous->deleteLater();
    } else {
        // The worker reported a problem, so the truncated plain text is shown instead.
        m_previewBody->setPlainText(preview.plain);
    }
    show_preview_problem(preview.problem);
    m_previewStats->setText(
        QStringLiteral("Words: %1    Characters: %2").arg(preview.counts.first).arg(preview.counts.second));
}

void NotesManagerWindow::show_preview_problem(const QString &problem)
{
    // Shown only for a non-empty problem. The text is left as it was while the notice is hidden.
    m_previewNotice->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        m_previewNotice->setText(plain_text_notice(problem));
}

bool NotesManagerWindow::preview_pending() const
{
    // A relaxed read is enough because only the count matters, not ordering with other memory.
    return m_pendingPreviews.loadRelaxed() > 0;
}

void NotesManagerWindow::report_title_problem(const QString &message, const QString &box_title)
{
    set_status(message, true);
    ui::Prompts::warning(this, box_title, message);
}

std::optional<Notebook> NotesManagerWindow::selected_notebook_for(const QString &verb)
{
    std::optional<Notebook> notebook = selected_notebook();
    if (!notebook)
        set_status(QStringLiteral("Select a notebook to %1.").arg(verb), true);
    return notebook;
}

std::optional<QString> NotesManagerWindow::ask_title(
    const QString &box_title, const QString &label, const QString &proposal)
{
    bool ok = false;
    // A cancelled dialog returns nothing and leaves the status unchanged. An answer that trims to
    // empty is refused with a warning.
    const QString answer = ui::Prompts::get_text(this, box_title, label, proposal, &ok);
    if (!ok)
        return std::nullopt;
    const QString title = answer.trimmed();
    if (title.isEmpty()) {
        set_status(QStringLiteral("Title cannot be empty."), true);
        ui::Prompts::warning(this, QStringLiteral("Invalid Title"), QStringLiteral("Notebook title cannot be empty."));
        return std::nullopt;
    }
    return title;
}

void NotesManagerWindow::report_store_failure(const QString &verb, const std::exception &e, const QString &title)
{
    const QString failure = QStringLiteral("Failed to %1 notebook.").arg(verb);
    // The verb and the title fill the two %s placeholders of the logged message.
    log::exception("Failed to %s notebook: %s", e, {verb, title});
    set_status(failure, true);
    ui::Prompts::warning(this, QStringLiteral("Error"), failure);
}

void NotesManagerWindow::create_notebook_from_prompt()
{
    const std::optional<QString> asked
        = ask_title(QStringLiteral("Create Notebook"), QStringLiteral("Enter a notebook title:"), QString());
    if (!asked)
        return;
    const QString &title = *asked;
    try {
        // A title that is already taken is refused here before anything is created. The title
        // rules of the store itself arrive as NotebookTitleError and are caught below.
        if (get_notebook_by_title(title)) {
            set_status(QStringLiteral("Notebook ") + quoted(title) + QStringLiteral(" already exists."), true);
            ui::Prompts::warning(this, QStringLiteral("Already Exists"),
                QStringLiteral("A notebook ") + quoted(title) + QStringLiteral(" already exists."));
            return;
        }
        create_notebook(title, QString());
        log::info("Created new notebook: %s", {title});
        // The reload restores the previously selected row. select_title then moves the selection
        // to the new notebook.
        load_notebooks();
        select_title(title);
        set_status(QStringLiteral("Created ") + quoted(title) + QStringLiteral("."), false);
    } catch (const NotebookTitleError &e) {
        report_title_problem(QString::fromUtf8(e.what()), QStringLiteral("Create Notebook"));
    } catch (const std::exception &e) {
        report_store_failure(QStringLiteral("create"), e, title);
    }
}

void NotesManagerWindow::rename_selected()
{
    const std::optional<Notebook> notebook = selected_notebook_for(QStringLiteral("rename"));
    if (!notebook)
        return;
    const std::optional<QString> title = ask_title(
        QStringLiteral("Rename Notebook"), QStringLiteral("Enter the new notebook title:"), notebook->title);
    if (!title)
        return;
    try {
        // Renames by id, so a title changed elsewhere doesn't matter. The result is absent when
        // that id no longer exists.
        const std::optional<Notebook> renamed = rename_notebook(notebook->id, *title);
        if (!renamed) {
            set_status(QStringLiteral("Notebook not found."), true);
            ui::Prompts::warning(
                this, QStringLiteral("Not Found"), QStringLiteral("The selected notebook could not be found."));
            return;
        }
        log::info("Renamed notebook %s to %s", {notebook->title, renamed->title});
        load_notebooks();
        // The reload couldn't find the old title and fell back to row 0, so the renamed notebook
        // is selected explicitly.
        select_title(renamed->title);
        set_status(QStringLiteral("Renamed notebook to ") + quoted(renamed->title) + QStringLiteral("."), false);
    } catch (const NotebookTitleError &e) {
        report_title_problem(QString::fromUtf8(e.what()), QStringLiteral("Rename Notebook"));
    } catch (const std::exception &e) {
        report_store_failure(QStringLiteral("rename"), e, notebook->title);
    }
}

void NotesManagerWindow::delete_selected()
{
    const std::optional<Notebook> notebook = selected_notebook_for(QStringLiteral("delete"));
    if (!notebook)
        return;
    // No is the default button, so Enter alone doesn't delete anything.
    const QMessageBox::StandardButton answer = ui::Prompts::question(this, QStringLiteral("Delete Notebook"),
        QStringLiteral("Are you sure you want to delete ") + quoted(notebook->title)
            + QStringLiteral("?\n\nThis action cannot be undone."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    try {
        delete_notebook(notebook->id);
        log::info("Deleted notebook: %s", {notebook->title});
        // The deleted title is gone, so the reload selects the first remaining row, or shows the
        // empty state if none is left.
        load_notebooks();
        set_status(QStringLiteral("Deleted ") + quoted(notebook->title) + QStringLiteral("."), false);
    } catch (const std::exception &e) {
        report_store_failure(QStringLiteral("delete"), e, notebook->title);
    }
}

void NotesManagerWindow::open_selected()
{
    const std::optional<Notebook> notebook = selected_notebook_for(QStringLiteral("open"));
    if (!notebook)
        return;
    // Opened by title without article data, as a child window of this one, so closeEvent can reach
    // it.
    auto *editor = new NotesEditor(notebook->title, this);
    connect(editor, &NotesEditor::aboutToClose, this, &NotesManagerWindow::on_editor_closing);
    // Removes the editor from the list once it is destroyed, so open_editors never returns a
    // deleted window.
    connect(editor, &QObject::destroyed, this, [this](QObject *gone) {
        try {
            m_editors.removeAll(gone);
        } catch (const std::exception &e) {
            log::exception("Failed to discard editor reference", e);
        }
    });
    // Tracked before show(), so the editor is already in the list when its window appears.
    m_editors.append(editor);
    editor->show();
    log::debug("Opened notebook editor for: %s", {notebook->title});
    set_status(QStringLiteral("Opened ") + quoted(notebook->title) + QStringLiteral("."), false);
}

void NotesManagerWindow::on_editor_closing()
{
    // An editor may have saved, renamed or created its notebook, so the list is reloaded and the
    // selection restored.
    const QString remembered = selected_title();
    load_notebooks();
    if (!remembered.isEmpty())
        select_title(remembered);
}

void NotesManagerWindow::closeEvent(QCloseEvent *event)
{
    // The editors are this window's children and go with it: each is asked
    // to close first, so that unsaved text is offered for saving, and any
    // editor that stays open keeps this window open too.
    for (NotesEditor *editor : open_editors()) {
        // close() returns false when the editor refuses to close, for instance when the
        // unsaved-changes question is cancelled.
        if (!editor->close()) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

} // namespace pelorin::ui
