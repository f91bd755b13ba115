/*
 * Reports differences between the shown clock and the recorded time through the timer_report_drift
 * command, then checks what each report leaves behind: a log line and a queued note with a cause
 * and a detail. The report helper sends the command, then reads the newest note back from the
 * manager under the timer guard. Notes pile up within a test, so a later check looks at the end of
 * the queue.
 */
#include "time_fixture.h"

#include "support/log_lines.h"
#include "time/timer_audit.h"
#include "time/timer_drift.h"
#include "time/timer_heartbeat.h"

#include <limits>

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Drift : public TimeFixture {
protected:
    // Reports and answers the queued note's detail.
    json report(std::int64_t shown, std::int64_t recorded, json context)
    {
        auto answer = call("timer_report_drift", { { "workspaceId", "W" }, { "shownSeconds", shown }, { "recordedSeconds", recorded }, { "context", context } });
        EXPECT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->is_null());
        // Taken after the command has answered and let go on return, so a test can take the guard
        // itself afterwards.
        auto inner = time::timer::guard(manager());
        if (inner->notes.empty())
            return nullptr;
        // The detail is optional, and one that is absent reads as JSON null. The value is copied
        // out, so it outlives the guard.
        return inner->notes.back().detail.value_or(json(nullptr))["drift"];
    }
    std::string last_cause() { return time::timer::guard(manager())->notes.back().cause; }
};

TEST_F(Drift, AReportWithoutContextIsLoggedAndQueuedFromTheTimersOwnFacts)
{
    past_entry("W", "C", 100, 30);
    auto drift = report(100, 30, nullptr);
    auto day = time::timer::local_midnight_unix(now());
    // The bare prefix is counted as well as the full line, so a second line with other figures
    // would fail too.
    EXPECT_EQ(log_lines("timer-integrity: the clock in W showed").size(), 1u);
    EXPECT_EQ(log_lines("timer-integrity: the clock in W showed 100s against 30s recorded (unknown)").size(), 1u);
    auto inner = time::timer::guard(manager());
    ASSERT_EQ(inner->notes.size(), 1u);
    EXPECT_EQ(inner->notes[0].kind, "display-drift");
    EXPECT_EQ(inner->notes[0].cause, "unknown: shown 100s recorded 30s");
    EXPECT_EQ(inner->notes[0].workspace_id, "W");
    // The gap between the two figures: 100 - 30 = 70.
    EXPECT_EQ(inner->notes[0].seconds, 70);
    for (auto const* key : { "via", "ageMs", "prev", "ticked", "sinceSetMs", "sinceStatusMs", "clockDay", "fell", "lastStop", "lastStopAgo",
             "lastStopHere", "pulledAgo", "beatAgoMs", "held" })
        EXPECT_TRUE(drift[key].is_null()) << key;
    EXPECT_EQ(drift["journalNow"], 30);
    EXPECT_EQ(drift["ownNow"], 30);
    EXPECT_EQ(drift["dayStart"], day);
    EXPECT_EQ(drift["active"], false);
    EXPECT_EQ(drift["pointed"], false);
    EXPECT_EQ(drift["paused"], false);
    EXPECT_TRUE(drift["utcOffsetMin"].is_number_integer());
    // The 14 null keys and the 7 read after them make 21, so a key added to the detail fails here
    // until it is listed.
    EXPECT_EQ(drift.size(), 21u);
}

TEST_F(Drift, ContextValuesAreReadStrictlyAndNumbersRoundedHalfAwayFromZero)
{
    auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        char const* name;
        json context;
        char const* key;
        json expected;
    };
    // Half away from zero turns 2.5 into 3 and -2.5 into -3, where rounding to even would give 2
    // and -2. Numbers too large for a signed 64-bit value end at its maximum instead of wrapping,
    // and an unusable value becomes null.
    for (auto const& c : { Case { "via in another case", { { "via", "Reply" } }, "via", nullptr }, Case { "via settle", { { "via", "settle" } }, "via", "settle" },
             Case { "negative age", { { "ageMs", -5 } }, "ageMs", nullptr }, Case { "ticked 2.5", { { "ticked", 2.5 } }, "ticked", 3 },
             Case { "ticked -2.5", { { "ticked", -2.5 } }, "ticked", -3 }, Case { "ticked as text", { { "ticked", "2" } }, "ticked", nullptr },
             Case { "above the signed range", { { "prev", std::numeric_limits<std::uint64_t>::max() } }, "prev", max },
             Case { "a huge float", { { "sinceSetMs", 1e300 } }, "sinceSetMs", max }, Case { "not an object", json::array({ 1 }), "via", nullptr } }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report(50, 10, c.context)[c.key], c.expected);
    }
}

TEST_F(Drift, TheCauseFollowsTheClocksDayAndTheLastStop)
{
    // The journal holds what was shown less a few seconds: the figure is behind, unless the clock
    // belongs to another day.
    past_entry("W", "C", 100, 30);
    auto day = time::timer::local_midnight_unix(now());
    report(45, 30, { { "dayStart", day } });
    EXPECT_EQ(last_cause(), "figure-behind: shown 45s recorded 30s");
    // One day is 86,400 seconds, so the same figures now come from yesterday's clock and the cause
    // changes.
    report(45, 30, { { "dayStart", day - 86'400 } });
    EXPECT_EQ(last_cause(), "unknown: shown 45s recorded 30s");

    // Just after a stop in this workspace, with the running entry and heartbeat known.
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    time::timer::spawn_heartbeat(*app);
    advance(10s);
    ASSERT_TRUE(call("timer_pause", json::object()));
    advance(5s);
    // The 30 seconds from before and the 10 just run make the 40 recorded. With 45 shown
    // previously, the figure fell by 45 - 40 = 5.
    auto drift = report(80, 40, { { "prev", 45 } });
    EXPECT_EQ(last_cause(), "after-close: shown 80s recorded 40s");
    EXPECT_EQ(drift["lastStop"], "user-pause");
    EXPECT_EQ(drift["lastStopHere"], true);
    EXPECT_EQ(drift["lastStopAgo"], 5);
    EXPECT_EQ(drift["fell"], 5);
    EXPECT_EQ(drift["paused"], true);
    EXPECT_EQ(drift["pointed"], true);
    EXPECT_FALSE(drift["beatAgoMs"].is_null());
}

TEST_F(Drift, TwentyPendingNotesDropTheNoteButNotTheLogLine)
{
    {
        // The inner scope gives the guard back before report() takes it again.
        auto inner = time::timer::guard(manager());
        for (std::size_t i = 0; i < time::timer::MAX_NOTES; ++i)
            time::timer::note_with(*inner, "filler", "x", std::nullopt, 0, std::nullopt);
    }
    report(100, 10, nullptr);
    EXPECT_EQ(log_lines("timer-integrity: the clock in W showed 100s").size(), 1u);
    auto inner = time::timer::guard(manager());
    EXPECT_EQ(inner->notes.size(), time::timer::MAX_NOTES);
    // A filler at the end shows that the new note was dropped, not that an old one made room.
    EXPECT_EQ(inner->notes.back().kind, "filler");
}

TEST_F(Drift, MissingArgumentsAreRefusedByTheCommandLayer)
{
    // Uses call() directly because report() fills in each argument and expects success.
    auto answer = call("timer_report_drift", { { "workspaceId", "W" }, { "shownSeconds", 10 } });
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("recordedSeconds"), std::string::npos);
    EXPECT_TRUE(time::timer::guard(manager())->notes.empty());
}

} // namespace
} // namespace tovelin::testing
