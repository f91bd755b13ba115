/*
 * Runs one workspace through a full exchange between two installations that share an account on a
 * local StandIn service. Commands on the laptop create, rename and fill the workspace, sync_push
 * empties its sync_outbox into the service, and the desktop signs in and pulls the changes into
 * its own in-memory database. A rename on the desktop then travels back the same way. The two
 * environment variables must name the service before either installation is built, and each device
 * has to sign in again when its turn comes, because the other's sign-in ended its session.
 */
#include "platform/device_key.h"
#include "support/command_call.h"
#include "support/db_queries.h"
#include "sync/cloud_apply.h"
#include "sync/cloud_fixture.h"
#include "sync/sync_fixture.h"
#include "tabs/tabs_guards.h"
#include "vault/sessioncookies.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"
#include "support/startup_objects.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    constexpr char const* EMAIL = "two.devices@x.test";
    constexpr char const* PASSWORD = "a long enough password";

    // One installation of the program: its own data folder, shell, application and databases.
    class Installation {
    public:
        // The order matters: the startup objects and register_all come before app->schema() is
        // read, and the tables exist before the connection moves into DbState. The key store and
        // DbKeyState are in place before the database state, and sync, web and window layers are
        // added last.
        Installation()
        {
            app = std::make_unique<App>(shell, data.path(), 2);
            ::tovelin::testing::add_startup_objects(*app);
            startup::register_all(*app);
            auto connection = sql::Connection::open_memory();
            EXPECT_TRUE(connection && init_all_tables(app->schema(), *connection));
            platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
            app->states().manage(std::make_unique<vault::DbKeyState>(vault::DbKeyState { std::string(TEST_KEY) }), "DbKeyState");
            app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
            tovelin::testing::add_sync(*app);
            app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
            tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
            tovelin::testing::add_window_layer(*app);
        }
        ~Installation()
        {
            // Work of the app is stopped while the app, the shell and the data folder all still
            // exist; the members are destroyed only after this body has run.
            stop_app_work(*app, shell);
        }

        Result<Json> call(std::string const& command, Json const& args = Json::object())
        {
            return call_command(*app, shell, command, args, std::chrono::seconds(30));
        }

        // Fetches every page after the stored position and applies it, the way a pull round does.
        Result<int> pull()
        {
            // Without a signed-in session this returns the error at once, before any request is
            // made.
            auto token = TV_TRY(sync::require_token(*app));
            int applied = 0;
            while (true) {
                http::Request request;
                sync::add_session_token(request, token);
                // The stored cursor starts at 0, so an installation's first pull asks for the
                // whole change log; later calls ask only for what follows the last applied page.
                auto reply = sync::send(
                    *app, sync::Service::Api, "/v1/sync/pull?since=" + std::to_string(cursor) + "&limit=1000", std::move(request));
                if (!reply || reply->status != 200)
                    return fail("the pull request failed");
                auto page = TV_TRY(sync::read_pull_reply(reply->body));
                if (page.changes.empty())
                    return applied;
                {
                    // The database lock covers one page and is released at the end of this block,
                    // so it is not held during the next network request.
                    auto guard = TV_TRY(app->state<DbState>().db.lock_or_error());
                    applied += TV_TRY(sync::apply_page(guard.connection(), page)).applied;
                }
                // The position moves only once the page has been applied. If applying fails,
                // TV_TRY returns earlier and the next pull asks for the same page again.
                cursor = page.cursor;
                if (!page.has_more)
                    return applied;
            }
        }

        // Gives one cell as text, so the queries below fold several rows into one value with count
        // or group_concat.
        std::string rows(std::string const& sql) { return cell_text(app->state<DbState>(), sql); }

        // Declaration order is part of the design: app is built from shell and data, so it comes
        // after them and is destroyed before them.
        TempDir data;
        headless::HeadlessShell shell;
        std::unique_ptr<App> app;
        std::int64_t cursor { 0 };
    };

    TEST(CloudTwoInstallations, AWorkspaceAndItsTabsEditedOnOneReachTheOtherAndBack)
    {
        debug::testing::reset();
        StandIn service;
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
        service.create_verified_account(EMAIL, PASSWORD);
        {
            // The installations live in an inner block so that both are gone before the variables
            // are unset and the service ends.
            Installation laptop;
            Installation desktop;
            Json credentials { { "email", EMAIL }, { "password", PASSWORD }, { "remember", false } };
            // A sign-in ends the account's sessions elsewhere, so the two take turns, as a person
            // moving between two computers does.
            ASSERT_TRUE(laptop.call("sync_sign_in", credentials));

            auto created
                = laptop.call("create_workspace", { { "input", { { "name", "Client A" }, { "homepageUrl", "https://client-a.test/" } } } });
            ASSERT_TRUE(created) << created.error();
            auto workspace = (*created)["id"].get<std::string>();
            ASSERT_TRUE(laptop.call("rename_workspace", { { "id", workspace }, { "name", "Client A Ltd" } }));
            auto opened = laptop.call("open_workspace", { { "id", workspace } });
            ASSERT_TRUE(opened) << opened.error();
            for (auto const* url : { "https://one.client-a.test/", "https://two.client-a.test/" }) {
                auto tab = laptop.call("create_tab", { { "workspaceId", workspace }, { "url", url } });
                ASSERT_TRUE(tab) << tab.error();
            }
            // A private tab stays on this computer.
            auto secret = laptop.call(
                "create_tab", { { "workspaceId", workspace }, { "url", "https://private.client-a.test/" }, { "incognito", true } });
            ASSERT_TRUE(secret) << secret.error();
            // Shows that the private tab really is in the table; otherwise the zero in the next
            // check would prove nothing.
            ASSERT_EQ(laptop.rows("SELECT count(*) FROM tabs WHERE is_incognito <> 0"), "1");
            EXPECT_EQ(laptop.rows("SELECT count(*) FROM sync_outbox WHERE id IN (SELECT id FROM tabs WHERE is_incognito <> 0)"), "0");
            // Builds one text such as "id url 0; id url 1". Ids and positions are included and the
            // order is fixed, so equal texts on two devices mean the same tabs, not merely the
            // same addresses.
            auto const tabs_sql
                = "SELECT group_concat(id || ' ' || url || ' ' || position, '; ') FROM (SELECT * FROM tabs WHERE workspace_id = '"
                + workspace + "' AND is_incognito = 0 ORDER BY position, id)";
            auto laptop_tabs = laptop.rows(tabs_sql);
            ASSERT_NE(laptop_tabs.find("https://two.client-a.test/"), std::string::npos) << laptop_tabs;

            auto pushed = laptop.call("sync_push");
            ASSERT_TRUE(pushed) << pushed.error();
            // At least the workspace and its two ordinary tabs. It is a lower bound because other
            // records may be queued too.
            EXPECT_GE(pushed->get<int>(), 3);
            EXPECT_EQ(laptop.rows("SELECT count(*) FROM sync_outbox"), "0");

            ASSERT_TRUE(desktop.call("sync_sign_in", credentials));
            auto pulled = desktop.pull();
            ASSERT_TRUE(pulled) << pulled.error();
            EXPECT_GE(*pulled, 3);
            auto listed = desktop.call("list_workspaces");
            ASSERT_TRUE(listed) << listed.error();
            ASSERT_EQ(listed->size(), 1u) << *listed;
            EXPECT_EQ((*listed)[0]["name"], "Client A Ltd");
            EXPECT_EQ(desktop.rows(tabs_sql), laptop_tabs);
            // Searches by address over the whole table, so the private tab would be found even if
            // it had arrived under another workspace or without its incognito flag.
            EXPECT_EQ(desktop.rows("SELECT count(*) FROM tabs WHERE url LIKE '%private%'"), "0");
            // What was pulled is not queued to go back.
            EXPECT_EQ(desktop.rows("SELECT count(*) FROM sync_outbox"), "0");

            // And the other way: a rename on the desktop reaches the laptop.
            ASSERT_TRUE(desktop.call("rename_workspace", { { "id", workspace }, { "name", "Client A Group" } }));
            // Exactly one record: the rename, and none of the rows pulled before it.
            EXPECT_EQ(*desktop.call("sync_push"), 1);
            ASSERT_TRUE(laptop.call("sync_sign_in", credentials));
            // The laptop has only pushed so far, so its cursor is still 0 and the range it asks
            // for includes its own earlier changes. The tab check below shows that its tabs come
            // through unchanged.
            auto back = laptop.pull();
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(laptop.rows("SELECT name FROM workspaces WHERE id = '" + workspace + "'"), "Client A Group");
            EXPECT_EQ(laptop.rows(tabs_sql), laptop_tabs);
        }
        ::unsetenv(sync::API_BASE_ENV);
        ::unsetenv(sync::IDENTITY_BASE_ENV);
    }

} // namespace
} // namespace tovelin::testing
