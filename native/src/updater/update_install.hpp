// The update install: after the user confirms, downloads the pending
// update's installer into the temporary folder (progress in the tray item,
// desktop notifications and the page's progress bar), checks its MD5 against
// the manifest and opens it elevated. The installer replaces and restarts the
// program; nothing here ends it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "common/record.hpp"

namespace velmora::updater {

// The payload of "update-download-progress".
struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;  // the answer's content length, 0 when unknown
    std::uint64_t percent = 0;
};

}  // namespace velmora::updater

template <>
struct velmora::json::Record<velmora::updater::DownloadProgress> {
    using T = velmora::updater::DownloadProgress;
    static constexpr const char* name = "DownloadProgress";
    static constexpr auto fields = std::tuple{json::required("downloaded", &T::downloaded),
                                              json::required("total", &T::total), json::required("percent", &T::percent)};
};

namespace velmora::updater {

// The download's progress rule: after each chunk, a report when the
// percentage is 100 or has grown by at least 5 since the last report; none
// at all when the total is unknown.
class ProgressTracker {
public:
    explicit ProgressTracker(std::uint64_t total) { state_.total = total; }
    // The first report (0 of total, 0 %).
    const DownloadProgress& start() const { return state_; }
    std::optional<DownloadProgress> add(std::uint64_t chunk_size);

private:
    DownloadProgress state_;
    std::uint64_t last_reported_ = 0;
};

inline constexpr const char* INSTALLER_FILE_NAME = "velmora-setup-update.exe";

// <temp>/velmora-setup-update.exe
std::filesystem::path installer_path(const platform::Host& host);

// The confirmation question's title and text for a version.
std::string confirm_title(const std::string& version);
std::string confirm_text(const std::string& version);

// The download step of an install: streams the installer at `url` into
// `target` (created or truncated), reporting progress in the tray item and
// to the page, and hands it to the disk. The first failing step's text:
// "client build: ", "http: ", "status: ", "create <path>: ", "write: ",
// "body: ", "sync: ".
Status download_installer(commands::Context& ctx, const std::string& url, const std::string& version,
                          const std::filesystem::path& target);

// Looks up the tray's update item and sets its title; failures are ignored.
void set_update_item_title(commands::Context& ctx, const std::string& title);

// Runs one install. Nothing: nothing to tell (declined, or the installer was
// started). A text: the failure or refusal to show the user.
std::optional<std::string> install_update(commands::Context& ctx);

// Page command updater_install: the text, or null; never rejects.
Result<Json> updater_install(commands::Context& ctx, const commands::Args& args);

// The tray item's task: runs the install and tells the user about a failure
// in the log and a message box.
void tray_update_now(commands::Context& ctx);

// The message box text after a failed install from the tray.
std::string tray_failure_text(const std::string& message, const Settings& settings);

}  // namespace velmora::updater
