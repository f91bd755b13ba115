/*
 * Drives the save_expense, list_expenses and delete_expense commands by name with JSON arguments,
 * then compares the JSON answers and the rows left in the expenses table. The fixture builds one
 * complete record that tests send as it is or alter first. Where a test needs a state set past the
 * commands, such as an invoice stamp or an old creation time, it plants it with raw SQL and then
 * goes back through the commands. Refusals are compared as whole messages, so a reworded error
 * breaks a test here.
 */
#include "money_fixture.h"

#include <regex>

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

class Expenses : public MoneyFixture {
protected:
    // Leaves out id and the optional projectId, categoryId and billAmountMinor, so saving the
    // record unchanged creates a new row and answers null for those three.
    static Json expense(std::string const& ws, std::int64_t date, std::string const& description = "Stock images", std::int64_t amount = 1250)
    {
        return { { "workspaceId", ws }, { "dateUnix", date }, { "description", description }, { "amountMinor", amount }, { "billable", true },
            { "currency", "GBP" } };
    }

    Json save_expense(Json const& record) { return ok("save_expense", { { "expense", record } }); }

    // Keeps the descriptions in the order the command gave them, so comparing the whole vector
    // checks both which rows matched and how they are sorted.
    std::vector<std::string> listed(std::string const& ws, std::int64_t start, std::int64_t end)
    {
        std::vector<std::string> out;
        for (auto const& row : ok("list_expenses", { { "workspaceId", ws }, { "startUnix", start }, { "endUnix", end } }))
            out.push_back(row["description"]);
        return out;
    }
};

TEST_F(Expenses, SavingCreatesThenOverwritesKeepingTheStampAndCreationTime)
{
    auto saved = save_expense(expense("ws", 1000));
    std::string id = saved["id"];
    // The record had no id, so one was generated. The pattern is that of a version 4 UUID: the
    // third group starts with 4, the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))) << id;
    // Comparing the whole object also fails on an extra key, so a column such as user_id cannot
    // slip into the answer; it is read by SQL instead.
    EXPECT_EQ(saved,
        (Json { { "id", id }, { "workspaceId", "ws" }, { "projectId", nullptr }, { "categoryId", nullptr }, { "dateUnix", 1000 },
            { "description", "Stock images" }, { "amountMinor", 1250 }, { "billable", true }, { "billAmountMinor", nullptr },
            { "currency", "GBP" }, { "invoiceId", nullptr } }));
    EXPECT_EQ(cell("SELECT user_id FROM expenses"), "local");

    // Two values the next save must leave alone. A save that replaced the row instead of updating
    // it would lose both.
    exec("UPDATE expenses SET invoice_id = 'inv-1', created_at = '2020-01-01 00:00:00'");
    // Starts from the saved answer, so it carries the id, and that id makes the next save an
    // overwrite.
    auto changed = saved;
    changed["workspaceId"] = "ws2";
    changed["description"] = "";
    changed["amountMinor"] = -40;
    changed["billable"] = false;
    changed["billAmountMinor"] = 99;
    changed["projectId"] = "p1";
    changed["invoiceId"] = nullptr; // not part of the input: ignored
    // A currency is one of ISO 4217, named as such when it is not.
    changed["currency"] = "any text";
    EXPECT_EQ(error_of("save_expense", { { "expense", changed } }), "Expense currency is not an ISO 4217 currency code");
    changed["currency"] = "EUR";
    auto resaved = save_expense(changed);
    EXPECT_EQ(resaved["id"], id);
    EXPECT_EQ(resaved["workspaceId"], "ws2");
    EXPECT_EQ(resaved["description"], "");
    EXPECT_EQ(resaved["amountMinor"], -40);
    EXPECT_EQ(resaved["billable"], false);
    EXPECT_EQ(resaved["billAmountMinor"], 99);
    EXPECT_EQ(resaved["projectId"], "p1");
    EXPECT_EQ(resaved["invoiceId"], "inv-1");
    EXPECT_EQ(cell("SELECT created_at FROM expenses"), "2020-01-01 00:00:00");
    // Still one row: the refused save added none and the second good one reused the first.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM expenses"), "1");

    auto chosen = expense("ws", 5);
    // An id the caller chose is kept with its blanks, and since no row has it, the save creates
    // one.
    chosen["id"] = " my id ";
    EXPECT_EQ(save_expense(chosen)["id"], " my id ");
}

TEST_F(Expenses, ListingIsHalfOpenByWorkspaceNewestDayThenNewestCreated)
{
    // For the range 100 to 300, e at 99 is too early, d at 300 sits on the excluded end and f is
    // in another workspace. That leaves c on day 200, then b before a: they share day 100, and b
    // was created an hour later. They are inserted as a, b, so insertion order would give the
    // wrong result.
    exec("INSERT INTO expenses (id, workspace_id, date_unix, description, created_at) VALUES "
         "('a', 'ws', 100, 'day 100 early', '2026-01-01 09:00:00'),"
         "('b', 'ws', 100, 'day 100 late', '2026-01-01 10:00:00'),"
         "('c', 'ws', 200, 'day 200', '2026-01-01 08:00:00'),"
         "('d', 'ws', 300, 'at the end', '2026-01-01 08:00:00'),"
         "('e', 'ws', 99, 'before the start', '2026-01-01 08:00:00'),"
         "('f', 'kid', 150, 'another workspace', '2026-01-01 08:00:00')");
    EXPECT_EQ(listed("ws", 100, 300), (std::vector<std::string> { "day 200", "day 100 late", "day 100 early" }));
    // Equal bounds hold nothing, even with two rows exactly at 100, and reversed bounds give an
    // empty list, not an error.
    EXPECT_EQ(listed("ws", 100, 100), std::vector<std::string> {});
    EXPECT_EQ(listed("ws", 300, 100), std::vector<std::string> {});
    EXPECT_EQ(listed("kid", 0, 1000), std::vector<std::string> { "another workspace" });
}

