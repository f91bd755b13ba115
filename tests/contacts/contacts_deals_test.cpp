/*
 * Drives the deal commands through the app's command dispatch and checks the JSON answer, the rows
 * left in the in-memory database and the names of the emitted events. A deal and its follow-up
 * task are separate rows joined by deal_id, so most tests save a deal and then read
 * calendar_entries with SQL. take_events() returns only what came since its last call, so a test
 * calls it once just before the step it measures. The clock moves by hand alone, which lets stage
 * and update times be compared exactly.
 */
#include "contacts_fixture.h"

#include <cstdint>
#include <set>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class Deals : public ContactsFixture {
    protected:
        void SetUp() override
        {
            // The base SetUp opens the database and creates the tables, so it has to run before
            // the insert below.
            ContactsFixture::SetUp();
            // Deals are kept only for a workspace this device holds.
            exec("INSERT INTO workspaces (id, name) VALUES ('org', 'Org'), ('other', 'Other')");
        }
        // A refused save is recorded as a test failure and gives null JSON, so a
        // get<std::string>() on its id then throws.
        Json deal(Json input) { return ok("deal_save", { { "input", std::move(input) } }); }
        // The column text is pasted into the query as it is, so a caller may pass a whole SQL
        // expression, such as several columns joined with ||.
        std::string task(std::string const& column, std::string const& deal_id)
        {
            return cell("SELECT " + column + " FROM calendar_entries WHERE deal_id = '" + deal_id + "'");
        }
    };

    TEST_F(Deals, ChecksTheStageBeforeTheTitleAndWritesNothingOnEitherFault)
    {
        struct Case {
            Json stage, title;
            std::string error;
        };
        // " won" shows that a stage is matched without trimming or changing case. The row with
        // both fields empty has two faults and must report the stage. The last row has a good
        // stage, so its title of three spaces is what gets refused.
        std::vector<Case> const cases {
            { "Won", "Site", "Unknown stage." },
            { " won", "Site", "Unknown stage." },
            { "", "", "Unknown stage." },
            { "archived", "Site", "Unknown stage." },
            { "lead", "   ", "A deal needs a title." },
        };
        // Drops whatever was emitted before, so the empty list after the loop speaks for the
        // refused saves alone.
        take_events();
        for (auto const& c : cases) {
            auto answer = call("deal_save", { { "input", { { "workspaceId", "org" }, { "title", c.title }, { "stage", c.stage } } } });
            ASSERT_FALSE(answer) << c.stage;
            EXPECT_EQ(answer.error(), c.error) << c.stage;
        }
        EXPECT_EQ(cell("SELECT COUNT(*) FROM deals"), "0");
        EXPECT_TRUE(take_events().empty());
    }

    TEST_F(Deals, AnOpenDealKeepsOneFollowUpTaskThroughItsStages)
    {
        take_events();
        auto saved = deal({ { "workspaceId", "org" }, { "title", " Site " }, { "stage", "lead" }, { "nextStep", "Call" }, { "nextStepDate", "2025-01-10" } });
        auto id = saved["id"].get<std::string>();
        EXPECT_EQ(saved["title"], "Site");
        EXPECT_EQ(saved["stageChangedAt"], saved["updatedAt"]);
        // Both the names and their order are compared: the deals event comes before the calendar
        // one.
        EXPECT_EQ(take_events(), (std::vector<std::string> { "deals-changed-org", "calendar-changed" }));
        // In SQL, || gives NULL as soon as one part is NULL, so this one comparison also proves
        // that all five columns are filled. The next step becomes the task's title, and the
        // trimmed deal title goes into its notes.
        EXPECT_EQ(task("type || '|' || title || '|' || notes || '|' || planned_date || '|' || workspace_id", id), "task|Call|Pipeline: Site|2025-01-10|org");
        auto task_id = task("id", id);

        // Same stage, new date and title: the same task, reopened; the stage time stays.
        exec("UPDATE calendar_entries SET completed_at = 99 WHERE deal_id = '" + id + "'");
        // Without this gap the old and the new time would be equal, and an unchanged
        // stageChangedAt would prove nothing.
        advance(std::chrono::seconds(100));
        auto again = deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "lead" }, { "nextStep", "Email" },
            { "nextStepDate", "2025-02-01" } });
        EXPECT_EQ(again["stageChangedAt"], saved["stageChangedAt"]);
        EXPECT_EQ(again["updatedAt"], now());
        EXPECT_EQ(task("id", id), task_id);
        // The deal is now called "Renamed", yet the notes still say "Site": a later save refreshes
        // the task's title and day but not its notes.
        EXPECT_EQ(task("title || '|' || planned_date || '|' || notes", id), "Email|2025-02-01|Pipeline: Site");
        // The 99 written by hand above is cleared by the save.
        EXPECT_EQ(task("completed_at", id), "<null>");

        // Closing removes it; reopening with a step and a day makes a new one.
        advance(std::chrono::seconds(100));
        auto won = deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "won" }, { "nextStep", "Email" }, { "nextStepDate", "2025-02-01" } });
        EXPECT_EQ(won["stageChangedAt"], now());
        // The whole table can be counted because this deal's task is the only calendar row in the
        // test.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "0");
        deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "proposal" }, { "nextStep", "Email" }, { "nextStepDate", "2025-02-01" } });
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "1");
        EXPECT_NE(task("id", id), task_id);

        // A step without a day (or a day without a step) has no task.
        deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "proposal" }, { "nextStep", "Email" } });
        // Leaving nextStepDate out of the input counts as having no day; the day of the earlier
        // save is not kept for the task.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "0");
        deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "proposal" }, { "nextStepDate", "2025-02-01" } });
        // There was no task left before this save, so the count shows that a day alone does not
        // create one.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "0");
    }

    TEST_F(Deals, ANewDealClosedFromTheStartHasNoTask)
    {
        // Step and day are both given, so the closed stage is the only reason for the missing
        // task.
        auto saved = deal({ { "workspaceId", "org" }, { "title", "Done" }, { "stage", "won" }, { "nextStep", "x" }, { "nextStepDate", "2025-01-01" } });
        EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "0");
    }

    TEST_F(Deals, ASaveNeverMovesTheDealNorItsNewTask)
    {
        // Starts as won and without a step, so no task exists yet and the next save has to create
        // it.
        auto id = deal({ { "workspaceId", "org" }, { "title", "T" }, { "stage", "won" } })["id"].get<std::string>();
        take_events();
        // "elsewhere" is not in the workspaces table. The save still succeeds because an existing
        // deal keeps its stored workspace, and the new task takes that one too.
        auto moved = deal({ { "id", id }, { "workspaceId", "elsewhere" }, { "title", "T" }, { "stage", "lead" }, { "nextStep", "Call" },
            { "nextStepDate", "2025-01-10" } });
        EXPECT_EQ(moved["workspaceId"], "org");
        EXPECT_EQ(take_events(), (std::vector<std::string> { "deals-changed-org", "calendar-changed" }));
        EXPECT_EQ(task("workspace_id", id), "org");
    }

    TEST_F(Deals, TheTaskInvitesTheTeammateWhoOwnsTheNextStep)
    {
        struct Case {
            bool signed_in;
            Json assignee;
            std::string attendees, created_by;
        };
        // With a session, mate-7 is invited, while the outside address and a missing assignee both
        // fall back to the user's own account. Without a session there is no account to fall back
        // to, so attendees is null, but mate-7 is still invited. created_by follows the session
        // alone.
        std::vector<Case> const cases {
            { true, "mate-7", R"(["mate-7"])", "me-1" },
            { true, "out@side.com", R"(["me-1"])", "me-1" },
            { true, nullptr, R"(["me-1"])", "me-1" },
            { false, nullptr, "<null>", "<null>" },
            { false, "out@side.com", "<null>", "<null>" },
            { false, "mate-7", R"(["mate-7"])", "<null>" },
        };
        int n = 0;
        for (auto const& c : cases) {
            // The session outlives one round of the loop, so each case sets or clears it
            // explicitly.
            if (c.signed_in)
                sign_in("me-1");
            else
                ASSERT_TRUE(app->state<sync::SyncSession>().replace(std::nullopt));
            // The ids d1 to d6 keep the cases apart; a save with an id that is not stored yet
            // creates the deal.
            auto id = deal({ { "id", "d" + std::to_string(++n) }, { "workspaceId", "org" }, { "title", "T" }, { "stage", "contacted" },
                { "nextStep", "Call" }, { "nextStepDate", "2025-01-10" }, { "assignee", c.assignee } })["id"].get<std::string>();
            EXPECT_EQ(task("attendees", id), c.attendees) << n;
            EXPECT_EQ(task("created_by", id), c.created_by) << n;
            EXPECT_EQ(cell("SELECT created_by FROM deals WHERE id = '" + id + "'"), c.created_by) << n;
        }
    }

    TEST_F(Deals, ASaveTouchesOnlyTheFirstOfSeveralLinkedTasks)
    {
        // A closed deal has no task of its own, so the two rows inserted next are the only ones
        // linked to it.
        auto id = deal({ { "workspaceId", "org" }, { "title", "T" }, { "stage", "won" } })["id"].get<std::string>();
        exec("INSERT INTO calendar_entries (id, user_id, type, title, deal_id) VALUES ('t1', 'local', 'task', 'a', '" + id + "'), ('t2', 'local', 'task', 'b', '"
            + id + "')");
        deal({ { "id", id }, { "workspaceId", "org" }, { "title", "T" }, { "stage", "lost" } });
        // Saving the closed stage removes one linked task, not every row with this deal_id, so one
        // of the two stays.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries WHERE deal_id = '" + id + "'"), "1");
    }

    TEST_F(Deals, ListsNewestStageChangeFirstAndDeleteLeavesTheTask)
    {
        auto first = deal({ { "workspaceId", "org" }, { "title", "First" }, { "stage", "lead" }, { "nextStep", "Call" }, { "nextStepDate", "2025-01-10" },
            { "valueMinor", 120000 }, { "currency", "EUR" }, { "valueCadence", "monthly" }, { "company", "Ünïcode GmbH ₿" } });
        // Gives "Second" a later stage time than "First"; the order of the list rests on that
        // difference.
        advance(std::chrono::seconds(5));
        deal({ { "workspaceId", "org" }, { "title", "Second" }, { "stage", "lead" } });
        deal({ { "workspaceId", "other" }, { "title", "Elsewhere" }, { "stage", "lead" } });
        auto list = ok("deals_list", { { "workspaceId", "org" } });
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]["title"], "Second");
        EXPECT_EQ(list[1]["valueMinor"], 120000);
        EXPECT_EQ(list[1]["company"], "Ünïcode GmbH ₿");
        EXPECT_EQ(list[1]["valueCadence"], "monthly");
        // A workspace that does not exist gives an empty array, not an error.
        EXPECT_EQ(ok("deals_list", { { "workspaceId", "none" } }), Json::array());

        take_events();
        ASSERT_TRUE(call("deal_delete", { { "id", first["id"] } }));
        // There is no calendar-changed here because the task row stays, as the count below
        // confirms.
        EXPECT_EQ(take_events(), (std::vector<std::string> { "deals-changed-org" }));
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "1");
        // Deleting an unknown id succeeds but emits nothing, so listeners are not woken for a
        // change that did not happen.
        ASSERT_TRUE(call("deal_delete", { { "id", "unknown" } }));
        EXPECT_TRUE(take_events().empty());
        // Minor units are whole numbers: 1.5 is refused, not rounded.
        EXPECT_FALSE(call("deal_save", { { "input", { { "workspaceId", "org" }, { "title", "T" }, { "stage", "lead" }, { "valueMinor", 1.5 } } } }));
    }

    // The board the pipeline screen draws: counts and totals over every deal of a stage, a page of
    // its cards, newest in the stage first, and one stage's later pages.
    TEST_F(Deals, TheBoardAnswersAPagePerStageWithTotalsOverTheWholeStage)
    {
        // Seven leads worth 0.01 to 0.07 one-off and 1,000.01 a month each; a proposal in EUR with
        // the earliest next step; a won deal without value; a deal of another workspace.
        for (int i = 1; i <= 7; ++i) {
            deal({ { "workspaceId", "org" }, { "title", "Lead " + std::to_string(i) }, { "stage", "lead" }, { "valueMinor", i },
                { "nextStep", "Call" }, { "nextStepDate", "2025-02-0" + std::to_string(i) } });
            // One second between saves gives each lead its own stage time, so the newest-first
            // order has no ties.
            advance(std::chrono::seconds(1));
            deal({ { "workspaceId", "org" }, { "title", "Retainer " + std::to_string(i) }, { "stage", "lead" }, { "valueMinor", 100001 },
                { "valueCadence", "monthly" } });
            advance(std::chrono::seconds(1));
        }
        // This value does not fit in 32 bits, so the totals have to be carried as 64-bit integers.
        deal({ { "workspaceId", "org" }, { "title", "Offer" }, { "stage", "proposal" }, { "valueMinor", 999999999999 }, { "currency", "EUR" },
            { "nextStep", "Send" }, { "nextStepDate", "2025-01-31" } });
        deal({ { "workspaceId", "org" }, { "title", "Done" }, { "stage", "won" } });
        deal({ { "workspaceId", "other" }, { "title", "Elsewhere" }, { "stage", "lead" }, { "valueMinor", 5 } });

        // Giving a limit changes the shape of the answer from a plain array of deals to an object
        // with columns, next and currencies.
        auto board = ok("deals_list", { { "workspaceId", "org" }, { "limit", 3 } });
        ASSERT_EQ(board["columns"].size(), 5u);
        struct Column {
            char const* stage;
            int total;
            std::int64_t once, monthly;
            std::size_t shown;
        };
        // For lead, 7 one-off and 7 monthly deals make 14; the one-off values 1 + 2 + ... + 7 give
        // 28, and 7 x 100001 gives 700007. Only 3 cards are shown, so the totals cannot come from
        // the page. Stages without deals still get a column, with zeros.
        std::vector<Column> const columns {
            { "lead", 14, 28, 700007, 3 },
            { "contacted", 0, 0, 0, 0 },
            { "proposal", 1, 999999999999, 0, 1 },
            { "won", 1, 0, 0, 1 },
            { "lost", 0, 0, 0, 0 },
        };
        for (std::size_t i = 0; i < columns.size(); ++i) {
            auto const& c = board["columns"][i];
            EXPECT_EQ(c["stage"], columns[i].stage);
            EXPECT_EQ(c["total"], columns[i].total) << columns[i].stage;
            EXPECT_EQ(c["onceMinor"], columns[i].once) << columns[i].stage;
            EXPECT_EQ(c["monthlyMinor"], columns[i].monthly) << columns[i].stage;
            EXPECT_EQ(c["deals"].size(), columns[i].shown) << columns[i].stage;
        }
        // Newest in the stage first, whole deals (the editor and a drag save every field).
        EXPECT_EQ(board["columns"][0]["deals"][0]["title"], "Retainer 7");
        EXPECT_EQ(board["columns"][0]["deals"][0]["valueCadence"], "monthly");
        // The next step is picked across stages: January 31 of "Offer" comes before February 1 of
        // "Lead 1".
        EXPECT_EQ(board["next"]["title"], "Offer");
        // One is the EUR of "Offer"; the other stands for the deals saved without a currency.
        EXPECT_EQ(board["currencies"].size(), 2u);

        // The lead column's pages, one after the other, hold each of its deals once.
        std::set<std::string> seen;
        // The offsets 0, 5 and 10 give pages of 5, 5 and 4 deals. The 14 titles all differ, so a
        // deal shown twice or left out would make the set smaller than 14.
        for (int offset = 0; offset < 14; offset += 5) {
            auto page = ok("deals_list", { { "workspaceId", "org" }, { "stage", "lead" }, { "offset", offset }, { "limit", 5 } });
            ASSERT_EQ(page["columns"].size(), 1u);
            EXPECT_EQ(page["columns"][0]["offset"], offset);
            EXPECT_EQ(page["columns"][0]["total"], 14);
            for (auto const& d : page["columns"][0]["deals"])
                seen.insert(d["title"].get<std::string>());
        }
        EXPECT_EQ(seen.size(), 14u);
        // An offset equal to the total is still a valid page: the column comes back with an empty
        // deals array.
        auto past = ok("deals_list", { { "workspaceId", "org" }, { "stage", "lead" }, { "offset", 14 }, { "limit", 5 } });
        EXPECT_EQ(past["columns"][0]["deals"], Json::array());

        // Without a limit the list is every deal as before; a bad page or stage is refused.
        EXPECT_EQ(ok("deals_list", { { "workspaceId", "org" } }).size(), 16u);
        // The limits 0 and 1001 are out of range, "Won" fails on its capital letter, and "5" is a
        // string where a number is needed.
        for (auto const& args : { Json { { "limit", 0 } }, Json { { "limit", 1001 } }, Json { { "limit", 5 }, { "offset", -1 } },
                 Json { { "limit", 5 }, { "stage", "Won" } }, Json { { "limit", "5" } } }) {
            auto with = args;
            // Added to each case so that a missing workspace cannot be the cause of the refusal.
            with["workspaceId"] = "org";
            EXPECT_FALSE(call("deals_list", with)) << args.dump();
        }
    }

    TEST_F(Deals, TheActionNoticeNeedsASession)
    {
        // The fixture starts with an empty session and this test never signs in, so the complete
        // arguments still end in a refusal.
        auto answer = call("crm_notify_action", { { "email", "a@b.co" }, { "dealTitle", "T" }, { "nextStep", "Call" } });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Not signed in.");
    }

} // namespace
} // namespace tovelin::testing
