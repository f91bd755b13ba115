/*
 * Checks the sums that `deal_totals` keeps for each workspace, stage and currency, and the columns
 * `deals_list` builds with them. Deals are written by saves, pulls, deletions and plain SQL; after
 * a write the board is compared with one worked out by hand, and the kept rows with a fresh sum
 * over `deals`. Further tests cover a database without the table and sums beyond 64 bits. The rest
 * read a column page by page, where a page may start after a given card's time and id instead of
 * at an offset, and count the database steps this takes.
 */
#include "contacts_fixture.h"

#include "contacts/deal_totals.h"
#include "support/db_steps.h"
#include "sync/cloud_members.h"

#include <fmt/format.h>

#include <functional>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // Also the base of the paging and cost fixtures below, which fill the same `org` and `other`
    // workspaces.
    class DealTotals : public ContactsFixture {
    protected:
        void SetUp() override
        {
            ContactsFixture::SetUp();
            exec("INSERT INTO workspaces (id, name) VALUES ('org', 'Org'), ('other', 'Other')");
        }

        Json deal(Json input) { return ok("deal_save", { { "input", std::move(input) } }); }

        // The sums as kept, and as summed afresh from every deal, one "workspace/stage/currency/
        // deals/one-off/monthly" a row.
        std::string kept()
        {
            // Joining a NULL with `||` gives NULL, and `group_concat` skips it, so a row without a
            // currency would vanish from the text; `-` stands in for it. The outer `ifnull` makes
            // an empty table the empty text.
            return cell("SELECT ifnull(group_concat(row, ' '), '') FROM (SELECT workspace_id || '/' || stage || '/' || ifnull(currency, '-') || '/' "
                        "|| deals || '/' || once_minor || '/' || monthly_minor AS row FROM deal_totals ORDER BY 1)");
        }
        std::string fresh()
        {
            // `IS NOT 'monthly'` is true for a NULL cadence, so such a deal counts as one-off;
            // with `<>` it would add to neither sum. A value that is not an integer adds 0, but
            // its deal is still in `count(*)`. A group needs at least one deal, so a kept row for
            // none would show as a difference.
            return cell("SELECT ifnull(group_concat(row, ' '), '') FROM (SELECT workspace_id || '/' || stage || '/' || ifnull(currency, '-') || '/' "
                        "|| count(*) || '/' || sum(CASE WHEN typeof(value_minor) = 'integer' AND value_cadence IS NOT 'monthly' THEN value_minor ELSE 0 END) "
                        "|| '/' || sum(CASE WHEN typeof(value_minor) = 'integer' AND value_cadence IS 'monthly' THEN value_minor ELSE 0 END) AS row "
                        "FROM deals GROUP BY workspace_id, stage, currency ORDER BY 1)");
        }

        // The board of `workspace` as the screen reads it: "stage:deals/one-off/monthly" for each
        // column holding a deal, then the currencies named, sorted.
        std::string board(std::string const& workspace = "org")
        {
            // The limit holds back cards only: a column's totals still cover all its deals.
            auto answer = ok("deals_list", { { "workspaceId", workspace }, { "limit", 5 } });
            std::string out;
            // Columns keep the order of the answer, so the expected texts name lead before
            // proposal, and proposal before won or lost.
            for (auto const& column : answer["columns"])
                if (column["total"] != 0)
                    out += fmt::format("{}:{}/{}/{} ", column["stage"].get<std::string>(), column["total"].dump(), column["onceMinor"].dump(),
                        column["monthlyMinor"].dump());
            std::vector<std::string> codes;
            for (auto const& code : answer["currencies"])
                codes.push_back(code.is_null() ? "-" : code.get<std::string>());
            // Sorted so that a test does not depend on the order of the currencies; `-`, for deals
            // without one, comes before the capital letters.
            std::ranges::sort(codes);
            return out + "[" + fmt::format("{}", fmt::join(codes, " ")) + "]";
        }

        std::string pulled_deal(char const* stage, std::int64_t value, char const* cadence)
        {
            // The id is the same each time, so a second pull changes the first deal. A cadence is
            // quoted by `dump()`, while a missing one goes in as a bare JSON null.
            return fmt::format(R"({{"collection":"deals","id":"p1","deleted":false,"updatedAt":{},"payload":{{"id":"p1","user_id":"local",)"
                               R"("workspace_id":"org","title":"Pulled","stage":"{}","value_minor":{},"currency":"GBP","value_cadence":{}}}}})",
                (now() + 5) * 1000, stage, value, cadence ? Json(cadence).dump() : "null");
        }
    };

    // Each kind of write of a deal, with the board it leaves worked out by hand; after each, the
    // kept sums are what summing every deal again gives.
    TEST_F(DealTotals, KeptSumsAreAFreshSumAfterEveryKindOfWrite)
    {
        // Each call saves the whole deal, with `change` laid over these defaults, so what a call
        // leaves out returns to its default: `{ stage: lead }` after a save at 1000 also brings
        // the value back to 1999.
        auto d1 = [&](Json change) {
            Json input { { "id", "d1" }, { "workspaceId", "org" }, { "title", "Site" }, { "stage", "proposal" }, { "valueMinor", 1999 },
                { "currency", "GBP" } };
            input.update(change);
            deal(input);
        };
        // Monthly by default, which is why the later steps repeat the null cadence to keep the
        // deal one-off.
        auto d2 = [&](Json change) {
            Json input { { "id", "d2" }, { "workspaceId", "org" }, { "title", "Retainer" }, { "stage", "lead" }, { "valueMinor", 250 },
                { "currency", "GBP" }, { "valueCadence", "monthly" } };
            input.update(change);
            deal(input);
        };
        struct Step {
            char const* name;
            // Returns nothing because ASSERT_TRUE needs a void function; a failed one leaves only
            // the step's own function, and the checks after it still run.
            std::function<void()> write;
            std::string board;
        };
        // Each board follows from the one before. When d1 moves to proposal its 1999 leaves lead,
        // where d2's 250 a month remains. Later d3 arrives from the other workspace with 42, so
        // lead has 250 + 42 = 292 over two deals; once its value is 12.5, lead falls back to 250
        // but still counts two.
        std::vector<Step> const steps {
            { "a new deal saved", [&] { d1({ { "stage", "lead" }, { "valueMinor", 1000 } }); }, "lead:1/1000/0 [GBP]" },
            { "a monthly deal saved", [&] { d2(Json::object()); }, "lead:2/1000/250 [GBP]" },
            { "a value changed", [&] { d1({ { "stage", "lead" } }); }, "lead:2/1999/250 [GBP]" },
            { "a stage moved", [&] { d1(Json::object()); }, "lead:1/0/250 proposal:1/1999/0 [GBP]" },
            { "a cadence changed", [&] { d2({ { "valueCadence", nullptr } }); }, "lead:1/250/0 proposal:1/1999/0 [GBP]" },
            { "a currency changed", [&] { d2({ { "valueCadence", nullptr }, { "currency", "EUR" } }); }, "lead:1/250/0 proposal:1/1999/0 [EUR GBP]" },
            { "a currency cleared", [&] { d2({ { "valueCadence", nullptr }, { "currency", nullptr } }); }, "lead:1/250/0 proposal:1/1999/0 [- GBP]" },
            { "a value cleared", [&] { d1({ { "valueMinor", nullptr } }); }, "lead:1/250/0 proposal:1/0/0 [- GBP]" },
            { "a deal pulled", [&] { pull_one(pulled_deal("won", 700000, "monthly")); }, "lead:1/250/0 proposal:1/0/0 won:1/0/700000 [- GBP]" },
            { "a pulled change", [&] { pull_one(pulled_deal("lost", 5, nullptr)); }, "lead:1/250/0 proposal:1/0/0 lost:1/5/0 [- GBP]" },
            { "a pulled deletion", [&] { pull_one(R"({"collection":"deals","id":"p1","deleted":true,"payload":null})"); }, "lead:1/250/0 proposal:1/0/0 [- GBP]" },
            { "another workspace's deal", [&] { deal({ { "id", "d3" }, { "workspaceId", "other" }, { "title", "T" }, { "stage", "lead" }, { "valueMinor", 42 } }); },
                "lead:1/250/0 proposal:1/0/0 [- GBP]" },
            { "a deal moved to this workspace by a store write", [&] { exec("UPDATE deals SET workspace_id = 'org' WHERE id = 'd3'"); },
                "lead:2/292/0 proposal:1/0/0 [- GBP]" },
            // An earlier build could store a value that is not a whole number of minor units; the
            // deal counts, its value cannot be added to the cent.
            { "a value not whole", [&] { exec("UPDATE deals SET value_minor = 12.5 WHERE id = 'd3'"); }, "lead:2/250/0 proposal:1/0/0 [- GBP]" },
            { "a deal deleted", [&] { ASSERT_TRUE(call("deal_delete", { { "id", "d2" } })); }, "lead:1/0/0 proposal:1/0/0 [- GBP]" },
            { "a member's workspace scrubbed",
                [&] {
                    deal({ { "id", "d4" }, { "workspaceId", "other" }, { "title", "T" }, { "stage", "won" }, { "valueMinor", 9 } });
                    // The lock is held for the scrub alone and is released as the function ends,
                    // before the board is read. The deal is in `other`, so the board of `org` must
                    // not change; the comparison with `fresh` covers both workspaces.
                    auto guard = db().db.lock_or_error();
                    ASSERT_TRUE(guard);
                    (void)sync::scrub_member_financials(guard->connection(), { sync::MemberWs { .workspace_id = "other" } }, "me");
                },
                "lead:1/0/0 proposal:1/0/0 [- GBP]" },
            { "every deal deleted", [&] { exec("DELETE FROM deals"); }, "[]" },
        };
        for (auto const& step : steps) {
            SCOPED_TRACE(step.name);
            step.write();
            EXPECT_EQ(board(), step.board);
            // Unlike the board, this compares each currency apart and takes in every workspace.
            EXPECT_EQ(kept(), fresh());
        }
        EXPECT_EQ(board("other"), "[]");
        EXPECT_EQ(cell("SELECT count(*) FROM deal_totals"), "0") << "a sum of no deals is not kept";
    }

    TEST_F(DealTotals, ADatabaseMadeBeforeTheTableIsSummedOnceAtOpen)
    {
        // A database of an earlier version: the deals are there, the table and its triggers not.
        exec("DROP TABLE deal_totals; DROP TRIGGER trg_deal_totals_ai; DROP TRIGGER trg_deal_totals_ad; DROP TRIGGER trg_deal_totals_au");
        // Lead has 1001 one-off and 2002 monthly in two currency groups, one of them without a
        // currency. In won, c gives 30 and d has no value, so the column is two deals and 30.
        exec("INSERT INTO deals (id, workspace_id, title, stage, value_minor, currency, value_cadence) VALUES "
             "('a', 'org', 'A', 'lead', 1001, 'GBP', NULL), ('b', 'org', 'B', 'lead', 2002, NULL, 'monthly'), "
             "('c', 'org', 'C', 'won', 30, 'EUR', 'once'), ('d', 'org', 'D', 'won', NULL, 'EUR', NULL), ('e', 'other', 'E', 'lead', 7, 'GBP', NULL)");
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE(init_all_tables(app->schema(), guard->connection()));
        }
        EXPECT_EQ(board(), "lead:2/1001/2002 won:2/30/0 [- EUR GBP]");
        EXPECT_EQ(board("other"), "lead:1/7/0 [GBP]");
        EXPECT_EQ(kept(), fresh());
        // Opening again leaves the kept sums as they are, and the triggers go on keeping them.
        exec("UPDATE deal_totals SET once_minor = once_minor + 1 WHERE stage = 'won'");
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE(contacts::init_deal_totals(guard->connection()));
        }
        // The kept one-off sum was raised by one from its deals' 30; summing again would have
        // brought back 30.
        EXPECT_EQ(board(), "lead:2/1001/2002 won:2/31/0 [- EUR GBP]") << "a second open does not sum again";
        exec("DELETE FROM deals WHERE id = 'a'");
        // The trigger takes a's 1001 off lead and leaves the altered won row alone. GBP goes from
        // the list because a was the only deal of `org` in it.
        EXPECT_EQ(board(), "lead:1/0/2002 won:2/31/0 [- EUR]");
    }

    // Near a million deals at the largest value a sum passes the 64-bit range; the kept sums are
    // put there by hand rather than by so many rows.
    TEST_F(DealTotals, ASumPastTheRangeIsSummedAgainOrRefusedNeverShownWrapped)
    {
        deal({ { "id", "a" }, { "workspaceId", "org" }, { "title", "A" }, { "stage", "lead" }, { "valueMinor", 500 }, { "currency", "GBP" } });
        // 807 below the largest signed 64-bit number, so adding the next deal's 10000 cannot fit.
        exec("UPDATE deal_totals SET once_minor = 9223372036854775000 WHERE stage = 'lead'");
        // The next write's addition passes the range and SQLite keeps a floating number: the read
        // sums the stage again from its deals, exactly.
        deal({ { "id", "b" }, { "workspaceId", "org" }, { "title", "B" }, { "stage", "lead" }, { "valueMinor", 10000 }, { "currency", "GBP" } });
        EXPECT_EQ(cell("SELECT typeof(once_minor) FROM deal_totals WHERE stage = 'lead'"), "real");
        EXPECT_EQ(board(), "lead:2/10500/0 [GBP]");
        // Holds because reading the board also wrote the sum back: just before, the kept value was
        // a floating number.
        EXPECT_EQ(kept(), fresh());
        // Two currencies' sums that fit alone but not together: refused by name.
        deal({ { "id", "c" }, { "workspaceId", "org" }, { "title", "C" }, { "stage", "won" }, { "valueMinor", 1 }, { "currency", "EUR" } });
        deal({ { "id", "d" }, { "workspaceId", "org" }, { "title", "D" }, { "stage", "won" }, { "valueMinor", 1 }, { "currency", "GBP" } });
        // Sets both the EUR and the GBP row. Each fits, but together they make 10^19, above the
        // limit of about 9.22 * 10^18.
        exec("UPDATE deal_totals SET once_minor = 5000000000000000000 WHERE stage = 'won'");
        auto answer = call("deals_list", { { "workspaceId", "org" }, { "limit", 5 } });
        // Stops the test if an answer came back, since there would be no error to read below.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "The won column's total is too large to show.");
    }

    class DealColumnPages : public DealTotals {
    protected:
        // 40 leads of org moved at 8 times (five at each), two proposals, and leads of another
        // workspace moved at the same times.
        void SetUp() override
        {
            DealTotals::SetUp();
            // 17 and 40 share no factor, so `(i * 17) % 40` gives each id from d00 to d39 once, in
            // an order unlike that of the times. `i / 5` is a whole-number division, so the times
            // run from 100 to 107 with five deals at each, and the time alone cannot settle the
            // order.
            exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39) "
                 "INSERT INTO deals (id, workspace_id, title, stage, stage_changed_at, value_minor) "
                 "SELECT printf('d%02d', (i * 17) % 40), 'org', 'Lead ' || i, 'lead', 100 + i / 5, i FROM n");
            // These must stay out of the pages of org's leads: two by their stage, three by their
            // workspace, though the times of those three fall among the leads'.
            exec("INSERT INTO deals (id, workspace_id, title, stage, stage_changed_at) VALUES ('p1', 'org', 'P', 'proposal', 200), "
                 "('p2', 'org', 'P', 'proposal', 50), ('x1', 'other', 'X', 'lead', 103), ('x2', 'other', 'X', 'lead', 104), ('d99', 'other', 'X', 'lead', 102)");
        }
        Json page(Json args)
        {
            args["workspaceId"] = "org";
            args["stage"] = "lead";
            // With a stage named, that column is the first of the answer.
            return ok("deals_list", args)["columns"][0];
        }
        static std::vector<std::string> ids(Json const& column)
        {
            std::vector<std::string> out;
            for (auto const& d : column["deals"])
                out.push_back(d["id"]);
            return out;
        }
        // Both parts are needed: after a time alone a page could not tell which of the five cards
        // sharing it had been read.
        static Json key(Json const& card) { return { { "stageChangedAt", card["stageChangedAt"] }, { "id", card["id"] } }; }
    };

    TEST_F(DealColumnPages, PagesReadAfterTheLastCardAreThePagesByTheirPlace)
    {
        auto whole = ids(page({ { "limit", 1000 } }));
        ASSERT_EQ(whole.size(), 40u);
        // Sizes 1, 3 and 7 end pages inside a group of five equal times; 7 also leaves a short
        // last page of 5, and 40 takes the column in one go.
        for (int size : { 1, 3, 7, 40 }) {
            SCOPED_TRACE(size);
            std::vector<std::string> read;
            auto got = page({ { "limit", size } });
            // Ends at the first empty page, so the page after the last card is compared as well.
            while (!got["deals"].empty()) {
                auto at = static_cast<int>(read.size());
                for (auto const& id : ids(got))
                    read.push_back(id);
                auto offset = static_cast<int>(read.size());
                // The offset goes along with the key and names the same place, so the two answers
                // must agree in full, totals included.
                auto keyed = page({ { "limit", size }, { "offset", offset }, { "after", key(got["deals"].back()) } });
                auto by_place = page({ { "limit", size }, { "offset", offset } });
                EXPECT_EQ(keyed, by_place) << "after the card at " << at + size - 1;
                EXPECT_EQ(keyed["total"], 40);
                got = keyed;
            }
            EXPECT_EQ(read, whole);
        }
        // After a card since deleted the page starts where it was; a key that is another
        // workspace's card (or none at all) only says where: the page is still this column's.
        auto tenth = page({ { "limit", 1 }, { "offset", 9 } })["deals"][0];
        exec(fmt::format("DELETE FROM deals WHERE id = '{}'", tenth["id"].get<std::string>()));
        // The deleted card was at place 9, so the card once at 10 has moved there: the offset and
        // the key still name the same start.
        EXPECT_EQ(ids(page({ { "limit", 5 }, { "offset", 9 }, { "after", key(tenth) } })), std::vector(whole.begin() + 10, whole.begin() + 15));
        auto theirs = page({ { "limit", 40 }, { "offset", 0 }, { "after", { { "stageChangedAt", 104 }, { "id", "x2" } } } });
        ASSERT_FALSE(theirs["deals"].empty());
        for (auto const& card : theirs["deals"]) {
            EXPECT_EQ(card["workspaceId"], "org");
            EXPECT_EQ(card["stage"], "lead");
            // Equal is allowed, because org's cards at time 104 may come after `x2` by their id.
            EXPECT_LE(card["stageChangedAt"].get<int>(), 104);
        }
        // Cards run from the latest time to the earliest and the leads stop at 100, so nothing
        // follows 99.
        EXPECT_EQ(ids(page({ { "limit", 40 }, { "after", { { "stageChangedAt", 99 }, { "id", "" } } } })), std::vector<std::string> {});
    }

    TEST_F(DealColumnPages, AMalformedKeyIsRefusedByName)
    {
        // Each key breaks one rule: not an object, a part left out, a time that is text, a
        // fraction or above the signed 64-bit range, or an id that is a number, 200 characters
        // long or has a line break.
        std::vector<Json> const keys {
            "d01",
            Json::array({ 100, "d01" }),
            { { "id", "d01" } },
            { { "stageChangedAt", 100 } },
            { { "stageChangedAt", "100" }, { "id", "d01" } },
            { { "stageChangedAt", 100.5 }, { "id", "d01" } },
            { { "stageChangedAt", 18446744073709551615ULL }, { "id", "d01" } },
            { { "stageChangedAt", 100 }, { "id", 1 } },
            { { "stageChangedAt", 100 }, { "id", std::string(200, 'x') } },
            { { "stageChangedAt", 100 }, { "id", "d0\n1" } },
        };
        for (auto const& bad : keys) {
            auto answer = call("deals_list", { { "workspaceId", "org" }, { "stage", "lead" }, { "limit", 5 }, { "after", bad } });
            ASSERT_FALSE(answer) << bad.dump();
            EXPECT_TRUE(answer.error().contains("after")) << answer.error();
        }
        // A key reads on in one column; the whole board has none to read on from.
        auto board = call("deals_list", { { "workspaceId", "org" }, { "limit", 5 }, { "after", { { "stageChangedAt", 100 }, { "id", "d01" } } } });
        ASSERT_FALSE(board);
        EXPECT_TRUE(board.error().contains("after")) << board.error();
    }

    class DealColumnCost : public DealTotals {
    protected:
        CountedSteps counted;

        // Replaces all deals. Each is one second older than the one before, so deal i stands at
        // place i of the column and its id, time and value follow from i.
        void seed(int deals)
        {
            exec("DELETE FROM deals");
            exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                             "INSERT INTO deals (id, workspace_id, title, stage, stage_changed_at, value_minor, currency, next_step, next_step_date) "
                             "SELECT printf('d%05d', i), 'org', 'Deal ' || i, 'lead', 1000000 - i, i, 'GBP', 'Call', '2026-01-01' FROM n",
                deals - 1));
        }
        // The VM steps of one page of 50 of the lead column, and the page.
        std::pair<std::int64_t, Json> steps(Json args)
        {
            args["workspaceId"] = "org";
            args["stage"] = "lead";
            args["limit"] = 50;
            // Counts the one call alone; the checks on the answer come after the reading.
            CountedSteps::reset();
            auto answer = ok("deals_list", args);
            auto taken = CountedSteps::read();
            EXPECT_EQ(answer["columns"][0]["deals"].size(), 50u);
            return { taken, answer };
        }
    };

    // A column's count and totals, its currencies and the next action are a few kept rows, and a
    // page read after the last card starts there: the last page of 3,000 costs what the first of
    // 300 does.
    TEST_F(DealColumnCost, AFarPageCostsThePageNotTheColumn)
    {
        seed(300);
        auto [small, small_page] = steps({ { "offset", 0 } });
        EXPECT_EQ(small_page["columns"][0]["total"], 300);
        seed(3000);
        auto [first, first_page] = steps({ { "offset", 0 } });
        // The values are 0 to 2999, which add up to 4,498,500, so the total covers the column and
        // not just the 50 cards of the page.
        EXPECT_EQ(first_page["columns"][0]["onceMinor"], 2999 * 3000 / 2);
        // The card at place 2949 is the last one before this page, which holds the remaining 50 of
        // the 3,000.
        auto [keyed, keyed_page] = steps({ { "offset", 2950 }, { "after", { { "stageChangedAt", 1000000 - 2949 }, { "id", "d02949" } } } });
        auto [by_place, place_page] = steps({ { "offset", 2950 } });
        EXPECT_EQ(keyed_page, place_page);
        EXPECT_EQ(keyed_page["columns"][0]["deals"][0]["id"], "d02950");
        // A quarter more is allowed: 1,000 steps for the first page of 300 would let this one take
        // fewer than 1,250.
        EXPECT_LT(first, small + small / 4) << small << " steps for the first page of 300, " << first << " of 3,000";
        EXPECT_LT(keyed, small + small / 4) << small << " steps for the first page of 300, " << keyed << " for the last of 3,000 after a card";
        // Also shows that the counter does notice cards stepped over, without which the two bounds
        // above would prove little.
        EXPECT_GT(by_place, 4 * small) << "by its place the last page steps over the cards before it";
    }

} // namespace
} // namespace tovelin::testing
