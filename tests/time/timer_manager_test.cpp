/*
 * Checks how the timer decides what to record and how it reacts to focus, pauses, accounts, sleep
 * and a journal that loses or refuses a row. Focus and sign-in calls change one shared state
 * inside the manager, and the tests read the result back from status(), the journal's rows, the
 * events and the log. Functions given the app are called with no guard held; those given the inner
 * state run under timer::guard, which is why several tests open a small block around them. Since
 * the clock moves only on advance(), the durations in the rows are exact.
 */
#include "time_fixture.h"

#include "support/log_lines.h"

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using TimerManagerTest = TimeFixture;

// The candidates are tried in order: the category of the latest entry in the workspace, then the
// workspace's stored default, then General Work, then the chargeable administrative category. The
// first is passed over when the entry ended too long ago, when it was the non-chargeable
// administrative category or when the category is no longer visible; the later ones are passed
// over when they are deleted.
TEST_F(TimerManagerTest, ANewEntryTakesTheLastCategoryWithinTheResetIntervalElseTheDefaults)
{
    exec("INSERT INTO categories (id, workspace_id, name) VALUES ('A', 'w', 'Alpha'), ('D', 'w', 'Default')");
    exec("INSERT INTO account_prefs (key, value, updated_at) VALUES ('default_task.w', 'D', 0)");
    struct Case {
        char const* name;
        std::string last_category;
        std::int64_t ended_ago;
        std::string setup;
        std::string expected;
    };
    Case const cases[] = {
        { "ended 100 s ago", "A", 100, "", "A" },
        { "ended 130 s ago", "A", 130, "", "D" },
        { "the administrative category", "gcat-admin--non-chargeable-", 10, "", "D" },
        { "a category no longer visible", "gone", 10, "", "D" },
        { "a default that is no longer visible", "gone", 10, "UPDATE categories SET deleted_at = 'x' WHERE id = 'D'", "gcat-general-work" },
        { "neither default nor General Work", "gone", 10,
            "UPDATE categories SET deleted_at = 'x' WHERE id IN ('D', 'gcat-general-work')", "gcat-admin--chargeable-" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the deletions of the case before, built-in categories included. The stored
        // default D is not reset, so it applies in each case unless the setup deletes it.
        exec("UPDATE categories SET deleted_at = NULL");
        if (!c.setup.empty())
            exec(c.setup);
        past_entry("w", c.last_category, c.ended_ago);
        auto prep = timer::entry_prep(*app, "w");
        // Held to the end of the round, for the choice and for removing the past entry afterwards.
        // Left in place, the entry that ended 100 s ago could still be the latest one when the 130
        // s case runs, and that case would get A instead of D.
        auto inner = timer::guard(manager());
        EXPECT_EQ(timer::resolve_entry_category(*inner, "w", prep), c.expected);
        (void)inner->journal.remove_segments_unrecorded({ inner->journal.latest_segment_id_for("w").value().value() });
    }
}

TEST_F(TimerManagerTest, WithoutAnyCategoryNoEntryOpensAndTheFailureIsLoggedOnce)
{
    exec("UPDATE categories SET deleted_at = 'x'");
    timer::on_workspace_focus(*app, "w");
    timer::on_home_focus(*app);
    // Another workspace fails for the same reason and adds no line, so the repeat is recognised by
    // the reason and not by the workspace. The one line in the log names w, the first to fail.
    timer::on_workspace_focus(*app, "w2");
    timer::on_workspace_focus(*app, "w");
    EXPECT_FALSE(status().tracking);
    auto lines = log_lines("timer: could not open an entry in ");
    EXPECT_EQ(lines.size(), 1u); // the same failure text is logged once, however often it is retried
    EXPECT_EQ(lines.front(), "timer: could not open an entry in w - no category");
}

TEST_F(TimerManagerTest, FocusMovesTheRecordingAndHomeFocusStopsIt)
{
    timer::on_workspace_focus(*app, "A");
    advance(30s);
    auto first = status();
    ASSERT_TRUE(first.tracking);
    timer::on_workspace_focus(*app, "B");
    EXPECT_EQ(journal_text("SELECT close_reason || '/' || duration_seconds FROM time_segments WHERE workspace_id = 'A'"), "workspace-switch/30");
    EXPECT_EQ(journal_text("SELECT closed FROM time_segments WHERE workspace_id = 'B'"), "0");
    // Counted once B is recording, so an event sent by focusing B again would show as a
    // difference.
    auto events_before = events_named("timer-status").size();
    timer::on_workspace_focus(*app, "B"); // already recording there: nothing, no event
    EXPECT_EQ(events_named("timer-status").size(), events_before);

    advance(20s);
    timer::on_home_focus(*app);
    EXPECT_EQ(journal_text("SELECT close_reason || '/' || duration_seconds FROM time_segments WHERE workspace_id = 'B'"), "home-focus/20");
    // Stopping on Home keeps the workspace: nothing is tracked, yet the status and the last event
    // still name B.
    auto standing = status();
    EXPECT_FALSE(standing.tracking);
    EXPECT_EQ(standing.workspace_id, "B");
    // Closing the entry on Home also asks for a sync, seen here as the pending flag.
    EXPECT_TRUE(sync::sync_kick(*app).pending.load());
    auto statuses = events_named("timer-status");
    ASSERT_FALSE(statuses.empty());
    auto last = nlohmann::json::parse(statuses.back().payload);
    EXPECT_FALSE(last["tracking"]);
    EXPECT_EQ(last["workspaceId"], "B");
    // Just the 20 s of B: the 30 s recorded in A on the same day are left out, because the figure
    // belongs to the workspace in the event.
    EXPECT_EQ(last["todaySeconds"], 20);
    EXPECT_FALSE(events_named("time-today-changed").empty());

    advance(30s);
    timer::on_workspace_focus(*app, "B"); // back within the reset interval: same category again
    EXPECT_TRUE(status().tracking);
    EXPECT_EQ(status().category_id, standing.category_id);
}

TEST_F(TimerManagerTest, APausedWorkspaceStaysPausedWhenFocusedAndClosingItsWindowLiftsThePause)
{
    timer::on_workspace_focus(*app, "P");
    {
        auto inner = timer::guard(manager());
        timer::stop_active(*inner, timer::CloseReason::UserPause);
        timer::mark_paused(*inner, "P");
    }
    timer::on_workspace_focus(*app, "A");
    // Focusing P still closes the entry in A, but opens none in P, so for now nothing records
    // anywhere.
    timer::on_workspace_focus(*app, "P");
    EXPECT_EQ(journal_text("SELECT close_reason FROM time_segments WHERE workspace_id = 'A'"), "workspace-switch");
    auto paused = status();
    EXPECT_TRUE(paused.paused);
    EXPECT_FALSE(paused.tracking);
    EXPECT_EQ(paused.workspace_id, "P");

    // Closing the window lifts the pause without resuming: the timer stands idle on P, neither
    // paused nor tracking.
    timer::on_workspace_closed(*app, "P");
    auto after = status();
    EXPECT_FALSE(after.paused);
    EXPECT_FALSE(after.tracking);
    EXPECT_EQ(after.workspace_id, "P");
}

TEST_F(TimerManagerTest, SignInAndOutFollowTheAccount)
{
    timer::set_account(*app, std::string("acc1"));
    EXPECT_EQ(journal_text("SELECT value FROM meta WHERE key = 'current_account'"), "acc1");
    timer::on_workspace_focus(*app, "W");
    advance(10s);
    timer::on_sign_in(*app, "acc1"); // the same account: the entry continues
    EXPECT_TRUE(status().tracking);
    // A different account closes the entry and also drops the workspace, so the new account does
    // not inherit where the earlier one was working.
    timer::on_sign_in(*app, "acc2"); // another account: closed and forgotten
    EXPECT_EQ(journal_text("SELECT close_reason FROM time_segments WHERE workspace_id = 'W'"), "signed-out");
    EXPECT_FALSE(status().workspace_id);
    EXPECT_EQ(journal_text("SELECT value FROM meta WHERE key = 'current_account'"), "acc2");

    timer::on_workspace_focus(*app, "W");
    ASSERT_TRUE(status().tracking);
    timer::on_sign_out(*app);
    // Two rows: one closed by the change to acc2, the other by this sign-out. The sign-out also
    // removes the stored account instead of leaving it empty.
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE close_reason = 'signed-out'"), "2");
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM meta WHERE key = 'current_account'"), "0");
    auto last = nlohmann::json::parse(events_named("timer-status").back().payload);
    EXPECT_TRUE(last["workspaceId"].is_null());
    // Exactly one line although two entries closed with this reason, because the change of account
    // does not write this text.
    EXPECT_EQ(log_lines("timer: signing out - the running entry in W is closed (signed-out)").size(), 1u);
}

// Inside the grace the open row gets the new category and no row is added; from the grace on, the
// row closes as a task switch and a new one opens. The limit itself is outside: 5 s of 10
// relabels, 10 s of 10 does not, and with a grace of 0 a switch after 1 s opens a new entry.
TEST_F(TimerManagerTest, ACategorySwitchWithinTheGraceRelabelsAndAfterItOpensANewEntry)
{
    struct Case {
        char const* name;
        std::int64_t grace;
        std::chrono::seconds after;
        int rows;
    };
    Case const cases[] = { { "within the grace", 10, 5s, 1 }, { "at the grace", 10, 10s, 2 }, { "no grace", 0, 1s, 2 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        timer::on_sign_out(*app);
        // Builds a workspace name for each case, G105, G1010 and G01, so that the row counts below
        // see the entries of this case alone.
        std::string ws = std::string("G") + std::to_string(c.grace) + std::to_string(c.after.count());
        timer::on_workspace_focus(*app, ws);
        advance(c.after);
        auto switched = timer::do_switch_category(*app, manager(), c.grace, "gcat-meeting");
        EXPECT_TRUE(switched.tracking);
        EXPECT_EQ(switched.category_id, "gcat-meeting");
        EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE workspace_id = '" + ws + "'"), std::to_string(c.rows));
        EXPECT_EQ(journal_text("SELECT category_id FROM time_segments WHERE workspace_id = '" + ws + "' AND closed = 0"), "gcat-meeting");
        if (c.rows == 2) {
            EXPECT_EQ(journal_text("SELECT close_reason FROM time_segments WHERE workspace_id = '" + ws + "' AND closed = 1"), "task-switch");
        }
    }
}

TEST_F(TimerManagerTest, ARelabelTheJournalRefusesWithinTheGraceOpensANewEntryInstead)
{
    // Both relabels the grace allows; the journal refuses each, and the new label must still be
    // the one the running entry is recorded under.
    struct Case {
        char const* name;
        char const* column;
        char const* trigger;
    };
    // Each trigger refuses just the updates that set its own column. Closing the old row and
    // inserting the new one still work, and the fallback needs both.
    Case const cases[] = {
        { "Task", "category_id",
            "CREATE TRIGGER keep_label BEFORE UPDATE OF category_id ON time_segments BEGIN SELECT RAISE(ABORT, 'the disk said no'); END" },
        { "project", "COALESCE(project_id, '<none>')",
            "CREATE TRIGGER keep_label BEFORE UPDATE OF project_id ON time_segments BEGIN SELECT RAISE(ABORT, 'the disk said no'); END" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        timer::on_sign_out(*app);
        std::string ws = std::string("R-") + c.name;
        timer::on_workspace_focus(*app, ws);
        // 5 s is inside the grace of 10 passed below, so a relabel is tried first; had the journal
        // accepted it, there would be one row and not two.
        advance(5s);
        journal_text(c.trigger);
        std::string label;
        if (std::string_view(c.name) == "Task") {
            auto switched = timer::do_switch_category(*app, manager(), 10, "gcat-meeting");
            EXPECT_TRUE(switched.tracking);
            label = "gcat-meeting";
        } else {
            auto inner = timer::guard(manager());
            timer::apply_project(*inner, 10, std::string("proj-1"));
            EXPECT_EQ(inner->project, std::optional<std::string>("proj-1"));
            label = "proj-1";
        }
        // The second case creates a trigger of the same name, which SQLite would refuse while this
        // one exists.
        journal_text("DROP TRIGGER keep_label");

        EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE workspace_id = '" + ws + "'"), "2");
        EXPECT_EQ(journal_text(std::string("SELECT ") + c.column + " FROM time_segments WHERE workspace_id = '" + ws + "' AND closed = 0"), label);
        EXPECT_EQ(journal_text("SELECT close_reason FROM time_segments WHERE workspace_id = '" + ws + "' AND closed = 1"), "task-switch");
        auto logged = log_lines(std::string("timer: the running entry kept its ") + c.name + " - ");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("the disk said no"), std::string::npos) << logged[0];
    }
}

TEST_F(TimerManagerTest, ASleepClosesTheRunningEntryAtTheTimeBeforeIt)
{
    timer::on_workspace_focus(*app, "W");
    // The status() after this wait records the 40 s in the row. That is the last total known
    // before the sleep, and the one the row must close with.
    advance(40s);
    (void)status();
    // Cleared first, so that the check below shows that closing after a sleep does not itself ask
    // for a sync, unlike the stop on Home.
    sync::sync_kick(*app).pending.store(false);
    advance(600s);
    auto after = status();
    EXPECT_FALSE(after.tracking);
    EXPECT_EQ(after.workspace_id, "W");
    EXPECT_EQ(journal_text("SELECT close_reason || '/' || duration_seconds FROM time_segments"), "system-gap/40");
    EXPECT_FALSE(sync::sync_kick(*app).pending.load());
    auto inner = timer::guard(manager());
    ASSERT_TRUE(inner->last_stop);
    EXPECT_EQ(inner->last_stop->kind, "system-gap");
}

TEST_F(TimerManagerTest, ARowDeletedUnderTheRunningEntryIsReplacedByAFreshOne)
{
    timer::on_workspace_focus(*app, "W");
    {
        // Deletes the row behind the timer's back: the entry in memory still counts as running and
        // holds the id of a row that no longer exists.
        auto inner = timer::guard(manager());
        ASSERT_TRUE(inner->journal.remove_segments_unrecorded({ inner->active->segment_id() }));
    }
    // The loss is noticed by the status() that follows, 15 s in, and that figure is what the log
    // line and the note carry. The timer goes on tracking in a new row.
    advance(15s);
    EXPECT_TRUE(status().tracking);
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE closed = 0"), "1");
    EXPECT_EQ(log_lines("timer: the entry being recorded is gone (15s in) - continuing in a fresh entry").size(), 1u);
    auto inner = timer::guard(manager());
    ASSERT_EQ(inner->notes.size(), 1u);
    EXPECT_EQ(inner->notes[0].kind, "orphaned");
    EXPECT_EQ(inner->notes[0].cause, "15s in");
}

TEST_F(TimerManagerTest, TheNoteQueueHoldsTwentyAndCarriesTheAccount)
{
    timer::set_account(*app, std::string("acc"));
    auto inner = timer::guard(manager());
    // One more than the queue takes. The last entry staying at 19 shows that a full queue turns
    // the new note away and keeps the older ones.
    for (int i = 0; i < 21; ++i)
        timer::note_with(*inner, "healed", std::to_string(i), std::nullopt, 0, std::nullopt);
    ASSERT_EQ(inner->notes.size(), 20u);
    EXPECT_EQ(inner->notes.back().cause, "19");
    EXPECT_EQ(inner->notes.back().account, "acc");
    inner->notes.clear(); // what the auditor's drain does
    timer::note_with(*inner, "healed", "again", std::nullopt, 0, std::nullopt);
    EXPECT_EQ(inner->notes.size(), 1u);
}

TEST_F(TimerManagerTest, APageNoteLandsInTheRunningEntryOrTheLatestOne)
{
    timer::on_workspace_focus(*app, "W");
    // The text is stored without its surrounding spaces, and the same message from a sub-frame is
    // ignored, so the row ends up with the first note alone.
    web::on_page_message(*app, "W", "t1", R"({"t":"ctx","action":"note","text":"  called the client "})", false, web::Frame::Main);
    web::on_page_message(*app, "W", "t1", R"({"t":"ctx","action":"note","text":"from a frame"})", false, web::Frame::Sub);
    EXPECT_EQ(journal_text("SELECT note FROM time_segments WHERE closed = 0"), "called the client");
    timer::on_home_focus(*app);
    // No entry runs after Home, so the note goes to the latest one in W, on a line of its own
    // below the first. Blank text, or a workspace without an entry, answers false.
    EXPECT_TRUE(timer::append_note(*app, "W", "after"));
    EXPECT_EQ(journal_text("SELECT note FROM time_segments WHERE workspace_id = 'W'"), "called the client\nafter");
    EXPECT_FALSE(timer::append_note(*app, "W", "   "));
    EXPECT_FALSE(timer::append_note(*app, "empty-workspace", "text"));
}

} // namespace
} // namespace tovelin::testing
