// The Tools entries that hand the visible articles to a feature: the evidence
// views and the reference-manager exports.
#include "main_window/main_window.h"

#include "export/export_actions.h"
#include "main_window/library_widget.h"
#include "matrices/components_matrix_dialog.h"
#include "matrices/open_matrix_view.h"
#include "matrices/theme_matrix_dialog.h"

namespace pelorin::ui {

void PelorinApp::open_synthesis_matrix_dialog()
{
    // Only the components and themes views are supplied here. Every view is built from the same
    // evidence context: the visible articles and the window's details and PDF callbacks.
    ui::MatrixViewFactories views;
    views.components
        = [](const ui::EvidenceContext &context) -> QDialog * { return new ui::ComponentsMatrixDialog(context); };
    views.themes = [](const ui::EvidenceContext &context) -> QDialog * { return new ui::ThemeMatrixDialog(context); };
    ui::open_synthesis_matrix_dialog(make_evidence_context(), views);
}

void PelorinApp::export_visible_ris()
{
    // Only what the table currently shows is exported, in table order. The outcome is reported
    // through the library's status label.
    ui::export_ris(this, visible_articles_for_matrix(), [this](const QString &text) { m_library->set_status(text); });
}

void PelorinApp::export_visible_bibtex()
{
    ui::export_bibtex(
        this, visible_articles_for_matrix(), [this](const QString &text) { m_library->set_status(text); });
}

} // namespace pelorin::ui