TEST_F(Expenses, StoredFlagsAndNullsReadByMeaning)
{
    // The 5 must read as true, so the flag cannot be compared with 1. The newest day comes first,
    // which puts y at rows[0] and x at rows[1].
    exec("INSERT INTO expenses (id, workspace_id, date_unix, billable, bill_amount_minor) VALUES ('x', 'ws', 1, 5, NULL), ('y', 'ws', 2, 0, 7)");
    auto rows = ok("list_expenses", { { "workspaceId", "ws" }, { "startUnix", 0 }, { "endUnix", 10 } });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["billable"], true);
    EXPECT_EQ(rows[1]["billAmountMinor"], nullptr);
    EXPECT_EQ(rows[0]["billable"], false);
    EXPECT_EQ(rows[0]["billAmountMinor"], 7);
    // SQLite accepts the text in this column, so the mistake shows only on reading. One bad row
    // fails the whole listing, although y is still readable.
    exec("UPDATE expenses SET amount_minor = 'ten' WHERE id = 'x'");
    EXPECT_EQ(error_of("list_expenses", { { "workspaceId", "ws" }, { "startUnix", 0 }, { "endUnix", 10 } }),
        "Invalid column type Text at index: 6, name: amount_minor");
}

TEST_F(Expenses, DeletingIgnoresTheStampAndUnknownIds)
{
    std::string id = save_expense(expense("ws", 1))["id"];
    std::string other = save_expense(expense("ws", 2))["id"];
    exec("UPDATE expenses SET invoice_id = 'inv-1' WHERE id = '" + id + "'");
    // A stamped expense is deleted like an unstamped one, and an id that matches nothing answers
    // null too. The row left over shows that neither call reached further than its id.
    EXPECT_EQ(ok("delete_expense", { { "id", id } }), nullptr);
    EXPECT_EQ(ok("delete_expense", { { "id", "never" } }), nullptr);
    EXPECT_EQ(cell("SELECT id FROM expenses"), other);
}

TEST_F(Expenses, BadInputIsRefusedWithTheReasonAndWritesNothing)
{
    // Erasing a key the record lacks does nothing, so the same helper also serves for
    // billAmountMinor, which expense() never sets.
    auto without = [](std::initializer_list<char const*> keys) {
        auto record = expense("ws", 1);
        for (auto const* key : keys)
            record.erase(key);
        return record;
    };
    // Overwrites a key that is there and adds one that is not.
    auto with = [](char const* key, Json value) {
        auto record = expense("ws", 1);
        record[key] = std::move(value);
        return record;
    };
    std::string const prefix = "invalid args `expense` for command `save_expense`: ";
    struct Case {
        char const* name;
        Json args;
        std::string message;
    };
    // The second case drops three keys and must name dateUnix. JSON objects here are sorted by
    // key, which would put billable first, so the order checked has to be that of the fields
    // themselves. In the last case the argument as a whole is absent, which has its own reason
    // after the same prefix.
    Case const cases[] = {
        { "no currency", { { "expense", without({ "currency" }) } }, prefix + "missing field `currency`" },
        { "the first missing in table order", { { "expense", without({ "currency", "dateUnix", "billable" }) } }, prefix + "missing field `dateUnix`" },
        { "no workspace", { { "expense", without({ "workspaceId" }) } }, prefix + "missing field `workspaceId`" },
        { "text amount", { { "expense", with("amountMinor", "12") } }, prefix + "invalid type: string \"12\", expected i64" },
        { "null description", { { "expense", with("description", nullptr) } }, prefix + "invalid type: null, expected a string" },
        { "numeric billable", { { "expense", with("billable", 1) } }, prefix + "invalid type: integer `1`, expected a boolean" },
        { "no expense", Json::object(), "invalid args `expense` for command `save_expense`: command save_expense missing required key expense" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of("save_expense", c.args), c.message);
    }
    // Sent as raw text because a Json object cannot hold the same key twice; the repeat exists
    // only before parsing.
    auto twice = call_text("save_expense",
        R"({"expense":{"workspaceId":"ws","dateUnix":1,"description":"a","description":"b","amountMinor":1,"billable":true,"currency":"GBP"}})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), prefix + "duplicate field `description`");
    EXPECT_EQ(cell("SELECT COUNT(*) FROM expenses"), "0");

    // Optional keys may be absent or null; unknown keys are ignored.
    auto optional = with("billAmountMinor", nullptr);
    optional["projectId"] = nullptr;
    optional["somethingElse"] = 3;
    EXPECT_EQ(save_expense(optional)["billAmountMinor"], nullptr);
    EXPECT_EQ(save_expense(without({ "billAmountMinor" }))["billAmountMinor"], nullptr);

    // A missing top-level argument is reported under its own name, while a missing field of the
    // record above is reported under expense.
    EXPECT_EQ(error_of("list_expenses", { { "workspaceId", "ws" }, { "startUnix", 0 } }),
        "invalid args `endUnix` for command `list_expenses`: command list_expenses missing required key endUnix");
    EXPECT_EQ(error_of("list_expenses", { { "workspaceId", "ws" }, { "startUnix", 0.5 }, { "endUnix", 1 } }),
        "invalid args `startUnix` for command `list_expenses`: invalid type: floating point `0.5`, expected an integer");
    EXPECT_EQ(error_of("delete_expense", Json::object()),
        "invalid args `id` for command `delete_expense`: command delete_expense missing required key id");
}

} // namespace
} // namespace tovelin::testing
