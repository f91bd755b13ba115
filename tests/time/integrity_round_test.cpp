/*
 * Checks how the timer audits its own records. Auditor rounds compare the time a workspace was in
 * front with the time recorded, while heartbeats paired with an unattended check follow the user's
 * absence. Findings become rows in integrity_events, with a pending prompt where the user is
 * asked, and are announced as timer-integrity events. The tests answer by command with the row's
 * id, then check the prompt and the entries in time_segments. Notes queued in the guarded timer
 * state wait there for a round, and a guard must be released first, since a round that finds the
 * lock held writes nothing.
 */
#include "time_fixture.h"

#include "platform/platform.h"
#include "support/log_lines.h"
#include "time/timer_audit.h"
#include "time/timer_heartbeat.h"

#include <thread>

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::intptr_t WORKSPACE_WINDOW = 0x5151;
constexpr std::intptr_t HOME = 0x7171;

class IntegrityRound : public TimeFixture {
protected:
    void SetUp() override
    {
        TimeFixture::SetUp();
        time::timer::watch_state(*app).idle_probe = [this] { return idle; };
        platform::remember_workspace_hwnd(*app, WORKSPACE_WINDOW, "W");
        platform::set_home_window(*app, HOME);
    }
    void focus(std::intptr_t window) { platform::set_focused(*app, window); }
    // Auditor rounds 5 s apart.
    void rounds(int count)
    {
        for (int i = 0; i < count; ++i) {
            advance(5s);
            // Runs on the calling thread, so the results are there when rounds() returns.
            time::timer::audit_once(*app);
        }
    }
    // Heartbeats 15 s apart, each followed by the unattended check; `away` moves the idle reading.
    void beats(int count, bool away = true)
    {
        for (int i = 0; i < count; ++i) {
            advance(15s);
            // Without away the reading stays as the test left it, so idle = 0.0 followed by
            // beats(1, false) means input at that very beat.
            if (away)
                idle = idle.value_or(0) + 15;
            time::timer::heartbeat_once(*app, 15);
            time::timer::unattended_once(*app, 15);
        }
    }
    // Gives the newest event of the test, or nullopt when none was sent, so callers check it
    // before they read fields.
    std::optional<json> last_integrity_event()
    {
        auto found = events_named("timer-integrity");
        if (found.empty())
            return std::nullopt;
        return json::parse(found.back().payload);
    }
    // The column text goes into the SQL as it stands, so an expression such as from_unix || '/' ||
    // to_unix works as well as a plain name.
    std::string event_column(std::string const& id, std::string const& column)
    {
        return journal_text("SELECT " + column + " FROM integrity_events WHERE id = '" + id + "'");
    }

    std::optional<double> idle { 0.0 };
};

TEST_F(IntegrityRound, AnUnrecordedStretchIsOfferedLessTheTimeAlreadyRecordedInside)
{
    // The written seconds are the 100 sampled ones less those recorded inside. 70 s are enough for
    // an offer; 50 s are logged without one.
    struct Case {
        char const* name;
        std::int64_t recorded_inside;
        std::int64_t written;
        bool offered;
    };
    for (auto const& c : { Case { "30 s inside", 30, 70, true }, Case { "50 s inside", 50, 50, false } }) {
        SCOPED_TRACE(c.name);
        // Clears the log of the previous case, so that exactly one line can be expected in each.
        debug::testing::reset();
        focus(WORKSPACE_WINDOW);
        // The first round comes 5 s from now, and the stretch begins there.
        auto from = now() + 5;
        // 21 rounds have 20 gaps of 5 s between them, hence 100 s and not 105.
        rounds(21); // 100 counted seconds in W with nothing recording
        {
            auto inner = time::timer::guard(manager());
            // Starts 10 s into the stretch and ends after 60 s at the latest, so it lies wholly
            // inside the 100 s and is subtracted in full.
            ASSERT_TRUE(inner->journal.add_closed_segment("W", "C", from + 10, c.recorded_inside, std::nullopt, std::nullopt, std::nullopt, "user"));
        }
        focus(HOME); // away at once: the stretch closes at its last sample
        // This round finds W no longer in front and reports the stretch. Its own 5 s are not
        // added, so the sampled time stays at 100.
        rounds(1);
        auto event = last_integrity_event();
        ASSERT_TRUE(event);
        EXPECT_EQ((*event)["kind"], "unrecorded");
        EXPECT_EQ((*event)["cause"], "not-recording");
        EXPECT_EQ((*event)["seconds"], c.written);
        EXPECT_EQ((*event)["offer"], c.offered);
        auto id = (*event)["id"].get<std::string>();
        EXPECT_EQ(event_column(id, "prompt"), c.offered ? "pending" : "<null>");
        auto detail = json::parse(event_column(id, "detail"));
        EXPECT_EQ(detail["sampled"], 100);
        EXPECT_EQ(detail["recordedInside"], c.recorded_inside);
        auto lines = log_lines("timer-integrity: unrecorded");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].ends_with(" - recovery offered"), c.offered);
    }
}

