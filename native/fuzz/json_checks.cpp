/*
 * Compares two JSON parsers on one text, using a walk for repeated keys and a walk for depth to
 * decide which differences are allowed.
 */
#include "json_checks.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::fuzz {

bool has_duplicate_keys(const Json& v) {
    if (v.is_object()) {
        // One set per object: {"a":{"a":1}} repeats nothing.
        std::set<std::string> keys;
        for (const auto& [key, value] : v.items()) {
            if (!keys.insert(key).second) return true;
            if (has_duplicate_keys(value)) return true;
        }
    } else if (v.is_array()) {
        for (const auto& item : v)
            if (has_duplicate_keys(item)) return true;
    }
    return false;
}

std::size_t nesting(const Json& root) {
    std::size_t deepest = 0;
    // Each value is paired with the number of containers around it; [[1]] gives 0, 1 and 2, so the
    // inner array makes the result 2.
    std::vector<std::pair<const Json*, std::size_t>> todo{{&root, 0}};
    while (!todo.empty()) {
        auto [v, depth] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& item : *v) todo.emplace_back(&item, depth + 1);
    }
    return deepest;
}

void check_parsers_agree(std::string_view text) {
    auto kept = json::parse_keeping_duplicates(text);
    auto plain = json::parse(text);
    // Must precede the comparison below, which would abort on this allowed difference.
    if (plain && !kept && nesting(*plain) > json::MAX_NESTING) return;  // refused for its depth only
    FUZZ_CHECK(kept.ok() == plain.ok());
    if (kept && !has_duplicate_keys(*kept)) FUZZ_CHECK(*kept == *plain);
}

}  // namespace velmora::fuzz
