#pragma once

#include "store/article.h"
#include "store/notes.h"

#include <QFuture>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QFontComboBox;
class QLabel;
class QTextCharFormat;
class QTextDocument;

namespace pelorin::ui {

class NotesTextEdit;

// A window in which one notebook is edited as rich text. Opened from the
// notes manager (without an article) or from an article's details (with it,
// so that an in-text citation of the article can be inserted). The notebook
// is created by the first save when its title is new.
class NotesEditor final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotesEditor)

public:
    enum class SaveResult {
        Saved, // stored; the dirty flag is clear
        Empty, // refused: the document holds no text
        Vanished, // the notebook was deleted meanwhile, its title is taken and
                  // no new title was given; the text is kept
        Failed, // the store failed; the user was told, the text is kept
    };
    Q_ENUM(SaveResult)

    NotesEditor(const QString &notebook_title, QWidget *parent = nullptr, const ArticleDict &article_data = {},
        QWidget *owner_window = nullptr);
    ~NotesEditor() override;

    QString notebook_title() const { return m_title; }
    std::optional<qint64> notebook_id() const { return m_notebookId; }
    QString created_at() const { return m_createdAt; }
    QString updated_at() const { return m_updatedAt; }
    bool is_dirty() const { return m_dirty; }
    NotesTextEdit *text_area() const { return m_edit; }
    // The notice above the text, when the note or a paste was read as plain
    // text; empty text while hidden.
    QString notice() const;
    QString current_citation_style() const;
    // True while a paraphrase request runs.
    bool busy() const { return m_busy; }

    // The first existing file of that name among the icon folders, or empty.
    static QString icon_path(const QString &file_name);

    // True while a save runs on a worker.
    bool saving() const { return m_saving; }

public Q_SLOTS:
    // Saves at once, on this thread (after a save running on a worker).
    SaveResult save();
    // After another program changed the notebooks: when this notebook was
    // saved there since it was loaded or saved here (or is gone), says so
    // and keeps this window's text, marked unsaved.
    void check_outside_change();
    // Ctrl+S and the Save button: the text is copied here and written and
    // stored on a worker; saveFinished tells the outcome. A second request
    // meanwhile saves again afterwards; closing meanwhile waits for it.
    void save_in_background();
    void insert_citation();
    void paraphrase_selection();
    void export_notebook();

public:
    // A notebook longer than this (in characters of HTML) is read on a
    // worker after the window opens.
    static constexpr qsizetype BACKGROUND_LOAD_CHARS = 256 * 1024;
    // True until a notebook read on a worker is in the text area.
    bool loading() const { return m_backgroundLoad; }

Q_SIGNALS:
    // The window really closes (after the unsaved-changes question).
    void aboutToClose();
    // A notebook read on a worker is now in the text area.
    void notebookLoaded();
    // A save started by save_in_background() is over.
    void saveFinished(pelorin::ui::NotesEditor::SaveResult result);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build_toolbar();
    void build_footer(QWidget *central);
    void load_notebook();
    void set_dirty(bool dirty);
    void show_transient(const QString &message);
    void show_notice(const QString &text);
    void merge_char_format(const QTextCharFormat &change);
    void update_format_buttons();
    void make_list(bool numbered);
    void apply_macos_transient_parent();

    // A document read on a worker, handed to the interface thread.
    struct LoadedNote
    {
        struct Handle
        {
            Handle();
            ~Handle();
            Handle(const Handle &) = delete;
            Handle &operator=(const Handle &) = delete;
            QTextDocument *document;
            bool adopted = false;
        };
        std::shared_ptr<Handle> handle;
        QString problem;
    };
    void load_in_background(const QString &content);
    void install_document(const LoadedNote &loaded);
    void report_plain_text(const QString &problem);
    // The outcome of a save's work on a worker: the HTML, and the updated
    // notebook when its id was known.
    struct BackgroundSave
    {
        QString html;
        bool attempted = false;
        std::optional<Notebook> updated;
        QString error;
    };
    // True (the user told) while the notebook is read on a worker.
    bool still_opening();
    // Spacing and the check for text; false (the user told) when there is
    // nothing to save.
    bool prepare_save();
    void finish_background_save();
    void complete_background_save(const BackgroundSave &result, quint64 edits);
    SaveResult store_html(const QString &html, quint64 edits);
    void mark_saved(quint64 edits);
    // Asks for a title no notebook has; absent when the user cancels.
    std::optional<QString> ask_free_title();

    QString m_title;
    ArticleDict m_article;
    QPointer<QWidget> m_owner;
    std::optional<qint64> m_notebookId;
    QString m_createdAt;
    QString m_updatedAt;
    bool m_dirty = false;
    bool m_loading = false;
    bool m_busy = false;
    bool m_shownOnce = false;
    bool m_backgroundLoad = false;
    // Edits of the user's so far; a save made of an older text leaves the
    // window dirty.
    quint64 m_edits = 0;
    bool m_saving = false;
    bool m_saveAgain = false;
    bool m_closeAfterSave = false;
    quint64 m_saveJobNumber = 0;
    quint64 m_saveJobEdits = 0;
    QFuture<BackgroundSave> m_saveJob;

    NotesTextEdit *m_edit = nullptr;
    QLabel *m_saveState = nullptr;
    QLabel *m_notice = nullptr;
    QAction *m_undo = nullptr;
    QAction *m_redo = nullptr;
    QAction *m_bold = nullptr;
    QAction *m_italic = nullptr;
    QAction *m_underline = nullptr;
    QFontComboBox *m_fontFamily = nullptr;
    QComboBox *m_fontSize = nullptr;
    QComboBox *m_colour = nullptr;
    QComboBox *m_citationStyle = nullptr;
};

} // namespace pelorin::ui
