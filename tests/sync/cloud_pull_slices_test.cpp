#include "sync/cloud_apply.h"
#include "sync/cloud_pull.h"
#include "sync/cloud_round_fixture.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // A hand-moved clock whose steady time a test moves on by itself: advancing a ManualClock
    // would also wake the scheduler.
    class OffsetClock final : public Clock {
    public:
        [[nodiscard]] Steady steady_now() const override { return m_inner.steady_now() + std::chrono::milliseconds(offset_ms.load()); }
        [[nodiscard]] Wall wall_now() const override { return m_inner.wall_now(); }
        [[nodiscard]] bool manual() const override { return true; }
        std::uint64_t watch(std::function<void()> wake) override { return m_inner.watch(std::move(wake)); }
        void unwatch(std::uint64_t id) override { m_inner.unwatch(id); }

        std::atomic<std::int64_t> offset_ms { 0 };

    private:
        ManualClock m_inner;
    };

    // Run by a trigger at each tag written, inside the writer's transaction.
    std::function<void()> tag_written;
    std::string on_tag_written(std::string_view)
    {
        if (tag_written)
            tag_written();
        return {};
    }

    // A deferred write of the test's own: a batch step that, at a slice's end, costs `per_tag_ms`
    // of the test's clock for each tag its slice wrote, and keeps each slice's tags and how long
    // the slice had held the lock once it was done (from the batch's beginning, which follows the
    // slice's take of the lock and BEGIN at once on the test's clock).
    struct DeferredTags {
        std::atomic<std::int64_t>* clock_ms { nullptr };
        std::int64_t per_tag_ms { 0 };
        std::int64_t began_at { 0 };
        std::int64_t noted { 0 };
        std::vector<std::pair<std::int64_t, std::int64_t>> slices; // tags, ms held
    };
    DeferredTags* deferred_tags = nullptr;
    Result<void> deferred_tags_begin(sql::Connection&)
    {
        if (deferred_tags) {
            deferred_tags->began_at = deferred_tags->clock_ms->load();
            deferred_tags->noted = 0;
        }
        return {};
    }
    Result<void> deferred_tags_finish(sql::Connection&)
    {
        if (deferred_tags) {
            *deferred_tags->clock_ms += deferred_tags->noted * deferred_tags->per_tag_ms;
            deferred_tags->slices.emplace_back(deferred_tags->noted, deferred_tags->clock_ms->load() - deferred_tags->began_at);
        }
        return {};
    }

    // A deferred check the database makes only at commit: a tag named "Poison" leaves a row
    // pointing nowhere, so the transaction holding it cannot commit.
    constexpr char const* POISON_TABLES = "PRAGMA foreign_keys = ON;"
                                          "CREATE TABLE poison_parent (id TEXT PRIMARY KEY);"
                                          "CREATE TABLE poison_child (parent TEXT REFERENCES poison_parent(id) DEFERRABLE INITIALLY DEFERRED);";
    constexpr char const* POISON_TRIGGER
        = "CREATE TRIGGER poison AFTER INSERT ON tags WHEN NEW.name = 'Poison' BEGIN INSERT INTO poison_child VALUES ('none'); END;";

    class CloudPullSlices : public CloudRoundFixture {
    protected:
        void SetUp() override
        {
            CloudRoundFixture::SetUp();
            fresh_install();
        }
        void TearDown() override
        {
            tag_written = {};
            deferred_tags = nullptr;
            CloudRoundFixture::TearDown();
        }

        void fresh_install()
        {
            install.reset();
            clock.offset_ms = 0;
            install = std::make_unique<Install>(sync::SessionData { "token-1", "acct-1", "me@x.test" }, &clock);
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE((*guard)->define_text_function("tag_written", &on_tag_written));
            ASSERT_TRUE((*guard)->exec("CREATE TEMP TRIGGER tag_written AFTER INSERT ON main.tags BEGIN SELECT tag_written(NEW.id); END"));
        }

        static Json tag(std::string const& id, std::string const& name) { return change("tags", id, { { "id", id }, { "user_id", "local" }, { "name", name } }); }
        static Json tags(int from, int count)
        {
            Json out = Json::array();
            for (int at = from; at < from + count; ++at)
                out.push_back(tag(fmt::format("t{:03}", at), fmt::format("Tag {}", at)));
            return out;
        }

        struct Run {
            Result<std::uint64_t> answer { fail("not run") };
            std::int64_t tags_seen { -1 }; // what the waiting thread found committed
            std::string cursor_seen;
            std::int64_t applying_seen { -1 };
        };

        // A pull on a thread of its own. At the first tag it writes (a slice has begun, under the
        // lock) another thread starts waiting for the lock, and the pull goes on only once that
        // thread waits: deterministic whatever the load. With the lock, that thread reads what is
        // committed, then does `between`. Each tag written moves the clock on by `step`.
        Run pull_with_waiter(std::function<void(DbGuard&)> const& between = {}, std::chrono::milliseconds step = std::chrono::milliseconds(0),
            std::function<Result<std::uint64_t>()> pull = {})
        {
            if (!pull)
                pull = [this] { return sync::sync_pull(app(), db(), app().state<sync::SyncSession>()); };
            Run out;
            std::atomic<bool> started { false };
            std::jthread other;
            tag_written = [&] {
                clock.offset_ms += step.count();
                if (started.exchange(true))
                    return;
                other = std::jthread([&] {
                    auto guard = db().db.lock_or_error();
                    ASSERT_TRUE(guard) << guard.error();
                    out.tags_seen = (*guard)->query_i64("SELECT count(*) FROM tags")->value_or(-1);
                    out.cursor_seen = (*guard)->query_text("SELECT value FROM sync_state WHERE key = 'cursor'")->value_or("<none>");
                    out.applying_seen = (*guard)->query_i64("SELECT applying FROM sync_ctl")->value_or(-1);
                    if (between)
                        between(*guard);
                });
                auto deadline = std::chrono::steady_clock::now() + 20s;
                while (db().db.waiting() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            };
            std::jthread puller([&] { out.answer = pull(); });
            puller.join();
            if (other.joinable())
                other.join();
            tag_written = {};
            return out;
        }

        OffsetClock clock;
    };

    // A reader waiting for the lock gets it between two slices of a page: it sees the first
    // slice whole (after its row limit, or after its first record when that took the slice past
    // its time), the change triggers awake and the cursor not yet moved. Its own edit then is
    // queued for the service, and the rest of the page and the cursor follow.
    TEST_F(CloudPullSlices, AReaderWaitingForTheLockGetsItBetweenTwoSlicesOfAPage)
    {
        struct Case {
            char const* what;
            std::chrono::milliseconds step; // how far the clock moves at each tag written
            std::int64_t first_slice;
        };
        auto const total = 2 * static_cast<int>(sync::PAGE_SLICE_ROWS) + 7;
        for (auto const& [what, step, first_slice] : { Case { "by rows", 0ms, static_cast<std::int64_t>(sync::PAGE_SLICE_ROWS) },
                 Case { "by time", 20ms, 1 } }) {
            fresh_install();
            service.reset();
            service.script("GET", "/v1/sync/pull", 200, page(tags(0, total), 17), 1);
            quiet_service();
            auto run = pull_with_waiter([](DbGuard& guard) { ASSERT_TRUE(guard->exec("INSERT INTO tags (id, user_id, name) VALUES ('mine', 'local', 'Mine')")); }, step);
            ASSERT_TRUE(run.answer) << what << ": " << run.answer.error();
            EXPECT_EQ(*run.answer, static_cast<std::uint64_t>(total)) << what;
            EXPECT_EQ(run.tags_seen, first_slice) << what;
            EXPECT_EQ(run.cursor_seen, "<none>") << what;
            EXPECT_EQ(run.applying_seen, 0) << what;
            EXPECT_EQ(text("SELECT count(*) FROM tags WHERE id <> 'mine'"), std::to_string(total)) << what;
            EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "17") << what;
            EXPECT_EQ(text("SELECT group_concat(id) FROM sync_outbox"), "mine") << what;
            EXPECT_EQ(install->payloads("sync-pulling"), std::vector<std::string> { std::to_string(total) }) << what;
        }
    }

    // A pull that stops half-way through a page (a slice that cannot commit) keeps the cursor
    // where it was, and the next pull fetches the page again and ends with the rows one clean pull
    // leaves: every kind of record written again changes nothing the second time.
    TEST_F(CloudPullSlices, APullStoppedHalfWayKeepsItsCursorAndThePullAfterEndsAsACleanOne)
    {
        Install clean(sync::SessionData { "token-1", "acct-1", "me@x.test" });
        constexpr char const* BEFORE = "INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme');"
                                       "INSERT INTO tags (id, user_id, name) VALUES ('old1', 'local', 'Before'), ('gone1', 'local', 'Gone'),"
                                       " ('mine', 'local', 'Mine');"
                                       "DELETE FROM sync_outbox WHERE id <> 'mine';"
                                       "UPDATE sync_outbox SET updated_at = '2024-05-01 10:00:00' WHERE id = 'mine';"
                                       "INSERT INTO sync_state (key, value) VALUES ('cursor', '7');";
        for (auto* each : { install.get(), &clean }) {
            each->exec(POISON_TABLES);
            each->exec(BEFORE);
        }
        exec(POISON_TRIGGER);

        Json changes = Json::array({
            change("workspaces", "w2", { { "id", "w2" }, { "name", "Beta" } }),
            change("contacts", "c-wait", { { "id", "c-wait" }, { "user_id", "local" }, { "workspace_id", "w-none" }, { "name", "Waits" } }),
            change("account_prefs", "k", { { "key", "k" }, { "value", std::string(100'001, 'v') }, { "updated_at", 1 } }),
            tag("old1", "After"),
            change("tags", "gone1", nullptr),
            change("tags", "never", nullptr),
            change("tags", "mine", { { "id", "mine" }, { "user_id", "local" }, { "name", "Theirs" } }, 1714557600000),
            change("stranger", "s1", { { "id", "s1" } }),
        });
        for (int at = 0; at < 30; ++at) {
            auto id = fmt::format("c{:02}", at);
            changes.push_back(change("contacts", id,
                { { "id", id }, { "user_id", "local" }, { "workspace_id", at % 2 ? "w1" : "w2" }, { "name", fmt::format("Ana {}", at) },
                    { "email", fmt::format("ana{}@x.test", at) } }));
        }
        for (auto& each : tags(0, 82))
            changes.push_back(std::move(each));
        changes[80] = tag("t042", "Poison"); // in the second slice: the first holds 50 records
        ASSERT_GT(changes.size(), 2 * sync::PAGE_SLICE_ROWS);
        auto const cursor_after = 240;
        service.script("GET", "/v1/sync/pull", 200, page(changes, cursor_after), 3);
        quiet_service();

        auto stopped = sync::sync_pull(app(), db(), app().state<sync::SyncSession>());
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), "FOREIGN KEY constraint failed");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "7");
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 'old1'"), "After") << "the first slice stands";
        // The first slice: 37 records of other kinds (the unknown collection is not counted), then
        // tags t000-t012; the second, from t013 on, left nothing.
        EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM tags WHERE id LIKE 't0%' ORDER BY id)"),
            "t000,t001,t002,t003,t004,t005,t006,t007,t008,t009,t010,t011,t012");
        EXPECT_TRUE(install->payloads("sync-pulling").empty());
        EXPECT_TRUE(install->payloads("sync-refused").empty());

        exec("DROP TRIGGER poison");
        auto again = sync::sync_pull(app(), db(), app().state<sync::SyncSession>());
        ASSERT_TRUE(again) << again.error();
        // The clean one pulls the page and then nothing new, as many rounds as the other.
        for (int round = 0; round < 2; ++round) {
            auto pulled = sync::sync_pull(*clean.app, clean.db(), clean.app->state<sync::SyncSession>());
            ASSERT_TRUE(pulled) << round << ": " << pulled.error();
        }

        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), std::to_string(cursor_after));
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 't042'"), "Poison");
        for (auto const* rows : {
                 "SELECT group_concat(id || ':' || user_id || ':' || name, ',') FROM (SELECT * FROM tags ORDER BY id)",
                 "SELECT group_concat(id || ':' || name || ':' || workspace_id || ':' || ifnull(email, '-'), ',') FROM (SELECT * FROM contacts ORDER BY id)",
                 "SELECT group_concat(id || ':' || name, ',') FROM (SELECT * FROM workspaces ORDER BY id)",
                 "SELECT count(*) FROM account_prefs WHERE key = 'k'",
                 "SELECT group_concat(collection || ':' || id || ':' || deleted || ':' || length(payload) || ':' || ifnull(updated_at, '-') || ':' || attempts"
                 " || ':' || ifnull(error, '-'), ',') FROM (SELECT * FROM sync_skipped ORDER BY rowid)",
                 "SELECT group_concat(collection || ':' || id || ':' || deleted || ':' || updated_at || ':' || revision, ',') FROM (SELECT * FROM sync_outbox ORDER BY collection, id)",
                 "SELECT value FROM sync_state WHERE key = 'cursor'",
                 "SELECT applying FROM sync_ctl",
             })
            EXPECT_EQ(text(rows), clean.text(rows)) << rows;
        EXPECT_EQ(text("SELECT name FROM tags WHERE id = 'mine'"), "Mine");
        EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM sync_skipped ORDER BY rowid)"), "c-wait,k");
        EXPECT_EQ(install->payloads("sync-pulling"), clean.payloads("sync-pulling"));
        EXPECT_EQ(install->payloads("sync-refused"), clean.payloads("sync-refused"));
        EXPECT_EQ(install->payloads("sync-refused").size(), 1u);
    }

    // An account switched to, or a sign-out, while a pull (or a workspace's backfill) runs: the
    // database opened since receives nothing of the page (and no cursor), and neither does the one
    // signed out of after the slice it was in.
    TEST_F(CloudPullSlices, NothingOfAPageGoesIntoAnAccountSwitchedToOrOneSignedOutOf)
    {
        auto switch_account = [this](DbGuard& guard) {
            auto other = sql::Connection::open_memory();
            ASSERT_TRUE(other && init_all_tables(app().schema(), *other));
            guard.replace(std::move(*other));
            ASSERT_TRUE(app().state<sync::SyncSession>().replace(sync::SessionData { "token-2", "acct-2", "other@x.test" }));
        };
        auto sign_out = [this](DbGuard&) { ASSERT_TRUE(app().state<sync::SyncSession>().replace(std::nullopt)); };
        auto const total = 2 * static_cast<int>(sync::PAGE_SLICE_ROWS) + 7;
        struct Case {
            char const* what;
            std::function<void(DbGuard&)> between;
            int first_page; // records of a page before the one the pull is in, none when 0
            std::string tags_left; // the tags the database holds after the pull
            bool backfill { false };
        };
        for (auto const& [what, between, first_page, tags_left, backfill] : {
                 Case { "another account signed in between two slices", switch_account, 0, "0" },
                 Case { "signed out between two slices", sign_out, 0, std::to_string(sync::PAGE_SLICE_ROWS) },
                 Case { "another account signed in between two pages", switch_account, 10, "0" },
                 Case { "a backfill, another account signed in between two slices", switch_account, 0, "0", true },
             }) {
            fresh_install();
            service.reset();
            if (first_page > 0)
                service.script("GET", "/v1/sync/pull", 200, page(tags(500, first_page), 5, true), 1);
            service.script("GET", "/v1/sync/pull", 200, page(tags(0, total), 17), 1);
            quiet_service();
            auto run = pull_with_waiter(between, std::chrono::milliseconds(0),
                backfill ? std::function<Result<std::uint64_t>()>([this] { return sync::pull_workspace_backfill(app(), "token-1", "w1"); })
                         : std::function<Result<std::uint64_t>()>());
            ASSERT_FALSE(run.answer) << what;
            EXPECT_EQ(run.answer.error(), sync::PAGE_TARGET_CHANGED) << what;
            if (first_page == 0) {
                EXPECT_EQ(run.tags_seen, static_cast<std::int64_t>(sync::PAGE_SLICE_ROWS)) << what;
            }
            EXPECT_EQ(text("SELECT count(*) FROM tags"), tags_left) << what;
            EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "<none>") << what;
            EXPECT_EQ(text("SELECT count(*) FROM sync_state WHERE key = 'first_pull'"), first_page > 0 || tags_left == "0" ? "0" : "1") << what;
            EXPECT_EQ(text("SELECT count(*) FROM sync_skipped"), "0") << what;
            EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0") << what;
            // Only a page written whole is told of.
            EXPECT_EQ(install->payloads("sync-pulling"), first_page > 0 ? std::vector { std::to_string(first_page) } : std::vector<std::string> {}) << what;
            EXPECT_TRUE(install->payloads("sync-applied").empty()) << what;
        }
    }


    // A slice's bound holds for the whole of its hold, the writes it defers to its end included:
    // the records stop early enough for what their deferred writes are expected to cost, as the
    // slice before measured it. A page's first slice has no measure yet and counts them as dear as
    // its records. Every tag costs 1 ms of the clock to write; the page is 20 tags.
    TEST_F(CloudPullSlices, ASlicesDeferredWritesCountInItsBound)
    {
        static_assert(sync::PAGE_SLICE_HOLD == 8ms, "the slices below are worked out for a bound of 8 ms");
        using Slices = std::vector<std::pair<std::int64_t, std::int64_t>>;
        struct Case {
            char const* what;
            std::int64_t deferred_ms; // for each tag of its slice
            Slices slices; // tags, ms held
        };
        for (auto const& [what, deferred_ms, slices] : {
                 // Before: 8 tags a slice (8 ms) and then 8 ms of deferred writes, 16 ms held.
                 Case { "deferred writes as dear as the records", 1, { { 4, 8 }, { 4, 8 }, { 4, 8 }, { 4, 8 }, { 4, 8 } } },
                 // The first slice takes the deferred writes as dear as its records; the slices
                 // after it know better (2 ms of records + 6 ms deferred).
                 Case { "deferred writes dearer than the records", 3, { { 4, 16 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 } } },
                 // Once measured, a slice with nothing deferred holds its records to the whole bound.
                 Case { "nothing deferred", 0, { { 4, 4 }, { 8, 8 }, { 8, 8 } } },
             }) {
            fresh_install();
            DeferredTags deferred { &clock.offset_ms, deferred_ms };
            deferred_tags = &deferred;
            {
                auto guard = db().db.lock_or_error();
                ASSERT_TRUE(guard);
                (*guard)->add_batch_step({ "deferred_tags", &deferred_tags_begin, &deferred_tags_finish });
            }
            tag_written = [&] {
                clock.offset_ms += 1;
                ++deferred.noted;
            };
            service.reset();
            service.script("GET", "/v1/sync/pull", 200, page(tags(0, 20), 17), 1);
            quiet_service();
            auto answer = sync::sync_pull(app(), db(), app().state<sync::SyncSession>());
            tag_written = {};
            deferred_tags = nullptr;
            ASSERT_TRUE(answer) << what << ": " << answer.error();
            EXPECT_EQ(*answer, 20u) << what;
            EXPECT_EQ(deferred.slices, slices) << what;
            EXPECT_EQ(text("SELECT count(*) FROM tags"), "20") << what;
            EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'cursor'"), "17") << what;
        }
    }

} // namespace
} // namespace tovelin::testing
