#include "core/updater_http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace tovelin::updater {

namespace {

    struct EasyDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    struct UrlDeleter {
        void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
    };
    struct CurlTextDeleter {
        void operator()(char* text) const { curl_free(text); }
    };
    using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
    using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
    using CurlText = std::unique_ptr<char, CurlTextDeleter>;

    struct Sink {
        std::string* text { nullptr };
        std::FILE* file { nullptr };
        CURL* handle { nullptr };
        ChunkCallback const* on_chunk { nullptr };
        std::uint64_t received { 0 };
        std::uint64_t max_bytes { 0 };
        std::stop_token stop;
        std::string abort_reason;
    };

    int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& sink = *static_cast<Sink*>(user);
        if (!sink.stop.stop_requested())
            return 0;
        sink.abort_reason = "the transfer was stopped";
        return 1;
    }

    size_t on_write(char* data, size_t size, size_t count, void* user)
    {
        auto& sink = *static_cast<Sink*>(user);
        std::uint64_t length = static_cast<std::uint64_t>(size) * count;
        if (sink.received + length > sink.max_bytes) {
            sink.abort_reason = fmt::format("the download is larger than {} bytes", sink.max_bytes);
            return 0;
        }
        sink.received += length;
        if (sink.text)
            sink.text->append(data, length);
        if (sink.file && std::fwrite(data, 1, length, sink.file) != length) {
            sink.abort_reason = "the download could not be written to disk";
            return 0;
        }
        if (sink.on_chunk && *sink.on_chunk) {
            curl_off_t announced = -1;
            curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            std::optional<std::uint64_t> total;
            if (announced >= 0)
                total = static_cast<std::uint64_t>(announced);
            (*sink.on_chunk)(length, total);
        }
        return length;
    }

    Result<void> perform(std::string const& url, HttpLimits const& limits, Sink& sink)
    {
        TV_TRY_VOID(check_address(url));
        EasyHandle handle(curl_easy_init());
        if (!handle)
            return fail("the HTTP client could not start");
        sink.handle = handle.get();
        sink.max_bytes = limits.max_bytes;
        sink.stop = limits.stop;
        char error_text[CURL_ERROR_SIZE] = {};
        CURL* h = handle.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects only ever lead to https: a plain-http hop could swap the feed or the package.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        CURLcode code = curl_easy_perform(h);
        if (code == CURLE_OK)
            return {};
        if (!sink.abort_reason.empty())
            return fail(sink.abort_reason);
        if (code == CURLE_HTTP_RETURNED_ERROR) {
            long status = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            return fail(fmt::format("the update server answered HTTP {}", status));
        }
        return fail(
            fmt::format("the update server could not be reached: {}", error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }

} // namespace

Result<void> check_address(std::string_view url)
{
    UrlHandle parsed(curl_url());
    if (!parsed)
        return fail("out of memory");
    std::string text(url);
    if (auto code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK)
        return fail(curl_url_strerror(code));
    char* raw_scheme = nullptr;
    char* raw_host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK)
        return fail("the address has no scheme");
    CurlText scheme(raw_scheme);
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK)
        return fail("the address has no host");
    CurlText host(raw_host);
    std::string_view scheme_text(scheme.get());
    std::string_view host_text(host.get());
    if (scheme_text == "https")
        return {};
    bool loopback = host_text == "127.0.0.1" || host_text == "[::1]" || host_text == "localhost";
    if (scheme_text == "http" && loopback)
        return {};
    return fail("only https addresses are allowed");
}

Result<std::string> http_get_text(std::string const& url, HttpLimits const& limits)
{
    std::string body;
    Sink sink;
    sink.text = &body;
    TV_TRY_VOID(perform(url, limits, sink));
    return body;
}

Result<void> http_download(std::string const& url, std::FILE* out, HttpLimits const& limits, ChunkCallback const& on_chunk)
{
    Sink sink;
    sink.file = out;
    sink.on_chunk = &on_chunk;
    TV_TRY_VOID(perform(url, limits, sink));
    if (std::fflush(out) != 0)
        return fail("the download could not be written to disk");
    return {};
}

} // namespace tovelin::updater
