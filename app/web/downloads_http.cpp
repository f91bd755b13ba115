#include "web/downloads_http.h"

#include "core/http_client.h"

#include <fmt/format.h>

#include <memory>

namespace tovelin::web::save_http {

namespace {

constexpr std::chrono::seconds CONNECT_TIME { 15 };
// A body that moves slower than 1 byte a second for this long is given up.
constexpr std::chrono::seconds STALL_TIME { 60 };
// The whole fetch; large files on slow links still fit.
constexpr std::chrono::hours TOTAL_TIME { 6 };

// A request for an address the person chose in a page: any http or https host, redirects followed.
std::pair<std::unique_ptr<http::Client>, http::Request> prepare(std::string const& url, std::optional<std::string> const& referrer)
{
    auto client = http::Client::create(http::ClientOptions { .connect_timeout = CONNECT_TIME, .total_timeout = TOTAL_TIME });
    http::Request request;
    request.url = url;
    request.any_http_host = true;
    request.max_redirects = 10;
    request.redirect_schemes = "http,https";
    request.stall_timeout = STALL_TIME;
    request.headers.emplace_back("User-Agent", USER_AGENT);
    if (referrer && !referrer->empty())
        request.headers.emplace_back("Referer", *referrer);
    return { std::move(client), std::move(request) };
}

std::string content_type_of(http::Response const& response)
{
    auto values = response.header_values("content-type");
    return values.empty() ? std::string() : values.back();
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
    auto [client, request] = prepare(url, referrer);
    if (!client)
        return std::nullopt;
    request.head = true;
    request.timeout = timeout;
    request.connect_timeout = timeout;
    auto reply = client->send(request);
    if (!reply)
        return std::nullopt;
    auto type = content_type_of(*reply);
    if (type.empty())
        return std::nullopt;
    return type;
}

Result<Fetched> fetch_into(std::string const& url, std::optional<std::string> const& referrer, std::FILE* out)
{
    if (!fetchable(url))
        return fail("only http and https addresses are fetched");
    auto [client, request] = prepare(url, referrer);
    if (!client)
        return fail("the HTTP client could not be built");
    Fetched fetched;
    request.on_body = [&](std::string_view piece, int status, std::optional<std::uint64_t>) {
        fetched.status = status;
        if (status < 200 || status > 299)
            return true; // an error page is read and dropped
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
            fetched.write_failed = true;
            return false;
        }
        fetched.bytes += piece.size();
        return true;
    };
    auto reply = client->send(request);
    if (!reply && !fetched.write_failed)
        return fail(reply.error().text);
    if (reply) {
        fetched.status = reply->status;
        fetched.content_type = content_type_of(*reply);
    }
    return fetched;
}

} // namespace tovelin::web::save_http
