#include "contacts/chat_request.h"

#include "core/text_json.h"
#include "sync/sync_api.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

namespace tovelin::contacts::chat {

namespace {

    using Json = nlohmann::json;

    bool unreserved(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    }

    // A chat request carries a few kilobytes of JSON; a server silent this long has stalled, and
    // waiting for the client's whole-request limit would hold the sync round (which polls the
    // chat) and "chat_poll_now" that long. A message given up this way stays queued and goes
    // again under its idempotency key.
    constexpr std::chrono::seconds SILENCE_LIMIT { 20 };

    // Statuses that say nothing against the request itself: it may be sent again later.
    bool busy_status(int status) { return status == 401 || status == 408 || status == 425 || status == 429 || status >= 500; }

} // namespace

std::expected<Json, Failure> request(App& app, std::string const& token, Send const& send)
{
    http::Request request;
    request.method = send.method;
    request.stall_timeout = SILENCE_LIMIT;
    sync::add_session_token(request, token);
    if (send.body)
        request.body = send.body->dump();
    if (send.idempotency_key)
        request.headers.emplace_back("Idempotency-Key", *send.idempotency_key);
    auto reply = sync::send(app, sync::Service::Api, send.path, std::move(request));
    if (!reply)
        return std::unexpected(Failure { fmt::format("error sending request: {}", reply.error().text), Outcome::Unreached });
    if (reply->status >= 200 && reply->status <= 299) {
        auto value = text::read_json(reply->body);
        if (!value)
            return std::unexpected(Failure { fmt::format("error decoding response body: {}", value.error()), Outcome::Unreadable });
        return std::move(*value);
    }
    auto outcome = busy_status(reply->status) ? Outcome::Busy : Outcome::Refused;
    auto value = text::parse_json(reply->body);
    if (value.is_object()) {
        auto error = value.find("error");
        if (error != value.end() && error->is_string() && !error->get<std::string>().empty())
            return std::unexpected(Failure { error->get<std::string>(), outcome });
    }
    return std::unexpected(Failure { fmt::format("HTTP {}", reply->status), outcome });
}

Result<Json> req(App& app, std::string const& token, std::string method, std::string path, std::optional<Json> body)
{
    auto answer = request(app, token, Send { std::move(method), std::move(path), std::move(body), std::nullopt });
    if (!answer)
        return fail(std::move(answer.error().text));
    return std::move(*answer);
}

std::string urlenc(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char raw : text) {
        auto c = static_cast<unsigned char>(raw);
        if (unreserved(c)) {
            out.push_back(raw);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

bool is_transport_error(std::string_view text)
{
    static constexpr std::array<std::string_view, 5> REFUSALS { "no_access", "read_only", "invalid_body", "not_a_contact", "db_unavailable" };
    if (text.starts_with("HTTP "))
        return false;
    for (auto code : REFUSALS)
        if (text == code)
            return false;
    return true;
}

bool worth_retrying(Outcome outcome) { return outcome == Outcome::Unreached || outcome == Outcome::Busy; }

} // namespace tovelin::contacts::chat
