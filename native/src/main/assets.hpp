// The page's files and the tray image, compiled into the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::shell {

struct EmbeddedFile {
    const char* path;  // "/index.html"
    const unsigned char* data;  // Brotli-compressed
    std::size_t size;
    std::size_t original_size;
};

// Ends with an entry whose path is null.
extern const EmbeddedFile kEmbeddedFiles[];

const EmbeddedFile* find_embedded(std::string_view path);

// Whether the path is one of the page's own files ("/index.html", "/app.js",
// "/style.css", "/vendor/qrcode.min.js", "/assets/qrcode-group.png"), the only
// ones served to the page.
bool is_page_file(std::string_view path);

// The file's bytes, decompressed; false when there is no such file.
bool embedded_bytes(std::string_view path, std::string& bytes);

// The content type for a file name, by its extension.
std::string_view mime_type(std::string_view path);

// The content security policy sent with every page file. api_base is the
// maker's API address; its origin may be reached from the page. The nonce is
// this run's: a host that adds an inline script of its own to the page (the
// development page host's bridge) gives it the nonce; with a nonce in
// script-src, no other inline script runs.
std::string content_security_policy(std::string_view api_base, std::string_view nonce);

// index.html with its nonce placeholder filled.
std::string fill_nonce(std::string html, std::string_view nonce);

inline constexpr std::string_view NONCE_PLACEHOLDER = "__VELMORA_SCRIPT_NONCE__";

}  // namespace velmora::shell
