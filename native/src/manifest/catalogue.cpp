/*
 * Builds the plugin list by downloading a catalogue over HTTP and joining each entry with two
 * local facts: the version found in the org plugins folder and whether its name is in
 * dismissed.json. The local reads are forgiving, so a missing or malformed file yields no version
 * or no dismissed names, while a failed download or parse ends the whole fetch with an error.
 * Dismissing a name only rewrites dismissed.json; the next fetch reads that file again and sets
 * the flag from it, so no state is kept in memory between calls.
 */
#include "manifest/catalogue.hpp"

#include <cstdio>

#include "common/http.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/folders.hpp"
#include "platform/org_plugins.hpp"
#include "state/system_helpers.hpp"

namespace velmora::manifest {

namespace fs = std::filesystem;

// The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and is left out when
// zero: 250,000,000 ns gives ".250", 1,500,000 ns gives ".001500". The fields are already UTC, so
// the offset is a constant.
std::string format_fetched_at(std::chrono::system_clock::time_point t) {
    const UtcFields f = utc_fields(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    std::string out = buf;
    if (f.nanos != 0) {
        char frac[32];
        if (f.nanos % 1'000'000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", f.nanos / 1'000'000);
        else if (f.nanos % 1'000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", f.nanos / 1'000);
        else std::snprintf(frac, sizeof frac, ".%09lld", f.nanos);
        out += frac;
    }
    return out + "+00:00";
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
    auto text = state::read_file_whole(path);
    // Lossy decoding changes the text exactly when it holds invalid UTF-8, so comparing the result
    // with the input serves as the validity test.
    if (!text || decode_utf8_lossy(*text) != *text) return std::nullopt;
    return text;
}

namespace {

// Strict JSON: one value, white space around it; a byte-order mark is not
// white space.
std::optional<Json> parse_strict(const std::string& text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    auto parsed = json::parse_bounded(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> version_member(const fs::path& file) {
    auto text = read_utf8_file(file);
    if (!text) return std::nullopt;
    auto doc = parse_strict(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("version");
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string> read_local_version(const fs::path& plugin_folder) {
    std::error_code ec;
    if (!fs::is_directory(plugin_folder, ec)) return std::nullopt;  // follows links
    // The fallback is also taken when version.json exists but is malformed or has no string
    // "version", not just when it is absent.
    if (auto v = version_member(plugin_folder / "version.json")) return v;
    return version_member(plugin_folder / ".claude-plugin" / "plugin.json");
}

std::optional<fs::path> dismissed_path(const platform::Host& host) {
    auto dir = state::data_dir(host);
    if (!dir) return std::nullopt;
    return *dir / "dismissed.json";
}

std::unordered_set<std::string> read_dismissed(const platform::Host& host) {
    std::unordered_set<std::string> names;
    auto path = dismissed_path(host);
    if (!path) return names;
    auto text = read_utf8_file(*path);
    if (!text) return names;
    auto doc = parse_strict(*text);
    if (!doc || !doc->is_array()) return names;
    for (const auto& item : *doc) {
        // One non-string element voids the whole list: ["a", 3] gives an empty set, not {"a"}.
        if (!item.is_string()) return {};
        names.insert(item.get<std::string>());
    }
    return names;
}

// The replace handler substitutes U+FFFD for invalid UTF-8 in strings; the default handler would
// throw here.
std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Status write_pretty_file(const fs::path& path, const Json& value) {
    return state::write_file_whole(path, pretty(value));
}

Result<PluginCatalogue> parse_catalogue(std::string_view body) {
    // A body shorter than three bytes is fine here, since substr from position 0 clamps the length
    // and cannot throw.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") return err("expected value at line 1 column 1 (byte-order mark)");
    return json::read_text<PluginCatalogue>(body);
}

Result<PluginSnapshot> fetch_plugin_snapshot(const platform::Host& host, const Settings& settings) {
    // The catalogue host's client: 10 s in all, the system's proxy, no
    // header of our own.
    auto client = http::Client::build({std::chrono::seconds(10), std::chrono::milliseconds(0), http::Proxy::System});
    if (!client) return err("client build: " + client.error());
    auto response = client->send(http::Request("GET", settings.catalogue_url));
    if (!response) return err("fetch: " + response.error());
    if (response->status < 200 || response->status > 299) {
        const std::string phrase(http::reason_phrase(response->status));
        return err("HTTP " + std::to_string(response->status) + (phrase.empty() ? "" : " " + phrase));
    }
    // Checked after the status, so an error reply with a broken body is still reported by its HTTP
    // code.
    if (response->body_error) return err("parse: " + *response->body_error);
    auto catalogue = parse_catalogue(response->body);
    if (!catalogue) return err("parse: " + catalogue.error());

    // Both are read once before the loop, so all entries are judged against the same dismissed set
    // and folder.
    const auto dismissed = read_dismissed(host);
    const auto org = platform::org_plugins_folder(host.env);
    PluginSnapshot snap;
    snap.plugins.reserve(catalogue->plugins.size());
    for (auto& entry : catalogue->plugins) {
        PluginStatus status;
        // A name that is not one plain folder name never finds a folder.
        const fs::path name = platform::path_from_text(entry.name);
        // For "a/b" filename() is "b", which differs from the whole, so no lookup is made. "." and
        // ".." equal their own filename() and need their own tests, or the join would reach the
        // org folder itself or its parent.
        if (org && !entry.name.empty() && name.has_filename() && name == name.filename() && entry.name != "." &&
            entry.name != "..")
            status.local_version = read_local_version(*org / name);
        status.dismissed = dismissed.contains(entry.name);
        // The move comes last because the lines above still read entry.name.
        status.plugin = std::move(entry);
        snap.plugins.push_back(std::move(status));
    }
    snap.fetched_at = format_fetched_at(std::chrono::system_clock::now());
    return snap;
}

Result<Json> list_plugins(commands::Context& ctx, const commands::Args&) {
    auto snap = fetch_plugin_snapshot(ctx.host, ctx.settings);
    if (!snap) return err(snap.error());
    return json::write(*snap);
}

Result<Json> dismiss_plugin(commands::Context& ctx, const commands::Args& args) {
    // The file is replaced as a whole, so the existing names are loaded first and written back
    // with the new one. The set absorbs a repeated dismissal, and the order of names in the file
    // is unspecified.
    auto names = read_dismissed(ctx.host);
    names.insert(args.text("name"));
    if (auto path = dismissed_path(ctx.host)) {
        Json list = Json::array();
        for (const auto& n : names) list.push_back(n);
        (void)write_pretty_file(*path, list);  // a failure leaves the old file; nothing to report
    }
    return Json(nullptr);
}

}  // namespace velmora::manifest
