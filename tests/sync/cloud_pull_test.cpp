/*
 * Runs cloud pull rounds against a scripted HTTP service and checks what they leave in the local
 * database, the log, the emitted events and the notifications. A test seeds rows with SQL, scripts
 * replies, calls pull(), then compares the result with sync_state, sync_outbox and the synced
 * tables. Replies scripted for the same route are served in the order they were added, and a
 * trailing count says how many requests one answers before the next takes over. The stored cursor
 * ties rounds together: a round sends it as `since` and moves it on as pages are taken. Two parts
 * are also driven directly: the workspace backfill, which leaves that cursor alone, and the
 * PullSkim reader.
 */
#include "sync/cloud_pull.h"
#include "sync/cloud_pull_skim.h"
#include "sync/cloud_round_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CloudPull : public CloudRoundFixture {
    protected:
        // One call is one whole round, which may send several page requests. It gives the number
        // of records handled or an error text, so tests that need a second round call it again on
        // the same database and find the cursor the first one left.
        Result<std::uint64_t> pull() { return sync::sync_pull(app(), db(), app().state<sync::SyncSession>()); }
    };

    TEST_F(CloudPull, APageIsAppliedCountedAndItsLiveRecordHandedOnAfterTheLock)
    {
        std::vector<std::string> live;
        bool lock_free = false;
        round_steps_double(app()).on_live_inbox_apply = [&](std::optional<Json> const& payload, std::string const& id) {
            // try_lock gives a value only when nobody holds the database, so this records whether
            // the round had let go of its lock before calling the hook. Were the lock still held,
            // a hook that needs the database could not get it.
            lock_free = app().state<DbState>().db.try_lock().has_value();
            live.push_back(id + (payload ? " " + payload->dump() : ""));
        };
        // Three changes of three kinds in one page: an ordinary row, a live record keyed by
        // device, and a row carrying nothing but its id.
        service.script("GET", "/v1/sync/pull", 200,
            page({ change("tags", "t1", { { "id", "t1" }, { "user_id", "local" }, { "name", "Red" } }),
                     change("time_segments_live", "live-dev2", { { "device", "dev2" }, { "segment_id", "s1" } }),
                     change("time_segments", "s9", { { "id", "s9" } }) },
                17),
            1);
        quiet_service();
        auto count = pull();
        ASSERT_TRUE(count) << count.error();
        // The page holds three changes and sync-pulling reports 3, yet the count is 2: the live
        // record goes to the hook instead of being counted.
        EXPECT_EQ(*count, 2u);
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "17");
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 't1'"), "Red");
        // A plain insert into tags queues an outbox row, as the conflict test below relies on.
        // Rows written by a pull must not, or the device would send back what it has just
        // received.
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(install->payloads("sync-pulling"), std::vector<std::string> { "3" });
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0], R"(live-dev2 {"device":"dev2","segment_id":"s1"})");
        EXPECT_TRUE(lock_free);
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'first_pull'"), "had-data");
    }

    TEST_F(CloudPull, SignedOutThePullAnswersZeroAndSendsNothing)
    {
        ASSERT_TRUE(app().state<sync::SyncSession>().replace(std::nullopt));
        // The comparison holds only for a successful result of zero, so being signed out must not
        // surface as an error.
        EXPECT_EQ(pull(), 0u);
        EXPECT_TRUE(service.requests().empty());
    }

    TEST_F(CloudPull, AnUnsyncedNewerLocalEditIsKeptAndAnOlderOneYields)
    {
        // The insert itself queues the outbox row; the update then pins its time to 10:00:00 so
        // that the pulled copies can be placed exactly around it.
        exec("INSERT INTO tags (id, user_id, name) VALUES ('t1', 'local', 'Mine');"
             "UPDATE sync_outbox SET updated_at = '2024-05-01 10:00:00' WHERE collection = 'tags' AND id = 't1'");
        // 1714557600000 ms is 2024-05-01 10:00:00 UTC, the very time of the local edit. A tie
        // therefore goes to the local edit, and 'Mine' stays. The next reply is stamped 1 ms
        // later, which is enough for 'Theirs' to win.
        service.script("GET", "/v1/sync/pull", 200,
            page({ change("tags", "t1", { { "id", "t1" }, { "user_id", "local" }, { "name", "Theirs" } }, 1714557600000) }, 1), 1);
        service.script("GET", "/v1/sync/pull", 200,
            page({ change("tags", "t1", { { "id", "t1" }, { "user_id", "local" }, { "name", "Theirs" } }, 1714557600001) }, 2), 1);
        quiet_service();
        ASSERT_TRUE(pull());
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 't1'"), "Mine");
        EXPECT_TRUE(logged("sync: kept local tags:t1 - an unsynced edit here is newer than the pulled copy"));
        // The kept edit is still queued, so it can still be sent; dropping the entry here would
        // leave the two sides different with nothing left to settle it.
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE id = 't1'"), "1");
        ASSERT_TRUE(pull());
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 't1'"), "Theirs");
    }

    TEST_F(CloudPull, ACursorAheadOfTheServerStartsAgainFromZero)
    {
        exec("INSERT INTO sync_state (key, value) VALUES ('cursor', '50')");
        // The last argument is the server's own highest position. With 50 stored and 40 reported,
        // the cursor cannot belong to this server's history, so the page is dropped even though it
        // carries a record and a cursor of 51.
        service.script("GET", "/v1/sync/pull", 200, page({ change("tags", "t1", { { "id", "t1" }, { "user_id", "local" }, { "name", "x" } }) }, 51, false, 40), 1);
        service.script("GET", "/v1/sync/pull", 200, page({ change("tags", "t2", { { "id", "t2" }, { "user_id", "local" }, { "name", "y" } }) }, 40, false, 40), 1);
        quiet_service();
        auto count = pull();
        ASSERT_TRUE(count) << count.error();
        EXPECT_TRUE(logged("sync: cursor 50 is AHEAD of the server's 40 - resetting to 0 for a full re-pull"));
        // Both requests belong to one pull() call: the reset to 0 is followed at once by the full
        // pull, not left for the next round.
        EXPECT_EQ(pull_sinces(), (std::vector<std::string> { "50", "0" }));
        EXPECT_EQ(text("SELECT count(*) FROM tags WHERE id = 't1'"), "0"); // the page ahead was dropped unapplied
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "40");
    }

    TEST_F(CloudPull, FailedRequestsEndTheRoundWithTheirMessagesAndKeepTheCursor)
    {
        struct Case {
            char const* name;
            int status;
            std::string body;
            int delay_ms;
            char const* starts;
        };
        // Messages are compared by their beginning because some go on with details that vary, such
        // as the url of the request. The 401 and 426 texts carry their own prefixes, auth401 and
        // upgrade426, which set them apart from the plain HTTP failure of 503.
        Case const cases[] = {
            { "401", 401, R"({"error":"x"})", 0, "auth401: pull rejected (session expired)" },
            { "426", 426, R"({"error":"x"})", 0, "upgrade426: pull rejected (version below server minimum)" },
            { "503", 503, "", 0, "pull failed: HTTP 503" },
            { "malformed", 200, R"({"changes":[],"cursor":"5","hasMore":false})", 0,
                "error decoding response body: invalid type: string \"5\", expected i64" },
            { "truncated json", 200, R"({"changes":[{"collection":"tags")", 0, "error decoding response body: EOF" },
            { "hangs", 200, R"({"changes":[],"cursor":0,"hasMore":false})", 3000, "error sending request for url (" },
        };
        // The limit has to lie well under the 3000 ms delay of the "hangs" case, so that case ends
        // by timeout although its body is valid.
        sync::testing::set_default_timeout(app(), 500ms);
        exec("INSERT INTO sync_state (key, value) VALUES ('cursor', '7')");
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Clears what the previous case scripted, so that a leftover reply cannot answer this
            // case's request.
            service.reset();
            service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array() } });
            // The body goes in as raw bodyText instead of as JSON, which is what lets a case send
            // a cut-off document or an empty body.
            service.script("GET", "/v1/sync/pull", c.status, nullptr, 1, Json { { "bodyText", c.body }, { "delayMs", c.delay_ms } });
            auto count = pull();
            ASSERT_FALSE(count);
            EXPECT_TRUE(count.error().starts_with(c.starts)) << count.error();
            // Still 7 after a failure, so the next round asks from the same place and no change is
            // passed over.
            EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "7");
        }
        ::setenv(sync::API_BASE_ENV, "http://127.0.0.1:9", 1); // nothing listens there
        // With no server to connect to there is no status to report, so the failure must come out
        // as a send error like the timeout above, not as an HTTP one.
        auto refused = pull();
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("error sending request")) << refused.error();
    }

    // A reply that stays silent is given up after the stall limit, long before the whole-request
    // limit of 90 seconds: a stalled read does not hold the round.
    TEST_F(CloudPull, ASilentReplyIsGivenUpAtTheStallLimit)
    {
        // The reply is held for 6000 ms against a limit of 1 s. Its body would succeed and move
        // the cursor to 9, so an error together with a cursor of 7 shows that the wait was cut
        // short.
        sync::testing::set_stall_limit(app(), 1s);
        exec("INSERT INTO sync_state (key, value) VALUES ('cursor', '7')");
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array() } });
        service.script("GET", "/v1/sync/pull", 200, nullptr, 1,
            Json { { "bodyText", R"({"changes":[],"cursor":9,"hasMore":false})" }, { "delayMs", 6000 } });
        auto count = pull();
        ASSERT_FALSE(count) << "the silent reply was waited for";
        EXPECT_TRUE(count.error().starts_with("error sending request for url (")) << count.error();
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "7");
    }

    // A reply that trickles a few bytes a second (enough for a one-byte floor) is given up at the
    // stall limit as a silent one is, instead of being waited for until it is complete.
    TEST_F(CloudPull, ATricklingReplyIsGivenUpAtTheStallLimit)
    {
        sync::testing::set_stall_limit(app(), 1s);
        exec("INSERT INTO sync_state (key, value) VALUES ('cursor', '7')");
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array() } });
        // A 200 ms pause between pieces means some bytes arrive within every second, so a check
        // that looked only for complete silence would never fire. The limit has to judge how much
        // arrives, not just whether anything does.
        service.script("GET", "/v1/sync/pull", 200, nullptr, 1,
            Json { { "bodyText", R"({"changes":[],"cursor":9,"hasMore":false})" }, { "trickleMs", 200 } });
        auto count = pull();
        ASSERT_FALSE(count) << "the trickling reply was waited for";
        EXPECT_TRUE(count.error().starts_with("error sending request for url (")) << count.error();
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "7");
    }

    TEST_F(CloudPull, ARepeatedPositionEndsTheRoundInsteadOfLoopingForEver)
    {
        // Scripted without a count, this reply answers every request. It says more follows but
        // gives position 0, the one just asked from, so trusting hasMore alone would fetch the
        // same page without end. The page is applied once, for a count of 1, and the round stops
        // after one request.
        service.script("GET", "/v1/sync/pull", 200, page({ change("tags", "t1", { { "id", "t1" }, { "user_id", "local" }, { "name", "x" } }) }, 0, true));
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array() } });
        auto count = pull();
        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(*count, 1u);
        EXPECT_EQ(pull_sinces().size(), 1u);
    }

    TEST_F(CloudPull, TheAccessStepPurgesLostWorkspacesAndClosedResourcesAndReHydratesGrants)
    {
        // The stored state says w1 and w2 were held, with calendar and emails closed in w1.
        // Clearing sync_outbox at the end removes what the seeding queued, so the later check for
        // an empty outbox speaks only of the purge.
        exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'One'), ('w2', 'Two');"
             "INSERT INTO workspaces (id, name, parent_id) VALUES ('w2a', 'Two A', 'w2');"
             "INSERT INTO tags (id, user_id, name) VALUES ('t-w2', 'local', 'kept');"
             "INSERT INTO contact_emails (id, workspace_id) VALUES ('m1', 'w1');"
             "INSERT INTO sync_state (key, value) VALUES ('memberships', 'w1,w2'), ('grant_backfill:w2', '1'), ('cursor', '9'),"
             "('perm_levels', '{\"w1\":{\"calendar\":\"none\",\"emails\":\"none\",\"projects\":\"rw\"}}');"
             "DELETE FROM sync_outbox;");
        // w2 is missing from the list, which makes it lost. w1 is listed with a role and no
        // levels; the stored result further down shows that a plain member then gets calendar "rw"
        // and emails "none".
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array({ { { "workspaceId", "w1" }, { "role", "member" } } }) } });
        service.script("GET", "/v1/sync/pull", 200, page(Json::array(), 0));
        std::vector<std::vector<std::string>> closed;
        bool lock_free = false;
        app().state<tovelin::testing::SyncUpwardDouble>().on_close_workspace_windows = [&](std::vector<std::string> const& ids) {
            closed.push_back(ids);
            lock_free = app().state<DbState>().db.try_lock().has_value(); // closing a window writes to the database
        };
        auto count = pull();
        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(closed, std::vector<std::vector<std::string>> { { "w2" } }); // the lost workspace's windows, once
        EXPECT_TRUE(lock_free);
        EXPECT_EQ(*count, 2u); // w2 lost, w1's mail purged
        // w2a goes too, although no memberships list named it: it hangs under w2 through
        // parent_id. It adds nothing to the count above.
        EXPECT_EQ(text("SELECT group_concat(id) FROM workspaces ORDER BY id"), "w1");
        EXPECT_EQ(text("SELECT count(*) FROM sync_state WHERE key = 'grant_backfill:w2'"), "0");
        // Emails in w1 were "none" before the round and still are, so the purge follows the level
        // now in force and does not wait for a change.
        EXPECT_EQ(text("SELECT count(*) FROM contact_emails"), "0");
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0"); // nothing of the purge goes to the server
        EXPECT_TRUE(logged("sync: purging local workspace w2 (access lost)"));
        EXPECT_TRUE(logged("sync: calendar re-granted in w1 — re-hydrating"));
        // Calendar went from "none" to "rw", and its records may lie before position 9, where an
        // ordinary pull would not look. The cursor therefore falls back to 0 before the page
        // request is sent.
        EXPECT_EQ(pull_sinces(), std::vector<std::string> { "0" });
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'memberships'"), "w1");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'perm_levels'"),
            R"({"w1":{"calendar":"rw","emails":"none","projects":"rw"}})");
    }

    TEST_F(CloudPull, AMembershipsReplyWithoutItsListPurgesNothing)
    {
        exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Shared');"
             "INSERT INTO sync_state (key, value) VALUES ('memberships', 'w1');");
        // An object without the key, and one whose key is null. Neither says which workspaces are
        // held, so neither may be read as "none", which would purge w1. The pull itself goes on
        // and succeeds.
        for (auto const& body : { Json::object(), Json { { "memberships", nullptr } } }) {
            service.reset();
            service.script("GET", "/v1/teams/memberships", 200, body);
            service.script("GET", "/v1/sync/pull", 200, page(Json::array(), 0));
            ASSERT_TRUE(pull());
            EXPECT_EQ(text("SELECT count(*) FROM workspaces WHERE id = 'w1'"), "1") << body;
            EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'memberships'"), "w1");
        }
    }

    TEST_F(CloudPull, AWorkspaceBackfillPullsItsWholeHistoryPageByPage)
    {
        exec("INSERT INTO sync_state (key, value) VALUES ('cursor', '99')");
        // The stored cursor is 99, but the backfill starts at 0 and follows its own positions, 0
        // and then 12. Moving the shared cursor would make ordinary rounds skip or repeat changes,
        // so it must still be 99 afterwards.
        service.script("GET", "/v1/sync/pull", 200,
            page({ change("billing_rates", "r1", { { "id", "r1" }, { "user_id", "local" }, { "workspace_id", "w 1" }, { "person_id", "local" } }),
                     change("billing_rates", "r0", nullptr), change("stranger", "s1", { { "id", "s1" } }) },
                12, true),
            1);
        service.script("GET", "/v1/sync/pull", 200, page({ change("tags", "t1", { { "id", "t1" }, { "user_id", "local" }, { "name", "n" } }) }, 13), 1);
        auto total = sync::pull_workspace_backfill(app(), "token-1", "w 1/&x");
        ASSERT_TRUE(total) << total.error();
        // Three changes on the first page and one on the second. The one without a payload and the
        // one of an unknown collection count as well, while the log's rate rows number 1 out of
        // the two billing_rates changes.
        EXPECT_EQ(*total, 4u);
        auto requests = service.requests_to("GET", "/v1/sync/pull");
        ASSERT_EQ(requests.size(), 2u);
        // The id contains a space, a slash and an ampersand. Sent unescaped, the ampersand would
        // split the query and cut the id short; here it comes back whole.
        EXPECT_EQ(requests[0]["query"], (Json { { "workspaceId", "w 1/&x" }, { "since", "0" }, { "limit", "1000" } }));
        EXPECT_EQ(requests[1]["query"]["since"], "12");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "99");
        EXPECT_EQ(text("SELECT count(*) FROM billing_rates WHERE id = 'r1'"), "1");
        EXPECT_EQ(install->payloads("sync-applied"), std::vector<std::string> { "4" });
        EXPECT_TRUE(logged("sync: workspace backfill w 1/&x — 4 records (1 rate rows)"));
        EXPECT_TRUE(logged("sync: ignoring records of collection stranger - this build predates it"));
    }

    // A record that cannot be applied must not hold the device back: the round goes on, the cursor
    // moves past its page, later rounds sync, and the record is tried again on them.
    TEST_F(CloudPull, ARecordThatCannotBeAppliedIsSkippedAndTheDeviceKeepsSyncing)
    {
        auto bookmark = Json { { "id", "b1" }, { "user_id", "local" }, { "workspace_id", "w1" }, { "url", "https://example.test/" },
            { "title", "Example" } }; // no created_at
        service.script("GET", "/v1/sync/pull", 200,
            page({ change("bookmarks", "b1", bookmark), change("tags", "t1", { { "id", "t1" }, { "user_id", "local" }, { "name", "Red" } }) }, 5),
            1);
        service.script("GET", "/v1/sync/pull", 200, page({ change("tags", "t2", { { "id", "t2" }, { "user_id", "local" }, { "name", "Blue" } }) }, 6), 1);
        quiet_service();
        auto first = pull();
        ASSERT_TRUE(first) << first.error();
        // The skipped bookmark is part of the 2: the count covers records dealt with, not rows
        // written.
        EXPECT_EQ(*first, 2u);
        EXPECT_TRUE(logged("sync: skipped bookmarks:b1 — a new row needs `created_at`"));
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "5");
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 't1'"), "Red");
        auto second = pull();
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "6");
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 't2'"), "Blue");
        EXPECT_EQ(pull_sinces(), (std::vector<std::string> { "0", "5" }));
        // Tried again at the end of each pull: the round that kept it, and the next.
        EXPECT_EQ(text("SELECT attempts FROM sync_skipped WHERE id = 'b1'"), "2");

        // Once the row exists here (made on this device), the kept record mends it on the next round.
        exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, created_at) VALUES ('b1', 'local', 'w1', 'https://old.test/', 'Old', 9)");
        ASSERT_TRUE(pull());
        // As an update the record no longer needs created_at: url and title come from the kept
        // payload, and the local 9 stays because the payload has no value to replace it.
        EXPECT_EQ(text("SELECT url || ' ' || title || ' ' || created_at FROM bookmarks WHERE id = 'b1'"), "https://example.test/ Example 9");
        EXPECT_EQ(text("SELECT count(*) FROM sync_skipped"), "0");
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
    }

    // What another device sent that this one cannot hold costs only itself: a change of the wrong
    // shape is passed over, a record beyond a bound is refused, the good change beside them
    // arrives, and the person is told what was not taken, not only the log.
    TEST_F(CloudPull, OneBadChangeCostsOnlyItselfAndThePersonIsToldOfIt)
    {
        // The collection is a number, so the change has no usable name. That is why the log and
        // the notice call it "? x1".
        auto const bad_shape = R"({"collection":5,"id":"x1","deleted":false,"payload":{}})";
        auto const good = change("tags", "t1", { { "id", "t1" }, { "user_id", "local" }, { "name", "Red" } }).dump();
        // One character over the limit of 100000 named in the notice, so it is refused by the
        // narrowest margin.
        auto const too_long = change("account_prefs", "k", { { "key", "k" }, { "value", std::string(100'001, 'v') }, { "updated_at", 1 } }).dump();
        service.script_text("GET", "/v1/sync/pull", 200, std::string(R"({"changes":[)") + bad_shape + "," + good + "," + too_long
            + R"(],"cursor":5,"hasMore":false})", 1);
        quiet_service();
        auto pulled = pull();
        ASSERT_TRUE(pulled) << pulled.error();
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 't1'"), "Red");
        EXPECT_EQ(text("SELECT count(*) FROM account_prefs WHERE key = 'k'"), "0");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "5");
        EXPECT_TRUE(logged("sync: passed over ? x1: invalid type: integer `5`, expected a string at line 1 column"));

        auto notices = install->shell.notifications();
        ASSERT_EQ(notices.size(), 1u);
        // One notice covers the whole pull: the two refused changes are counted in the title and
        // take a line each in the body, in page order.
        EXPECT_EQ(notices[0].title, "2 changes from another device were not taken");
        EXPECT_TRUE(notices[0].body.starts_with("? x1: invalid type: integer `5`, expected a string at line 1 column ")) << notices[0].body;
        EXPECT_TRUE(notices[0].body.ends_with("\naccount_prefs k: Setting value is longer than 100000 characters")) << notices[0].body;
    }

    // A contact names its workspace: one whose workspace is not here waits, is let in when a later
    // page of the same pull brings the workspace, and otherwise never becomes a row no list shows.
    TEST_F(CloudPull, AContactWaitsForItsWorkspaceAndArrivesWithALaterPage)
    {
        auto contact = [](std::string const& id, std::string const& workspace) {
            return change("contacts", id, { { "id", id }, { "user_id", "local" }, { "workspace_id", workspace }, { "name", "Ana " + id } });
        };
        // c1 comes a page before its workspace, and hasMore is true so that the second page is
        // fetched in the same pull. Both contacts are put aside first, and only c1 finds its
        // workspace by the end.
        service.script("GET", "/v1/sync/pull", 200, page({ contact("c1", "w-late"), contact("c2", "w-never") }, 5, true), 1);
        service.script("GET", "/v1/sync/pull", 200, page({ change("workspaces", "w-late", { { "id", "w-late" }, { "name", "Late" } }) }, 6), 1);
        quiet_service();
        auto pulled = pull();
        ASSERT_TRUE(pulled) << pulled.error();
        EXPECT_EQ(text("SELECT workspace_id FROM contacts WHERE id = 'c1'"), "w-late");
        EXPECT_EQ(text("SELECT count(*) FROM contacts WHERE id = 'c2'"), "0");
        EXPECT_TRUE(logged(R"(sync: skipped contacts:c2 — workspace_id: there is no workspace "w-never")"));
        EXPECT_EQ(text("SELECT id FROM sync_skipped"), "c2") << "kept for a later round";
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "6");

        // Its workspace made here later: the next round lets it in.
        exec("INSERT INTO workspaces (id, name) VALUES ('w-never', 'Came after all')");
        // No contact is scripted for this round, so c2 can only come from the copy kept in
        // sync_skipped, whose entry is removed once it is applied.
        ASSERT_TRUE(pull());
        EXPECT_EQ(text("SELECT name FROM contacts WHERE id = 'c2'"), "Ana c2");
        EXPECT_EQ(text("SELECT count(*) FROM sync_skipped"), "0");
    }

    // A page larger than one reply may be is asked for again in smaller pages; a single record
    // larger than that is passed over and named in the log, and the records around it arrive. A
    // device must never stop syncing for good on what the account itself stored.
    TEST_F(CloudPull, APageTooLargeIsAskedForInSmallerPagesAndARecordTooLargeIsPassedOver)
    {
        auto tag = [](std::string const& id, std::string name) {
            return change("tags", id, { { "id", id }, { "user_id", "local" }, { "name", std::move(name) } });
        };
        // The name alone is 16777217 bytes, one over 16 MiB, so a page holding this record is too
        // large whatever limit was asked for.
        auto big = tag("big", std::string((16u << 20) + 1, 'x'));
        service.script_text("GET", "/v1/sync/pull", 200, page({ tag("t1", "Red"), big }, 9, true).dump(), 3);
        service.script("GET", "/v1/sync/pull", 200, page({ tag("t1", "Red") }, 4, true), 1);
        service.script_text("GET", "/v1/sync/pull", 200, page({ big }, 9, true).dump(), 2);
        service.script("GET", "/v1/sync/pull", 200, page({ tag("t2", "Blue") }, 10), 1);
        quiet_service();

        auto count = pull();
        ASSERT_TRUE(count) << count.error();
        std::vector<std::string> limits;
        for (auto const& request : service.requests_to("GET", "/v1/sync/pull"))
            limits.push_back(request["query"].value("limit", "?"));
        // From 0, the limits 1000, 100 and 10 each bring the big record and fail; 1 brings t1 and
        // moves to 4. From there 2 fails, and 1 fails as well, so the single record must be the
        // cause: it is skipped and its position 9 taken. Then 2 brings t2 and ends at 10. The
        // limit grows again after progress, so one large record does not leave the device on
        // single-record pages.
        EXPECT_EQ(limits, (std::vector<std::string> { "1000", "100", "10", "1", "2", "1", "2" }));
        EXPECT_EQ(pull_sinces(), (std::vector<std::string> { "0", "0", "0", "0", "4", "4", "9" }));
        EXPECT_TRUE(logged("sync: skipped record tags:big - it is "));
        EXPECT_EQ(text("SELECT group_concat(name, ',') FROM (SELECT name FROM tags WHERE id IN ('t1', 't2', 'big') ORDER BY id)"), "Red,Blue");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "10");
    }

    TEST(PullSkim, KeepsOnlyTheReplysPositionAndTheFirstRecordsName)
    {
        struct Case {
            char const* name;
            std::string reply;
            std::optional<std::int64_t> cursor;
            bool more;
            char const* collection;
            char const* id;
        };
        // The second case hides a "cursor" of 99 and an "id" inside the payload, before the real
        // id, so only members at the right depth may be taken. The last gives the position as
        // text: it is left unset, while hasMore is still read.
        Case const cases[] = {
            { "members in the usual order", R"({"changes":[{"collection":"tags","deleted":false,"id":"a1","payload":{"name":"x"}}],"cursor":12,"hasMore":true})",
                12, true, "tags", "a1" },
            { "position first, spaces, escapes", R"( { "cursor" : 7 , "hasMore" : false , "changes" : [ { "payload" : { "cursor" : 99, "id" : "inner\"q" }, "id" : "a\"2", "collection" : "notes" } ] } )",
                7, false, "notes", "a\"2" },
            { "only the first record is named", R"({"changes":[{"id":"first","collection":"c1"},{"id":"second","collection":"c2"}],"cursor":3,"hasMore":false})",
                3, false, "c1", "first" },
            { "a position that is not a number", R"({"changes":[],"cursor":"12","hasMore":true})", std::nullopt, true, "", "" },
        };
        for (auto const& c : cases) {
            // Whole, byte by byte, and in fives: pieces may end inside a key, a number or an
            // escape, and the skim must carry its state across feed calls to give the same answer.
            // No reply is empty, so the step is never zero.
            for (std::size_t step : { c.reply.size(), std::size_t { 1 }, std::size_t { 5 } }) {
                sync::PullSkim skim;
                for (std::size_t at = 0; at < c.reply.size(); at += step)
                    skim.feed(std::string_view(c.reply).substr(at, step));
                EXPECT_EQ(skim.cursor(), c.cursor) << c.name << " in pieces of " << step;
                EXPECT_EQ(skim.has_more(), c.more) << c.name;
                EXPECT_EQ(skim.collection(), c.collection) << c.name;
                EXPECT_EQ(skim.id(), c.id) << c.name;
                EXPECT_EQ(skim.bytes(), c.reply.size()) << c.name;
            }
        }
    }

    // Positions are never negative: one from the service is refused and the cursor kept, and one
    // stored earlier is read as a full re-pull rather than sent back to be refused for ever.
    TEST_F(CloudPull, ANegativePositionIsNeverStoredNorSent)
    {
        exec("INSERT INTO sync_state (key, value) VALUES ('cursor', '7')");
        // The page claims more to come, but -3 gives nowhere to continue from. The round applies
        // its record and stops, which is why the three pulls show just one request each.
        service.script("GET", "/v1/sync/pull", 200, page({ change("tags", "t1", { { "id", "t1" }, { "user_id", "local" }, { "name", "Red" } }) }, -3, true), 1);
        quiet_service();
        ASSERT_TRUE(pull());
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 't1'"), "Red");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "7");
        EXPECT_TRUE(logged("sync: refused the service's position -3 - the cursor stays at 7"));
        ASSERT_TRUE(pull());
        // Stands for a negative value stored before such positions were refused. The next request
        // asks from 0, not from -4.
        exec("UPDATE sync_state SET value = '-4' WHERE key = 'cursor'");
        ASSERT_TRUE(pull());
        EXPECT_EQ(pull_sinces(), (std::vector<std::string> { "7", "7", "0" }));
    }

    // A memberships reply nested deeper than any command line may be is refused unread, like one
    // that does not parse: nothing is purged on its word.
    TEST_F(CloudPull, AMembershipsReplyNestedTooDeepChangesNothing)
    {
        exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Shared');"
             "INSERT INTO sync_state (key, value) VALUES ('memberships', 'w1');");
        std::string deep = std::string(200, '[') + std::string(200, ']');
        // The reply names w2 and not w1, so reading it would count w1 as lost and purge it. That
        // w1 and the stored list survive shows that nothing was taken from it, while the pull
        // still succeeds.
        service.script("GET", "/v1/teams/memberships", 200, nullptr, 1,
            Json { { "bodyText", R"({"memberships":[{"workspaceId":"w2","role":"member","x":)" + deep + "}]}" } });
        service.script("GET", "/v1/sync/pull", 200, page(Json::array(), 0));
        ASSERT_TRUE(pull());
        EXPECT_EQ(text("SELECT count(*) FROM workspaces WHERE id = 'w1'"), "1");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'memberships'"), "w1");
    }

} // namespace
} // namespace tovelin::testing
