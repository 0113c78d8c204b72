// The one HTTPS client wrapper (libcurl) that every web call uses. Each call
// site builds a client with its own settings (time-outs, proxy use), sends
// one request and drops the client; nothing is shared between requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmora::http {

enum class Proxy {
    System,  // the system's proxy settings: on Windows the user's Internet settings,
             // on Linux the usual *_proxy variables
    None,    // always direct, whatever the system says
};

struct ClientOptions {
    std::chrono::milliseconds timeout{0};          // the whole exchange; 0: no limit
    std::chrono::milliseconds connect_timeout{0};  // 0: bounded by `timeout` only
    Proxy proxy = Proxy::None;
};

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;  // its value never appears in diagnostic text
};

// One part of a multipart/form-data body: a text field, or a file with its
// file name and content type.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

struct Request {
    std::string method;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    // Sent as multipart/form-data (with a random boundary) instead of `body`,
    // parts in this order.
    std::optional<std::vector<FormPart>> form;

    Request(std::string method_, std::string url_) : method(std::move(method_)), url(std::move(url_)) {}
    Request& header(std::string name, std::string value, bool sensitive = false) {
        headers.push_back({std::move(name), std::move(value), sensitive});
        return *this;
    }
    // A compact JSON text sent with the content type application/json.
    Request& json_body(std::string text) {
        header("Content-Type", "application/json");
        body = std::move(text);
        return *this;
    }
    Request& text_part(std::string name, std::string value) {
        if (!form) form.emplace();
        form->push_back({std::move(name), std::move(value), std::nullopt, std::nullopt});
        return *this;
    }
    Request& file_part(std::string name, std::string bytes, std::string file_name, std::string content_type) {
        if (!form) form.emplace();
        form->push_back({std::move(name), std::move(bytes), std::move(file_name), std::move(content_type)});
        return *this;
    }
    // Method, address and headers, sensitive values replaced by "(hidden)".
    std::string describe() const;
};

struct Response {
    long status = 0;
    std::string body;
    // Set when the answer's head arrived but its body could not be read.
    std::optional<std::string> body_error;
};

// The head of an answer whose body is streamed.
struct Head {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // none when the answer gives none
};

// How a streamed exchange ended once the head had arrived.
struct Streamed {
    Head head;
    bool stopped = false;  // a handler asked to stop; nothing more was read
    // Set when the body could not be read to its end.
    std::optional<std::string> body_error;
};

// Called once, before any body chunk; false stops the exchange there.
using HeadHandler = std::function<bool(const Head&)>;
// Called for each piece of the body as it arrives; false stops the exchange.
using ChunkHandler = std::function<bool(std::string_view chunk)>;

// The standard reason phrase of an HTTP status ("Not Found" for 404), empty
// for codes without one. The one table behind every status text.
std::string_view reason_phrase(long status);

// The text for an answer outside 200-299, such as
// "HTTP status client error (404 Not Found) for url (https://...)".
std::string status_error_text(long status, const std::string& url);

// The public root certificates (PEM) the client trusts, built into the
// program from Debian's ca-certificates at build time. Nothing else is
// trusted: not the Windows certificate store, nor a CA file or folder of the
// system or of libcurl's build.
std::string_view builtin_root_certificates();

class Client {
public:
    // Fails with the library's text when no client can be made.
    static Result<Client> build(const ClientOptions& options);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Sends the request and reads the whole answer. Any status is an answer;
    // the error text names the kind of failure, the address and the cause.
    Result<Response> send(const Request& request);

    // Sends the request and hands the answer's body on piece by piece as it
    // arrives, never holding it whole. `on_head` sees every answer that
    // arrives, whatever its status. Fails like send() when no answer came.
    Result<Streamed> stream(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk);

private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::http
