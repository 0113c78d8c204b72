// The shell's page commands as a dispatcher table of their own: the tier
// builds the shell commands but not every subsystem behind the full table.
#pragma once

#include "commands/dispatcher.hpp"
#include "commands/shell_commands.hpp"

namespace velmora::testing {

inline std::span<const commands::CommandSpec> shell_command_table() {
    using namespace velmora::commands;
    static const std::vector<CommandSpec> table = {
        {"app_get_version", Kind::Sync, {}, app_get_version},
        {"app_get_changelog", Kind::Sync, {}, app_get_changelog},
        {"god_mode_unlock", Kind::Sync, {}, god_mode_unlock},
        {"is_admin", Kind::Sync, {}, is_admin},
        {"open_external", Kind::Sync, {{"url", ArgType::Text}}, open_external},
    };
    return table;
}

}  // namespace velmora::testing
