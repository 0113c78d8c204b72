/*
 * Takes the pending update from the user's consent to a started installer. The page command and
 * the tray item both go through install_update, which works on one copy of the pending manifest,
 * asks, streams the file into the temporary folder, compares its MD5 with the manifest's and only
 * then opens it elevated. Failures travel as text: download_installer returns an error,
 * install_update turns it into a message, and the caller hands that to the page or shows it in a
 * message box. A process-wide flag is held from the question until install_update returns, so runs
 * cannot overlap.
 */
#include "updater/update_install.hpp"

#include <atomic>

#include "common/http.hpp"
#include "common/logging.hpp"
#include "common/md5.hpp"
#include "common/settings.hpp"
#include "platform/folders.hpp"
#include "platform/output_file.hpp"
#include "updater/update_check.hpp"

namespace velmora::updater {
namespace {

// One install at a time: a second one while a run is asking, downloading or
// verifying would write into the same installer file.
std::atomic<bool> install_running{false};

// The exchange claims the flag and learns its earlier value in one step, so two threads arriving
// together cannot both own it. A guard that lost must leave the flag alone when destroyed;
// otherwise a refused second call would release the claim of the run still going on.
struct RunGuard {
    bool owned;
    RunGuard() : owned(!install_running.exchange(true)) {}
    ~RunGuard() {
        if (owned) install_running.store(false);
    }
};

Json version_payload(const std::string& version) {
    Json j = Json::object();
    j["version"] = version;
    return j;
}

void emit_progress(commands::Context& ctx, const DownloadProgress& p) {
    ctx.events.emit("update-download-progress", json::write(p));
}

std::string download_title(std::uint64_t percent, const std::string& version) {
    return "下载中 " + std::to_string(percent) + "% (v" + version + ")";
}

}  // namespace

Status download_installer(commands::Context& ctx, const std::string& url, const std::string& version,
                          const std::filesystem::path& target) {
    auto client = http::Client::build(
        {.timeout = std::chrono::seconds(600), .connect_timeout = std::chrono::seconds(30), .proxy = http::Proxy::None});
    if (!client) return err("client build: " + client.error());

    // The two callbacks can only answer true or false, so the reason for stopping is kept here and
    // read after the stream returns. The file and the tracker stay empty until a successful head
    // has arrived.
    std::optional<std::string> failure;
    std::unique_ptr<platform::OutputFile> file;
    std::optional<ProgressTracker> progress;

    const http::Request request("GET", url);
    // The status is checked before the target is created, so an error answer neither truncates an
    // earlier file nor ends up in it as if it were an installer.
    auto on_head = [&](const http::Head& head) {
        if (head.status < 200 || head.status > 299) {
            failure = "status: " + http::status_error_text(head.status, url);
            return false;
        }
        progress.emplace(head.content_length.value_or(0));
        auto created = platform::create_output_file(target);
        if (!created) {
            failure = "create " + platform::path_text(target) + ": " + created.error();
            return false;
        }
        file = std::move(*created);
        set_update_item_title(ctx, download_title(0, version));
        emit_progress(ctx, progress->start());
        return true;
    };
    // Relies on on_head having returned true first: file and progress are dereferenced without a
    // test.
    auto on_chunk = [&](std::string_view chunk) {
        if (auto written = file->write(chunk); !written) {
            failure = "write: " + written.error();
            return false;
        }
        if (auto report = progress->add(chunk.size())) {
            set_update_item_title(ctx, download_title(report->percent, version));
            emit_progress(ctx, *report);
        }
        return true;
    };

    auto streamed = client->stream(request, on_head, on_chunk);
    if (!streamed) return err("http: " + streamed.error());
    // Looked at before body_error, so a failed write or a refused status keeps its own text even
    // if stopping early also left an error on the body.
    if (failure) return err(*failure);
    if (streamed->body_error) return err("body: " + *streamed->body_error);
    // Syncing needs the file still open, and it must be closed before returning because
    // install_update next reads the same path for the digest and then starts it.
    if (auto synced = file->sync(); !synced) return err("sync: " + synced.error());
    file.reset();  // closed here; on the failure paths above when the function returns
    return {};
}

namespace {

std::string ascii_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string shell_reason(std::intptr_t code) {
    if (code == platform::SHELL_FILE_NOT_FOUND) return "找不到安装包文件";
    if (code == platform::SHELL_ACCESS_DENIED) return "用户取消了管理员授权";
    return "未知错误";
}

}  // namespace

std::optional<DownloadProgress> ProgressTracker::add(std::uint64_t chunk_size) {
    state_.downloaded += chunk_size;
    // Also keeps the division below from dividing by zero; the byte count still grows.
    if (state_.total == 0) return std::nullopt;
    // Rounds down. With a total of 1000 and chunks of 30, the results are 3 (silent), 6
    // (reported), 9 (silent, since 11 is needed) and 12 (reported). 100 is exempt from the step of
    // five, so a last move from 98 to 100 is still reported.
    const std::uint64_t percent = state_.downloaded * 100 / state_.total;
    if (percent != 100 && percent < last_reported_ + 5) return std::nullopt;
    last_reported_ = percent;
    state_.percent = percent;
    return state_;
}

std::filesystem::path installer_path(const platform::Host& host) {
    return host.folders.temp_dir() / INSTALLER_FILE_NAME;
}

std::string confirm_title(const std::string& version) { return std::string(PRODUCT_NAME) + " v" + version; }

std::string confirm_text(const std::string& version) {
    return "发现新版本 v" + version +
           "，是否立即升级？\n\n"
           "点击「是」后将依次：\n"
           "  1. 自动下载安装包\n"
           "  2. 弹出 Windows 授权窗口（请允许）\n"
           "  3. 自动安装并重启";
}

void set_update_item_title(commands::Context& ctx, const std::string& title) {
    // The item stays enabled during and after a run.
    ctx.shell.set_update_item(title, true);
}

std::optional<std::string> install_update(commands::Context& ctx) {
    // A copy, so a periodic check that stores a newer manifest during the download cannot mix its
    // URL or checksum into this run.
    auto pending = pending_update();
    if (!pending) return std::string("当前已是最新版本");
    const std::string version = pending->version;
    const std::string& website = ctx.settings.website_url;
    if (!pending->setup_url)
        return "v" + version + " 升级所需的 setup_url 缺失。请前往 " + website + " 手动下载新版。";

    // Taken before the question, so a second click while the dialog is open is refused too. Each
    // return below releases it through the destructor.
    RunGuard guard;
    if (!guard.owned) return std::string("v" + version + " 的升级已在进行中，请等待当前升级完成。");

    if (!ctx.shell.confirm(confirm_title(version), confirm_text(version))) {
        ctx.telemetry.track("update_install", "user_cancelled", version);
        return std::nullopt;
    }
    ctx.telemetry.track("update_install_started", "ok", version);
    set_update_item_title(ctx, "准备下载 v" + version + "...");
    ctx.shell.show_main_window();
    ctx.events.emit("update-download-start", version_payload(version));
    ctx.shell.notify("正在下载 v" + version, "可右键托盘图标查看进度，下载完成后会自动弹出安装窗口");

    const std::filesystem::path target = installer_path(ctx.host);
    if (auto downloaded = download_installer(ctx, *pending->setup_url, version, target); !downloaded) {
        const std::string& e = downloaded.error();
        // The item stays enabled and the pending update stays stored, so choosing it again starts
        // a whole new run.
        set_update_item_title(ctx, "立即更新到 v" + version + "（重试）");
        ctx.telemetry.track("update_install", "download_fail", e);
        ctx.shell.notify("下载失败", "v" + version + " 下载失败：" + e);
        return "下载失败: " + e;
    }

    set_update_item_title(ctx, "校验中 (v" + version + ")...");
    ctx.events.emit("update-download-done", version_payload(version));
    ctx.shell.notify("下载完成 v" + version, "即将弹出 Windows 授权窗口和安装界面");

    // An installer that cannot be checked is never run.
    if (!pending->setup_md5) {
        ctx.telemetry.track("update_install", "md5_missing");
        return "v" + version + " 的更新信息缺少安装包校验值（setup_md5），无法确认下载文件完整，已取消安装。请手动前往 " +
               website + " 下载。";
    }
    // The result holds either a failure or the digest text; once the failure is ruled out, the
    // std::get below cannot throw.
    auto digest = md5_file(target);
    if (auto* failure = std::get_if<Md5Failure>(&digest)) {
        const std::string e = (failure->step == Md5Failure::Step::Open ? "open: " : "read: ") + failure->text;
        ctx.telemetry.track("update_install", "md5_read_fail", e);
        return "校验失败: " + e;
    }
    const std::string& computed = std::get<std::string>(digest);
    // Only the manifest's side is lowered, so the match depends on md5_file giving lower-case hex.
    if (ascii_lower(*pending->setup_md5) != computed) {
        ctx.telemetry.track("update_install", "md5_mismatch", computed + " vs " + *pending->setup_md5);
        return "下载文件校验失败（md5 不匹配）。请手动前往 " + website + " 下载。";
    }

    set_update_item_title(ctx, "启动安装包 (v" + version + ")...");
    const std::intptr_t code = ctx.host.elevation.open_elevated(target);
    // As with ShellExecuteW, a value above 32 means the installer was started, not that it has
    // finished; anything lower is an error code that shell_reason puts into words.
    if (code > 32) {
        ctx.telemetry.track("update_install", "spawned", version);
        return std::nullopt;
    }
    const std::string m = "ShellExecuteW 失败 (code=" + std::to_string(code) + ", " + shell_reason(code) + ")";
    set_update_item_title(ctx, "立即更新到 v" + version + "（重试）");
    ctx.telemetry.track("update_install", "spawn_fail", m);
    return "启动安装包失败: " + m;
}

Result<Json> updater_install(commands::Context& ctx, const commands::Args&) {
    auto message = install_update(ctx);
    return message ? Json(*message) : Json(nullptr);
}

std::string tray_failure_text(const std::string& message, const Settings& settings) {
    return "更新失败：" + message + "\n\n你也可以前往 " + settings.website_url + " 手动下载新版安装包。";
}

void tray_update_now(commands::Context& ctx) {
    auto message = install_update(ctx);
    // Declining and a successful start both end here silently. Refusals, such as no pending update
    // or a run already going on, come back as text and are logged and shown like failures.
    if (!message) return;
    logging::target("velmora_tray")->warn("Update install failed: {}", *message);
    ctx.shell.message_box(tray_failure_text(*message, ctx.settings));
}

}  // namespace velmora::updater
