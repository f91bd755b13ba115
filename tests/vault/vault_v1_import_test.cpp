#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "startup/upward.h"
#include "sync/sync_api.h"
#include "sync/sync_fixture.h"
#include "sync/sync_session.h"
#include "vault/vault.h"

#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/db_queries.h"
#include "support/log_lines.h"
#include "support/sync_object.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <set>

namespace tovelin::vault {
namespace {

using ::testing::ElementsAre;

// One address serves for the sign-in, the stored session and the held logins, so what hold()
// places belongs to the account the command asks for.
constexpr char const* EMAIL = "earlier@example.test";
constexpr char const* ACCOUNT_PASSWORD = "account password 1";
constexpr char const* IMPORT = "import_v1_passwords";
constexpr char const* PATH = "/v1/migration/passwords";

// Builds one login in the shape the service replies with. The name key is left out entirely when
// no name is given, and such logins are still imported; the password key is present even when the
// password is empty, which differs from the missing key in the unreadable replies.
nlohmann::json login(std::string const& workspace, std::string const& origin, std::string const& username, std::string const& password,
                     std::optional<std::string> name = std::nullopt)
{
    nlohmann::json item { { "workspaceId", workspace }, { "origin", origin }, { "username", username }, { "password", password } };
    if (name)
        item["name"] = *name;
    return item;
}

// The program's own wiring of the vault (start-up's neighbours and post-unlock work) against the
// stand-in service, signed in as an account the stand-in knows.
class EarlierCloudImport : public ::testing::Test {
protected:
    // Order matters here: the token is fetched first, schema steps are registered before the
    // tables are created from them, and the state objects are in place before vault_setup runs as
    // a command.
    void SetUp() override
    {
        debug::testing::reset();
        service.create_verified_account(EMAIL, ACCOUNT_PASSWORD);
        auto token = sign_in_token();
        ASSERT_FALSE(token.empty());
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        app = std::make_unique<App>(shell, dir.path(), 2);
        testing::add_startup_objects(*app);
        add_schema_steps(app->schema());
        register_module(app->commands());
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(init_all_tables(app->schema(), *connection));
        // The workspaces table is created by hand here. Because colour has a default, the tests
        // can insert a row with just id and name, and a null archived_at marks a live workspace.
        ASSERT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                                     "colour TEXT NOT NULL DEFAULT '#534AB7', parent_id TEXT, archived_at TEXT)"));
        // The connection moves into DbState after its tables exist; from here on the tests reach
        // the database through that state. It lives in memory, so each test starts with no rows
        // left by another.
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        testing::add_sync(*app);
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { token, "acct", EMAIL }));
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        app->states().manage(std::make_unique<startup::VaultUpward>(*app), "VaultUpward");
        auto& upward = app->state<startup::VaultUpward>();
        // The same VaultUpward object fills two of the Vault's constructor parameters, so it has
        // to be registered before the Vault is made.
        app->states().manage(std::make_unique<Vault>(*app, upward, upward), "Vault");
        // Setting up the vault also leaves it unlocked, which the import needs: the tests call it
        // with no unlock step, and after vault_lock it answers "vault is locked".
        ASSERT_TRUE(call("vault_setup", { { "masterPassword", "vault master password" } }));
        service.reset();
    }

    void TearDown() override
    {
        testing::stop_app_work(*app, shell);
        ::unsetenv(sync::API_BASE_ENV);
    }

    // Signs in in two steps: it asks for a login flow, then posts the password to that flow's id.
    // A refused or failed post gives an empty string, which SetUp turns into a test failure, since
    // the fatal assertions can't be used in a function that returns a value.
    std::string sign_in_token()
    {
        auto client = service.admin();
        auto flow = nlohmann::json::parse(client.Get("/self-service/login/api")->body)["id"].get<std::string>();
        nlohmann::json body { { "method", "password" }, { "identifier", EMAIL }, { "password", ACCOUNT_PASSWORD } };
        auto answer = client.Post(("/self-service/login?flow=" + flow).c_str(), body.dump(), "application/json");
        if (!answer || answer->status != 200)
            return {};
        return nlohmann::json::parse(answer->body)["session_token"].get<std::string>();
    }

    // What the stand-in's earlier cloud holds for the account.
    void hold(nlohmann::json items, nlohmann::json extra = nlohmann::json::object())
    {
        extra["email"] = EMAIL;
        extra["items"] = std::move(items);
        auto answer = service.admin().Post("/__test/v1-passwords", extra.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }

    // Runs a command and waits up to 30 seconds for its result; a failure comes back as an error
    // text rather than an exception.
    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        return testing::call_command(*app, shell, command, args, std::chrono::seconds(30));
    }
    // A success yields "<ok>", so a test that expects an error fails with a readable mismatch.
    std::string error_of(std::string const& command)
    {
        auto answer = call(command);
        return answer ? "<ok>" : answer.error();
    }
    std::string cell(std::string const& sql) { return testing::cell_text(app->state<DbState>(), sql); }
    void exec(std::string const& sql) { testing::exec_sql(app->state<DbState>(), sql); }
    std::string entries() { return cell("SELECT count(*) FROM vault_entries"); }

    // Members are destroyed in reverse order, so the app goes before the shell and the directory
    // it was built with. Keep app last.
    testing::StandIn service;
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

