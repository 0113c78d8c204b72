#include "commands/dispatcher.hpp"

#include "common/json_read.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"

namespace velmora::commands {
namespace {

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<Json> read_one(const ArgSpec& arg, const Json& v) {
    switch (arg.type) {
        case ArgType::Text: {
            auto r = json::read_string(v);
            if (!r) return err(r.error());
            return Json(*r);
        }
        case ArgType::Bool: {
            auto r = json::read_bool(v);
            if (!r) return err(r.error());
            return Json(*r);
        }
        case ArgType::U32: {
            auto r = json::read_u32(v);
            if (!r) return err(r.error());
            return Json(*r);
        }
        case ArgType::I64: {
            auto r = json::read_i64(v);
            if (!r) return err(r.error());
            return Json(*r);
        }
        case ArgType::Record: return arg.record(v);
    }
    return err("unknown argument type");
}

// Every answer the page receives is valid UTF-8, whatever a command built it
// from (a web API answer in another encoding, a reader's message quoting the
// bytes it refused): each invalid sequence in a value's strings and keys, or
// in an error text, becomes U+FFFD. The answer can then always be written as
// JSON text, so no command fails for its bytes.
Result<Json> for_page(Result<Json> answer) {
    if (!answer) return err(decode_utf8_lossy(answer.error()));
    json::make_valid_utf8(*answer);
    return answer;
}

// A command's answer, and the exception that escaped its body, if one did.
struct Outcome {
    Result<Json> answer;
    std::exception_ptr escaped;
};

Outcome run(Context& ctx, const CommandSpec& spec, const Json& object) {
    auto args = read_args(spec, object);
    if (!args) return {err(args.error()), nullptr};
    try {
        return {spec.body(ctx, *args), nullptr};
    } catch (...) {
        // The page still gets an answer; the caller reports the exception.
        auto escaped = std::current_exception();
        return {err("command " + std::string(spec.name) + " failed: " + exception_text(escaped)), escaped};
    }
}

}  // namespace

Result<Args> read_args(const CommandSpec& spec, const Json& object) {
    Json values = Json::object();
    for (const auto& arg : spec.args) {
        const Json* v = nullptr;
        if (object.is_object()) {
            auto it = object.find(arg.key);
            if (it != object.end()) v = &*it;
        }
        if (!v || (arg.optional && v->is_null())) {
            if (arg.optional) continue;
            return err(arg_error(arg.key, spec.name,
                                 "command " + std::string(spec.name) + " missing required key " + arg.key));
        }
        auto value = read_one(arg, *v);
        if (!value) return err(arg_error(arg.key, spec.name, value.error()));
        values[arg.key] = std::move(*value);
    }
    return Args(std::move(values));
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
    for (const auto& spec : table_)
        if (name == spec.name) return &spec;
    return nullptr;
}

void Dispatcher::dispatch(std::string_view name, const Json& args, Reply reply) {
    const CommandSpec* spec = find(name);
    if (!spec) {
        reply(for_page(err("command " + std::string(name) + " not found")));
        return;
    }
    if (spec->kind == Kind::Sync) {
        auto out = run(ctx_, *spec, args);
        reply(for_page(std::move(out.answer)));
        report_task_failure(out.escaped);
        return;
    }
    ctx_.runtime.spawn([this, spec, args, reply = std::move(reply)] {
        auto out = run(ctx_, *spec, args);
        reply(for_page(std::move(out.answer)));
        // Reported like an exception of any other task, after the answer.
        if (out.escaped) std::rethrow_exception(out.escaped);
    });
}

}  // namespace velmora::commands
