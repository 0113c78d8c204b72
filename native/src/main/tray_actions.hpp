// What the tray's menu items do, apart from the window toolkit.
#pragma once

#include "commands/context.hpp"

namespace velmora::shell {

// "开机自启": flips the autostart value and answers the state read back
// afterwards, which the check mark shows. A failure that changed nothing is
// logged, recorded and told to the user in a message box.
bool toggle_autostart(commands::Context& ctx);

}  // namespace velmora::shell
