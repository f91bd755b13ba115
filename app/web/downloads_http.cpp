#include "web/downloads_http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace tovelin::webkit::save_http {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

constexpr long CONNECT_SECONDS = 15;
// A body that moves slower than 1 byte a second for this long is given up.
constexpr long STALL_SECONDS = 60;
// The whole fetch; large files on slow links still fit.
constexpr long TOTAL_SECONDS = 6 * 60 * 60;

struct Request {
    Easy easy;
    HeaderList headers;
};

std::optional<Request> prepare(std::string const& url, std::optional<std::string> const& referrer)
{
    Request request { Easy(curl_easy_init()), nullptr };
    if (!request.easy)
        return std::nullopt;
    CURL* handle = request.easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, CONNECT_SECONDS);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, TOTAL_SECONDS);
    if (referrer && !referrer->empty()) {
        auto line = "Referer: " + *referrer;
        request.headers.reset(curl_slist_append(nullptr, line.c_str()));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request.headers.get());
    }
    return request;
}

std::string content_type_of(CURL* handle)
{
    char* type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || !type)
        return {};
    return type;
}

struct Sink {
    CURL* handle;
    std::FILE* out;
    std::uint64_t bytes { 0 };
    bool write_failed { false };
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return length; // an error page is read and dropped
    if (std::fwrite(data, 1, length, sink->out) != length) {
        sink->write_failed = true;
        return 0;
    }
    sink->bytes += length;
    return length;
}

} // namespace

bool fetchable(std::string const& url)
{
    auto lowered = url.substr(0, 8);
    for (auto& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered.starts_with("http://") || lowered.starts_with("https://");
}

std::optional<std::string> probe_content_type(std::string const& url, std::optional<std::string> const& referrer, std::chrono::milliseconds timeout)
{
    if (!fetchable(url))
        return std::nullopt;
    auto request = prepare(url, referrer);
    if (!request)
        return std::nullopt;
    CURL* handle = request->easy.get();
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    if (curl_easy_perform(handle) != CURLE_OK)
        return std::nullopt;
    auto type = content_type_of(handle);
    if (type.empty())
        return std::nullopt;
    return type;
}

Result<Fetched> fetch_into(std::string const& url, std::optional<std::string> const& referrer, std::FILE* out)
{
    if (!fetchable(url))
        return fail("only http and https addresses are fetched");
    auto request = prepare(url, referrer);
    if (!request)
        return fail("the HTTP client could not be built");
    CURL* handle = request->easy.get();
    Sink sink { handle, out };
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    CURLcode code = curl_easy_perform(handle);
    Fetched fetched;
    fetched.write_failed = sink.write_failed;
    if (code != CURLE_OK && !sink.write_failed)
        return fail(curl_easy_strerror(code));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &fetched.status);
    fetched.content_type = content_type_of(handle);
    fetched.bytes = sink.bytes;
    return fetched;
}

} // namespace tovelin::webkit::save_http
