#include "main_window.h"

namespace pelorin {

PelorinApp::PelorinApp(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Pelorin - your literature review assistant"));
    setWindowState(Qt::WindowMaximized);
}

PelorinApp::~PelorinApp() = default;

} // namespace pelorin
