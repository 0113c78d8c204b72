/*
 * One pass fetches the catalogue snapshot, writes it to the cache file, compares it with the
 * versions noted by the pass before, shows at most one notification and sends the page the same
 * JSON that went to the cache. The comparison needs the old last-seen.json, so that file must be
 * read before the pass overwrites it. Only a failed fetch ends the pass early, and it does so
 * before either file is written.
 */
#include "manifest/refresh.hpp"

#include "common/settings.hpp"
#include "state/system_helpers.hpp"

namespace velmora::manifest {

std::optional<std::filesystem::path> last_seen_path(const platform::Host& host) {
    auto dir = state::data_dir(host);
    if (!dir) return std::nullopt;
    return *dir / "last-seen.json";
}

std::optional<std::filesystem::path> manifest_cache_path(const platform::Host& host) {
    auto dir = state::data_dir(host);
    if (!dir) return std::nullopt;
    return *dir / "manifest-cache.json";
}

SeenMap read_last_seen(const platform::Host& host) {
    SeenMap seen;
    auto path = last_seen_path(host);
    if (!path) return seen;
    auto text = read_utf8_file(*path);
    // rfind from position 0 tests only the start of the text: a file that opens with a UTF-8 byte
    // order mark counts as unreadable.
    if (!text || text->rfind("\xEF\xBB\xBF", 0) == 0) return seen;
    auto doc = json::parse_bounded(*text);
    if (!doc || !doc->is_object()) return seen;
    for (const auto& [name, version] : doc->items()) {
        // One member that is not text also drops the names already collected, so the result is
        // never half filled.
        if (!version.is_string()) return {};
        seen[name] = version.get<std::string>();
    }
    return seen;
}

std::vector<std::size_t> recommended(const PluginSnapshot& snap, const SeenMap& seen) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < snap.plugins.size(); ++i) {
        const auto& status = snap.plugins[i];
        if (!status.plugin.auto_install || status.dismissed) continue;
        std::optional<std::string> known = status.local_version;
        // The last-seen version counts only when none is installed. With 1.2 in the catalogue, an
        // installed 1.1 is chosen on every pass, while a plugin not installed but seen at 1.2
        // stays quiet.
        if (!known) {
            if (auto it = seen.find(status.plugin.name); it != seen.end()) known = it->second;
        }
        if (!known || *known != status.plugin.version) out.push_back(i);
    }
    return out;
}

SeenMap seen_map(const PluginSnapshot& snap) {
    SeenMap map;
    for (const auto& status : snap.plugins) map[status.plugin.name] = status.plugin.version;
    return map;
}

std::string recommendation_body(const PluginEntry& entry) {
    return "推荐插件：" + label_of(entry) + " — 点击查看详情";
}

Status refresh_plugin_catalogue(commands::Context& ctx) {
    auto snap = fetch_plugin_snapshot(ctx.host, ctx.settings);
    if (!snap) return err(snap.error());
    const Json payload = json::write(*snap);

    if (auto cache = manifest_cache_path(ctx.host)) (void)write_pretty_file(*cache, payload);

    const SeenMap seen = read_last_seen(ctx.host);
    const auto chosen = recommended(*snap, seen);
    if (!chosen.empty()) ctx.shell.notify(PRODUCT_NAME, recommendation_body(snap->plugins[chosen.front()].plugin));

    // Every name is recorded, not just the one announced, so the other choices that are not
    // installed stay quiet until their catalogue version changes.
    if (auto path = last_seen_path(ctx.host)) {
        Json object = Json::object();
        for (const auto& [name, version] : seen_map(*snap)) object[name] = version;
        (void)write_pretty_file(*path, object);
    }

    ctx.events.emit(MANIFEST_REFRESHED_EVENT, payload);
    return {};
}

}  // namespace velmora::manifest
