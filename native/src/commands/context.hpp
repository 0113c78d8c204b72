// What command bodies and background tasks receive: the OS services, the
// built-in settings, the async runtime, the event broadcast and the managed
// state of the running application (the bot bridge's manager).
#pragma once

#include "commands/app_shell.hpp"
#include "commands/events.hpp"
#include "common/runtime.hpp"
#include "common/settings.hpp"
#include "feishu/manager.hpp"
#include "platform/host.hpp"
#include "telemetry/recorder.hpp"

namespace velmora::commands {

struct Context {
    platform::Host host;
    Settings settings;
    Runtime& runtime;
    EventSink& events;
    telemetry::Recorder& telemetry;
    AppShell& shell;
    // Managed state: the bot bridge, one per running application.
    feishu::FeishuManager feishu{};
};

}  // namespace velmora::commands
