/*
 * Puts an HTTP service process beside the App under test, so chat tests go through actual
 * requests. Setup builds the App, adds the chat state, creates the service and points the API base
 * environment variable at it; teardown takes this apart again. The helpers steer the service from
 * outside: they script replies, register accounts and read back the requests it recorded. Tests
 * can then compare what the service saw with what the App keeps in its own database.
 */
#pragma once

#include "contacts/contacts.h"
#include "contacts_fixture.h"
#include "support/startup_objects.h"
#include "stand_in.h"
#include "sync/sync_api.h"

#include <string>

namespace tovelin::testing {

// The contacts fixture with the chat's objects and the stand-in service.
class ChatFixture : public ContactsFixture {
protected:
    using Json = nlohmann::json;

    void SetUp() override
    {
        // The base setup comes first because the lines below already use app.
        ContactsFixture::SetUp();
        add_startup_objects(*app);
        app->states().manage(std::make_unique<contacts::Contacts>(*app), "Contacts");
        service = std::make_unique<ServiceProcess>();
        base = service->base();
        ::setenv(sync::API_BASE_ENV, base.c_str(), 1);
    }
    // The variable belongs to the whole process, so it is removed here to keep it from reaching a
    // later test.
    void TearDown() override
    {
        ::unsetenv(sync::API_BASE_ENV);
        ContactsFixture::TearDown();
        service.reset();
    }

    void start_service() { service->start(); }
    void stop_service() { service->stop(); }
    httplib::Client client() { return service->client(); }
    std::pair<std::string, std::string> register_account(std::string const& email) { return service->register_account(email); }
    void set_memberships(std::string const& email, Json memberships) { service->set_memberships(email, std::move(memberships)); }
    Json post_as(std::string const& token, std::string const& path, Json const& body) { return service->post_as(token, path, body); }
    Json get_as(std::string const& token, std::string const& path) { return service->get_as(token, path); }

    // Signs this App in as a new account of the stand-in.
    std::string sign_in_as(std::string const& email)
    {
        // Token and id come from the service itself, so the session names an account it knows.
        auto [token, id] = register_account(email);
        EXPECT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { token, id, email }));
        return id;
    }

    // A reply the stand-in gives the next `times` requests of method and path (query aside).
    void script(std::string const& method, std::string const& path, int status, Json const& body, int times = -1)
    {
        auto answer = client().Post("/__test/script",
            Json { { "method", method }, { "path", path }, { "status", status }, { "body", body }, { "times", times } }.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }
    // Sends the reply as bodyText with an HTML content type, for answers that do not parse as
    // JSON, such as an error page or an empty body.
    void script_text(std::string const& method, std::string const& path, int status, std::string const& text, int times = -1)
    {
        auto answer = client().Post("/__test/script",
            Json { { "method", method }, { "path", path }, { "status", status }, { "bodyText", text }, { "contentType", "text/html" }, { "times", times } }
                .dump(),
            "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }
    void reset_service() { ASSERT_TRUE(client().Post("/__test/reset", "{}", "application/json")); }

    // The recorded requests whose path (decoded, without the query) starts with `prefix`.
    std::vector<Json> requests(std::string const& prefix = "/v1/")
    {
        // Without an answer the list stays empty, which looks the same to the caller as no
        // matching request.
        std::vector<Json> out;
        auto answer = client().Get("/__test/requests");
        if (!answer)
            return out;
        for (auto& request : Json::parse(answer->body))
            if (request["path"].get<std::string>().starts_with(prefix))
                out.push_back(request);
        return out;
    }

    // The query must yield one integer, since std::stoll throws on text that does not start with a
    // number.
    std::int64_t count(std::string const& sql) { return std::stoll(cell(sql)); }

    std::unique_ptr<ServiceProcess> service;
    std::string base;
};

} // namespace tovelin::testing
