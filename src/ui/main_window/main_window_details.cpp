// Details view of one article and the context handed to the evidence views.
#include "main_window/main_window.h"

#include "article_details_dialog.h"
#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "common/record_pdf.h"
#include "config/config.h"
#include "main_window/library_widget.h"
#include "notes/notes_actions.h"
#include "notes/notes_editor.h"
#include "print_handler.h"
#include "table/article_table_model.h"
#include "util/log.h"
#include "util/platform.h"

#include <QModelIndex>
#include <QPointer>

namespace pelorin::ui {

using ui::ArticleTableModel;

// An invalid index, such as a double click below the last row, opens nothing.
void PelorinApp::on_db_item_double_clicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const int row = index.row();
    // The row is checked against the view's row count before record_at is called, so an index left
    // over from a larger table opens nothing.
    if (row < 0 || row >= m_library->view().row_count())
        return;
    // The Flag and PDF columns act on a single click; a double click there opens nothing.
    if (index.column() == ArticleTableModel::FlagColumn || index.column() == ArticleTableModel::PdfColumn)
        return;
    // The table row is turned into the details dictionary that the dialog takes.
    show_article_details(details_dict_from_record(m_library->view().record_at(row)));
}

QList<JournalReview> PelorinApp::visible_articles_for_matrix() const
{
    // The evidence views see what the table shows: the filtered, visible records in table order.
    return m_library->view().visible_records();
}

ui::EvidenceContext PelorinApp::make_evidence_context()
{
    ui::EvidenceContext context;
    // Views are top-level windows on macOS, dialogs over this window elsewhere.
    context.parent = platform::is_macos() ? nullptr : this;
    // The callbacks capture a guarded pointer instead of this. A view that outlives the window
    // then gets an empty list, does nothing, or gets false.
    const QPointer<PelorinApp> self(this);
    context.get_visible_articles = [self]() -> QList<JournalReview> {
        return self ? self->visible_articles_for_matrix() : QList<JournalReview>();
    };
    context.open_details = [self](qint64 id) {
        if (self)
            self->open_article_details_from_matrix(id);
    };
    context.open_pdf = [self](qint64 id) { return self && self->open_pdf_from_matrix(id); };
    return context;
}

void PelorinApp::open_article_details_from_matrix(qint64 article_id)
{
    // The id is looked up in the current view, so an article deleted or filtered out since the
    // view opened ends in the notice below.
    if (const JournalReview *record = m_library->view().find_record(article_id)) {
        show_article_details(details_dict_from_record(*record));
        return;
    }
    ui::Prompts::information(this, QStringLiteral("Article not found"),
        QStringLiteral("The selected article is no longer available in the current library."));
}

bool PelorinApp::open_pdf_from_matrix(qint64 article_id)
{
    // Any exception from opening the PDF is caught, so the evidence view gets false and nothing
    // unwinds through its callback.
    try {
        return open_pdf_from_record(article_id);
    } catch (...) {
        return false;
    }
}

void PelorinApp::show_article_details(const ArticleDict &article)
{
    const bool macos = platform::is_macos();
    // The factory copies the article, so the dialog's print and notes callbacks keep their own
    // copy. On macOS the dialog has no parent.
    const auto factory = [this, article, macos]() -> QDialog * {
        return new ArticleDetailsDialog(
            article, [this, article] { print_from_details(article); },
            [this, article](QWidget *dialog) { open_notes_from_details(article, dialog); }, macos ? nullptr : this);
    };

    OverlayOptions options;
    if (!macos) {
        options.modality = Qt::ApplicationModal;
        options.use_exec = true;
        show_dialog_with_overlay(this, factory, options);
        return;
    }

    // Shown without blocking: remember the dialog while it is open, so that the
    // notes path can return to it.
    options.modality = Qt::NonModal;
    options.use_exec = false;
    // The dialog is built here so that its pointer can be stored. The factory passed below only
    // hands it back.
    QDialog *dialog = factory();
    m_activeDetailsDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // The pointer is cleared only if it still holds this dialog, because a later details
        // dialog may already have replaced it.
        if (m_activeDetailsDialog == dialog)
            m_activeDetailsDialog = nullptr;
    });
    show_dialog_with_overlay(
        this, [dialog] { return dialog; }, options);
}

void PelorinApp::print_from_details(const ArticleDict &article)
{
    print_article_details(this, article);
}

void PelorinApp::open_notes_from_details(const ArticleDict &article, QWidget *parent)
{
    // A null editor leaves the previously remembered notes editor in place.
    if (QWidget *editor = open_notes_for_article(article, parent, this, m_activeDetailsDialog))
        m_lastNotesEditor = editor;
}

} // namespace pelorin::ui
