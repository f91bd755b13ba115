#include "core/clock.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "platform/platform.h"
#include "startup/startup.h"
#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/db_queries.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "sync/cloud_loop.h"
#include "sync/sync_api.h"
#include "sync/sync_fixture.h"
#include "windows/broker_window.h"

#include <gmock/gmock.h>
#include <httplib.h>

namespace tovelin::testing {
namespace {

    using nlohmann::json;
    using namespace std::chrono_literals;

    constexpr char const* EMAIL = "roaming.links@example.test";
    constexpr char const* PASSWORD = "account password for both devices";
    constexpr char const* MASTER = "the vault's master password";
    constexpr char const* CALENDAR = "person@example.com";

    // One installation of the whole program, made by start-up in a data folder of its own, on a
    // manual clock (so its sync rounds run when the test moves the clock), its provider
    // addresses on the stand-in.
    class Device {
    public:
        // The window and the App come first, then the platform state and the key store, then
        // registration and setup. The key store lives in memory and is made per device, so the two
        // devices cannot read each other's keys.
        explicit Device(StandIn& service)
        {
            EXPECT_TRUE(shell.create_window(startup::main_window_spec()));
            app = std::make_unique<App>(shell, data.path(), 4, &clock);
            app->states().manage(std::make_unique<platform::Platform>(), "Platform");
            platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
            startup::register_all(*app);
            auto ready = startup::run_setup(*app);
            // A constructor cannot use ASSERT, which returns from the function, so a failed setup
            // is recorded and construction goes on.
            EXPECT_TRUE(ready) << (ready ? "" : ready.error());
            auto base = service.base();
            extcal::of(*app).replace_endpoints_for_testing(extcal::Endpoints {
                .google_accounts = base,
                .google_oauth = base,
                .google_api = base,
                .ms_login = base,
                .ms_graph = base,
                .google_client_id = "123456789012-client.apps.example",
                .google_client_secret = "GOCSPX-secret",
                .ms_client_id = "00000000-1111-2222-3333-444444444444",
            });
        }
        // The work is stopped before the App goes: first the sync loop, then the background work,
        // then the App's own. The shell is run once more so that whatever is still queued finds
        // the App alive.
        ~Device()
        {
            sync::stop_sync_loop(*app);
            startup::stop_background_work(*app);
            stop_app_work(*app, shell);
            shell.run_until_idle();
            app.reset();
        }

        Result<json> call(std::string const& command, json const& args = json::object())
        {
            return call_command(*app, shell, command, args, std::chrono::seconds(60));
        }
        // For commands that must succeed. A failure is recorded with the command's name and a null
        // json is returned, so the test carries on and later checks on the answer fail as well.
        json ok(std::string const& command, json const& args = json::object())
        {
            auto answer = call(command, args);
            EXPECT_TRUE(answer) << command << ": " << (answer ? "" : answer.error());
            return answer ? *answer : json();
        }

        // One sync round of the loop: the clock moves to its next wake-up, which is waited for.
        void round()
        {
            // The count is read before the clock moves. Read afterwards, it might already include
            // the wake-up, and the wait would then be for one that never comes. An ASSERT failing
            // in here leaves only this method, not the test.
            auto before = sync::testing::wakeups(*app);
            clock.advance(8s);
            ASSERT_TRUE(app->scheduler().wait_idle());
            ASSERT_TRUE(sync::testing::wait_wakeups(*app, before + 1, 60s));
            shell.run_until_idle();
        }

        std::string cell(std::string const& sql) { return cell_text(app->state<DbState>(), sql); }
        // Counts the events of that exact name since the device was made, so a test that wants new
        // ones compares with an earlier count. The shell runs first so that queued events are
        // included.
        std::size_t events(std::string const& name)
        {
            shell.run_until_idle();
            auto all = shell.events();
            return static_cast<std::size_t>(std::ranges::count_if(all, [&](auto const& event) { return event.name == name; }));
        }

