/*
 * Fetches the update manifest, compares its version with the running one and announces a newer
 * one. Two paths lead here: the timer loop, which logs failures and also notifies the user, and
 * the page command, which returns the outcome as a result. Both leave the manifest in one
 * mutex-guarded slot, where it stays until it is replaced or cleared.
 */
#include "updater/update_check.hpp"

#include <boost/asio/steady_timer.hpp>

#include <limits>
#include <memory>
#include <mutex>

#include "common/http.hpp"
#include "common/logging.hpp"
#include "common/settings.hpp"

namespace velmora::updater {
namespace {

auto log() { return logging::target(LOG_TARGET); }

// Guards pending_slot. Each access holds it just long enough to copy or reset the manifest, and
// readers get a copy, so nothing refers to the slot after the lock is released.
std::mutex pending_mu;
std::optional<UpdateManifest> pending_slot;

// The announcements that the periodic check and the command share: the slot,
// the tray item, the event, in this order.
void store_and_show(commands::Context& ctx, const UpdateManifest& manifest) {
    store_pending_update(manifest);
    ctx.shell.set_update_item(update_item_title(manifest.version), true);
    emit_update_available(ctx, manifest.version);
}

}  // namespace

// ---- version comparison ----------------------------------------------------

std::uint32_t parse_version_part(std::string_view part) {
    // Reads leading digits and stops at the first other character: "12-beta" gives 12, "beta" and
    // "" give 0.
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(part[i] - '0');
        // Checked after every digit, so the 64-bit value cannot overflow on a long run of digits.
        // 4294967295 is still accepted; 4294967296 makes the whole part 0.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::uint32_t> parse_version_parts(std::string_view version) {
    std::vector<std::uint32_t> parts;
    while (true) {
        const auto dot = version.find('.');
        parts.push_back(parse_version_part(version.substr(0, dot)));
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
        // forever. The last part has been added by now, so even an empty version yields one
        // element, 0.
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

// Parts compare as numbers, so 1.10.0 is newer than 1.9.3, which a text comparison would get
// wrong. Equal lists are not newer, while 1.2.0 counts as newer than 1.2.
bool is_newer_version(std::string_view candidate, std::string_view current) {
    // Lexicographic order of the lists is exactly the rule: the first
    // differing element decides, and a proper prefix is older.
    return parse_version_parts(candidate) > parse_version_parts(current);
}

// ---- the pending update ------------------------------------------------------

void store_pending_update(const UpdateManifest& manifest) {
    std::lock_guard lock(pending_mu);
    pending_slot = manifest;
}

std::optional<UpdateManifest> pending_update() {
    std::lock_guard lock(pending_mu);
    return pending_slot;
}

void clear_pending_update() {
    std::lock_guard lock(pending_mu);
    pending_slot.reset();
}

// ---- the check ---------------------------------------------------------------

Result<UpdateManifest> fetch_update_manifest(const Settings& settings) {
    auto client = http::Client::build(
        {.timeout = std::chrono::seconds(60), .connect_timeout = std::chrono::seconds(30), .proxy = http::Proxy::None});
    if (!client) return err("client build: " + client.error());
    const http::Request request("GET", settings.update_manifest_url);
    auto response = client->send(request);
    if (!response) return err("http: " + response.error());
    if (response->status < 200 || response->status > 299)
        return err("status: " + http::status_error_text(response->status, request.url));
    // The status can arrive intact and the body still break off; this stops a partial body from
    // reaching the JSON reader.
    if (response->body_error) return err("json: " + *response->body_error);
    auto manifest = json::read_text<UpdateManifest>(response->body);
    if (!manifest) return err("json: error decoding response body: " + manifest.error());
    return std::move(*manifest);
}

std::string update_item_title(const std::string& version) { return "立即更新到 v" + version; }

void emit_update_available(commands::Context& ctx, const std::string& version) {
    ctx.events.emit("update-available", Json(version));
}

// A failed fetch or a version that is not newer returns early and leaves the slot alone, so an
// update found by an earlier check stays pending.
void check_for_update(commands::Context& ctx) {
    auto manifest = fetch_update_manifest(ctx.settings);
    if (!manifest) {
        log()->warn("manifest fetch failed: {}", manifest.error());
        return;
    }
    if (!is_newer_version(manifest->version, VERSION)) {
        log()->debug("no update available (current={}, manifest={})", VERSION, manifest->version);
        return;
    }
    const std::string& latest = manifest->version;
    log()->info("update available: {} -> {}", VERSION, latest);
    ctx.telemetry.track("update_available", "ok", std::string(VERSION) + " -> " + latest);
    // The slot is filled before the user or the page hears of the update, so whoever reacts to the
    // announcement finds the manifest there.
    store_pending_update(*manifest);
    ctx.shell.notify(std::string(PRODUCT_NAME) + " v" + latest + " 可用", "右键托盘图标 → 立即更新");
    emit_update_available(ctx, latest);
    ctx.shell.set_update_item(update_item_title(latest), true);
}

namespace {

// One timer for the life of the loop; each wait re-arms it.
struct Loop : std::enable_shared_from_this<Loop> {
    Loop(commands::Context& c, LoopTiming t) : ctx(c), timing(t), timer(c.runtime.pool()) {}
    // Held by reference, so the context must outlive the loop.
    commands::Context& ctx;
    LoopTiming timing;
    boost::asio::steady_timer timer;

    void arm(std::chrono::milliseconds wait) {
        timer.expires_after(wait);
        // The handler's shared pointer is what keeps the Loop and its timer alive between checks;
        // without it the object would be destroyed as soon as update_check_loop returns.
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec) return;  // the runtime is going away
            // A check that throws is reported and ends; the loop goes on.
            run_guarded([&] { check_for_update(self->ctx); });
            // Armed only once the check is over, so checks never overlap and the interval runs
            // from the end of one to the start of the next: a 1-minute check with a 60-minute
            // interval starts every 61 minutes.
            self->arm(self->timing.every);
        });
    }
};

}  // namespace

// Returns at once; the first check runs on the runtime's pool after timing.first.
void update_check_loop(commands::Context& ctx, LoopTiming timing) {
    std::make_shared<Loop>(ctx, timing)->arm(timing.first);
}

// Unlike the periodic check, this hands a fetch error to the caller and shows no notification. An
// available update is stored and announced before the result is written.
Result<Json> updater_check(commands::Context& ctx, const commands::Args&) {
    auto manifest = fetch_update_manifest(ctx.settings);
    if (!manifest) return err(manifest.error());
    UpdateCheckResult result;
    result.available = is_newer_version(manifest->version, VERSION);
    result.current_version = VERSION;
    result.latest_version = manifest->version;
    if (result.available) store_and_show(ctx, *manifest);
    return json::write(result);
}

}  // namespace velmora::updater
