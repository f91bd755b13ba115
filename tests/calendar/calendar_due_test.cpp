/*
 * Tests which calendar entries count as due, what a scanner pass announces, and how log notes are
 * stored and reported. The fixture inserts entries straight into the database, so a test can
 * combine columns freely, then reads them back through commands or lets a pass run over them.
 * Passes are driven by the simulated clock or called directly, and they report through shell
 * events, notifications and the notified_at column. START is the current time, 2027-01-15 08:00Z
 * or 09:00 in Berlin, and the limits are computed from it.
 */
#include "calendar/calendar_due.h"
#include "calendar/calendar_people.h"
#include "calendar_fixture.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CalendarDue : public CalendarFixture {
    protected:
        // The id doubles as the title, which is why the notification texts below contain ids.
        // Columns and values are parallel comma lists pasted in as SQL, so text values must bring
        // their own quotes. The workspace is pasted raw too: the default carries quotes, and
        // "NULL" makes a personal entry.
        void add(std::string const& id, std::string const& type, std::string const& columns, std::string const& values, char const* workspace = "'w1'")
        {
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title{}) VALUES ('{}', 'local', {}, '{}', '{}'{})",
                columns.empty() ? "" : ", " + columns, id, workspace, type, id, values.empty() ? "" : ", " + values));
        }
        std::vector<std::string> due_ids(Json args = Json::object())
        {
            std::vector<std::string> out;
            for (auto const& e : ok("list_due_entries", args))
                out.push_back(e["id"]);
            return out;
        }
    };

    TEST_F(CalendarDue, TheDueWindowCountsSevenDaysBackAndSkipsEvents)
    {
        // 604800 is seven days in seconds. An entry due exactly that long ago is in, one second
        // older is out, and one second ahead is not due yet.
        add("now", "task", "due_unix", std::to_string(START));
        add("week", "task", "due_unix", std::to_string(START - 604800));
        add("older", "task", "due_unix", std::to_string(START - 604801));
        add("future", "task", "due_unix", std::to_string(START + 1));
        add("event", "event", "due_unix", std::to_string(START));
        // With no due time, the reminder is judged by its end time, here ten seconds ago.
        add("endonly", "reminder", "end_unix", std::to_string(START - 10));
        add("done", "task", "due_unix, completed_at", fmt::format("{}, 1", START));
        // Planned days are compared as whole dates with 2027-01-15: yesterday and the 8th are in,
        // today and the 7th are out. A planned day makes these tasks due, but not the reminder.
        add("yesterday", "task", "planned_date", "'2027-01-14'");
        add("today", "task", "planned_date", "'2027-01-15'");
        add("seven", "task", "planned_date", "'2027-01-08'");
        add("eight", "task", "planned_date", "'2027-01-07'");
        add("reminderplanned", "reminder", "planned_date", "'2027-01-14'");
        add("personal", "task", "due_unix", std::to_string(START - 5), "NULL");
        auto ids = due_ids({ { "workspaceId", "w1" } });
        std::ranges::sort(ids);
        EXPECT_EQ(ids, (std::vector<std::string> { "endonly", "now", "seven", "week", "yesterday" }));
        // Without a workspace filter the personal entry joins the five from w1.
        EXPECT_EQ(due_ids().size(), 6u);
        auto counts = ok("calendar_due_counts", Json::object());
        std::map<std::string, std::int64_t> by;
        // Personal entries are counted under a null workspaceId, which cannot be a string key, so
        // they are filed under the word "null".
        for (auto const& c : counts)
            by[c["workspaceId"].is_null() ? "null" : c["workspaceId"].get<std::string>()] = c["count"];
        EXPECT_EQ(by, (std::map<std::string, std::int64_t> { { "null", 1 }, { "w1", 5 } }));
    }

    TEST_F(CalendarDue, ThePassAnnouncesOnceAndRunsTheHousekeeping)
    {
        int checks = 0, sweeps = 0;
        calendar_double(*app).on_check_overdue = [&] { ++checks; };
        calendar_double(*app).on_sweep_idle_tabs = [&] { ++sweeps; };
        // The reminder moment is START + 600 - 15 * 60 = START - 300, already past, so the event
        // is announced before it begins.
        add("soon", "event", "start_unix, remind_offset_minutes", fmt::format("{}, 15", START + 600));
        // Two hours late is too old: no notification goes out and notified_at stays null, while
        // the entry thirty minutes late below is announced.
        add("late", "reminder", "start_unix", std::to_string(START - 7200));
        add("recent", "task", "due_unix", std::to_string(START - 1800), "NULL");
        calendar::spawn_due_scanner(*app);
        auto mark = event_mark();
        clock.advance(std::chrono::seconds(30));
        ASSERT_TRUE(app->scheduler().wait_idle());
        EXPECT_TRUE(shell.run_until([&] { return shell.events().size() > mark + 1; }, std::chrono::seconds(10)));
        auto events = events_since(mark);
        // "recent" is personal and adds no workspace event; "soon" accounts for the one named
        // after w1.
        EXPECT_EQ(events, (std::vector<std::string> { "calendar-due", "calendar-due-w1" }));
        Json payload;
        for (auto const& event : shell.events())
            if (event.name == "calendar-due")
                payload = Json::parse(event.payload);
        ASSERT_EQ(payload.size(), 2u);
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(sweeps, 1);
        EXPECT_EQ(rows("SELECT id FROM calendar_entries WHERE notified_at IS NOT NULL ORDER BY id"), (std::vector<std::string> { "recent", "soon" }));
        auto notes = shell.notifications();
        std::vector<std::string> seen;
        for (auto const& n : notes)
            seen.push_back(n.title + ": " + n.body);
        std::ranges::sort(seen);
        // Times are shown in Berlin: START - 1800 is 07:30Z, so 08:30, and START + 600 is 08:10Z,
        // so 09:10.
        EXPECT_EQ(seen, (std::vector<std::string> { "Task due: recent \u00b7 08:30", "Upcoming event: soon \u00b7 09:10" }));
        // The next pass finds nothing new, emits nothing, and still does the housekeeping.
        mark = event_mark();
        clock.advance(std::chrono::seconds(30));
        ASSERT_TRUE(app->scheduler().wait_idle());
        EXPECT_TRUE(events_since(mark).empty());
        EXPECT_EQ(checks, 2);
        EXPECT_EQ(sweeps, 2);
    }

    TEST_F(CalendarDue, APoisonedLockSkipsThePassAndItsHousekeeping)
    {
        int sweeps = 0;
        calendar_double(*app).on_sweep_idle_tabs = [&] { ++sweeps; };
        // A pass that cannot get the lock returns false and ends before the idle-tab sweep.
        poison();
        EXPECT_FALSE(calendar::run_due_pass(*app));
        EXPECT_EQ(sweeps, 0);
        EXPECT_EQ(call("list_due_entries", Json::object()).text, "poisoned lock: another task failed inside");
    }

    TEST_F(CalendarDue, AHookRunsOnlyOnThePassesOfTheAppItWasInstalledInto)
    {
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        // The tables are created while the connection is still held here; further down it is moved
        // into the state of the second app.
        ASSERT_TRUE(init_all_tables(app->schema(), *connection));
        TempDir other_dir;
        // The second app shares the shell and the clock but has its own directory, database and
        // calendar objects, so a hook that leaked between apps would show up in the sweep count.
        App other(shell, other_dir.path(), 1, &clock);
        ::tovelin::testing::add_startup_objects(other);
        other.states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(other);
        tovelin::testing::add_tabs_and_workspaces(other);
        add_calendar(other);
        int sweeps = 0;
        calendar_double(*app).on_sweep_idle_tabs = [&] { ++sweeps; };
        EXPECT_TRUE(calendar::run_due_pass(other));
        EXPECT_EQ(sweeps, 0);
        EXPECT_TRUE(calendar::run_due_pass(*app));
        EXPECT_EQ(sweeps, 1);
    }

    TEST_F(CalendarDue, EntryLogNotesNewestFirst)
    {
        exec("INSERT INTO sync_state (key, value) VALUES ('account_id', 'A')");
        add("e", "task", "", "");
        auto mark = event_mark();
        ok("add_entry_log", { { "entryId", "e" }, { "text", "  hi \n" } });
        EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed", "calendar-changed-w1" }));
        EXPECT_EQ(call("add_entry_log", { { "entryId", "e" }, { "text", " \t\n" } }).text, "Note is empty");
        // Both rows share at_unix 5, far older than the note. "b" is inserted before "a" but
        // listed after it, so ties do not follow insertion order.
        exec("INSERT INTO calendar_entry_log (id, user_id, entry_id, at_unix, kind, text) VALUES ('b', 'local', 'e', 5, 'auto', 'x'), ('a', 'local', 'e', 5, 'auto', 'y')");
        auto lines = ok("list_entry_log", { { "entryId", "e" } });
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0]["text"], "hi");
        EXPECT_EQ(lines[0]["kind"], "note");
        EXPECT_EQ(lines[0]["author"], "A");
        EXPECT_EQ(lines[1]["id"], "a");
        EXPECT_EQ(lines[2]["id"], "b");
        // The note takes its workspace from the entry. The second column is a comparison, so 1
        // means that updated_at equals at_unix.
        EXPECT_EQ(rows("SELECT workspace_id, updated_at = at_unix FROM calendar_entry_log WHERE kind = 'note'"), (std::vector<std::string> { "w1|1" }));
        mark = event_mark();
        // A note for an unknown entry is accepted, but there is no workspace to name, so just the
        // general event goes out.
        ok("add_entry_log", { { "entryId", "ghost" }, { "text", "x" } });
        EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed" }));
        EXPECT_EQ(ok("list_entry_log", { { "entryId", "none" } }), Json::array());
    }

    TEST_F(CalendarDue, ANoteTheDatabaseRefusesIsReportedAndNotAnnounced)
    {
        add("e", "task", "", "");
        // RAISE(ABORT) makes SQLite fail the insert with this text, so the error comes from the
        // write itself and not from checking the input.
        exec("CREATE TRIGGER refuse_notes BEFORE INSERT ON calendar_entry_log BEGIN SELECT RAISE(ABORT, 'the disk said no'); END");
        auto mark = event_mark();

        auto answer = call("add_entry_log", { { "entryId", "e" }, { "text", "hi" } });

        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.text.find("the disk said no"), std::string::npos) << answer.text;
        EXPECT_TRUE(events_since(mark).empty());
        EXPECT_EQ(ok("list_entry_log", { { "entryId", "e" } }), Json::array());
    }

} // namespace
} // namespace tovelin::testing
