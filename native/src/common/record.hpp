// Strict JSON records: every record the program reads from the web API, a
// file or the page is declared once as a plain struct plus a short field
// list, and read and written by the templates below.
//
//   struct UserInfo { std::string id; std::optional<std::string> email; };
//   template <> struct velmora::json::Record<UserInfo> {
//       static constexpr const char* name = "UserInfo";
//       static constexpr auto fields = std::tuple{
//           json::required("id", &UserInfo::id),
//           json::optional("email", &UserInfo::email)};
//   };
//
// Reading rules:
// - required: the key must be present;
// - optional (a std::optional member): absent or null gives none;
// - defaulted: absent gives the member's default (0, false, "", null for a
//   Json member); a present value must have the member's type, so null fails
//   unless the member is itself optional or a Json value;
// - a known key given twice in one object fails ("duplicate field `id`") —
//   this needs text parsed by parse_keeping_duplicates; unknown keys are
//   ignored;
// - a JSON array of the field values in declared order is read as the
//   record too (trailing non-required values may be left out, unless the
//   Record declares `static constexpr bool whole_array = true;`);
// - messages name the failing place ("missing field `id` at `user`") and a
//   record as "struct UserInfo".
// Writing gives an object with every field in declared order, absent
// optionals as null.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/json_read.hpp"
#include "common/result.hpp"

namespace velmora::json {

// Specialise for each record type: `name` and `fields` as above.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires {
    { Record<T>::name } -> std::convertible_to<const char*>;
    Record<T>::fields;
};

enum class Presence { Required, Optional, Defaulted };

template <class T, class M>
struct Field {
    const char* key;
    M T::*member;
    Presence presence;
};

template <class T, class M>
constexpr Field<T, M> required(const char* key, M T::*member) {
    return {key, member, Presence::Required};
}

template <class T, class M>
constexpr Field<T, std::optional<M>> optional(const char* key, std::optional<M> T::*member) {
    return {key, member, Presence::Optional};
}

template <class T, class M>
constexpr Field<T, M> defaulted(const char* key, M T::*member) {
    return {key, member, Presence::Defaulted};
}

// Parses text that holds exactly one JSON value (white space around it
// allowed) and keeps every key of every object in document order, also a key
// given twice, so that the record reader can refuse duplicates. Look-ups on
// such a value see the first occurrence.
Result<Json> parse_keeping_duplicates(std::string_view text);

// ---- reading ---------------------------------------------------------------

struct ReadFailure {
    std::string message;
    std::string path;  // "user.id", "[2].name"; empty at the top

    void enter_key(std::string_view key) {
        path = std::string(key) + (path.empty() || path.front() == '[' ? "" : ".") + path;
    }
    void enter_index(std::size_t i) { path = "[" + std::to_string(i) + "]" + (path.empty() || path.front() == '[' ? "" : ".") + path; }
    std::string text() const { return path.empty() ? message : message + " at `" + path + "`"; }
};

bool read_value(const Json& v, std::string& out, ReadFailure& f);
bool read_value(const Json& v, bool& out, ReadFailure& f);
bool read_value(const Json& v, std::uint32_t& out, ReadFailure& f);
bool read_value(const Json& v, std::int32_t& out, ReadFailure& f);
bool read_value(const Json& v, std::int64_t& out, ReadFailure& f);
bool read_value(const Json& v, std::uint64_t& out, ReadFailure& f);
bool read_value(const Json& v, double& out, ReadFailure& f);
bool read_value(const Json& v, Json& out, ReadFailure& f);

template <class T>
bool read_value(const Json& v, std::optional<T>& out, ReadFailure& f);
template <class T>
bool read_value(const Json& v, std::vector<T>& out, ReadFailure& f);
template <IsRecord T>
bool read_value(const Json& v, T& out, ReadFailure& f);

template <class T>
bool read_value(const Json& v, std::optional<T>& out, ReadFailure& f) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    T inner{};
    if (!read_value(v, inner, f)) return false;
    out = std::move(inner);
    return true;
}

template <class T>
bool read_value(const Json& v, std::vector<T>& out, ReadFailure& f) {
    if (!v.is_array()) {
        f.message = invalid_type(v, "a sequence");
        return false;
    }
    out.clear();
    out.reserve(v.size());
    std::size_t i = 0;
    for (const auto& item : v) {
        T element{};
        if (!read_value(item, element, f)) {
            f.enter_index(i);
            return false;
        }
        out.push_back(std::move(element));
        ++i;
    }
    return true;
}

