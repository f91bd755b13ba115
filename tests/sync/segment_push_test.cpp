/*
 * Tests the upload of closed entries: what one push sends, and what the service's reply does to
 * each row. Entries are put in the journal, a push sends those that are due, and the tests compare
 * the recorded requests with the synced flag, the attempt count and the stored stamps. The later
 * tests cover the report of refusals and the last upload at quit, which has a time bound. Tests
 * that loop over cases build a new install and reset the service each time, so rows and requests
 * don't add up across cases.
 */
#include "sync/segment_fixture.h"

#include <thread>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class SegmentPush : public SegmentFixture { };

    // One call to push sends all batches, so the number of requests follows from the number of
    // rows: 501 rows give 500 and 1, 1200 give 500, 500 and 200, and none give no request at all.
    TEST_F(SegmentPush, WaitingEntriesGoUpInBatchesOf500AndAcceptedOnesAreMarkedWithTheirStamp)
    {
        struct Case {
            int rows;
            std::vector<std::size_t> batches;
        };
        for (auto const& [rows, batches] : { Case { 0, {} }, Case { 500, { 500 } }, Case { 501, { 500, 1 } }, Case { 1200, { 500, 500, 200 } } }) {
            SCOPED_TRACE(rows);
            install = std::make_unique<TimerInstall>("token-1", "acct-1");
            service.reset();
            accept_pushes();
            in().closed_entries(rows);
            auto pushed = in().push();
            ASSERT_TRUE(pushed) << pushed.error();
            auto sent = pushes();
            ASSERT_EQ(sent.size(), batches.size());
            // A set drops repeats. The batch sizes are checked against the expected ones, so a set
            // as large as the row count means that each row went up exactly once.
            std::set<std::string> ids;
            for (std::size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(sent[i].size(), batches[i]);
                for (auto const& change : sent[i])
                    ids.insert(change["id"].get<std::string>());
            }
            EXPECT_EQ(ids.size(), static_cast<std::size_t>(rows)) << "a row went up twice";
            EXPECT_EQ(in().journal("SELECT count(*) FROM time_segments WHERE synced = 0"), "0");
            EXPECT_EQ(in().journal("SELECT count(*) FROM pushed_stamps"), std::to_string(rows));
        }
        // The change carries the pushing account for an entry without one, and the session token.
        auto request = service.requests_to("POST", "/v1/sync/push").front();
        EXPECT_EQ(request["headers"]["x-session-token"], "token-1");
        auto change = Json::parse(request["body"].get<std::string>())["changes"][0];
        EXPECT_EQ(change["collection"], "time_segments");
        EXPECT_EQ(change["payload"]["account"], "acct-1");
        EXPECT_EQ(change["workspaceId"], "ws-1");
        // The stamp kept in the journal must be the very one that was sent, since later uploads of
        // the row are measured against it. The journal helper returns text, hence the conversion.
        EXPECT_EQ(std::to_string(change["updatedAt"].get<std::int64_t>()),
            in().journal("SELECT stamp_ms FROM pushed_stamps WHERE id = '" + change["id"].get<std::string>() + "'"));
    }

    TEST_F(SegmentPush, AReplyThatIsNotAVerdictMarksNothing)
    {
        struct Case {
            int status;
            std::string body;
            std::string error;
        };
        // A verdict needs both status 200 and a list under "rejected". The 409 carries a proper
        // list and still counts as a failure, while null in place of the list is treated like no
        // list.
        for (auto const& [status, body, error] : { Case { 409, R"({"rejected":[]})", "segment push failed: HTTP 409" },
                 Case { 503, "", "segment push failed: HTTP 503" }, Case { 401, "{}", "segment push failed: HTTP 401" },
                 Case { 200, "{}", "segment push: reply without a rejected list - nothing marked synced" },
                 Case { 200, R"({"rejected":null,"stale":[]})", "segment push: reply without a rejected list - nothing marked synced" },
                 Case { 200, "<html>", "segment push: unreadable reply - " } }) {
            SCOPED_TRACE(body);
            install = std::make_unique<TimerInstall>("token-1", "acct-1");
            service.reset();
            service.script_text("POST", "/v1/sync/push", status, body);
            in().closed_entries(3);
            auto pushed = in().push();
            ASSERT_FALSE(pushed);
            // Only the beginning is compared, because the message for an unreadable reply goes on
            // after the dash.
            EXPECT_TRUE(pushed.error().starts_with(error)) << pushed.error();
            // A request that fails as a whole must not raise push_attempts, because that count is
            // what slows a row to hourly tries.
            EXPECT_EQ(in().journal("SELECT count(*) FROM time_segments WHERE synced = 0 AND push_attempts = 0"), "3");
            EXPECT_EQ(in().journal("SELECT count(*) FROM pushed_stamps"), "0");
        }
    }

    TEST_F(SegmentPush, ARowRefusedForMembershipIsRetriedThenSlowedToHourlyWhileOtherRejectionsCountAsDone)
    {
        auto ids = in().closed_entries(3);
        auto const& member = ids[0];
        // Three outcomes in one reply: ids[0] is refused for membership and must stay, ids[1] is
        // refused for another reason and is let go, and ids[2] is named as stale only under
        // another collection, which does not concern time entries.
        Json reply { { "rejected",
                         { { { "collection", "time_segments" }, { "id", member }, { "reason", "not_a_member" } },
                             { { "collection", "time_segments" }, { "id", ids[1] }, { "reason", "invalid" } } } },
            { "stale", { { { "collection", "tabs" }, { "id", ids[2] } } } } };
        service.script("POST", "/v1/sync/push", 200, reply);
        // The reply is scripted without a limit, so it answers all twenty pushes. The clock also
        // moves after the last one, so a second of the hour has passed when the loop ends.
        for (int attempt = 1; attempt <= 20; ++attempt) {
            ASSERT_TRUE(in().push());
            in().clock.advance(1s);
        }
        EXPECT_EQ(in().journal("SELECT push_attempts || ' ' || synced FROM time_segments WHERE id = '" + member + "'"), "20 0");
        // The rejection for another reason and the stale note about another collection let their rows go.
        EXPECT_EQ(in().journal("SELECT count(*) FROM time_segments WHERE synced = 1"), "2");
        // Twenty refusals leave two log lines, one at the first and one at the twentieth; those
        // between are silent.
        EXPECT_EQ(log_count("sync: time entry " + member + " refused (not_a_member) - kept for another try"), 1u);
        EXPECT_EQ(log_count("sync: time entry " + member + " refused 20 times (not_a_member) - kept, now tried once an hour"), 1u);
        {
            auto inner = time::timer::guard(in().manager());
            ASSERT_EQ(inner->notes.size(), 1u);
            EXPECT_EQ(inner->notes[0].kind, "push-refused");
            EXPECT_EQ(inner->notes[0].cause, "entry " + member + " refused 20 times - slowed to hourly tries");
            EXPECT_EQ(inner->notes[0].workspace_id, "ws-1");
            EXPECT_EQ(inner->notes[0].seconds, 60);
        }
        // Reported only on the first and the twentieth refusal.
        std::size_t member_items = 0;
        // The events also carry the item refused as invalid, so only the membership items are
        // counted.
        for (auto const& event : in().events_named("sync-rejected-telemetry")) {
            auto payload = Json::parse(event.payload);
            for (auto const& item : payload["items"])
                member_items += item["reason"] == "not_a_member" ? 1 : 0;
        }
        EXPECT_EQ(member_items, 2u);

        auto requests = pushes().size();
        // 1 + 3590 = 3591 seconds since the twentieth refusal, still short of 3600. The push
        // succeeds without sending anything; the 10 seconds added below make 3601 and the row is
        // due.
        in().clock.advance(3590s);
        ASSERT_TRUE(in().push());
        EXPECT_EQ(pushes().size(), requests) << "tried again within the hour";
        in().clock.advance(10s);
        service.reset();
        accept_pushes();
        ASSERT_TRUE(in().push());
        ASSERT_EQ(pushes().size(), 1u);
        // Acceptance also sets the attempt count back to 0, so a later refusal starts counting
        // afresh.
        EXPECT_EQ(in().journal("SELECT push_attempts || ' ' || synced FROM time_segments WHERE id = '" + member + "'"), "0 1");
    }

    TEST_F(SegmentPush, AStaleRowIsKeptAndGoesAgainAboveTheStampTheCloudLastTook)
    {
        auto id = in().closed_entries(1)[0];
        accept_pushes();
        ASSERT_TRUE(in().push());
        auto first = std::stoll(in().journal("SELECT stamp_ms FROM pushed_stamps"));
        // The cloud holds a newer copy: the edit made here is refused as stale once, then accepted.
        {
            auto inner = time::timer::guard(in().manager());
            ASSERT_TRUE(inner->journal.update_segment(id, "cat-2", in().now() - 100'000, 90, std::string("edited"), std::nullopt));
        }
        service.reset();
        // The stale item names no collection and is taken as a time entry, unlike the "tabs" item
        // in the test before. The reply is used once; the next push is accepted.
        service.script("POST", "/v1/sync/push", 200, { { "rejected", Json::array() }, { "stale", { { { "id", id } } } } }, 1);
        accept_pushes();
        ASSERT_TRUE(in().push());
        EXPECT_TRUE(logged("sync: time entry " + id + " stale by the server - kept unsynced"));
        // Stale is no failure of the push, which returned success, but the row has to stay
        // unsynced or the edit would be lost to the cloud.
        EXPECT_EQ(in().journal("SELECT synced FROM time_segments"), "0");
        in().clock.advance(1s);
        ASSERT_TRUE(in().push());
        auto sent = pushes();
        ASSERT_EQ(sent.size(), 2u);
        // The new stamp has to be above the one accepted before the edit.
        EXPECT_GT(sent[1][0]["updatedAt"].get<std::int64_t>(), first);
        EXPECT_EQ(sent[1][0]["payload"]["note"], "edited");
        EXPECT_EQ(in().journal("SELECT synced FROM time_segments"), "1");
    }

    TEST_F(SegmentPush, AnEditMadeWhileItsBatchIsInFlightGoesUpAgain)
    {
        auto id = in().closed_entries(1)[0];
        // The reply is held back for 1.5 seconds, which leaves time to change the row between the
        // sending of the request and its answer.
        service.script("POST", "/v1/sync/push", 200, { { "rejected", Json::array() } }, 1, { { "delayMs", 1500 } });
        accept_pushes();
        // Starts as a failure, so the check after the join can pass only if the thread really
        // stored a result.
        Result<void> pushed = fail("not run");
        std::thread pushing([&] { pushed = in().push(); });
        // The request has reached the cloud; the user edits the entry before the answer comes.
        for (int i = 0; i < 200 && service.requests_to("POST", "/v1/sync/push").empty(); ++i)
            std::this_thread::sleep_for(10ms);
        {
            auto inner = time::timer::guard(in().manager());
            ASSERT_TRUE(inner->journal.update_segment(id, "cat-1", in().now() - 100'000, 120, std::string("late edit"), std::nullopt));
        }
        // The thread writes to a local variable by reference, so the result may be read only after
        // the join.
        pushing.join();
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(in().journal("SELECT synced FROM time_segments"), "0") << "the edit would never go up";
        // The reply still counts for the version that was sent: its stamp is stored although the
        // row stays unsynced, and the second upload must exceed it.
        auto accepted = std::stoll(in().journal("SELECT stamp_ms FROM pushed_stamps"));
        ASSERT_TRUE(in().push());
        auto sent = pushes();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1][0]["payload"]["note"], "late edit");
        EXPECT_EQ(sent[1][0]["payload"]["duration_seconds"], 120);
        EXPECT_GT(sent[1][0]["updatedAt"].get<std::int64_t>(), accepted);
        EXPECT_EQ(in().journal("SELECT synced FROM time_segments"), "1");
    }

    TEST_F(SegmentPush, TheReportLogsEveryRefusalAndGroupsThemByListAndReason)
    {
        Json rejected = Json::array();
        for (int i = 0; i < 10; ++i)
            rejected.push_back({ { "id", "r" + std::to_string(i) }, { "reason", "invalid" } });
        // An id that is not text and an absent reason are both reported as "?", so the refusal
        // still shows up in the log and the event.
        rejected.push_back({ { "id", 7 } });
        time::timer::report_segment_push(*in().app, { { "stale", { { { "id", "s1" } } } }, { "rejected", rejected } });
        // A reply with neither list, and a null one, must be accepted quietly: the single event
        // expected below comes from the first call.
        time::timer::report_segment_push(*in().app, { { "other", 1 } });
        time::timer::report_segment_push(*in().app, nullptr);
        EXPECT_EQ(log_count("by the server - invalid"), 10u);
        EXPECT_TRUE(logged("sync: time entry ? rejected by the server - ?"));
        EXPECT_TRUE(logged("sync: time entry s1 stale by the server - stale"));
        auto events = in().events_named("sync-rejected-telemetry");
        ASSERT_EQ(events.size(), 1u);
        auto items = Json::parse(events[0].payload)["items"];
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0], (Json { { "collection", "time_segments" }, { "count", 1 }, { "ids", { "?" } }, { "reason", "?" } }));
        EXPECT_EQ(items[1]["reason"], "invalid");
        EXPECT_EQ(items[1]["count"], 10);
        // The event lists at most eight ids of a group while count keeps the full ten; the log has
        // a line for each.
        EXPECT_EQ(items[1]["ids"].size(), 8u);
        EXPECT_EQ(items[2], (Json { { "collection", "time_segments" }, { "count", 1 }, { "ids", { "s1" } }, { "reason", "stale" } }));
    }

    class FinalPush : public SegmentFixture { };

    TEST_F(FinalPush, QuitUploadsWhatWaitsOrSaysWhyNot)
    {
        // line is the log entry expected at quit, and synced the sum of the flags afterwards as
        // text. With no rows SQL's sum is null, which the journal helper shows as "<null>".
        struct Case {
            int status;
            int delay_ms;
            int rows;
            std::string line;
            std::string synced;
        };
        for (auto const& [status, delay, rows, line, synced] :
            { Case { 200, 0, 0, "quit: time entries uploaded", "<null>" }, Case { 200, 0, 2, "quit: time entries uploaded", "2" },
                Case { 503, 0, 2, "quit: time entries not uploaded (segment push failed: HTTP 503) - they go up at the next launch", "0" },
                Case { 200, 5000, 2, "quit: upload timed out - time entries go up at the next launch", "0" } }) {
            SCOPED_TRACE(line);
            // The log is cleared for each case, because the count of "quit: " lines must come to
            // exactly one.
            debug::testing::reset();
            install = std::make_unique<TimerInstall>("token-1", "acct-1");
            service.reset();
            service.script("POST", "/v1/sync/push", status, { { "rejected", Json::array() } }, -1, { { "delayMs", delay } });
            in().closed_entries(rows);
            auto started = std::chrono::steady_clock::now();
            time::timer::flush_segments_on_quit(*in().app);
            // In the last case the reply takes 5 seconds, so staying under 4 shows that the quit
            // stops waiting by itself.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the quit waited past its bound";
            EXPECT_EQ(log_count("quit: "), 1u);
            EXPECT_TRUE(logged(line)) << debug::debug_dump();
            EXPECT_EQ(in().journal("SELECT sum(synced) FROM time_segments"), synced);
            // The timed-out case also sent its one request; its rows merely stay unsynced. With
            // nothing waiting no request is made, though the log still says uploaded.
            EXPECT_EQ(service.requests_to("POST", "/v1/sync/push").size(), rows > 0 ? 1u : 0u);
        }
    }

    TEST_F(FinalPush, SignedOutQuitDoesNothing)
    {
        in().app->state<sync::SyncSession>().with_lock([](std::optional<sync::SessionData>& data) { data.reset(); }).value();
        // An entry is left waiting, so the silence comes from the absent session and not from an
        // empty journal.
        in().closed_entries(1);
        time::timer::flush_segments_on_quit(*in().app);
        EXPECT_FALSE(logged("quit: "));
        EXPECT_TRUE(service.requests().empty());
    }

} // namespace
} // namespace tovelin::testing