TEST_F(IntegrityRound, AnOfferIsListedAndAcceptedOnceIntoARecoveredEntry)
{
    focus(WORKSPACE_WINDOW);
    rounds(21);
    focus(HOME);
    past_entry("W", "gcat-meeting", 10000); // the workspace's last category counts however old it is
    rounds(1);
    auto pending = call("timer_integrity_pending", { { "workspaceId", "W" } });
    ASSERT_TRUE(pending) << pending.error();
    ASSERT_EQ(pending->size(), 1u);
    auto offer = (*pending)[0];
    EXPECT_EQ(offer["kind"], "unrecorded");
    EXPECT_EQ(offer["seconds"], 100);
    // The offer names no category. It is settled when the offer is accepted, here from the
    // workspace's last entry.
    EXPECT_EQ(offer["categoryId"], nullptr);
    auto id = offer["id"].get<std::string>();

    auto first = call("timer_integrity_answer", { { "id", id }, { "accept", true } });
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, true);
    // A second accept is not an error but returns false, and the count below shows that it added
    // no second entry.
    EXPECT_EQ(*call("timer_integrity_answer", { { "id", id }, { "accept", true } }), false);
    EXPECT_EQ(journal_text("SELECT COUNT(*) || ' ' || category_id || ' ' || duration_seconds FROM time_segments WHERE close_reason = 'recovered'"),
        "1 gcat-meeting 100");
    EXPECT_EQ(event_column(id, "prompt"), "accepted");
    EXPECT_EQ(call("timer_integrity_pending", { { "workspaceId", "W" } })->size(), 0u);
    auto answered = events_named("timer-integrity-answered");
    // Two answers were sent, but just the one that took effect is announced.
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(json::parse(answered[0].payload), (json { { "accepted", true }, { "id", id } }));
}

TEST_F(IntegrityRound, AnAcceptThatCannotCloseTheOfferRecordsNoTimeAndCanBeAnsweredAgain)
{
    focus(WORKSPACE_WINDOW);
    rounds(21);
    focus(HOME);
    past_entry("W", "gcat-meeting", 10000);
    rounds(1);
    auto pending = call("timer_integrity_pending", { { "workspaceId", "W" } });
    ASSERT_TRUE(pending) << pending.error();
    ASSERT_EQ(pending->size(), 1u);
    auto id = (*pending)[0]["id"].get<std::string>();
    // The trigger makes writes to prompt fail but leaves time_segments alone, so an accept could
    // store the time without being able to close the offer.
    journal_text(
        "CREATE TRIGGER keep_offer BEFORE UPDATE OF prompt ON integrity_events BEGIN SELECT RAISE(ABORT, 'the disk said no'); END");

    auto refused = call("timer_integrity_answer", { { "id", id }, { "accept", true } });

    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("the disk said no"), std::string::npos) << refused.error();
    // The entry and the prompt have to change together: an entry left behind here would be doubled
    // by the retry below.
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE close_reason = 'recovered'"), "0");
    EXPECT_EQ(event_column(id, "prompt"), "pending");
    EXPECT_TRUE(events_named("timer-integrity-answered").empty());

    // Once the journal takes writes again the offer is answered once, into one entry.
    journal_text("DROP TRIGGER keep_offer");
    auto accepted = call("timer_integrity_answer", { { "id", id }, { "accept", true } });
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(*accepted, true);
    EXPECT_EQ(journal_text("SELECT COUNT(*) || ' ' || duration_seconds FROM time_segments WHERE close_reason = 'recovered'"), "1 100");
    EXPECT_EQ(event_column(id, "prompt"), "accepted");
}