namespace detail {

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... field) {
        std::size_t i = 0;
        (f(field, i++), ...);
    }, Record<T>::fields);
}

template <class T>
std::string invalid_length(std::size_t got) {
    return "invalid length " + std::to_string(got) + ", expected struct " + Record<T>::name + " with " +
           std::to_string(field_count<T>()) + " elements";
}

}  // namespace detail

template <IsRecord T>
bool read_value(const Json& v, T& out, ReadFailure& f) {
    constexpr std::size_t n = detail::field_count<T>();
    if (v.is_object()) {
        std::array<bool, n> seen{};
        for (const auto& [key, value] : v.items()) {
            bool ok = true;
            detail::for_each_field<T>([&](const auto& field, std::size_t i) {
                if (!ok || key != field.key) return;
                if (seen[i]) {
                    f.message = std::string("duplicate field `") + field.key + "`";
                    ok = false;
                    return;
                }
                seen[i] = true;
                if (!read_value(value, out.*(field.member), f)) {
                    f.enter_key(field.key);
                    ok = false;
                }
            });
            if (!ok) return false;
        }
        bool ok = true;
        detail::for_each_field<T>([&](const auto& field, std::size_t i) {
            if (!ok || seen[i]) return;
            if (field.presence == Presence::Required) {
                f.message = std::string("missing field `") + field.key + "`";
                ok = false;
            } else {
                out.*(field.member) = std::remove_cvref_t<decltype(out.*(field.member))>();
            }
        });
        return ok;
    }
    if (v.is_array()) {
        // A record may insist on every value in the array form.
        if constexpr (requires { Record<T>::whole_array; }) {
            if (v.size() != n) {
                f.message = detail::invalid_length<T>(v.size());
                return false;
            }
        }
        if (v.size() > n) {
            f.message = detail::invalid_length<T>(v.size());
            return false;
        }
        bool ok = true;
        detail::for_each_field<T>([&](const auto& field, std::size_t i) {
            if (!ok) return;
            if (i >= v.size()) {
                if (field.presence == Presence::Required) {
                    f.message = detail::invalid_length<T>(v.size());
                    ok = false;
                } else {
                    out.*(field.member) = std::remove_cvref_t<decltype(out.*(field.member))>();
                }
                return;
            }
            if (!read_value(v[i], out.*(field.member), f)) {
                f.enter_key(field.key);
                ok = false;
            }
        });
        return ok;
    }
    f.message = invalid_type(v, std::string("struct ") + Record<T>::name);
    return false;
}

// Reads a record (or any readable type) out of a parsed value.
template <class T>
Result<T> read(const Json& v) {
    T out{};
    ReadFailure f;
    if (!read_value(v, out, f)) return err(f.text());
    return out;
}

// Parses the text strictly (duplicates kept, trailing text refused) and
// reads it.
template <class T>
Result<T> read_text(std::string_view text) {
    auto parsed = parse_keeping_duplicates(text);
    if (!parsed) return err(parsed.error());
    return read<T>(*parsed);
}

// ---- writing ---------------------------------------------------------------

inline Json write_value(const std::string& v) { return v; }
inline Json write_value(bool v) { return v; }
inline Json write_value(std::uint32_t v) { return v; }
inline Json write_value(std::int32_t v) { return v; }
inline Json write_value(std::int64_t v) { return v; }
inline Json write_value(std::uint64_t v) { return v; }
inline Json write_value(double v) { return v; }
inline Json write_value(const Json& v) { return v; }

template <class T>
Json write_value(const std::optional<T>& v);
template <class T>
Json write_value(const std::vector<T>& v);
template <IsRecord T>
Json write_value(const T& v);

template <class T>
Json write_value(const std::optional<T>& v) {
    return v ? write_value(*v) : Json(nullptr);
}

template <class T>
Json write_value(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(write_value(item));
    return out;
}

template <IsRecord T>
Json write_value(const T& v) {
    Json out = Json::object();
    detail::for_each_field<T>([&](const auto& field, std::size_t) { out[field.key] = write_value(v.*(field.member)); });
    return out;
}

template <class T>
Json write(const T& v) {
    return write_value(v);
}

// A record argument of a page command: read by the record's rules, handed on
// as its written form (the dispatcher's RecordReader).
template <IsRecord T>
Result<Json> read_as_json(const Json& v) {
    auto r = read<T>(v);
    if (!r) return err(r.error());
    return write(*r);
}

}  // namespace velmora::json
