#pragma once

#include "contacts/contacts.h"
#include "contacts_fixture.h"
#include "support/startup_objects.h"
#include "sync/child_process.h"
#include "sync/sync_api.h"

#include <httplib.h>

#include <fstream>
#include <map>
#include <string>

namespace tovelin::testing {

// The contacts fixture with the chat's objects and the stand-in service run as a child process
// (test mode: every request recorded, scripted replies), which a test may stop and start again
// on the same port with the same data.
class ChatFixture : public ContactsFixture {
protected:
    using Json = nlohmann::json;

    void SetUp() override
    {
        ContactsFixture::SetUp();
        add_startup_objects(*app);
        app->states().manage(std::make_unique<contacts::Contacts>(*app), "Contacts");
        start_service();
        ::setenv(sync::API_BASE_ENV, base.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv(sync::API_BASE_ENV);
        ContactsFixture::TearDown();
        process.reset();
    }

    // Starts the stand-in; on the port it had before when it ran already.
    void start_service()
    {
        std::vector<std::string> argv { TOVELIN_SERVICE_PROGRAM, "--data", folder.path().string(), "--test-mode" };
        if (!port.empty()) {
            argv.push_back("--port");
            argv.push_back(port);
        }
        std::filesystem::remove(folder / "address");
        process = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string> {}, folder / "stderr.txt");
        auto line = process->read_line(std::chrono::seconds(20));
        std::ifstream in(folder / "address");
        std::string address;
        std::getline(in, address);
        ASSERT_TRUE(line && !address.empty()) << "the stand-in did not start";
        base = address;
        port = base.substr(base.rfind(':') + 1);
    }
    // Ends the stand-in at once (SIGTERM ends it without any clean-up of requests in flight).
    void stop_service() { process.reset(); }

    httplib::Client client()
    {
        httplib::Client out(base);
        out.set_read_timeout(30);
        return out;
    }

    // Registers, verifies and signs in an account on the stand-in; answers its (token, id).
    std::pair<std::string, std::string> register_account(std::string const& email)
    {
        constexpr char const* PASSWORD = "a long enough password";
        auto http = client();
        auto flow = Json::parse(http.Get("/self-service/registration/api")->body);
        Json registration { { "method", "password" }, { "password", PASSWORD }, { "traits", { { "email", email } } } };
        auto registered
            = http.Post(("/self-service/registration?flow=" + flow["id"].get<std::string>()).c_str(), registration.dump(), "application/json");
        EXPECT_TRUE(registered && registered->status == 200) << (registered ? registered->body : std::string("no reply"));
        auto verification = Json::parse(registered->body)["continue_with"][0]["flow"]["id"].get<std::string>();
        std::ifstream codes(folder / "verification-codes.txt");
        std::string address, code, found;
        while (codes >> address >> code)
            found = address == email ? code : found;
        http.Post(("/self-service/verification?flow=" + verification).c_str(), Json { { "method", "code" }, { "code", found } }.dump(), "application/json");
        auto login = Json::parse(http.Get("/self-service/login/api")->body);
        Json credentials { { "method", "password" }, { "identifier", email }, { "password", PASSWORD } };
        auto answer = http.Post(("/self-service/login?flow=" + login["id"].get<std::string>()).c_str(), credentials.dump(), "application/json");
        EXPECT_TRUE(answer && answer->status == 200);
        auto reply = Json::parse(answer->body);
        return { reply.value("session_token", ""), reply["session"]["identity"].value("id", "") };
    }

    // Signs this App in as a new account of the stand-in.
    std::string sign_in_as(std::string const& email)
    {
        auto [token, id] = register_account(email);
        EXPECT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { token, id, email }));
        return id;
    }

    void set_memberships(std::string const& email, Json memberships)
    {
        auto answer = client().Post("/__test/memberships", Json { { "email", email }, { "memberships", std::move(memberships) } }.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }

    // A reply the stand-in gives the next `times` requests of method and path (query aside).
    void script(std::string const& method, std::string const& path, int status, Json const& body, int times = -1)
    {
        auto answer = client().Post("/__test/script",
            Json { { "method", method }, { "path", path }, { "status", status }, { "body", body }, { "times", times } }.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }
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
        std::vector<Json> out;
        auto answer = client().Get("/__test/requests");
        if (!answer)
            return out;
        for (auto& request : Json::parse(answer->body))
            if (request["path"].get<std::string>().starts_with(prefix))
                out.push_back(request);
        return out;
    }

    // Sends as another account straight to the stand-in.
    Json post_as(std::string const& token, std::string const& path, Json const& body)
    {
        httplib::Headers headers { { "X-Session-Token", token } };
        auto answer = client().Post(path.c_str(), headers, body.dump(), "application/json");
        EXPECT_TRUE(answer) << path;
        return answer ? Json::parse(answer->body, nullptr, false) : Json();
    }
    Json get_as(std::string const& token, std::string const& path)
    {
        httplib::Headers headers { { "X-Session-Token", token } };
        auto answer = client().Get(path.c_str(), headers);
        EXPECT_TRUE(answer) << path;
        return answer ? Json::parse(answer->body, nullptr, false) : Json();
    }

    std::int64_t count(std::string const& sql) { return std::stoll(cell(sql)); }

    TempDir folder;
    std::unique_ptr<ChildProcess> process;
    std::string base;
    std::string port;
};

} // namespace tovelin::testing
