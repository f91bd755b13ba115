/*
 * Fetches the feed as text or a package into an open file, both through perform, which applies the
 * limits and turns each failure into a message. The body arrives in pieces that go to the Sink,
 * which also carries the byte count and the reason for breaking off. Both calls block until the
 * transfer ends.
 */
#include "updater/updater_http.h"

#include "core/http_client.h"

#include <fmt/format.h>

namespace tovelin::updater {

namespace {

    // Where a body goes: into `text` or into `file`, never past `max_bytes`.
    struct Sink {
        std::string* text { nullptr };
        std::FILE* file { nullptr };
        ChunkCallback const* on_chunk { nullptr };
        // Counts accepted body bytes; error pages are not included.
        std::uint64_t received { 0 };
        // Set when the body callback itself breaks off the transfer.
        std::string abort_reason;
    };

    Result<void> perform(std::string const& url, HttpLimits const& limits, Sink& sink)
    {
        TV_TRY_VOID(check_address(url));
        auto client = http::Client::create(http::ClientOptions {
            .connect_timeout = limits.connect_timeout, .total_timeout = limits.total_timeout, .max_reply_bytes = limits.max_bytes });
        if (!client)
            return fail("the HTTP client could not start");
        http::Request request;
        request.url = url;
        // Redirects only ever lead to https: a plain-http hop could swap the feed or the package.
        request.max_redirects = 5;
        request.redirect_schemes = "https";
        request.stall_timeout = limits.stall_timeout;
        request.stop = limits.stop;
        request.on_body = [&](std::string_view piece, int status, std::optional<std::uint64_t> announced) {
            if (status >= 400)
                return true; // an error page is read and dropped; the status fails the call
            // Tested before the piece is stored, so the target never exceeds the limit. With
            // 1048576 allowed and 1048000 received, a piece of 600 is refused whole.
            if (sink.received + piece.size() > limits.max_bytes) {
                sink.abort_reason = fmt::format("the download is larger than {} bytes", limits.max_bytes);
                return false;
            }
            sink.received += piece.size();
            if (sink.text)
                sink.text->append(piece);
            if (sink.file && std::fwrite(piece.data(), 1, piece.size(), sink.file) != piece.size()) {
                sink.abort_reason = "the download could not be written to disk";
                return false;
            }
            if (sink.on_chunk && *sink.on_chunk)
                (*sink.on_chunk)(piece.size(), announced);
            return true;
        };
        auto reply = client->send(request);
        if (!reply) {
            // The callback's own reason comes first, since the client's error would only say that
            // the transfer broke off. A requested stop comes next, so it is not reported as an
            // unreachable server.
            if (!sink.abort_reason.empty())
                return fail(sink.abort_reason);
            if (limits.stop.stop_requested())
                return fail("the transfer was stopped");
            return fail(fmt::format("the update server could not be reached: {}", reply.error().text));
        }
        if (reply->status >= 400)
            return fail(fmt::format("the update server answered HTTP {}", reply->status));
        return {};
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

// `out` stays open and belongs to the caller. After a failure it may hold part of the body.
Result<void> http_download(std::string const& url, std::FILE* out, HttpLimits const& limits, ChunkCallback const& on_chunk)
{
    Sink sink;
    sink.file = out;
    sink.on_chunk = &on_chunk;
    TV_TRY_VOID(perform(url, limits, sink));
    // fwrite may leave bytes in the buffer, so a full disk can first show up here.
    if (std::fflush(out) != 0)
        return fail("the download could not be written to disk");
    return {};
}

} // namespace tovelin::updater
