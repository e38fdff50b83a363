#pragma once

class QMainWindow;

namespace pelorin::ui {

class FulltextSearchWindow;
class PelorinApp;

// "Search Full Text…" of the Tools menu: shows the window of this main window
// (one at a time, raised when already open). Details and PDFs open through the
// main window's evidence-view callbacks.
FulltextSearchWindow *open_fulltext_search(PelorinApp *window);

// Starts the background indexer of the stored PDFs for this window, with
// "Indexing full text: n of N" in its status bar while it runs. The indexer
// is a child of the window and stops with it.
void start_fulltext_indexing(QMainWindow *window);

} // namespace pelorin::ui
