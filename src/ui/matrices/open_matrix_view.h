#pragma once

#include "matrices/evidence_context.h"

#include <functional>

class QDialog;

namespace pelorin::ui {

// Makers of the views that live outside this folder's launcher; an empty
// maker leaves its choice disabled in the chooser.
struct MatrixViewFactories
{
    std::function<QDialog *(const EvidenceContext &)> components;
    std::function<QDialog *(const EvidenceContext &)> themes;
};

// Opens an evidence view over the visible articles: refuses when none is
// visible, asks which view with the chooser, then presents the chosen view
// over the context's window.
void open_synthesis_matrix_dialog(const EvidenceContext &ctx, const MatrixViewFactories &extra = {});

} // namespace pelorin::ui