TEST_F(EarlierCloudImport, SignedOutAsksNothing)
{
    // Clearing the session must stop the command before it contacts the service, hence the check
    // that no request arrived as well as the error text.
    ASSERT_TRUE(app->state<sync::SyncSession>().replace(std::nullopt));
    EXPECT_EQ(error_of(IMPORT), "not signed in");
    EXPECT_TRUE(service.requests_to("POST", PATH).empty());
}

TEST_F(EarlierCloudImport, RefusalsAndUnreadableRepliesWriteNothing)
{
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // 503 has a message of its own, while other failing statuses are reported with their code and
    // reason. A 200 reply is refused whole if items is missing, an item lacks its password,
    // skipped is negative or needsMigration isn't a boolean.
    Case const cases[] = {
        { 503, "{}", "Tovelin 1 import isn't switched on for this server yet." },
        { 401, R"({"error":"unauthorized"})", "server said 401 Unauthorized" },
        { 500, "", "server said 500 Internal Server Error" },
        { 200, "not json", "error decoding response body" },
        { 200, R"({"skipped":1})", "error decoding response body" },
        { 200, R"({"items":[{"workspaceId":"w","origin":"o","username":"u"}]})", "error decoding response body" },
        { 200, R"({"items":[],"skipped":-1})", "error decoding response body" },
        { 200, R"({"items":[],"needsMigration":"yes"})", "error decoding response body" },
    };
    for (auto const& c : cases) {
        service.script_text("POST", PATH, c.status, c.body, 1);
        EXPECT_EQ(error_of(IMPORT), c.error) << c.status << " " << c.body;
    }
    EXPECT_EQ(entries(), "0");
    ASSERT_TRUE(call("vault_lock"));
    // A valid login is held this time, so the lock is the one thing that keeps the count at 0.
    hold({ login("", "https://a.example", "u", "pw") });
    EXPECT_EQ(error_of(IMPORT), "vault is locked");
    EXPECT_EQ(entries(), "0");
}

TEST_F(EarlierCloudImport, LoginsAreFiledByWorkspaceAndTheRestGoToTheDefaultWorkspace)
{
    exec("INSERT INTO workspaces (id, name) VALUES ('W1', 'One'), ('DEF', 'Default')");
    exec("INSERT INTO account_prefs (key, value) VALUES ('org_workspace_id', 'DEF')");
    hold({ login("W1", "https://mail.example.com", "ann", "pw-1", "Work mail"),
           login("W1", "https://www.example.com", "ann", "pw-1", "example.com"), // the same site and login: written once
           login("W1", "https://shop.test", "ann", "", "no password"),
           login("", "https://orphan.example", "bob", "pw-2", "orphan.example"), // the title repeats the site
           login("GONE", "https://elsewhere.example", "cy", "pw-3") }, // no such workspace here: filed like the orphan
         { { "skipped", 3 }, { "needsMigration", true } });
    // Drops the lines logged during setup, because the check below expects exactly one MIGPW line.
    debug::testing::reset();
    auto answer = testing::call_command(*app, shell, IMPORT, nlohmann::json::object(), std::chrono::seconds(30));
    ASSERT_TRUE(answer) << answer.error();
    // Five logins are held: ann's first, bob's and cy's are written (3), while the repeated site
    // and the empty password both count as duplicates (2). The 3 unmatched come from the service's
    // skipped count, not from the items. Comparing text works because nlohmann::json sorts object
    // keys.
    EXPECT_EQ(answer->dump(), R"({"duplicates":2,"imported":3,"needsMigration":true,"rehomed":2,"rehomedToPersonal":false,"unmatched":3})");
    EXPECT_THAT(testing::log_lines("MIGPW"), ElementsAre("MIGPW v1 import: 3 in (2 rehomed), 2 dup, 3 unusable"));

    auto requests = service.requests_to("POST", PATH);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(requests[0]["body"].get<std::string>()), (nlohmann::json { { "includeUnmatched", true } }));

    // The unknown workspace GONE gets no vault. Rows are sorted in the subquery so that the joined
    // text has a fixed order.
    EXPECT_EQ(cell("SELECT group_concat(kind || ':' || workspace_id, ' ') FROM (SELECT * FROM vaults ORDER BY workspace_id)"),
              "workspace:DEF workspace:W1");
    auto listed = call("list_credentials", { { "workspaceId", "W1" } });
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    // Of the two logins that share a site, the first one held is kept, with its own origin.
    EXPECT_EQ((*listed)[0]["origin"], "https://mail.example.com");
    auto orphans = call("list_credentials", { { "workspaceId", "DEF" } });
    ASSERT_EQ(orphans->size(), 2u);
    std::set<std::string> users { (*orphans)[0]["username"].get<std::string>(), (*orphans)[1]["username"].get<std::string>() };
    EXPECT_EQ(users, (std::set<std::string> { "bob", "cy" }));

    auto again = testing::call_command(*app, shell, IMPORT, nlohmann::json::object(), std::chrono::seconds(30));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["imported"], 0);
    EXPECT_EQ((*again)["duplicates"], 5) << "every login of a second run counts as a duplicate";
}

