/*
 * Checks how hourly cost and bill rates are stored, listed and deleted as dated bands. A
 * workspace, person and category together make a cell, and each band of a cell holds from its
 * start date on. The tests go through the set_rate, list_rates, list_workspace_rates_all and
 * delete_rate commands as the front end does, and read the table directly where the answer can't
 * show what was stored. The clock and the zone are fixed first, because a write without a date may
 * start a band today. The last test runs the schema step alone on a table without start dates.
 */
#include "money/billing_rates.h"
#include "money/billing_schema.h"

#include "billing_fixture.h"

#include <chrono>

namespace tovelin::testing {
namespace {

    using namespace std::chrono_literals;

    // Adds short forms of the set and list commands to the billing fixture, so a test reads as a
    // series of writes and the list they lead to.
    class BillingRates : public BillingFixture {
    protected:
        // The base opens the App and its database, so the workspace row can't be written before
        // it.
        void SetUp() override
        {
            BillingFixture::SetUp();
            // A workspace's rates are kept only for a workspace this device holds.
            workspace("w1", "One");
            // 2027-03-10 12:00 UTC, the same day in UTC.
            clock.set_wall(ManualClock::Wall(std::chrono::seconds(1804680000)));
            // The zone decides which date "today" is; one test below changes it to show this.
            set_zone("UTC");
        }

        // Success is answered with the text "null" and no record, so a test has to list the rates
        // to see what a write did.
        void set(nlohmann::json const& args)
        {
            auto answer = call("set_rate", args);
            ASSERT_TRUE(answer.ok) << answer.text;
            EXPECT_EQ(answer.text, "null");
        }

        // Without arguments this lists the global sheet, the rates that belong to no workspace. A
        // failed call gives an empty array, so the caller's size check fails instead of the parse.
        nlohmann::json list(nlohmann::json const& args = nlohmann::json::object())
        {
            auto answer = call("list_rates", args);
            EXPECT_TRUE(answer.ok) << answer.text;
            return answer.ok ? answer.json() : nlohmann::json::array();
        }

        // Keeps the order of the listing, so comparing the result checks the sorting as well as
        // the dates.
        std::vector<std::string> starts(nlohmann::json const& rates)
        {
            std::vector<std::string> out;
            for (auto const& rate : rates)
                out.push_back(rate["effectiveFrom"]);
            return out;
        }
    };

    // A cell's first rate written without a date has to cover old time entries too, so it starts
    // at 1970-01-01. While that is the cell's one band, a second undated write changes it from 90
    // to 95 and keeps its id.
    TEST_F(BillingRates, FirstBandOfACellCoversAllTimeAndIsEditedInPlace)
    {
        set({ { "workspaceId", "w1" }, { "categoryId", "c1" }, { "billRate", 90 } });
        auto first = list({ { "workspaceId", "w1" } });
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0]["effectiveFrom"], "1970-01-01");

