#include "contacts_fixture.h"

#include "contacts/contacts_store.h"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using namespace std::chrono_literals;

    // The fixture's hand-moved clock with a hook run at each read of its steady time, and an
    // offset the hook may add to that time alone (moving `clock` would also wake the scheduler).
    class HookedClock final : public Clock {
    public:
        explicit HookedClock(ManualClock& inner)
            : m_inner(inner)
        {
        }
        [[nodiscard]] Steady steady_now() const override
        {
            std::function<void()> hook;
            {
                std::lock_guard lock(m_mutex);
                hook = m_hook;
            }
            if (hook)
                hook();
            return m_inner.steady_now() + std::chrono::milliseconds(extra_ms.load());
        }
        [[nodiscard]] Wall wall_now() const override { return m_inner.wall_now(); }
        [[nodiscard]] bool manual() const override { return true; }
        std::uint64_t watch(std::function<void()> wake) override { return m_inner.watch(std::move(wake)); }
        void unwatch(std::uint64_t id) override { m_inner.unwatch(id); }

        void set_hook(std::function<void()> hook)
        {
            std::lock_guard lock(m_mutex);
            m_hook = std::move(hook);
        }
        std::atomic<std::int64_t> extra_ms { 0 };

    private:
        ManualClock& m_inner;
        mutable std::mutex m_mutex;
        std::function<void()> m_hook;
    };

    // Run by a trigger at each contact written, inside the batch's slice.
    std::function<void()> contact_written;
    std::string on_contact_written(std::string_view)
    {
        if (contact_written)
            contact_written();
        return {};
    }

    // A deferred write of the test's own: a batch step that, at a slice's end, moves the clock on
    // `per_row_ms` for each contact its slice wrote, and keeps each slice's rows and how long the
    // slice had held the lock once it was done (from the batch's beginning, which follows the
    // slice's take of the lock at once on the test's clock).
    struct DeferredRows {
        std::atomic<std::int64_t>* clock_ms { nullptr };
        std::int64_t per_row_ms { 0 };
        std::int64_t began_at { 0 };
        std::int64_t noted { 0 };
        std::vector<std::pair<std::int64_t, std::int64_t>> slices; // rows, ms held
    };
    DeferredRows* deferred_rows = nullptr;
    Result<void> deferred_rows_begin(sql::Connection&)
    {
        if (deferred_rows) {
            deferred_rows->began_at = deferred_rows->clock_ms->load();
            deferred_rows->noted = 0;
        }
        return {};
    }
    Result<void> deferred_rows_finish(sql::Connection&)
    {
        if (deferred_rows) {
            *deferred_rows->clock_ms += deferred_rows->noted * deferred_rows->per_row_ms;
            deferred_rows->slices.emplace_back(deferred_rows->noted, deferred_rows->clock_ms->load() - deferred_rows->began_at);
        }
        return {};
    }

    // A batch saved on a thread of its own. At its first read of the clock under the lock (the
    // first slice has begun) another thread starts waiting for the lock and the batch goes on only
    // once that thread waits; what that thread does with the lock is `between`. Deterministic: the
    // other thread is waiting before the first slice ends, whatever the machine's load.
    class ContactsBatchSlices : public ContactsFixture {
    protected:
        Clock& app_clock() override { return hooked; }

        struct Run {
            Result<contacts::BatchResult> answer;
            std::int64_t contacts_seen { -1 }; // the contacts the other thread found committed
        };

        Run run(std::vector<Result<contacts::ContactInput>> const& inputs, std::chrono::milliseconds clock_step,
            std::function<void(DbGuard&)> const& between = {})
        {
            Run out { fail("not run") };
            std::atomic<std::thread::id> batch_thread {};
            std::atomic<bool> started { false };
            std::jthread other;
            hooked.set_hook([&] {
                if (std::this_thread::get_id() != batch_thread.load())
                    return;
                hooked.extra_ms += clock_step.count();
                if (started.exchange(true))
                    return;
                other = std::jthread([&] {
                    auto guard = db().db.lock_or_error();
                    ASSERT_TRUE(guard) << guard.error();
                    out.contacts_seen = (*guard)->query_i64("SELECT count(*) FROM contacts")->value_or(-1);
                    if (between)
                        between(*guard);
                });
                auto deadline = std::chrono::steady_clock::now() + 20s;
                while (db().db.waiting() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            });
            std::jthread batch([&] {
                batch_thread = std::this_thread::get_id();
                out.answer = contacts::contacts_save_batch(*app, inputs);
            });
            batch.join();
            hooked.set_hook({});
            if (other.joinable())
                other.join();
            return out;
        }

        static std::vector<Result<contacts::ContactInput>> rows(std::size_t count)
        {
            std::vector<Result<contacts::ContactInput>> inputs;
            for (std::size_t at = 0; at < count; ++at) {
                contacts::ContactInput input;
                input.workspace_id = "w1";
                input.first_name = fmt::format("Person {:03}", at);
                inputs.emplace_back(std::move(input));
            }
            return inputs;
        }

        HookedClock hooked { clock };
    };

    // A reader waiting for the lock gets it between two slices and sees the first slice whole:
    // after its row limit, or after the first row when that row took the slice past its time.
    TEST_F(ContactsBatchSlices, AReaderWaitingForTheLockGetsItBetweenTwoSlices)
    {
        struct Case {
            char const* what;
            std::chrono::milliseconds clock_step; // how far the clock moves at each of the batch's reads
            std::int64_t first_slice;
        };
        auto const total = 3 * contacts::BATCH_SLICE_ROWS + 7;
        for (auto const& [what, step, first_slice] : { Case { "by rows", 0ms, static_cast<std::int64_t>(contacts::BATCH_SLICE_ROWS) },
                 Case { "by time", 20ms, 1 } }) {
            exec("DELETE FROM contacts");
            auto run = this->run(rows(total), step);
            ASSERT_TRUE(run.answer) << what << ": " << run.answer.error();
            EXPECT_EQ(run.contacts_seen, first_slice) << what;
            ASSERT_EQ(run.answer->saved.size(), total) << what;
            EXPECT_TRUE(run.answer->refused.empty()) << what;
            for (std::size_t at = 0; at < total; ++at)
                EXPECT_EQ(run.answer->saved[at].name, fmt::format("Person {:03}", at)) << what;
            EXPECT_EQ(cell("SELECT count(*) FROM contacts"), std::to_string(total)) << what;
        }
    }

    // A slice's bound holds for the whole of its hold, the writes it defers to its end (the names'
    // index entries) included: its rows stop early enough for what their deferred writes are
    // expected to cost, as the slice before measured it; the first slice counts them as dear as
    // its rows. Every contact costs 1 ms of the clock to write; the batch is 20 contacts.
    TEST_F(ContactsBatchSlices, ASlicesDeferredWritesCountInItsBound)
    {
        using Slices = std::vector<std::pair<std::int64_t, std::int64_t>>;
        struct Case {
            char const* what;
            std::int64_t deferred_ms; // for each contact of its slice
            Slices slices; // rows, ms held
        };
        for (auto const& [what, deferred_ms, slices] : {
                 // Counted by the rows alone: 8 rows a slice and then 8 ms of deferred writes, 16 ms held.
                 Case { "deferred writes as dear as the rows", 1, { { 4, 8 }, { 4, 8 }, { 4, 8 }, { 4, 8 }, { 4, 8 } } },
                 // The first slice takes them as dear as its rows; the slices after it know better.
                 Case { "deferred writes dearer than the rows", 3, { { 4, 16 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 }, { 2, 8 } } },
                 Case { "nothing deferred", 0, { { 4, 4 }, { 8, 8 }, { 8, 8 } } },
             }) {
            exec("DELETE FROM contacts");
            DeferredRows deferred { &hooked.extra_ms, deferred_ms };
            {
                auto guard = db().db.lock_or_error();
                ASSERT_TRUE(guard);
                ASSERT_TRUE((*guard)->define_text_function("contact_written", &on_contact_written));
                ASSERT_TRUE((*guard)->exec("CREATE TEMP TRIGGER IF NOT EXISTS contact_written AFTER INSERT ON main.contacts BEGIN SELECT contact_written(NEW.id); END"));
                (*guard)->add_batch_step({ "deferred_rows", &deferred_rows_begin, &deferred_rows_finish });
            }
            deferred_rows = &deferred;
            contact_written = [&] {
                hooked.extra_ms += 1;
                ++deferred.noted;
            };
            auto answer = contacts::contacts_save_batch(*app, rows(20));
            contact_written = {};
            deferred_rows = nullptr;
            ASSERT_TRUE(answer) << what << ": " << answer.error();
            EXPECT_EQ(answer->saved.size(), 20u) << what;
            EXPECT_EQ(deferred.slices, slices) << what;
            EXPECT_EQ(cell("SELECT count(*) FROM contacts"), "20") << what;
        }
    }

    // Another account's database opened between two slices (a sign-out, or a sign-in of another
    // account holding the same shared workspace) receives none of the batch's rows; the rows
    // written before stand and are answered saved.
    TEST_F(ContactsBatchSlices, NoRowGoesIntoADatabaseOpenedWhileTheBatchWasWritten)
    {
        auto const total = 2 * contacts::BATCH_SLICE_ROWS;
        auto run = this->run(rows(total), 0ms, [&](DbGuard& guard) {
            auto other = sql::Connection::open_memory();
            ASSERT_TRUE(other && init_all_tables(app->schema(), *other));
            ASSERT_TRUE(other->exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme')"));
            guard.replace(std::move(*other));
        });
        ASSERT_TRUE(run.answer) << run.answer.error();
        EXPECT_EQ(run.contacts_seen, static_cast<std::int64_t>(contacts::BATCH_SLICE_ROWS));
        EXPECT_EQ(run.answer->saved.size(), contacts::BATCH_SLICE_ROWS);
        ASSERT_EQ(run.answer->refused.size(), total - contacts::BATCH_SLICE_ROWS);
        for (std::size_t at = 0; at < run.answer->refused.size(); ++at) {
            EXPECT_EQ(run.answer->refused[at].row, contacts::BATCH_SLICE_ROWS + at);
            EXPECT_EQ(run.answer->refused[at].message, "The account was switched or signed out while the contacts were saved; this one was not saved.");
        }
        EXPECT_EQ(cell("SELECT count(*) FROM contacts"), "0");
        EXPECT_EQ(cell("SELECT count(*) FROM sync_outbox WHERE collection = 'contacts'"), "0");
    }

} // namespace
} // namespace tovelin::testing
