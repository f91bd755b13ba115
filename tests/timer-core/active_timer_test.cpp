/*
 * Tests a running entry against a journal database and a clock set by hand. Starting a segment
 * writes an open row and hands back the entry; each tick stores the time so far, and stop writes
 * the final total with a reason. Both take the journal as an argument, and the row is read back
 * separately to see what was really stored. advance() moves elapsed time and wall clock together,
 * set_wall_unix() the wall clock alone, which is how the tests show that durations follow elapsed
 * time while starts come from the wall clock.
 */
#include "journal_fixture.h"

namespace tovelin::timer_core::testing {
namespace {

using RunningEntry = JournalTest;
using namespace std::chrono_literals;
using Kind = TickOutcome::Kind;

// Packs a row into one string such as 30/1/user-pause: seconds, closed flag, reason. An open row
// has no reason, and in SQL joining text with NULL gives NULL, so the dash keeps the other two
// parts readable.
std::string row(Raw&& raw, std::string const& id)
{
    return raw.text("SELECT duration_seconds || '/' || closed || '/' || COALESCE(close_reason, '-') FROM time_segments WHERE id = '" + id + "'");
}

TEST_F(RunningEntry, TicksRecordUpToTheGapLimitAndAGapClosesTheRowAtTheEarlierTotal)
{
    auto entry = j().start_segment_in_project("w", "c", std::nullopt).value();
    // Each wait counts from the step before and the steps share one entry, so they cannot be
    // reordered: 10, then 10 + 20 = 30, then 30 + 90 = 120 seconds.
    struct Step {
        std::chrono::nanoseconds wait;
        Kind kind;
        std::int64_t recorded;
        std::int64_t gap;
        char const* row;
    };
    // The limit is compared in finer units than seconds: one nanosecond beyond 90 s closes the
    // row, while the reported gap is still the whole number 90. The silent time is not added, so
    // the total stays at 120, and a tick after that reports 0 and leaves the row alone.
    Step const steps[] = {
        { 10s, Kind::Recorded, 10, 0, "10/0/-" },
        { 20s, Kind::Recorded, 30, 0, "30/0/-" },
        { 90s, Kind::Recorded, 120, 0, "120/0/-" },        // exactly the limit still counts
        { 90s + 1ns, Kind::GapClosed, 120, 90, "120/1/system-gap" },
        { 5s, Kind::AlreadyStopped, 0, 0, "120/1/system-gap" },
    };
    for (auto const& step : steps) {
        clock.advance(step.wait);
        auto outcome = entry.tick(j());
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->kind, step.kind);
        EXPECT_EQ(outcome->recorded_seconds, step.recorded);
        EXPECT_EQ(outcome->gap_seconds, step.gap);
        EXPECT_EQ(row(raw(), entry.segment_id()), step.row);
    }
    EXPECT_EQ(entry.stop(j(), CloseReason::User).value(), 120); // writes nothing more
    EXPECT_EQ(row(raw(), entry.segment_id()), "120/1/system-gap");
}

// stop counts the time since the last tick if it is short, so 30 s without a tick are recorded in
// full. After 120 s of silence the total stays at the 40 s of the last tick, and system-gap
// replaces the reason that was passed in.
TEST_F(RunningEntry, StopWritesItsReasonOrSystemGapAfterASilence)
{
    auto paused = j().start_segment_in_project("w", "c", std::nullopt).value();
    clock.advance(30s);
    EXPECT_EQ(paused.stop(j(), CloseReason::UserPause).value(), 30);
    EXPECT_EQ(row(raw(), paused.segment_id()), "30/1/user-pause");

    auto slept = j().start_segment_in_project("w", "c", std::nullopt).value();
    clock.advance(40s);
    ASSERT_TRUE(slept.tick(j()));
    clock.advance(120s);
    // Asking for the gap or the live time closes nothing: the silence is reported as pending, and
    // the live figure stands still at the last recorded total.
    EXPECT_EQ(slept.pending_gap_seconds(), 120);
    EXPECT_EQ(slept.live_elapsed_seconds(), 40);
    EXPECT_EQ(slept.stop(j(), CloseReason::User).value(), 40);
    EXPECT_EQ(row(raw(), slept.segment_id()), "40/1/system-gap");
}

TEST_F(RunningEntry, ARowDeletedElsewhereStopsTheEntry)
{
    auto entry = j().start_segment_in_project("w", "c", std::nullopt).value();
    ASSERT_TRUE(j().remove_segments_unrecorded({ entry.segment_id() }));
    clock.advance(15s);
    // The tick finds no row to update, yet still reports the 15 s, so a caller knows how much was
    // lost and can go on in a new entry.
    auto outcome = entry.tick(j()).value();
    EXPECT_EQ(outcome.kind, Kind::RowGone);
    EXPECT_EQ(outcome.recorded_seconds, 15);
    EXPECT_TRUE(entry.stopped());
    EXPECT_EQ(entry.stop(j(), CloseReason::User).value(), 15); // not an error, nothing written
}

TEST_F(RunningEntry, RebaseSetsTheRecordedTimeFromNowOn)
{
    auto entry = j().start_segment_in_project("w", "c", std::nullopt).value();
    clock.advance(50s);
    // A negative total is raised to 0. The 50 s already elapsed are dropped as well, because
    // counting restarts at the moment of the call.
    entry.rebase(-5);
    EXPECT_EQ(entry.live_elapsed_seconds(), 0);
    entry.rebase(600);
    clock.advance(10s);
    // 600 + 10: the time before the rebase does not come back on top.
    EXPECT_EQ(entry.tick(j()).value().recorded_seconds, 610);
    EXPECT_EQ(row(raw(), entry.segment_id()), "610/0/-");
}

TEST_F(RunningEntry, SettingTheWallClockBackChangesNeitherTheRecordNorCausesOverlap)
{
    clock.set_wall_unix(1'700'000'000);
    auto first = j().start_segment_in_project("w", "c", std::nullopt).value();
    clock.advance(60s);
    clock.set_wall_unix(1'700'000'060 - 3 * 3600); // the clock is set back three hours
    clock.advance(30s);
    // 60 + 30 s of elapsed time. Measured by the wall clock, which now reads almost three hours
    // before the start, the duration would be negative.
    EXPECT_EQ(first.stop(j(), CloseReason::TaskSwitch).value(), 90);
    auto saved = j().segment(first.segment_id()).value().value();
    EXPECT_EQ(saved.started_at_unix, 1'700'000'000);

    // The next entry starts where the last one ended, not three hours back inside it.
    auto second = j().start_segment_in_project("w", "c2", std::nullopt).value();
    clock.advance(20s);
    ASSERT_TRUE(second.tick(j()));
    auto next = j().segment(second.segment_id()).value().value();
    // The first start plus its 90 s, although the wall clock reads far earlier. Both entries
    // together then give 90 + 20 = 110 s.
    EXPECT_EQ(next.started_at_unix, 1'700'000'090);
    EXPECT_EQ(j().own_seconds_within(0, 2'000'000'000, std::nullopt).value(), 110);
}

// A recorded end that lies in the future has two possible causes. After an edit, as here, the next
// entry still starts at the clock's reading, even inside the edited one; after the clock was set
// back, it is moved to the last end.
TEST_F(RunningEntry, ANewEntryStartsAtNowEvenAfterTheEntryBeforeWasEditedToEndLater)
{
    clock.set_wall_unix(1'700'000'000);
    auto first = j().start_segment_in_project("w", "c", std::nullopt).value();
    clock.advance(60s);
    first.rebase(3600); // the running entry edited to an hour: it now ends 3540 s after now
    EXPECT_EQ(first.stop(j(), CloseReason::User).value(), 3600);

    // In the same workspace and in another one, the start is the wall clock's reading.
    std::pair<char const*, std::int64_t> const cases[] = {
        { "w", 1'700'000'060 },     // 1'700'000'000 + the 60 s recorded
        { "other", 1'700'000'070 }, // + the 10 s of the entry before
    };
    for (auto [workspace, start] : cases) {
        SCOPED_TRACE(workspace);
        auto next = j().start_segment_in_project(workspace, "c", std::nullopt).value();
        EXPECT_EQ(next.start_moved_seconds(), 0);
        EXPECT_EQ(j().segment(next.segment_id()).value().value().started_at_unix, start);
        clock.advance(10s);
        ASSERT_TRUE(next.stop(j(), CloseReason::User));
    }
}

TEST_F(RunningEntry, AfterTheWallClockWasSetBackEntriesFollowTheLastOneUntilTheClockCatchesUp)
{
    clock.set_wall_unix(1'700'000'000);
    auto first = j().start_segment_in_project("w", "c", std::nullopt).value();
    clock.advance(60s);
    ASSERT_TRUE(first.stop(j(), CloseReason::User)); // 1'700'000'000 to 1'700'000'060
    clock.set_wall_unix(1'700'000'040); // set back 20 s

    // The second and third entry start at the end of the one before, because the clock still reads
    // earlier than that end. The shift lasts only until the clock has passed it.
    auto second = j().start_segment_in_project("w", "c", std::nullopt).value();
    EXPECT_EQ(second.start_moved_seconds(), 20); // starts at 1'700'000'060, the clock reads 1'700'000'040
    clock.advance(30s);
    ASSERT_TRUE(second.stop(j(), CloseReason::User)); // 1'700'000'060 to 1'700'000'090; the clock reads 1'700'000'070

    auto third = j().start_segment_in_project("w", "c", std::nullopt).value();
    EXPECT_EQ(j().segment(third.segment_id()).value().value().started_at_unix, 1'700'000'090);
    clock.advance(70s);
    ASSERT_TRUE(third.stop(j(), CloseReason::User)); // 1'700'000'090 to 1'700'000'160; the clock reads 1'700'000'140
    clock.advance(80s); // the clock reads 1'700'000'220, past the last end 1'700'000'160

    auto fourth = j().start_segment_in_project("w", "c", std::nullopt).value();
    EXPECT_EQ(fourth.start_moved_seconds(), 0);
    EXPECT_EQ(j().segment(fourth.segment_id()).value().value().started_at_unix, 1'700'000'220);
    // Counts pairs of entries that overlap. Comparing ids takes each pair once and no entry with
    // itself, and the strict comparisons let one entry begin in the very second the other ends.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM time_segments x JOIN time_segments y ON x.id < y.id "
                          "WHERE x.started_at_unix < y.started_at_unix + y.duration_seconds "
                          "AND y.started_at_unix < x.started_at_unix + x.duration_seconds"),
        0);
}

// These texts are what the journal stores and what queries compare with, so a changed text would
// no longer match rows already written. The list is kept by hand: a new reason needs its pair here
// to be checked.
TEST_F(RunningEntry, EveryCloseReasonHasItsText)
{
    std::pair<CloseReason, char const*> const cases[] = {
        { CloseReason::User, "user" }, { CloseReason::Displaced, "displaced" }, { CloseReason::CrashRecovered, "crash-recovered" },
        { CloseReason::SystemGap, "system-gap" }, { CloseReason::Unattended, "unattended" }, { CloseReason::SignedOut, "signed-out" },
        { CloseReason::UserPause, "user-pause" }, { CloseReason::HomeFocus, "home-focus" }, { CloseReason::WindowClose, "window-close" },
        { CloseReason::TaskSwitch, "task-switch" }, { CloseReason::WorkspaceSwitch, "workspace-switch" }, { CloseReason::ReEnter, "re-enter" },
        { CloseReason::Cut, "cut" },
    };
    for (auto [reason, text] : cases)
        EXPECT_EQ(close_reason_text(reason), text);
}

} // namespace
} // namespace tovelin::timer_core::testing
