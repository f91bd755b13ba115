/*
 * Tests project boards and calendar tags by calling the calendar commands by name and then
 * checking the tables, the entry log and the announced events. Cards are mostly inserted straight
 * with SQL, so a test can start from states such as a completed task with a chosen time. Events
 * are compared from a mark taken just before the calls under test. Query results come as one
 * string per row with the columns joined by "|", and the expected values are written that way.
 */
#include "calendar_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using Rows = std::vector<std::string>;

    // A project of w1 with its three first columns, and tasks placed on it by hand.
    class CalendarBoard : public CalendarFixture {
    protected:
        // The base set-up must run first, since creating the project already needs the fixture's
        // database. The column ids are made by create_project, so they are looked up by name.
        void SetUp() override
        {
            CalendarFixture::SetUp();
            project = ok("create_project", { { "input", { { "name", "Launch" }, { "workspaceId", "w1" } } } })["id"];
            todo = column("To do");
            doing = column("In progress");
            done = column("Done");
        }
        std::string column(std::string const& name)
        {
            return text("SELECT id FROM calendar_statuses WHERE project_id = '" + project + "' AND name = '" + name + "'");
        }
        // Inserts a task directly, so it leaves no log lines or events behind to disturb a test.
        // An empty status becomes NULL. The extras are pasted into the SQL as they are: both must
        // begin with a comma and match in number and order, as in ", sort_order, start_unix" with
        // ", 1, 2000".
        void task(std::string const& id, std::string const& status, std::string const& extra_columns = "", std::string const& extra_values = "")
        {
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, status_id" + extra_columns + ") VALUES ('" + id
                + "', 'local', 'w1', 'task', '" + id + "', '" + project + "', " + (status.empty() ? "NULL" : "'" + status + "'") + extra_values + ")");
        }
        // Sorted by rowid, so the lines come in the order they were written, each as kind and
        // text, such as "auto|Completed".
        Rows log_of(std::string const& id)
        {
            return rows("SELECT kind, text FROM calendar_entry_log WHERE entry_id = '" + id + "' ORDER BY rowid");
        }
        // Without an order the sortOrder argument is left out altogether rather than sent as null,
        // so the command is tested as called without a position.
        Json move(std::string const& id, std::string const& status, Json order = nullptr)
        {
            Json args = { { "entryId", id }, { "statusId", status } };
            if (!order.is_null())
                args["sortOrder"] = order;
            return ok("move_card", args);
        }
        std::string project;
        std::string todo;
        std::string doing;
        std::string done;
    };

    TEST_F(CalendarBoard, TheBoardListsColumnsAndEveryTaskOfTheProjectInOrder)
    {
        // A new project comes with columns, so they are deleted to get a bare board. It must
        // answer with empty lists, while an unknown project is an error.
        auto empty = ok("create_project", { { "input", { { "name", "Empty" } } } });
        exec("DELETE FROM calendar_statuses WHERE project_id = '" + empty["id"].get<std::string>() + "'");
        auto bare = ok("list_board", { { "projectId", empty["id"] } });
        EXPECT_EQ(bare["project"], empty);
        EXPECT_EQ(bare["statuses"], Json::array());
        EXPECT_EQ(bare["cards"], Json::array());
        EXPECT_EQ(call("list_board", { { "projectId", "ghost" } }).text, "Query returned no rows");

        // Inserted last with position 1, yet it must be listed between To do and In progress: the
        // position counts, not the order of insertion.
        exec("INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) VALUES ('tie', '" + project + "', 'Archive', 1, 0)");
        // Inserted out of order on purpose. "late" and "nostart" share position 1, and the one
        // without a start time must come first, though it was inserted later and sorts later by
        // id. The completed task, the one without a column, the one in an unknown column and the
        // recurring one all have to appear.
        task("late", doing, ", sort_order, start_unix", ", 1, 2000");
        task("nostart", "", ", sort_order", ", 1");
        task("first", todo, ", sort_order, completed_at", ", 0, 5");
        task("elsewhere", "other-projects-column", ", sort_order", ", 2");
        task("series", done, ", sort_order, recurrence_rule", ", 3, 'FREQ=DAILY'");
        // These belong to the project as well, but an event and a reminder must not become cards.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id) VALUES ('ev', 'local', 'w1', 'event', 'E', '" + project
            + "'), ('rem', 'local', 'w1', 'reminder', 'R', '" + project + "')");
        exec("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('first', 'red')");

        auto board = ok("list_board", { { "projectId", project } });
        Rows columns;
        // A star marks the done columns, so that one comparison checks order and flag together.
        for (auto const& s : board["statuses"])
            columns.push_back(s["name"].get<std::string>() + (s["isDone"].get<bool>() ? "*" : ""));
        EXPECT_EQ(columns, (Rows { "To do", "Archive", "In progress", "Done*" }));
        Rows cards;
        for (auto const& c : board["cards"])
            cards.push_back(c["id"]);
        EXPECT_EQ(cards, (Rows { "first", "nostart", "late", "elsewhere", "series" }));
        EXPECT_EQ(board["cards"][0]["tagIds"], Json::array({ "red" }));
        // Pins the number of fields on a card: adding or removing one means changing this number.
        EXPECT_EQ(board["cards"][0].size(), 44u);
    }

    TEST_F(CalendarBoard, MovingIntoDoneCompletesAndLogs)
    {
        task("t", todo);
        // Moves the clock off START, so that the time written by the move differs from the time at
        // set-up.
        clock.advance(std::chrono::seconds(30));
        auto mark = event_mark();
        move("t", done);
        // One move of a workspace card announces the calendar once and the workspace's calendar
        // once.
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed", "calendar-changed-w1" }));
        auto now = std::to_string(START + 30);
        EXPECT_EQ(rows("SELECT status_id, completed_at, updated_at FROM calendar_entries WHERE id = 't'"), (Rows { done + "|" + now + "|" + now }));
        EXPECT_EQ(log_of("t"), (Rows { "auto|Moved to Done", "auto|Completed" }));
        // Both log lines must carry the workspace and the time of the move.
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entry_log WHERE workspace_id = 'w1' AND at_unix = " + now), "2");

        // A second done column keeps the first completion time and says only where it went.
        auto shipped = ok("create_status", { { "projectId", project }, { "name", "Shipped" } })["id"].get<std::string>();
        // Another 30 seconds pass, so a completion time written again would show as START + 60
        // instead of START + 30.
        clock.advance(std::chrono::seconds(30));
        move("t", shipped);
        EXPECT_EQ(text("SELECT completed_at FROM calendar_entries WHERE id = 't'"), now);
        EXPECT_EQ(log_of("t").back(), "auto|Moved to Shipped");
        EXPECT_EQ(log_of("t").size(), 3u);
    }

    TEST_F(CalendarBoard, MovingOutOfDoneReopensAndAnInProgressColumnStartsWork)
    {
        // All three begin completed at 100, and "begun" also has a start time of 50. Each must
        // lose its completion time. In the working column "fresh" gets START as its start time,
        // while "begun" keeps 50 and logs no second start; "parked" goes to To do and gets none.
        task("fresh", done, ", completed_at", ", 100");
        task("begun", done, ", completed_at, started_at_unix", ", 100, 50");
        task("parked", done, ", completed_at", ", 100");
        move("fresh", doing);
        move("begun", doing);
        move("parked", todo);
        // COALESCE shows a NULL as "-", so a cleared time is visible in the joined row.
        EXPECT_EQ(rows("SELECT id, COALESCE(completed_at, '-'), COALESCE(started_at_unix, '-') FROM calendar_entries ORDER BY id"),
            (Rows { "begun|-|50", "fresh|-|" + std::to_string(START), "parked|-|-" }));
        EXPECT_EQ(log_of("fresh"), (Rows { "auto|Moved to In progress", "auto|Started" }));
        EXPECT_EQ(log_of("begun"), (Rows { "auto|Moved to In progress" }));
        EXPECT_EQ(log_of("parked"), (Rows { "auto|Moved to To do" }));
    }

    TEST_F(CalendarBoard, PositionsSeriesAndUnknownTargets)
    {
        task("t", todo, ", sort_order", ", 7");
        // A move without a position must keep the 7 the card had. Positions are read back as real
        // numbers, hence "7.0".
        move("t", todo);
        EXPECT_EQ(text("SELECT sort_order FROM calendar_entries WHERE id = 't'"), "7.0");
        move("t", todo, 2.5);
        EXPECT_EQ(text("SELECT sort_order FROM calendar_entries WHERE id = 't'"), "2.5");
        // Negative and very large positions are stored as given; only a position that is not a
        // number is refused, below.
        move("t", todo, -1e9);
        EXPECT_EQ(text("SELECT sort_order FROM calendar_entries WHERE id = 't'"), "-1000000000.0");
        EXPECT_FALSE(call("move_card", { { "entryId", "t" }, { "statusId", todo }, { "sortOrder", "first" } }).ok);

        // A recurring task changes column like others, but moving it into Done sets no completion
        // time and logs no "Completed".
        task("series", todo, ", recurrence_rule", ", 'FREQ=WEEKLY'");
        move("series", done);
        EXPECT_EQ(text("SELECT COALESCE(completed_at, '-') FROM calendar_entries WHERE id = 'series'"), "-");
        EXPECT_EQ(log_of("series"), (Rows { "auto|Moved to Done" }));

        // A column no project has: the card points at it, is reopened, and stays on its board.
        task("lost", done, ", completed_at", ", 100");
        auto mark = event_mark();
        move("lost", "no-such-column");
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed", "calendar-changed-w1" }));
        EXPECT_EQ(rows("SELECT status_id, COALESCE(completed_at, '-') FROM calendar_entries WHERE id = 'lost'"), (Rows { "no-such-column|-" }));
        // The move is announced and stored, yet no log line is written for it.
        EXPECT_TRUE(log_of("lost").empty());
        // The cards are "t", "series" and "lost".
        EXPECT_EQ(ok("list_board", { { "projectId", project } })["cards"].size(), 3u);
    }

    TEST_F(CalendarBoard, AColumnOfAnotherProjectLeavesTheCardInItsOwnProject)
    {
        auto other = ok("create_project", { { "input", { { "name", "Other" } } } })["id"].get<std::string>();
        auto their_done = text("SELECT id FROM calendar_statuses WHERE project_id = '" + other + "' AND name = 'Done'");
        task("t", todo);
        // Only the status changes to the other project's column. The project id stays, and since
        // boards pick cards by project, the card remains on its own board and does not turn up on
        // the other one.
        move("t", their_done);
        EXPECT_EQ(text("SELECT project_id FROM calendar_entries WHERE id = 't'"), project);
        auto board = ok("list_board", { { "projectId", project } });
        // ASSERT stops the test here, because the next line reads the first card and needs it to
        // exist.
        ASSERT_EQ(board["cards"].size(), 1u);
        EXPECT_EQ(board["cards"][0]["statusId"], their_done);
        EXPECT_TRUE(ok("list_board", { { "projectId", other } })["cards"].empty());
    }

    TEST_F(CalendarBoard, APersonalCardAndAnUnknownCardAnnounceOnlyTheCalendar)
    {
        // Without a workspace_id the card is personal, so moving it has no workspace calendar to
        // announce.
        exec("INSERT INTO calendar_entries (id, user_id, type, title, project_id, status_id) VALUES ('mine', 'local', 'task', 'M', '" + project
            + "', '" + todo + "')");
        auto mark = event_mark();
        move("mine", done);
        // No such card exists, but the move still succeeds, announces the calendar and writes a
        // log line.
        move("ghost", done);
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed", "calendar-changed" }));
        // A card that could not be read is not known to have been open: only the move is logged.
        EXPECT_EQ(log_of("ghost"), (Rows { "auto|Moved to Done" }));
        EXPECT_EQ(log_of("mine"), (Rows { "auto|Moved to Done", "auto|Completed" }));
    }

    // Tags need no project, so this fixture only adds a helper that returns the tag names in the
    // order list_tags gives them.
    class CalendarTags : public CalendarFixture {
    protected:
        Rows names()
        {
            Rows out;
            for (auto const& tag : ok("list_tags", Json::object()))
                out.push_back(tag["name"]);
            return out;
        }
    };

    TEST_F(CalendarTags, CreateListRenameAndOrder)
    {
        EXPECT_EQ(ok("list_tags", Json::object()), Json::array());
        auto mark = event_mark();
        auto gamma = ok("create_tag", { { "name", "  gamma " }, { "colour", "" } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-tags-changed" }));
        // Compares the whole object, with its own id filled in, so an extra field would fail the
        // test. The name comes back trimmed, and an empty colour is accepted.
        EXPECT_EQ(gamma, (Json { { "id", gamma["id"] }, { "name", "gamma" }, { "colour", "" } }));
        auto beta = ok("create_tag", { { "name", "Beta" }, { "colour", "#534AB7" } });
        auto alpha = ok("create_tag", { { "name", "alpha" }, { "colour", "#fff" } });
        // Two tags may share name and colour; they are told apart by id alone.
        auto twin = ok("create_tag", { { "name", "alpha" }, { "colour", "#fff" } });
        EXPECT_NE(twin["id"], alpha["id"]);
        // The order ignores case: by plain character codes "Beta" would come before "alpha".
        EXPECT_EQ(names(), (Rows { "alpha", "alpha", "Beta", "gamma" }));
        EXPECT_EQ(call("create_tag", { { "name", " \n" }, { "colour", "#fff" } }).text, "Tag name is required");

        mark = event_mark();
        // Unlike creation, an update accepts a blank name and stores it trimmed to nothing, which
        // gives "|#000" below.
        ok("update_tag", { { "id", beta["id"] }, { "name", "   " }, { "colour", "#000" } });
        ok("update_tag", { { "id", "ghost" }, { "name", "x" }, { "colour", "#000" } });
        // Two events for each update, including the one for an id that does not exist.
        EXPECT_EQ(events_since(mark), (Rows { "calendar-tags-changed", "calendar-changed", "calendar-tags-changed", "calendar-changed" }));
        EXPECT_EQ(rows("SELECT name, colour FROM tags WHERE id = '" + beta["id"].get<std::string>() + "'"), (Rows { "|#000" }));
    }

    TEST_F(CalendarTags, EntryTagsAreReplacedAsASetAndGoWithTheirTag)
    {
        // One entry in a workspace and one without, to tell apart which events their changes
        // announce.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title) VALUES ('e', 'local', 'w1', 'event', 'E'), "
             "('p', 'local', NULL, 'event', 'P')");
        auto red = ok("create_tag", { { "name", "red" }, { "colour", "#f00" } })["id"].get<std::string>();
        auto blue = ok("create_tag", { { "name", "blue" }, { "colour", "#00f" } })["id"].get<std::string>();
        auto mark = event_mark();
        // "red" is given twice but linked once, hence the count of 2. Setting the same tags in
        // another order later must also leave two links, not four.
        ok("set_entry_tags", { { "entryId", "e" }, { "tagIds", { red, blue, red } } });
        ok("set_entry_tags", { { "entryId", "p" }, { "tagIds", { blue } } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed", "calendar-changed-w1", "calendar-changed" }));
        EXPECT_EQ(text("SELECT COUNT(*) FROM entry_tags WHERE entry_id = 'e'"), "2");
        ok("set_entry_tags", { { "entryId", "e" }, { "tagIds", { blue, red } } });
        EXPECT_EQ(text("SELECT COUNT(*) FROM entry_tags WHERE entry_id = 'e'"), "2");

        mark = event_mark();
        ok("delete_tag", { { "id", blue } });
        // Deleting a tag announces the calendar as a whole and not the workspace's, although "e"
        // in w1 loses a link.
        EXPECT_EQ(events_since(mark), (Rows { "calendar-tags-changed", "calendar-changed" }));
        // The links of both entries to the deleted tag are gone, so "p" has none left and "e"
        // keeps only red.
        EXPECT_EQ(rows("SELECT entry_id, tag_id FROM entry_tags"), (Rows { "e|" + red }));
        EXPECT_EQ(names(), (Rows { "red" }));
        // Deleting an unknown tag succeeds too; ok() would fail the test otherwise.
        ok("delete_tag", { { "id", "ghost" } });

        // An empty list clears an entry's tags, whereas leaving tagIds out is an error.
        ok("set_entry_tags", { { "entryId", "e" }, { "tagIds", Json::array() } });
        EXPECT_EQ(text("SELECT COUNT(*) FROM entry_tags"), "0");
        EXPECT_FALSE(call("set_entry_tags", { { "entryId", "e" } }).ok);
    }

} // namespace
} // namespace tovelin::testing
