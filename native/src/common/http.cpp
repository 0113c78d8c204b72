/*
 * Runs blocking HTTP exchanges on one libcurl easy handle per Client. Client::send collects the
 * whole body, while Client::stream passes the head and then the chunks to callbacks; both first
 * let configure reset and refill the handle. A transfer that fails without any status becomes an
 * error result, whereas one that breaks off after a status keeps that status and carries a
 * body_error. The handle is shared by all calls on a Client, so its exchanges must not overlap.
 */
#include "common/http.hpp"

#include <curl/curl.h>

#include <mutex>

#include "common/proxy_rules.hpp"
#include "platform/system_proxy.hpp"

namespace velmora::http {

namespace {

// libcurl wants its global set-up done before other use. call_once lets the first build on any
// thread do it while concurrent ones wait.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may call this many times per body, and treats a return value other than the offered size
// as a write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Owns the header lines. The handle only points at the list, so it has to outlive
// curl_easy_perform.
struct Slist {
    curl_slist* list = nullptr;
    ~Slist() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        // A failed append returns null and leaves the old list intact; overwriting list with that
        // null would leak the lines already added.
        if (!next) return false;
        list = next;
        return true;
    }
};

// A multipart body owned for the length of one exchange.
struct Mime {
    // Stays null unless the request has a form; curl_mime_free accepts null.
    curl_mime* mime = nullptr;
    ~Mime() { curl_mime_free(mime); }
};

}  // namespace

// Shows the method, address and headers, hiding the values of headers marked sensitive. The
// address is written out in full and the body is left out.
std::string Request::describe() const {
    std::string text = method + " " + url;
    for (const auto& h : headers) text += "\n" + h.name + ": " + (h.sensitive ? std::string("(hidden)") : h.value);
    return text;
}

struct Client::Impl {
    CURL* curl = nullptr;
    ClientOptions options;
    ~Impl() {
        // curl is still null when build gives up because curl_easy_init failed.
        if (curl) curl_easy_cleanup(curl);
    }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is a complete type, because
// unique_ptr needs that to delete it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::build(const ClientOptions& options) {
    global_init();
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (!impl->curl) return err("could not create an HTTPS client (libcurl initialisation failed)");
    impl->options = options;
    return Client(std::move(impl));
}

namespace {

// TLS peers (the server, and an HTTPS proxy) are verified against the
// built-in root certificates only. A CA blob overrides libcurl's CA file
// (its build's default bundle); the CA folder is cleared. With the OpenSSL
// backend, which the program uses on every system, nothing else is read:
// neither the Windows certificate store (only CURLSSLOPT_NATIVE_CA, never
// set, would read it) nor OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR defaults.
// libcurl copies the blob's address only; the bytes live as long as the
// program.
void trust_builtin_roots(CURL* c) {
    const std::string_view pem = builtin_root_certificates();
    // The struct itself may be a local, as libcurl reads it during the setopt call. The cast only
    // suits the field's non-const type.
    curl_blob roots{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &roots);
    curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, nullptr);
}

// Everything both kinds of exchange set on the handle: address, time-outs,
// proxy, method, body and headers.
Status configure(CURL* c, const ClientOptions& o, const Request& request, char* errbuf, Slist& headers,
                 Mime& mime) {
    // Drops the previous exchange's options, among them pointers to that call's error buffer,
    // headers and body, which no longer exist. Open connections survive a reset and can be reused.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for time-outs, which is needed when transfers run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are held to the same two schemes as the first address, so a redirect to a
    // file: address fails.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    trust_builtin_roots(c);
    // A count of zero sets nothing and leaves libcurl's default, which is no limit on the whole
    // transfer.
    if (o.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
    if (o.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    // An empty proxy text turns off every proxy, the environment's included.
    if (o.proxy == Proxy::None) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else if (auto system = platform::system_proxy_settings(request.url)) {
        // The system's settings for this address; libcurl copies both texts.
        const CurlProxy proxy = curl_proxy_for(*system, request.url);
        // If the system reports no settings, neither option is set and libcurl falls back to its
        // proxy environment variables.
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.noproxy.c_str());
    }

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
        // Changes only the method word on the request line; how a body is sent is decided by the
        // options below.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.form) {
        mime.mime = curl_mime_init(c);
        if (!mime.mime) return err("error building request for url (" + request.url + "): out of memory");
        for (const auto& part : *request.form) {
            curl_mimepart* p = curl_mime_addpart(mime.mime);
            if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
                curl_mime_data(p, part.data.data(), part.data.size()) != CURLE_OK ||
                (part.file_name && curl_mime_filename(p, part.file_name->c_str()) != CURLE_OK) ||
                (part.content_type && curl_mime_type(p, part.content_type->c_str()) != CURLE_OK))
                return err("error building request for url (" + request.url + "): out of memory");
        }
        // MIMEPOST turns the transfer into a POST, so the next line puts any other method name
        // back. The parts were copied by curl_mime_data, but the mime handle itself must live
        // until the transfer ends.
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.mime);
        if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.body) {
        // With the size given explicitly, a body containing zero bytes is sent whole. POSTFIELDS
        // stores only the pointer, so the request must stay alive and unchanged until the exchange
        // is over.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        // An empty body has to be set explicitly: without POSTFIELDS, libcurl would take a POST's
        // data from its read callback, which reads standard input by default.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
    for (const auto& h : request.headers) {
        if (!headers.add(h.name + ": " + h.value))
            return err("error building request for url (" + request.url + "): out of memory");
    }
    headers.add("Expect:");  // no 100-continue round trip for larger bodies
    // Set after the last add, since the list's head is null until the first line is in it.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    return {};
}