TEST_F(IntegrityRound, WithNoTaskToRecordAgainstTheOfferStaysPending)
{
    // Marks all categories as deleted. This test adds no past entry either, so an accept finds
    // nothing to record the 100 s against.
    exec("UPDATE categories SET deleted_at = 'x'");
    focus(WORKSPACE_WINDOW);
    rounds(21);
    focus(HOME);
    rounds(1);
    auto id = (*last_integrity_event())["id"].get<std::string>();
    auto answer = call("timer_integrity_answer", { { "id", id }, { "accept", true } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), time::timer::NO_TASK_FOR_TIME);
    // The refused accept leaves the offer open, so it can still be declined, which needs no
    // category.
    EXPECT_EQ(event_column(id, "prompt"), "pending");
    EXPECT_EQ(*call("timer_integrity_answer", { { "id", id }, { "accept", false } }), true);
    EXPECT_EQ(event_column(id, "prompt"), "declined");
}

TEST_F(IntegrityRound, QueuedNotesAreWrittenAndTheDailyCapDropsTheFortyFirst)
{
    auto t = now();
    {
        auto inner = time::timer::guard(manager());
        time::timer::note_with(*inner, "tick-failed", "io", std::string("W"), 120, std::nullopt);
    }
    rounds(1);
    auto note_id = journal_text("SELECT id FROM integrity_events WHERE kind = 'tick-failed'");
    // The span ends when the round writes the note, at t + 5, not when the note was queued at t,
    // and reaches back 120 s from there.
    EXPECT_EQ(event_column(note_id, "from_unix || '/' || to_unix || '/' || seconds"), std::to_string(t + 5 - 120) + "/" + std::to_string(t + 5) + "/120");
    auto detail = json::parse(event_column(note_id, "detail"));
    EXPECT_EQ(detail["sampled"], 120);
    EXPECT_EQ(detail["recordedInside"], 0);
    EXPECT_EQ(detail["version"], "2.1.12");
    {
        auto inner = time::timer::guard(manager());
        // Rows f1 to f39 join the tick-failed row to make 40, the limit for a day, so the next two
        // notes are the 41st and 42nd.
        for (int i = 1; i < 40; ++i) {
            timer_core::IntegrityEvent event;
            event.id = "f" + std::to_string(i);
            // The cap is counted by day, so these rows need a current stamp to use it up.
            event.at_unix = now();
            event.kind = "unrecorded";
            ASSERT_TRUE(inner->journal.log_integrity_event(event));
        }
        time::timer::note_with(*inner, "orphaned", "12s in", std::string("W"), 0, std::nullopt);
        // Both notes are queued before the same round, which therefore reports them together as 2
        // dropped.
        time::timer::note_with(*inner, "orphaned", "13s in", std::string("W"), 0, std::nullopt);
    }
    rounds(1);
    // Dropped notes still reach the log, one line each and in the order they were queued.
    EXPECT_EQ(log_lines("timer-integrity: daily cap reached"),
        (std::vector<std::string> { "timer-integrity: daily cap reached - not logging orphaned (12s in)",
            "timer-integrity: daily cap reached - not logging orphaned (13s in)" }));
    auto capped = json::parse(journal_text("SELECT detail FROM integrity_events WHERE kind = 'capped'"));
    EXPECT_EQ(capped["capped"], (json { { "dropped", 2 }, { "kind", "orphaned" }, { "limit", 40 } }));
    EXPECT_EQ(journal_text("SELECT cause FROM integrity_events WHERE kind = 'capped'"), "findings");
    // One capped event a day.
    {
        auto inner = time::timer::guard(manager());
        time::timer::note_with(*inner, "orphaned", "14s in", std::string("W"), 0, std::nullopt);
    }
    rounds(1);
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM integrity_events WHERE kind = 'capped'"), "1");
}

