// Starting and restarting Claude Desktop, which reads its gateway settings
// only when it starts.
#pragma once

#include "common/result.hpp"
#include "platform/host.hpp"
#include "telemetry/recorder.hpp"

namespace velmora::account {

inline constexpr const char* CLAUDE_APP_TARGET = "shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude";
inline constexpr const char* CLAUDE_IMAGE = "Claude.exe";

// Starts the packaged Claude Desktop through explorer.exe, not awaited.
// Records "claude_launched" ok or fail.
Status launch_claude_desktop(const platform::Host& host, telemetry::Recorder& telemetry);

// Ends every Claude.exe, waits half a second, launches it again.
Status restart_claude_desktop(const platform::Host& host, telemetry::Recorder& telemetry);

}  // namespace velmora::account
