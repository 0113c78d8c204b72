// The background side of the plugin store: at start-up and after every
// install attempt, fetch the catalogue, keep a copy on disk, recommend what
// is new, remember what was seen and push the snapshot to the page.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/context.hpp"
#include "manifest/catalogue.hpp"

namespace velmora::manifest {

using SeenMap = std::unordered_map<std::string, std::string>;  // plugin name -> catalogue version

inline constexpr const char* MANIFEST_REFRESHED_EVENT = "manifest-refreshed";

std::optional<std::filesystem::path> last_seen_path(const platform::Host& host);
std::optional<std::filesystem::path> manifest_cache_path(const platform::Host& host);

// last-seen.json as a map; anything but an object of text members gives the
// empty map.
SeenMap read_last_seen(const platform::Host& host);

// The indexes of the recommended statuses in catalogue order: marked
// auto_install, not dismissed, and with no known version (installed, else
// last seen) or one that differs from the catalogue's.
std::vector<std::size_t> recommended(const PluginSnapshot& snap, const SeenMap& seen);

// Every name of the snapshot with its catalogue version (the last
// occurrence of a name wins).
SeenMap seen_map(const PluginSnapshot& snap);

// The notification body naming the first recommended entry.
std::string recommendation_body(const PluginEntry& entry);

// Fails only with the catalogue fetch's error text; every later step
// ignores its own failures.
Status refresh_plugin_catalogue(commands::Context& ctx);

}  // namespace velmora::manifest
