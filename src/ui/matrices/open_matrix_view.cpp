/*
 * Launches an evidence view: it refuses with a message when no article is visible, runs the
 * chooser with Synthesis preselected and Components and Themes enabled only when their makers
 * exist, then makes the chosen dialog and shows it over the context's window with an overlay.
 */
#include "matrices/open_matrix_view.h"

#include "common/overlay_helper.h"
#include "common/prompts.h"
#include "matrices/evidence_view_parts.h"
#include "matrices/matrix_view_chooser_dialog.h"
#include "matrices/overlap_grid_dialog.h"
#include "matrices/synthesis_matrix_dialog.h"

#include <QDialog>

namespace pelorin::ui {

void open_synthesis_matrix_dialog(const EvidenceContext &ctx, const MatrixViewFactories &extra)
{
    QWidget *window = ctx.parent.data();
    if (evidence_view::visible_records(ctx).isEmpty()) {
        Prompts::information(window, QStringLiteral("Synthesis Matrix"),
            QStringLiteral("No articles are currently visible to build a matrix from."));
        return;
    }

    // The chooser lives only in this block, so it is destroyed before the chosen view is made;
    // only its choice is kept.
    std::optional<MatrixViewChoice> choice;
    {
        MatrixViewChooserDialog chooser(
            evidence_view::dialog_parent(ctx), QStringLiteral("synthesis"), bool(extra.components), bool(extra.themes));
        if (chooser.exec() != QDialog::Accepted)
            return;
        choice = chooser.get_choice();
    }
    // An accepted chooser normally has a choice, because only Open accepts it.
    if (!choice)
        return;

    // Any name other than the first three is handled by the themes maker.
    std::function<QDialog *(const EvidenceContext &)> make;
    if (choice->view == u"synthesis")
        make = [](const EvidenceContext &c) -> QDialog * { return new SynthesisMatrixDialog(c); };
    else if (choice->view == u"overlap")
        make = [](const EvidenceContext &c) -> QDialog * { return new OverlapGridDialog(c); };
    else if (choice->view == u"components")
        make = extra.components;
    else
        make = extra.themes;
    // An empty maker opens nothing; the chooser disables that choice, so it is normally
    // unreachable.
    if (!make)
        return;

    // The view is made before the overlay call, and the lambda only hands that same pointer over.
    QDialog *view = make(ctx);
    show_dialog_with_overlay(window, [view] { return view; });
}

} // namespace pelorin::ui
