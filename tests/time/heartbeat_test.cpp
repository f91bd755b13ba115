/*
 * Drives the timer's heartbeat by moving the fixture's clock and calling heartbeat_once directly;
 * the last test lets the scheduler run it instead. The tests set what a beat reads, namely the
 * focused window, the idle reading and the pause state, and then check the guarded timer state,
 * the journal, the log and the emitted events. A beat has two main results here: a nudge for a
 * paused workspace that has been in front for 600 seconds, and the restart of a clock that stands
 * without a pause. Two further tests send the user's answers as commands, without a beat.
 */
#include "time_fixture.h"

#include "platform/platform.h"
#include "support/log_lines.h"
#include "time/timer_audit.h"
#include "time/timer_heartbeat.h"

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::intptr_t WORKSPACE_WINDOW = 0x5151;
constexpr std::intptr_t HOME = 0x7171;

class Heartbeat : public TimeFixture {
protected:
    void SetUp() override
    {
        TimeFixture::SetUp();
        // The probe reads the member when it is called, so assigning idle in a test changes what
        // the next beat sees.
        time::timer::watch_state(*app).idle_probe = [this] { return idle; };
        // Ties the handle to W, so focusing it puts W in front, while focusing HOME takes W out of
        // the front.
        platform::remember_workspace_hwnd(*app, WORKSPACE_WINDOW, "W");
        platform::set_home_window(*app, HOME);
    }
    void focus(std::intptr_t window) { platform::set_focused(*app, window); }
    // The clock moves first, then the beat is told the same number of seconds, so beats(40) is 600
    // s by both measures.
    void beats(int count, std::chrono::seconds every = 15s)
    {
        for (int i = 0; i < count; ++i) {
            advance(every);
            time::timer::heartbeat_once(*app, static_cast<std::uint64_t>(every.count()));
        }
    }
    // Parses the nudges since the test began, not just the new ones, so a second nudge is found at
    // index 1.
    std::vector<json> nudges()
    {
        std::vector<json> out;
        for (auto const& event : events_named("timer-pause-nudge"))
            out.push_back(json::parse(event.payload));
        return out;
    }
    // Leaves W paused with its clock stopped. ASSERT_TRUE needs a void function, and a failure
    // ends this helper, not the calling test.
    void start_and_pause()
    {
        ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
        ASSERT_TRUE(call("timer_pause", json::object()));
    }

    // Seconds since the last input as the probe reports them; nullopt stands for no reading.
    std::optional<double> idle { 0.0 };
};

TEST_F(Heartbeat, APausedWorkspaceInFrontIsNudgedAfterEveryTenMinutesOfPresence)
{
    focus(WORKSPACE_WINDOW);
    start_and_pause();
    auto paused_at = now();
    // 39 beats of 15 s make 585 s of presence, just short of the 600 s at which the question is
    // asked.
    beats(39);
    EXPECT_TRUE(nudges().empty());
    beats(1);
    auto first = nudges();
    ASSERT_EQ(first.size(), 1u);
    // Comparing the whole object also rules out extra fields in the payload.
    EXPECT_EQ(first[0], (json { { "pausedMinutes", (now() - paused_at) / 60 }, { "workspaceId", "W" } }));
    EXPECT_EQ((now() - paused_at) / 60, 10);
    // The row starts at the pause itself and carries the 600 s of presence that were reached.
    EXPECT_EQ(journal_text("SELECT cause || ' ' || seconds || ' ' || from_unix FROM integrity_events WHERE kind = 'nudge'"),
        "asked 600 " + std::to_string(paused_at));
    EXPECT_EQ(log_lines("PAUSE-NUDGE W: paused, presence count started").size(), 0u); // the pause made the watch
    EXPECT_EQ(log_lines("PAUSE-NUDGE W: paused 10 min, present 600s - asking").size(), 1u);

    // Asking sets the presence count back to zero, so the next 39 beats are silent again, while
    // the paused minutes run on to 20.
    beats(39);
    EXPECT_EQ(nudges().size(), 1u);
    beats(1);
    ASSERT_EQ(nudges().size(), 2u);
    EXPECT_EQ(nudges()[1]["pausedMinutes"], 20);
    EXPECT_EQ(log_lines("PAUSE-NUDGE W: paused 20 min, present 600s - asking").size(), 1u); // always shows 600
    EXPECT_EQ(time::timer::guard(manager())->pause_watches["W"].asked, 2);
}

