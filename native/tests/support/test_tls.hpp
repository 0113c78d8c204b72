// A throw-away certificate authority and an HTTPS server on loopback whose
// certificate it signed, for the tests of what the HTTPS client trusts.
// Keys and certificates are made fresh in memory (OpenSSL) for each use.
#pragma once

// cpp-httplib with its TLS server (Debian's build, CPPHTTPLIB_OPENSSL_SUPPORT
// set by its pkg-config flags).
#include <httplib.h>
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "the test HTTPS server needs cpp-httplib with OpenSSL support"
#endif

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::testing {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

inline Key new_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) throw std::runtime_error("could not make a test key");
    return key;
}

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || !X509_add_ext(cert, ext, -1)) throw std::runtime_error("could not add a certificate extension");
    X509_EXTENSION_free(ext);
}

// A certificate for `subject_key` named `common_name`, signed by `issuer`
// (itself when null): valid from a day ago for a year.
inline Cert new_cert(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                     bool authority, long serial) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400L);
    X509_set_pubkey(cert.get(), subject_key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(cert.get(), issuer_key ? issuer_key : subject_key, EVP_sha256()))
        throw std::runtime_error("could not sign a test certificate");
    return cert;
}

inline std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

// A certificate authority of its own, which no system trusts.
struct TestAuthority {
    Key key = new_key();
    Cert cert;
    explicit TestAuthority(const char* name = "Velmora throw-away test CA")
        : cert(new_cert(key.get(), name, nullptr, nullptr, true, 1)) {}
    std::string pem() const { return pem_of(cert.get()); }
};

// An HTTPS server on 127.0.0.1 (a free port) answering GET /hello with
// "hello", its certificate (for 127.0.0.1) signed by `authority`.
class TlsServer {
public:
    explicit TlsServer(const TestAuthority& authority)
        : key_(new_key()), cert_(new_cert(key_.get(), "127.0.0.1", authority.cert.get(), authority.key.get(), false, 2)),
          server_(cert_.get(), key_.get()) {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0 || !server_.is_valid()) throw std::runtime_error("the test HTTPS server could not start");
        // The socket listens from here; connections wait until the loop
        // takes them.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TlsServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    Key key_;
    Cert cert_;
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace velmora::testing