        // Looks at the windows as they are and does not run the shell itself; the test calls it
        // while run_until does so.
        bool connection_window_open() const
        {
            return std::ranges::any_of(shell.window_labels(), [](std::string const& label) { return label.starts_with(windows::broker::LABEL_PREFIX); });
        }

        // The address the program's connection window was sent to.
        std::optional<std::string> connection_window_url()
        {
            shell.run_until_idle();
            // Takes the first window whose label has the broker's prefix. The label's remainder
            // does not matter, and with no such window the result is nullopt.
            for (auto const& label : shell.window_labels()) {
                if (label.starts_with(windows::broker::LABEL_PREFIX))
                    return shell.webview_url(label);
            }
            return std::nullopt;
        }

        // Members are destroyed in reverse order, so the App, which uses the folder, the shell and
        // the clock, must stay last.
        TempDir data;
        headless::HeadlessShell shell;
        ManualClock clock;
        std::unique_ptr<App> app;
    };

    class ExtcalRoamingDevices : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // The log is shared by the process, so it is emptied for the exact line count at the
            // end of the test.
            debug::testing::reset();
            ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
            ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
            service.create_verified_account(EMAIL, PASSWORD);
        }
        void TearDown() override
        {
            ::unsetenv(sync::API_BASE_ENV);
            ::unsetenv(sync::IDENTITY_BASE_ENV);
        }

        // Sets events of the shared calendar at the provider. Sending an id again changes that
        // event, which is how the test moves the meeting to another room.
        void put_events(json const& events)
        {
            auto answer = service.admin().Post("/__calendar/events", json { { "calendarId", CALENDAR }, { "events", events } }.dump(), "application/json");
            ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no reply");
        }
        static json event(std::string const& id, std::string const& title)
        {
            return json { { "id", id }, { "summary", title }, { "start", { { "dateTime", "2027-01-18T09:00:00Z" } } },
                { "end", { { "dateTime", "2027-01-18T10:00:00Z" } } } };
        }

        // What the person's browser does with the consent page: "Allow", which lands on the
        // program's loopback listener.
        void allow(std::string const& authorize_url)
        {
            auto page = service.admin().Get(authorize_url.substr(service.base().size()).c_str());
            ASSERT_TRUE(page && page->status == 200);
            // The inner search finds the Allow link, the outer one its href, and 6 is the length
            // of href=" so that the cut starts at the address.
            auto from = page->body.find("href=\"", page->body.find("id=\"allow\" href=\"")) + 6;
            auto target = page->body.substr(from, page->body.find('"', from) - from);
            // In HTML an ampersand inside an attribute is written as an entity of five characters.
            // Left as it is, the query's parameters would get wrong names.
            for (std::size_t at; (at = target.find("&amp;")) != std::string::npos;)
                target.replace(at, 5, "&");
            auto host_end = target.find('/', 7);
            httplib::Client browser(target.substr(0, host_end));
            auto landed = browser.Get(target.substr(host_end).c_str());
            ASSERT_TRUE(landed && landed->status == 200);
        }

