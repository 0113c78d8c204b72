/*
 * Launches Claude Desktop by handing its app target to explorer.exe, and restarts it by killing
 * the running image first. A restart ends in the same launch, so its result and telemetry are
 * those of the launch.
 */
#include "account/claude_launch.hpp"

#include <chrono>
#include <thread>

namespace velmora::account {

Status launch_claude_desktop(const platform::Host& host, telemetry::Recorder& telemetry) {
    if (auto started = host.runner.start_detached("explorer.exe", {CLAUDE_APP_TARGET}); !started) {
        const std::string text = "启动 Claude Desktop 失败: " + started.error();
        telemetry.track("claude_launched", "fail", text);
        return err(text);
    }
    telemetry.track("claude_launched", "ok");
    return {};
}

Status restart_claude_desktop(const platform::Host& host, telemetry::Recorder& telemetry) {
    (void)host.runner.run("taskkill", {"/F", "/IM", CLAUDE_IMAGE});
    // The kill's result is ignored, since it also fails when nothing was running; the pause gives
    // ended processes time to go before the new start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return launch_claude_desktop(host, telemetry);
}

}  // namespace velmora::account
