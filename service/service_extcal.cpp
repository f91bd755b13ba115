/*
 * Accepts calendar reconnect requests from signed-in callers and holds them in process memory. A
 * request must pass the session check and then the shape check before it joins the mutex-guarded
 * list. The test route, when installed, reads that same list.
 */
#include "service_extcal.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    struct Mails {
        std::mutex mutex; // guards list
        Json list = Json::array();
    };

    // Stricter than text_or_null: an empty string fails here but passes there.
    bool text(Json const& body, char const* key) { return body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty(); }
    bool text_or_null(Json const& body, char const* key) { return body.contains(key) && (body[key].is_string() || body[key].is_null()); }

} // namespace

void install_extcal(AddRoute const& add, Store& store, bool test_mode)
{
    // The handlers copy this pointer and run after install_extcal has returned, so the list can't
    // be a local. store is captured by reference and must outlive them too.
    auto* mails = new Mails; // lives as long as the server process

    add("POST", "/v1/me/cal-reconnect", [&store, mails](httplib::Request const& request, httplib::Response& response) {
        auto identity
            = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity)
            return reply(response, 401, Json { { "error", "unauthorized" } });
        auto body = Json::parse(request.body, nullptr, false);
        // Five required keys and a size of exactly 5 mean that an extra key is refused like a
        // missing one.
        bool shaped = body.is_object() && body.size() == 5 && text(body, "workspaceId") && text(body, "workspaceName") && text(body, "provider")
            && text_or_null(body, "calendarName") && text_or_null(body, "since");
        if (!shaped)
            return reply(response, 400, Json { { "error", "bad_request" } });
        {
            std::lock_guard lock(mails->mutex);
            // The recipient comes from the session's identity, not from the body. text keeps the
            // request as sent, since parsing loses its spacing and key order.
            mails->list.push_back(Json { { "to", identity->email }, { "body", body }, { "text", request.body } });
        }
        reply(response, 200, Json { { "ok", true } });
    });
    if (test_mode)
        add("GET", "/__test/cal-reconnect-mails", [mails](httplib::Request const&, httplib::Response& response) {
            // Held while the list is copied and serialized, so a concurrent POST can't change it
            // midway.
            std::lock_guard lock(mails->mutex);
            reply(response, 200, Json { { "mails", mails->list } });
        });
}

} // namespace tovelin::service
