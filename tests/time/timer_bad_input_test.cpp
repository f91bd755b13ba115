#include "time_fixture.h"

#include "support/command_call.h"
#include "support/log_lines.h"
#include "tabs/tabs_module.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using TimerClockJumps = TimeFixture;

TEST_F(TimerClockJumps, AJumpForwardRecordsOnlyTheMonotonicTimeAndNoEntryOverlapsAnother)
{
    // Each case records in A, then moves the clocks while A runs, then focuses B, then records
    // 20 s in B and goes home. Wall times are relative to the moment A opened.
    struct Case {
        char const* name;
        std::chrono::seconds wall_jump;    // the wall clock alone (the system clock was changed)
        std::chrono::seconds asleep;       // both clocks (the machine slept)
        std::chrono::seconds corrected;    // the wall clock set back after B opened
        std::string a_row;                 // reason/duration of A
        std::int64_t b_start;              // B's start, relative
        std::int64_t recorded;             // every entry's seconds together
    };
    Case const cases[] = {
        // The wall clock jumps 3 h ahead: A keeps its start and its 30 + 20 s; B starts at the new time.
        { "wall clock 3 h ahead", 3h, 0s, 0s, "workspace-switch/50", 3 * 3600 + 50, 70 },
        // A suspend of 3 h: A is closed at the time before it, the 3 h are not recorded.
        { "asleep for 3 h", 0s, 3h, 0s, "system-gap/30", 3 * 3600 + 50, 50 },
        // The jump is corrected while B runs: the next entry starts after B, not inside it.
        { "wall clock 3 h ahead, then corrected", 3h, 0s, 3h, "workspace-switch/50", 3 * 3600 + 50, 90 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        time::timer::on_sign_out(*app);
        (void)journal_text("DELETE FROM time_segments");
        auto base = now();
        time::timer::on_workspace_focus(*app, "A");
        advance(30s);
        ASSERT_TRUE(status().tracking);
        clock.set_wall(clock.wall_now() + c.wall_jump);
        advance(c.asleep);
        advance(20s);
        time::timer::on_workspace_focus(*app, "B");
        EXPECT_EQ(journal_text("SELECT close_reason || '/' || duration_seconds FROM time_segments WHERE workspace_id = 'A'"), c.a_row);
        EXPECT_EQ(journal_text("SELECT started_at_unix FROM time_segments WHERE workspace_id = 'A'"), std::to_string(base));
        EXPECT_EQ(journal_text("SELECT started_at_unix FROM time_segments WHERE workspace_id = 'B'"), std::to_string(base + c.b_start));
        advance(20s);
        clock.set_wall(clock.wall_now() - c.corrected);
        auto const said = log_lines("timer: the wall clock was set back").size();
        if (c.corrected > 0s) {
            time::timer::on_workspace_focus(*app, "C"); // B closes; C opens while the wall clock reads before B's end
            advance(20s);
        }
        // Only a start moved past the clock's reading is reported, once.
        EXPECT_EQ(log_lines("timer: the wall clock was set back").size(), said + (c.corrected > 0s ? 1 : 0));
        time::timer::on_home_focus(*app);

        EXPECT_EQ(journal_text("SELECT SUM(duration_seconds) FROM time_segments"), std::to_string(c.recorded));
        EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments WHERE closed = 0 OR duration_seconds < 0"), "0");
        EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments x JOIN time_segments y ON x.id < y.id "
                               "WHERE x.started_at_unix < y.started_at_unix + y.duration_seconds "
                               "AND y.started_at_unix < x.started_at_unix + x.duration_seconds"),
            "0");
        EXPECT_FALSE(status().tracking);
    }
}

// A workspace is deleted for good while the timer records in it: its window closes first, which
// closes the entry with its time; the entry stays in the journal (it is time worked and still to
// be uploaded) and nothing records into the deleted workspace afterwards.
class TimerWorkspaceDeleted : public TimeFixture {
protected:
    void SetUp() override
    {
        TimeFixture::SetUp();
        windows::register_window_commands(app->commands());
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        wire_window_layer(*app);
    }

    void add_modules(App& made) override
    {
        tabs::add_schema_steps(made.schema());
        tabs::register_module(made.commands());
    }

    void TearDown() override
    {
        TimeFixture::TearDown();
    }
};

TEST_F(TimerWorkspaceDeleted, TheRunningEntryIsClosedWithItsTimeOnceAndKept)
{
    exec("INSERT INTO workspaces (id, name, homepage_url) VALUES ('ws-1', 'Acme', 'https://home.example/')");
    auto opened = call_command(*app, shell, "open_workspace", { { "id", "ws-1" } }, 20s);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(shell.has_window("ws_ws_1"));
    (void)shell.fire_window_event({ shell::WindowEventKind::Focused, "ws_ws_1", {} });
    ASSERT_TRUE(status().tracking);
    ASSERT_EQ(status().workspace_id, "ws-1");
    advance(40s);
    (void)status(); // a tick: 40 s written
    advance(5s);
    sync::sync_kick(*app).pending.store(false);

    auto deleted = call_command(*app, shell, "delete_workspace_permanently", { { "id", "ws-1" } }, 20s);
    ASSERT_TRUE(deleted) << deleted.error();
    ASSERT_TRUE(shell.run_until([&] { return !shell.has_window("ws_ws_1"); }, 20s));
    shell.run_until_idle();

    EXPECT_EQ(cell("SELECT COUNT(*) FROM workspaces WHERE id = 'ws-1'"), "0");
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM time_segments"), "1");
    EXPECT_EQ(journal_text("SELECT workspace_id || '/' || closed || '/' || close_reason || '/' || duration_seconds || '/' || synced "
                           "FROM time_segments"),
        "ws-1/1/window-close/45/0");
    EXPECT_TRUE(sync::sync_kick(*app).pending.load()); // the closed entry goes up soon
    EXPECT_EQ(journal_text("SELECT COUNT(*) FROM deleted_segments"), "0");

    // Time passing afterwards reaches no entry; the figure of the day still counts the 45 s once.
    advance(60s);
    auto after = status();
    EXPECT_FALSE(after.tracking);
    EXPECT_EQ(after.today_seconds, 45);
    EXPECT_EQ(journal_text("SELECT COUNT(*) || '/' || SUM(duration_seconds) FROM time_segments"), "1/45");
}

} // namespace
} // namespace tovelin::testing
