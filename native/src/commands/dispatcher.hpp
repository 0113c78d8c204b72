// The native end of the page's command calls. Each command is one entry of a
// table: its exact name, whether it runs on the event-loop thread (sync) or as
// a task of the async runtime (async), the page keys and types of its
// arguments, and its body.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace velmora::commands {

enum class Kind { Sync, Async };
enum class ArgType { Text, Bool, U32, I64, Record };

// Reads a record argument by its own rules; yields the record as JSON.
using RecordReader = Result<Json> (*)(const Json&);

struct ArgSpec {
    const char* key;  // the page's camelCase key
    ArgType type;
    bool optional = false;
    RecordReader record = nullptr;  // for ArgType::Record
};

// Arguments after reading: every required one present with its type.
class Args {
public:
    explicit Args(Json values) : values_(std::move(values)) {}
    std::string text(const char* key) const { return values_.at(key).get<std::string>(); }
    bool boolean(const char* key) const { return values_.at(key).get<bool>(); }
    std::uint32_t u32(const char* key) const { return values_.at(key).get<std::uint32_t>(); }
    const Json& record(const char* key) const { return values_.at(key); }
    bool has(const char* key) const { return values_.contains(key); }
    std::optional<bool> opt_boolean(const char* key) const {
        return has(key) ? std::optional<bool>(boolean(key)) : std::nullopt;
    }
    std::optional<std::uint32_t> opt_u32(const char* key) const {
        return has(key) ? std::optional<std::uint32_t>(u32(key)) : std::nullopt;
    }
    std::optional<std::int64_t> opt_i64(const char* key) const {
        return has(key) ? std::optional<std::int64_t>(values_.at(key).get<std::int64_t>()) : std::nullopt;
    }

private:
    Json values_;
};

using Body = Result<Json> (*)(Context&, const Args&);

struct CommandSpec {
    const char* name;
    Kind kind;
    std::vector<ArgSpec> args;
    Body body;
};

// Called once with the command's answer: a JSON value or an error text,
// valid UTF-8 throughout (invalid sequences replaced by U+FFFD). For async
// commands it is called on a worker thread.
using Reply = std::function<void(Result<Json>)>;

// Reads the arguments of one command from the page's object.
Result<Args> read_args(const CommandSpec& spec, const Json& object);

class Dispatcher {
public:
    Dispatcher(Context& ctx, std::span<const CommandSpec> table) : ctx_(ctx), table_(table) {}

    // On the event-loop thread. Sync commands are answered before this
    // returns; async ones are spawned and answered by their task.
    void dispatch(std::string_view name, const Json& args, Reply reply);

    const CommandSpec* find(std::string_view name) const;

private:
    Context& ctx_;
    std::span<const CommandSpec> table_;
};

// Every command this build has a body for.
std::span<const CommandSpec> command_table();

}  // namespace velmora::commands
