/*
 * The main window for editing one stored notebook. It reads the stored HTML into a NotesTextEdit,
 * on the interface thread or, for long content, on a worker whose finished document is then
 * swapped in. It counts edits and keeps a dirty flag. It saves either at once (save, used when
 * closing) or on a worker (save_in_background), and a queued completion updates the notebook id
 * and timestamps. The m_loading flag hides changes made by the code itself from the edit count.
 * m_saving, m_saveAgain and m_closeAfterSave coordinate worker saves with closing, and
 * m_backgroundLoad holds off saving, citing and outside-change checks until the document is
 * installed.
 */
#include "notes/notes_editor.h"

#include "common/prompts.h"
#include "common/read_only_guard.h"
#include "common/style.h"
#include "common/wait_cursor.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "evidence/citation_formatter.h"
#include "notes/note_html_writer.h"
#include "notes/notes_document.h"
#include "store/library_watch.h"
#include "store/notes.h"
#include "util/log.h"
#include "util/platform.h"
#include "writing/paraphrase_dialog.h"
#include "writing/paraphrase_request.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <utility>

namespace pelorin::ui {
namespace {

// Point sizes offered in the size box; "12" is preselected, matching the 12 pt default font set in
// the constructor.
const QStringList FONT_SIZES = {
    QStringLiteral("8"),
    QStringLiteral("9"),
    QStringLiteral("10"),
    QStringLiteral("11"),
    QStringLiteral("12"),
    QStringLiteral("14"),
    QStringLiteral("16"),
    QStringLiteral("18"),
    QStringLiteral("20"),
    QStringLiteral("24"),
    QStringLiteral("28"),
    QStringLiteral("32"),
};

// The chosen text is passed unchanged as the style to format_intext_citation.
const QStringList CITATION_STYLES = {
    QStringLiteral("APA7"),
    QStringLiteral("Harvard"),
    QStringLiteral("Chicago"),
    QStringLiteral("Vancouver"),
};

// Model names that the paraphrase falls back from, and the answers that
// mean the model is not available to this key.
const QString FALLBACK_FROM = QStringLiteral("gpt-4");
// Tried once, instead of the configured model, when model_unavailable says the first attempt
// failed for lack of access.
const QString FALLBACK_MODEL = QStringLiteral("gpt-3.5-turbo");
// Compared against lower-cased error text, so each marker has to be written in lower case to ever
// match.
const QStringList MODEL_UNAVAILABLE_MARKERS = {
    QStringLiteral("does not exist"),
    QStringLiteral("not found"),
    QStringLiteral("no access"),
    QStringLiteral("insufficient_quota"),
    QStringLiteral("you do not have access"),
};

// Both conditions must hold: the model name contains FALLBACK_FROM in any case, and the error
// mentions a marker. For example, model "GPT-4o" with error "Model not found" gives "model not
// found", which contains "not found", so the result is true; any model without FALLBACK_FROM in
// its name gives false, and the caller raises the error again.
bool model_unavailable(const QString &model, const QString &error)
{
    if (!model.contains(FALLBACK_FROM, Qt::CaseInsensitive))
        return false;
    const QString lower = error.toLower();
    for (const QString &marker : MODEL_UNAVAILABLE_MARKERS)
        if (lower.contains(marker))
            return true;
    return false;
}

// what() is read as UTF-8 so that store and request errors reach prompts and logs as QString.
QString error_text(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// The order of steps matters. The text area exists before the toolbar connects to it, and
// load_notebook runs before textChanged is connected, so loading is never counted as an edit. A
// store read error in load_notebook leaves the constructor with its exception.
NotesEditor::NotesEditor(
    const QString &notebook_title, QWidget *parent, const ArticleDict &article_data, QWidget *owner_window)
    : QMainWindow(parent)
    , m_title(notebook_title.trimmed())
    , m_article(article_data)
    , m_owner(owner_window)
{
    setObjectName(QStringLiteral("notesEditor"));
    // The window deletes itself when closed, so connections made with this as context end with it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Notebook: ") + m_title);
    resize(950, 550);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 8);

    // Shown when the notebook, or a paste, could not be read as rich text.
    m_notice = new QLabel(central);
    m_notice->setObjectName(QStringLiteral("plainTextNotice"));
    m_notice->setWordWrap(true);
    // Plain text, so a problem text holding "<" or "&" is shown literally, not read as markup.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setStyleSheet(
        QStringLiteral("background: %1; border: 1px solid %2; border-radius: 4px; padding: 4px 8px; color: %3;")
            .arg(style::notice_background, style::notice_border, style::notice_text));
    m_notice->hide();
    layout->addWidget(m_notice);

    m_edit = new NotesTextEdit(central);
    m_edit->setObjectName(QStringLiteral("notesTextArea"));
    // Paste problems share the notice label with load and outside-change notices; each new notice
    // replaces the text of the previous one.
    connect(m_edit, &NotesTextEdit::pastedAsPlainText, this, [this](const QString &problem) {
        log::warning("Pasted text in notebook %s could not be read as rich text (%s); it was pasted as text",
            {m_title, problem});
        show_notice(QStringLiteral("The pasted text is inserted as plain text because %1.").arg(problem));
    });
    QFont font = QApplication::font();
    font.setPointSize(12);
    m_edit->document()->setDefaultFont(font);
    layout->addWidget(m_edit, 1);
    setCentralWidget(central);
    // Focus given to the window is passed on to the text area.
    setFocusProxy(m_edit);

