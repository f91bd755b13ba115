/*
 * Checks what starting a task does across the calendar, the timer and the window opener, and how
 * tracked seconds become a task's minutes. The fixture puts a real timer journal behind the
 * calendar's task time and replaces just the window opening, so a start runs through the real
 * category choice and timer. Tests insert cards and categories by SQL, issue commands through ok()
 * or call(), then read back the card's row, its log, the recorded windows and the timer status.
 * Times are offsets from START on the fixture's clock, which tests advance by hand.
 */
#include "calendar/calendar_task_time.h"
#include "calendar_fixture.h"
#include "sync/cloud_runtime.h"
#include "time/timer_commands.h"
#include "time/timer_manager.h"
#include "startup/upward.h"
#include "support/startup_objects.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using Rows = std::vector<std::string>;

    // The real timer on a journal of its own, and a window opener that only records (or fails).
    class CalendarTaskTime : public CalendarFixture {
    protected:
        void SetUp() override
        {
            CalendarFixture::SetUp();
            // The 64-character key matters beyond this line: ATimerThatCannotRecordFailsTheStart
            // opens the same file a second time and has to apply the same key.
            auto opened = time::timer::open_journal(*app, dir / "timer-journal.db", std::string(64, 'a'));
            ASSERT_TRUE(opened) << opened.error();
            app->states().manage(std::make_unique<time::timer::TimerManager>(std::move(opened->clock), std::move(opened->journal), sync::sync_kick(*app)), "TimerManager");
            // Start-up's task time, with a window opener that only records (or fails).
            real_task_time = std::make_unique<startup::TaskTimeOfApp>(*app);
            // The double forwards three calls to the real task time, which therefore has to be
            // created first; open_workspace is the one call answered here.
            auto& task_time = calendar_double(*app);
            task_time.on_timer_start = [this](std::string const& workspace, std::string const& category, calendar::OptText const& project) {
                return real_task_time->timer_start(workspace, category, project);
            };
            task_time.on_first_category_id = [this](sql::Connection& db, std::string const& workspace) { return real_task_time->first_category_id(db, workspace); };
            task_time.on_list_time_entries = [this](std::string const& workspace, std::int64_t from, std::int64_t to) {
                return real_task_time->list_time_entries(workspace, from, to);
            };
            // The workspace is recorded before the error is looked at, so a failing open also
            // shows up in opened(). Setting open_error makes each later open fail with that text.
            task_time.on_open_workspace = [this](std::string const& workspace) -> Result<void> {
                std::lock_guard lock(opened_mutex);
                opened_windows.push_back(workspace);
                if (open_error)
                    return fail(*open_error);
                return {};
            };
            // The columns the tests look up by name, "To do", "In progress" and "Done", are not
            // inserted here: they exist once create_project has run.
            project = ok("create_project", { { "input", { { "name", "Launch" }, { "workspaceId", "w1" } } } })["id"];
            exec("INSERT INTO categories (id, workspace_id, name) VALUES ('design', 'w1', 'Design')");
        }

        // Returns the id of the project's column with this name. Tests compare status ids, so the
        // expected value has to be looked up after the project exists.
        std::string column(std::string const& name)
        {
            return text("SELECT id FROM calendar_statuses WHERE project_id = '" + project + "' AND name = '" + name + "'");
        }
        // workspace and category are pasted in as raw SQL, so callers pass "'w1'" with its quotes
        // or plain "NULL". status is a bare id that gets its quotes here, and an empty one becomes
        // NULL, a card without a column. The id doubles as the title.
        void task(std::string const& id, std::string const& status, std::string const& workspace = "'w1'", std::string const& category = "'design'")
        {
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, status_id, category_id) VALUES ('" + id
                + "', 'local', " + workspace + ", 'task', '" + id + "', '" + project + "', " + (status.empty() ? "NULL" : "'" + status + "'") + ", "
                + category + ")");
        }
        // Ordering by rowid gives the lines in the order they were written, which timestamps could
        // not do for lines of the same second.
        Rows log_of(std::string const& id) { return rows("SELECT text FROM calendar_entry_log WHERE entry_id = '" + id + "' ORDER BY rowid"); }
        // Returns a copy made under the lock, so the caller can compare it without holding the
        // mutex the opener takes.
        Rows opened()
        {
            std::lock_guard lock(opened_mutex);
            return opened_windows;
        }
        time::timer::TimerStatus timer() { return time::timer::timer_status(app->state<time::timer::TimerManager>()); }
        // Writes a finished segment straight into the journal, without running the timer, so a
        // test can pick any start and length. Without an account the segment records none. A
        // failed ASSERT_TRUE leaves just this helper, not the calling test.
        void track(std::string const& category, std::int64_t start, std::int64_t seconds, std::optional<std::string> const& account = std::nullopt)
        {
            auto inner = time::timer::guard(app->state<time::timer::TimerManager>());
            ASSERT_TRUE(inner->journal.add_closed_segment("w1", category, start, seconds, std::nullopt, account, std::nullopt, "user-pause"));
        }
        // Asks through the command, so the role and category rules apply as they would for a page.
        // ok() is for calls expected to succeed; refusals go through call().
        std::int64_t minutes(std::string const& id) { return ok("task_actual_minutes", { { "entryId", id } }).get<std::int64_t>(); }

        std::unique_ptr<startup::TaskTimeOfApp> real_task_time;
        std::string project;
        std::mutex opened_mutex;
        Rows opened_windows;
        std::optional<std::string> open_error;
    };

    TEST_F(CalendarTaskTime, StartingATaskStampsMovesOpensAndStartsTheTimer)
    {
        task("t", column("To do"));
        // Moves the clock off START, so the stamps below can come only from start_task and not
        // from the card's creation.
        clock.advance(std::chrono::seconds(60));
        auto mark = event_mark();
        ok("start_task", { { "entryId", "t" } });
        auto now = std::to_string(START + 60);
        // rows() joins the columns with "|". One start writes the same second, START + 60, to both
        // stamps and moves the card from the first column to the next.
        EXPECT_EQ(rows("SELECT started_at_unix, updated_at, status_id FROM calendar_entries WHERE id = 't'"),
            (Rows { now + "|" + now + "|" + column("In progress") }));
        EXPECT_EQ(log_of("t"), (Rows { "Started", "Moved to In progress" }));
        EXPECT_EQ(opened(), (Rows { "w1" }));
        auto status = timer();
        EXPECT_TRUE(status.tracking);
        EXPECT_EQ(status.workspace_id, "w1");
        EXPECT_EQ(status.category_id, "design");
        EXPECT_EQ(status.project_id, project);
        auto events = events_since(mark);
        EXPECT_NE(std::ranges::find(events, "timer-status"), events.end());
        EXPECT_NE(std::ranges::find(events, "calendar-changed-w1"), events.end());

        // Again: the first start stays, no second "Started", the card stays, the timer runs on.
        clock.advance(std::chrono::seconds(60));
        ok("start_task", { { "entryId", "t" } });
        // The second start happens at START + 120: started_at_unix keeps START + 60 while
        // updated_at follows the clock.
        EXPECT_EQ(rows("SELECT started_at_unix, updated_at FROM calendar_entries WHERE id = 't'"), (Rows { now + "|" + std::to_string(START + 120) }));
        EXPECT_EQ(log_of("t"), (Rows { "Started", "Moved to In progress" }));
        EXPECT_EQ(opened(), (Rows { "w1", "w1" }));
    }

    TEST_F(CalendarTaskTime, OnlyACardWithoutColumnOrInTheFirstColumnMoves)
    {
        // A column that is neither first nor done, to show that a card already further along stays
        // where it is.
        auto review = ok("create_status", { { "projectId", project }, { "name", "Review" } })["id"].get<std::string>();
        task("loose", "");
        task("finished", column("Done"));
        task("reviewed", review);
        for (auto const& id : { "loose", "finished", "reviewed" })
            ok("start_task", { { "entryId", id } });
        // Ordered by id, so the rows come as finished, loose, reviewed, and not in the order the
        // cards were started.
        EXPECT_EQ(rows("SELECT id, status_id FROM calendar_entries ORDER BY id"),
            (Rows { "finished|" + column("Done"), "loose|" + column("In progress"), "reviewed|" + review }));
        EXPECT_EQ(log_of("finished"), (Rows { "Started" }));

        // A board with no column to move into leaves the card; the timer still starts.
        exec("DELETE FROM calendar_statuses WHERE name IN ('In progress', 'Review', 'Done')");
        task("alone", column("To do"));
        ok("start_task", { { "entryId", "alone" } });
        EXPECT_EQ(text("SELECT status_id FROM calendar_entries WHERE id = 'alone'"), column("To do"));
        EXPECT_EQ(log_of("alone"), (Rows { "Started" }));
        // Three starts in the loop and one for "alone": a card that stays in its column still gets
        // its workspace window opened.
        EXPECT_EQ(opened().size(), 4u);
    }

    TEST_F(CalendarTaskTime, TheCategoryComesFromTheTaskTheWorkspaceDefaultOrTheFirstCategory)
    {
        task("plain", "", "'w1'", "NULL");
        // The preference key ends in the workspace id, so this default applies to w1. The task
        // itself has no category, which is what lets the preference decide.
        exec("INSERT INTO account_prefs (key, value) VALUES ('default_task.w1', 'design')");
        ok("start_task", { { "entryId", "plain" } });
        EXPECT_EQ(timer().category_id, "design");
        exec("DELETE FROM account_prefs");
        ok("start_task", { { "entryId", "plain" } });
        // first_category_id reads through a connection the caller has already locked, so the guard
        // has to live until the comparison is done.
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        EXPECT_EQ(timer().category_id, calendar::of(*app).task_time().first_category_id(guard->connection(), "w1"));
        // Shows that the timer really switched. Were "design" also the first category, the check
        // above would pass even if the second start had changed nothing.
        EXPECT_NE(timer().category_id, std::optional<std::string>("design"));
    }

    TEST_F(CalendarTaskTime, RefusalsWriteNothingAndStartNoTimer)
    {
        task("personal", column("To do"), "NULL");
        task("nocat", column("To do"), "'w2'", "NULL");
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title) VALUES ('ev', 'local', 'w1', 'event', 'E')");
        // Categories without a workspace would otherwise serve w2 as well. Marking them deleted
        // leaves w2 with nothing to track against, while "design" still belongs to w1.
        exec("UPDATE categories SET deleted_at = 'x' WHERE workspace_id IS NULL");
        std::pair<char const*, char const*> const cases[] = {
            { "ghost", "Task not found" },
            { "ev", "Task not found" },
            { "personal", "This task isn't in a workspace, so it can't track time." },
            { "nocat", "This workspace has no categories to track against." },
        };
        for (auto [id, message] : cases)
            EXPECT_EQ(call("start_task", { { "entryId", id } }).text, message) << id;
        // Checked after all four refusals: one stamp, log line, window or running timer left by
        // any of them fails the test.
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries WHERE started_at_unix IS NOT NULL"), "0");
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entry_log"), "0");
        EXPECT_TRUE(opened().empty());
        EXPECT_FALSE(timer().tracking);
    }

    TEST_F(CalendarTaskTime, AnAppWithoutTheServicesAnswersNotImplementedAndOpensNothing)
    {
        task("t", column("To do"));
        TempDir other_dir;
        // other_dir is declared first so that it is destroyed after the App that keeps its files
        // there.
        App other(shell, other_dir.path(), 1, &clock);
        ::tovelin::testing::add_startup_objects(other);
        add_calendar(other); // its task time has no window opener and no timer
        auto refused = calendar::start_task(other, "t");
        ASSERT_FALSE(refused);
        // The other App has no database either, which start_task finds before it reaches the
        // task time its calendar was given.
        EXPECT_EQ(refused.error(), "database is not open");
        EXPECT_EQ(calendar::of(other).task_time().open_workspace("w1").error(), "not implemented: open_workspace");
        EXPECT_TRUE(opened().empty()) << "the opener installed into the first App is not called";
        EXPECT_TRUE(log_of("t").empty());
    }

    TEST_F(CalendarTaskTime, AWindowThatCannotOpenKeepsTheTimerStoppedAndAnnouncesNothing)
    {
        task("t", column("To do"));
        // Set before the start, so the opener fails at its first call.
        open_error = "open workspace failed";
        auto mark = event_mark();
        EXPECT_EQ(call("start_task", { { "entryId", "t" } }).text, "open workspace failed");
        EXPECT_TRUE(events_since(mark).empty());
        EXPECT_FALSE(timer().tracking);
        // The stamp and the move are written before the window is opened, and a failed open does
        // not take them back. The log therefore has both lines although no timer runs and no event
        // was sent.
        EXPECT_EQ(log_of("t"), (Rows { "Started", "Moved to In progress" }));
    }

    TEST_F(CalendarTaskTime, ATimerThatCannotRecordFailsTheStart)
    {
        task("t", column("To do"));
        // The journal refuses every new entry, as a full disk would.
        auto journal = sql::Connection::open(dir / "timer-journal.db");
        ASSERT_TRUE(journal) << journal.error();
        ASSERT_TRUE(apply_key(*journal, std::string(64, 'a')));
        // The trigger is stored in the journal file itself, so it also applies to the timer's own
        // connection, which stays open. ABORT makes the insert fail with this text, which the
        // answer below has to carry.
        ASSERT_TRUE(journal->exec("CREATE TRIGGER refuse_entries BEFORE INSERT ON time_segments BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
        auto answer = call("start_task", { { "entryId", "t" } });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "the timer could not start: disk is full");
        EXPECT_FALSE(timer().tracking);
    }

    TEST_F(CalendarTaskTime, TrackedMinutesCountTheTasksOwnCategoryFromItsStart)
    {
        task("t", "");
        exec(fmt::format("UPDATE calendar_entries SET started_at_unix = {} WHERE id = 't'", START - 3600));
        // A started task with nothing tracked gives zero, not an error.
        EXPECT_EQ(minutes("t"), 0);
        track("design", START - 3000, 59);
        EXPECT_EQ(minutes("t"), 0);
        track("design", START - 2000, 60);
        // Seconds are summed first and divided afterwards: 59 + 60 = 119, which gives 1. Rounding
        // each segment by itself would also give 1 here, but 239 seconds below tell the two apart.
        EXPECT_EQ(minutes("t"), 1) << "119 seconds are one whole minute";
        track("other", START - 1000, 600);
        // A segment counts by the second it began. This one runs until START - 700, well past the
        // task's start, yet adds nothing.
        track("design", START - 3700, 3000); // began before the task's start
        EXPECT_EQ(minutes("t"), 1);

        // Completed: up to and including its completion second.
        exec(fmt::format("UPDATE calendar_entries SET completed_at = {} WHERE id = 't'", START - 500));
        track("design", START - 500, 120);
        track("design", START - 499, 600);
        // The segment beginning exactly at completion counts in full, though it ends 120 seconds
        // later: 119 + 120 = 239 seconds, or 3 minutes. The one beginning a second later is left
        // out; with it the sum would be 839 seconds, or 13 minutes.
        EXPECT_EQ(minutes("t"), 3);

        task("nocat", "", "'w1'", "NULL");
        exec(fmt::format("UPDATE calendar_entries SET started_at_unix = {} WHERE id = 'nocat'", START - 3600));
        // Without a category of its own the task matches no segment, although w1 has plenty of
        // tracked time after its start.
        EXPECT_EQ(minutes("nocat"), 0);
        EXPECT_EQ(call("task_actual_minutes", { { "entryId", "ghost" } }).text, "Query returned no rows");
    }

    TEST_F(CalendarTaskTime, AMemberWhoIsNotAnAdminCountsOnlyTheirOwnTime)
    {
        task("t", "");
        exec(fmt::format("UPDATE calendar_entries SET started_at_unix = {} WHERE id = 't'", START - 3600));
        track("design", START - 3000, 120, "A");
        track("design", START - 2000, 600, "B");
        track("design", START - 1000, 600);
        // Before anyone signs in, all segments count: 120 + 600 + 600 = 1320 seconds, or 22
        // minutes.
        EXPECT_EQ(minutes("t"), 22);
        sign_in("A");
        sync::set_member_roles(*app, { { "w1", "member" } });
        // Their own 2 minutes and the 10 that record no account; never B's.
        EXPECT_EQ(minutes("t"), 12);
        // Only the role changes, not the account or the journal, so the return to 22 minutes comes
        // from the admin role alone.
        sync::set_member_roles(*app, { { "w1", "admin" } });
        EXPECT_EQ(minutes("t"), 22);
    }

} // namespace
} // namespace tovelin::testing
