// The strict record reader and writer, on the sign-in records.
#include <gtest/gtest.h>

#include "account/account_records.hpp"
#include "account/records.hpp"
#include "common/json_read.hpp"
#include "common/record.hpp"

namespace velmora::testing {
namespace {

using account::TokenResponse;
using account::UserInfo;

// A complete object, because the tests splice it into larger texts as the value of "user". One
// amount is a string and the other a number, so both kinds pass through the fields that keep their
// JSON value.
constexpr const char* kUser =
    R"({"id":"u-1","username":"a@b.c","email":"a@b.c","activation_status":"activated","balance_usd":"1.50","total_spent":0})";

TEST(RecordReader, ReadsEveryFieldAndIgnoresUnknownKeys) {
    auto r = json::read_text<TokenResponse>(std::string(R"({"extra":{"deep":[1,2]},"access_token":"t","user":)") + kUser +
                                           R"(,"token_type":"bearer","extra2":null})");
    // ASSERT, not EXPECT: the lines below reach into the result, which holds no record when
    // reading failed.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->access_token, "t");
    EXPECT_EQ(r->token_type, "bearer");
    EXPECT_EQ(r->user.id, "u-1");
    EXPECT_EQ(r->user.email, "a@b.c");
    // The amount keeps its JSON type: the string "1.50" is not turned into a number.
    EXPECT_EQ(r->user.balance_usd, Json("1.50"));
    EXPECT_EQ(r->user.total_spent, Json(0));
}

// For the two amounts, absent and null end up the same, a JSON null. For activation_status they
// differ: absent gives an empty string, while null is refused, as the NullForDefaulted case shows.
TEST(RecordReader, AbsentAndNullFollowEachFieldsRule) {
    // Optional: absent or null gives none. Defaulted: absent gives the default.
    auto r = json::read_text<UserInfo>(R"({"id":"u","username":"n","email":null,"balance_usd":null})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->email, std::nullopt);
    EXPECT_EQ(r->activation_status, "");
    EXPECT_TRUE(r->balance_usd.is_null());
    EXPECT_TRUE(r->total_spent.is_null());
    auto t = json::read_text<TokenResponse>(std::string(R"({"access_token":"t","user":)") + kUser + "}");
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->token_type, std::nullopt);
}

// The message is compared as a whole, so a change to the reader's wording or to the path after
// "at" has to be made here too.
struct Bad {
    const char* name;
    std::string text;
    std::string message;
};

void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }

class RecordReaderRefuses : public ::testing::TestWithParam<Bad> {};

TEST_P(RecordReaderRefuses, WithAMessageNamingTheCause) {
    auto r = json::read_text<TokenResponse>(GetParam().text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), GetParam().message);
}

// For a missing or repeated key the path names the record concerned, for a wrong value the field
// itself; at the top level a missing or repeated key has no path. In NullForRequired the empty
// user lacks its id as well, but the access_token error is the one reported. The names become test
// names, so they must be unique and use letters and digits without blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordReaderRefuses,
    ::testing::Values(
        Bad{"MissingRequired", std::string(R"({"user":)") + kUser + "}", "missing field `access_token`"},
        Bad{"MissingNestedRequired", R"({"access_token":"t","user":{"username":"n"}})", "missing field `id` at `user`"},
        Bad{"NullForDefaulted", R"({"access_token":"t","user":{"id":"u","username":"n","activation_status":null}})",
            "invalid type: null, expected a string at `user.activation_status`"},
        Bad{"NullForRequired", R"({"access_token":null,"user":{}})",
            "invalid type: null, expected a string at `access_token`"},
        Bad{"WrongTypeInOptional", std::string(R"({"access_token":"t","token_type":7,"user":)") + kUser + "}",
            "invalid type: integer `7`, expected a string at `token_type`"},
        Bad{"DuplicateKnownKey", R"({"access_token":"t","user":{"id":"u","username":"n","id":"v"}})",
            "duplicate field `id` at `user`"},
        Bad{"DuplicateTopLevelKey", std::string(R"({"access_token":"a","access_token":"b","user":)") + kUser + "}",
            "duplicate field `access_token`"},
        Bad{"EmptyArray", "[]", "invalid length 0, expected struct TokenResponse with 3 elements"},
        Bad{"LongArray", R"(["t",null,["u","n"],4])", "invalid length 4, expected struct TokenResponse with 3 elements"},
        Bad{"NotARecord", R"("text")", "invalid type: string \"text\", expected struct TokenResponse"},
        Bad{"NestedNotARecord", R"({"access_token":"t","user":true})",
            "invalid type: boolean `true`, expected struct UserInfo at `user`"}),
    [](const auto& info) { return std::string(info.param.name); });

