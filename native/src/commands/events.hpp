// Named events broadcast from native code to the page.
#pragma once

#include <string>

#include "common/json.hpp"

namespace velmora::commands {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends the event to every window. May be called from any thread; a
    // failed broadcast is not reported to the sender.
    virtual void emit(const std::string& name, const Json& payload) = 0;
};

}  // namespace velmora::commands
