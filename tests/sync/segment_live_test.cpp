/*
 * Tests how devices tell each other what is running, by moving a test clock and reading what
 * reaches a scripted service and the local journal. Upload checks run sync passes and count the
 * live records pushed. Inbox checks feed in other devices' records one at a time and look at which
 * rows stay. The last test plants inbox rows directly, evaluates them, then lets real passes
 * rebuild a silent entry and send it on. The manager's guard is held only in short scopes and
 * released before the next pass.
 */
#include "sync/segment_fixture.h"

#include "time/live_records.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class LiveRecords : public SegmentFixture {
    protected:
        // Gives one element per push request, so the size of the result is also the number of live
        // uploads since the service was last reset. The expectation inside holds every such
        // request to exactly one change.
        std::vector<Json> live_uploads()
        {
            std::vector<Json> out;
            for (auto const& changes : pushes_of("time_segments_live")) {
                EXPECT_EQ(changes.size(), 1u);
                out.push_back(changes[0]);
            }
            return out;
        }
        std::string device()
        {
            auto inner = time::timer::guard(in().manager());
            return inner->journal.device_id().value();
        }
        // Copies the rows into a map keyed by device, so the result can be read after the guard is
        // released.
        std::map<std::string, std::string> inbox()
        {
            auto inner = time::timer::guard(in().manager());
            auto rows = inner->journal.live_inbox_all().value();
            return { rows.begin(), rows.end() };
        }
        // Builds a complete record as another device would send it. Times are taken from the clock
        // at the moment of the call: seen_ago 180 gives a seen_unix 180 seconds back, and
        // advancing the clock afterwards makes the record older.
        Json record(std::string const& from, std::string const& segment, std::int64_t seen_ago, std::int64_t duration = 300)
        {
            return { { "device", from }, { "segment_id", segment }, { "workspace_id", "ws-9" }, { "category_id", "cat-9" },
                { "project_id", nullptr }, { "started_at_unix", in().now() - 1000 }, { "duration_seconds", duration },
                { "seen_unix", in().now() - seen_ago }, { "version", "2.1.12+x" } };
        }
        void apply(std::optional<Json> const& payload, std::string const& id) { time::timer::live_inbox_apply(in().manager(), payload, id); }
    };

    TEST_F(LiveRecords, ARunningEntryIsAnnouncedAfter30SecondsAndAgainEvery30)
    {
        accept_pushes();
        empty_pulls();
        // Nothing runs at the first pass: one idle record, then nothing.
        ASSERT_TRUE(in().pass());
        // The clock has not moved since the first pass, so this one shows that the idle record is
        // not repeated.
        ASSERT_TRUE(in().pass());
        auto uploads = live_uploads();
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0]["id"], "live-" + device());
        EXPECT_EQ(uploads[0]["workspaceId"], nullptr);
        EXPECT_EQ(uploads[0]["deleted"], false);
        // Compares the whole payload, so an idle record may carry these four fields and no others;
        // workspace, start and duration appear only while an entry runs.
        EXPECT_EQ(uploads[0]["payload"],
            (Json { { "device", device() }, { "segment_id", nullptr }, { "seen_unix", in().now() }, { "version", sync::version_header() } }));

        in().start_running("ws-1", "cat-1");
        // 29 seconds is the last whole second before the first announcement; the single second
        // added below reaches 30 and makes it due.
        in().run_for(29s);
        ASSERT_TRUE(in().pass());
        EXPECT_EQ(live_uploads().size(), 1u) << "announced before it ran 30 seconds";
        in().run_for(1s);
        ASSERT_TRUE(in().pass());
        uploads = live_uploads();
        ASSERT_EQ(uploads.size(), 2u);
        std::string segment;
        {
            auto inner = time::timer::guard(in().manager());
            segment = inner->active->segment_id();
        }
        auto payload = uploads[1]["payload"];
        EXPECT_EQ(payload["segment_id"], segment);
        EXPECT_EQ(payload["workspace_id"], "ws-1");
        EXPECT_EQ(payload["category_id"], "cat-1");
        EXPECT_EQ(payload["project_id"], nullptr);
        EXPECT_EQ(payload["duration_seconds"], 30);
        EXPECT_EQ(payload["started_at_unix"], in().now() - 30);
        EXPECT_EQ(payload["seen_unix"], in().now());
        EXPECT_EQ(uploads[1]["updatedAt"], in().clock.wall_ms());

        // The last upload was at 30 seconds of running time. The passes here fall at 46 and 59
        // seconds, 16 and 29 seconds after it, so neither sends; one more second makes the next
        // record due at 60.
        in().run_for(16s);
        ASSERT_TRUE(in().pass());
        in().run_for(13s);
        ASSERT_TRUE(in().pass());
        EXPECT_EQ(live_uploads().size(), 2u) << "sent again within 30 s";
        in().run_for(1s);
        // A refused upload changes nothing: the next pass sends it again.
        service.reset();
        // The refusal is scripted for one request, and accept_pushes answers those after it. The
        // reset cleared the scripts and the recorded requests, so the replies are set up again and
        // the uploads are counted from zero.
        service.script("POST", "/v1/sync/push", 500, { { "error", "busy" } }, 1);
        accept_pushes();
        empty_pulls();
        ASSERT_TRUE(in().pass());
        in().run_for(1s);
        ASSERT_TRUE(in().pass());
        in().run_for(1s);
        ASSERT_TRUE(in().pass());
        uploads = live_uploads();
        ASSERT_EQ(uploads.size(), 2u) << "the refused upload and its repeat, then nothing";
        // 30 + 16 + 13 + 1 + 1 = 61: the repeat is built from the state at the time it is sent and
        // is not a copy of the refused record, which was due at 60.
        EXPECT_EQ(uploads[1]["payload"]["duration_seconds"], 61);

        // Stopping sends one idle record, and the closed entry goes up with it.
        time::timer::stop_active(*time::timer::guard(in().manager()), time::timer::CloseReason::UserPause);
        service.reset();
        accept_pushes();
        empty_pulls();
        ASSERT_TRUE(in().pass());
        // The second pass shows that neither the idle record nor the closed entry is sent twice.
        ASSERT_TRUE(in().pass());
        uploads = live_uploads();
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0]["payload"]["segment_id"], nullptr);
        EXPECT_EQ(pushes_of("time_segments").size(), 1u);
    }

    TEST_F(LiveRecords, TheInboxKeepsTheLatestRecordOfEveryOtherDevice)
    {
        apply(record(device(), "own", 0), "live-other"); // names this device in its payload
        apply(record("dev-b", "seg-b", 0), "live-dev-b");
        apply(record("dev-c", "seg-c", 0), "live-dev-c");
        apply(record("dev-d", "seg-d", 0), "live-dev-d");
        // With no device in the payload, the name comes from the record id. Both "live-" prefixes
        // are taken off, so "live-live-dev-e" is filed under "dev-e".
        Json untagged = record("x", "seg-e", 0);
        untagged.erase("device");
        apply(untagged, "live-live-dev-e");
        // dev-b, dev-c, dev-d and dev-e; the record naming this device was not stored, although
        // its id speaks of another one.
        EXPECT_EQ(inbox().size(), 4u);
        EXPECT_TRUE(inbox().contains("dev-e"));
        // Two ways to lose a row follow: a record without payload, and an idle one whose
        // segment_id is null. A record with a new segment replaces the device's row instead.
        apply(std::nullopt, "live-dev-b");
        apply(Json { { "device", "dev-c" }, { "segment_id", nullptr }, { "seen_unix", 1 } }, "live-dev-c");
        apply(record("dev-d", "seg-d2", 0), "live-dev-d");
        auto rows = inbox();
        EXPECT_FALSE(rows.contains("dev-b"));
        EXPECT_FALSE(rows.contains("dev-c"));
        ASSERT_TRUE(rows.contains("dev-d"));
        EXPECT_EQ(Json::parse(rows["dev-d"])["segment_id"], "seg-d2");
    }

    TEST_F(LiveRecords, ARecordSilentFor180SecondsIsRebuiltHereOnceAndItsRowDropped)
    {
        {
            auto inner = time::timer::guard(in().manager());
            // This entry is already in the journal, so the silent record that names it below must
            // lose its row without a second entry being made.
            ASSERT_TRUE(inner->journal.upsert_segment({ "arrived", "ws-9", "cat-9", in().now() - 500, 60, true }));
        }
        // A start given as a floating-point number and a seen time given as text are the wrong
        // types; such records are dropped and nothing is rebuilt from them.
        Json bad_start = record("dev-f", "seg-f", 500);
        bad_start["started_at_unix"] = 1700000000.0;
        Json text_seen = record("dev-g", "seg-g", 500);
        text_seen["seen_unix"] = "then";
        // kept says whether the inbox row survives the evaluation, rebuilt whether an entry was
        // made from it. Both false means the row was dropped without a trace in the entries.
        struct Case {
            std::string device;
            Json payload;
            bool kept;
            bool rebuilt;
        };
        // The limit is inclusive: 179 seconds of silence keeps the row, 180 rebuilds the entry. A
        // duration of zero or below gives nothing to rebuild.
        std::vector<Case> cases { { "dev-fresh", record("dev-fresh", "seg-fresh", 179), true, false },
            { "dev-stale", record("dev-stale", "seg-stale", 180), false, true },
            { "dev-arrived", record("dev-arrived", "arrived", 500), false, false },
            { "dev-zero", record("dev-zero", "seg-zero", 500, 0), false, false },
            { "dev-neg", record("dev-neg", "seg-neg", 500, -5), false, false }, { "dev-f", bad_start, false, false },
            { "dev-g", text_seen, false, false } };
        {
            // Rows are written straight into the journal, not through live_inbox_apply, so that
            // the malformed ones are certain to reach the evaluation.
            auto inner = time::timer::guard(in().manager());
            for (auto const& c : cases)
                ASSERT_TRUE(inner->journal.live_inbox_put(c.device, c.payload.dump()));
            ASSERT_TRUE(inner->journal.live_inbox_put("dev-junk", "{not json"));
        }
        auto rebuilt = time::timer::live_evaluate(in().manager());
        EXPECT_EQ(rebuilt, (std::vector<std::pair<std::string, std::int64_t>> { { "ws-9", 300 } }));
        auto rows = inbox();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.device);
            EXPECT_EQ(rows.contains(c.device), c.kept);
            auto segment = c.payload["segment_id"].get<std::string>();
            // "arrived" was in the table beforehand, so its count would be 1 although nothing was
            // rebuilt.
            if (segment != "arrived") {
                EXPECT_EQ(in().journal("SELECT count(*) FROM time_segments WHERE id = '" + segment + "'"), c.rebuilt ? "1" : "0");
            }
        }
        EXPECT_FALSE(rows.contains("dev-junk"));
        EXPECT_EQ(in().journal("SELECT close_reason || ' ' || closed || ' ' || synced || ' ' || duration_seconds FROM time_segments WHERE id = 'seg-stale'"),
            "recovered-live 1 0 300");
        // The stamp is the time the other device was last seen, in milliseconds, not the time of
        // the rebuild.
        EXPECT_EQ(in().journal("SELECT stamp_ms FROM provisional_segments WHERE id = 'seg-stale'"), std::to_string((in().now() - 180) * 1000));
        EXPECT_TRUE(logged("timer: rebuilt a 300s entry in ws-9 from another computer's last upload (it never finished there)"));
        {
            auto inner = time::timer::guard(in().manager());
            ASSERT_EQ(inner->notes.size(), 1u);
            EXPECT_EQ(inner->notes[0].kind, "live-recovered");
            EXPECT_EQ(inner->notes[0].cause, "another install never finished it");
            EXPECT_EQ(inner->notes[0].seconds, 300);
        }
        // The fresh one falls silent too: the pass rebuilds it, announces the workspace, asks for an
        // early next cycle, and that cycle sends it with the stamp of its last upload.
        in().clock.advance(1s);
        accept_pushes();
        empty_pulls();
        ASSERT_TRUE(in().pass());
        EXPECT_TRUE(inbox().empty());
        EXPECT_TRUE(sync::sync_kick(*in().app).pending.load());
        EXPECT_FALSE(in().events_named("time-today-changed").empty());
        ASSERT_TRUE(in().pass());
        auto sent = pushes_of("time_segments");
        ASSERT_FALSE(sent.empty());
        // seg-stale was left unsynced as well, so the uploads are searched for the one entry of
        // interest.
        bool found = false;
        for (auto const& changes : sent)
            for (auto const& change : changes)
                if (change["id"] == "seg-fresh") {
                    found = true;
                    // Taking off the second added above gives the time at which the record was
                    // built, and 179 before that is when its device was last seen.
                    EXPECT_EQ(change["updatedAt"], (in().now() - 1 - 179) * 1000);
                }
        EXPECT_TRUE(found);
    }

} // namespace
} // namespace tovelin::testing
