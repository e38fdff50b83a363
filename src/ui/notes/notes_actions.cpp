/*
 * Opens the notes and writing windows from menu actions and the details view. Opening notes for an
 * article first asks for a notebook title, then builds a NotesEditor whose parent depends on the
 * platform. On macOS the editor is raised on the next event-loop pass while the asking view is
 * lowered, and that view is restored once the editor closes. Elsewhere the editor is a child of
 * the asking view and moves to the main window when that view finishes. The paraphrase and
 * declaration dialogs go through the overlay helper with a factory lambda.
 */
#include "notes/notes_actions.h"

#include "ai/openai_models.h"
#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "notes/notebook_selector_dialog.h"
#include "notes/notes_editor.h"
#include "notes/notes_manager_window.h"
#include "store/notes.h"
#include "util/log.h"
#include "util/platform.h"
#include "writing/ai_declaration_dialog.h"
#include "writing/paraphrase_request.h"
#include "writing/paraphrase_tool_dialog.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <exception>

namespace pelorin::ui {
namespace {

// The notebook title chosen for an article, or empty text.
QString ask_notebook_title(QWidget *parent, const QStringList &titles)
{
    // macOS uses the dedicated dialog, which trims on its own; other platforms use the editable
    // item prompt, whose result is trimmed here to match.
    if (platform::is_macos()) {
        NotebookSelectorDialog selector(parent, titles);
        if (selector.exec() != QDialog::Accepted)
            return {};
        return selector.selected_title();
    }
    bool ok = false;
    const QString title = ui::Prompts::get_item(parent, QStringLiteral("Select Notebook"),
        QStringLiteral("Choose an existing notebook or type a title for a new one:"), titles, 0, true, &ok);
    return ok ? title.trimmed() : QString();
}

void restore_parent_after_close(QPointer<QWidget> parent)
{
    // A zero timer defers the restore until the editor's close has been processed; the QPointer
    // turns a parent deleted meanwhile into a no-op.
    QTimer::singleShot(0, [parent] {
        try {
            if (!parent)
                return;
            if (parent->isHidden())
                parent->show();
            parent->raise();
            parent->activateWindow();
            if (QWindow *window = parent->windowHandle())
                window->requestActivate();
        } catch (const std::exception &e) {
            log::exception("Failed to restore Article Details focus after closing Notes", e);
        }
    });
}

} // namespace

NotesManagerWindow *open_notes_manager(QWidget *main_window)
{
    auto *manager = new NotesManagerWindow(main_window);
    manager->show();
    return manager;
}

NotesEditor *open_notes_for_article(
    const ArticleDict &article, QWidget *parent, QWidget *main_window, QWidget *active_details_view)
{
    const bool macos = platform::is_macos();
    if (!parent)
        parent = macos && active_details_view ? active_details_view : main_window;

    NotesEditor *editor = nullptr;
    try {
        const QString title = ask_notebook_title(parent, get_all_notebook_titles());
        if (title.isEmpty())
            return nullptr;
        editor = new NotesEditor(title, macos ? nullptr : parent, article, parent);
    } catch (const std::exception &e) {
        log::exception("Failed to open notes for article", e);
        ui::Prompts::warning(parent, QStringLiteral("Notes Error"),
            QStringLiteral("The notebook could not be opened.\n\n") + QString::fromUtf8(e.what()));
        return nullptr;
    }

    // The details view that owns the editor is deleted when it closes; an
    // editor still open then moves to the main window instead of going with
    // it, so that unsaved text is never dropped without the question.
    if (auto *details = qobject_cast<QDialog *>(parent); details && !macos && details != main_window) {
        QPointer<NotesEditor> guard(editor);
        QPointer<QWidget> home(main_window);
        QObject::connect(details, &QDialog::finished, editor, [guard, home, details] {
            // Editors already deleted, or already moved to another parent, are skipped, so a
            // repeated finished signal changes nothing.
            if (!guard || guard->parentWidget() != details)
                return;
            const bool visible = guard->isVisible();
            // setParent hides a widget, so visibility is read before the move and restored after
            // it; Qt::Window keeps the editor a top-level window under its new parent.
            guard->setParent(home.data(), guard->windowFlags() | Qt::Window);
            if (visible)
                guard->show();
        });
    }

    editor->show();
    QPointer<NotesEditor> guard(editor);
    QPointer<QWidget> owner(parent);
    if (!macos) {
        editor->raise();
        editor->activateWindow();
        return editor;
    }

    // On macOS, raising and focusing wait one event-loop pass, until show has taken effect; the
    // asking view is lowered so the editor stays in front, unless that view is the main window.
    QTimer::singleShot(0, [guard, owner, main_window] {
        if (!guard)
            return;
        guard->raise();
        guard->activateWindow();
        guard->setFocus();
        if (owner && owner != main_window)
            owner->lower();
    });
    // The connection has no context object, so it lives as long as the editor; owner is checked
    // again inside the deferred restore.
    QObject::connect(editor, &NotesEditor::aboutToClose, [owner] { restore_parent_after_close(owner); });
    return editor;
}

void open_paraphrase_tool(QWidget *main_window)
{
    const QString model = settings::AppSettings().current_model();
    show_dialog_with_overlay(
        main_window, [main_window, model]() -> QDialog * { return new ParaphraseToolDialog(main_window, model); });
}

void open_ai_declaration(QWidget *main_window)
{
    show_dialog_with_overlay(
        main_window, [main_window]() -> QDialog * { return new AIDeclarationDialog(main_window); });
}

} // namespace pelorin::ui
