// The program's entry point.
#include "main/tray_app.hpp"

wxIMPLEMENT_APP(velmora::shell::TrayApp);
