/*
 * Runs the pomodoro commands against a fixture App whose clock the tests move by hand, and checks
 * what each step leaves behind. A fixture test installs a record, sends commands through run() and
 * moves time with pass(), which also lets the ticker act. The outcome is then read from the
 * returned record, the row in app_settings, the broadcast events, the shown notifications or the
 * scheduler's pending count. Nothing works before install(), so each fixture test calls it before
 * its first command. The last test needs no App and calls the prompt chooser directly.
 */
#include "time_fixture.h"

#include "core/alerts.h"
#include "time/pomodoro.h"

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// SetUp registers the commands but installs no state. Each test does that itself, so it can choose
// the loaded record or count the scheduler's jobs beforehand.
class PomodoroTest : public TimeFixture {
protected:
    void SetUp() override
    {
        // The base opens the App that the next line dereferences, so it has to come first.
        TimeFixture::SetUp();
        time::pomodoro::register_commands(app->commands());
    }
    void install(time::pomodoro::Pomodoro loaded = {}) { time::pomodoro::install(*app, std::move(loaded)); }
    // A refused command fails the test with its error text and yields a null json, so the test
    // goes on without dereferencing an empty answer.
    json run(std::string const& command, json args = json::object())
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer) << command << ": " << answer.error();
        return answer ? *answer : json(nullptr);
    }
    // Moves the clock and lets the ticker run.
    void pass(std::chrono::milliseconds span)
    {
        // The order matters: the clock moves first so that checks become due, then the scheduler
        // finishes them, and only then is the shell's queue drained of what they left there. A
        // failed ASSERT leaves this helper only, and the calling test goes on.
        clock.advance(span);
        ASSERT_TRUE(app->scheduler().wait_idle());
        shell.run_until_idle();
    }
    // Groups by event name, not by time: completions come after all phases even if one was raised
    // earlier. Payloads are JSON text, so a phase keeps its quotes (phase "break") and a
    // completion reads "complete null".
    std::vector<std::string> timeline()
    {
        std::vector<std::string> out;
        for (auto const& event : events_named("pomodoro-phase"))
            out.push_back("phase " + event.payload);
        for (auto const& event : events_named("pomodoro-complete"))
            out.push_back("complete " + event.payload);
        return out;
    }
    std::vector<std::string> alerts_shown()
    {
        shell.run_until_idle();
        std::vector<std::string> out;
        for (auto const& note : shell.notifications())
            out.push_back(note.title + " | " + note.body);
        return out;
    }
    std::int64_t now_ms() { return clock.wall_ms(); }
};

