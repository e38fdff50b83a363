// Review, delete and replace-PDF workflows of the main window.
#include "main_window.h"

namespace pelorin {

void PelorinApp::review_article() {}

void PelorinApp::delete_record() {}

void PelorinApp::replace_pdf() {}

} // namespace pelorin
