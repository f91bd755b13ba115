/*
 * Drives the recording auditor, the quiet ledger, the drift classifier and the idle watch with
 * hand-built inputs on simulated clocks, so no test waits for real time. Feeder and Beats each own
 * one rule object, move their clock before they build an input, and append what the rule object
 * returns to `all`. The auditor, ledger and watch keep state between calls, so the order and
 * spacing of samples is part of each scenario. Changing a count or a step therefore shifts the
 * totals and end times asserted later.
 */
#include "idle.h"
#include "integrity.h"

#include <gtest/gtest.h>

namespace tovelin::timer_core {
namespace {

using namespace integrity;

// Shared wall-clock base, so expected ends can be written as offsets from it, such as T0 + 65.
constexpr std::int64_t T0 = 1'800'000'000;

TimerFacts recording(std::string const& ws, std::uint64_t since_write = 5) { return TimerFacts { since_write, ws, {}, {}, false }; }
TimerFacts idle_timer() { return TimerFacts {}; }

// Samples taken `step` seconds apart starting at mono 100 / T0; each call advances.
struct Feeder {
    Auditor auditor;
    // `mono` and `now` move by the same step, so the gap between two samples is equal on both
    // clocks.
    std::uint64_t mono { 100 };
    std::int64_t now { T0 };
    std::vector<Finding> all;

