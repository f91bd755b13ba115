/*
 * Drives the timer commands by name through call() and holds each JSON answer against other views
 * of the same state: journal rows read by SQL, events collected by the headless shell, log lines
 * and the status. The commands share one timer, so the calls in a test build on each other: a
 * start fixes the workspace that a later pause, resume or category change works on. Time moves
 * only where a test advances the clock, which is how waits, pauses and the grace are set to the
 * second. The category manager's window is checked here too, through the shell's window list.
 */
#include "time_fixture.h"

#include "support/log_lines.h"
#include "time/category_manager.h"
#include "time/timer_commands.h"

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using TimerCommands = TimeFixture;

// Parses with ordered_json because the plain json type stores object keys sorted, which would hide
// the order they were written in. The text must be a JSON object; malformed text throws and fails
// the running test.
std::vector<std::string> keys_in_order(std::string const& text)
{
    std::vector<std::string> keys;
    auto parsed = nlohmann::ordered_json::parse(text);
    for (auto const& [key, value] : parsed.items())
        keys.push_back(key);
    return keys;
}

TEST_F(TimerCommands, StartAnswersTheStatusAndAnnouncesItThenTodaysFigure)
{
    auto answer = call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["tracking"], true);
    EXPECT_EQ((*answer)["workspaceId"], "W");
    EXPECT_EQ((*answer)["categoryId"], "C");
    shell.run_until_idle();
    std::vector<std::string> names;
    // Events of other names are skipped, so the vector holds the order of these two and also that
    // each was sent exactly once.
    for (auto const& event : shell.events())
        if (event.name == "timer-status" || event.name == "time-today-changed")
            names.push_back(event.name);
    EXPECT_EQ(names, (std::vector<std::string> { "timer-status", "time-today-changed" }));
    auto status_event = events_named("timer-status");
    ASSERT_EQ(status_event.size(), 1u);
    auto keys = keys_in_order(status_event[0].payload);
    // Sorting makes the check about the exact set of nine keys and not their order: a key added to
    // the payload or dropped from it fails here.
    std::ranges::sort(keys);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "atMs", "categoryId", "dayStart", "paused", "projectId", "todayError", "todaySeconds", "tracking", "workspaceId" }));
}

TEST_F(TimerCommands, StartInTheCurrentWorkspaceKeepsOrRestartsTheEntry)
{
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" }, { "projectId", "P" } }));
    // The id of the open row is the witness for the next step: if the second start had closed the
    // entry and opened another, this query would answer a different id.
    auto first = journal_text("SELECT id FROM time_segments WHERE closed = 0");
    advance(3s);
    // Same category, no project: nothing closes and the project stays.
    auto same = call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } });
    EXPECT_EQ(journal_text("SELECT id FROM time_segments WHERE closed = 0"), first);
    EXPECT_EQ((*same)["projectId"], "P");
    // Another category 3 s in: closed as a task switch (no grace applies here), project kept.
    auto other = call("timer_start", { { "workspaceId", "W" }, { "categoryId", "D" } });
    EXPECT_EQ(journal_text("SELECT close_reason FROM time_segments WHERE id = '" + first + "'"), "task-switch");
    EXPECT_EQ((*other)["projectId"], "P");
    // Another workspace without a project clears it.
    auto elsewhere = call("timer_start", { { "workspaceId", "X" }, { "categoryId", "C" } });
    EXPECT_EQ((*elsewhere)["projectId"], nullptr);
    // One row, not two: the entry under C had already closed as a task switch, so the move to X
    // closes just the one under D.
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE close_reason = 'workspace-switch'"), "1");
}

// A pause is remembered per workspace. Pausing X while W records answers with the status of W,
// still tracking and not paused; the pause of X shows once X is entered, and entering it starts no
// recording.
TEST_F(TimerCommands, PausingAnotherWorkspaceLeavesTheRunningEntryAndTakesEffectOnEntering)
{
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    auto paused = call("timer_pause", { { "workspaceId", "X" } });
    EXPECT_EQ((*paused)["tracking"], true);
    EXPECT_EQ((*paused)["paused"], false);
    auto entered = call("timer_enter_workspace", { { "workspaceId", "X" } });
    EXPECT_EQ((*entered)["workspaceId"], "X");
    EXPECT_EQ((*entered)["paused"], true);
    EXPECT_EQ((*entered)["tracking"], false);
    // Entering the workspace that already records sends nothing.
    ASSERT_TRUE(call("timer_resume", { { "workspaceId", "X" } }));
    // Lets whatever the resume queued finish first, so that its status event falls into the count
    // taken before and is not mistaken for one sent by entering X.
    shell.run_until_idle();
    auto before = events_named("timer-status").size();
    ASSERT_TRUE(call("timer_enter_workspace", { { "workspaceId", "X" } }));
    EXPECT_EQ(events_named("timer-status").size(), before);
}