        // The devices are locals of the test body, so they are gone before TearDown clears the
        // addresses and before the server ends.
        StandIn service;
    };

    TEST_F(ExtcalRoamingDevices, ALinkMadeOnOneDeviceIsRestoredAtUnlockOnTheOtherWhichThenPullsByItself)
    {
        put_events(json::array({ event("ev1", "Planning") }));

        // The first device: signed in, a vault, a workspace, and a calendar connected to it.
        Device first(service);
        first.ok("sync_sign_in", { { "email", EMAIL }, { "password", PASSWORD }, { "remember", true } });
        first.ok("vault_setup", { { "masterPassword", MASTER } });
        auto made = first.ok("create_workspace", { { "input", { { "name", "Client Ø" } } } });
        ASSERT_TRUE(made.contains("id") && made["id"].is_string()) << made;
        std::string const WORKSPACE = made["id"].get<std::string>();
        first.ok("extcal_connect_start", { { "workspaceId", WORKSPACE }, { "provider", "google" } });
        // The start command opens a window instead of answering with the address, so the address
        // is read from there.
        auto url = first.connection_window_url();
        ASSERT_TRUE(url);
        allow(*url);
        // The listener's answer to the browser is not the end of the sign-in; the event tells that
        // the program has finished connecting.
        ASSERT_TRUE(first.shell.run_until([&] { return first.events("extcal-connected-" + std::string(WORKSPACE)) > 0; }, 20s));
        // The sign-in's last step closes its window.
        ASSERT_TRUE(first.shell.run_until([&] { return !first.connection_window_open(); }, 20s));
        first.ok("extcal_select_calendar", { { "workspaceId", WORKSPACE }, { "calendarId", CALENDAR }, { "calendarName", "Work" } });
        // Choosing the calendar already writes the sealed row, before a sync round has run.
        ASSERT_EQ(first.cell("SELECT count(*) FROM roaming_secrets WHERE id = 'extcal:" + std::string(WORKSPACE) + "' AND kind = 'extcal'"), "1");
        for (int round = 0; round < 3; ++round)
            first.round();
        ASSERT_EQ(first.cell("SELECT title FROM calendar_entries WHERE external_id = 'ev1'"), "Planning");
        ASSERT_EQ(first.cell("SELECT count(*) FROM sync_outbox WHERE collection IN ('roaming_secrets', 'calendar_entries', 'workspaces')"), "0")
            << "the link, the workspace and its imports reached the cloud";

        // The second device of the account: the workspace and the imported event arrive, the
        // link waits for the vault.
        Device second(service);
        second.ok("sync_sign_in", { { "email", EMAIL }, { "password", PASSWORD }, { "remember", true } });
        second.round();
        second.round();
        ASSERT_EQ(second.cell("SELECT title FROM calendar_entries WHERE external_id = 'ev1'"), "Planning");
        // The account's vault has reached this device, but without the master password it stays
        // locked.
        ASSERT_EQ(second.ok("vault_status"), "locked");
        auto waiting = second.ok("extcal_status", { { "workspaceId", WORKSPACE } });
        // The waiting row is reported as pending only. Provider and connection list stay empty
        // because no link settings exist here yet.
        EXPECT_EQ(waiting["roamingPending"], true);
        EXPECT_EQ(waiting["provider"], nullptr);
        EXPECT_TRUE(second.ok("extcal_connections_all").empty());

        // The provider's event changes after the first device's last pull.
        put_events(json::array({ event("ev1", "Planning - moved room") }));

        auto changed_before = second.events("calendar-changed-" + std::string(WORKSPACE));
        // The first device runs no further round after the change at the provider, so the new
        // title can reach the second only through its own pull.
        second.ok("vault_unlock", { { "masterPassword", MASTER } });
        auto restored = second.ok("extcal_status", { { "workspaceId", WORKSPACE } });
        EXPECT_EQ(restored["roamingPending"], false);
        EXPECT_EQ(restored["provider"], "google");
        EXPECT_EQ(restored["status"], "connected");
        EXPECT_EQ(restored["calendarId"], CALENDAR);
        EXPECT_EQ(restored["calendarName"], "Work");
        EXPECT_EQ(second.ok("extcal_connections_all").size(), 1u);
        EXPECT_GT(second.events("calendar-changed-" + std::string(WORKSPACE)), changed_before);
        // Sealed 0 means that the link just restored was not written back as a change of this
        // device.
        EXPECT_EQ(log_lines("ROAM unlock: restored 1 calendar link(s), sealed 0").size(), 1u);

        // The second device refreshes the link's access token and pulls by itself.
        second.round();
        EXPECT_EQ(second.cell("SELECT title FROM calendar_entries WHERE external_id = 'ev1'"), "Planning - moved room");
        // The pull updates the entry that came through the cloud, matched by its external id,
        // instead of adding a second one.
        EXPECT_EQ(second.cell("SELECT count(*) FROM calendar_entries WHERE external_id = 'ev1'"), "1");
    }

} // namespace
} // namespace tovelin::testing