TEST_F(Heartbeat, PresenceCountsOnlyInFrontAndAtMostAMinutePerBeat)
{
    start_and_pause();
    focus(HOME);
    beats(60);
    EXPECT_EQ(time::timer::guard(manager())->pause_watches["W"].present, 0);
    focus(WORKSPACE_WINDOW);
    // A beat adds at most 60 s of the 200 s that passed, so a long gap between beats cannot pass
    // for presence.
    beats(1, 200s);
    EXPECT_EQ(time::timer::guard(manager())->pause_watches["W"].present, 60);
    // Nine more capped beats take the count from 60 to 600 s, enough for one nudge, although 2000
    // s have gone by.
    beats(9, 200s);
    EXPECT_EQ(nudges().size(), 1u);
    // The minutes count from the pause, and resuming drops the watch; a later pause starts afresh.
    ASSERT_TRUE(call("timer_resume", { { "workspaceId", "W" } }));
    // contains() is needed here because operator[] would create the very entry whose absence is
    // checked.
    EXPECT_FALSE(time::timer::guard(manager())->pause_watches.contains("W"));
    ASSERT_TRUE(call("timer_pause", json::object()));
    // The dropped watch had asked once, so 0 shows that the new pause did not take over its count.
    EXPECT_EQ(time::timer::guard(manager())->pause_watches["W"].asked, 0);
}

TEST_F(Heartbeat, AWatchLeftByALiftedPauseGoesAndABeatCreatesOneForAPauseWithout)
{
    start_and_pause();
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } })); // lifts the pause
    focus(WORKSPACE_WINDOW);
    beats(1);
    EXPECT_FALSE(time::timer::guard(manager())->pause_watches.contains("W"));

    ASSERT_TRUE(call("timer_pause", json::object()));
    // Removes the watch but not the pause, which leaves a pause without a watch for the beat to
    // find.
    time::timer::guard(manager())->pause_watches.clear();
    // beats() moves the clock before it beats, so the watch is created 15 s from now.
    auto created_at = now() + 15;
    beats(1);
    auto watch = time::timer::guard(manager())->pause_watches["W"];
    EXPECT_EQ(watch.since, created_at);
    // The creating beat already counts its own 15 s, so 39 more are enough to reach 600 s.
    EXPECT_EQ(watch.present, 15);
    EXPECT_EQ(log_lines("PAUSE-NUDGE W: paused, presence count started").size(), 1u);
    // Forty more beats: the minutes since the creating beat, never below 1.
    beats(39);
    ASSERT_EQ(nudges().size(), 1u);
    // The nudge comes 585 s after the creating beat, which integer division turns into 9 minutes,
    // not 10.
    EXPECT_EQ(nudges()[0]["pausedMinutes"], (now() - created_at) / 60);
}

TEST_F(Heartbeat, AStandingClockIsRestartedInTheWorkspaceInFrontWhileTheUserIsAtWork)
{
    // The idle limit lies between the 100 s and 121 s rows. A missing reading counts as being at
    // work, and a pause wins over fresh input.
    struct Case {
        char const* name;
        std::optional<double> idle;
        bool paused;
        bool heals;
    };
    for (auto const& c : { Case { "input 100 s ago", 100.0, false, true }, Case { "input 121 s ago", 121.0, false, false },
             Case { "no reading", std::nullopt, false, true }, Case { "paused, input just now", 0.0, true, false } }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
        ASSERT_TRUE(call("timer_pause", json::object()));
        // Pausing stops the clock; erasing just the pause mark leaves it standing with no pause,
        // the state that a beat heals.
        if (!c.paused)
            time::timer::guard(manager())->paused.clear();
        focus(WORKSPACE_WINDOW);
        idle = c.idle;
        beats(1);
        EXPECT_EQ(status().tracking, c.heals);
        focus(HOME);
        ASSERT_TRUE(call("timer_pause", json::object()));
    }
}