        set({ { "workspaceId", "w1" }, { "categoryId", "c1" }, { "billRate", 95 } });
        auto second = list({ { "workspaceId", "w1" } });
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0]["id"], first[0]["id"]);
        EXPECT_EQ(second[0]["billRate"], 95.0);
        // 36 characters is the length of a UUID written as text.
        EXPECT_EQ(second[0]["id"].get<std::string>().size(), 36u);
    }

    // Once a cell has a dated band, an undated write must not change what past work was worth, so
    // it opens a new band from today.
    TEST_F(BillingRates, UndatedWriteOnACellWithDatedHistoryStartsTodayInLocalTime)
    {
        struct Case {
            char const* name;
            std::vector<char const*> existing;
            std::vector<char const*> expected; // newest first
        };
        // 2027-03-10 12:00 UTC is already 2027-03-11 in Auckland.
        set_zone("Pacific/Auckland");
        // In the second case no band starts at 1970-01-01, and the undated write doesn't add one:
        // 2024-05-01 is joined by 2027-03-11 and nothing else.
        Case const cases[] = {
            { "start and a dated band", { "1970-01-01", "2024-05-01" }, { "2027-03-11", "2024-05-01", "1970-01-01" } },
            { "one dated band only", { "2024-05-01" }, { "2027-03-11", "2024-05-01" } },
        };
        // Gives each case a category of its own, so the bands of one don't count as history for
        // the next.
        int cell = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto category = "cat" + std::to_string(cell++);
            for (auto const* start : c.existing)
                set({ { "categoryId", category }, { "effectiveFrom", start }, { "costRate", 10 } });
            set({ { "categoryId", category }, { "costRate", 20 } });
            // A second write the same day edits today's band instead of adding one.
            set({ { "categoryId", category }, { "costRate", 30 } });
            nlohmann::json mine = nlohmann::json::array();
            for (auto const& rate : list())
                if (rate["categoryId"] == category)
                    mine.push_back(rate);
            EXPECT_EQ(starts(mine), std::vector<std::string>(c.expected.begin(), c.expected.end()));
            // The newest band comes first. It holds 30, so the third write replaced the 20 of the
            // second.
            EXPECT_EQ(mine[0]["costRate"], 30.0);
        }
    }

    // A write replaces the band as a whole. The second one gives a bill rate alone, so the cost
    // rate of 40 and the currency EUR are cleared, not kept.
    TEST_F(BillingRates, ExplicitStartOfAnExistingBandReplacesAllThreeValues)
    {
        set({ { "workspaceId", "w1" }, { "effectiveFrom", "2025-01-01" }, { "costRate", 40 }, { "billRate", 90 }, { "currency", "EUR" } });
        auto before = list({ { "workspaceId", "w1" } });
        // Moves the clock so that the two writes can't share a stamp; otherwise the check of
        // updated_at would pass even if the second write left it alone.
        clock.advance(90s);
        set({ { "workspaceId", "w1" }, { "effectiveFrom", "2025-01-01" }, { "billRate", 100 } });
        auto after = list({ { "workspaceId", "w1" } });
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0]["id"], before[0]["id"]);
        EXPECT_TRUE(after[0]["costRate"].is_null());
        EXPECT_EQ(after[0]["billRate"], 100.0);
        EXPECT_TRUE(after[0]["currency"].is_null());
        // The sync layer settles twin bands by this stamp, so every write must move it.
        EXPECT_EQ(cell("SELECT updated_at FROM billing_rates"), std::to_string(now()));
    }

    TEST_F(BillingRates, DefaultsAndTheRecordAsTheFrontEndReadsIt)
    {
        set({ { "costRate", 12.5 } });
        auto answer = call("list_rates", nlohmann::json::object());
        ASSERT_TRUE(answer.ok) << answer.text;
        auto id = cell("SELECT id FROM billing_rates");
        // Compares the raw text, so the order of the keys counts, and so do values sent as null
        // instead of being left out.
        EXPECT_EQ(answer.text,
            "[{\"id\":\"" + id
                + "\",\"workspaceId\":null,\"personId\":\"local\",\"categoryId\":null,\"effectiveFrom\":\"1970-01-01\","
                  "\"costRate\":12.5,\"billRate\":null,\"currency\":null}]");
        // "No workspace" and "no category" are stored as empty strings and become null only in the
        // answer. A NULL in any of these columns would turn the whole joined text into NULL.
        EXPECT_EQ(
            cell("SELECT user_id || '|' || workspace_id || '|' || person_id || '|' || category_id FROM billing_rates"), "local||local|");
    }

    // Deleting a cell's first band would leave the time before the next one without a rate, so the
    // earliest band left is moved back to 1970-01-01.
    TEST_F(BillingRates, DeleteReanchorsTheCellsEarliestRemainingBand)
    {
        struct Case {
            char const* name;
            char const* deleted; // start of the band deleted, or an unknown id
            std::vector<char const*> expected;
        };
        // Deleting 1970-01-01 moves 2024-01-01 to its place, which leaves 2025-01-01 and
        // 1970-01-01. Deleting the latest band leaves the start as it is, and an unknown id
        // succeeds and changes nothing.
        Case const cases[] = {
            { "earliest", "1970-01-01", { "2025-01-01", "1970-01-01" } },
            { "latest", "2025-01-01", { "2024-01-01", "1970-01-01" } },
            { "unknown id", "nope", { "2025-01-01", "2024-01-01", "1970-01-01" } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            exec("DELETE FROM billing_rates");
            for (auto const* start : { "1970-01-01", "2024-01-01", "2025-01-01" })
                set({ { "workspaceId", "w1" }, { "effectiveFrom", start }, { "costRate", 1 } });
            // A band of another cell is never touched by the re-anchoring.
            set({ { "workspaceId", "w1" }, { "categoryId", "other" }, { "effectiveFrom", "2023-01-01" }, { "costRate", 1 } });
            auto id = cell(std::string("SELECT id FROM billing_rates WHERE category_id = '' AND effective_from = '") + c.deleted + "'");
            auto answer = call("delete_rate", { { "id", id == "<none>" ? std::string(c.deleted) : id } });
            ASSERT_TRUE(answer.ok) << answer.text;
            EXPECT_EQ(answer.text, "null");
            nlohmann::json mine = nlohmann::json::array();
            for (auto const& rate : list({ { "workspaceId", "w1" } }))
                if (rate["categoryId"].is_null())
                    mine.push_back(rate);
            EXPECT_EQ(starts(mine), std::vector<std::string>(c.expected.begin(), c.expected.end()));
            // The other cell's one band still starts in 2023, though it too has nothing before it.
            EXPECT_EQ(cell("SELECT effective_from FROM billing_rates WHERE category_id = 'other'"), "2023-01-01");
        }

        exec("DELETE FROM billing_rates");
        set({ { "workspaceId", "w1" }, { "costRate", 1 } });
        // With the cell's last band gone there is nothing to move, and the delete still succeeds.
        ASSERT_TRUE(call("delete_rate", { { "id", cell("SELECT id FROM billing_rates") } }).ok);
        EXPECT_EQ(cell("SELECT COUNT(*) FROM billing_rates"), "0");
    }

    // Both listings put the rate without a category first, then the categories by name, and the
    // newest band first within each.
    TEST_F(BillingRates, ListingsOrderDefaultRatesFirstAndNewestBandsFirst)
    {
        // The rows are written out of order, so a listing that merely kept the order of writing
        // would fail.
        for (auto const& [person, category, start] : std::vector<std::tuple<char const*, char const*, char const*>> {
                 { "local", "b", "1970-01-01" }, { "local", "b", "2025-01-01" }, { "local", "", "1970-01-01" },
                 { "local", "", "2024-01-01" }, { "local", "a", "1970-01-01" }, { "m1", "", "1970-01-01" }, { "m1", "a", "2024-06-01" } })
            set({ { "workspaceId", "w1" }, { "personId", person }, { "categoryId", category }, { "effectiveFrom", start },
                { "billRate", 1 } });
        // A band of the global sheet stays out of a workspace's listing.
        set({ { "billRate", 1 } });

        auto sheet = list({ { "workspaceId", "w1" } });
        std::vector<std::string> order;
        for (auto const& rate : sheet)
            order.push_back(rate["categoryId"].is_null()
                    ? "-" + rate["effectiveFrom"].get<std::string>()
                    : rate["categoryId"].get<std::string>() + rate["effectiveFrom"].get<std::string>());
        // The two m1 bands are missing: without a personId, list_rates answers for "local" alone.
        EXPECT_EQ(order, (std::vector<std::string> { "-2024-01-01", "-1970-01-01", "a1970-01-01", "b2025-01-01", "b1970-01-01" }));

        auto all = call("list_workspace_rates_all", { { "workspaceId", "w1" } });
        ASSERT_TRUE(all.ok) << all.text;
        std::vector<std::string> people;
        for (auto const& rate : all.json())
            people.push_back(
                rate["personId"].get<std::string>() + "/" + (rate["categoryId"].is_null() ? "-" : rate["categoryId"].get<std::string>()));
        // This listing covers everyone in the workspace, sorted by person before category, so all
        // seven bands appear.
        EXPECT_EQ(people, (std::vector<std::string> { "local/-", "local/-", "local/a", "local/b", "local/b", "m1/-", "m1/a" }));

        EXPECT_EQ(list({ { "workspaceId", "w1" }, { "personId", "m1" } }).size(), 2u);
        // Just the one band of the global sheet; none of the seven workspace bands leak into it.
        EXPECT_EQ(list().size(), 1u);
    }

    // A rate of the wrong type, a delete without an id and a listing without a workspace are each
    // refused, and the empty table shows that the first wrote nothing.
    TEST_F(BillingRates, BadArgumentsAreRefusedBeforeAnyWrite)
    {
        EXPECT_FALSE(call("set_rate", { { "costRate", "ten" } }).ok);
        EXPECT_FALSE(call("delete_rate", nlohmann::json::object()).ok);
        EXPECT_FALSE(call("list_workspace_rates_all", nlohmann::json::object()).ok);
        EXPECT_EQ(cell("SELECT COUNT(*) FROM billing_rates"), "0");
    }

    // Needs no App, so it is a plain TEST on a database in memory.
    TEST(BillingSchema, TableMadeBeforeDatedBandsGainsTheStartOfTime)
    {
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection);
        // This table has no effective_from column, and its one row has to come through the
        // upgrade.
        ASSERT_TRUE(connection->exec("CREATE TABLE billing_rates (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL "
                                     "DEFAULT '', person_id TEXT NOT NULL, category_id TEXT NOT NULL DEFAULT '', cost_rate REAL, "
                                     "bill_rate REAL, currency TEXT, updated_at INTEGER NOT NULL DEFAULT 0);"
                                     "INSERT INTO billing_rates (id, user_id, person_id, cost_rate) VALUES ('old', 'local', 'local', 5)"));
        auto migrated = money::billing::init_billing(*connection);
        ASSERT_TRUE(migrated) << migrated.error();
        // The old rate held for all time, and starting it at 1970-01-01 keeps it that way.
        EXPECT_EQ(connection->query_text("SELECT effective_from FROM billing_rates WHERE id = 'old'").value(), "1970-01-01");
        // Run at every open: the second run finds everything in place.
        EXPECT_TRUE(money::billing::init_billing(*connection));
    }

} // namespace
} // namespace tovelin::testing