// Repeats are refused only for keys the record declares; "x" is not one of them.
TEST(RecordReader, DuplicateUnknownKeysAreIgnored) {
    auto r = json::read_text<UserInfo>(R"({"id":"u","username":"n","x":1,"x":2})");
    EXPECT_TRUE(r.ok()) << r.error();
}

// Position alone assigns the values, so 5 lands in balance_usd, the fifth field, and reordering a
// record's fields changes what an array means. An array may stop early if the fields left over can
// be absent: five of six values pass, but "u" alone lacks the required username.
TEST(RecordReader, ReadsTheArrayFormInDeclaredOrder) {
    auto r = json::read_text<TokenResponse>(R"(["t","bearer",["u","n",null,"activated",5]])");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->access_token, "t");
    EXPECT_EQ(r->user.username, "n");
    EXPECT_EQ(r->user.activation_status, "activated");
    EXPECT_EQ(r->user.balance_usd, Json(5));
    EXPECT_TRUE(r->user.total_spent.is_null());  // defaulted field past the end
    auto short_user = json::read_text<UserInfo>(R"(["u"])");
    ASSERT_FALSE(short_user.ok());
    EXPECT_EQ(short_user.error(), "invalid length 1, expected struct UserInfo with 6 elements");
}

// The text must be exactly one value. Only white space may surround it, which the last line
// checks.
TEST(RecordReader, RefusesTextAfterTheValueAndBrokenJson) {
    EXPECT_FALSE(json::read_text<UserInfo>(R"({"id":"u","username":"n"} x)").ok());
    EXPECT_FALSE(json::read_text<UserInfo>(R"({"id":"u","username":"n"}{})").ok());
    EXPECT_FALSE(json::read_text<UserInfo>(R"({"id":"u",)").ok());
    EXPECT_FALSE(json::read_text<UserInfo>("").ok());
    EXPECT_TRUE(json::read_text<UserInfo>(" \n{\"id\":\"u\",\"username\":\"n\"}\r\n ").ok());
}

// Every declared field is written, even when unset, so the output has the same keys whatever was
// filled in.
TEST(RecordWriter, KeepsDeclaredOrderWithAbsentOptionalsAsNull) {
    UserInfo u;
    u.id = "u";
    u.username = "n";
    u.balance_usd = "2.00";
    EXPECT_EQ(json::write(u).dump(),
              R"({"id":"u","username":"n","email":null,"activation_status":"","balance_usd":"2.00","total_spent":null})");
    // Read from any key order, written in declared order.
    auto back = json::read_as_json<UserInfo>(Json::parse(R"({"total_spent":1,"username":"n","id":"u"})"));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->dump(),
              R"({"id":"u","username":"n","email":null,"activation_status":"","balance_usd":null,"total_spent":1})");
}

