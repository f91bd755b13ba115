/*
 * Checks the day-planning commands: moving and deferring entries, the morning lists and the
 * evening summary. The tests insert task rows directly with SQL, run a command by name, and
 * compare the table, the returned lists and the announced events. The day is handed to the list
 * commands as an argument, so what counts as late or due follows from the seeded dates. The last
 * two tests break the lock and the table on purpose to show that a failed command announces
 * nothing.
 */
#include "calendar_fixture.h"

#include <algorithm>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CalendarPlanner : public CalendarFixture {
    protected:
        // Dates in these tests are placed around this day: earlier ones are rolled over, the same
        // day is due, later ones are backlog.
        static constexpr char const* TODAY = "2027-01-15";

        // A task row; `more` names further columns and their SQL values.
        void task(std::string const& id, std::string const& workspace, std::string const& more_columns = "", std::string const& more_values = "")
        {
            // Values are spliced in as raw SQL, so a text value brings its own quotes, as in
            // task("late", "w1", "planned_date", "'2027-01-14'"). An empty workspace becomes NULL,
            // which stands for the Personal calendar, and the id doubles as the title.
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title{}) VALUES ('{}', 'local', {}, 'task', '{}'{})",
                more_columns.empty() ? "" : ", " + more_columns, id, workspace.empty() ? "NULL" : "'" + workspace + "'", id,
                more_values.empty() ? "" : ", " + more_values));
        }

        // Keeps the order of the list, so a comparison with the result also checks the ranking.
        static std::vector<std::string> ids(Json const& list)
        {
            std::vector<std::string> out;
            for (auto const& entry : list)
                out.push_back(entry["id"]);
            return out;
        }

        // A null workspace asks for the tasks of all workspaces together.
        Json candidates(Json workspace = nullptr) { return ok("planner_candidates", { { "workspaceId", workspace }, { "today", TODAY } }); }
        // Takes the day twice: `today` is compared with planned dates, while the start in Unix
        // seconds bounds the completion times.
        Json summary(std::int64_t day_start, Json workspace = nullptr)
        {
            return ok("shutdown_summary", { { "workspaceId", workspace }, { "today", TODAY }, { "dayStartUnix", day_start } });
        }
    };

    TEST_F(CalendarPlanner, MoveEntrySetsWhatIsGivenAndKeepsTheRest)
    {
        // Every column that a move can set gets a value of its own, so a field that is overwritten
        // or swapped by mistake shows up in the row.
        task("t", "w1", "planned_date, start_unix, end_unix, status_id, sort_order, today_bite_minutes, updated_at",
            "'2027-01-10', 100, 200, 's1', 1.5, 30, 5");
        auto mark = event_mark();
        // With just an id nothing is moved, yet updated_at goes from 5 to the fixture clock's
        // START and the change is announced.
        EXPECT_TRUE(ok("move_entry", { { "id", "t" } }).is_null());
        EXPECT_EQ(rows("SELECT planned_date, start_unix, end_unix, status_id, sort_order, today_bite_minutes, updated_at FROM calendar_entries"),
            (std::vector<std::string> { fmt::format("2027-01-10|100|200|s1|1.5|30|{}", START) }));
        EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed", "calendar-changed-w1" }));

        // Nulls never clear a column; every given field is stored as it is, and a day that is none is refused by name.
        ok("move_entry", { { "id", "t" }, { "plannedDate", nullptr }, { "startUnix", 300 }, { "endUnix", 400 }, { "statusId", "s2" },
                             { "sortOrder", 0.25 }, { "todayBiteMinutes", 45 } });
        // The row read afterwards still holds 2027-01-10, together with the five values of the
        // call before. The refusal therefore wrote nothing, and the null in that earlier call did
        // not clear the date.
        auto not_a_day = call("move_entry", { { "id", "t" }, { "plannedDate", "not a date" } });
        EXPECT_FALSE(not_a_day.ok);
        EXPECT_EQ(not_a_day.text, "Planned date is not a date (YYYY-MM-DD)");
        EXPECT_EQ(rows("SELECT planned_date, start_unix, end_unix, status_id, sort_order, today_bite_minutes FROM calendar_entries"),
            (std::vector<std::string> { "2027-01-10|300|400|s2|0.25|45" }));

        // No such row: nothing changes, the change is still announced without a workspace.
        mark = event_mark();
        EXPECT_TRUE(ok("move_entry", { { "id", "missing" }, { "plannedDate", TODAY } }).is_null());
        EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed" }));
    }

    TEST_F(CalendarPlanner, MovingOneOccurrenceWritesOnlyItsOverride)
    {
        // A daily series at 09:00 Berlin; its second occurrence was renamed and cancelled.
        task("s", "w1", "start_unix, end_unix, recurrence_rule, tz, updated_at",
            fmt::format("{}, {}, 'FREQ=DAILY;COUNT=5', 'Europe/Berlin', 7", utc(2027, 1, 4, 8), utc(2027, 1, 4, 9)));
        // In January 08:00 UTC is 09:00 in Berlin. The series starts on 4 January, so its second
        // and third occurrences fall on the 5th and 6th.
        auto second = utc(2027, 1, 5, 8);
        auto third = utc(2027, 1, 6, 8);
        // An override is found by its master and the start the rule gives the occurrence. That key
        // stays the same when the occurrence is moved, which is why the checks below keep asking
        // for `second` and `third` even after a new start is set.
        exec(fmt::format("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, category_id) "
                         "VALUES ('o', 's', {}, 'cancelled', 'Renamed', 'c1')",
            second));

        // Only a planned date: the occurrence comes back where it was, with its edits.
        ok("move_entry", { { "id", "s" }, { "occurrenceUnix", second }, { "plannedDate", "2027-02-01" }, { "sortOrder", 9 }, { "todayBiteMinutes", 5 } });
        // The action turns from cancelled to modified while title and category stay. The block
        // remains NULL, meaning the time given by the rule. Planned date, sort order and minutes
        // for today have no place in an override and are dropped.
        EXPECT_EQ(rows(fmt::format("SELECT action, title, category_id, start_unix, end_unix, status_id FROM calendar_overrides WHERE occurrence_unix = {}", second)),
            (std::vector<std::string> { "modified|Renamed|c1|<null>|<null>|<null>" }));

        // A new block and column for another occurrence; a fresh override holds only those.
        ok("move_entry", { { "id", "s" }, { "occurrenceUnix", third }, { "startUnix", third + 7200 }, { "endUnix", third + 9000 }, { "statusId", "doing" } });
        // No title was given, so it stays NULL in the new override instead of being copied from
        // the series.
        EXPECT_EQ(rows(fmt::format("SELECT action, title, start_unix, end_unix, status_id FROM calendar_overrides WHERE occurrence_unix = {}", third)),
            (std::vector<std::string> { fmt::format("modified|<null>|{}|{}|doing", third + 7200, third + 9000) }));
        // The edited occurrence keeps its title when it is moved.
        ok("move_entry", { { "id", "s" }, { "occurrenceUnix", second }, { "startUnix", second + 3600 }, { "endUnix", second + 5400 } });
        // The start goes one hour later and the earlier rename survives, so the existing override
        // is updated, not replaced.
        EXPECT_EQ(rows(fmt::format("SELECT title, start_unix FROM calendar_overrides WHERE occurrence_unix = {}", second)),
            (std::vector<std::string> { fmt::format("Renamed|{}", second + 3600) }));

        // The series row keeps its old updated_at of 7 and the values it had after the insert.
        // Writing any of the three moves to it would have shifted every occurrence.
        EXPECT_EQ(rows("SELECT planned_date, sort_order, today_bite_minutes, updated_at FROM calendar_entries WHERE id = 's'"),
            (std::vector<std::string> { "<null>|0.0|<null>|7" }));
        // Three moves of two occurrences leave two rows: the second move of the renamed occurrence
        // reused its override.
        EXPECT_EQ(rows("SELECT COUNT(*) FROM calendar_overrides"), (std::vector<std::string> { "2" }));
        // The listing shows the moved occurrence at its new time.
        auto listed = list("w1", utc(2027, 1, 6), utc(2027, 1, 7));
        // The window covers 6 January. A single hit means that the occurrence is not listed a
        // second time at its original 08:00 UTC; it appears at 10:00 UTC, 7200 seconds later.
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        EXPECT_EQ(listed[0]["startUnix"], third + 7200);
    }

    TEST_F(CalendarPlanner, DeferReplansCountsAndConsumesMinutes)
    {
        // The stored values are SQL text so that NULL can be written as such; the minutes to
        // consume are JSON because they are passed as an argument and may be null.
        struct Case {
            char const* estimate;
            char const* done;
            Json consume;
            char const* first;
            std::string expected; // done_minutes|defer_count|first_planned_date
        };
        // Minutes are added to those done: 45 + 30 would be 75 and stops at the estimate of 60, 10
        // + 20 gives 30 under an estimate of 100, and without an estimate nothing caps the 25.
        // Zero, negative and null minutes add nothing, and in the null case done_minutes stays
        // NULL instead of becoming 0. An empty first planned date takes the new date, while an
        // existing one is kept.
        std::vector<Case> cases {
            { "60", "45", 30, "NULL", "60|3|2027-01-20" }, // capped at the estimate
            { "NULL", "NULL", 25, "NULL", "25|3|2027-01-20" },
            { "100", "10", 20, "'2027-01-01'", "30|3|2027-01-01" },
            { "60", "45", 0, "NULL", "45|3|2027-01-20" },
            { "60", "45", -5, "NULL", "45|3|2027-01-20" },
            { "60", "NULL", nullptr, "NULL", "<null>|3|2027-01-20" },
        };
        for (auto const& c : cases) {
            // Each case reuses the id 't', and the queries below have no WHERE, so the table must
            // hold just this one row.
            exec("DELETE FROM calendar_entries");
            // The count starts at 2, hence the 3 expected in every case, including those that
            // consume no minutes.
            task("t", "w1", "estimate_minutes, done_minutes, first_planned_date, defer_count, planned_date, start_unix, end_unix, today_bite_minutes, priority",
                fmt::format("{}, {}, {}, 2, '2027-01-15', 100, 200, 15, 2", c.estimate, c.done, c.first));
            auto mark = event_mark();
            EXPECT_TRUE(ok("defer_entry", { { "id", "t" }, { "toDate", "2027-01-20" }, { "consumeMinutes", c.consume } }).is_null());
            EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed", "calendar-changed-w1" }));
            EXPECT_EQ(rows("SELECT done_minutes, defer_count, first_planned_date FROM calendar_entries"), (std::vector<std::string> { c.expected }))
                << c.consume.dump();
            // The time block is cleared because it belonged to the old day. The minutes set for
            // today and the priority stay.
            EXPECT_EQ(rows("SELECT planned_date, start_unix, end_unix, today_bite_minutes, priority, updated_at FROM calendar_entries"),
                (std::vector<std::string> { fmt::format("2027-01-20|<null>|<null>|15|2|{}", START) }));
        }
    }

    TEST_F(CalendarPlanner, TheFourListsOfTheMorning)
    {
        // A child workspace, there to show that asking for w1 does not take in the workspaces
        // below it.
        exec("INSERT INTO workspaces (id, name, parent_id) VALUES ('w1child', 'Child', 'w1')");
        task("late", "w1", "planned_date, sort_order", "'2027-01-14', 2");
        task("later", "w1", "planned_date, sort_order", "'2027-01-10', 5");
        task("today2", "w1", "planned_date, sort_order", "'2027-01-15', 2");
        task("today1", "w1", "planned_date, sort_order", "'2027-01-15', 1");
        // Started and in a project, but also planned for today: it belongs to dueToday and is left
        // out of inFlight.
        task("startedToday", "w1", "planned_date, sort_order, project_id, started_at_unix", "'2027-01-15', 3, 'p', 50");
        task("future", "w1", "planned_date", "'2027-02-01'");
        task("unplanned", "w1");
        task("startedOld", "w1", "planned_date, project_id, started_at_unix", "'2027-01-01', 'p', 40");
        task("startedLoose", "w1", "project_id, started_at_unix", "'p', 30");
        // Without a project a started task does not count as in flight; it stays in the backlog.
        task("startedNoProject", "w1", "started_at_unix", "20");
        // A completed task, a recurring one and an event, all planned for today: none of the four
        // lists may show them.
        task("done", "w1", "planned_date, completed_at", "'2027-01-15', 10");
        task("series", "w1", "planned_date, recurrence_rule, start_unix", fmt::format("'2027-01-15', 'FREQ=DAILY', {}", START));
        task("sub", "w1child", "planned_date", "'2027-01-15'");
        task("personal", "", "planned_date", "'2027-01-15'");
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, planned_date) VALUES ('meeting', 'local', 'w1', 'event', 'M', '2027-01-15')");

        auto lists = candidates("w1");
        // The planned date decides before the sort order: 'later' from the 10th comes ahead of
        // 'late' from the 14th although its sort order is 5 against 2.
        EXPECT_EQ(ids(lists["rolledOver"]), (std::vector<std::string> { "startedOld", "later", "late" }));
        EXPECT_EQ(ids(lists["dueToday"]), (std::vector<std::string> { "today1", "today2", "startedToday" }));
        // The four tasks tie on priority and deferrals, so the test sorts the ids and checks
        // membership alone. A task planned for a later day is backlog too.
        auto backlog = ids(lists["backlog"]);
        std::ranges::sort(backlog);
        EXPECT_EQ(backlog, (std::vector<std::string> { "future", "startedLoose", "startedNoProject", "unplanned" }));
        // The lists may overlap: startedLoose is also in the backlog and startedOld also rolled
        // over. Their order follows the start times, 30 before 40.
        EXPECT_EQ(ids(lists["inFlight"]), (std::vector<std::string> { "startedLoose", "startedOld" }));

        // Without a workspace every workspace and the Personal calendar count.
        auto all = candidates();
        // Now the child workspace and the task without a workspace join in. Sort orders from
        // different workspaces are not meant to be compared here, so the ids are sorted first.
        auto due_all = ids(all["dueToday"]);
        std::ranges::sort(due_all);
        EXPECT_EQ(due_all, (std::vector<std::string> { "personal", "startedToday", "sub", "today1", "today2" }));
    }

    TEST_F(CalendarPlanner, BacklogKeepsFortyByPriorityThenDefers)
    {
        // The remainders by 3, 5 and 7 mix the three sort keys, so neither the insertion order nor
        // the id gives the expected ranking by accident. Every seventh task has no first planned
        // date.
        for (int at = 0; at < 50; ++at)
            task(fmt::format("t{:02}", at), "w1", "priority, defer_count, first_planned_date",
                fmt::format("{}, {}, {}", at % 3, at % 5, at % 7 == 0 ? "NULL" : fmt::format("'2027-02-{:02}'", at % 28 + 1)));
        auto backlog = candidates("w1")["backlog"];
        ASSERT_EQ(backlog.size(), 40u);
        for (std::size_t at = 1; at < backlog.size(); ++at) {
            auto const& a = backlog[at - 1];
            auto const& b = backlog[at];
            ASSERT_GE(a["priority"], b["priority"]) << at;
            if (a["priority"] == b["priority"]) {
                ASSERT_GE(a["deferCount"], b["deferCount"]) << at;
                // The dates are compared as text, which for YYYY-MM-DD is also calendar order. A
                // task without a first date may stand before one that has it.
                if (a["deferCount"] == b["deferCount"] && !b["firstPlannedDate"].is_null()) {
                    ASSERT_TRUE(a["firstPlannedDate"].is_null() || a["firstPlannedDate"] <= b["firstPlannedDate"]) << at;
                }
            }
        }
        // The ten left out are low-priority tasks deferred least often.
        EXPECT_EQ(backlog[39]["priority"], 0);
        // Of the 50 tasks 33 have priority 1 or 2, which leaves 7 places for the 17 of priority 0.
        // Three of those were deferred four times and four of them three times, which fills the 7
        // exactly, so no task deferred less often can get in.
        for (auto const& entry : backlog) {
            if (entry["priority"] == 0) {
                EXPECT_GE(entry["deferCount"], 3) << entry["id"];
            }
        }
    }

    TEST_F(CalendarPlanner, ShutdownSummaryOfOneDay)
    {
        auto day_start = utc(2027, 1, 14, 23); // local midnight of 2027-01-15 in Berlin
        // The next four rows sit on the edges of the day: its first second and its last, day_start
        // + 86399, belong to it, while day_start + 86400 and day_start - 1 do not.
        task("atStart", "w1", "completed_at", std::to_string(day_start));
        task("lastSecond", "w1", "completed_at, recurrence_rule", fmt::format("{}, 'FREQ=DAILY'", day_start + 86399));
        task("nextDay", "w1", "completed_at", std::to_string(day_start + 86400));
        task("before", "w1", "completed_at", std::to_string(day_start - 1));
        task("open2", "w1", "planned_date, sort_order", "'2027-01-15', 2");
        task("open1", "w1", "planned_date, sort_order", "'2027-01-15', 1");
        // An open recurring task is not listed as unfinished, whereas the completed one above,
        // with the same rule, does count as done.
        task("series", "w1", "planned_date, recurrence_rule", "'2027-01-15', 'FREQ=DAILY'");
        task("flying", "w1", "project_id, started_at_unix", "'p', 5");
        task("flyingToday", "w1", "planned_date, project_id, started_at_unix, sort_order", "'2027-01-15', 'p', 6, 3");
        task("elsewhere", "w2", "completed_at", std::to_string(day_start + 10));

        auto lists = summary(day_start, "w1");
        // The latest completion comes first.
        EXPECT_EQ(ids(lists["completedToday"]), (std::vector<std::string> { "lastSecond", "atStart" }));
        // Ordered by sort order. The started task planned for today is reported here, so inFlight
        // holds just the one without a plan.
        EXPECT_EQ(ids(lists["unfinishedToday"]), (std::vector<std::string> { "open1", "open2", "flyingToday" }));
        EXPECT_EQ(ids(lists["inFlight"]), (std::vector<std::string> { "flying" }));
        // Across all workspaces the task completed in w2 adds to the two of w1.
        EXPECT_EQ(summary(day_start)["completedToday"].size(), 3u);
    }

    TEST_F(CalendarPlanner, FailuresWriteAndAnnounceNothing)
    {
        task("t", "w1", "planned_date", "'2027-01-10'");
        // A missing or mistyped argument is refused before the body runs.
        EXPECT_FALSE(call("defer_entry", { { "id", "t" } }).ok);
        EXPECT_FALSE(call("move_entry", { { "id", "t" }, { "startUnix", "soon" } }).ok);
        EXPECT_FALSE(call("shutdown_summary", { { "today", TODAY } }).ok);
        // The refused calls left the plan alone. This is read before the lock is poisoned, while
        // the database can still be used normally.
        EXPECT_EQ(text("SELECT planned_date FROM calendar_entries"), "2027-01-10");

        poison();
        auto mark = event_mark();
        // These arguments are complete, as the minutes and the workspace may be left out. The
        // calls therefore get past the argument check and fail at the lock, all with the same
        // text.
        for (auto const& [command, args] : std::vector<std::pair<std::string, Json>> {
                 { "move_entry", { { "id", "t" }, { "plannedDate", TODAY } } },
                 { "defer_entry", { { "id", "t" }, { "toDate", TODAY } } },
                 { "planner_candidates", { { "today", TODAY } } },
                 { "shutdown_summary", { { "today", TODAY }, { "dayStartUnix", 0 } } },
             }) {
            auto answer = call(command, args);
            EXPECT_FALSE(answer.ok) << command;
            EXPECT_EQ(answer.text, "poisoned lock: another task failed inside") << command;
        }
        EXPECT_TRUE(events_since(mark).empty());
    }

    TEST_F(CalendarPlanner, ADatabaseErrorFailsTheWriterWithItsText)
    {
        task("t", "w1", "planned_date", "'2027-01-10'");
        // The trigger refuses updates but not reads, so a command can still look up the row and
        // fails at the write itself.
        exec("CREATE TRIGGER refuse BEFORE UPDATE ON calendar_entries BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
        auto mark = event_mark();
        auto answer = call("defer_entry", { { "id", "t" }, { "toDate", TODAY } });
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.text.find("refused by test"), std::string::npos) << answer.text;
        EXPECT_FALSE(call("move_entry", { { "id", "t" }, { "plannedDate", TODAY } }).ok);
        // Events are sent after a successful write. Announcing earlier would make listeners reload
        // a change that did not happen.
        EXPECT_TRUE(events_since(mark).empty());
    }

} // namespace
} // namespace tovelin::testing
