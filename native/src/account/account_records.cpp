#include "account/account_records.hpp"

#include <string_view>
#include <utility>

namespace velmora::account {

bool read_value(const Json& v, PaymentOrder& out, json::ReadFailure& f) {
    if (!v.is_object()) return json::read_value<PaymentOrder>(v, out, f);
    // The second names are read as the first; a field given under both
    // names then shows up twice and fails as a duplicate. Entries are copied
    // one by one so that a repeated key stays repeated.
    Json renamed = Json::object();
    auto& entries = static_cast<std::vector<std::pair<const std::string, Json>>&>(renamed.get_ref<Json::object_t&>());
    for (const auto& [key, value] : v.items()) {
        std::string name = key;
        if (name == "order_no") name = "order_id";
        else if (name == "qr_code_url") name = "qr_code";
        entries.emplace_back(std::move(name), value);
    }
    return json::read_value<PaymentOrder>(renamed, out, f);
}

}  // namespace velmora::account
