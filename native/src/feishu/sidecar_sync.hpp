// The bridge script refresh: once per start, an installed copy of the script
// folder (`sidecar` in the data directory) whose .version marker differs from
// the program's version is refreshed from the download host's archive, after
// the archive's SHA-256 has been checked against the digest the build carries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "common/result.hpp"

namespace velmora::feishu {

// Whether a path component names the folder `node` as Windows resolves it:
// without regard to case ("Node", "NODE"), and with the trailing dots and
// blanks that the Win32 API drops from a name ignored ("node."). The same on
// every platform: the scripts' target is Windows's file system, and on a disk
// that tells cases apart the rule only leaves out names that are not the
// archive's own Node.js folder.
bool names_node_folder(std::string_view part);

// Where an archive entry goes, relative to the script folder, with `/` or `\`
// as separators: nothing for an entry to skip (absolute, rooted, with a drive
// or a colon, a NUL, ".." leading outside, naming the folder itself, or under
// the top-level `node` (names_node_folder), whose Node.js is never replaced).
std::optional<std::filesystem::path> sidecar_entry_target(std::string_view name);

// Extracts a zip archive (entries stored, deflated, bzip2 or zstd) into the
// folder in the archive's order, skipping unsafe names, `node` and entries
// that are neither files nor folders. Existing files are overwritten and
// nothing else is deleted; a link inside the folder where an entry or one of
// its folders goes is never followed: it is replaced by a real file or folder
// (what it pointed at stays as it was), and so is a hard-linked file. Fails
// with "zip open: ", "zip entry: ", "create <path>: " or "write <path>: " and
// the cause, leaving earlier entries in place.
Status extract_sidecar_archive(std::string_view zip, const std::filesystem::path& folder);

// One refresh without logging or telemetry: nothing to do, done, or the
// failure's text.
enum class SyncOutcome { NoCopy, UpToDate, Synced };
Result<SyncOutcome> refresh_sidecar(commands::Context& ctx);

// The start-up task: the refresh with its log lines and telemetry.
void sync_sidecar(commands::Context& ctx);

}  // namespace velmora::feishu