TEST_F(TimerCommands, ResumingAfterAPauseWithPresenceOffersThePausedTimeBack)
{
    // The second and third case each change one value of the offered first case, so a missing
    // offer has a single cause: 50 s present is too little even in a 300 s pause, and a 100 s
    // pause is too short even with 90 s present.
    struct Case {
        char const* name;
        std::int64_t present;
        std::chrono::seconds pause;
        bool offered;
    };
    for (auto const& c : { Case { "5 minutes, 90 s present", 90, 300s, true }, Case { "50 s present", 50, 300s, false },
             Case { "a 100-second pause", 90, 100s, false } }) {
        SCOPED_TRACE(c.name);
        // Events pile up over the cases, so each case counts from here and not from zero.
        auto seen = events_named("timer-pause-recover").size();
        ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
        ASSERT_TRUE(call("timer_pause", json::object()));
        // Taken after the pause and before the clock moves, so it is the start of the paused span:
        // the offer must run from here to here plus 300.
        auto from = now();
        // Writes the presence count straight into the watch that the pause created for W, which
        // spares the test from simulating activity. The guard is a temporary and is gone at the
        // end of this statement, before the resume command runs.
        time::timer::guard(manager())->pause_watches["W"].present = c.present;
        advance(c.pause);
        auto resumed = call("timer_resume", { { "workspaceId", "W" } });
        EXPECT_EQ((*resumed)["tracking"], true);
        auto offers = events_named("timer-pause-recover");
        ASSERT_EQ(offers.size() - seen, c.offered ? 1u : 0u);
        if (c.offered) {
            EXPECT_EQ(json::parse(offers.back().payload),
                (json { { "categoryId", "C" }, { "fromUnix", from }, { "pausedSeconds", 300 }, { "presentSeconds", 90 }, { "toUnix", from + 300 },
                    { "workspaceId", "W" } }));
            // The offer also leaves one row in the journal, with the present seconds as its figure
            // and the pause in whole minutes, 300 s giving 5. The detail is compared as text, so
            // the order of its keys counts.
            EXPECT_EQ(journal_text("SELECT cause || ' ' || seconds || ' ' || detail FROM integrity_events WHERE kind = 'nudge'"),
                "recover-offered 90 {\"build\":\"linux-release-1113-1102\",\"pausedMinutes\":5,\"version\":\"2.1.12\"}");
        }
    }
}

TEST_F(TimerCommands, TheAdministrativeDetourComesBackToTheCategoryBeforeIt)
{
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" } }));
    ASSERT_TRUE(call("timer_switch_to_admin", json::object()));
    // The second switch must not store the administrative category as the one to return to; if it
    // did, the revert below would answer that category instead of C.
    auto twice = call("timer_switch_to_admin", json::object());
    EXPECT_EQ((*twice)["categoryId"], "gcat-admin--non-chargeable-");
    auto back = call("timer_revert_from_admin", json::object());
    EXPECT_EQ((*back)["categoryId"], "C");
    // Another category chosen during the detour: no switch back, and the memory is gone.
    ASSERT_TRUE(call("timer_switch_to_admin", json::object()));
    ASSERT_TRUE(call("timer_switch_category", { { "categoryId", "gcat-meeting" } }));
    EXPECT_EQ((*call("timer_revert_from_admin", json::object()))["categoryId"], "gcat-meeting");
    EXPECT_TRUE(time::timer::guard(manager())->pre_admin.empty());
}

TEST_F(TimerCommands, ProjectsFollowTheGraceRuleAndDebugCommandsAreUnavailable)
{
    // With a grace of 10 s, the 20 s recorded under P are past it, so clearing the project closes
    // that entry and opens one without a project instead of relabelling the row.
    exec("INSERT INTO app_settings (key, value) VALUES ('grace_seconds', '10')");
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "C" }, { "projectId", "P" } }));
    advance(20s);
    // An explicit null clears the project, unlike a timer_start that leaves projectId out, which
    // keeps the project while the workspace stays the same.
    auto cleared = call("timer_set_project", { { "projectId", nullptr } });
    EXPECT_EQ((*cleared)["projectId"], nullptr);
    EXPECT_EQ(journal_text("SELECT close_reason FROM time_segments WHERE project_id = 'P'"), "task-switch");
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE closed = 0 AND project_id IS NULL"), "1");
    for (auto const& [name, args] : { std::pair { "timer_debug_pretend_idle", json { { "seconds", 5 } } },
             std::pair { "timer_debug_simulate_gap", json::object() }, std::pair { "timer_debug_block_recording", json { { "seconds", 5 } } } }) {
        SCOPED_TRACE(name);
        auto answer = call(name, args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "not available in this build");
    }
    // Without its seconds the command fails as well, but with a different text, so the missing
    // argument is reported ahead of the unavailability.
    EXPECT_NE(call("timer_debug_pretend_idle", json::object()).error(), "not available in this build");
}

