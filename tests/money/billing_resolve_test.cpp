/*
 * Checks how a cost rate and a bill rate are found for a workspace, person, category and day, and
 * how a priced band is moved back to cover an earlier day. Tests store bands with `set_rate`, then
 * ask `resolve_rate` or `ensure_rate_covers` through the same command layer and compare the
 * answers. An empty workspace stands for the global sheet, an empty category for the default of a
 * sheet, and the person "local" for the user of this device. The bands share one table within a
 * test, so tests that need a fresh start delete rows themselves.
 */
#include "money/billing_resolve.h"

#include "billing_fixture.h"

#include <array>

namespace tovelin::testing {
namespace {

    class BillingResolve : public BillingFixture {
    protected:
        void SetUp() override
        {
            BillingFixture::SetUp();
            // A workspace's rates are kept only for a workspace this device holds.
            workspace("w1", "One");
            workspace("w2", "Two");
            // Lookups without a date depend on the zone, so it is fixed here and changed only by
            // the test that is about it.
            set_zone("UTC");
        }

        // Rates and currency that are not given are left out of the request altogether. This
        // allows a band with only one rate, or with only a currency.
        void band(std::string const& ws, std::string const& person, std::string const& category, std::string const& start,
            std::optional<double> cost, std::optional<double> bill, std::optional<std::string> currency = std::nullopt)
        {
            nlohmann::json args { { "workspaceId", ws }, { "personId", person }, { "categoryId", category }, { "effectiveFrom", start } };
            if (cost)
                args["costRate"] = *cost;
            if (bill)
                args["billRate"] = *bill;
            if (currency)
                args["currency"] = *currency;
            auto answer = call("set_rate", args);
            ASSERT_TRUE(answer.ok) << answer.text;
        }

        // A refused call fails the test but yields a null value, so later lookups compare as null
        // and the test can run on.
        nlohmann::json resolve(nlohmann::json const& args)
        {
            auto answer = call("resolve_rate", args);
            EXPECT_TRUE(answer.ok) << answer.text;
            return answer.ok ? answer.json() : nlohmann::json();
        }

        // Returns the raw answer, since some tests expect a refusal and others compare the exact
        // text.
        Answer covers(nlohmann::json const& args) { return call("ensure_rate_covers", args); }
    };

    TEST_F(BillingResolve, GlobalDefaultAppliesEverywhereFromTheStartOfTime)
    {
        band("", "local", "", "1970-01-01", 40, 90);
        // The day asked for is the band's own first day, which shows that the start date is
        // inclusive.
        auto answer = call("resolve_rate", { { "workspaceId", "w1" }, { "categoryId", "c1" }, { "date", "1970-01-01" } });
        ASSERT_TRUE(answer.ok) << answer.text;
        // Comparing the text pins the order of the keys, the rates written as decimals and the
        // explicit null for a missing currency.
        EXPECT_EQ(answer.text, R"({"costRate":40.0,"billRate":90.0,"currency":null,"effectiveFrom":"1970-01-01"})");
        // With no workspace, category or date given, the global default still answers.
        EXPECT_EQ(resolve(nlohmann::json::object())["billRate"], 90.0);
    }

    // With the cells from a given one onwards filled, that cell answers: each cell is consulted,
    // and before every cell after it.
    TEST_F(BillingResolve, FallsBackThroughTheFourCellsInOrder)
    {
        struct Case {
            char const* person;
            std::vector<std::array<char const*, 3>> cells; // (workspace, person, category) in fallback order
        };
        // For "local" the category outranks the workspace: the global band for "c1" comes before
        // the workspace's default. For the member "m1" all four cells lie in "w1", first the
        // member's own and then those of "local".
        Case const cases[] = {
            { "local", { { { "w1", "local", "c1" } }, { { "", "local", "c1" } }, { { "w1", "local", "" } }, { { "", "local", "" } } } },
            { "m1", { { { "w1", "m1", "c1" } }, { { "w1", "m1", "" } }, { { "w1", "local", "c1" } }, { { "w1", "local", "" } } } },
        };
        for (auto const& c : cases) {
            for (std::size_t first = 0; first < c.cells.size(); ++first) {
                SCOPED_TRACE(std::string(c.person) + " from cell " + std::to_string(first + 1));
                // Clears the bands of the previous round, in which earlier cells were filled and
                // would answer first.
                exec("DELETE FROM billing_rates");
                // Each cell gets its own cost and start date, so the answer shows which one was
                // used. With `first` at 1, cells two to four hold 11, 12 and 13, and the expected
                // answer is 11 from 2020-01-02. Later cells also start later, so choosing the
                // newest band over all cells would fail.
                for (std::size_t at = first; at < c.cells.size(); ++at)
                    band(c.cells[at][0], c.cells[at][1], c.cells[at][2], "2020-01-0" + std::to_string(at + 1), 10.0 + double(at),
                        std::nullopt);
                auto found
                    = resolve({ { "workspaceId", "w1" }, { "categoryId", "c1" }, { "date", "2026-01-01" }, { "personId", c.person } });
                EXPECT_EQ(found["costRate"], 10.0 + double(first));
                EXPECT_EQ(found["effectiveFrom"], "2020-01-0" + std::to_string(first + 1));
            }
        }
    }

