// The update check: reads the maker's update manifest, compares its version
// with the program's own, and, when it is newer, keeps it as the pending
// update and announces it (log line, telemetry, desktop notification, the
// "update-available" event and the tray's update item). A background loop
// checks five seconds after start and then every hour; the page command
// updater_check does the same check on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace velmora::updater {

// The manifest document at /tray/manifest.json of the download host.
struct UpdateManifest {
    std::string version;
    std::optional<std::string> setup_url;
    std::optional<std::string> setup_md5;  // hex, either case
    std::optional<std::string> changelog;  // read and never used
    bool operator==(const UpdateManifest&) const = default;
};

// The answer of updater_check.
struct UpdateCheckResult {
    bool available = false;
    std::string current_version;
    std::string latest_version;
};

}  // namespace velmora::updater

template <>
struct velmora::json::Record<velmora::updater::UpdateManifest> {
    using T = velmora::updater::UpdateManifest;
    static constexpr const char* name = "UpdateManifest";
    static constexpr auto fields =
        std::tuple{json::required("version", &T::version), json::optional("setup_url", &T::setup_url),
                   json::optional("setup_md5", &T::setup_md5), json::optional("changelog", &T::changelog)};
};

template <>
struct velmora::json::Record<velmora::updater::UpdateCheckResult> {
    using T = velmora::updater::UpdateCheckResult;
    static constexpr const char* name = "UpdateCheckResult";
    static constexpr auto fields =
        std::tuple{json::required("available", &T::available), json::required("current_version", &T::current_version),
                   json::required("latest_version", &T::latest_version)};
};

namespace velmora::updater {

inline constexpr const char* LOG_TARGET = "velmora_tray::updater";

// ---- version comparison ----------------------------------------------------

// One element per full-stop separated part (empty parts included): the
// part's leading ASCII digits as an unsigned 32-bit number, 0 when there are
// none or they overflow.
std::uint32_t parse_version_part(std::string_view part);
std::vector<std::uint32_t> parse_version_parts(std::string_view version);
// Element by element; a longer list with the other as prefix is newer.
bool is_newer_version(std::string_view candidate, std::string_view current);

// ---- the pending update ------------------------------------------------------

// A copy goes in, replacing any earlier one; nothing ever empties the slot.
void store_pending_update(const UpdateManifest& manifest);
// A copy of what is stored; the slot keeps it.
std::optional<UpdateManifest> pending_update();
// Empties the slot. The program never does; tests start from an empty slot.
void clear_pending_update();

// ---- the check ---------------------------------------------------------------

// GET the manifest (30 s to connect, 60 s in all, no proxy). Error texts:
// "client build: {}", "http: {}", "status: {}", "json: {}".
Result<UpdateManifest> fetch_update_manifest(const Settings& settings);

// "立即更新到 v{}"
std::string update_item_title(const std::string& version);

// Broadcasts "update-available" with the version text.
void emit_update_available(commands::Context& ctx, const std::string& version);

// One periodic check with all its announcements; failures are a warning in
// the log and nothing else.
void check_for_update(commands::Context& ctx);

// The waits of the loop; tests shorten them.
struct LoopTiming {
    std::chrono::milliseconds first{std::chrono::seconds(5)};
    std::chrono::milliseconds every{std::chrono::seconds(3600)};
};

// Starts the background loop on the runtime's timers and returns at once:
// a check after `first`, then one every `every` for the life of the runtime.
void update_check_loop(commands::Context& ctx, LoopTiming timing = {});

// Page command updater_check: resolves with an UpdateCheckResult or rejects
// with the fetch error text.
Result<Json> updater_check(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::updater