TEST_F(TimerCommands, TheCategoryManagerOpensOnceAsAChildOfTheWorkspaceWindow)
{
    shell::WindowSpec workspace_window;
    // Window labels carry the workspace id with its dash turned into an underscore, a-b becoming
    // ws_a_b and catmgr_a_b, while the page address keeps a-b. The parent is found only if both
    // sides build the label alike.
    workspace_window.label = "ws_a_b";
    ASSERT_TRUE(shell.create_window(workspace_window));
    ASSERT_TRUE(time::categories::open_category_manager(*app, "a-b"));
    ASSERT_TRUE(time::categories::open_category_manager(*app, "a-b"));
    shell.run_until_idle();
    auto labels = shell.window_labels();
    EXPECT_EQ(std::ranges::count(labels, "catmgr_a_b"), 1);
    auto window = shell.window("catmgr_a_b");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Categories");
    EXPECT_EQ(window->spec.parent, std::optional<std::string>("ws_a_b"));
    EXPECT_EQ(std::tuple(window->spec.width, window->spec.height, window->spec.min_width, window->spec.min_height), std::tuple(480, 640, 380, 420));
    EXPECT_EQ(shell.webview_url("catmgr_a_b"), std::optional<std::string>("index.html?view=categories&ws=a-b"));
    // Without the workspace window it is a free window.
    ASSERT_TRUE(time::categories::open_category_manager(*app, "c"));
    shell.run_until_idle();
    ASSERT_TRUE(shell.window("catmgr_c"));
    EXPECT_FALSE(shell.window("catmgr_c")->spec.parent);
}

TEST_F(TimerCommands, DeletingTheTimersCategoryMovesItToTheNextChoice)
{
    exec("INSERT INTO categories (id, workspace_id, name) VALUES ('A', 'W', 'Alpha'), ('D', 'W', 'Default')");
    struct Case {
        char const* name;
        std::string setup;
        std::string deleted;
        std::string chosen;
        bool starred_line;
    };
    // The order matters, because preferences carry over from case to case. The first stores D as
    // the default of W; the second has no setup and relies on that row, so deleting D there
    // removes the default itself and logs the extra line. The third clears the preferences and
    // General Work, which leaves the administrative category.
    Case const cases[] = {
        { "the default", "INSERT OR REPLACE INTO account_prefs (key, value, updated_at) VALUES ('default_task.W', 'D', 0)", "A", "D", false },
        { "the default itself", "", "D", "gcat-general-work", true },
        { "no default, no General Work", "DELETE FROM account_prefs; UPDATE categories SET deleted_at = 'x' WHERE id = 'gcat-general-work'", "A",
            "gcat-admin--chargeable-", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The log checks below compare whole lists, so lines of the previous case have to be gone.
        debug::testing::reset();
        // Brings back what the earlier cases deleted; the third case records under A, which the
        // first one removed.
        exec("UPDATE categories SET deleted_at = NULL WHERE id IN ('A', 'D')");
        if (!c.setup.empty())
            exec(c.setup);
        ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", c.deleted } }));
        auto closed_rows = "SELECT COUNT(*) FROM time_segments WHERE closed = 1 AND category_id = '" + c.deleted + "'";
        auto closed_before = journal_text(closed_rows);
        ASSERT_TRUE(call("delete_category", { { "id", c.deleted } }));
        EXPECT_EQ(status().category_id, c.chosen);
        EXPECT_TRUE(status().tracking);
        EXPECT_EQ(log_lines("timer: Task "), (std::vector<std::string> { "timer: Task " + c.deleted + " deleted while recording in W - switched to " + c.chosen }));
        EXPECT_EQ(log_lines("timer: the starred Task").size(), c.starred_line ? 1u : 0u);
        // Closed entries keep the deleted category (the running one moves within the grace period).
        EXPECT_EQ(journal_text(closed_rows), closed_before);
    }
    // A category the timer does not hold changes nothing.
    debug::testing::reset();
    // By now the timer holds the category the last case moved it to, so gcat-research is one it
    // does not use.
    auto before = status();
    ASSERT_TRUE(call("delete_category", { { "id", "gcat-research" } }));
    EXPECT_EQ(status().category_id, before.category_id);
    EXPECT_TRUE(log_lines("timer: Task ").empty());
}

// The deletion does more than relabel the paused timer: the pause ends and recording starts again
// under the replacement, which is General Work as this test sets no default for W.
TEST_F(TimerCommands, DeletingTheCategoryOfAPausedTimerEndsThePause)
{
    ASSERT_TRUE(call("timer_start", { { "workspaceId", "W" }, { "categoryId", "gcat-meeting" } }));
    ASSERT_TRUE(call("timer_pause", json::object()));
    ASSERT_TRUE(call("delete_category", { { "id", "gcat-meeting" } }));
    auto now_status = status();
    EXPECT_FALSE(now_status.paused);
    EXPECT_TRUE(now_status.tracking);
    EXPECT_EQ(now_status.category_id, "gcat-general-work");
}

} // namespace
} // namespace tovelin::testing
