#include "sync/cloud_backfill.h"
#include "sync/cloud_round_fixture.h"
#include "sync/cloud_tables.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

#include "support/command_call.h"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    constexpr char const* SLICES_PASSWORD = "a long enough password";
    // Tags enough for several slices of the backfill.
    constexpr int TAGS = 5000;
    static_assert(TAGS > 4 * sync::BACKFILL_SLICE_STEPS * sync::BACKFILL_STEP_ROWS);

    // Run by a trigger at each tag the outbox takes in, inside the writer's transaction, with the
    // tag's key and the name tag t0000 has at that moment ("t0042|Tag 0").
    std::function<void(std::string_view)> tag_queued;
    std::string on_tag_queued(std::string_view seen)
    {
        if (tag_queued)
            tag_queued(seen);
        return {};
    }

    // Waits until another thread waits for the lock: called inside a slice, it holds the backfill
    // there until that thread is sure to come in next.
    void until_one_waits(TrackedDb& db)
    {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (db.waiting() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    // Runs each of `steps` on a thread of its own, one after another: the next starts at the first
    // tag the backfill queues after the one before has finished, and the backfill goes on only once
    // that thread waits for the lock. So each step that takes the lock takes it between two slices,
    // whatever the load (or, were the backfill one transaction, only after it).
    class Between {
    public:
        Between(TrackedDb& db, std::vector<std::function<void()>> steps) : m_db(db), m_steps(std::move(steps))
        {
            tag_queued = [this](std::string_view) { at_tag(); };
        }
        ~Between()
        {
            for (auto& thread : m_threads)
                thread.join();
            tag_queued = {};
        }
        Between(Between const&) = delete;
        Between& operator=(Between const&) = delete;

    private:
        void at_tag()
        {
            // The steps' own writes of tags come here too, on their threads, while they run.
            if (m_running.load() || m_next.load() >= m_steps.size())
                return;
            m_running = true;
            auto& step = m_steps[m_next++];
            m_threads.emplace_back([this, &step] {
                step();
                m_running = false;
            });
            until_one_waits(m_db);
        }

        TrackedDb& m_db;
        std::vector<std::function<void()>> m_steps;
        std::vector<std::thread> m_threads;
        std::atomic<bool> m_running { false };
        std::atomic<std::size_t> m_next { 0 };
    };

    // Written between two slices: a tag the backfill has passed renamed and one added beside it, a
    // tag it has yet to reach renamed and another deleted.
    constexpr char const* WRITTEN_MEANWHILE = "UPDATE tags SET name = 'Renamed' WHERE id = 't0000';"
                                   "INSERT INTO tags (id, user_id, name) VALUES ('t0000a', 'local', 'New');"
                                   "UPDATE tags SET name = 'Later' WHERE id = 't4999';"
                                   "DELETE FROM tags WHERE id = 't2500';";
    constexpr char const* SLICED_TAG_ROWS = "SELECT group_concat(id || ':' || name, ',') FROM (SELECT id, name FROM tags ORDER BY id)";

    class CloudBackfillSlices : public CloudRoundFixture {
    protected:
        void TearDown() override
        {
            tag_queued = {};
            CloudRoundFixture::TearDown();
        }

        // Tags older than syncing on this computer (none of them queued), watched as the outbox
        // takes them in.
        static void older_tags(Install& device)
        {
            device.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                                    "INSERT INTO tags (id, user_id, name) SELECT printf('t%04d', i), 'local', 'Tag ' || i FROM n;"
                                    "DELETE FROM sync_outbox;",
                TAGS - 1));
            auto guard = device.db().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE((*guard)->define_text_function("tag_queued", &on_tag_queued));
            ASSERT_TRUE((*guard)->exec("CREATE TEMP TRIGGER tag_queued AFTER INSERT ON main.sync_outbox WHEN NEW.collection = 'tags' "
                                       "BEGIN SELECT tag_queued(NEW.id || '|' || (SELECT name FROM main.tags WHERE id = 't0000')); END"));
        }
        // And a first pull that found the cloud empty.
        void ready()
        {
            older_tags(*install);
            exec("INSERT INTO sync_state (key, value) VALUES ('first_pull', 'empty')");
        }
        // The keys a whole backfill queues: every text key of every synced table.
        static std::uint64_t synced_rows(Install& device)
        {
            std::string sql = "SELECT 0";
            for (auto const& entry : sync::SYNCED_TABLES)
                sql += fmt::format(" + (SELECT count(*) FROM \"{0}\" WHERE typeof(\"{1}\") = 'text')", entry.table, entry.key);
            return std::stoull(device.text(sql));
        }
        static std::string marker(DbGuard& guard)
        {
            auto value = guard->query_text("SELECT value FROM sync_state WHERE key = 'backfilled'");
            return value ? value->value_or("<none>") : "<error>";
        }
        void fresh_install()
        {
            install.reset();
            install = std::make_unique<Install>(sync::SessionData { "token-1", "acct-1", "me@x.test" });
        }
    };

    // The command answers after the work, and a command sent meanwhile answers between two of its
    // slices: the tags queued after it see its rename of the first one.
    TEST_F(CloudBackfillSlices, ACommandSentMeanwhileAnswersBetweenTwoSlices)
    {
        ready();
        auto const total = synced_rows(*install);
        std::mutex mutex;
        std::vector<std::string> seen;
        std::atomic<bool> started { false };
        tag_queued = [&](std::string_view tag) {
            {
                std::lock_guard lock(mutex);
                seen.emplace_back(tag);
            }
            if (!started.exchange(true))
                until_one_waits(db().db);
        };
        auto backfill = start_command(app(), "sync_backfill", Json::object());
        ASSERT_TRUE(install->shell.run_until([&] { return started.load(); }, 20s));
        auto renamed = call_command(app(), install->shell, "update_tag", { { "id", "t0000" }, { "name", "Renamed" }, { "colour", "#336699" } }, 30s);
        ASSERT_TRUE(renamed) << renamed.error();
        auto answer = wait_answer(install->shell, backfill, "sync_backfill", 30s);
        tag_queued = {};
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, total);
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(TAGS));
        EXPECT_EQ(seen.front(), "t0000|Tag 0");
        EXPECT_EQ(seen.back(), "t4999|Renamed");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'backfilled'"), "3");
        EXPECT_EQ(text("SELECT count(*) FROM sync_state WHERE key = 'backfill_at'"), "0");
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), std::to_string(total));
    }

    // Rows written between two slices, on both sides of where the backfill has come, are queued
    // once; a push meanwhile sends nothing of the half backfill; the push after it sends each row
    // once with its latest value, the one deleted as a deletion.
    TEST_F(CloudBackfillSlices, RowsWrittenMeanwhileArePushedOnceWithTheirLatestValues)
    {
        ready();
        service.script("POST", "/v1/sync/push", 200, { { "rejected", Json::array() }, { "stale", Json::array() } });
        std::string marker_seen = "<not run>";
        Result<std::uint64_t> pushed_between = fail("not run");
        std::size_t pushes_between = 0;
        Result<std::uint64_t> answer = fail("not run");
        {
            Between between(db().db,
                { [&] {
                     auto guard = db().db.lock_or_error();
                     ASSERT_TRUE(guard);
                     marker_seen = marker(*guard);
                     ASSERT_TRUE((*guard)->exec(WRITTEN_MEANWHILE));
                 },
                    [&] {
                        pushed_between = sync::sync_push(app(), db(), app().state<sync::SyncSession>());
                        pushes_between = service.requests_to("POST", "/v1/sync/push").size();
                    } });
            std::jthread backfill([&] { answer = sync::sync_backfill(app(), db()); });
        }
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(marker_seen, "<none>") << "the writes came before the backfill was done";
        ASSERT_TRUE(pushed_between) << pushed_between.error();
        EXPECT_EQ(*pushed_between, 0u);
        EXPECT_EQ(pushes_between, 0u);
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE collection = 'tags'"), std::to_string(TAGS + 1));

        auto pushed = sync::sync_push(app(), db(), app().state<sync::SyncSession>());
        ASSERT_TRUE(pushed) << pushed.error();
        std::map<std::string, std::vector<std::string>> sent;
        for (auto const& request : service.requests_to("POST", "/v1/sync/push")) {
            auto const body = Json::parse(request["body"].get<std::string>());
            for (auto const& change : body["changes"]) {
                if (change["collection"] == "tags")
                    sent[change["id"].get<std::string>()].push_back(
                        change["deleted"].get<bool>() ? "<deleted>" : change["payload"]["name"].get<std::string>());
            }
        }
        EXPECT_EQ(sent.size(), static_cast<std::size_t>(TAGS + 1));
        std::vector<std::string> doubles;
        for (auto const& [id, values] : sent) {
            if (values.size() != 1)
                doubles.push_back(id);
        }
        EXPECT_TRUE(doubles.empty()) << doubles.size() << " tags sent more than once, the first " << doubles.front();
        using Values = std::vector<std::string>;
        EXPECT_EQ(sent["t0000"], Values { "Renamed" });
        EXPECT_EQ(sent["t0000a"], Values { "New" });
        EXPECT_EQ(sent["t0001"], Values { "Tag 1" });
        EXPECT_EQ(sent["t4999"], Values { "Later" });
        EXPECT_EQ(sent["t2500"], Values { "<deleted>" });
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
    }

    // A backfill cut short (a slice that cannot commit) keeps the slices before it and its place
    // and is not marked done, and the push holds off. Run again it queues each row once: going on
    // from its place it leaves the rows it queued before as they were (an edit since included);
    // with its place unreadable it starts again from the first table.
    TEST_F(CloudBackfillSlices, ABackfillCutShortAndRunAgainQueuesEachRowOnce)
    {
        struct Case {
            char const* what;
            char const* place; // written over the stored place before the second run, when given
        };
        for (auto const& [what, place] : { Case { "going on from where it stopped", nullptr },
                 Case { "its place unreadable, starting again", "no_such_table\nt0001" } }) {
            fresh_install();
            ready();
            service.reset();
            service.script("POST", "/v1/sync/push", 200, { { "rejected", Json::array() }, { "stale", Json::array() } });
            auto const total = synced_rows(*install);
            exec("CREATE TEMP TRIGGER cut AFTER INSERT ON main.sync_outbox WHEN NEW.id = 't3000' BEGIN SELECT RAISE(ABORT, 'cut short'); END");
            auto cut = sync::sync_backfill(app(), db());
            ASSERT_FALSE(cut) << what;
            EXPECT_EQ(cut.error(), "cut short") << what;
            EXPECT_EQ(text("SELECT count(*) FROM sync_state WHERE key = 'backfilled'"), "0") << what;
            EXPECT_NE(text("SELECT count(*) FROM sync_state WHERE key = 'backfill_at'"), "0") << what;
            auto const tags_before = std::stoi(text("SELECT count(*) FROM sync_outbox WHERE collection = 'tags'"));
            EXPECT_GT(tags_before, 0) << what;
            EXPECT_LT(tags_before, 3000) << what;
            EXPECT_EQ(text("SELECT max(id) FROM sync_outbox WHERE collection = 'tags'"), fmt::format("t{:04}", tags_before - 1)) << what;
            auto held = sync::sync_push(app(), db(), app().state<sync::SyncSession>());
            ASSERT_TRUE(held) << what << ": " << held.error();
            EXPECT_EQ(*held, 0u) << what;
            EXPECT_TRUE(service.requests_to("POST", "/v1/sync/push").empty()) << what;

            exec("DROP TRIGGER cut; UPDATE tags SET name = 'Edited' WHERE id = 't0000'");
            if (place)
                exec(fmt::format("UPDATE sync_state SET value = '{}' WHERE key = 'backfill_at'", place));
            auto const queued_before = std::stoull(text("SELECT count(*) FROM sync_outbox"));
            auto again = sync::sync_backfill(app(), db());
            ASSERT_TRUE(again) << what << ": " << again.error();
            EXPECT_EQ(*again, place ? total : total - queued_before) << what;
            EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'backfilled'"), "3") << what;
            EXPECT_EQ(text("SELECT count(*) FROM sync_state WHERE key = 'backfill_at'"), "0") << what;
            EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), std::to_string(total)) << what;
            EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE collection = 'tags' AND deleted = 0"), std::to_string(TAGS)) << what;
            if (!place) {
                EXPECT_EQ(text("SELECT group_concat(id) FROM sync_outbox WHERE revision <> 0"), "t0000") << what;
            }

            auto pushed = sync::sync_push(app(), db(), app().state<sync::SyncSession>());
            ASSERT_TRUE(pushed) << what << ": " << pushed.error();
            EXPECT_EQ(*pushed, total) << what;
            EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0") << what;
        }
    }

    // Two devices of one account against the stand-in. The first backfills its older rows after its
    // first pull found the cloud empty, with rows written and a push tried between two slices, and
    // its round pushes them; the second device, signed in after, ends with the same rows.
    TEST_F(CloudBackfillSlices, ARoundAfterASlicedBackfillLeavesTheOtherDeviceRight)
    {
        constexpr char const* EMAIL = "backfill.slices@x.test";
        service.create_verified_account(EMAIL, SLICES_PASSWORD);
        auto device = [&] {
            auto made = std::make_unique<Install>(stand_in_session(service, EMAIL, SLICES_PASSWORD));
            sync::testing::set_default_timeout(*made->app, std::chrono::seconds(5));
            sync::spawn_sync_loop(*made->app);
            return made;
        };
        auto laptop = device();
        laptop->exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme');"
                     "INSERT INTO stickies (id, workspace_id, name, url) VALUES ('s1', 'w1', 'Mail', 'https://mail.test/');");
        older_tags(*laptop);
        ASSERT_TRUE(laptop->next_wakeup());
        ASSERT_EQ(laptop->text("SELECT value FROM sync_state WHERE key = 'first_pull'"), "empty");
        ASSERT_EQ(laptop->text("SELECT count(*) FROM sync_outbox WHERE collection = 'tags'"), "0");

        std::string marker_seen = "<not run>";
        Result<std::uint64_t> pushed_between = fail("not run");
        {
            Between between(laptop->db().db,
                { [&] {
                     auto guard = laptop->db().db.lock_or_error();
                     ASSERT_TRUE(guard);
                     marker_seen = marker(*guard);
                     ASSERT_TRUE((*guard)->exec(WRITTEN_MEANWHILE));
                 },
                    [&] { pushed_between = sync::sync_push(*laptop->app, laptop->db(), laptop->app->state<sync::SyncSession>()); } });
            ASSERT_TRUE(laptop->next_wakeup());
        }
        EXPECT_EQ(marker_seen, "<none>") << "the writes came before the backfill was done";
        ASSERT_TRUE(pushed_between) << pushed_between.error();
        EXPECT_EQ(*pushed_between, 0u);
        EXPECT_EQ(laptop->text("SELECT value FROM sync_state WHERE key = 'backfilled'"), "3");
        EXPECT_EQ(laptop->text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_FALSE(logged("sync: REJECTED"));

        auto desktop = device();
        for (int round = 0; round < 3; ++round)
            ASSERT_TRUE(desktop->next_wakeup()) << round;
        auto const rows = laptop->text(SLICED_TAG_ROWS);
        EXPECT_EQ(desktop->text(SLICED_TAG_ROWS), rows);
        EXPECT_NE(rows.find("t0000:Renamed,t0000a:New,t0001:Tag 1,"), std::string::npos);
        EXPECT_NE(rows.find(",t4999:Later"), std::string::npos);
        EXPECT_EQ(rows.find("t2500:"), std::string::npos);
        EXPECT_EQ(desktop->text("SELECT group_concat(id || ':' || name || ':' || workspace_id) FROM stickies"), "s1:Mail:w1");
        EXPECT_EQ(desktop->text("SELECT name FROM workspaces WHERE id = 'w1'"), "Acme");
        EXPECT_EQ(desktop->text("SELECT count(*) FROM sync_skipped"), "0");
    }

} // namespace
} // namespace tovelin::testing