TEST_F(Heartbeat, TheHealSaysWhyTheClockHadStopped)
{
    // After the home window took focus more than 30 s ago: no focus event came.
    focus(WORKSPACE_WINDOW);
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    advance(20s);
    // Stops the clock without moving the platform's focus, so the next beat still finds W in front
    // and reports a missing focus event.
    time::timer::on_home_focus(*app);
    advance(40s);
    time::timer::heartbeat_once(*app, 15);
    EXPECT_TRUE(status().tracking);
    auto lines = log_lines("timer: self-healed in W after ~");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "timer: self-healed in W after ~40s stopped (no focus event)");
    auto healed = events_named("timer-healed");
    ASSERT_EQ(healed.size(), 1u);
    EXPECT_EQ(json::parse(healed[0].payload), (json { { "stoppedSecs", 40 }, { "workspaceId", "W" } }));
    {
        auto inner = time::timer::guard(manager());
        // No auditor round runs in this test, so queued notes stay here and can be counted.
        ASSERT_EQ(inner->notes.size(), 1u);
        EXPECT_EQ(inner->notes[0].kind, "healed");
        EXPECT_EQ(inner->notes[0].cause, "no-focus-event");
        EXPECT_EQ(inner->notes[0].seconds, 40);
    }

    // Less than 30 s: the line and the status only.
    advance(5s);
    time::timer::on_home_focus(*app);
    // 10 s is below the 30 s limit, so the counts of events and notes both stay at one.
    advance(10s);
    time::timer::heartbeat_once(*app, 15);
    EXPECT_EQ(log_lines("timer: self-healed in W after ~10s stopped (no focus event)").size(), 1u);
    EXPECT_EQ(events_named("timer-healed").size(), 1u);
    EXPECT_EQ(time::timer::guard(manager())->notes.size(), 1u);

    // The two-hour stop restarts on the next input, by design: no note, no event.
    advance(5s);
    {
        auto inner = time::timer::guard(manager());
        // The close reason passed here decides how the next beat words the restart and whether it
        // leaves a note.
        time::timer::stop_active(*inner, time::timer::CloseReason::Unattended);
    }
    advance(60s);
    time::timer::heartbeat_once(*app, 15);
    EXPECT_EQ(log_lines("timer: restarted on the next input in W after ~60s stopped (the two-hour stop, by design)").size(), 1u);
    EXPECT_EQ(time::timer::guard(manager())->notes.size(), 1u);

    // A gap: "system gap" and an "after-gap" note, but no event.
    advance(5s);
    {
        auto inner = time::timer::guard(manager());
        time::timer::stop_active(*inner, time::timer::CloseReason::SystemGap);
    }
    advance(45s);
    time::timer::heartbeat_once(*app, 15);
    EXPECT_EQ(log_lines("timer: self-healed in W after ~45s stopped (system gap)").size(), 1u);
    EXPECT_EQ(time::timer::guard(manager())->notes.back().cause, "after-gap");
    EXPECT_EQ(events_named("timer-healed").size(), 1u);
}

TEST_F(Heartbeat, ANudgeAnswerIsRecordedAndChangesNothing)
{
    // Putting the question off succeeds but leaves no row, unlike closing it.
    ASSERT_TRUE(call("timer_pause_nudge_answer", { { "workspaceId", "W" }, { "answer", "later" } }));
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM integrity_events"), "0");
    auto answer = call("timer_pause_nudge_answer", { { "workspaceId", "W" }, { "answer", "closed" } });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    // SQLite yields 1 for a true comparison, so "closed 1 1 0" means that both ends of the span
    // are now and that it has 0 seconds.
    EXPECT_EQ(journal_text("SELECT cause || ' ' || (from_unix = to_unix) || ' ' || (to_unix = " + std::to_string(now())
                  + ") || ' ' || seconds || ' ' || detail FROM integrity_events"),
        "closed 1 1 0 {\"build\":\"linux-release-1113-1102\",\"pausedMinutes\":null,\"version\":\"2.1.12\"}");
    EXPECT_EQ(log_lines("PAUSE-NUDGE W: closed").size(), 1u);

    start_and_pause();
    ASSERT_TRUE(call("timer_pause_nudge_answer", { { "workspaceId", "W" }, { "answer", "resumed" } }));
    EXPECT_TRUE(status().paused); // resuming is a command of its own
    EXPECT_TRUE(time::timer::guard(manager())->pause_watches.contains("W"));
}

