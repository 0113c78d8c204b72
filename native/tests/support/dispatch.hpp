// A page command run through the dispatcher, its answer waited for.
#pragma once

#include <future>
#include <string_view>
#include <utility>

#include "commands/dispatcher.hpp"

namespace velmora::testing {

inline Result<Json> dispatch_and_wait(commands::Dispatcher& dispatcher, std::string_view name,
                                      const Json& args = Json::object()) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    dispatcher.dispatch(name, args, [&p](Result<Json> r) { p.set_value(std::move(r)); });
    return f.get();
}

}  // namespace velmora::testing
