#include "main/assets.hpp"

#include <brotli/decode.h>

namespace velmora::shell {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

const EmbeddedFile* find_embedded(std::string_view path) {
    for (const EmbeddedFile* f = kEmbeddedFiles; f->path; ++f)
        if (path == f->path) return f;
    return nullptr;
}

bool is_page_file(std::string_view path) {
    static constexpr std::string_view kServed[] = {"/index.html", "/app.js", "/style.css", "/vendor/qrcode.min.js",
                                                   "/assets/qrcode-group.png"};
    for (auto p : kServed)
        if (p == path) return true;
    return false;
}

bool embedded_bytes(std::string_view path, std::string& bytes) {
    const EmbeddedFile* f = find_embedded(path);
    if (!f) return false;
    bytes.resize(f->original_size);
    std::size_t decoded = bytes.size();
    if (BrotliDecoderDecompress(f->size, f->data, &decoded, reinterpret_cast<std::uint8_t*>(bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != f->original_size)
        return false;
    return true;
}

std::string_view mime_type(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
    if (ends_with(path, ".css")) return "text/css; charset=utf-8";
    if (ends_with(path, ".png")) return "image/png";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

std::string fill_nonce(std::string html, std::string_view nonce) {
    for (auto at = html.find(NONCE_PLACEHOLDER); at != std::string::npos; at = html.find(NONCE_PLACEHOLDER, at))
        html.replace(at, NONCE_PLACEHOLDER.size(), nonce);
    return html;
}

std::string content_security_policy(std::string_view api_base, std::string_view nonce) {
    // scheme://host[:port] of the API address
    std::string api_origin(api_base);
    if (auto scheme = api_origin.find("://"); scheme != std::string::npos) {
        if (auto slash = api_origin.find('/', scheme + 3); slash != std::string::npos) api_origin.resize(slash);
    }
    // The page holds the bridge with this run's key, so it runs no script
    // from another site and frames none: the human-verification service's
    // script, which the registration never used (it sends the empty token),
    // is not loaded, and its site is not in the policy.
    return "default-src 'self'; script-src 'self' 'unsafe-inline' 'nonce-" + std::string(nonce) +
           "'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self'; frame-src 'self'"
           "; connect-src 'self' " + api_origin;
}

}  // namespace velmora::shell
