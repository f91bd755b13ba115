#pragma once

#include "core/base64.h"
#include "files/files.h"
#include "files/files_module.h"
#include "sync/sync_fixture.h"

#include <fstream>
#include <iterator>

namespace tovelin::testing {

// The tab layer as the files see it: records each copy it is asked to show, and answers `refusal`
// when one is set.
class RecordingTabs final : public files::CopyTabs {
public:
    Result<void> open_copy(std::string const& workspace_id, std::filesystem::path const& path) override
    {
        // Recorded before the refusal is looked at, so a refused copy is in the list as well.
        opened.emplace_back(workspace_id, path);
        if (refusal)
            return fail(*refusal);
        return {};
    }
    std::vector<std::pair<std::string, std::filesystem::path>> opened;
    std::optional<std::string> refusal;
};

// An App with the cloud files subsystem on the headless shell, its product API on the stand-in
// (test mode), and a session the stand-in knows.
class FilesFixture : public ::testing::Test {
protected:
    // The addresses go into the environment before the App and its states are made. The tables are
    // created while the connection is still held here, since the database state takes it over
    // afterwards.
    void SetUp() override
    {
        debug::testing::reset();
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        app = std::make_unique<App>(shell, dir / "data", 2);
        std::filesystem::create_directories(dir / "data");
        files::register_module(app->commands());
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(init_all_tables(app->schema(), *connection));
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        tovelin::testing::add_sync(*app);
        app->states().manage(std::make_unique<files::Files>(*app, tabs), "Files");
    }

    void TearDown() override
    {
        if (app)
            stop_app_work(*app, shell);
        ::unsetenv(sync::API_BASE_ENV);
        ::unsetenv("XDG_CACHE_HOME");
        debug::testing::reset();
    }

    // A real session at the stand-in for a new verified account.
    void sign_in(std::string const& email = "files@example.com")
    {
        service.create_verified_account(email, "correct horse battery");
        auto client = service.admin();
        // Login takes two steps: the first request yields a flow id, and the password is then
        // posted to that flow.
        auto flow = nlohmann::json::parse(client.Get("/self-service/login/api")->body)["id"].get<std::string>();
        auto login = client.Post(("/self-service/login?flow=" + flow).c_str(),
            nlohmann::json { { "method", "password" }, { "identifier", email }, { "password", "correct horse battery" } }.dump(), "application/json");
        // The reply is tested before its status, because a failed connection has no response to
        // read.
        ASSERT_TRUE(login && login->status == 200);
        auto token = nlohmann::json::parse(login->body)["session_token"].get<std::string>();
        // Token and email are the real ones of this login; the account id is a fixed text, not
        // taken from the reply.
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { token, "acct", email }));
    }
    // A session the stand-in does not know: enough where every reply is scripted.
    void sign_in_scripted() { ASSERT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { "token-1", "acct", "x@example.com" })); }

    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        return call_command(*app, shell, command, args, std::chrono::seconds(60));
    }
    // A failure is noted and a null value comes back, so the test goes on. The helpers below that
    // turn an id into a string throw on such a null, which ends the test there.
    nlohmann::json ok(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer) << command << ": " << (answer ? "" : answer.error());
        return answer ? *answer : nlohmann::json();
    }
    // If the command unexpectedly succeeds, the result is an empty string, so a comparison with
    // the expected message fails too.
    std::string error(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_FALSE(answer) << command << " answered " << (answer ? answer->dump() : "");
        return answer ? std::string() : answer.error();
    }

    std::vector<nlohmann::json> events(std::string const& name)
    {
        // Lets the shell finish pending work first, so that events still on their way are
        // included.
        shell.run_until_idle();
        std::vector<nlohmann::json> found;
        for (auto const& event : shell.events()) {
            if (event.name == name)
                found.push_back(nlohmann::json::parse(event.payload));
        }
        return found;
    }

    // The root folder of a workspace, made on first use.
    std::string root(std::string const& workspace) { return ok("cfm_ensure_root", { { "workspaceId", workspace }, { "name", "Files" } })["folder"]["id"]; }
    std::string folder(std::string const& workspace, std::string const& parent, std::string const& name)
    {
        return ok("cfm_create_folder", { { "workspaceId", workspace }, { "parentId", parent }, { "name", name } })["folder"]["id"];
    }
    // The content travels as base64 because a JSON string cannot carry arbitrary bytes. The new id
    // is at the top level of this answer, not under "folder" as above.
    std::string upload_text(std::string const& workspace, std::string const& parent, std::string const& name, std::string const& content)
    {
        return ok("cfm_upload_bytes", { { "workspaceId", workspace }, { "folderId", parent }, { "name", name }, { "dataBase64", base64::encode(content) } })["id"];
    }

    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string.
    static std::string read_file(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void write_file(std::filesystem::path const& path, std::string const& content)
    {
        // Replaces any earlier content; the parent folder must already exist, as the stream does
        // not create it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // Every entry of a folder by name, sorted.
    static std::vector<std::string> names_in(std::filesystem::path const& folder)
    {
        std::vector<std::string> out;
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so tests could not compare the list without
        // sorting.
        std::ranges::sort(out);
        return out;
    }

    // Members are destroyed in reverse order, so the app goes first, before the shell, tabs,
    // folder and service it works with. Keep it last.
    StandIn service;
    TempDir dir;
    RecordingTabs tabs;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
