// Where operations record their telemetry events ("tray_started" ok,
// "write_reg" ok_via_uac, ...). The program's recorder honours the switch and
// posts each event by a task of its own; tests record into a list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::telemetry {

class Recorder {
public:
    virtual ~Recorder() = default;
    // Never blocks on the network and never fails the caller.
    virtual void track(std::string_view event_type, std::string_view status,
                       std::optional<std::string> error = std::nullopt) = 0;
};

}  // namespace velmora::telemetry
