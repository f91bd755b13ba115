/*
 * Checks when the sync loop runs its rounds and what each outcome leads to: announcements,
 * sign-out, slower knocking, purging, stopping and quitting. A test scripts the service's answers
 * first, then spawns the loop and moves the install's clock on, so no real waiting is needed
 * between rounds. It then reads the requests received, the events sent, the log and the database.
 * Scripts for one path are used in order; one given a count of 1 answers a single request and
 * leaves the rest to the next.
 */
#include "sync/cloud_round_fixture.h"
#include "sync/sync_kick.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CloudLoop : public CloudRoundFixture {
    protected:
        void SetUp() override
        {
            CloudRoundFixture::SetUp();
        }
        // Called after the answers are scripted, so the first round already meets them.
        void spawn() { sync::spawn_sync_loop(app()); }
        // Counts occurrences where logged() only tells whether there is one, which lets a test
        // show that a line was written once over several rounds. The search resumes one character
        // after each match.
        std::size_t log_count(std::string const& line)
        {
            auto dump = debug::debug_dump();
            std::size_t count = 0;
            for (auto at = dump.find(line); at != std::string::npos; at = dump.find(line, at + 1))
                ++count;
            return count;
        }
    };

    // Approaches the start from both sides: nothing may have happened at 7 seconds, and the round
    // must come with the eighth.
    TEST_F(CloudLoop, TheFirstRoundComesEightSecondsAfterStartAndIsAnnouncedOnce)
    {
        quiet_service();
        spawn();
        install->clock.advance(7s);
        // Anything the clock made due has to finish first, or the zero counts below could pass
        // merely because work was still pending.
        ASSERT_TRUE(app().scheduler().wait_idle());
        EXPECT_EQ(sync::testing::wakeups(app()), 0u);
        EXPECT_TRUE(service.requests_to("GET", "/v1/sync/pull").empty());
        ASSERT_TRUE(install->next_wakeup(1s));
        EXPECT_EQ(service.requests_to("GET", "/v1/teams/memberships").size(), 3u); // access step, member sweep, role map
        // A database that has never synced asks for changes since 0.
        EXPECT_EQ(pull_sinces(), std::vector<std::string> { "0" });
        EXPECT_EQ(install->events("sync-first-round"), 1u);
        EXPECT_TRUE(sync::sync_first_round_done(app(), app().state<sync::SyncSession>()));
        EXPECT_TRUE(sync::member_roles_loaded(app()));
        // A second round shows that the announcement belongs to the first one and is not repeated.
        ASSERT_TRUE(install->next_wakeup());
        EXPECT_EQ(install->events("sync-first-round"), 1u);
        EXPECT_EQ(service.requests_to("GET", "/v1/mail/inbox").size(), 1u); // the mail poll waits a minute
    }

    TEST_F(CloudLoop, SignedOutOnlyTheWakeUpsCount)
    {
        // Replaces the fixture's install with one that has no session before the loop is spawned.
        install = std::make_unique<Install>(std::nullopt);
        spawn();
        ASSERT_TRUE(install->next_wakeup());
        ASSERT_TRUE(install->next_wakeup());
        // The wake-ups go on without a session but send no request at all, so nothing needs
        // scripting here.
        EXPECT_TRUE(service.requests().empty());
        EXPECT_EQ(install->events("sync-first-round"), 0u);
    }

    TEST_F(CloudLoop, AKickStartsTheNextRoundAfterThreeSeconds)
    {
        quiet_service();
        spawn();
        // The first round is let through so that the kick is measured against the pause between
        // rounds and not the delay at the start.
        ASSERT_TRUE(install->next_wakeup());
        sync::sync_kick(app()).kick();
        ASSERT_TRUE(install->next_wakeup(3s));
        // The round has to clear the flag it was started by; left set, it would stand for a kick
        // nobody made.
        EXPECT_FALSE(sync::sync_kick(app()).pending.load());
        EXPECT_EQ(pull_sinces().size(), 2u);
    }

    TEST_F(CloudLoop, TwoRefusedRoundsInARowSignOutOnceAndASingleOneDoesNot)
    {
        // The pull answers 401, 200, then 401 from there on. The run of refusals therefore goes 1,
        // 0, 1, 2 over four rounds, and the sign-out belongs to the fourth although the third is
        // already the second refusal in all.
        service.script("GET", "/v1/sync/pull", 401, { { "error", "x" } }, 1);
        service.script("GET", "/v1/sync/pull", 200, page(Json::array(), 0), 1);
        service.script("GET", "/v1/sync/pull", 401, { { "error", "x" } });
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array() } });
        spawn();
        ASSERT_TRUE(install->next_wakeup()); // refused
        ASSERT_TRUE(install->next_wakeup()); // fine: the run of refusals ends
        ASSERT_TRUE(install->next_wakeup()); // refused
        EXPECT_EQ(install->events("force-signed-out"), 0u);
        ASSERT_TRUE(install->next_wakeup()); // refused again: signed out
        // The sign-out event may arrive after the wake-up has been counted, so the shell is run
        // until it shows up.
        ASSERT_TRUE(install->shell.run_until([&] { return install->events("force-signed-out") == 1; }, 10s));
        EXPECT_EQ(log_count("sync: session rejected (401 x2) - signing out"), 1u);
        EXPECT_FALSE(sync::current_token(app()));
        ASSERT_TRUE(install->next_wakeup()); // the loop goes on, with nobody signed in
        EXPECT_EQ(install->events("force-signed-out"), 1u);
        // Five wake-ups but four pulls: the last one found no token and sent nothing.
        EXPECT_EQ(pull_sinces().size(), 4u);
    }

    TEST_F(CloudLoop, AnUpgradeIsAnnouncedOncePerRun)
    {
        // Scripted without a count, so both rounds are told 426; the event and the log line must
        // still appear once.
        service.script("GET", "/v1/sync/pull", 426, { { "error", "too old" } });
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array() } });
        spawn();
        ASSERT_TRUE(install->next_wakeup());
        ASSERT_TRUE(install->next_wakeup());
        EXPECT_EQ(install->events("upgrade-required"), 1u);
        EXPECT_EQ(log_count("sync: server requires a newer build (426) - surfacing to UI"), 1u);
    }

    TEST_F(CloudLoop, AnOutageSlowsTheKnockAndItsEndRestoresTheCadence)
    {
        quiet_service();
        ::setenv(sync::API_BASE_ENV, "http://127.0.0.1:9", 1); // nothing listens there
        spawn();
        // Eight rounds fail in a row, the number at which the loop reports the outage and slows
        // down.
        for (int round = 1; round <= 8; ++round)
            ASSERT_TRUE(install->next_wakeup()) << round;
        EXPECT_EQ(log_count("sync: API unreachable (8 straight failures) - slowing the knock"), 1u);
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        // The service can be reached again from here, yet wake-ups 9, 10 and 11 do not try it.
        // Wake-up 12, the fourth after the slowdown, does and finds it back.
        for (int wakeup = 9; wakeup <= 11; ++wakeup)
            ASSERT_TRUE(install->next_wakeup()) << wakeup;
        EXPECT_TRUE(service.requests_to("GET", "/v1/sync/pull").empty()); // only every 4th wake-up knocks
        ASSERT_TRUE(install->next_wakeup());
        EXPECT_EQ(pull_sinces().size(), 1u);
        EXPECT_TRUE(logged("sync: API reachable again after ~1m (8 failures) - full cadence restored"));
        // The end of the outage is announced with the same figures as the log line above: 8
        // failures over about 1 minute.
        EXPECT_EQ(install->payloads("sync-outage-telemetry"), std::vector<std::string> { R"({"failures":8,"minutes":1})" });
        // The very next wake-up pulls again, so the slower pace ended with the first success and
        // did not run on for another four.
        ASSERT_TRUE(install->next_wakeup());
        EXPECT_EQ(pull_sinces().size(), 2u);
    }

    // Sets three things against each other in one round: a workspace the account has lost, an edit
    // that cannot be sent, and an older copy of the edited record coming down.
    TEST_F(CloudLoop, ALostMembershipPurgesOnlyThatWorkspaceAndTheLoopGoesOn)
    {
        // The order matters. Inserting the rows queues them, the DELETE empties that queue, and
        // the UPDATE after it leaves the edit to 'mine' as the one entry. The stored membership
        // marks 'shared' as held through a team, so an empty list from the service means that it
        // was lost.
        exec("INSERT INTO workspaces (id, name) VALUES ('mine', 'Mine'), ('shared', 'Shared');"
             "INSERT INTO sync_state (key, value) VALUES ('memberships', 'shared'), ('member_backfill', '4'),"
             "('grant_backfill:shared', '1'), ('cursor', '3');"
             "DELETE FROM sync_outbox;"
             "UPDATE workspaces SET name = 'Mine, edited' WHERE id = 'mine';");
        service.script("POST", "/v1/sync/push", 503, { { "error", "down" } }); // the edit cannot go up yet
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array() } });
        // Brings "Old name" for the workspace whose edit is still queued. The pull must not
        // overwrite it, or the user's change would be gone before it was ever sent.
        service.script("GET", "/v1/sync/pull", 200, page({ change("workspaces", "mine", { { "id", "mine" }, { "name", "Old name" } }, 1000) }, 4), 1);
        service.script("GET", "/v1/sync/pull", 200, page(Json::array(), 4));
        spawn();
        ASSERT_TRUE(install->next_wakeup());
        // One row is left: 'shared' has been purged, while 'mine' survives and keeps the local
        // name.
        EXPECT_EQ(text("SELECT group_concat(id || '=' || name) FROM workspaces"), "mine=Mine, edited");
        // The purge must also leave the queued edit alone, so that a later round can send it.
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE collection = 'workspaces' AND id = 'mine'"), "1");
        EXPECT_TRUE(logged("sync: push failed — push failed: HTTP 503"));
        ASSERT_TRUE(install->next_wakeup());
        EXPECT_EQ(sync::testing::wakeups(app()), 2u);
    }

    // A screen that reads again on "calendar-changed" or "categories-changed" hears it after a round
    // that brought what it draws, and only then: this device's own tabs coming back, or the timer's
    // entries, are no reason for the calendar's week to read itself again mid-scroll. A workspace
    // window's strip and bar hear their own announcements only for a round that changed stickies or
    // bookmarks: every open one read again beside the scrolled page at each round.
    TEST_F(CloudLoop, ARoundTellsEachScreenOnlyOfWhatItDraws)
    {
        // One round per case: what comes in on top, what each listener should hear below, and a
        // query that proves the record was stored. Without that proof, a case expecting silence
        // would also pass if the round had dropped the record.
        struct Case {
            char const* what;
            Json changes;
            std::uint64_t segments; // entries the timer's own sync brought
            bool left_shared; // the service no longer lists the shared workspace held here
            // Pulled records and timer entries are added up: one tab and 2 entries give "3".
            // Leaving the shared workspace counts as 1 although nothing was pulled.
            std::string applied; // what "sync-applied" tells
            bool calendar;
            bool categories;
            bool stickies; // each workspace's "stickies-changed-<id>"
            bool bookmarks; // each workspace's "bookmarks-changed-<id>"
            char const* stored; // a query showing the round's record was written, "" for none
            char const* expected;
        };
        auto const tab = change("tabs", "t1", { { "id", "t1" }, { "workspace_id", "w1" }, { "url", "https://example.com/" }, { "title", "Back" } }, 1000);
        auto const category = change("categories", "c1", { { "id", "c1" }, { "workspace_id", "w1" }, { "name", "Design" } }, 1000);
        auto const sticky = change("stickies", "k1", { { "id", "k1" }, { "workspace_id", "w1" }, { "name", "Docs" }, { "url", "https://docs.example/" } }, 1000);
        auto const bookmark = change("bookmarks", "b1",
            { { "id", "b1" }, { "user_id", "local" }, { "workspace_id", "w1" }, { "url", "https://news.example/" }, { "title", "News" }, { "created_at", 1 } }, 1000);
        // The two cases that send workspace w1 belong together. Both count as one applied record,
        // but the calendar hears of it when the name differs from the stored 'Mine' and not when
        // it is the same.
        std::vector<Case> const cases {
            { "this device's tab coming back", Json::array({ tab }), 0, false, "1", false, false, false, false, "SELECT title FROM tabs WHERE id = 't1'", "Back" },
            { "the timer's entries", Json::array(), 3, false, "3", false, false, false, false, "", "" },
            { "a tab and the timer's entries", Json::array({ tab }), 2, false, "3", false, false, false, false, "SELECT title FROM tabs WHERE id = 't1'", "Back" },
            { "a calendar entry",
                Json::array({ change("calendar_entries", "e1",
                    { { "id", "e1" }, { "user_id", "local" }, { "workspace_id", "w1" }, { "type", "event" }, { "title", "Standup" } }, 1000) }),
                0, false, "1", true, false, false, false, "SELECT title FROM calendar_entries WHERE id = 'e1'", "Standup" },
            { "a board's column",
                Json::array({ change("calendar_projects", "p1", { { "id", "p1" }, { "user_id", "local" }, { "workspace_id", "w1" }, { "name", "Site" } }, 1000),
                    change("calendar_statuses", "s1", { { "id", "s1" }, { "project_id", "p1" }, { "name", "Doing" } }, 1000) }),
                0, false, "2", true, false, false, false, "SELECT name FROM calendar_statuses WHERE id = 's1'", "Doing" },
            { "a workspace renamed", Json::array({ change("workspaces", "w1", { { "id", "w1" }, { "name", "Renamed" } }, 1000) }), 0, false, "1", true, false, false, false,
                "SELECT name FROM workspaces WHERE id = 'w1'", "Renamed" },
            { "this device's own workspace coming back as it is here", Json::array({ change("workspaces", "w1", { { "id", "w1" }, { "name", "Mine" } }, 1000) }),
                0, false, "1", false, false, false, false, "SELECT name FROM workspaces WHERE id = 'w1'", "Mine" },
            { "a category", Json::array({ category }), 0, false, "1", false, true, false, false, "SELECT name FROM categories WHERE id = 'c1'", "Design" },
            { "a tab and a category", Json::array({ tab, category }), 0, false, "2", false, true, false, false, "SELECT name FROM categories WHERE id = 'c1'", "Design" },
            { "a shared workspace left (its rows removed, no collection named)", Json::array(), 0, true, "1", true, true, true, true,
                "SELECT count(*) FROM workspaces WHERE id = 'shared'", "0" },
            { "a sticky", Json::array({ sticky }), 0, false, "1", false, false, true, false, "SELECT name FROM stickies WHERE id = 'k1'", "Docs" },
            { "a bookmark", Json::array({ bookmark }), 0, false, "1", false, false, false, true, "SELECT title FROM bookmarks WHERE id = 'b1'", "News" },
            { "a bookmark folder",
                Json::array({ change("bookmark_folders", "f1",
                    { { "id", "f1" }, { "user_id", "local" }, { "workspace_id", "w1" }, { "title", "Reading" }, { "created_at", 1 } }, 1000) }),
                0, false, "1", false, false, false, true, "SELECT title FROM bookmark_folders WHERE id = 'f1'", "Reading" },
            { "a tab and a sticky", Json::array({ tab, sticky }), 0, false, "2", false, false, true, false, "SELECT name FROM stickies WHERE id = 'k1'", "Docs" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.what);
            // The install goes before the service is cleared, so the loop of the case before
            // cannot put requests into the record of the next one.
            install.reset();
            service.reset();
            install = std::make_unique<Install>(sync::SessionData { "token-1", "acct-1", "me@x.test" });
            // 'w1' is the account's own workspace and 'shared' comes from a membership, so only
            // the latter can be lost. The queue is emptied so that these rows do not go up as
            // edits.
            exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Mine'), ('shared', 'Shared');"
                 "INSERT INTO sync_state (key, value) VALUES ('memberships', 'shared'), ('cursor', '3');"
                 "DELETE FROM sync_outbox;");
            // Listing 'shared' keeps it; an empty list takes it away, and with it rows that any of
            // the four screens may have been drawing.
            service.script("GET", "/v1/teams/memberships", 200,
                { { "memberships", c.left_shared ? Json::array() : Json::array({ { { "workspaceId", "shared" }, { "role", "member" } } }) } });
            if (!c.changes.empty())
                service.script("GET", "/v1/sync/pull", 200, page(c.changes, 4), 1);
            // Comes after the case's own scripts, so its page of changes is met first and the
            // quiet answers cover the other requests.
            quiet_service();
            auto segments = c.segments;
            // Takes the place of the timer's own sync and reports the case's number of entries. It
            // holds a copy of the number, not a reference into the loop.
            round_steps_double(app()).on_sync_segments = [segments]() -> Result<std::uint64_t> { return segments; };
            spawn();
            ASSERT_TRUE(install->next_wakeup());
            if (*c.stored) {
                EXPECT_EQ(text(c.stored), c.expected);
            }
            // Compares the whole list, so a second announcement in the same round would fail as
            // well as a wrong total.
            EXPECT_EQ(install->payloads("sync-applied"), std::vector<std::string> { c.applied });
            EXPECT_EQ(install->events("calendar-changed"), c.calendar ? 1u : 0u);
            EXPECT_EQ(install->events("categories-changed"), c.categories ? 1u : 0u);
            EXPECT_EQ(install->events("stickies-changed-w1"), c.stickies ? 1u : 0u);
            EXPECT_EQ(install->events("bookmarks-changed-w1"), c.bookmarks ? 1u : 0u);
        }
    }

    TEST_F(CloudLoop, StoppingAbandonsAHungRequestAndNoRoundFollows)
    {
        // Each answer is held back for 30 seconds, so the first round is still waiting on a
        // request when the loop is told to stop.
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array() } }, -1, Json { { "delayMs", 30000 } });
        spawn();
        // next_wakeup() is not used since this round is not going to finish. The clock is moved by
        // hand, and the test goes on once the request has reached the service.
        install->clock.advance(8s);
        ASSERT_TRUE(app().scheduler().wait_idle());
        ASSERT_TRUE(install->shell.run_until([&] { return !service.requests_to("GET", "/v1/teams/memberships").empty(); }, 10s));
        // Measured in real time, not on the install's clock. Returning within 5 seconds while the
        // answer takes 30 means that the stop broke the request off and did not wait for it.
        auto started = std::chrono::steady_clock::now();
        sync::stop_sync_loop(app());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(sync::testing::wakeups(app()), 1u);
        // Another 8 seconds would be enough to start a round if the loop were still alive; the
        // count stays at 1.
        install->clock.advance(8s);
        ASSERT_TRUE(app().scheduler().wait_idle());
        EXPECT_EQ(sync::testing::wakeups(app()), 1u);
        EXPECT_TRUE(service.requests_to("GET", "/v1/sync/pull").size() <= 1u);
    }

    TEST_F(CloudLoop, QuitStopsTheLoopAndSendsWhatIsQueuedOnceMore)
    {
        quiet_service();
        service.script("POST", "/v1/sync/push", 200, { { "rejected", Json::array() } });
        spawn();
        // Queued after the spawn while the clock stands still, so no round can have sent it and
        // the push below has to come from quitting.
        exec("INSERT INTO tags (id, user_id, name) VALUES ('late', 'local', 'Made just before quitting')");
        sync::stop_and_flush_on_quit(app());
        auto pushes = service.requests_to("POST", "/v1/sync/push");
        // Stopping and flushing must send the queue once between them; the body is then searched
        // for the tag's name to show that it was this change.
        ASSERT_EQ(pushes.size(), 1u);
        EXPECT_NE(pushes[0]["body"].get<std::string>().find("Made just before quitting"), std::string::npos);
        // The service accepted the push with nothing rejected, so the entry leaves the queue and
        // is not sent again at the next start.
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_TRUE(logged("quit: pushed 1 queued change(s)"));
        install->clock.advance(8s);
        ASSERT_TRUE(app().scheduler().wait_idle());
        // Zero wake-ups, even after the 8 seconds at which the first round was due: quitting
        // cancelled that one too.
        EXPECT_EQ(sync::testing::wakeups(app()), 0u);
    }

} // namespace
} // namespace tovelin::testing
