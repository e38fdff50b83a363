#include "main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QShowEvent>
#include <QTableView>

namespace pelorin {

PelorinApp::PelorinApp(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Pelorin - your literature review assistant"));
    setWindowState(Qt::WindowMaximized);
}

PelorinApp::~PelorinApp() = default;

void PelorinApp::load_articles_from_db() {}
void PelorinApp::populate_table() {}
void PelorinApp::apply_filter(const QString &) {}
void PelorinApp::handle_table_click(int, int) {}
void PelorinApp::handle_header_click(int) {}
void PelorinApp::copy_selected_text() {}
QString PelorinApp::_get_overlay_mode() const { return QStringLiteral("dim"); }
void PelorinApp::show_flagged_articles() {}
void PelorinApp::remove_selected_flag() {}
void PelorinApp::unflag_all_articles() {}
void PelorinApp::save_current_filter() {}
void PelorinApp::refresh_my_searches_menu() {}
QString PelorinApp::_normalise_search_text(const QString &value) { return value; }
QString PelorinApp::_build_article_search_blob(const JournalReview &) { return {}; }
void PelorinApp::_rebuild_search_cache() {}
void PelorinApp::set_status(const QString &) {}
QString PelorinApp::status_text() const { return {}; }
std::optional<JournalReview> PelorinApp::selected_record() const { return std::nullopt; }
int PelorinApp::current_row() const { return -1; }
QString PelorinApp::filter_text() const { return {}; }
void PelorinApp::showEvent(QShowEvent *event) { QMainWindow::showEvent(event); }
void PelorinApp::closeEvent(QCloseEvent *event) { QMainWindow::closeEvent(event); }

} // namespace pelorin
