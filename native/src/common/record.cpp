#include "common/record.hpp"

namespace velmora::json {

namespace {

// Builds the value like the library's own DOM parser, except that a key
// given twice in one object is kept as a second entry instead of replacing
// the first.
class KeepingDuplicates final : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string error;

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool v) override { return add(Json(v)); }
    bool number_integer(number_integer_t v) override { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
    bool string(string_t& v) override { return add(Json(std::move(v))); }
    bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        if (too_deep()) return false;
        Json* obj = place(Json::object());
        open_.push_back(obj);
        return true;
    }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (too_deep()) return false;
        Json* arr = place(Json::array());
        open_.push_back(arr);
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = library_message(ex);
        return false;
    }

private:
    bool too_deep() {
        if (open_.size() < MAX_NESTING) return false;
        error = too_deep_message();
        return true;
    }

    bool add(Json v) {
        place(std::move(v));
        return true;
    }

    // Puts the value where the document says and returns where it now lives.
    // The pointers on the stack stay valid: a container only grows while it is
    // the innermost open one.
    Json* place(Json v) {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* parent = open_.back();
        if (parent->is_array()) {
            auto& items = parent->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        // ordered_map is a vector of pairs: appending directly keeps a
        // repeated key as an entry of its own.
        auto& entries = static_cast<std::vector<std::pair<const std::string, Json>>&>(parent->get_ref<Json::object_t&>());
        entries.emplace_back(std::move(key_), std::move(v));
        key_.clear();
        return &entries.back().second;
    }

    std::vector<Json*> open_;
    std::string key_;
};

}  // namespace

Result<Json> parse_keeping_duplicates(std::string_view text) {
    KeepingDuplicates handler;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json, true);
    } catch (const Json::exception& e) {
        return err(library_message(e));
    }
    if (!ok) return err(handler.error.empty() ? std::string("invalid JSON") : handler.error);
    return std::move(handler.root);
}

bool read_value(const Json& v, std::string& out, ReadFailure& f) {
    if (!v.is_string()) {
        f.message = invalid_type(v, "a string");
        return false;
    }
    out = v.get<std::string>();
    return true;
}

namespace {

template <class T>
bool take(Result<T> r, T& out, ReadFailure& f) {
    if (!r) {
        f.message = r.error();
        return false;
    }
    out = *r;
    return true;
}

}  // namespace

bool read_value(const Json& v, bool& out, ReadFailure& f) { return take(read_bool(v), out, f); }
bool read_value(const Json& v, std::uint32_t& out, ReadFailure& f) { return take(read_u32(v), out, f); }
bool read_value(const Json& v, std::int32_t& out, ReadFailure& f) { return take(read_i32(v), out, f); }
bool read_value(const Json& v, std::int64_t& out, ReadFailure& f) { return take(read_i64(v), out, f); }
bool read_value(const Json& v, std::uint64_t& out, ReadFailure& f) { return take(read_u64(v), out, f); }
bool read_value(const Json& v, double& out, ReadFailure& f) { return take(read_f64(v), out, f); }

bool read_value(const Json& v, Json& out, ReadFailure&) {
    out = v;
    return true;
}

}  // namespace velmora::json