    TEST_F(BillingResolve, AMembersTimeNeverFallsBackToTheGlobalSheet)
    {
        band("", "local", "", "1970-01-01", 40, 90);
        // Even a global band under the member's own id is not used for that member.
        band("", "m1", "", "1970-01-01", 41, 91);
        auto found = resolve({ { "workspaceId", "w1" }, { "personId", "m1" }, { "date", "2026-01-01" } });
        EXPECT_TRUE(found["costRate"].is_null());
        EXPECT_TRUE(found["billRate"].is_null());
        EXPECT_TRUE(found["effectiveFrom"].is_null());
        // The workspace's own "local" band is a valid fallback for a member, so 100 is found here
        // and not the global 90.
        band("w1", "local", "", "1970-01-01", 50, 100);
        EXPECT_EQ(resolve({ { "workspaceId", "w1" }, { "personId", "m1" }, { "date", "2026-01-01" } })["billRate"], 100.0);
    }

    TEST_F(BillingResolve, EachColumnResolvesOnItsOwn)
    {
        // The bill rate from the workspace's category band, the cost rate from the global default.
        band("w1", "local", "c1", "2024-01-01", std::nullopt, 120);
        band("", "local", "", "1970-01-01", 40, std::nullopt, "EUR");
        auto mixed = resolve({ { "workspaceId", "w1" }, { "categoryId", "c1" }, { "date", "2026-01-01" } });
        EXPECT_EQ(mixed["costRate"], 40.0);
        EXPECT_EQ(mixed["billRate"], 120.0);
        // The cost band starts in 1970 and the bill band in 2024. The single start date reported
        // is that of the bill rate's band.
        EXPECT_EQ(mixed["effectiveFrom"], "2024-01-01");
        // The currency named only by the global band is reported for the workspace.
        EXPECT_EQ(mixed["currency"], "EUR");

        // A later band that leaves the cost rate unset does not hide the earlier band's.
        band("w2", "local", "", "1970-01-01", 40, 90);
        band("w2", "local", "", "2025-06-01", std::nullopt, 100);
        // Removes the global EUR band, so no currency is left to report and both rates must come
        // from the two bands of "w2".
        exec("DELETE FROM billing_rates WHERE workspace_id = ''");
        struct Case {
            char const* date;
            double bill;
            char const* from;
        };
        // The day after, the day of and the day before the second band's start. The bill rate
        // changes from 90 to 100 on 2025-06-01 itself, while the cost rate stays 40 from the older
        // band.
        for (auto const& c : { Case { "2025-06-02", 100, "2025-06-01" }, Case { "2025-06-01", 100, "2025-06-01" },
                 Case { "2025-05-31", 90, "1970-01-01" } }) {
            SCOPED_TRACE(c.date);
            auto found = resolve({ { "workspaceId", "w2" }, { "date", c.date } });
            EXPECT_EQ(found["costRate"], 40.0);
            EXPECT_EQ(found["billRate"], c.bill);
            EXPECT_EQ(found["effectiveFrom"], c.from);
            EXPECT_TRUE(found["currency"].is_null());
        }
    }