// The logins filed to the Default Workspace and those of its own land in its one vault, checked
// against each other: those without a workspace here first.
TEST_F(EarlierCloudImport, RehomedLoginsAndTheDefaultWorkspacesOwnShareItsVault)
{
    exec("INSERT INTO workspaces (id, name) VALUES ('DEF', 'Default')");
    exec("INSERT INTO account_prefs (key, value) VALUES ('org_workspace_id', 'DEF')");
    hold({ login("DEF", "https://x.example", "u", "pw-x"), login("", "https://www.x.example", "u", "pw-x"),
           login("", "https://y.example", "u", "pw-y"), login("GONE", "https://y.example", "u", "pw-y") });
    auto answer = call(IMPORT);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"duplicates":2,"imported":2,"needsMigration":false,"rehomed":2,"rehomedToPersonal":false,"unmatched":0})");
    EXPECT_EQ(cell("SELECT group_concat(kind || ':' || workspace_id, ' ') FROM vaults"), "workspace:DEF");
    auto listed = call("list_credentials", { { "workspaceId", "DEF" } });
    ASSERT_TRUE(listed) << listed.error();
    std::multiset<std::string> origins;
    for (auto const& entry : *listed)
        origins.insert(entry["origin"].get<std::string>());
    // The www form survives although x.example is held first, which shows that rehomed logins are
    // written before the workspace's own. A multiset would also expose an origin stored twice.
    EXPECT_EQ(origins, (std::multiset<std::string> { "https://www.x.example", "https://y.example" }));
}

TEST_F(EarlierCloudImport, WithoutALiveDefaultWorkspaceLoginsGoToThePersonalVault)
{
    exec("INSERT INTO workspaces (id, name, archived_at) VALUES ('ARCH', 'Archived', '2026-01-01')");
    struct Case {
        char const* name;
        char const* preference; // nullptr: no row
        nlohmann::json extra;
        int unmatched;
    };
    // The unmatched figure prefers unusable over skipped: 5 wins over 3, a null unusable falls
    // back to 3, and with neither it is 0.
    Case const cases[] = {
        { "no preference", nullptr, { { "skipped", 3 } }, 3 },
        { "empty preference", "", { { "skipped", 3 }, { "unusable", 5 } }, 5 },
        { "archived workspace", "ARCH", { { "skipped", 3 }, { "unusable", nullptr } }, 3 },
        { "deleted workspace", "NOPE", nlohmann::json::object(), 0 },
    };
    int index = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM account_prefs");
        if (c.preference)
            exec(std::string("INSERT INTO account_prefs (key, value) VALUES ('org_workspace_id', '") + c.preference + "')");
        // The database is kept between cases, so each needs a new site; a repeated one would count
        // as a duplicate and imported would be 0.
        hold({ login("", "https://site" + std::to_string(index++) + ".example", "u", "pw") }, c.extra);
        auto answer = call(IMPORT);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["imported"], 1);
        EXPECT_EQ((*answer)["rehomed"], 1);
        EXPECT_EQ((*answer)["rehomedToPersonal"], true);
        EXPECT_EQ((*answer)["unmatched"], c.unmatched);
        EXPECT_EQ((*answer)["needsMigration"], false);
    }
    // Four imports share a single personal vault instead of adding one per run.
    EXPECT_EQ(cell("SELECT group_concat(kind) FROM vaults"), "personal");
    hold(nlohmann::json::array(), { { "skipped", 2 } });
    auto empty = call(IMPORT);
    ASSERT_TRUE(empty);
    // With no items nothing is rehomed, so rehomedToPersonal stays false even though the
    // preference still names a missing workspace.
    EXPECT_EQ(empty->dump(), R"({"duplicates":0,"imported":0,"needsMigration":false,"rehomed":0,"rehomedToPersonal":false,"unmatched":2})");
}

// Start-up's post-unlock work is vault maintenance.
TEST_F(EarlierCloudImport, AnUnlockRunsPendingMaintenance)
{
    // Saves the same login twice to give maintenance a duplicate to fold into one.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(call("save_credential", { { "scope", "personal" }, { "workspaceId", nullptr }, { "origin", "https://a.example" },
                                              { "username", "u" }, { "password", "pw" }, { "notes", nullptr } }));
    }
    // Sets the pending flag by hand; the unlock below should do the work and put it back to 0.
    exec("INSERT INTO vault_sync_state (k, v) VALUES ('maintenance_pending', '1')");
    ASSERT_TRUE(call("vault_lock"));
    ASSERT_TRUE(call("vault_unlock", { { "masterPassword", "vault master password" } }));
    // Checked straight after the unlock call, with no wait, so the maintenance has to be finished
    // when that call returns. Rows flagged as deleted are left out of the count.
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 0"), "1");
    EXPECT_EQ(cell("SELECT v FROM vault_sync_state WHERE k = 'maintenance_pending'"), "0");
}

} // namespace
} // namespace tovelin::vault
