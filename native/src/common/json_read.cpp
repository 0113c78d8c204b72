/*
 * Checks and converts JSON values, parses and writes JSON text, and reports failures as error
 * texts. The typed readers test the value's kind before fetching it and word their refusals
 * through the same two helpers, so one wording serves them all. Parsing and writing turn the
 * library's exceptions into errors, with the message cleaned on the way. No state is shared
 * between calls.
 */
#include "common/json_read.hpp"

#include <limits>
#include <vector>

#include "common/text.hpp"

namespace velmora::json {

std::string unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        // Written by the library, so a number that is not finite appears as `null`.
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        // dump adds the quotes and escapes. Its replace mode matters here: the default mode throws
        // on invalid UTF-8, and building an error message would then fail itself.
        case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::object: return "map";
        case Json::value_t::array: return "sequence";
        default: return "value";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

Result<std::string> read_string(const Json& v) {
    if (!v.is_string()) return err(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

namespace {

// The stored kind decides the branch: the library parses 5 as unsigned and -5 as signed, while
// code can also store a positive number as signed. Out of range is "invalid value", another kind
// is "invalid type". For u32, 4294967296 gives "invalid value: integer `4294967296`, expected
// u32", and 1.0 is refused as a floating point.
template <class T>
Result<T> read_integer(const Json& v, std::string_view name) {
    const std::string expected(name);
    // This test must come first: is_number_integer() is also true for unsigned values, and reading
    // one above the signed maximum as int64 would turn it negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return err("invalid value: " + unexpected(v) + ", expected " + expected);
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // The upper bound is compared as unsigned so that it also works for u64. Without the i > 0
        // test, -1 would become 18446744073709551615 in that cast and be refused even for i32.
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return err("invalid value: " + unexpected(v) + ", expected " + expected);
        return static_cast<T>(i);
    }
    return err(invalid_type(v, expected));
}

}  // namespace

Result<std::uint32_t> read_u32(const Json& v) { return read_integer<std::uint32_t>(v, "u32"); }
Result<std::int32_t> read_i32(const Json& v) { return read_integer<std::int32_t>(v, "i32"); }
Result<std::int64_t> read_i64(const Json& v) { return read_integer<std::int64_t>(v, "i64"); }
Result<std::uint64_t> read_u64(const Json& v) { return read_integer<std::uint64_t>(v, "u64"); }

Result<double> read_f64(const Json& v) {
    // Integers pass too: 3 is read as 3.0, and one beyond 2^53 may be rounded.
    if (!v.is_number()) return err(invalid_type(v, "f64"));
    return v.get<double>();
}

Result<Json> parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return err(library_message(e));
    }
}

std::string too_deep_message() {
    return "recursion limit exceeded: more than " + std::to_string(MAX_NESTING) + " nested arrays or objects";
}

namespace {

// The library's own value builder, stopped at the first array or object
// that would nest deeper than MAX_NESTING.
class BoundedBuilder final : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    // With exceptions off, the base reports a parse error by returning false, so the text has to
    // be kept in `error` for parse_bounded.
    explicit BoundedBuilder(Json& root) : Base(root, /*allow_exceptions=*/false) {}
    std::string error;

    // Depth is checked before the base builds anything. The base's methods are not virtual: these
    // hide them, which works because the parser is a template over the builder's own type.
    bool start_object(std::size_t len) { return enter() && Base::start_object(len); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t len) { return enter() && Base::start_array(len); }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
        error = library_message(ex);
        return Base::parse_error(position, token, ex);
    }

private:
    // depth_ counts the containers now open. The 128th still enters at depth 127; the 129th finds
    // 128 and is refused, and the false return ends the parse.
    bool enter() {
        if (depth_ >= MAX_NESTING) {
            error = too_deep_message();
            return false;
        }
        ++depth_;
        return true;
    }
    std::size_t depth_ = 0;
};

}  // namespace

Result<Json> parse_bounded(std::string_view text) {
    Json root;
    BoundedBuilder builder(root);
    bool ok = false;
    try {
        // The last argument demands the end of the text after the value, so "1 2" is an error.
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const Json::exception& e) {
        return err(library_message(e));
    }
    if (!ok) return err(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    return root;
}

Result<std::string> dump(const Json& v) {
    try {
        return v.dump();
    } catch (const Json::exception& e) {
        return err(library_message(e));
    }
}

std::string library_message(const std::exception& e) {
    std::string_view text = e.what();
    // "[json.exception.<kind>.<number>] <message>"
    if (text.starts_with("[json.exception.")) {
        // "[json.exception.type_error.302] type must be string" becomes "type must be string"; a
        // text lacking the closing "] " stays whole.
        const auto close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return decode_utf8_lossy(text);
}

void make_valid_utf8(Json& value) {
    // Pointers to values still to be visited take the place of recursion, so depth costs heap
    // memory and not stack.
    std::vector<Json*> todo{&value};
    while (!todo.empty()) {
        Json& v = *todo.back();
        todo.pop_back();
        if (v.is_string()) {
            auto& s = v.get_ref<std::string&>();
            if (!is_valid_utf8(s)) s = decode_utf8_lossy(s);
            continue;
        }
        if (v.is_object()) {
            bool keys_valid = true;
            for (auto it = v.begin(); it != v.end() && keys_valid; ++it) keys_valid = is_valid_utf8(it.key());
            if (!keys_valid) {
                // Keys cannot change in place: the object is built anew in
                // the same order (two keys that become equal keep the first).
                Json rebuilt = Json::object();
                for (auto& [key, item] : v.get_ref<Json::object_t&>())
                    rebuilt.emplace(decode_utf8_lossy(key), std::move(item));
                v = std::move(rebuilt);
            }
        }
        // Children are queued only after a possible rebuild; pointers taken earlier would refer to
        // the object that was just replaced.
        if (v.is_structured())
            for (auto& item : v) todo.push_back(&item);
    }
}

}  // namespace velmora::json
