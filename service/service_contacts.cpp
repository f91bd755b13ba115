/*
 * Checks notice requests and holds the accepted ones in process memory. Each POST goes through the
 * session, the body's shape and then the address, and the first failure sends the answer and stops
 * there. Accepted notices join one mutex-guarded list, which the test route reads.
 */
#include "service_contacts.h"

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

    struct Notices {
        std::mutex mutex; // guards list
        // Starts as an array, so a read before the first notice gives [] and not null.
        Json list = Json::array();
    };

    // The key must be present even when it has no value: null passes, a missing key fails.
    // contains comes first because a const body must not be indexed with an absent key.
    bool text_or_null(Json const& body, char const* key) { return body.contains(key) && (body[key].is_string() || body[key].is_null()); }

} // namespace

void install_contacts(AddRoute const& add, Store& store, bool test_mode)
{
    auto* notices = new Notices; // lives as long as the server process

    add("POST", "/v1/crm/notify-action", [&store, notices](httplib::Request const& request, httplib::Response& response) {
        auto identity
            = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity)
            return reply(response, 401, Json { { "error", "unauthorized" } });
        auto body = Json::parse(request.body, nullptr, false);
        // A failed parse yields a discarded value instead of throwing, and is_object turns it
        // away. Six required keys plus a size of exactly 6 leave no room for unknown ones.
        bool shaped = body.is_object() && body.size() == 6 && body.contains("email") && body["email"].is_string() && body.contains("dealTitle")
            && body["dealTitle"].is_string() && body.contains("nextStep") && body["nextStep"].is_string() && text_or_null(body, "due")
            && text_or_null(body, "company") && text_or_null(body, "notes");
        if (!shaped)
            return reply(response, 400, Json { { "error", "bad_request" } });
        auto email = body["email"].get<std::string>();
        auto at = email.find('@');
        // Needs a character on both sides of the first @: "a@" has at = 1 and size 2, so 1 + 1 >=
        // 2 refuses it, while "a@b" passes.
        if (at == std::string::npos || at == 0 || at + 1 >= email.size())
            return reply(response, 400, Json { { "error", "invalid_email" } });
        {
            std::lock_guard lock(notices->mutex);
            notices->list.push_back(Json { { "from", identity->id }, { "body", body } });
        }
        reply(response, 200, Json { { "ok", true } });
    });
    if (test_mode)
        add("GET", "/__test/crm-notices", [notices](httplib::Request const&, httplib::Response& response) {
            std::lock_guard lock(notices->mutex);
            reply(response, 200, Json { { "notices", notices->list } });
        });
}

} // namespace tovelin::service
