#include "common/json_read.hpp"

#include <limits>

namespace velmora::json {

std::string unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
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

template <class T>
Result<T> read_integer(const Json& v, std::string_view name) {
    const std::string expected(name);
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return err("invalid value: " + unexpected(v) + ", expected " + expected);
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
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
    if (!v.is_number()) return err(invalid_type(v, "f64"));
    return v.get<double>();
}

Result<Json> parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return err(e.what());
    }
}

Result<std::string> dump(const Json& v) {
    try {
        return v.dump();
    } catch (const Json::exception& e) {
        return err(e.what());
    }
}

}  // namespace velmora::json