TEST_F(PomodoroTest, AStartLimitsItsValuesAndIsStoredCompactInTheRecordsOrder)
{
    install();
    // f, b and r are sent; focus, rest and reps are what the record must hold. 3/45/0 becomes
    // 5/30/1 and 120/2/20 becomes 90/5/8, while 25/10/4 is within the limits and stays as it is.
    struct Case {
        std::int64_t f, b, r, focus, rest, reps;
    };
    for (auto const& c : { Case { 3, 45, 0, 5, 30, 1 }, Case { 120, 2, 20, 90, 5, 8 }, Case { 25, 10, 4, 25, 10, 4 } }) {
        SCOPED_TRACE(c.f);
        auto record = run("pomodoro_start", { { "focusMin", c.f }, { "breakMin", c.b }, { "reps", c.r } });
        EXPECT_EQ(record["focusMin"], c.focus);
        EXPECT_EQ(record["breakMin"], c.rest);
        EXPECT_EQ(record["reps"], c.reps);
        EXPECT_EQ(record["remainingSec"], c.focus * 60);
        EXPECT_EQ(record["endsAtMs"], now_ms() + c.focus * 60'000);
    }
    // Compared as text, so the order of the keys and the absence of spaces count too. Only the
    // last case is left in the row, since each start replaces the run before it.
    EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'pomodoro'"),
        "{\"focusMin\":25,\"breakMin\":10,\"reps\":4,\"running\":true,\"paused\":false,\"phase\":\"focus\",\"currentRep\":1,\"endsAtMs\":"
            + std::to_string(now_ms() + 25 * 60'000) + ",\"remainingSec\":1500,\"breakPrompt\":\"\"}");
    EXPECT_EQ(events_named("pomodoro").size(), 3u);
    EXPECT_TRUE(timeline().empty()); // a start raises no phase
    // A missing reps is refused and not filled in with a default, unlike a value out of range,
    // which is limited.
    auto missing = call("pomodoro_start", { { "focusMin", 20 }, { "breakMin", 5 } });
    ASSERT_FALSE(missing);
}

TEST_F(PomodoroTest, PausingKeepsTheSecondsLeftRoundedUpAndResumingRunsThemOut)
{
    install();
    run("pomodoro_start", { { "focusMin", 5 }, { "breakMin", 5 }, { "reps", 2 } });
    // 209.5 s of the 300 s pass, which leaves 90.5 s. The pause rounds that up to 91.
    pass(300'000ms - 90'500ms);
    auto paused = run("pomodoro_pause");
    EXPECT_EQ(paused["remainingSec"], 91);
    // A paused run has no end time. The seconds left are all that resuming has to work from.
    EXPECT_TRUE(paused["endsAtMs"].is_null());
    pass(10min); // paused: never advanced
    EXPECT_TRUE(timeline().empty());
    EXPECT_EQ(run("pomodoro_get")["remainingSec"], 91);
    auto again = run("pomodoro_pause"); // no change, still stored and broadcast
    EXPECT_EQ(again, paused);
    auto resumed = run("pomodoro_resume");
    // The new end is counted from the rounded 91 s, not from the 90.5 s that were really left.
    EXPECT_EQ(resumed["endsAtMs"], now_ms() + 91'000);
    EXPECT_EQ(resumed["remainingSec"], 91);
    // One each for the start, the two pauses and the resume. Reading with pomodoro_get broadcasts
    // nothing.
    EXPECT_EQ(events_named("pomodoro").size(), 4u);
    // The live seconds in "pomodoro_get"; the stored phase length in the events.
    pass(1'500ms);
    // 91 s less 1.5 s is 89.5 s, again rounded up.
    EXPECT_EQ(run("pomodoro_get")["remainingSec"], 90);

    // Paused after the phase's end (between two ticks): 0 left, and the ticker moves on within half
    // a second of resuming.
    {
        auto& state = app->state<time::pomodoro::PomodoroState>();
        // The record is changed behind the commands' back, so its mutex is held. The block ends
        // before the next command so that the command does not run with the lock still taken.
        std::lock_guard lock(state.mutex);
        state.record.ends_at_ms = now_ms() - 1'000;
    }
    auto late = run("pomodoro_pause");
    // The end lies 1 s in the past, and the result stops at 0 instead of going to -1.
    EXPECT_EQ(late["remainingSec"], 0);
    run("pomodoro_resume");
    pass(500ms);
    EXPECT_EQ(timeline(), (std::vector<std::string> { "phase \"break\"" }));
}

TEST_F(PomodoroTest, TheTickerIsArmedOnlyWhileAPhaseRuns)
{
    // Whatever else the fixture's subsystems keep on the scheduler stays the same throughout.
    auto const others = app->scheduler().pending();
    install();
    EXPECT_EQ(app->scheduler().pending(), others) << "no run: nothing to check";
    run("pomodoro_start", { { "focusMin", 5 }, { "breakMin", 5 }, { "reps", 2 } });
    EXPECT_EQ(app->scheduler().pending(), others + 1);
    run("pomodoro_pause");
    EXPECT_EQ(app->scheduler().pending(), others);
    pass(10min);
    EXPECT_EQ(app->scheduler().pending(), others);
    run("pomodoro_resume");
    EXPECT_EQ(app->scheduler().pending(), others + 1);
    // Through the focus phase's end into the break: still one check, at the new end or sooner.
    pass(5min);
    EXPECT_EQ(run("pomodoro_get")["phase"], "break");
    EXPECT_EQ(app->scheduler().pending(), others + 1);
    run("pomodoro_end");
    // Ending takes the check off the scheduler at once, without waiting for the clock to reach the
    // phase's end.
    EXPECT_EQ(app->scheduler().pending(), others);
}

// Three reps give focus, break, focus, break, focus: 5 + 10 + 5 + 10 + 5 minutes. No break follows
// the last focus phase. Each pass() lands exactly on a phase's end, so a phase must count as over
// when the clock reaches its end, not only after it.
TEST_F(PomodoroTest, ARunPassesItsPhasesWithTheirAlertsAndCompletes)
{
    install();
    run("pomodoro_start", { { "focusMin", 5 }, { "breakMin", 10 }, { "reps", 3 } });
    pass(5min);
    auto record = run("pomodoro_get");
    EXPECT_EQ(record["phase"], "break");
    auto prompt = record["breakPrompt"].get<std::string>();
    // The suggestion depends on the time, so the test checks that it is one of the list and keeps
    // it for the alert's text below.
    EXPECT_NE(std::find(time::pomodoro::BREAK_PROMPTS.begin(), time::pomodoro::BREAK_PROMPTS.end(), prompt), time::pomodoro::BREAK_PROMPTS.end());
    pass(10min);
    pass(5min);
    EXPECT_NE(run("pomodoro_get")["breakPrompt"], prompt); // two breaks in a row differ
    pass(10min);
    pass(5min);
    EXPECT_EQ(timeline(), (std::vector<std::string> { "phase \"break\"", "phase \"focus\"", "phase \"break\"", "phase \"focus\"", "complete null" }));
    auto shown = alerts_shown();
    // Two breaks, two returns to focus and the completion. The second break's alert, shown[2], is
    // not compared, as its prompt was not kept.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0], "Break time - " + prompt + " | 10 minutes. The timer will call you back.");
    EXPECT_EQ(shown[1], "Back to focus | Session 2 of 3.");
    EXPECT_EQ(shown[3], "Back to focus | Session 3 of 3.");
    EXPECT_EQ(shown[4], "Pomodoro complete | That's the run done - well done. Time to step away properly.");
    auto done = run("pomodoro_get");
    EXPECT_EQ(done["running"], false);
    EXPECT_EQ(done["currentRep"], 1);
    EXPECT_EQ(done["remainingSec"], 0); // not running: nothing left
    // The broadcast carries the stored record, already reset to a full focus phase of 5 * 60 s,
    // whereas pomodoro_get answers 0 for a run that is not running.
    EXPECT_EQ(json::parse(events_named("pomodoro").back().payload)["remainingSec"], 300);
}

// With one rep the first focus phase is also the last, so the break length is never used and no
// phase event is raised, only the completion.
TEST_F(PomodoroTest, ASingleRepCompletesAtTheEndOfItsFocusPhase)
{
    install();
    run("pomodoro_start", { { "focusMin", 5 }, { "breakMin", 5 }, { "reps", 1 } });
    pass(4min);
    EXPECT_TRUE(timeline().empty());
    pass(1min);
    EXPECT_EQ(timeline(), (std::vector<std::string> { "complete null" }));
    EXPECT_EQ(alerts_shown(), (std::vector<std::string> { "Pomodoro complete | That's the run done - well done. Time to step away properly." }));
}

TEST_F(PomodoroTest, SkipMovesOnUnpausedAndEndKeepsTheLengths)
{
    install();
    EXPECT_EQ(run("pomodoro_skip"), time::pomodoro::to_json(time::pomodoro::Pomodoro {})); // idle: nothing changes
    run("pomodoro_start", { { "focusMin", 30 }, { "breakMin", 15 }, { "reps", 4 } });
    // This skip goes from focus to the break of rep 1. The one after the pause goes from that
    // break to focus, and it is there that currentRep rises to 2.
    run("pomodoro_skip");
    run("pomodoro_pause");
    auto skipped = run("pomodoro_skip");
    EXPECT_EQ(skipped["phase"], "focus");
    EXPECT_EQ(skipped["currentRep"], 2);
    EXPECT_EQ(skipped["paused"], false);
    // The new phase gets its full 30 minutes. Nothing of the paused break is carried over.
    EXPECT_EQ(skipped["endsAtMs"], now_ms() + 30 * 60'000);
    auto ended = run("pomodoro_end");
    // The whole record is compared: the three lengths survive, everything about the run is reset,
    // and remainingSec is the full focus length, 30 * 60.
    EXPECT_EQ(ended,
        (json { { "focusMin", 30 }, { "breakMin", 15 }, { "reps", 4 }, { "running", false }, { "paused", false }, { "phase", "focus" }, { "currentRep", 1 },
            { "endsAtMs", nullptr }, { "remainingSec", 1800 }, { "breakPrompt", "" } }));
    // A run ended by hand does not count as completed.
    EXPECT_EQ(events_named("pomodoro-complete").size(), 0u);
}

TEST_F(PomodoroTest, TheStoredRecordIsReadBackAndAnOverduePhaseMovesOnAtTheFirstTick)
{
    struct Case {
        char const* name;
        std::string text;
        bool readable;
    };
    // The prompt and the end may be absent, but a missing reps, text after the object or a string
    // for a number makes the whole record unreadable. The default record then takes its place,
    // which shows in its focus length of 20 where the text says 25.
    for (auto const& c : { Case { "no prompt or end", R"({"focusMin":25,"breakMin":5,"reps":2,"running":false,"paused":false,"phase":"focus","currentRep":1,"remainingSec":1500})", true },
             Case { "no reps", R"({"focusMin":25,"breakMin":5,"running":false,"paused":false,"phase":"focus","currentRep":1,"remainingSec":1500})", false },
             Case { "trailing text", R"({"focusMin":25,"breakMin":5,"reps":2,"running":false,"paused":false,"phase":"focus","currentRep":1,"remainingSec":1500} x)", false },
             Case { "a wrong type", R"({"focusMin":"25","breakMin":5,"reps":2,"running":false,"paused":false,"phase":"focus","currentRep":1,"remainingSec":1500})", false } }) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM app_settings WHERE key = 'pomodoro'");
        exec("INSERT INTO app_settings (key, value) VALUES ('pomodoro', '" + c.text + "')");
        auto loaded = time::pomodoro::load(*app);
        EXPECT_EQ(loaded.focus_min, c.readable ? 25 : 20);
        EXPECT_FALSE(loaded.ends_at_ms);
        EXPECT_EQ(loaded.break_prompt, "");
    }

    // Closed during a focus phase, opened after its end: the break starts from now.
    time::pomodoro::Pomodoro overdue;
    // The fields not set here keep their defaults, among them the 5-minute break expected below.
    overdue.running = true;
    overdue.reps = 2;
    overdue.ends_at_ms = now_ms() - 3'600'000;
    // An UPDATE is enough because the last case of the loop left a row under this key.
    exec("UPDATE app_settings SET value = '" + time::pomodoro::to_text(overdue) + "' WHERE key = 'pomodoro'");
    install(time::pomodoro::load(*app));
    pass(500ms);
    auto record = run("pomodoro_get");
    EXPECT_EQ(record["phase"], "break");
    EXPECT_EQ(record["endsAtMs"], now_ms() + 5 * 60'000);
    // Only one phase is passed, although the hour since the end would have covered the break and
    // the second focus phase as well.
    EXPECT_EQ(timeline(), (std::vector<std::string> { "phase \"break\"" }));
}

TEST_F(PomodoroTest, OtherAlertsAreHeldDuringFocusAndReleasedWhenItEnds)
{
    install();
    run("pomodoro_start", { { "focusMin", 5 }, { "breakMin", 5 }, { "reps", 2 } });
    EXPECT_TRUE(alerts::focus_silenced(*app));
    alerts::alert(*app, "Due", "Invoice 12", "alert");
    EXPECT_TRUE(alerts_shown().empty());
    // Pausing lifts the silence and hands over what was held, as a single event.
    run("pomodoro_pause");
    EXPECT_FALSE(alerts::focus_silenced(*app));
    std::vector<std::string> released;
    for (auto const& event : events_named("focus-held-alerts"))
        released.push_back(event.payload);
    ASSERT_EQ(released.size(), 1u);
    // Only the alert's body is looked for, so the payload's layout is left open.
    EXPECT_NE(released[0].find("Invoice 12"), std::string::npos);
    // Resuming the focus phase silences them again.
    run("pomodoro_resume");
    EXPECT_TRUE(alerts::focus_silenced(*app));
    run("pomodoro_end");
    EXPECT_FALSE(alerts::focus_silenced(*app));
}

TEST(PomodoroPrompt, TheSameSuggestionNeverComesTwiceInARow)
{
    for (std::int64_t now : { std::int64_t { 0 }, std::int64_t { 1'800'000'000'123 }, std::int64_t { 42 } }) {
        auto first = time::pomodoro::choose_prompt(now, std::nullopt);
        EXPECT_LT(first, time::pomodoro::BREAK_PROMPTS.size());
        // Passing the index just chosen for the same time forces a clash, and the chooser must
        // then give another one.
        EXPECT_NE(time::pomodoro::choose_prompt(now, first), first);
    }
    // The last index wraps to the first.
    for (std::int64_t now = 1; now < 2000; ++now) {
        // Tries times until one maps to the last index, so the test need not know how a time
        // becomes an index.
        if (time::pomodoro::choose_prompt(now, std::nullopt) == 29) {
            EXPECT_EQ(time::pomodoro::choose_prompt(now, 29), 0u);
            return;
        }
    }
    // Reached only when none of the 1,999 times gave index 29. Without it the test would pass with
    // the wrap unchecked.
    ADD_FAILURE() << "no time gave the last suggestion";
}

} // namespace
} // namespace tovelin::testing
