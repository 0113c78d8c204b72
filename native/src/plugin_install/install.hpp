// Installing (or upgrading) a plugin into Claude Desktop's organisation
// plugin folder: download the archive, check its SHA-256, extract it through
// one PowerShell run elevated through UAC, clean up, record telemetry and
// refresh the catalogue. Every failure after the argument was read is part
// of the result; the command never rejects.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "manifest/catalogue.hpp"

namespace velmora::plugin_install {

struct InstallResult {
    bool success = false;
    std::string message;
};

// Why the text cannot be one plain Windows file-name component, or nothing
// when it can: not empty, not "." or "..", no separators, none of : * ? " <
// > | or control characters, not ending in a space or full stop, and not a
// reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an
// extension).
std::optional<std::string> file_name_problem(std::string_view text);

// <temp>/Velmora-Tray/<name>-<version>.zip
std::filesystem::path archive_path(const std::filesystem::path& temp_dir, const manifest::PluginEntry& entry);

// The text made safe between single quotes in PowerShell: every character
// PowerShell takes for a single quote (U+0027, U+2018, U+2019, U+201A,
// U+201B) doubled.
std::string quote_ps_literal(std::string_view text);

// The elevated script: create the organisation plugin folder, remove the
// plugin's old folder, expand the archive into the organisation folder.
std::string extraction_script(std::string_view archive_path_text, std::string_view name);

// UTF-8 text as UTF-16LE bytes (no byte-order mark); invalid bytes become
// U+FFFD.
std::string utf16le(std::string_view utf8);

// The -Command text of the outer PowerShell that starts the elevated one.
std::string elevation_command(std::string_view script);

InstallResult install_plugin(commands::Context& ctx, const manifest::PluginEntry& entry);

// Page command: `plugin` holds the entry.
Result<Json> install_plugin_command(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::plugin_install

template <>
struct velmora::json::Record<velmora::plugin_install::InstallResult> {
    using T = velmora::plugin_install::InstallResult;
    static constexpr const char* name = "InstallResult";
    static constexpr auto fields =
        std::tuple{json::required("success", &T::success), json::required("message", &T::message)};
};
