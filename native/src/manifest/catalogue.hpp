// The plugin catalogue as the user's machine sees it: the maker's catalogue
// joined with the versions installed in Claude Desktop's organisation plugin
// folder and the user's dismissals. Nothing is cached in memory; every fetch
// asks the catalogue host, the plugin folders and dismissed.json again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/dispatcher.hpp"
#include "common/record.hpp"
#include "common/settings.hpp"
#include "platform/host.hpp"

namespace velmora::manifest {

// One catalogue entry; also what the page hands back to the installer.
struct PluginEntry {
    std::string name;
    std::optional<std::string> display_name;
    std::string version;  // compared as exact text, never parsed
    std::string description;
    std::string author;
    bool auto_install = false;  // recommended by the maker
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
};

// The catalogue document; only `plugins` is kept in use.
struct PluginCatalogue {
    std::uint32_t manifest_version = 0;
    std::string updated_at;
    std::vector<PluginEntry> plugins;
};

struct PluginStatus {
    PluginEntry plugin;
    std::optional<std::string> local_version;  // may be present and empty
    bool dismissed = false;
};

struct PluginSnapshot {
    std::vector<PluginStatus> plugins;  // catalogue order, duplicates kept
    std::string fetched_at;             // UTC, RFC 3339 with +00:00
};

}  // namespace velmora::manifest

template <>
struct velmora::json::Record<velmora::manifest::PluginEntry> {
    using T = velmora::manifest::PluginEntry;
    static constexpr const char* name = "PluginEntry";
    static constexpr auto fields = std::tuple{
        json::required("name", &T::name),          json::optional("display_name", &T::display_name),
        json::required("version", &T::version),    json::required("description", &T::description),
        json::required("author", &T::author),      json::defaulted("auto_install", &T::auto_install),
        json::required("url", &T::url),            json::required("sha256", &T::sha256),
        json::required("size", &T::size)};
};

template <>
struct velmora::json::Record<velmora::manifest::PluginCatalogue> {
    using T = velmora::manifest::PluginCatalogue;
    static constexpr const char* name = "Manifest";
    static constexpr auto fields = std::tuple{json::required("manifest_version", &T::manifest_version),
                                              json::required("updated_at", &T::updated_at),
                                              json::required("plugins", &T::plugins)};
};

template <>
struct velmora::json::Record<velmora::manifest::PluginStatus> {
    using T = velmora::manifest::PluginStatus;
    static constexpr const char* name = "PluginStatus";
    static constexpr auto fields = std::tuple{json::required("plugin", &T::plugin),
                                              json::optional("local_version", &T::local_version),
                                              json::required("dismissed", &T::dismissed)};
};

template <>
struct velmora::json::Record<velmora::manifest::PluginSnapshot> {
    using T = velmora::manifest::PluginSnapshot;
    static constexpr const char* name = "PluginSnapshot";
    static constexpr auto fields =
        std::tuple{json::required("plugins", &T::plugins), json::required("fetched_at", &T::fetched_at)};
};

namespace velmora::manifest {

// The label of an entry in messages: `display_name` when present (even
// empty), otherwise `name`.
inline const std::string& label_of(const PluginEntry& e) { return e.display_name ? *e.display_name : e.name; }

// The time of a snapshot: YYYY-MM-DDTHH:MM:SS, a fraction only when it is not
// zero (3, 6 or 9 digits, the fewest that hold it exactly), then +00:00.
std::string format_fetched_at(std::chrono::system_clock::time_point t);

// The installed version of one plugin folder: "version" of version.json,
// else of .claude-plugin/plugin.json; nothing when the folder does not exist
// or neither file gives a text member "version".
std::optional<std::string> read_local_version(const std::filesystem::path& plugin_folder);

std::optional<std::filesystem::path> dismissed_path(const platform::Host& host);
// The names in dismissed.json; any failure gives the empty set.
std::unordered_set<std::string> read_dismissed(const platform::Host& host);

// The catalogue parsed strictly (see the record rules above).
Result<PluginCatalogue> parse_catalogue(std::string_view body);

// Fetches the catalogue and joins it with the local state. Error texts:
// "client build: {}", "fetch: {}", "HTTP {}", "parse: {}".
Result<PluginSnapshot> fetch_plugin_snapshot(const platform::Host& host, const Settings& settings);

// Pretty JSON as the system writes its files: two-space indent, no final
// line feed. The file is written whole (state::write_file_whole): a write
// that fails or dies half-way leaves the previous file as it was.
std::string pretty(const Json& value);
Status write_pretty_file(const std::filesystem::path& path, const Json& value);
// The whole file as text, when it can be read and is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// Page commands.
Result<Json> list_plugins(commands::Context& ctx, const commands::Args& args);
Result<Json> dismiss_plugin(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::manifest
