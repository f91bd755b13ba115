#include "contacts_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class Deals : public ContactsFixture {
    protected:
        Json deal(Json input) { return ok("deal_save", { { "input", std::move(input) } }); }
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
        std::vector<Case> const cases {
            { "Won", "Site", "Unknown stage." },
            { " won", "Site", "Unknown stage." },
            { "", "", "Unknown stage." },
            { "archived", "Site", "Unknown stage." },
            { "lead", "   ", "A deal needs a title." },
        };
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
        EXPECT_EQ(take_events(), (std::vector<std::string> { "deals-changed-org", "calendar-changed" }));
        EXPECT_EQ(task("type || '|' || title || '|' || notes || '|' || planned_date || '|' || workspace_id", id), "task|Call|Pipeline: Site|2025-01-10|org");
        auto task_id = task("id", id);

        // Same stage, new date and title: the same task, reopened; the stage time stays.
        exec("UPDATE calendar_entries SET completed_at = 99 WHERE deal_id = '" + id + "'");
        advance(std::chrono::seconds(100));
        auto again = deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "lead" }, { "nextStep", "Email" },
            { "nextStepDate", "2025-02-01" } });
        EXPECT_EQ(again["stageChangedAt"], saved["stageChangedAt"]);
        EXPECT_EQ(again["updatedAt"], now());
        EXPECT_EQ(task("id", id), task_id);
        EXPECT_EQ(task("title || '|' || planned_date || '|' || notes", id), "Email|2025-02-01|Pipeline: Site");
        EXPECT_EQ(task("completed_at", id), "<null>");

        // Closing removes it; reopening with a step and a day makes a new one.
        advance(std::chrono::seconds(100));
        auto won = deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "won" }, { "nextStep", "Email" }, { "nextStepDate", "2025-02-01" } });
        EXPECT_EQ(won["stageChangedAt"], now());
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "0");
        deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "proposal" }, { "nextStep", "Email" }, { "nextStepDate", "2025-02-01" } });
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "1");
        EXPECT_NE(task("id", id), task_id);

        // A step without a day (or a day without a step) has no task.
        deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "proposal" }, { "nextStep", "Email" } });
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "0");
        deal({ { "id", id }, { "workspaceId", "org" }, { "title", "Renamed" }, { "stage", "proposal" }, { "nextStepDate", "2025-02-01" } });
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "0");
    }

    TEST_F(Deals, ANewDealClosedFromTheStartHasNoTask)
    {
        auto saved = deal({ { "workspaceId", "org" }, { "title", "Done" }, { "stage", "won" }, { "nextStep", "x" }, { "nextStepDate", "2025-01-01" } });
        EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "0");
    }

    TEST_F(Deals, ASaveNeverMovesTheDealNorItsNewTask)
    {
        auto id = deal({ { "workspaceId", "org" }, { "title", "T" }, { "stage", "won" } })["id"].get<std::string>();
        take_events();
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
            if (c.signed_in)
                sign_in("me-1");
            else
                ASSERT_TRUE(app->state<sync::SyncSession>().replace(std::nullopt));
            auto id = deal({ { "id", "d" + std::to_string(++n) }, { "workspaceId", "org" }, { "title", "T" }, { "stage", "contacted" },
                { "nextStep", "Call" }, { "nextStepDate", "2025-01-10" }, { "assignee", c.assignee } })["id"].get<std::string>();
            EXPECT_EQ(task("attendees", id), c.attendees) << n;
            EXPECT_EQ(task("created_by", id), c.created_by) << n;
            EXPECT_EQ(cell("SELECT created_by FROM deals WHERE id = '" + id + "'"), c.created_by) << n;
        }
    }

    TEST_F(Deals, ASaveTouchesOnlyTheFirstOfSeveralLinkedTasks)
    {
        auto id = deal({ { "workspaceId", "org" }, { "title", "T" }, { "stage", "won" } })["id"].get<std::string>();
        exec("INSERT INTO calendar_entries (id, user_id, type, title, deal_id) VALUES ('t1', 'local', 'task', 'a', '" + id + "'), ('t2', 'local', 'task', 'b', '"
            + id + "')");
        deal({ { "id", id }, { "workspaceId", "org" }, { "title", "T" }, { "stage", "lost" } });
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries WHERE deal_id = '" + id + "'"), "1");
    }

    TEST_F(Deals, ListsNewestStageChangeFirstAndDeleteLeavesTheTask)
    {
        auto first = deal({ { "workspaceId", "org" }, { "title", "First" }, { "stage", "lead" }, { "nextStep", "Call" }, { "nextStepDate", "2025-01-10" },
            { "valueMinor", 120000 }, { "currency", "EUR" }, { "valueCadence", "monthly" }, { "company", "Ünïcode GmbH ₿" } });
        advance(std::chrono::seconds(5));
        deal({ { "workspaceId", "org" }, { "title", "Second" }, { "stage", "lead" } });
        deal({ { "workspaceId", "other" }, { "title", "Elsewhere" }, { "stage", "lead" } });
        auto list = ok("deals_list", { { "workspaceId", "org" } });
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]["title"], "Second");
        EXPECT_EQ(list[1]["valueMinor"], 120000);
        EXPECT_EQ(list[1]["company"], "Ünïcode GmbH ₿");
        EXPECT_EQ(list[1]["valueCadence"], "monthly");
        EXPECT_EQ(ok("deals_list", { { "workspaceId", "none" } }), Json::array());

        take_events();
        ASSERT_TRUE(call("deal_delete", { { "id", first["id"] } }));
        EXPECT_EQ(take_events(), (std::vector<std::string> { "deals-changed-org" }));
        EXPECT_EQ(cell("SELECT COUNT(*) FROM calendar_entries"), "1");
        ASSERT_TRUE(call("deal_delete", { { "id", "unknown" } }));
        EXPECT_TRUE(take_events().empty());
        EXPECT_FALSE(call("deal_save", { { "input", { { "workspaceId", "org" }, { "title", "T" }, { "stage", "lead" }, { "valueMinor", 1.5 } } } }));
    }

    TEST_F(Deals, TheActionNoticeNeedsASession)
    {
        auto answer = call("crm_notify_action", { { "email", "a@b.co" }, { "dealTitle", "T" }, { "nextStep", "Call" } });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Not signed in.");
    }

} // namespace
} // namespace tovelin::testing