TEST_F(IntegrityRound, ARoundThatFindsTheTimerLockHeldWritesNothingUntilALaterOne)
{
    {
        auto inner = time::timer::guard(manager());
        time::timer::note_with(*inner, "tick-failed", "io", std::string("W"), 0, std::nullopt);
        // The round runs on another thread while this one holds the lock: it never waits for it.
        advance(5s);
        std::thread round([this] { time::timer::audit_once(*app); });
        // The join returns while this thread still holds the lock; a round that waited for the
        // lock would hang the test here.
        round.join();
        // The note is still queued, so the skipped round loses nothing and a later one can write
        // it.
        EXPECT_EQ(inner->notes.size(), 1u);
    }
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM integrity_events WHERE kind = 'tick-failed'"), "0");
    rounds(1);
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM integrity_events WHERE kind = 'tick-failed'"), "1");
}

TEST_F(IntegrityRound, TheRoundsRunOnTheSchedulerAsTheClockMoves)
{
    time::timer::spawn_auditor(*app);
    time::timer::spawn_heartbeat(*app);
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    {
        auto inner = time::timer::guard(manager());
        time::timer::note_with(*inner, "tick-failed", "io", std::string("W"), 0, std::nullopt);
    }
    // 5 s bring an auditor round but fall short of the heartbeat's 15 s, so the stamp read below
    // is still the one from the start.
    advance(5s);
    ASSERT_TRUE(app->scheduler().wait_idle());
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM integrity_events WHERE kind = 'tick-failed'"), "1");
    auto started = time::timer::watch_state(*app).last_beat_ms.load(); // stamped when the heartbeat started
    EXPECT_NE(started, 0u);
    // Together with the 5 s before, this completes 15 s and brings the first beat.
    advance(10s);
    ASSERT_TRUE(app->scheduler().wait_idle());
    EXPECT_GT(time::timer::watch_state(*app).last_beat_ms.load(), started);
    EXPECT_EQ(journal_text("SELECT duration_seconds FROM time_segments WHERE closed = 0"), "15"); // the beat ticked
}

TEST_F(IntegrityRound, ReturningAfterTwentyFiveMinutesAsksAndTheAnswerCutsTheStretch)
{
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    auto left = now();
    beats(100); // 25 minutes without input
    idle = 0.0; // input at the next beat
    // With away off the reading stays 0, so this beat sees the user's return, which raises the
    // question.
    beats(1, false);
    auto back = now();
    auto event = last_integrity_event();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["kind"], "unattended");
    EXPECT_EQ((*event)["offer"], true);
    EXPECT_EQ((*event)["categoryId"], "C");
    EXPECT_EQ((*event)["fromUnix"], left);
    EXPECT_NEAR((*event)["toUnix"].get<double>(), static_cast<double>(back), 5.0);
    auto id = (*event)["id"].get<std::string>();
    EXPECT_EQ(log_lines("timer: no activity for").size(), 1u);

    // Restoring belongs to a clock that was stopped. This one ran on, so the answer is refused and
    // the question stays open for the next call.
    auto wrong = call("timer_unattended_answer", { { "id", id }, { "action", "restore" }, { "categoryId", nullptr } });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), time::timer::ANSWER_DOES_NOT_FIT);
    auto removed = call("timer_unattended_answer", { { "id", id }, { "action", "remove" }, { "categoryId", nullptr } });
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_GT(removed->get<std::int64_t>(), 0);
    EXPECT_EQ(event_column(id, "prompt"), "removed");
    EXPECT_TRUE(status().tracking); // recording goes on in a fresh entry
    // The question is already answered, so nothing more is cut and 0 seconds are reported.
    EXPECT_EQ(*call("timer_unattended_answer", { { "id", id }, { "action", "remove" }, { "categoryId", nullptr } }), 0);
    // The cut changed recorded time, so a sync has to be waiting.
    EXPECT_TRUE(sync::sync_kick(*app).pending.load());
}