    build_toolbar();
    build_footer(central);

    m_saveState = new QLabel(this);
    m_saveState->setObjectName(QStringLiteral("saveStateLabel"));
    statusBar()->addPermanentWidget(m_saveState);

    // Window-wide shortcuts fire wherever the focus is inside this window. Close goes through
    // closeEvent, so unsaved text is still asked about.
    const auto shortcut = [this](QKeySequence::StandardKey key, auto slot) {
        auto *sc = new QShortcut(QKeySequence(key), this);
        sc->setContext(Qt::WindowShortcut);
        connect(sc, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence::Save, [this] { save_in_background(); });
    shortcut(QKeySequence::Close, [this] { close(); });
    shortcut(QKeySequence::Undo, [this] { m_edit->undo(); });
    shortcut(QKeySequence::Redo, [this] { m_edit->redo(); });

    load_notebook();

    // Every change after loading counts as one edit. mark_saved compares this count with the one
    // taken when a save started to tell whether text was typed meanwhile. Changes made while
    // m_loading is set (loading, swapping the document, spacing before a save) count as nothing.
    connect(m_edit, &QTextEdit::textChanged, this, [this] {
        if (m_loading)
            return;
        ++m_edits;
        set_dirty(true);
    });
    // Both signals refresh the bold, italic and underline check marks from the format at the
    // cursor.
    connect(m_edit, &QTextEdit::cursorPositionChanged, this, &NotesEditor::update_format_buttons);
    connect(m_edit, &QTextEdit::currentCharFormatChanged, this, &NotesEditor::update_format_buttons);

    // On a shared library another member may save the same notebook.
    if (LibraryWatch *watch = library_watch()) {
        connect(watch, &LibraryWatch::library_changed, this, [this](const QSet<QString> &tables) {
            if (tables.contains(QStringLiteral("notebooks")))
                check_outside_change();
        });
    }
}

// Skipped before the first save (there is no id yet) and while the note is still opening.
void NotesEditor::check_outside_change()
{
    if (!m_notebookId || m_backgroundLoad)
        return;
    std::optional<Notebook> stored;
    try {
        stored = get_notebook_by_title(m_title);
    } catch (const std::exception &e) {
        log::exception("Could not check notebook %s for a change in another program", e, {m_title});
        return;
    }
    // The text in this window is never replaced: it stays, marked unsaved,
    // and the next save here stores it (the last save wins).
    if (!stored || stored->id != *m_notebookId) {
        show_notice(QStringLiteral("This notebook was deleted or renamed in another program. Your text here is "
                                   "kept: saving stores it again."));
        set_dirty(true);
        return;
    }
    // Saves made here set m_updatedAt from the store's answer, so this window's own saves match
    // here and show no notice.
    if (stored->updated_at == m_updatedAt)
        return;
    // Remembered so that the same outside save is reported only once.
    m_updatedAt = stored->updated_at;
    log::info("Notebook %s was saved in another program", {m_title});
    show_notice(QStringLiteral("Another program saved this notebook after your last save here, so the stored "
                               "text is now that program's. Your text here is kept: saving it makes it the "
                               "stored text again."));
    set_dirty(true);
}

// Looks in the config root and then the working directory, each under assets, ui/icons and icons,
// in that order; the first existing file wins. An empty base is skipped. It returns empty when
// nothing is found, and the caller then shows text instead.
QString NotesEditor::icon_path(const QString &file_name)
{
    const QString root = config::root_dir();
    const QString cwd = QDir::currentPath();
    QStringList folders;
    for (const QString &base : {root, cwd}) {
        if (base.isEmpty())
            continue;
        folders << base + QStringLiteral("/assets") << base + QStringLiteral("/ui/icons")
                << base + QStringLiteral("/icons");
    }
    for (const QString &folder : folders) {
        const QString path = folder + QLatin1Char('/') + file_name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

// Actions and boxes are added in the order they appear on the bar.
void NotesEditor::build_toolbar()
{
    auto *bar = new QToolBar(QStringLiteral("Formatting"), this);
    bar->setObjectName(QStringLiteral("notesToolbar"));
    bar->setMovable(false);
    bar->setIconSize(QSize(20, 20));
    addToolBar(Qt::TopToolBarArea, bar);

    // With an icon found, the icon text is cleared so the button shows just the icon, while the
    // text and tool tip stay on the action. The found path is also stored on the button widget as
    // the iconFile property.
    const auto icon_action
        = [this, bar](const QString &file, const QString &fallback, const QString &tip, const char *name) {
              auto *action = new QAction(this);
              const QString path = icon_path(file);
              if (path.isEmpty())
                  action->setText(fallback);
              else {
                  action->setIcon(QIcon(path));
                  action->setText(fallback);
                  action->setIconText(QString());
              }
              action->setToolTip(tip);
              action->setObjectName(QString::fromLatin1(name));
              bar->addAction(action);
              if (!path.isEmpty())
                  bar->widgetForAction(action)->setProperty("iconFile", path);
              return action;
          };
    // triggered(bool) delivers the state after the click; update_format_buttons sets the state
    // back from the text whenever the cursor or format changes.
    const auto check_action = [this, bar](const QString &text, const QString &tip, const char *name) {
        auto *action = new QAction(text, this);
        action->setCheckable(true);
        action->setToolTip(tip);
        action->setObjectName(QString::fromLatin1(name));
        bar->addAction(action);
        return action;
    };

    m_undo = icon_action(QStringLiteral("undo.png"), QStringLiteral("Undo"), QStringLiteral("Undo"), "undoAction");
    m_redo = icon_action(QStringLiteral("redo.png"), QStringLiteral("Redo"), QStringLiteral("Redo"), "redoAction");
    m_undo->setEnabled(false);
    m_redo->setEnabled(false);
    connect(m_undo, &QAction::triggered, m_edit, &QTextEdit::undo);
    connect(m_redo, &QAction::triggered, m_edit, &QTextEdit::redo);
    connect(m_edit, &QTextEdit::undoAvailable, m_undo, &QAction::setEnabled);
    connect(m_edit, &QTextEdit::redoAvailable, m_redo, &QAction::setEnabled);
    bar->addSeparator();

    m_bold = check_action(QStringLiteral("B"), QStringLiteral("Bold"), "boldAction");
    m_italic = check_action(QStringLiteral("I"), QStringLiteral("Italic"), "italicAction");
    m_underline = check_action(QStringLiteral("U"), QStringLiteral("Underline"), "underlineAction");
    QFont look = m_bold->font();
    look.setBold(true);
    m_bold->setFont(look);
    look = m_italic->font();
    look.setItalic(true);
    m_italic->setFont(look);
    look = m_underline->font();
    look.setUnderline(true);
    m_underline->setFont(look);
    // Checked after the click means bold; unchecked means normal weight, which also clears other
    // weights such as semibold.
    connect(m_bold, &QAction::triggered, this, [this](bool on) {
        QTextCharFormat change;
        change.setFontWeight(on ? QFont::Bold : QFont::Normal);
        merge_char_format(change);
    });
    connect(m_italic, &QAction::triggered, this, [this](bool on) {
        QTextCharFormat change;
        change.setFontItalic(on);
        merge_char_format(change);
    });
    connect(m_underline, &QAction::triggered, this, [this](bool on) {
        QTextCharFormat change;
        change.setFontUnderline(on);
        merge_char_format(change);
    });

    QAction *bullets = icon_action(QStringLiteral("list_bulleted.png"), QStringLiteral("Bullet"),
        QStringLiteral("Bullet List"), "bulletListAction");
    QAction *numbers = icon_action(QStringLiteral("list_numbered.png"), QStringLiteral("Numbered"),
        QStringLiteral("Numbered List"), "numberedListAction");
    // false makes a disc bullet list and true a decimal numbered list (see make_list).
    connect(bullets, &QAction::triggered, this, [this] { make_list(false); });
    connect(numbers, &QAction::triggered, this, [this] { make_list(true); });
    bar->addSeparator();

    m_fontFamily = new QFontComboBox(bar);
    m_fontFamily->setObjectName(QStringLiteral("fontFamilyBox"));
    m_fontFamily->setCurrentFont(m_edit->document()->defaultFont());
    bar->addWidget(m_fontFamily);
    // activated is emitted only on a user choice, so setCurrentFont at startup changes no text.
    connect(m_fontFamily, &QComboBox::activated, this, [this] {
        QTextCharFormat change;
        change.setFontFamilies(QStringList {m_fontFamily->currentFont().family()});
        merge_char_format(change);
    });

    m_fontSize = new QComboBox(bar);
    m_fontSize->setObjectName(QStringLiteral("fontSizeBox"));
    m_fontSize->addItems(FONT_SIZES);
    m_fontSize->setCurrentText(QStringLiteral("12"));
    bar->addWidget(m_fontSize);
    connect(m_fontSize, &QComboBox::activated, this, [this] {
        QTextCharFormat change;
        // The item text is a FONT_SIZES entry, so "14" becomes 14.0 points.
        change.setFontPointSize(m_fontSize->currentText().toDouble());
        merge_char_format(change);
    });

    m_colour = new QComboBox(bar);
    m_colour->setObjectName(QStringLiteral("colourBox"));
    // Each item keeps its QColor as item data, which is read back when a colour is chosen.
    for (const style::TextColourChoice &choice : style::note_text_colours)
        m_colour->addItem(QString::fromLatin1(choice.name), QColor(QString::fromLatin1(choice.value)));
    bar->addWidget(m_colour);
    connect(m_colour, &QComboBox::activated, this, [this] {
        QTextCharFormat change;
        change.setForeground(m_colour->currentData().value<QColor>());
        merge_char_format(change);
    });
    bar->addSeparator();

    m_citationStyle = new QComboBox(bar);
    m_citationStyle->setObjectName(QStringLiteral("citationStyleBox"));
    m_citationStyle->addItems(CITATION_STYLES);
    m_citationStyle->setToolTip(QStringLiteral("Citation style"));
    bar->addWidget(m_citationStyle);
    auto *cite = new QAction(QStringLiteral("Insert Citation"), this);
    cite->setObjectName(QStringLiteral("insertCitationAction"));
    cite->setToolTip(QStringLiteral("Insert in text citation at cursor"));
    bar->addAction(cite);
    connect(cite, &QAction::triggered, this, &NotesEditor::insert_citation);
    bar->addSeparator();

    auto *paraphrase = new QAction(QStringLiteral("Paraphrase"), this);
    paraphrase->setObjectName(QStringLiteral("paraphraseAction"));
    paraphrase->setToolTip(QStringLiteral("Paraphrase selection or current paragraph"));
    bar->addAction(paraphrase);
    connect(paraphrase, &QAction::triggered, this, &NotesEditor::paraphrase_selection);

    // The toolbar never takes the keyboard focus from the text.
    bar->setFocusPolicy(Qt::NoFocus);
    for (QWidget *child : bar->findChildren<QWidget *>())
        child->setFocusPolicy(Qt::NoFocus);
}

// Stretches on both sides centre the three buttons; autoDefault is off so none of them becomes a
// default button.
void NotesEditor::build_footer(QWidget *central)
{
    auto *footer = new QHBoxLayout;
    footer->setSpacing(10);
    footer->addStretch(1);
    const auto button = [central, footer](const QString &text, const char *name) {
        auto *b = new QPushButton(text, central);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        footer->addWidget(b);
        return b;
    };
    connect(
        button(QStringLiteral("Export…"), "exportButton"), &QPushButton::clicked, this, &NotesEditor::export_notebook);
    connect(
        button(QStringLiteral("Save"), "saveButton"), &QPushButton::clicked, this, [this] { save_in_background(); });
    connect(button(QStringLiteral("Close"), "closeButton"), &QPushButton::clicked, this, &QWidget::close);
    footer->addStretch(1);
    // The cast holds because central's layout is the QVBoxLayout made in the constructor; added
    // last, the footer sits below the text area.
    static_cast<QVBoxLayout *>(central->layout())->addLayout(footer);
}

// With no notebook under the title, the editor stays empty and without an id, and the first save
// creates the notebook.
void NotesEditor::load_notebook()
{
    // A failing store read is raised to the caller: an editor that could
    // not read its notebook must not open and later overwrite it.
    const std::optional<Notebook> notebook = get_notebook_by_title(m_title);
    if (!notebook)
        return;
    m_notebookId = notebook->id;
    m_createdAt = notebook->created_at;
    m_updatedAt = notebook->updated_at;

    // The id and timestamps are already set, so saves after a background load update this same
    // notebook.
    if (notebook->content.size() > BACKGROUND_LOAD_CHARS) {
        load_in_background(notebook->content);
        return;
    }
    m_loading = true;
    QTextDocument *document = m_edit->document();
    // Undo is off while loading, so the loaded text and its spacing are no undo step and undo
    // cannot return to an empty area.
    document->setUndoRedoEnabled(false);
    QString problem;
    if (!set_note_html(document, notebook->content, &problem))
        report_plain_text(problem);
    apply_paragraph_spacing(document);
    document->setUndoRedoEnabled(true);
    m_loading = false;
    // m_dirty is set directly, without set_dirty, so the save label stays blank until the first
    // edit or save.
    m_dirty = false;
}

void NotesEditor::report_plain_text(const QString &problem)
{
    log::warning("Notebook %s cannot be read as rich text (%s); it was opened as text", {m_title, problem});
    show_notice(plain_text_notice(problem));
}

void NotesEditor::load_in_background(const QString &content)
{
    // A long note is read into a document of its own on a worker, which
    // then becomes the text area's document; until then the area is empty
    // and read-only, and saving waits.
    m_backgroundLoad = true;
    m_edit->setReadOnly(true);
    m_edit->setPlaceholderText(QStringLiteral("Opening the notebook…"));
    // The worker creates the document, so it belongs to the worker thread; moveToThread must run
    // there, before the document is returned, to hand it to the editor's thread.
    QThread *home = thread();
    const QFont font = m_edit->document()->defaultFont();
    // The worker gets copies of the content and font, plus the target thread, and no editor
    // pointer, so it reads no editor state.
    QtConcurrent::run([content, font, home] {
        LoadedNote loaded;
        loaded.handle = std::make_shared<LoadedNote::Handle>();
        QTextDocument *document = loaded.handle->document;
        document->setDefaultFont(font);
        document->setUndoRedoEnabled(false);
        set_note_html(document, content, &loaded.problem);
        apply_paragraph_spacing(document);
        document->setUndoRedoEnabled(true);
        document->moveToThread(home);
        return loaded;
    }).then(this, [this](const LoadedNote &loaded) { install_document(loaded); });
}

// The Handle owns the new document until install_document marks it adopted; LoadedNote copies
// share it through the shared_ptr.
NotesEditor::LoadedNote::Handle::Handle()
    : document(new QTextDocument)
{
}

NotesEditor::LoadedNote::Handle::~Handle()
{
    // Never installed (the editor went first): the document goes with the
    // thread that owns it.
    if (!adopted)
        document->deleteLater();
}

void NotesEditor::install_document(const LoadedNote &loaded)
{
    QTextDocument *document = loaded.handle->document;
    // Marked adopted before reparenting, so the Handle's destructor leaves the document alone once
    // the text area owns it.
    loaded.handle->adopted = true;
    m_loading = true;
    // The text area's own empty document goes with it (it belongs to the
    // area's text control).
    document->setParent(m_edit);
    m_edit->setDocument(document);
    // m_loading was set around setDocument so any textChanged from the swap is not counted as an
    // edit.
    m_loading = false;
    m_edit->setPlaceholderText(QString());
    m_edit->setReadOnly(false);
    m_backgroundLoad = false;
    m_dirty = false;
    if (!loaded.problem.isEmpty())
        report_plain_text(loaded.problem);
    // A long note opens at its beginning: moving the cursor to its end would
    // lay out the whole text at once instead of the visible part first and
    // the rest in steps.
    Q_EMIT notebookLoaded();
}

// The label shows "Unsaved changes" in the alert colour or "Saved" in the ok colour.
void NotesEditor::set_dirty(bool dirty)
{
    m_dirty = dirty;
    m_saveState->setText(dirty ? QStringLiteral("Unsaved changes") : QStringLiteral("Saved"));
    m_saveState->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600;").arg(dirty ? style::alert_text : style::ok_text));
}

// Empty while the label is hidden, so callers can tell whether any notice is shown.
QString NotesEditor::notice() const
{
    return m_notice->isHidden() ? QString() : m_notice->text();
}

void NotesEditor::show_notice(const QString &text)
{
    m_notice->setText(text);
    m_notice->show();
}

void NotesEditor::show_transient(const QString &message)
{
    // Shown in the status bar for 1500 ms.
    statusBar()->showMessage(message, 1500);
}

QString NotesEditor::current_citation_style() const
{
    return m_citationStyle->currentText();
}

// For example, with the cursor in an italic word and Bold checked, the merged format is italic
// plus bold and is applied to that word. Without a selection, the word under the cursor is
// selected; the last line also sets the format for text typed next.
void NotesEditor::merge_char_format(const QTextCharFormat &change)
{
    // The whole format at the cursor with one attribute changed is merged,
    // so the cursor's other attributes reach the selection too.
    QTextCharFormat format = m_edit->currentCharFormat();
    format.merge(change);
    QTextCursor cursor = m_edit->textCursor();
    if (!cursor.hasSelection())
        cursor.select(QTextCursor::WordUnderCursor);
    cursor.mergeCharFormat(format);
    m_edit->mergeCurrentCharFormat(format);
}

void NotesEditor::update_format_buttons()
{
    const QFont font = m_edit->currentCharFormat().font();
    m_bold->setChecked(font.bold());
    m_italic->setChecked(font.italic());
    m_underline->setChecked(font.underline());
}

// One edit block, so making the list and spacing its items is a single undo step. Each item then
// gets the standard paragraph spacing that new paragraphs get.
void NotesEditor::make_list(bool numbered)
{
    QTextCursor cursor = m_edit->textCursor();
    cursor.beginEditBlock();
    cursor.createList(numbered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
    if (QTextList *list = cursor.currentList())
        for (int i = 0; i < list->count(); ++i)
            apply_block_spacing(m_edit->document(), list->item(i));
    cursor.endEditBlock();
    m_edit->setFocus();
}

// Waiting blocks the interface thread until the worker's store write ends; the queued outcome of
// that save is not shown.
NotesEditor::~NotesEditor()
{
    // A save still running on a worker finishes before the window goes.
    if (m_saveJob.isRunning())
        m_saveJob.waitForFinished();
}

// Saving refuses while the document is still being read on the worker.
bool NotesEditor::still_opening()
{
    if (!m_backgroundLoad)
        return false;
    // Nothing is shown yet, so nothing can have changed.
    show_transient(QStringLiteral("The notebook is still opening."));
    return true;
}

// Spacing is applied before the emptiness check so the saved HTML carries it. m_loading is
// restored, not just cleared, because this also runs inside code that has set it. The method
// returns false only for a document with no non-space character, after a warning.
bool NotesEditor::prepare_save()
{
    QTextDocument *document = m_edit->document();
    {
        const bool wasLoading = m_loading;
        m_loading = true; // spacing alone is no edit of the user's
        apply_paragraph_spacing(document);
        m_loading = wasLoading;
    }
    if (!document_has_text(*document)) {
        ui::Prompts::warning(this, QStringLiteral("Empty"), QStringLiteral("Cannot save an empty notebook."));
        return false;
    }
    return true;
}

// Synchronous save used when closing, returning the outcome. A pending worker save lands first,
// then read-only and still-opening are refused, then empty text, and only then is the store
// written.
NotesEditor::SaveResult NotesEditor::save()
{
    // A save running on a worker lands first, so that it never overwrites
    // this newer text afterwards.
    finish_background_save();
    if (refuse_when_read_only(this) || still_opening())
        return SaveResult::Failed;
    if (!prepare_save())
        return SaveResult::Empty;
    // The edit count taken here is what mark_saved later compares against.
    return store_html(note_html(*m_edit->document()).trimmed(), m_edits);
}

// Only one worker save runs at a time. Requests made meanwhile merge into one follow-up save,
// which takes the text as it is when the first one lands.
void NotesEditor::save_in_background()
{
    if (m_saving) {
        // Saved again, with what the text is then, once this save is done.
        m_saveAgain = true;
        return;
    }
    if (refuse_when_read_only(this) || still_opening() || !prepare_save())
        return;
    // The interface thread copies the blocks and their formats; the HTML is
    // written, and the notebook updated, on a worker. A document with parts
    // this writer leaves to Qt (tables, images) is written here instead.
    std::optional<NoteSnapshot> snapshot = snapshot_note(*m_edit->document());
    // Exactly one of snapshot and html is filled: a snapshot when the note writer can handle the
    // document, otherwise Qt's HTML taken here on the interface thread.
    QString html = snapshot ? QString() : m_edit->document()->toHtml().trimmed();
    const std::optional<qint64> id = m_notebookId;
    const quint64 edits = m_edits;
    // Each save gets a new number; a continuation that carries an older number is ignored.
    const quint64 job = ++m_saveJobNumber;
    m_saving = true;
    statusBar()->showMessage(QStringLiteral("Saving…"));
    // The worker holds copies only. Without an id it writes nothing and leaves attempted false, so
    // completion passes the HTML to store_html on the interface thread, which creates the
    // notebook.
    m_saveJob = QtConcurrent::run([snapshot = std::move(snapshot), html = std::move(html), id]() mutable {
        BackgroundSave result;
        result.html = snapshot ? note_html_from_snapshot(*snapshot).trimmed() : std::move(html);
        if (!id)
            return result;
        result.attempted = true;
        try {
            result.updated = update_notebook(*id, result.html);
        } catch (const std::exception &e) {
            result.error = error_text(e);
        }
        return result;
    });
    // Kept for finish_background_save, which completes the job itself instead of through the
    // continuation.
    m_saveJobEdits = edits;
    // The outcome always arrives through the event loop, also when the
    // worker is done before the continuation is attached.
    m_saveJob.then(this, [this, job, edits](const BackgroundSave &result) {
        QMetaObject::invokeMethod(
            this,
            [this, job, edits, result] {
                // After finish_background_save has completed this job, m_saving is false, so the
                // late queued call does nothing.
                if (job == m_saveJobNumber && m_saving)
                    complete_background_save(result, edits);
            },
            Qt::QueuedConnection);
    });
}

// Used before a synchronous save: it waits for the worker and drops the pending follow-up and
// close requests, because the caller saves the newest text and decides about closing itself.
void NotesEditor::finish_background_save()
{
    if (!m_saving)
        return;
    m_saveJob.waitForFinished();
    // The save that waits here stores the newest text and decides about
    // closing; the queued continuation finds its job taken care of.
    m_saveAgain = false;
    m_closeAfterSave = false;
    complete_background_save(m_saveJob.result(), m_saveJobEdits);
}

// An error gives a warning and Failed. A successful update gives Saved. Anything else, meaning no
// id yet or an update that found no notebook, goes to store_html with the same HTML.
void NotesEditor::complete_background_save(const BackgroundSave &result, quint64 edits)
{
    m_saving = false;
    statusBar()->clearMessage();
    SaveResult outcome = SaveResult::Saved;
    if (!result.error.isEmpty()) {
        ui::Prompts::warning(
            this, QStringLiteral("Save Failed"), QStringLiteral("The notebook could not be saved.\n\n") + result.error);
        outcome = SaveResult::Failed;
    } else if (result.attempted && result.updated) {
        m_updatedAt = result.updated->updated_at;
        log::info("Updated notebook ID %s", {*m_notebookId});
        mark_saved(edits);
    } else {
        // A new notebook, or one deleted while open: the store's rules for
        // titles and the questions they may need run here.
        outcome = store_html(result.html, edits);
    }
    // Both flags are read and cleared before saveFinished, so they apply to this save only. After
    // any outcome other than Saved they are dropped: the window stays open and no follow-up runs.
    const bool again = std::exchange(m_saveAgain, false);
    const bool closing = std::exchange(m_closeAfterSave, false);
    Q_EMIT saveFinished(outcome);
    if (outcome != SaveResult::Saved)
        return;
    if (again)
        save_in_background();
    else if (closing)
        close();
}

// For example, a save started at edit 5 while two more edits were typed: 7 differs from 5, so the
// text stays marked unsaved.
void NotesEditor::mark_saved(quint64 edits)
{
    // Text typed while the save ran is still unsaved.
    set_dirty(m_edits != edits);
    show_transient(QStringLiteral("Saved"));
}

// There are three paths. If the known id still updates, that is a save. If it updates nothing, the
// notebook is gone; when its title is now taken, a new title is asked for, and a cancel gives
// Vanished. Otherwise the notebook under the title is updated, or a new one is created. Any
// exception gives a warning and Failed.
NotesEditor::SaveResult NotesEditor::store_html(const QString &html, quint64 edits)
{
    try {
        bool vanished = false;
        if (m_notebookId) {
            if (const std::optional<Notebook> updated = update_notebook(*m_notebookId, html)) {
                m_updatedAt = updated->updated_at;
                log::info("Updated notebook ID %s", {*m_notebookId});
                mark_saved(edits);
                return SaveResult::Saved;
            }
            // Deleted while open: the text is stored again under its title,
            // or under a new one when that title is taken meanwhile.
            log::error("Failed to update notebook ID %s", {*m_notebookId});
            m_notebookId.reset();
            vanished = true;
        }
        std::optional<Notebook> existing = get_notebook_by_title(m_title);
        // A title taken while the notebook was never open under an id is another editor's new
        // notebook; it is overwritten, not asked about.
        if (existing && vanished) {
            const std::optional<QString> title = ask_free_title();
            if (!title)
                return SaveResult::Vanished;
            m_title = *title;
            setWindowTitle(QStringLiteral("Notebook: ") + m_title);
            // Dropping existing makes the new title go to create_notebook.
            existing.reset();
        }
        if (existing) {
            // Another editor created the notebook meanwhile: the last save wins.
            const std::optional<Notebook> updated = update_notebook(existing->id, html);
            if (!updated) {
                log::error("Failed to update notebook ID %s", {existing->id});
                return SaveResult::Vanished;
            }
            m_notebookId = updated->id;
            m_createdAt = updated->created_at;
            m_updatedAt = updated->updated_at;
            log::info("Updated notebook ID %s", {updated->id});
        } else {
            const Notebook created = create_notebook(m_title, html);
            m_notebookId = created.id;
            m_createdAt = created.created_at;
            m_updatedAt = created.updated_at;
            log::info("Created notebook: %s", {m_title});
        }
        mark_saved(edits);
        return SaveResult::Saved;
    } catch (const std::exception &e) {
        log::exception("Failed to save notebook %s", e, {m_title});
        ui::Prompts::warning(this, QStringLiteral("Save Failed"),
            QStringLiteral("The notebook could not be saved.\n\n") + error_text(e));
        return SaveResult::Failed;
    }
}

// Loops until the answer is non-empty and no notebook has that title, or the user cancels, which
// gives nullopt. Each retry says why and proposes the last answer. The title is only checked here;
// it is created later in store_html.
std::optional<QString> NotesEditor::ask_free_title()
{
    QString label = QStringLiteral("The notebook \"%1\" was deleted while it was open, and another notebook now "
                                   "has its title.\nEnter a new title to save this text under:")
                        .arg(m_title);
    QString proposal = m_title;
    for (;;) {
        bool ok = false;
        const QString answer
            = ui::Prompts::get_text(this, QStringLiteral("Save Notebook"), label, proposal, &ok).trimmed();
        if (!ok)
            return std::nullopt;
        if (!answer.isEmpty() && !get_notebook_by_title(answer))
            return answer;
        label = answer.isEmpty() ? QStringLiteral("Notebook title cannot be empty.\nEnter a new title:")
                                 : QStringLiteral("A notebook \"%1\" already exists.\nEnter a new title:").arg(answer);
        proposal = answer;
    }
}

void NotesEditor::insert_citation()
{
    // Refused with a beep while the note is opening, because the text area's document is about to
    // be replaced.
    if (m_backgroundLoad) {
        QApplication::beep();
        return;
    }
    if (m_article.isEmpty()) {
        ui::Prompts::information(
            this, QStringLiteral("No citation"), QStringLiteral("No article data available to generate a citation."));
        return;
    }
    // The id is passed only when it is present, not null and converts to an integer: "42" gives
    // 42, "abc" gives none.
    std::optional<qint64> id;
    const QVariant raw_id = m_article.value(QStringLiteral("id"));
    if (raw_id.isValid() && !raw_id.isNull()) {
        bool ok = false;
        const qint64 value = raw_id.toLongLong(&ok);
        if (ok)
            id = value;
    }
    const QString citation = format_intext_citation(current_citation_style(), m_article.text(QStringLiteral("authors")),
        m_article.text(QStringLiteral("year")), id);
    // Inserted at the cursor, replacing any selection, with a trailing space so that typing
    // continues after the citation.
    m_edit->textCursor().insertText(citation + QLatin1Char(' '));
    m_edit->setFocus();
    show_transient(QStringLiteral("Citation inserted"));
}

void NotesEditor::paraphrase_selection()
{
    // Only one paraphrase at a time, in this editor and across the application; closeEvent also
    // refuses while m_busy is set.
    if (m_busy || ui::paraphrase_running()) {
        QApplication::beep();
        return;
    }
    const QTextCursor cursor = m_edit->textCursor();
    // Without a selection, the whole note's plain text is sent; either text is trimmed.
    const QString text = (cursor.hasSelection() ? cursor.selection().toPlainText() : m_edit->toPlainText()).trimmed();
    if (text.isEmpty()) {
        ui::Prompts::information(
            this, QStringLiteral("Paraphrase"), QStringLiteral("Nothing to paraphrase, note is empty."));
        return;
    }

    // An unset or blank model setting falls back to FALLBACK_FROM.
    QString model = settings::AppSettings().gpt_model().value_or(QString()).trimmed();
    if (model.isEmpty())
        model = FALLBACK_FROM;

    std::optional<QString> result;
    QString failure;
    m_busy = true;
    {
        // The wait cursor ends with this block, before any dialog is shown.
        ui::WaitCursor wait;
        try {
            // The inner try retries once with FALLBACK_MODEL only when model_unavailable matches.
            // Any other error, or a failure of the retry, reaches the outer handlers, which log it
            // and keep its text.
            try {
                result = ui::paraphrase_serving_events(text, model);
            } catch (const std::exception &e) {
                if (!model_unavailable(model, error_text(e)))
                    throw;
                result = ui::paraphrase_serving_events(text, FALLBACK_MODEL);
            }
        } catch (const std::exception &e) {
            log::exception("Error during paraphrasing", e);
            failure = error_text(e);
        } catch (...) {
            log::exception("Error during paraphrasing");
            failure = QStringLiteral("unknown error");
        }
    }
    m_busy = false;

    if (!result) {
        ui::Prompts::warning(
            this, QStringLiteral("Paraphrase Error"), QStringLiteral("Could not paraphrase:\n") + failure);
        return;
    }
    // Modal over the editor, without blocking: the note is unchanged and the
    // user copies from the dialog.
    auto *dialog = new ParaphraseDialog(*result, text, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

// The suggested name ends in ".odt", but the extension of the chosen path decides the format in
// export_note_document.
void NotesEditor::export_notebook()
{
    const QString path = ui::Prompts::save_file_name(this, QStringLiteral("Export Notebook"),
        safe_file_name(m_title) + QStringLiteral(".odt"),
        QStringLiteral("OpenDocument Text (*.odt);;HTML (*.html);;Plain text (*.txt)"));
    if (path.isEmpty())
        return;
    apply_paragraph_spacing(m_edit->document());
    const QString failure = export_note_document(*m_edit->document(), path);
    if (!failure.isEmpty()) {
        log::error("Failed to export notebook %s: %s", {m_title, failure});
        ui::Prompts::warning(
            this, QStringLiteral("Export Failed"), QStringLiteral("The notebook could not be exported:\n") + failure);
        return;
    }
    log::info("Exported notebook %s to %s", {m_title, path});
    show_transient(QStringLiteral("Exported"));
}

// Checks run in order. While a paraphrase runs, the close is refused. While a worker save runs,
// the close waits for it to land. Unsaved text is asked about, and Yes saves synchronously.
void NotesEditor::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    if (m_saving) {
        // The window closes when the save running on a worker has landed
        // (and stays, with the text, when it failed).
        m_closeAfterSave = true;
        event->ignore();
        return;
    }
    if (m_dirty) {
        const QMessageBox::StandardButton answer = ui::Prompts::question(this, QStringLiteral("Unsaved changes"),
            QStringLiteral("You have unsaved changes. Save before closing?"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        // Cancel, or dismissing the box, keeps the window open.
        if (answer != QMessageBox::Yes && answer != QMessageBox::No) {
            event->ignore();
            return;
        }
        // A store failure, or a new title that was not given, keeps the
        // window and its text; an empty document has nothing to lose.
        if (answer == QMessageBox::Yes) {
            const SaveResult saved = save();
            // Empty still closes, since there is nothing to lose.
            if (saved == SaveResult::Failed || saved == SaveResult::Vanished) {
                event->ignore();
                return;
            }
        }
    }
    // An exception thrown by a directly connected slot leaves the emit; it is caught and logged so
    // the close still proceeds.
    try {
        Q_EMIT aboutToClose();
    } catch (const std::exception &e) {
        log::exception("Failed to emit aboutToClose from NotesEditor", e);
    }
    event->accept();
}

void NotesEditor::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    QPointer<NotesEditor> self(this);
    // Only on the first show. The move to the end and the focus are deferred until the window is
    // visible; the QPointer guards the deferred call in case the window is deleted first.
    if (!m_shownOnce) {
        m_shownOnce = true;
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            self->m_edit->moveCursor(QTextCursor::End);
            self->m_edit->setFocus();
        });
    }
    // Done on every show, after the window exists, and only on macOS with an owner.
    if (platform::is_macos() && m_owner)
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->apply_macos_transient_parent();
        });
}

// Makes the owner's top-level window the transient parent of this window, then raises and
// activates it. winId() forces a native window, so windowHandle() is non-null for both.
void NotesEditor::apply_macos_transient_parent()
{
    try {
        QWidget *owner = m_owner ? m_owner->window() : nullptr;
        if (!owner)
            return;
        if (!windowHandle())
            winId();
        if (!owner->windowHandle())
            owner->winId();
        windowHandle()->setTransientParent(owner->windowHandle());
        raise();
        activateWindow();
    } catch (const std::exception &e) {
        log::exception("Failed to apply macOS transient parent for NotesEditor", e);
    }
}

} // namespace pelorin::ui
