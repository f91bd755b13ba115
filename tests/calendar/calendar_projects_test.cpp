/*
 * Covers projects, their board columns and the cards that hang on them, from creation through
 * reordering to deletion. Commands are called by name and their effect is read from the tables,
 * from the returned records and from the events since a mark. Projects are mostly made with
 * create_project, which also makes the three default columns that the column tests build on. The
 * last test calls the lookup of the in-progress column directly, on a connection taken under the
 * database lock.
 */
#include "calendar/calendar_board.h"
#include "calendar_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using Rows = std::vector<std::string>;

    class CalendarProjects : public CalendarFixture {
    protected:
        Json project(Json input) { return ok("create_project", { { "input", std::move(input) } }); }
        // The record returned for a project does not include its columns, so tests fetch a
        // column's id by its name.
        std::string column(std::string const& project, std::string const& name)
        {
            return text("SELECT id FROM calendar_statuses WHERE project_id = '" + project + "' AND name = '" + name + "'");
        }
    };

    TEST_F(CalendarProjects, ANewProjectHasItsDefaultsAndThreeColumnsAndIsQueuedForSync)
    {
        auto mark = event_mark();
        auto p = project({ { "name", " P " }, { "workspaceId", "w1" } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed", "calendar-changed-w1" }));
        // 36 characters is the length of a UUID written with hyphens.
        EXPECT_EQ(p["id"].get<std::string>().size(), 36u);
        // The whole record is compared, so an added, renamed or dropped key fails as well as a
        // wrong value. The name came in as " P " and is stored trimmed.
        Json expected = { { "id", p["id"] }, { "workspaceId", "w1" }, { "name", "P" }, { "description", nullptr }, { "colour", "#534AB7" },
            { "leadUserId", "local" }, { "startDate", nullptr }, { "dueDate", nullptr }, { "status", "active" }, { "priority", 1 },
            { "billingType", "hourly" }, { "feeAmount", nullptr }, { "budgetAmount", nullptr }, { "currency", nullptr }, { "sortOrder", 0.0 },
            { "archived", false } };
        EXPECT_EQ(p, expected);
        std::string id = p["id"];
        EXPECT_EQ(rows("SELECT name, sort_order, is_done, colour IS NULL FROM calendar_statuses WHERE project_id = '" + id + "' ORDER BY sort_order"),
            (Rows { "To do|0|0|1", "In progress|1|0|1", "Done|2|1|1" }));
        // One project and three columns make four queued changes.
        EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE collection IN ('calendar_projects', 'calendar_statuses')"), "4");

        // Every key given, and the positional form of the same record.
        auto full = project(Json::array({ nullptr, "Full", "d", "#112233", "lead", "2027-01-01", "2027-02-01", "planning", 3, "fixed_fee", 1500,
            nullptr, "EUR" }));
        EXPECT_EQ(full["feeAmount"], 1500.0);
        // The fee was sent as the integer 1500. A JSON comparison treats 1500 and 1500.0 as equal,
        // so the type needs a check of its own.
        EXPECT_TRUE(full["feeAmount"].is_number_float());
        EXPECT_EQ(full["status"], "planning");
        EXPECT_EQ(full["priority"], 3);
        // The positional form starts with the workspace, and null there makes a project without
        // one.
        EXPECT_EQ(full["workspaceId"], nullptr);
    }

    TEST_F(CalendarProjects, BadInputIsRefusedAndWritesNothing)
    {
        // The arguments are raw text because a Json object cannot hold the key `name` twice. The
        // messages are compared in full, including the one for the positional form, which must
        // have all 13 elements.
        struct Case {
            std::string args;
            std::string message;
        } const cases[] = {
            { R"({"input":{"name":"  \t\n "}})", "Project name is required" },
            { R"({"input":{"name":"A","name":"B"}})", "invalid args `input` for command `create_project`: duplicate field `name`" },
            { R"({"input":{"priority":2}})", "invalid args `input` for command `create_project`: missing field `name`" },
            { R"({"input":{"name":"A","priority":1.5}})", "invalid args `input` for command `create_project`: invalid type: floating point `1.5`, expected i64 for `priority`" },
            { R"({"input":["A"]})", "invalid args `input` for command `create_project`: invalid length 1, expected struct ProjectInput with 13 elements" },
        };
        auto mark = event_mark();
        for (auto const& c : cases) {
            auto answer = call_text("create_project", c.args);
            EXPECT_FALSE(answer.ok) << c.args;
            EXPECT_EQ(answer.text, c.message) << c.args;
        }
        // One check after all the cases is enough: a single accepted input would leave an event or
        // a row.
        EXPECT_TRUE(events_since(mark).empty());
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_projects"), "0");
    }

    TEST_F(CalendarProjects, AFailedCreateLeavesNeitherTheProjectNorAnyColumn)
    {
        // The project itself and the other columns are valid; just the Done column is refused.
        // Creation has to be one transaction, or the sum below would count what was written before
        // the refusal.
        exec("CREATE TRIGGER no_done BEFORE INSERT ON calendar_statuses WHEN NEW.name = 'Done' BEGIN SELECT RAISE(ABORT, 'no done column'); END");
        auto mark = event_mark();
        auto answer = call("create_project", { { "input", { { "name", "P" } } } });
        EXPECT_EQ(answer.text, "no done column");
        EXPECT_TRUE(events_since(mark).empty());
        EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM calendar_projects) + (SELECT COUNT(*) FROM calendar_statuses)"), "0");
    }

    TEST_F(CalendarProjects, ANewProjectGoesAfterEveryProjectOfItsOwnWorkspace)
    {
        // The project with the highest order is archived and still counts: 2.5 + 1 gives 3.5.
        // Leaving it out would give 2, and the new project would stand before it once it is
        // restored.
        exec("INSERT INTO calendar_projects (id, user_id, workspace_id, name, sort_order, archived_at) VALUES "
             "('a', 'local', 'w1', 'A', 0, NULL), ('b', 'local', 'w1', 'B', 1, NULL), ('c', 'local', 'w1', 'C', 2.5, '1700000000')");
        EXPECT_EQ(project({ { "name", "Next" }, { "workspaceId", "w1" } })["sortOrder"], 3.5);
        EXPECT_EQ(project({ { "name", "Elsewhere" }, { "workspaceId", "w2" } })["sortOrder"], 0.0);
        // Projects without a workspace form a group of their own, which starts at 0 and counts up
        // independently of w1 and w2.
        EXPECT_EQ(project({ { "name", "Mine" } })["sortOrder"], 0.0);
        EXPECT_EQ(project({ { "name", "Mine too" } })["sortOrder"], 1.0);
    }

    TEST_F(CalendarProjects, EditingKeepsOrClearsEachKeyAndNeverMovesTheProject)
    {
        // Nearly every key starts with a value other than its default, so a key that is kept can
        // be told from one that was reset.
        auto p = project({ { "name", "P" }, { "workspaceId", "w1" }, { "colour", "#000000" }, { "status", "on_hold" }, { "priority", 4 },
            { "billingType", "retainer" }, { "description", "d" }, { "leadUserId", "x" }, { "startDate", "2027-01-01" }, { "feeAmount", 5 },
            { "budgetAmount", 6 }, { "currency", "USD" } });
        auto mark = event_mark();
        // The input leaves out all keys but two. A missing colour, status, priority or billing
        // type keeps its stored value, while the other missing keys are cleared. The workspace is
        // given but ignored, so the project and its event stay with w1.
        auto edited = ok("update_project", { { "id", p["id"] }, { "input", { { "name", " Q " }, { "workspaceId", "w2" } } } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed", "calendar-changed-w1" }));
        EXPECT_EQ(edited["name"], "Q");
        EXPECT_EQ(edited["workspaceId"], "w1");
        EXPECT_EQ(edited["colour"], "#000000");
        EXPECT_EQ(edited["status"], "on_hold");
        EXPECT_EQ(edited["priority"], 4);
        EXPECT_EQ(edited["billingType"], "retainer");
        for (auto key : { "description", "leadUserId", "startDate", "dueDate", "feeAmount", "budgetAmount", "currency" })
            EXPECT_EQ(edited[key], nullptr) << key;

        mark = event_mark();
        // An unknown id is an error here, unlike in archive_project and delete_project, which
        // accept one.
        EXPECT_EQ(call("update_project", { { "id", "ghost" }, { "input", { { "name", "Q" } } } }).text, "Query returned no rows");
        EXPECT_EQ(call("update_project", { { "id", p["id"] }, { "input", { { "name", " " } } } }).text, "Project name is required");
        EXPECT_TRUE(events_since(mark).empty());
    }

    TEST_F(CalendarProjects, ArchivingListingAndOrder)
    {
        auto beta = project({ { "name", "Beta" }, { "workspaceId", "w1" } });
        auto alpha = project({ { "name", "alpha" }, { "workspaceId", "w1" } });
        // With equal sort orders the name decides. Case is ignored: by bytes "Beta" would come
        // before "alpha".
        exec("UPDATE calendar_projects SET sort_order = 0");
        auto other = project({ { "name", "Other" }, { "workspaceId", "w2" } });
        auto personal = project({ { "name", "Personal" } });
        // Returns the names in the order listed, which the comparisons for one workspace rely on.
        auto names = [&](Json const& args) {
            Rows out;
            for (auto const& p : ok("list_projects", args))
                out.push_back(p["name"]);
            return out;
        };
        EXPECT_EQ(names({ { "workspaceId", "w1" } }), (Rows { "alpha", "Beta" }));

        clock.advance(std::chrono::seconds(10));
        ok("archive_project", { { "id", beta["id"] }, { "archived", true } });
        EXPECT_EQ(text("SELECT archived_at FROM calendar_projects WHERE name = 'Beta'"), std::to_string(START + 10));
        clock.advance(std::chrono::seconds(5));
        // Archiving an archived project again stamps it anew, with START + 15 in place of START +
        // 10.
        ok("archive_project", { { "id", beta["id"] }, { "archived", true } });
        EXPECT_EQ(text("SELECT archived_at FROM calendar_projects WHERE name = 'Beta'"), std::to_string(START + 15));
        EXPECT_EQ(names({ { "workspaceId", "w1" } }), (Rows { "alpha" }));
        EXPECT_EQ(names({ { "workspaceId", "w1" }, { "includeArchived", true } }), (Rows { "alpha", "Beta" }));
        // Without a workspace the projects of all workspaces and the personal one are listed, but
        // archived ones still need includeArchived. The plain sort goes by bytes, hence capitals
        // first.
        auto everything = names(Json::object());
        std::ranges::sort(everything);
        EXPECT_EQ(everything, (Rows { "Other", "Personal", "alpha" }));

        auto mark = event_mark();
        ok("archive_project", { { "id", beta["id"] }, { "archived", false } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed", "calendar-changed-w1" }));
        EXPECT_EQ(names({ { "workspaceId", "w1" } }), (Rows { "alpha", "Beta" }));
        mark = event_mark();
        // An unknown project is no error. As there is no workspace to name, just the general event
        // is sent.
        ok("archive_project", { { "id", "ghost" }, { "archived", true } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed" }));
        EXPECT_FALSE(call("archive_project", { { "id", beta["id"] } }).ok);
        (void)alpha;
        (void)other;
        (void)personal;
    }

    TEST_F(CalendarProjects, DeletingKeepsTheTasksWithoutProjectAndRemovesTheColumns)
    {
        auto p = project({ { "name", "P" }, { "workspaceId", "w1" } });
        std::string id = p["id"];
        // The task sits in the Done column and has its own updated_at and completion time, so the
        // check below can tell whether deleting the project touches more than the two links.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, status_id, updated_at, completed_at) VALUES "
             "('t1', 'local', 'w1', 'task', 'One', '" + id + "', '" + column(id, "Done") + "', 123, 100)");
        auto mark = event_mark();
        ok("delete_project", { { "id", id } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed", "calendar-changed-w1" }));
        // Both links are cleared together, because the column disappears with the project. The
        // completion time stays, and updated_at remains 123.
        EXPECT_EQ(rows("SELECT title, project_id, status_id, updated_at, completed_at FROM calendar_entries"), (Rows { "One|<null>|<null>|123|100" }));
        EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM calendar_projects) + (SELECT COUNT(*) FROM calendar_statuses)"), "0");
        mark = event_mark();
        ok("delete_project", { { "id", "ghost" } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed" }));
    }

    TEST_F(CalendarProjects, ThePoisonedLockIsReported)
    {
        // None of the ids used below exist. The lock is taken before any lookup, so the calls
        // report the lock and not a missing row.
        poison();
        EXPECT_EQ(call("list_projects", Json::object()).text, "poisoned lock: another task failed inside");
        EXPECT_EQ(call("create_project", { { "input", { { "name", "P" } } } }).text, "poisoned lock: another task failed inside");
        EXPECT_EQ(call("create_status", { { "projectId", "p" }, { "name", "X" } }).text, "poisoned lock: another task failed inside");
        EXPECT_EQ(call("move_card", { { "entryId", "e" }, { "statusId", "s" } }).text, "poisoned lock: another task failed inside");
        EXPECT_EQ(call("list_tags", Json::object()).text, "poisoned lock: another task failed inside");
    }

    class CalendarColumns : public CalendarProjects {
    protected:
        // The base SetUp runs first because creating the project already needs the fixture. Every
        // test here then starts with the columns To do, In progress and Done at positions 0, 1 and
        // 2.
        void SetUp() override
        {
            CalendarProjects::SetUp();
            id = project({ { "name", "P" }, { "workspaceId", "w1" } })["id"];
        }
        // A column without a colour reads as '-', which keeps it apart from one that holds an
        // empty string.
        Rows board_columns()
        {
            return rows("SELECT name, sort_order, is_done, COALESCE(colour, '-') FROM calendar_statuses WHERE project_id = '" + id
                + "' ORDER BY sort_order, name");
        }
        std::string id;
    };

    TEST_F(CalendarColumns, ANewColumnGoesLastAndItsNameSaysWhetherItIsDone)
    {
        auto mark = event_mark();
        // The new column takes position 3, after the three defaults. Spaces and the line break
        // around the name are removed.
        auto review = ok("create_status", { { "projectId", id }, { "name", "  Review \n" } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed" }));
        EXPECT_EQ(review, (Json { { "id", review["id"] }, { "projectId", id }, { "name", "Review" }, { "sortOrder", 3 }, { "isDone", false },
                              { "colour", nullptr } }));
        // The done flag comes from words found anywhere in the name, ignoring case. "Undone"
        // therefore counts as done, since it contains "done".
        std::pair<char const*, bool> const names[] = { { "Shipped to client", true }, { "QA complete", true }, { "Undone", true },
            { "DELIVERED", true }, { "In progress", false }, { "Review", false } };
        for (auto [name, done] : names)
            EXPECT_EQ(ok("create_status", { { "projectId", id }, { "name", name } })["isDone"], done) << name;
        // The first column of a project that has none yet.
        exec("INSERT INTO calendar_projects (id, user_id, name) VALUES ('bare', 'local', 'Bare')");
        EXPECT_EQ(ok("create_status", { { "projectId", "bare" }, { "name", "First" } })["sortOrder"], 0);
        EXPECT_EQ(call("create_status", { { "projectId", id }, { "name", " \t" } }).text, "Column name is required");
        // Three defaults, Review, the six names and the column of the bare project make 11, so the
        // blank name added none.
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_statuses"), "11");
    }

    TEST_F(CalendarColumns, EditingAColumnChangesOnlyWhatIsGiven)
    {
        auto todo = column(id, "To do");
        // A lambda, so that each check reads the row again after the update before it.
        auto row = [&] { return text("SELECT name || '|' || is_done || '|' || COALESCE(colour, '-') FROM calendar_statuses WHERE id = '" + todo + "'"); };
        ok("update_status", { { "id", todo }, { "colour", "#ff0000" } });
        // The name would make a new column done, but that rule applies at creation. On an edit the
        // flag changes when isDone is given.
        ok("update_status", { { "id", todo }, { "name", "Done" } });
        EXPECT_EQ(row(), "Done|0|#ff0000") << "a new name leaves the done flag";
        // An empty colour means none: the row shows '-', so NULL was stored and not the empty
        // string.
        ok("update_status", { { "id", todo }, { "colour", "" }, { "isDone", true } });
        EXPECT_EQ(row(), "Done|1|-");
        ok("update_status", { { "id", todo }, { "name", "   " } });
        EXPECT_EQ(row(), "|1|-");
        auto before = board_columns();
        auto mark = event_mark();
        // An update without fields and one for an unknown id both succeed and send the event,
        // though no column changes.
        ok("update_status", { { "id", todo } });
        ok("update_status", { { "id", "ghost" }, { "name", "X" } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed", "calendar-changed" }));
        EXPECT_EQ(board_columns(), before);
    }

    TEST_F(CalendarColumns, DeletingAColumnKeepsItsCardsOnTheBoard)
    {
        auto done = column(id, "Done");
        auto doing = column(id, "In progress");
        // Card 'a' is completed and 'b' is open, and their sort orders differ, so it shows if
        // deleting a column alters more than the link to it.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, status_id, sort_order, completed_at) VALUES "
             "('a', 'local', 'w1', 'task', 'A', '" + id + "', '" + done + "', 4, 99), "
             "('b', 'local', 'w1', 'task', 'B', '" + id + "', '" + doing + "', 7, NULL)");
        // Without reassignTo the card is left with no column, but it keeps its project, position
        // and completion time. With reassignTo, as for the second column, the card moves to the
        // one named.
        ok("delete_status", { { "id", done } });
        ok("delete_status", { { "id", doing }, { "reassignTo", column(id, "To do") } });
        // The second value is 1 where the card has no column, which holds for 'a' and not for 'b'.
        EXPECT_EQ(rows("SELECT id, COALESCE(status_id, '-') = '-', sort_order, COALESCE(completed_at, '-') FROM calendar_entries ORDER BY id"),
            (Rows { "a|1|4.0|99", "b|0|7.0|-" }));
        EXPECT_EQ(text("SELECT status_id FROM calendar_entries WHERE id = 'b'"), column(id, "To do"));
        auto board = ok("list_board", { { "projectId", id } });
        EXPECT_EQ(board["statuses"].size(), 1u);
        EXPECT_EQ(board["cards"].size(), 2u) << "no card is lost with its column";
    }

    TEST_F(CalendarColumns, ReorderingSetsThePositionsInListOrder)
    {
        auto a = column(id, "To do");
        auto b = column(id, "In progress");
        auto c = column(id, "Done");
        auto extra = ok("create_status", { { "projectId", id }, { "name", "Later" } })["id"].get<std::string>();
        // The position is the index in the list: Done gets 0, To do 1, In progress 2. The unknown
        // id is passed over without an error, and Later, which is not in the list, keeps its 3.
        ok("reorder_statuses", { { "orderedIds", { c, a, b, "ghost" } } });
        EXPECT_EQ(rows("SELECT name, sort_order FROM calendar_statuses WHERE project_id = '" + id + "' ORDER BY sort_order, name"),
            (Rows { "Done|0", "To do|1", "In progress|2", "Later|3" }));
        // An id given twice ends at its last index: `a` is set to 0 and then to 2.
        ok("reorder_statuses", { { "orderedIds", { a, c, a } } });
        EXPECT_EQ(text("SELECT sort_order FROM calendar_statuses WHERE id = '" + a + "'"), "2");
        auto mark = event_mark();
        // An empty list moves nothing and is still announced.
        ok("reorder_statuses", { { "orderedIds", Json::array() } });
        EXPECT_EQ(events_since(mark), (Rows { "calendar-changed" }));
        (void)extra;
    }

    TEST_F(CalendarColumns, TheInProgressColumnOfATask)
    {
        // A column named for work in progress is found by its name, even when it is the only one,
        // as "Doing" shows. Review can serve after Backlog, yet Backlog alone gives no result. A
        // column marked done is passed over even if it is called "In progress".
        struct Case {
            std::vector<std::pair<std::string, bool>> columns; // name, done; in sort order
            std::optional<std::string> expected;
        } const cases[] = {
            { { { "To do", false }, { "In progress", false }, { "Done", true } }, "In progress" },
            { { { "Backlog", false }, { "Review", false }, { "Done", true } }, "Review" },
            { { { "Backlog", false }, { "Done", true } }, std::nullopt },
            { { { "Backlog", false }, { "In progress", true } }, std::nullopt },
            { { { "Backlog", false }, { "Review", false }, { "Inactive", false } }, "Inactive" },
            { { { "Doing", false } }, "Doing" },
        };
        for (auto const& c : cases) {
            // Both tables are emptied for each case, since the ids s0, s1 and so on and the two
            // tasks are used again.
            exec("DELETE FROM calendar_statuses; DELETE FROM calendar_entries");
            // The index serves as both id and sort order, so the columns stand in the order the
            // case lists them.
            for (std::size_t at = 0; at < c.columns.size(); ++at)
                exec(fmt::format("INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) VALUES ('s{}', 'p', '{}', {}, {})", at,
                    c.columns[at].first, at, c.columns[at].second ? 1 : 0));
            exec("INSERT INTO calendar_entries (id, user_id, type, title, project_id) VALUES ('t', 'local', 'task', 'T', 'p'), "
                 "('loose', 'local', 'task', 'L', NULL)");
            // The guard gives access to the connection and is held for all three lookups. It
            // belongs to the loop body, so the lock is free again before the next case writes its
            // rows.
            auto guard = state().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto found = calendar::in_progress_status_for(guard->connection(), "t");
            EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.expected) << c.columns.front().first;
            // A task without a project and an unknown task both give an empty result, whatever
            // columns exist.
            EXPECT_FALSE(calendar::in_progress_status_for(guard->connection(), "loose"));
            EXPECT_FALSE(calendar::in_progress_status_for(guard->connection(), "ghost"));
        }
    }

} // namespace
} // namespace tovelin::testing
