/*
 * Tests three guards of the calendar sync: the push cooldown kept per workspace, the gate that
 * admits one round per workspace, and the flag that keeps guarded database writes from waking the
 * triggers. The cooldown tests strike, read and clear one record while moving the fixture's clock
 * by hand, so the expected seconds are exact. The gate test lets an exception end a round. The
 * last test compares guarded and unguarded writes by reading sync_state, the applying flag and the
 * tombstones afterwards.
 */
#include "extcal/extcal_round_gate.h"

#include "extcal_fixture.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

    using namespace std::chrono_literals;

    class ExtcalRoundGate : public ExtcalFixture {
    public:
        extcal::ExtCal& owner() { return extcal::of(*app); }
        // Reads 0 both when no strike was recorded and when the pause has run out, so a 0 says
        // nothing about the strike count.
        std::uint64_t left(std::string const& ws) { return extcal::push_cooldown_left(owner(), ws); }
    };

    TEST_F(ExtcalRoundGate, StrikesDoubleThePauseUpToFifteenMinutes)
    {
        // 60 s doubled per strike: 60, 120, 240, 480, then 960 capped at 900, and 900 from then on.
        std::vector<int> pauses { 60, 120, 240, 480, 900, 900 };
        // The clock stands still between strikes, so a strike during a running pause replaces it
        // and does not add to it: the third reads 240, not 60 + 120 + 240.
        for (std::size_t at = 0; at < pauses.size(); ++at) {
            extcal::push_cooldown_strike(owner(), "ws1");
            EXPECT_EQ(left("ws1"), static_cast<std::uint64_t>(pauses[at])) << "strike " << at + 1;
        }
        auto lines = log_lines("extcal: rate limited");
        // Each strike logs one line. The size must match before the loop below indexes lines by
        // strike.
        ASSERT_EQ(lines.size(), pauses.size());
        for (std::size_t at = 0; at < pauses.size(); ++at)
            EXPECT_NE(lines[at].find(fmt::format("extcal: rate limited - pushes for ws1 paused {}s (strike {})", pauses[at], at + 1)), std::string::npos)
                << lines[at];
    }

    TEST_F(ExtcalRoundGate, TheCooldownCountsDownInWholeSecondsRoundedUp)
    {
        EXPECT_EQ(left("ws1"), 0u) << "no record";
        extcal::push_cooldown_strike(owner(), "ws1");
        struct Case {
            // A step on top of the earlier ones, not a time since the strike: 800 + 58,201 =
            // 59,001 ms, then + 999 = 60,000 ms.
            std::chrono::milliseconds advance;
            std::uint64_t left;
        };
        // Elapsed after the strike: 0.8 s (59.2 s left reads 60), 59.001 s (0.999 s left reads 1),
        // 60 s (nothing left), 61 s.
        for (auto [advance, expected] : std::vector<Case> { { 800ms, 60 }, { 58'201ms, 1 }, { 999ms, 0 }, { 1000ms, 0 } }) {
            clock.advance(advance);
            EXPECT_EQ(left("ws1"), expected);
        }
        EXPECT_EQ(left("ws2"), 0u) << "another workspace is not paused";
    }

    TEST_F(ExtcalRoundGate, AnExpiredRecordKeepsItsCountUntilCleared)
    {
        extcal::push_cooldown_strike(owner(), "ws1");
        // One second past the 60 s pause. Expiry ends the pause but leaves the count at 1, so the
        // next strike is the second and gives 120 s.
        clock.advance(61s);
        ASSERT_EQ(left("ws1"), 0u);
        extcal::push_cooldown_strike(owner(), "ws1");
        EXPECT_EQ(left("ws1"), 120u) << "the second strike after expiry still doubles";
        // Clearing drops the running 120 s pause and the count together, so the strike after it is
        // number 1 again with 60 s.
        extcal::push_cooldown_clear(owner(), "ws1");
        EXPECT_EQ(left("ws1"), 0u);
        extcal::push_cooldown_strike(owner(), "ws1");
        EXPECT_EQ(left("ws1"), 60u);
        EXPECT_EQ(log_lines("extcal: rate limited").back().find("(strike 1)") != std::string::npos, true);
        // Strikes of one workspace leave the other's count alone.
        extcal::push_cooldown_strike(owner(), "ws2");
        EXPECT_EQ(left("ws2"), 60u);
    }

    TEST_F(ExtcalRoundGate, OneRoundPerWorkspaceAndTheGateEndsOnEveryWayOut)
    {
        auto first = owner().round_begin("ws1");
        ASSERT_TRUE(first);
        EXPECT_FALSE(owner().round_begin("ws1")) << "a second round of the same workspace";
        // This gate is a temporary and ends with the statement, while the one for ws1 stays held
        // in first.
        EXPECT_TRUE(owner().round_begin("ws2")) << "another workspace runs";
        try {
            // Moving the gate into the try block makes the unwinding destroy it. Left in first, it
            // would live to the end of the test and the last round_begin would be refused.
            auto moved = std::move(first);
            throw std::runtime_error("the round failed");
        } catch (std::runtime_error const&) {
        }
        EXPECT_TRUE(owner().round_begin("ws1")) << "the failed round's gate ended with it";
    }

    TEST_F(ExtcalRoundGate, GuardedWritesDoNotWakeTheWriteBackTriggers)
    {
        set(W, "provider", "ms");
        set(W, "calendar_id", "cal1");
        auto insert = [&](std::string const& id) {
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, sync_state) VALUES ('" + id + "', 'local', '" + W
                + "', 'event', 'own', 'synced')");
        };
        // Reads the flag that a guarded write raises; "0" means that none is in progress.
        auto applying = [&] { return text("SELECT applying FROM extcal_ctl WHERE id = 1"); };
        {
            auto guard = state().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto& connection = **guard;
            // The result of the callable is passed through with its own type, a string here and an
            // int further down.
            auto answer = extcal::with_applying(connection, [&] {
                (void)connection.exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, sync_state) VALUES ('guarded', 'local', '"
                    + std::string(W) + "', 'event', 'own', 'synced')");
                return std::string("value of any type");
            });
            EXPECT_EQ(answer, "value of any type");
        }
        // The same insert without the guard ends up dirty, as the plain row below shows.
        EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'guarded'"), "synced");
        EXPECT_EQ(applying(), "0");
        insert("plain");
        EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'plain'"), "dirty") << "the trigger works when not guarded";

        // A delete of an exported own entry queues a provider delete unless it is guarded.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, sync_state, external_provider, external_id, external_origin, "
             "external_calendar_id) VALUES ('x1', 'local', '" + std::string(W) + "', 'event', 'a', 'synced', 'ms', 'e1', 'local', 'cal1'), ('x2', 'local', '"
            + W + "', 'event', 'b', 'synced', 'ms', 'e2', 'local', 'cal1')");
        {
            auto guard = state().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto& connection = **guard;
            // A write that throws still resets the flag.
            EXPECT_THROW(extcal::with_applying(connection, [&]() -> int {
                (void)connection.exec("DELETE FROM calendar_entries WHERE id = 'x1'");
                throw std::runtime_error("write failed");
            }),
                std::runtime_error);
        }
        EXPECT_EQ(applying(), "0");
        exec("DELETE FROM calendar_entries WHERE id = 'x2'");
        // Both rows were exported entries of our own, but e1 is absent: the delete under the guard
        // queued nothing, although its callable threw afterwards.
        EXPECT_EQ(text("SELECT group_concat(external_id) FROM extcal_tombstones"), "e2");
    }

} // namespace
} // namespace tovelin::testing
