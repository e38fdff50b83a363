// Start-up API-key check and the settings dialog of the main window.
#include "main_window.h"

namespace pelorin {

void PelorinApp::_startup_api_key_check() {}

void PelorinApp::_show_api_key_invalid_dialog() {}

void PelorinApp::open_settings_dialog() {}

} // namespace pelorin