    TEST_F(BillingResolve, TheUsersOwnAccountIdMapsToLocalOnlyWhereTheyOwnTheWorkspace)
    {
        // The bill rate tells which person was used: 20 means the id was mapped to "local", 40
        // means it was taken as given.
        band("w1", "local", "", "1970-01-01", 10, 20);
        band("w1", "acct-me", "", "1970-01-01", 30, 40);
        struct Case {
            char const* name;
            bool signed_in;
            std::optional<char const*> role;
            double bill;
        };
        Case const cases[] = {
            { "signed out: the id as given", false, std::nullopt, 40 },
            { "own workspace", true, std::nullopt, 20 },
            { "owner of the shared workspace", true, "owner", 20 },
            { "member", true, "member", 40 },
            { "admin", true, "admin", 40 },
        };
        // The order of the cases matters: nothing signs the user out again, so the signed-out case
        // must come first.
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.signed_in)
                sign_in("acct-me");
            std::vector<std::pair<std::string, std::string>> roles;
            if (c.role)
                roles.emplace_back("w1", *c.role);
            // Set anew in each round so that no role is left over from the previous case. An empty
            // list makes "w1" the user's own workspace.
            sync::set_member_roles(*app, roles);
            EXPECT_EQ(resolve({ { "workspaceId", "w1" }, { "personId", "acct-me" }, { "date", "2026-01-01" } })["billRate"], c.bill);
            auto covered = covers({ { "workspaceId", "w1" }, { "personId", "acct-me" }, { "date", "2026-01-01" } });
            ASSERT_TRUE(covered.ok) << covered.text;
            // Both bands start in 1970, so the day is covered whichever person the id maps to.
            EXPECT_EQ(covered.json()["covered"], true);
        }
    }

    TEST_F(BillingResolve, WithoutADateTheLocalCalendarDayApplies)
    {
        // 2027-01-01 11:30 UTC is 2027-01-02 00:30 in Auckland.
        clock.set_wall(ManualClock::Wall(std::chrono::seconds(1798803000)));
        // The two bands meet at the day that has begun in Auckland but not in UTC. The clock
        // stands still while the zone changes, so 95 and then 90 can only come from the calendar
        // day.
        band("", "local", "", "1970-01-01", std::nullopt, 90);
        band("", "local", "", "2027-01-02", std::nullopt, 95);
        set_zone("Pacific/Auckland");
        EXPECT_EQ(resolve(nlohmann::json::object())["billRate"], 95.0);
        set_zone("UTC");
        EXPECT_EQ(resolve(nlohmann::json::object())["billRate"], 90.0);
    }

    TEST_F(BillingResolve, CoverageNamesAndBackdatesTheEarliestPricedBand)
    {
        // Two priced bands, both after the day asked for. The earlier one is the one to move,
        // which is why 2025-03-01 is reported and 90 applies afterwards.
        band("w1", "local", "c1", "2025-03-01", 40, 90);
        band("w1", "local", "c1", "2025-09-01", 45, 95);
        // A currency-only band is no rate: it neither covers the day nor is a band to move.
        band("", "local", "c1", "2020-01-01", std::nullopt, std::nullopt, "GBP");
        nlohmann::json ask { { "workspaceId", "w1" }, { "categoryId", "c1" }, { "date", "2025-01-15" } };

        // Works on a copy so that `ask` stays without `apply` for the calls that follow.
        auto preview_ask = ask;
        preview_ask["apply"] = false;
        auto preview = covers(preview_ask);
        ASSERT_TRUE(preview.ok) << preview.text;
        // `backdatedFrom` holds the band's old start, not the new one. The null rate below shows
        // that the preview moved nothing.
        EXPECT_EQ(preview.text, R"({"covered":false,"backdatedFrom":"2025-03-01"})");
        EXPECT_TRUE(resolve(ask)["billRate"].is_null());

        // Without `apply` the band is moved, as with `apply` true.
        auto moved = covers(ask);
        ASSERT_TRUE(moved.ok) << moved.text;
        // `covered` describes the day as it was before the call, so it is false even though the
        // band has just been moved.
        EXPECT_EQ(moved.text, R"({"covered":false,"backdatedFrom":"2025-03-01"})");
        auto now_priced = resolve(ask);
        EXPECT_EQ(now_priced["billRate"], 90.0);
        EXPECT_EQ(now_priced["effectiveFrom"], "2025-01-15");
        // A moved band also gets a new change time, taken from the test clock.
        EXPECT_EQ(cell("SELECT updated_at FROM billing_rates WHERE effective_from = '2025-01-15'"), std::to_string(now()));

        // The moved band now starts on the day itself, so a repeated call finds the day covered
        // and has nothing to move.
        auto again = covers(ask);
        ASSERT_TRUE(again.ok);
        EXPECT_EQ(again.text, R"({"covered":true,"backdatedFrom":null})");
    }

    TEST_F(BillingResolve, CoverageWithoutAnyPricedBandAndItsErrors)
    {
        // With no band at all the answer is a success that names nothing to move, not an error.
        auto none = covers({ { "workspaceId", "w1" }, { "date", "2025-01-15" } });
        ASSERT_TRUE(none.ok) << none.text;
        EXPECT_EQ(none.text, R"({"covered":false,"backdatedFrom":null})");

        // Unlike `resolve_rate`, this command has no default for the day, and its error names the
        // missing field.
        auto missing = covers({ { "workspaceId", "w1" } });
        EXPECT_FALSE(missing.ok);
        EXPECT_NE(missing.text.find("date"), std::string::npos) << missing.text;

        // The moved band would collide with a band of its cell on that day (one band per start).
        band("w1", "local", "", "2025-01-15", std::nullopt, std::nullopt, "EUR");
        band("w1", "local", "", "2025-03-01", 40, 90);
        auto refused = covers({ { "workspaceId", "w1" }, { "date", "2025-01-15" } });
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.text.find("UNIQUE"), std::string::npos) << refused.text;
        // The refused move leaves the priced band at its old start.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM billing_rates WHERE effective_from = '2025-03-01'"), "1");
    }

} // namespace
} // namespace tovelin::testing
