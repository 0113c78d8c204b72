// The roots the HTTPS client trusts are exactly the built-in set. This
// program links its own builtin_root_certificates() ahead of the library's
// (the public bundle's object is then never taken from its archive), so a
// test decides what is built in: a throw-away authority's certificate.
#include <gtest/gtest.h>

#include <string>

#include "common/http.hpp"
#include "support/test_tls.hpp"

namespace velmora {
namespace testing {
namespace {
std::string built_in;  // what the client trusts in this program
}  // namespace
}  // namespace testing

namespace http {
std::string_view builtin_root_certificates() { return testing::built_in; }
}  // namespace http

namespace testing {
namespace {

Result<http::Response> fetch(const std::string& url) {
    auto client = http::Client::build({std::chrono::seconds(60), std::chrono::seconds(30), http::Proxy::None});
    if (!client.ok()) return err(client.error());
    return client->send(http::Request("GET", url));
}

TEST(BuiltinRootsSeam, AServerOfABuiltInAuthorityIsTrusted) {
    TestAuthority authority;
    TlsServer server(authority);
    built_in = authority.pem();
    auto answer = fetch(server.url("/hello"));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "hello");
}

TEST(BuiltinRootsSeam, TheSameServerIsRefusedWhenItsAuthorityIsNotBuiltIn) {
    TestAuthority authority;
    TestAuthority other("Velmora other throw-away test CA");
    TlsServer server(authority);
    built_in = other.pem();
    auto answer = fetch(server.url("/hello"));
    ASSERT_FALSE(answer.ok()) << "answered with status " << answer->status;
    EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace testing
}  // namespace velmora