// Unlike parse_bounded, which merges repeated keys, this parse leaves them visible, at the top
// level and inside nested objects.
TEST(ParseKeepingDuplicates, KeepsBothEntriesInDocumentOrder) {
    auto v = json::parse_keeping_duplicates(R"({"a":1,"b":[{"c":1,"c":2}],"a":3})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->dump(), R"({"a":1,"b":[{"c":1,"c":2}],"a":3})");
    // Counts entries, not distinct keys: the inner object has "c" twice.
    EXPECT_EQ((*v)["b"][0].size(), 2u);
}

// An answer nested far deeper than any record is refused while it is
// parsed: reading, copying or writing such a value recursed once per level,
// and a body of a few hundred kilobytes overflowed the stack and ended the
// program.
TEST(RecordReader, ADeeplyNestedAnswerIsRefusedNotACrash) {
    // The brackets are balanced, so the text is valid JSON and its depth is the only reason to
    // refuse it.
    const std::string levels(200000, '[');
    const std::string closes(200000, ']');
    // An unknown key of a payment order (every value is copied on reading).
    auto order = json::read_text<account::PaymentOrder>(R"({"order_id":"o","junk":)" + levels + closes + "}");
    ASSERT_FALSE(order.ok());
    EXPECT_EQ(order.error(), "recursion limit exceeded: more than 128 nested arrays or objects");
    // A value kept as received.
    auto user = json::read_text<UserInfo>(R"({"id":"u","username":"n","balance_usd":)" + levels + closes + "}");
    ASSERT_FALSE(user.ok());
    // The same refusal applies whether the deep value sits under an ignored key or in a field that
    // is kept.
    EXPECT_EQ(user.error(), order.error());
}

TEST(RecordReader, NestingUpToTheLimitIsRead) {
    constexpr std::size_t kMaxNesting = 128;
    // The record's own object is the first level, hence one array fewer than asked for: 128 levels
    // are the object and 127 arrays.
    auto nested = [](std::size_t levels) {
        return std::string(R"({"id":"u","username":"n","balance_usd":)") + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    auto deepest = json::read_text<UserInfo>(nested(kMaxNesting));
    ASSERT_TRUE(deepest.ok()) << deepest.error();
    EXPECT_EQ(json::write(*deepest)["balance_usd"].dump(),
              std::string(kMaxNesting - 1, '[') + std::string(kMaxNesting - 1, ']'));
    EXPECT_FALSE(json::read_text<UserInfo>(nested(kMaxNesting + 1)).ok());
}

// The bounded parse reads like the library's own parser (a repeated key
// keeps its first place and last value) up to json::MAX_NESTING levels.
TEST(ParseBounded, ReadsLikeTheLibraryUpToTheLimit) {
    EXPECT_EQ(json::parse_bounded(R"( {"a":1,"b":[true,null],"a":2} )")->dump(), R"({"a":2,"b":[true,null]})");
    // No object surrounds these arrays, so 128 brackets are exactly 128 levels.
    const std::string at_limit = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(json::parse_bounded(at_limit)->dump(), at_limit);
    const std::string deeper = std::string(129, '[') + std::string(129, ']');
    EXPECT_EQ(json::parse_bounded(deeper).error(), "recursion limit exceeded: more than 128 nested arrays or objects");
    // This text is never closed. Getting the depth message instead of a syntax error shows that
    // parsing stops at the limit and does not run on to the end.
    EXPECT_EQ(json::parse_bounded("{\"a\":" + std::string(200000, '[')).error(), json::too_deep_message());
    EXPECT_FALSE(json::parse_bounded("[1] 2").ok());
    EXPECT_FALSE(json::parse_bounded("").ok());
}

// The library's messages reach callers without its internal tag and as
// valid UTF-8, also when they quote the bytes they refused.
TEST(LibraryMessages, HaveNoTagAndNoInvalidBytes) {
    // 0xD5 opens a two-byte sequence, but 0xC5 cannot continue one.
    const auto refused = json::parse("{\"id\":\"\xD5\xC5\"}");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().find("[json.exception"), std::string::npos) << refused.error();
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message.
    EXPECT_EQ(refused.error().rfind("parse error at line 1, column ", 0), 0u) << refused.error();
    // These three bytes encode U+FFFD, the replacement character, which stands in for the refused
    // bytes.
    EXPECT_NE(refused.error().find("\xEF\xBF\xBD"), std::string::npos) << refused.error();
    const auto record = json::read_text<UserInfo>("{\"id\":\"\xD5\xC5\"}");
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(record.error(), refused.error());
    // A Json string can hold invalid bytes; they are noticed on writing, and json::dump then
    // returns an error.
    const auto unwritable = json::dump(Json("\xB2"));
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error(), "invalid UTF-8 byte at index 0: 0xB2");
}

// The bad bytes are assigned afterwards because the parser would refuse them.
TEST(MakeValidUtf8, ReplacesInvalidSequencesInStringsAndKeys) {
    Json v = Json::parse(R"({"a":"ok","b":["x",1,{"c":"y"}]})");
    v["b"][2]["c"] = "\xC3";
    // The first three bytes are one valid character and stay; only 0xFF is replaced.
    v["b"][0] = "\xE5\xBC\xA0\xFF";
    // 0xA0 may not follow 0xED, so each of the three bytes is replaced separately and the value
    // becomes three replacement characters.
    v["k\xFE"] = "\xED\xA0\x80";  // a surrogate's encoding is not UTF-8
    v["k\xFF"] = 2;                  // becomes the same key: the first stays
    json::make_valid_utf8(v);
    EXPECT_EQ(v.dump(), "{\"a\":\"ok\",\"b\":[\"\xE5\xBC\xA0\xEF\xBF\xBD\",1,{\"c\":\"\xEF\xBF\xBD\"}],"
                        "\"k\xEF\xBF\xBD\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    // Valid text is left as it is, and depth does not matter.
    Json deep = Json::array();
    Json* at = &deep;
    // Each step moves into the array just added. The pointer stays valid because no array gets a
    // second element, which could move the first.
    for (int i = 0; i < 100000; ++i) at = &at->emplace_back(Json::array());
    *at = "\xFF";
    // The repair must not recurse once per level, or 100000 levels could exhaust the stack. The
    // check below walks down in a loop for the same reason.
    json::make_valid_utf8(deep);
    const Json* inner = &deep;
    while (inner->is_array()) inner = &(*inner)[0];
    EXPECT_EQ(*inner, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora::testing
