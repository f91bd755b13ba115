#pragma once

#include "support/build_paths.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "startup/startup.h"
#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/temp_dir.h"
#include "sync/child_process.h"
#include "sync/sync_api.h"
#include "sync/sync_module.h"
#include "sync/sync_session.h"
#include "sync/sync_sign_in.h"
#include "sync/sync_sign_out.h"
#include "vault/db_key.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace tovelin::testing {

// The stand-in service in test mode on a free loopback port, with its own folder.
class StandIn {
public:
    // `extra`: further switches of the stand-in's command line (such as "--accounting").
    explicit StandIn(std::vector<std::string> const& extra = {})
        : m_process(arguments(m_folder.path(), extra), {}, m_folder / "stderr.txt")
    {
        auto line = m_process.read_line(std::chrono::seconds(20));
        std::ifstream in(m_folder / "address");
        std::getline(in, m_base);
        EXPECT_TRUE(line && !m_base.empty()) << "the stand-in did not start";
    }

    [[nodiscard]] std::string const& base() const { return m_base; }
    [[nodiscard]] std::filesystem::path const& folder() const { return m_folder.path(); }

    // Answers the next `times` requests to method+path with this reply (-1: all of them).
    void script(std::string const& method, std::string const& path, int status, nlohmann::json body, int times = -1,
                nlohmann::json extra = nlohmann::json::object())
    {
        extra["method"] = method;
        extra["path"] = path;
        extra["status"] = status;
        if (!extra.contains("bodyText"))
            extra["body"] = std::move(body);
        extra["times"] = times;
        auto answer = admin().Post("/__test/script", extra.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }
    // A reply whose body is this exact text.
    void script_text(std::string const& method, std::string const& path, int status, std::string const& text, int times = -1)
    {
        script(method, path, status, nullptr, times, nlohmann::json { { "bodyText", text } });
    }

    // Every request since the start or the last reset, as recorded.
    [[nodiscard]] nlohmann::json requests()
    {
        auto answer = admin().Get("/__test/requests");
        EXPECT_TRUE(answer && answer->status == 200);
        return answer ? nlohmann::json::parse(answer->body) : nlohmann::json::array();
    }
    [[nodiscard]] std::vector<nlohmann::json> requests_to(std::string const& method, std::string const& path)
    {
        std::vector<nlohmann::json> out;
        for (auto const& request : requests()) {
            if (request["method"] == method && request["path"] == path)
                out.push_back(request);
        }
        return out;
    }
    void reset()
    {
        auto answer = admin().Post("/__test/reset", "{}", "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }

    // The latest code the stand-in "mailed" to this address, read from its file.
    [[nodiscard]] std::string code_for(std::string const& email) const
    {
        std::ifstream in(m_folder / "verification-codes.txt");
        std::string address;
        std::string code;
        std::string found;
        while (in >> address >> code) {
            if (address == email)
                found = code;
        }
        return found;
    }

    // A verified account made through the stand-in's own flows (not through the code under test).
    void create_verified_account(std::string const& email, std::string const& password)
    {
        auto client = admin();
        auto flow = nlohmann::json::parse(client.Get("/self-service/registration/api")->body);
        nlohmann::json registration { { "method", "password" }, { "password", password }, { "traits", { { "email", email } } } };
        auto registered = client.Post(("/self-service/registration?flow=" + flow["id"].get<std::string>()).c_str(), registration.dump(), "application/json");
        ASSERT_TRUE(registered && registered->status == 200) << (registered ? registered->body : "no reply");
        auto verification = nlohmann::json::parse(registered->body)["continue_with"][0]["flow"]["id"].get<std::string>();
        nlohmann::json check { { "method", "code" }, { "code", code_for(email) } };
        auto verified = client.Post(("/self-service/verification?flow=" + verification).c_str(), check.dump(), "application/json");
        ASSERT_TRUE(verified && nlohmann::json::parse(verified->body)["state"] == "passed_challenge");
        reset();
    }

    [[nodiscard]] httplib::Client admin() const
    {
        httplib::Client client(m_base);
        // Generous: the stand-in hashes passwords, which takes seconds on a loaded machine.
        client.set_connection_timeout(30);
        client.set_read_timeout(60);
        return client;
    }

private:
    static std::vector<std::string> arguments(std::filesystem::path const& folder, std::vector<std::string> const& extra)
    {
        std::vector<std::string> out { tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", folder.string(), "--test-mode" };
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }

    TempDir m_folder;
    ChildProcess m_process;
    std::string m_base;
};

// 64 hex digits: the account databases of the tests open keyed, as the program's do.
inline constexpr char const* TEST_KEY = "5f3c1e2d4b6a79880f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778";

// An application signed out on an in-memory database (with a marker row, to see whether a sign-in
// swapped it), the session commands registered, both base addresses on the stand-in.
class SyncFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        app = std::make_unique<App>(shell, data.path(), 2);
        ::tovelin::testing::add_startup_objects(*app);
        startup::register_all(*app);
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(init_all_tables(app->schema(), *connection));
        ASSERT_TRUE(connection->exec("CREATE TABLE signed_out_marker (x INTEGER); INSERT INTO signed_out_marker VALUES (1);"));
        app->states().manage(std::make_unique<vault::DbKeyState>(vault::DbKeyState { std::string(TEST_KEY) }), "DbKeyState");
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
    }

    void TearDown() override
    {
        ::tovelin::testing::stop_app_work(*app, shell);
        ::unsetenv(sync::API_BASE_ENV);
        ::unsetenv(sync::IDENTITY_BASE_ENV);
    }

    // One command through the dispatcher; task commands are waited for (30 s deadline).
    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        return call_command(*app, shell, command, args, std::chrono::seconds(30));
    }

    Result<nlohmann::json> sign_in(std::string const& email, std::string const& password, bool remember)
    {
        return call("sync_sign_in", { { "email", email }, { "password", password }, { "remember", remember } });
    }

    sync::SyncSession& session() { return app->state<sync::SyncSession>(); }
    DbState& db() { return app->state<DbState>(); }

    // Whether the application still works on the signed-out in-memory database.
    bool on_signed_out_database()
    {
        auto guard = db().db.lock_or_error();
        return guard && guard->connection().query_i64("SELECT x FROM signed_out_marker").has_value();
    }
    std::int64_t session_rows()
    {
        auto guard = db().db.lock_or_error();
        if (!guard)
            return -1;
        auto value = guard->connection().query_i64(
            "SELECT count(*) FROM sync_state WHERE key IN ('session_token','account_id','account_email')");
        return value && *value ? **value : -1;
    }
    bool logged(std::string const& text) { return debug::debug_dump().find(text) != std::string::npos; }
    std::filesystem::path last_account_file() const { return data / "last_account.txt"; }

    StandIn service;
    TempDir data;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