    // The clocks advance first, so `step` is the gap before this sample, and a first call with 0
    // lands exactly on T0. Returns only this sample's findings, while `all` keeps those of the
    // whole run.
    std::vector<Finding> at(std::uint64_t step, Facts facts, Foreground fg, std::optional<std::uint64_t> idle = 0)
    {
        mono += step;
        now += static_cast<std::int64_t>(step);
        auto found = auditor.observe(Sample { idle, std::nullopt, std::move(facts), std::move(fg), mono, now });
        all.insert(all.end(), found.begin(), found.end());
        return found;
    }
    // `count` samples `step` apart with the same observation.
    void run(int count, std::uint64_t step, Facts const& facts, Foreground const& fg, std::optional<std::uint64_t> idle = 0)
    {
        for (int i = 0; i < count; ++i)
            at(step, facts, fg, idle);
    }
};

TEST(AuditorTest, AnUnrecordedStretchOpensAfter30SecondsAndNeedsSixtyCountedSecondsForAFinding)
{
    FocusWorkspace w { "W" };
    struct Case {
        char const* name;
        int samples; // 5 s apart, the first counting nothing
        std::size_t findings;
    };
    for (auto const& c : { Case { "40 seconds", 9, 0 }, Case { "60 seconds", 13, 1 } }) {
        SCOPED_TRACE(c.name);
        Feeder feed;
        feed.at(0, idle_timer(), w);
        // Nine samples span 8 steps, or 40 s, and thirteen span 12 steps, or 60 s. Both are past
        // the 30 s opening limit, but only the second reaches the 60 s a finding needs.
        feed.run(c.samples - 1, 5, idle_timer(), w);
        EXPECT_TRUE(feed.auditor.open.has_value());
        feed.at(5, recording("W"), w); // recording again: the stretch closes at this sample
        ASSERT_EQ(feed.all.size(), c.findings);
        if (c.findings) {
            auto const& f = feed.all.front();
            EXPECT_EQ(f.kind, "unrecorded");
            EXPECT_EQ(f.reason, "not-recording");
            // The closing sample comes at T0 + 65 but adds nothing to the count, so the total
            // stays 60 while the end lies 65 s after the start.
            EXPECT_EQ(f.seconds, 60);
            EXPECT_EQ(f.from_unix, T0);
            EXPECT_EQ(f.to_unix, feed.now); // explicit end: the sample that found it fine
            EXPECT_TRUE(f.offer);
        }
    }
}

TEST(AuditorTest, TimeRecordedInAnotherWorkspaceIsReportedButNotOffered)
{
    Feeder feed;
    FocusWorkspace w { "W" };
    feed.at(0, recording("X"), w);
    // 13 steps give 65 counted seconds, enough for a finding, so the missing offer comes from the
    // reason and not from a short stretch.
    feed.run(13, 5, recording("X"), w);
    feed.at(5, recording("W"), w);
    ASSERT_EQ(feed.all.size(), 1u);
    EXPECT_EQ(feed.all[0].reason, "wrong-workspace:X");
    EXPECT_FALSE(feed.all[0].offer);
}

TEST(AuditorTest, ASampleGapOf31SecondsClosesEverythingAnd30SecondsCount)
{
    FocusWorkspace w { "W" };
    {
        Feeder feed;
        feed.at(0, idle_timer(), w);
        feed.run(7, 5, idle_timer(), w); // open, 35 s counted
        feed.at(30, idle_timer(), w);    // counts: 65 s
        feed.at(31, idle_timer(), w);    // closes at its last sample
        ASSERT_EQ(feed.all.size(), 1u);
        // 35 + 30 = 65. The 31 s gap is left out of both the total and the end, which would
        // otherwise come to 96 s.
        EXPECT_EQ(feed.all[0].seconds, 65);
        EXPECT_EQ(feed.all[0].to_unix, T0 + 65);
    }
}

TEST(AuditorTest, AwayInAnotherApplicationKeepsTheStretchUncountedForFiveMinutes)
{
    FocusWorkspace w { "W" };
    Feeder feed;
    feed.at(0, idle_timer(), w);
    feed.run(14, 5, idle_timer(), w); // 70 s counted, open
    // 48 steps make 240 s with another application in front, which leave the total at 70 and the
    // stretch open.
    feed.run(48, 5, idle_timer(), FocusOther {}); // four minutes away
    EXPECT_TRUE(feed.all.empty());
    ASSERT_TRUE(feed.auditor.open.has_value());
    EXPECT_EQ(feed.auditor.open->seconds, 70);
    feed.run(12, 5, idle_timer(), FocusOther {}); // five minutes since its last sample
    ASSERT_EQ(feed.all.size(), 1u);
    // The time away is not part of the stretch, so its end goes back to the last counted sample
    // and not to T0 + 370, when the limit ran out.
    EXPECT_EQ(feed.all[0].to_unix, T0 + 70);
}

TEST(AuditorTest, HomeFocusOrAPauseClosesAtOnce)
{
    FocusWorkspace w { "W" };
    TimerFacts paused = idle_timer();
    paused.paused = true;
    // The tuple type is spelled out because the elements of a braced list must share one type,
    // while the rows hold different foreground types.
    for (auto const& [name, facts, fg] : { std::tuple<char const*, Facts, Foreground> { "home", idle_timer(), FocusHome {} },
             std::tuple<char const*, Facts, Foreground> { "paused", paused, w } }) {
        SCOPED_TRACE(name);
        Feeder feed;
        feed.at(0, idle_timer(), w);
        feed.run(14, 5, idle_timer(), w);
        feed.at(5, facts, fg);
        ASSERT_EQ(feed.all.size(), 1u);
        // The closing sample is at T0 + 75, yet the end is the last counted sample, 14 steps after
        // T0. A sample that records correctly behaves differently: it gives its own time as the
        // end.
        EXPECT_EQ(feed.all[0].to_unix, T0 + 70);
        EXPECT_FALSE(feed.auditor.open.has_value());
    }
}

TEST(AuditorTest, ReasonsFollowTheUpdateRuleAndLongStretchesAreReportedOngoingOnce)
{
    FocusWorkspace w { "W" };
    Feeder feed;
    TimerFacts failed = idle_timer();
    failed.start_error = "disk full";
    feed.at(0, failed, w);
    // These 350 s bring exactly one ongoing finding. The reason from the first sample must last
    // through the whole run, because a generic reason does not replace a specific one.
    feed.run(70, 5, idle_timer(), w); // later samples say only "not-recording"
    ASSERT_EQ(feed.all.size(), 1u);
    EXPECT_EQ(feed.all[0].kind, "unrecorded-ongoing");
    EXPECT_EQ(feed.all[0].reason, "start-failed: disk full");
    EXPECT_FALSE(feed.all[0].offer);
    TimerFacts tick_failed = recording("W", 60);
    tick_failed.write_error = "io";
    // The stretch stays open after its ongoing finding, so its reason can still change.
    feed.run(2, 5, tick_failed, w);
    feed.run(1, 5, recording("X"), w); // both specific: the later one wins
    EXPECT_EQ(feed.auditor.open->reason, "wrong-workspace:X");
    EXPECT_FALSE(is_specific("no-progress"));
    EXPECT_TRUE(is_specific("lock-held"));
}

TEST(QuietLedgerTest, AnchoredStretchesAreAlwaysReportedOthersOnlyPast839Seconds)
{
    Sample sample;
    sample.foreground = FocusOther {};
    sample.facts = idle_timer();
    QuietLedger ledger;
    sample.now_unix = T0;
    sample.facts = recording("W");
    auto record = ledger.observe(sample, std::nullopt); // first sample: "app-start", already recording
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->label, "app-start");
    EXPECT_EQ(record->seconds, 0);
    EXPECT_EQ(record->cause(), "none");