TEST_F(Heartbeat, TimeThatPassedWhilePausedIsAddedBackWithinADay)
{
    // 87400 - 1000 is 86400 s, a full day and still accepted. One second more is refused, as are
    // an empty range, a backwards one and a missing category.
    struct Case {
        char const* name;
        std::int64_t from;
        std::int64_t to;
        char const* category;
        bool added;
    };
    for (auto const& c : { Case { "a whole day", 1000, 87'400, "C", true }, Case { "a day and a second", 1000, 87'401, "C", false },
             Case { "nothing", 1000, 1000, "C", false }, Case { "backwards", 2000, 1000, "C", false }, Case { "no category", 1000, 2000, "", false } }) {
        SCOPED_TRACE(c.name);
        auto answer = call("timer_pause_recover",
            { { "workspaceId", "W" }, { "fromUnix", c.from }, { "toUnix", c.to }, { "categoryId", c.category }, { "answer", "add" } });
        if (!c.added) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), time::timer::STRETCH_REFUSED);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        auto id = answer->get<std::string>();
        EXPECT_EQ(journal_text("SELECT note || '|' || close_reason || '|' || started_at_unix || '|' || duration_seconds || '|' || closed || '|' "
                               "|| synced || '|' || (account IS NULL) FROM time_segments WHERE id = '"
                      + id + "'"),
            "Paused in Tovelin, active in this Workspace|pause-recover|1000|86400|1|0|1");
        EXPECT_EQ(events_named("time-today-changed").size(), 1u);
    }
    // There is no WHERE clause, so this also proves that the four refused cases left no row. 86400
    // s are written as 1440 minutes.
    EXPECT_EQ(journal_text("SELECT group_concat(cause || ':' || from_unix || ':' || json_extract(detail, '$.pausedMinutes')) FROM integrity_events"),
        "recover-added:1000:1440");
    EXPECT_EQ(log_lines("PAUSE-NUDGE W: 86400 s added back under C").size(), 1u);

    // Declining skips the checks that refuse an add: the backwards range and empty category pass,
    // and are recorded as 0 seconds and 1 minute.
    auto dismissed = call("timer_pause_recover", { { "workspaceId", "W" }, { "fromUnix", 2000 }, { "toUnix", 1000 }, { "categoryId", "" }, { "answer", "no" } });
    ASSERT_TRUE(dismissed) << dismissed.error();
    EXPECT_TRUE(dismissed->is_null());
    EXPECT_EQ(journal_text("SELECT json_extract(detail, '$.pausedMinutes') || ' ' || seconds FROM integrity_events WHERE cause = 'recover-dismissed'"),
        "1 0");
    EXPECT_EQ(log_lines("PAUSE-NUDGE W: time offer dismissed").size(), 1u);
}

TEST_F(Heartbeat, TheBeatsRunOnTheSchedulerFromTheStampOfTheirStart)
{
    focus(WORKSPACE_WINDOW);
    start_and_pause();
    (void)time::timer::mono_ms(*app); // the monotonic start, a second before the heartbeat's
    // Moves the monotonic clock off its start, so the stamp checked below is not 0.
    advance(1s);
    time::timer::spawn_heartbeat(*app);
    auto stamp = time::timer::watch_state(*app).last_beat_ms.load();
    EXPECT_NE(stamp, 0u);
    advance(15s);
    // The beat runs on the scheduler, so its results are read after the scheduler has become idle.
    ASSERT_TRUE(app->scheduler().wait_idle());
    EXPECT_EQ(time::timer::guard(manager())->pause_watches["W"].present, 15); // the first gap counts from the heartbeat's start
    EXPECT_EQ(time::timer::watch_state(*app).last_beat_ms.load(), stamp + 15'000);
}

} // namespace
} // namespace tovelin::testing
