/*
 * Fetches one address over HTTP with libcurl, into a string or an open file, under limits on size
 * and time. Both fetch functions set the destination of a Sink and hand it to perform, which
 * checks the address, fills in the rest of the Sink and blocks until the transfer ends. Meanwhile
 * libcurl calls back into on_write and on_progress, which share that Sink and can end the transfer
 * by leaving a reason in it. perform prefers that reason to libcurl's own error when it reports
 * the failure.
 */
#include "core/updater_http.h"

#include "core/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace tovelin::updater {

namespace {

    struct EasyDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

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

    // libcurl also calls this while no data arrives, so a stop request gets through on a silent
    // connection. A nonzero return aborts the transfer.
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
        // Checked before the piece is stored, so the destination never gets more than the limit:
        // with a limit of 1000 and 900 received, 100 more bytes pass and 101 end the transfer.
        // Returning a count other than the one offered tells libcurl to give up.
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
            // Gives -1 when the server announced no length; the callback then gets an empty total.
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
        // Without this libcurl never calls the progress function, and a stop request would not end
        // the transfer.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
        // Turns statuses of 400 and above into an error, so that an error page is not stored as if
        // it were the wanted content.
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        CURLcode code = curl_easy_perform(h);
        if (code == CURLE_OK)
            return {};
        // libcurl itself would name only a failed write or an aborting callback here, so the
        // reason left in the sink comes first.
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
    // One address policy for every remote call of the program.
    return http::check_address(url);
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
    // stdio may still hold the last bytes, so a full disk can show up only here. The file stays
    // open for the caller.
    if (std::fflush(out) != 0)
        return fail("the download could not be written to disk");
    return {};
}

} // namespace tovelin::updater
