/*
 * Sets or removes the signed-in user's avatar on the product API. set_my_avatar() fetches the
 * session token first and stops without any network traffic when there is none; req() then sends
 * the call and turns each outcome into a JSON value or one error text.
 */
#include "sync/sync_account.h"

#include "core/debug_log.h"
#include "core/text_json.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    // An authenticated request to the product API: the 2xx reply as JSON, else the reply's own
    // "error" text, else "HTTP <status>".
    Result<Json> req(App& app, std::string method, std::string const& path, std::optional<Json> const& body, std::string const& token)
    {
        http::Request request;
        request.method = std::move(method);
        if (body)
            request.body = body->dump();
        sync::add_session_token(request, token);
        auto reply = sync::send(app, sync::Service::Api, path, std::move(request));
        if (!reply)
            return fail(reply.error().text);
        // A 2xx reply still fails when its body can't be read as JSON.
        if (reply->status >= 200 && reply->status <= 299)
            return sync::read_json(reply->body);
        auto parsed = text::parse_json(reply->body);
        if (parsed.is_object()) {
            auto found = parsed.find("error");
            // An empty "error" text would show the user a blank message, so it falls through to
            // the status line below.
            if (found != parsed.end() && found->is_string() && !found->get<std::string>().empty())
                return fail(found->get<std::string>());
        }
        return fail(fmt::format("HTTP {}", reply->status));
    }

} // namespace

Result<void> set_my_avatar(App& app, std::optional<std::string> const& avatar)
{
    auto token = sync::current_token(app);
    if (!token)
        return fail("not signed in");
    // No avatar is sent as an explicit null, {"avatar":null}, and the key is not left out. The
    // reply's JSON is dropped; just its failure matters.
    TV_TRY(req(app, "POST", "/v1/me/avatar", Json { { "avatar", avatar ? Json(*avatar) : Json(nullptr) } }, *token));
    return {};
}

} // namespace tovelin::sync
