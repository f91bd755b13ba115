#include "contacts/mailin_address.h"

#include "core/text_json.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

namespace tovelin::contacts::mailin {

namespace {

    using Json = nlohmann::json;

    Result<Json> send(App& app, std::string method, std::string const& path, std::optional<Json> const& body)
    {
        auto token = sync::current_token(app);
        if (!token)
            return fail("Not signed in.");
        auto client = http::Client::create({});
        if (!client)
            return fail("Couldn't reach the server: no HTTP client");
        http::Request request;
        request.method = std::move(method);
        request.url = sync::base_url(app, sync::Service::Api) + path;
        request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(REQUEST_LIMIT);
        if (body)
            request.body = body->dump();
        sync::add_session_token(request, *token);
        auto reply = client->send(request);
        if (!reply)
            return fail(fmt::format("Couldn't reach the server: {}", reply.error().text));
        return mail_api_shape(*reply);
    }

} // namespace

Result<Json> mail_api_shape(http::Response const& response)
{
    if (response.status == 503)
        return Json { { "enabled", false } };
    if (response.status < 200 || response.status > 299)
        return fail(fmt::format("Server error ({}).", response.status));
    auto value = TV_TRY(text::read_json(response.body));
    if (value.is_object())
        value["enabled"] = true;
    return value;
}

Result<Json> mail_api_get(App& app, std::string const& path) { return send(app, "GET", path, std::nullopt); }

Result<Json> mail_api_post(App& app, std::string const& path, Json const& body) { return send(app, "POST", path, body); }

Result<Json> mail_address(App& app) { return mail_api_get(app, "/v1/mail/address"); }

Result<Json> mail_address_rotate(App& app) { return mail_api_post(app, "/v1/mail/address/rotate", Json::object()); }

Result<Json> mail_senders_set(App& app, std::vector<std::string> const& senders)
{
    return mail_api_post(app, "/v1/mail/address/senders", Json { { "senders", senders } });
}

void register_commands(commands::Registry& registry)
{
    registry.add("mail_address", [](commands::Call& call) -> Result<commands::Answer> { return commands::Answer(TV_TRY(mail_address(call.app()))); });
    registry.add("mail_address_rotate",
        [](commands::Call& call) -> Result<commands::Answer> { return commands::Answer(TV_TRY(mail_address_rotate(call.app()))); });
    registry.add("mail_senders_set", [](commands::Call& call) -> Result<commands::Answer> {
        auto senders = TV_TRY(call.required<std::vector<std::string>>("senders"));
        return commands::Answer(TV_TRY(mail_senders_set(call.app(), senders)));
    });
}

} // namespace tovelin::contacts::mailin