// Joins libcurl's general text for the code with the detail in errbuf, if it wrote one. errbuf
// must be zero-filled beforehand, because an empty first byte is what marks "no detail".
std::string cause_of(CURLcode rc, const char* errbuf) {
    std::string cause = curl_easy_strerror(rc);
    if (errbuf[0]) cause += std::string(": ") + errbuf;
    return cause;
}

}  // namespace

// A status without a case gives an empty view, which status_error_text takes as a sign to print
// the number alone. The views refer to string literals and stay valid.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

namespace {

// The stream's state shared with libcurl's write callback.
struct StreamState {
    // The three pointers are borrowed from the running Client::stream call, so the state must not
    // outlive it.
    CURL* curl;
    const HeadHandler* on_head;
    const ChunkHandler* on_chunk;
    bool head_sent = false;
    // Tells a stop asked for by a handler from a transfer that failed by itself; libcurl's result
    // code alone cannot.
    bool stopped = false;
    Head head;

    bool deliver_head() {
        // Set before the handler runs, so on_head is called at most once per exchange.
        head_sent = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        // libcurl reports -1 for an unknown length, for example with a chunked answer;
        // content_length is then left unset.
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
        if (!(*on_head)(head)) stopped = true;
        return !stopped;
    }
};

// Delivers the head ahead of the first chunk, then each chunk as it arrives. Returning 0 for a
// non-empty chunk makes libcurl abort the transfer, which is how a handler's false ends it.
std::size_t stream_chunk(char* data, std::size_t size, std::size_t count, void* user) {
    auto* st = static_cast<StreamState*>(user);
    const std::size_t n = size * count;
    if (st->stopped) return 0;
    if (!st->head_sent && !st->deliver_head()) return 0;
    // Here 0 equals the offered size, so it does not abort; on_chunk is not called with an empty
    // chunk.
    if (n == 0) return 0;
    if (!(*st->on_chunk)(std::string_view(data, n))) {
        st->stopped = true;
        return 0;
    }
    return n;
}

}  // namespace

// Only 4xx and 5xx name a kind: 404 gives "HTTP status client error (404 Not Found)", 302 gives
// "HTTP status 302 Found", and 599, which has no phrase, gives "HTTP status server error (599)".
// The address follows in each case.
std::string status_error_text(long status, const std::string& url) {
    const char* kind = status >= 400 && status < 500 ? "client error" : status >= 500 && status < 600 ? "server error" : nullptr;
    std::string code = std::to_string(status);
    if (const auto reason = reason_phrase(status); !reason.empty()) code += " " + std::string(reason);
    std::string text = kind ? std::string("HTTP status ") + kind + " (" + code + ")" : "HTTP status " + code;
    return text + " for url (" + url + ")";
}

Result<Response> Client::send(const Request& request) {
    CURL* c = impl_->curl;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string body;
    // Declared in this scope because the handle keeps pointers to both until curl_easy_perform has
    // returned.
    Slist headers;
    Mime mime;
    if (auto ok = configure(c, impl_->options, request, errbuf, headers, mime); !ok) return err(ok.error());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const std::string cause = cause_of(rc, errbuf);

    // Status 0 means no answer arrived, as after a failed name lookup or connection. A time-out in
    // the middle of a 200 answer passes this check and returns the part of the body received so
    // far, with body_error set.
    if (rc != CURLE_OK && status == 0)
        return err("error sending request for url (" + request.url + "): " + cause);
    Response response;
    response.status = status;
    response.body = std::move(body);
    if (rc != CURLE_OK) response.body_error = "error reading response body from url (" + request.url + "): " + cause;
    return response;
}

Result<Streamed> Client::stream(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) {
    CURL* c = impl_->curl;
    char errbuf[CURL_ERROR_SIZE] = {};
    Slist headers;
    Mime mime;
    if (auto ok = configure(c, impl_->options, request, errbuf, headers, mime); !ok) return err(ok.error());
    StreamState st{c, &on_head, &on_chunk};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stream_chunk);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // No chunk came, so on_head has not run yet. It gets its one call below unless there was no
    // answer at all.
    if (!st.head_sent) {
        if (rc != CURLE_OK && status == 0)
            return err("error sending request for url (" + request.url + "): " + cause_of(rc, errbuf));
        // An answer without a body (or one cut off before its first byte).
        st.deliver_head();
    }
    Streamed out;
    out.head = st.head;
    out.stopped = st.stopped;
    // After a handler's stop, rc is the write error caused by returning 0, so it is reported
    // through stopped and not as a body_error.
    if (rc != CURLE_OK && !st.stopped)
        out.body_error = "error reading response body from url (" + request.url + "): " + cause_of(rc, errbuf);
    return out;
}

}  // namespace velmora::http