    // The "app-start" record above came out at 0 s, but a "home-focus" stretch is dropped at 835 s
    // and reported at 840 s. Ledger and sample carry over between passes, so the second stretch is
    // measured from the recording sample that ended the first.
    for (auto [length, reported] : { std::pair { 835, false }, std::pair { 840, true } }) {
        SCOPED_TRACE(length);
        sample.facts = idle_timer();
        sample.now_unix += 5;
        EXPECT_FALSE(ledger.observe(sample, "home-focus").has_value());
        // The last recording sample was 5 s before the anchored one, so `t` is the age of the
        // stretch at each sample, and the step after the loop brings it to `length`.
        for (int t = 10; t < length; t += 5) {
            sample.now_unix += 5;
            // In the 840 pass, 58 samples see home (t = 10 to 295) and 108 see another application
            // (t = 300 to 835), so the larger share decides the cause.
            sample.foreground = t < 300 ? Foreground { FocusHome {} } : Foreground { FocusOther {} };
            EXPECT_FALSE(ledger.observe(sample, std::nullopt).has_value());
        }
        sample.now_unix += 5;
        sample.facts = recording("W");
        record = ledger.observe(sample, std::nullopt);
        EXPECT_EQ(record.has_value(), reported);
        if (record) {
            EXPECT_EQ(record->label, "home-focus");
            EXPECT_EQ(record->seconds, length);
            EXPECT_EQ(record->cause(), "other");
        }
    }
    // Equal shares need a fixed winner: at 300 each, paused goes before other.
    QuietRecord tie;
    tie.paused = 300;
    tie.other = 300;
    EXPECT_EQ(tie.cause(), "paused");
}

TEST(DriftReasonTest, NamesTheLikelyReason)
{
    struct Case {
        char const* name;
        DriftFacts facts;
        char const* reason;
    };
    DriftFacts cut { false, 0, true, 25, false, 0, false, 0, 0, "cut", 30 };
    DriftFacts gap { false, 0, true, 10, false, 0, false, 0, 0, "system-gap", 100 };
    DriftFacts behind { false, 0, true, 10, false, 0, true, 500, 500, std::nullopt, 0 };
    // `late` and `fell_late` differ only in the fourth value. With 30'000 in second place, 40
    // still gives "status-late" and 60 gives "figure-fell", so the switch lies between them.
    DriftFacts late { true, 30'000, true, 40, false, 0, false, 0, 0, std::nullopt, 0 };
    DriftFacts fell_late { true, 30'000, true, 60, false, 0, false, 0, 0, std::nullopt, 0 };
    for (auto const& c : { Case { "a recent cut", cut, "after-cut" }, Case { "a recent gap", gap, "after-gap" },
             Case { "nothing else", behind, "figure-behind" }, Case { "a late status", late, "status-late" },
             Case { "fell further than the status is old", fell_late, "figure-fell" } }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drift_reason(c.facts), c.reason);
    }
}

// The idle watch with beats 15 s apart and the user away from T0.
struct Beats {
    idle::IdleWatch watch;
    std::int64_t now { T0 };
    std::int64_t last_input { T0 };
    idle::Quiet quiet { "W", "seg", "cat" };
    std::vector<idle::IdleAction> all;

    // Idle time is derived from `last_input`, which must not be later than the advanced `now`, or
    // the unsigned cast wraps to a huge value. `gap` is both the clock step and the gap told to
    // the watch, so a test that needs them to differ changes `now` beforehand.
    void beat(std::int64_t ask_after, bool attended = false, bool capturing = false, std::uint64_t gap = 15)
    {
        now += static_cast<std::int64_t>(gap);
        idle::IdleInput input { true, static_cast<std::uint64_t>(now - last_input), quiet, now, gap, ask_after, attended, capturing };
        auto actions = watch.observe(input);
        all.insert(all.end(), actions.begin(), actions.end());
    }
    void away_for(std::int64_t seconds, std::int64_t ask_after, bool attended = false, bool capturing = false)
    {
        // Sends whole 15 s beats only, so the clock can stop short of `until`: 590 s gives 39
        // beats and ends at 585, and 700 s gives 46 and ends at 690.
        auto until = now + seconds;
        while (now + 15 <= until)
            beat(ask_after, attended, capturing);
    }
};

TEST(IdleWatchTest, ReturningAfterTheThresholdAsksAboutTheStretchFromTheLastInput)
{
    struct Case {
        char const* name;
        std::int64_t away;
        std::size_t questions;
    };
    for (auto const& c : { Case { "25 minutes", 25 * 60, 1 }, Case { "9 minutes 50", 590, 0 } }) {
        SCOPED_TRACE(c.name);
        Beats beats;
        beats.away_for(c.away, 600);
        // Input at the last beat leaves the next one only 15 s idle, which ends the absence. After
        // 25 minutes the stretch runs from T0 to about T0 + 1500, while the shorter case peaked at
        // 585 s, below the threshold of 600.
        beats.last_input = beats.now; // input
        beats.beat(600);
        ASSERT_EQ(beats.all.size(), c.questions);
        if (c.questions) {
            auto const& closed = std::get<idle::Closed>(beats.all[0]);
            EXPECT_EQ(closed.since, T0);
            EXPECT_NEAR(closed.last, beats.now - 15, 5);
            EXPECT_FALSE(closed.stopped);
        }
    }
}

TEST(IdleWatchTest, TwoHoursStopTheClockUnlessACameraOrMicrophoneIsInUse)
{
    struct Case {
        char const* name;
        std::int64_t ask_after;
        bool attended;
        bool capturing;
        bool stops;
    };
    // Being attended or having a threshold of 0 holds back the question but not the two-hour stop.
    // Only the capturing row prevents both.
    for (auto const& c : { Case { "audio playing", 600, true, false, true }, Case { "a setting of 0", 0, false, false, true },
             Case { "camera in use", 600, true, true, false } }) {
        SCOPED_TRACE(c.name);
        Beats beats;
        // Ends one beat short of two hours, at 7185 s idle. The next 30 s bring beats at 7200 and
        // 7215, and the single action expected shows that the stop is not repeated.
        beats.away_for(7200 - 15, c.ask_after, c.attended, c.capturing);
        EXPECT_TRUE(beats.all.empty()); // no question before two hours
        beats.away_for(30, c.ask_after, c.attended, c.capturing);
        if (c.stops) {
            ASSERT_EQ(beats.all.size(), 1u);
            EXPECT_EQ(std::get<idle::Stop>(beats.all[0]), (idle::Stop { "seg", T0 }));
        } else {
            EXPECT_TRUE(beats.all.empty());
            EXPECT_FALSE(beats.watch.open.has_value());
        }
    }
}

TEST(IdleWatchTest, ABeatGapClosesTheStretchAtItsLastConfirmation)
{
    Beats beats;
    beats.away_for(660, 600); // opened at 600 s idle, confirmed since
    ASSERT_TRUE(beats.watch.open.has_value());
    // Copied before the long beat, which closes the stretch.
    auto last = beats.watch.open->last;
    beats.beat(600, false, false, 91);
    ASSERT_EQ(beats.all.size(), 1u);
    EXPECT_EQ(std::get<idle::Closed>(beats.all[0]).last, last);
    // A stretch shorter than a minute asks nothing.
    Beats brief;
    brief.away_for(45, 30);
    // Idle time passed the 30 s threshold, but the last confirmation is at T0 + 45. If the 91 s
    // gap were added, the stretch would exceed the one-minute minimum and ask.
    brief.beat(30, false, false, 91);
    EXPECT_TRUE(brief.all.empty());
}

TEST(IdleWatchTest, AWallClockSetBackEndsTheStretchAtItsLastConfirmation)
{
    Beats beats;
    beats.away_for(700, 600);
    auto last = beats.watch.open->last;
    // Moves the wall clock from T0 + 690 back to T0 + 590, and the beat then lands at T0 + 605
    // with an ordinary gap of 15. The current time is now earlier than the last confirmation, so
    // it cannot serve as the end.
    beats.now -= 100;
    beats.last_input = beats.now;
    beats.beat(600);
    ASSERT_EQ(beats.all.size(), 1u);
    EXPECT_EQ(std::get<idle::Closed>(beats.all[0]).last, last);
}

} // namespace
} // namespace tovelin::timer_core
