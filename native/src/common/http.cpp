#include "common/http.hpp"

#include <curl/curl.h>

#include <mutex>

namespace velmora::http {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct Slist {
    curl_slist* list = nullptr;
    ~Slist() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

}  // namespace

std::string Request::describe() const {
    std::string text = method + " " + url;
    for (const auto& h : headers) text += "\n" + h.name + ": " + (h.sensitive ? std::string("(hidden)") : h.value);
    return text;
}

struct Client::Impl {
    CURL* curl = nullptr;
    ClientOptions options;
    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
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

Result<Response> Client::send(const Request& request) {
    CURL* c = impl_->curl;
    curl_easy_reset(c);
    const auto& o = impl_->options;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string body;
    Slist headers;

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    if (o.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
    if (o.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    // An empty proxy text turns off every proxy, the environment's included.
    if (o.proxy == Proxy::None) curl_easy_setopt(c, CURLOPT_PROXY, "");

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
    for (const auto& h : request.headers) {
        if (!headers.add(h.name + ": " + h.value))
            return err("error building request for url (" + request.url + "): out of memory");
    }
    headers.add("Expect:");  // no 100-continue round trip for larger bodies
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    std::string cause = curl_easy_strerror(rc);
    if (errbuf[0]) cause += std::string(": ") + errbuf;

    if (rc != CURLE_OK && status == 0)
        return err("error sending request for url (" + request.url + "): " + cause);
    Response response;
    response.status = status;
    response.body = std::move(body);
    if (rc != CURLE_OK) response.body_error = "error reading response body from url (" + request.url + "): " + cause;
    return response;
}

}  // namespace velmora::http
