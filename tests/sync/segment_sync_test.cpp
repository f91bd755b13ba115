/*
 * Tests whole sync passes over time entries, from the uploads to the pulled pages and what they
 * change in the journal. In a pass the live record goes up first, then deletions and closed
 * entries, and pulling comes after those. A failed deletion upload or pull ends the pass with an
 * error, while a refused integrity log does not. Between passes the place in the pull is kept in
 * sync_state under seg_cursor, and seg_reattributed records that the one-time return to the start
 * has been made.
 */
#include "sync/segment_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class SegmentSync : public SegmentFixture {
    protected:
        // Makes closed entries and deletes them again under one guard, which leaves their
        // deletions waiting for upload. EXPECT is used since gtest's ASSERT macros can't stand in
        // a function that returns a value.
        std::vector<std::string> delete_entries(int count)
        {
            auto ids = in().closed_entries(count);
            auto inner = time::timer::guard(in().manager());
            EXPECT_TRUE(inner->journal.delete_segments(ids));
            return ids;
        }
        std::size_t pending_deletions()
        {
            auto inner = time::timer::guard(in().manager());
            return inner->journal.pending_deletions().value().size();
        }
        // Lists the "since" value of each pull in the order of the requests, and checks on the way
        // that each asks for time entries with a limit of 1000.
        std::vector<std::string> pulls_since()
        {
            std::vector<std::string> out;
            for (auto const& request : service.requests_to("GET", "/v1/sync/pull")) {
                EXPECT_EQ(request["query"]["collection"], "time_segments");
                EXPECT_EQ(request["query"]["limit"], "1000");
                out.push_back(request["query"]["since"].get<std::string>());
            }
            return out;
        }
        // The payload of a closed entry as the service sends it; tests add further fields, such as
        // a note, to the result.
        static Json segment(std::string const& id, std::string const& workspace, std::int64_t start, std::int64_t duration)
        {
            return { { "id", id }, { "workspace_id", workspace }, { "category_id", "cat-1" }, { "started_at_unix", start },
                { "duration_seconds", duration }, { "closed", true } };
        }
        // With more set, the pass is told to ask again from the given cursor.
        static Json page(Json changes, std::int64_t cursor, bool more = false)
        {
            return { { "changes", std::move(changes) }, { "cursor", cursor }, { "hasMore", more } };
        }
        // Wraps a payload as one pulled change. A deletion is written with a null payload and
        // deleted set.
        static Json change(std::string const& id, Json payload, bool deleted = false)
        {
            return { { "collection", "time_segments" }, { "id", id }, { "deleted", deleted }, { "payload", std::move(payload) } };
        }
    };

    TEST_F(SegmentSync, DeletionsGoUpInChunksOf500AndAFailedChunkLeavesTheRestPending)
    {
        delete_entries(1234);
        // The first push of the pass is the idle live record, the second the first chunk.
        service.script("POST", "/v1/sync/push", 200, { { "rejected", Json::array() } }, 2);
        // Two pushes are accepted before this reply takes over, so it meets the second chunk. Of
        // 1234 deletions 500 are done and 1234 - 500 = 734 stay pending.
        service.script("POST", "/v1/sync/push", 500, { { "error", "down" } });
        empty_pulls();
        auto failed = in().pass();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "segment tombstone push failed: HTTP 500");
        EXPECT_EQ(pending_deletions(), 734u);
        // One line for the one chunk that went through; the failed chunk must not be logged as
        // done.
        EXPECT_EQ(log_count("time entry deletions tombstoned"), 1u);
        EXPECT_TRUE(logged("sync: 500 time entry deletions tombstoned"));
        EXPECT_TRUE(service.requests_to("GET", "/v1/sync/pull").empty()) << "the pass went on after the failure";

        service.reset();
        accept_pushes();
        empty_pulls();
        ASSERT_TRUE(in().pass());
        // The 734 left over go up as 500 and 234. Filtering by collection keeps a live record out
        // of the count.
        auto chunks = pushes_of("time_segments");
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].size(), 500u);
        EXPECT_EQ(chunks[1].size(), 234u);
        auto const& tombstone = chunks[0][0];
        EXPECT_EQ(tombstone["deleted"], true);
        EXPECT_EQ(tombstone["payload"], Json::object());
        EXPECT_EQ(tombstone["workspaceId"], "ws-1");
        // Index 233 is the last deletion of the second chunk, so the comparison spans both
        // requests.
        EXPECT_EQ(tombstone["updatedAt"], chunks[1][233]["updatedAt"]) << "one upload time per pass";
        EXPECT_EQ(pending_deletions(), 0u);
    }

    TEST_F(SegmentSync, ADeletionTheServerDidNotApplyStaysAndGoesAgain)
    {
        auto ids = delete_entries(3);
        // ids[1] is refused and has to go again. ids[2] is named as stale under another
        // collection, so its deletion counts as done.
        Json reply { { "rejected", { { { "collection", "time_segments" }, { "id", ids[1] }, { "reason", "not_found" } } } },
            { "stale", { { { "collection", "tabs" }, { "id", ids[2] } } } } };
        // The first push of the pass is the idle live record, the second the deletions.
        service.script("POST", "/v1/sync/push", 200, { { "rejected", Json::array() } }, 1);
        service.script("POST", "/v1/sync/push", 200, reply, 1);
        accept_pushes();
        empty_pulls();
        ASSERT_TRUE(in().pass());
        {
            auto inner = time::timer::guard(in().manager());
            auto pending = inner->journal.pending_deletions().value();
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending[0].first, ids[1]);
        }
        EXPECT_TRUE(logged("sync: time entry " + ids[1] + " rejected by the server - not_found"));
        // Three were sent and one refused, so the log speaks of two.
        EXPECT_TRUE(logged("sync: 2 time entry deletions tombstoned"));
        ASSERT_TRUE(in().pass());
        auto chunks = pushes_of("time_segments");
        // The service was not reset between the passes, so the first chunk is the full one from
        // before and the second holds only the repeat.
        ASSERT_EQ(chunks.size(), 2u);
        ASSERT_EQ(chunks[1].size(), 1u);
        EXPECT_EQ(chunks[1][0]["id"], ids[1]);
        EXPECT_EQ(pending_deletions(), 0u);
    }

    TEST_F(SegmentSync, TheFirstPassPullsFromTheStartAndLaterOnesFromTheStoredCursor)
    {
        // rewound tells whether the return to the start was already made before the pass, cursor
        // is the stored text, and since is what the pull must ask for.
        struct Case {
            bool rewound;
            std::optional<std::string> cursor;
            std::string since;
        };
        // Without the mark the stored 50 is ignored and the pull starts at 0. With it, "+17" is
        // read as 17, while text, an empty value, no value, a number too large for 64 bits and "1
        // 2" all fall back to 0.
        for (auto const& [rewound, cursor, since] : { Case { false, "50", "0" }, Case { true, "+17", "17" }, Case { true, "abc", "0" },
                 Case { true, "", "0" }, Case { true, std::nullopt, "0" }, Case { true, "99999999999999999999", "0" },
                 Case { true, "1 2", "0" } }) {
            SCOPED_TRACE(cursor.value_or("<none>"));
            install = std::make_unique<TimerInstall>("token-1", "acct-1");
            service.reset();
            accept_pushes();
            // A page without changes leaves the cursor as it was, whatever it says of more.
            service.script("GET", "/v1/sync/pull", 200, page(Json::array(), 400, true));
            if (rewound) {
                exec_sql(in().db(), "INSERT INTO sync_state (key, value) VALUES ('seg_reattributed', '1')");
            }
            if (cursor) {
                exec_sql(in().db(), "INSERT INTO sync_state (key, value) VALUES ('seg_cursor', '" + *cursor + "')");
            }
            auto passed = in().pass();
            ASSERT_TRUE(passed) << passed.error();
            EXPECT_EQ(*passed, 0u);
            // Exactly one pull: a page without changes is not followed even though it says there
            // is more.
            EXPECT_EQ(pulls_since(), std::vector<std::string> { since });
            EXPECT_EQ(in().state("seg_reattributed"), "1");
            // The page's cursor of 400 is never stored. After a rewind the state holds "0";
            // otherwise the old text stays as it was, even when it could not be read as a number.
            EXPECT_EQ(in().state("seg_cursor"), rewound ? (cursor ? *cursor : "<none>") : "0");
        }
        // The rewind happens once: the next pass pulls from the stored cursor.
        install = std::make_unique<TimerInstall>("token-1", "acct-1");
        // The new install has no mark, so this pass makes the rewind and leaves a cursor row
        // behind, which the UPDATE below needs. The service keeps its script and its earlier
        // requests, so only the last pull is looked at.
        ASSERT_TRUE(in().pass());
        exec_sql(in().db(), "UPDATE sync_state SET value = '12' WHERE key = 'seg_cursor'");
        ASSERT_TRUE(in().pass());
        EXPECT_EQ(pulls_since().back(), "12");
    }

    TEST_F(SegmentSync, PagesAreFollowedAndAppliedAndTheirCursorStored)
    {
        auto now = in().now();
        accept_pushes();
        service.script("GET", "/v1/sync/pull", 200,
            page({ change("a", segment("a", "ws-1", now - 900, 60)), change("b", segment("b", "ws-2", now - 800, 60)) }, 5, true), 1);
        // A payload that is no entry is skipped without a word; its page's cursor is still stored.
        service.script("GET", "/v1/sync/pull", 200, page({ change("c", segment("c", "ws-1", now - 700, 30)), change("bad", { { "id", 7 } }) }, 9), 1);
        auto passed = in().pass();
        ASSERT_TRUE(passed) << passed.error();
        // Two changes on each page; the skipped one is counted too.
        EXPECT_EQ(*passed, 4u);
        EXPECT_EQ(pulls_since(), (std::vector<std::string> { "0", "5" }));
        EXPECT_EQ(in().state("seg_cursor"), "9");
        // Pulled rows are stored as already synced, otherwise the next push would send them
        // straight back.
        EXPECT_EQ(in().journal("SELECT group_concat(id || ':' || synced, ',') FROM (SELECT * FROM time_segments ORDER BY id)"), "a:1,b:1,c:1");
        EXPECT_FALSE(logged("bad"));
    }

    // Another device's entries meet the limits typed ones do: an entry of three years, one starting
    // before 1970 and running backwards, or a note of a book would count in today's figure and on
    // the next invoice. They are left out, the pass goes on, and the person is told what was not taken.
    TEST_F(SegmentSync, PulledEntriesMeetTheLimitsOfTypedOnesAndWhatIsRefusedIsShown)
    {
        auto now = in().now();
        accept_pushes();
        auto noted = segment("noted", "ws-1", now - 700, 60);
        // One character above the limit of 2000.
        noted["note"] = std::string(2001, 'n');
        // 100,000,000 seconds are about 1157 days, far beyond the 31 allowed. The "month" entry
        // below lasts exactly 31 days, 2,678,400 seconds, and ended ten seconds ago, so it shows
        // that the limit itself is accepted.
        auto endless = segment("endless", "ws-1", now - 900, 100'000'000);
        service.script("GET", "/v1/sync/pull", 200,
            page({ change("endless", endless), change("backwards", segment("backwards", "ws-1", -5, -50'000)), change("noted", noted),
                     change("month", segment("month", "ws-1", now - 31 * 86'400 - 10, 31 * 86'400)) },
                4),
            1);
        auto passed = in().pass();
        ASSERT_TRUE(passed) << passed.error();
        // The cursor moves past the refused changes, so they are not pulled and reported again at
        // each pass.
        EXPECT_EQ(in().state("seg_cursor"), "4");
        EXPECT_EQ(in().journal("SELECT group_concat(id, ',') FROM time_segments"), "month");

        auto notices = in().shell.notifications();
        // The three refusals share one notification, with a line for each entry in the order of
        // the page.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, "3 changes from another device were not taken");
        EXPECT_EQ(notices[0].body, "time entry endless: An entry may last at most 31 days\n"
                                   "time entry backwards: An entry can't end before it starts.\n"
                                   "time entry noted: Note is longer than 2000 characters");
        bool announced = false;
        for (auto const& event : in().shell.events())
            announced = announced || event.name == "sync-refused";
        EXPECT_TRUE(announced);
    }

    TEST_F(SegmentSync, APullRefusalEndsThePassAfterTheUploadsWithATextTheLoopReads)
    {
        struct Case {
            int status;
            std::string error;
        };
        // The prefixes "auth401:" and "upgrade426:" set an expired session and a version that is
        // too old apart from a plain failure such as 502, which has none.
        for (auto const& [status, error] : { Case { 401, "auth401: segment pull rejected (session expired)" },
                 Case { 426, "upgrade426: segment pull rejected (version below server minimum)" }, Case { 502, "segment pull failed: HTTP 502" } }) {
            install = std::make_unique<TimerInstall>("token-1", "acct-1");
            service.reset();
            accept_pushes();
            service.script("GET", "/v1/sync/pull", status, { { "error", "no" } });
            in().closed_entries(1);
            auto passed = in().pass();
            ASSERT_FALSE(passed);
            EXPECT_EQ(passed.error(), error);
            // The upload happened before the pull was refused, and its result stands: the entry
            // stays marked as synced although the pass as a whole failed.
            EXPECT_EQ(pushes_of("time_segments").size(), 1u);
            EXPECT_EQ(in().journal("SELECT synced FROM time_segments"), "1");
        }
        // A pull reply that is no page ends it too, with the reader's text.
        service.reset();
        accept_pushes();
        // Valid JSON with status 200 but no cursor. Without one there is no place to go on from,
        // so the error has to name that field.
        service.script_text("GET", "/v1/sync/pull", 200, R"({"changes":[],"hasMore":false})");
        auto passed = in().pass();
        ASSERT_FALSE(passed);
        EXPECT_NE(passed.error().find("cursor"), std::string::npos) << passed.error();
    }

    TEST_F(SegmentSync, APullThatLowersTodaysFigureAnnouncesItsWorkspacesOnceEach)
    {
        auto now = in().now();
        {
            auto inner = time::timer::guard(in().manager());
            // Three entries of 300 seconds, one per workspace, are the state that the pulled
            // changes are measured against.
            for (auto const& [id, workspace] : { std::pair { "x", "ws-a" }, std::pair { "y", "ws-b" }, std::pair { "z", "ws-c" } }) {
                timer_core::Segment row { id, workspace, "cat-1", now - 600, 300, true, std::string("user") };
                ASSERT_TRUE(inner->journal.upsert_segment(row));
            }
        }
        accept_pushes();
        // x shortened, y lengthened, z moved to another workspace, a deletion of an unknown entry,
        // and x shortened again: ws-a and ws-c are lowered, ws-a announced once.
        service.script("GET", "/v1/sync/pull", 200,
            page({ change("x", segment("x", "ws-a", now - 600, 200)), change("y", segment("y", "ws-b", now - 600, 400)),
                     change("z", segment("z", "ws-d", now - 600, 300)), change("gone", nullptr, true),
                     change("x", segment("x", "ws-a", now - 600, 100)) },
                3));
        // x falls from 300 to 200 and then to 100, y rises to 400, and z takes its 300 seconds
        // from ws-c to ws-d. Only ws-a and ws-c lose time.
        ASSERT_TRUE(in().pass());
        std::vector<std::string> announced;
        for (auto const& event : in().events_named("time-today-changed"))
            announced.push_back(Json::parse(event.payload)["workspaceId"].get<std::string>());
        EXPECT_EQ(announced, (std::vector<std::string> { "ws-a", "ws-c" }));
        auto inner = time::timer::guard(in().manager());
        // The list of workspaces to announce is used up by the pass, while pull_marks keeps the
        // time of the pull for both lowered ones.
        EXPECT_TRUE(inner->pulled_workspaces.empty());
        EXPECT_EQ(inner->pull_marks.size(), 2u);
        EXPECT_EQ(inner->pull_marks["ws-a"], now);
    }

    TEST_F(SegmentSync, AnEntryDeletedElsewhereWhileItRunsHereGoesOnInAFreshEntry)
    {
        in().start_running("ws-1", "cat-7");
        in().run_for(20s);
        std::string running;
        {
            auto inner = time::timer::guard(in().manager());
            // The id is copied out before the pass, because the active entry will have another one
            // afterwards.
            running = inner->active->segment_id();
        }
        accept_pushes();
        // The service reports the running entry itself as deleted.
        service.script("GET", "/v1/sync/pull", 200, page({ change(running, nullptr, true) }, 4));
        ASSERT_TRUE(in().pass());
        auto inner = time::timer::guard(in().manager());
        ASSERT_TRUE(inner->active.has_value());
        EXPECT_NE(inner->active->segment_id(), running);
        // The fresh entry must already have its own journal row, with workspace and category
        // carried over from the deleted one.
        auto row = inner->journal.segment(inner->active->segment_id()).value();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->workspace_id, "ws-1");
        EXPECT_EQ(row->category_id, "cat-7");
        EXPECT_FALSE(inner->journal.has_segment(running).value());
        EXPECT_TRUE(inner->journal.pending_deletions().value().empty()) << "the deletion would be sent back";
    }

    TEST_F(SegmentSync, TheIntegrityLogGoesUpForThisAccountOnly)
    {
        {
            auto inner = time::timer::guard(in().manager());
            // Builds events that differ only in id, detail and account, the three things the
            // checks below depend on.
            auto event = [&](std::string id, std::optional<std::string> account, std::optional<std::string> detail) {
                timer_core::IntegrityEvent row { id, in().now() - 10, "unrecorded", "cause", std::string("ws-1"), 1, 2, 1, detail, account };
                ASSERT_TRUE(inner->journal.log_integrity_event(row));
            };
            event("mine", std::string("acct-1"), std::string(R"({"a":1})"));
            // An event without an account goes up with those of the signed-in one; only the event
            // of acct-2 is held back and stays unsynced.
            event("nobody", std::nullopt, std::string("not json"));
            event("theirs", std::string("acct-2"), std::nullopt);
        }
        accept_pushes();
        empty_pulls();
        ASSERT_TRUE(in().pass());
        auto sent = pushes_of("timer_integrity");
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].size(), 2u);
        EXPECT_EQ(sent[0][0]["updatedAt"], sent[0][1]["updatedAt"]);
        // The detail is stored as text but sent as a JSON value. Text that can't be parsed is sent
        // as null, and its event still goes up.
        EXPECT_EQ(sent[0][0]["payload"]["detail"], (Json { { "a", 1 } }));
        EXPECT_EQ(sent[0][1]["payload"]["detail"], nullptr);
        EXPECT_EQ(in().journal("SELECT group_concat(id || ':' || synced, ',') FROM (SELECT * FROM integrity_events ORDER BY id)"),
            "mine:1,nobody:1,theirs:0");

        {
            auto inner = time::timer::guard(in().manager());
            ASSERT_TRUE(inner->journal.log_integrity_event({ "later", in().now(), "unrecorded", "cause", std::nullopt, 1, 2, 1 }));
        }
        service.reset();
        // The idle live record was accepted in the pass before and the clock has not moved, so the
        // push refused here is that of the integrity log.
        service.script("POST", "/v1/sync/push", 503, { { "error", "busy" } });
        empty_pulls();
        ASSERT_TRUE(in().pass()) << "a refused integrity upload does not end the pass";
        EXPECT_TRUE(logged("sync: integrity log not accepted - HTTP 503"));
        // The event stays unsynced, so a later pass can still send it.
        EXPECT_EQ(in().journal("SELECT synced FROM integrity_events WHERE id = 'later'"), "0");
    }

} // namespace
} // namespace tovelin::testing
