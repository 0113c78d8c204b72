// The HTTPS client trusts the public root certificates built into the
// program and nothing else: not a certificate authority that the
// environment's trust variables name.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>

#include "common/http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"

namespace velmora::testing {
namespace {

std::size_t count_certificates(std::string_view pem, std::size_t& markers) {
    markers = 0;
    for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++markers;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    std::size_t parsed = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        ++parsed;
        X509_free(cert);
    }
    BIO_free(bio);
    return parsed;
}

TEST(BuiltinRoots, AreThePublicRootBundleWholeAndParsable) {
    const std::string_view pem = http::builtin_root_certificates();
    std::size_t markers = 0;
    const std::size_t parsed = count_certificates(pem, markers);
    EXPECT_GT(parsed, 100u) << "Debian's ca-certificates holds well over a hundred public roots";
    EXPECT_EQ(parsed, markers) << "every certificate of the bundle parses";
}

// Whatever the environment names as trusted (OpenSSL's SSL_CERT_FILE and
// SSL_CERT_DIR, curl's CURL_CA_BUNDLE), a server whose certificate authority
// is not among the built-in roots is refused.
TEST(BuiltinRoots, ARequestToAServerOfAnotherAuthorityIsRefusedWhateverTheEnvironmentTrusts) {
    TestAuthority authority;
    TlsServer server(authority);
    TempDir dir;
    const auto ca_file = dir.path() / "test-ca.pem";
    std::ofstream(ca_file) << authority.pem();
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    ::setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", ca_file.c_str(), 1);

    auto client = http::Client::build({std::chrono::seconds(60), std::chrono::seconds(30), http::Proxy::None});
    ASSERT_TRUE(client.ok()) << client.error();
    auto answer = client->send(http::Request("GET", server.url("/hello")));
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    ::unsetenv("CURL_CA_BUNDLE");
    ASSERT_FALSE(answer.ok()) << "answered with status " << answer->status;
    EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find(server.url("/hello")), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace velmora::testing
