// The account tab's entries of the command table: where each runs and what
// arguments it reads.
#include <gtest/gtest.h>

#include <sstream>

#include "commands/dispatcher.hpp"

namespace velmora::testing {
namespace {

using namespace commands;

// Turns a command's kind and arguments into one line of text, which the test compares with the
// expected shape of each listed command. A question mark marks an optional argument, and arguments
// appear in table order, so reordering them fails the test too. Commands outside the list are not
// checked.
std::string describe(const CommandSpec& spec) {
    std::ostringstream out;
    out << (spec.kind == Kind::Sync ? "sync" : "async");
    for (const auto& a : spec.args) {
        // Indexed by the enum's numeric value, so the order of these names has to follow the order
        // of the argument types.
        static const char* types[] = {"text", "bool", "u32", "i64", "record"};
        out << " " << a.key << ":" << types[static_cast<int>(a.type)] << (a.optional ? "?" : "");
    }
    return out.str();
}

TEST(AccountCommandTable, KindsAndArguments) {
    const std::pair<const char*, const char*> expected[] = {
        {"account_status", "async"},
        {"account_has_used_trial", "async"},
        {"account_apikeys", "async"},
        {"account_switch_to_my_key", "async"},
        {"account_plans", "async"},
        {"account_create_payment", "async planId:text paymentMethod:text isUpgrade:bool?"},
        {"account_payment_status", "async orderId:text"},
        {"account_usage_logs", "async days:u32 pageSize:u32?"},
        {"account_usage_daily", "async days:u32"},
        {"account_payment_history", "async"},
    };
    for (const auto& [name, shape] : expected) {
        const CommandSpec* found = nullptr;
        for (const auto& spec : command_table())
            if (std::string_view(spec.name) == name) found = &spec;
        // Stops here when the command is absent, before the pointer is dereferenced below.
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(describe(*found), shape) << name;
    }
}

}  // namespace
}  // namespace velmora::testing