TEST_F(IntegrityRound, TwoHoursWithoutInputStopTheClockBackAtTheLastInput)
{
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    // The id is taken now because closed = 0 no longer finds this entry once the clock has been
    // stopped.
    auto entry = journal_text("SELECT id FROM time_segments WHERE closed = 0");
    beats(40, false); // ten minutes of work
    auto last_input = now();
    idle = 0.0;
    // 480 beats of 15 s are 7200 s, so the idle reading reaches the two-hour limit at the last of
    // them.
    beats(480); // two hours away
    EXPECT_FALSE(status().tracking);
    // The clock ran for 7800 s in all; taking 7200 off leaves the 600 s up to the last input.
    EXPECT_EQ(journal_text("SELECT close_reason || ' ' || duration_seconds FROM time_segments WHERE id = '" + entry + "'"), "unattended 600");
    auto stopped = log_lines("timer: two hours with no activity");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0], "timer: two hours with no activity - the clock was stopped and 7200s taken off, back to the last input");
    // The user comes back: the question about the stopped clock, answered by restoring the time.
    idle = 0.0;
    beats(1, false);
    auto event = last_integrity_event();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["kind"], "unattended-stopped");
    EXPECT_EQ((*event)["fromUnix"], last_input);
    auto id = (*event)["id"].get<std::string>();
    auto restored = call("timer_unattended_answer", { { "id", id }, { "action", "restore" }, { "categoryId", nullptr } });
    ASSERT_TRUE(restored) << restored.error();
    // The return comes 7215 s after the last input, so the restored time may be a little more than
    // the two hours taken off.
    EXPECT_GE(restored->get<std::int64_t>(), 7200);
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE close_reason = 'unattended-restored'"), "1");
    EXPECT_EQ(event_column(id, "prompt"), "restored");
}

TEST_F(IntegrityRound, RestoringTimeAlreadyRecordedLeavesItOff)
{
    // A question about the last hour, put straight into the journal. Its prompt has to be pending,
    // because an answered question is not acted on again.
    timer_core::IntegrityEvent question;
    question.id = "q";
    question.at_unix = now();
    question.kind = "unattended-stopped";
    question.workspace_id = "W";
    question.from_unix = now() - 3600;
    question.to_unix = now();
    question.seconds = 3600;
    question.detail = R"({"categoryId":"C","segmentId":"s"})";
    question.prompt = "pending";
    {
        auto inner = time::timer::guard(manager());
        ASSERT_TRUE(inner->journal.log_integrity_event(question));
    }
    // 3570 of the question's 3600 s are now recorded. That leaves 30 s, and the answer restores
    // none of them.
    past_entry("W", "C", 0, 3570);
    auto answer = call("timer_unattended_answer", { { "id", "q" }, { "action", "restore" }, { "categoryId", nullptr } });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 0);
    EXPECT_EQ(event_column("q", "prompt"), "left-off");
    auto answered = events_named("timer-integrity-answered");
    ASSERT_EQ(answered.size(), 1u);
    // The answer sent was to restore, yet accepted is false, because no time was added.
    EXPECT_EQ(json::parse(answered[0].payload)["accepted"], false);
}

} // namespace
} // namespace tovelin::testing
