#pragma once

#include <QAtomicInt>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;
class QTextBrowser;
class QTextDocument;

namespace pelorin {
struct Notebook;
}

namespace pelorin::ui {

class NotesEditor;

// A window that lists, previews, creates, renames, deletes and opens
// notebooks. Editors opened from it are its children; the list reloads when
// one of them closes.
class NotesManagerWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotesManagerWindow)

public:
    explicit NotesManagerWindow(QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    // The title in column 0 of the selected row, or empty text.
    QString selected_title() const;
    QString status_text() const;
    bool status_is_error() const { return m_statusIsError; }
    // True while the statistics of a preview are being counted.
    bool preview_pending() const;
    // The preview card reads at most this much of a note's HTML.
    static constexpr qsizetype MAX_PREVIEW_HTML_CHARS = 200 * 1024;
    // The editors opened from this window that still exist.
    QList<NotesEditor *> open_editors() const;

    // "05 Mar 2024 14:03" for a stored time; empty text for an empty value.
    static QString format_date(const QString &stored);

public Q_SLOTS:
    void load_notebooks();
    void create_notebook_from_prompt();
    void rename_selected();
    void delete_selected();
    void open_selected();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void build_preview(QWidget *panel);
    void _update_preview_from_selection();
    void show_preview_message(const QString &title, const QString &message);
    void show_preview_problem(const QString &problem);
    // The card of a long note, read on a worker.
    struct PreviewDocument
    {
        PreviewDocument();
        ~PreviewDocument();
        PreviewDocument(const PreviewDocument &) = delete;
        PreviewDocument &operator=(const PreviewDocument &) = delete;
        QTextDocument *document;
        bool adopted = false;
    };
    struct LongPreview
    {
        std::shared_ptr<PreviewDocument> document; // absent: shown as plain
        QString plain;
        QString problem;
        QPair<qsizetype, qsizetype> counts;
    };
    void show_long_preview(const LongPreview &preview);
    void set_selection_buttons_enabled(bool enabled);
    void set_status(const QString &text, bool error);
    void select_title(const QString &title);
    std::optional<Notebook> selected_notebook() const;
    // The selected notebook, or absent with "Select a notebook to <verb>."
    // in the status line.
    std::optional<Notebook> selected_notebook_for(const QString &verb);
    // A title asked for and trimmed; absent when cancelled or empty (the
    // user told).
    std::optional<QString> ask_title(const QString &box_title, const QString &label, const QString &proposal);
    // "Failed to <verb> notebook." logged, in the status line and a box.
    void report_store_failure(const QString &verb, const std::exception &e, const QString &title);
    void on_editor_closing();
    void report_title_problem(const QString &title, const QString &box_title);

    QTableWidget *m_table = nullptr;
    QLabel *m_previewTitle = nullptr;
    QLabel *m_previewCreated = nullptr;
    QLabel *m_previewModified = nullptr;
    QTextBrowser *m_previewBody = nullptr;
    QLabel *m_previewStats = nullptr;
    QLabel *m_previewNotice = nullptr;
    quint64 m_previewGeneration = 0;
    QAtomicInt m_pendingPreviews;
    QLabel *m_status = nullptr;
    bool m_statusIsError = false;
    QPushButton *m_openButton = nullptr;
    QPushButton *m_renameButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    // Plain addresses: an editor leaves the list from its destroyed signal,
    // sent when only its QObject part is left.
    QList<QObject *> m_editors;
};

} // namespace pelorin::ui
