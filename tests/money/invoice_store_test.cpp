/*
 * Runs the invoice commands against a test database: saving, reading, listing, deleting and
 * marking as paid, along with the schema upgrade and the workspace family lookup. Most tests
 * create a workspace, build an invoice as JSON with draft and line, send it through save and
 * compare the returned record; cell then reads a single value straight from the tables, and
 * error_of gives the text of a refusal. Rows are written with SQL where a test needs a state that
 * a save doesn't produce, such as a finalised invoice or a value of the wrong type.
 */
#include "money/invoicing_store.h"
#include "money_fixture.h"

#include <algorithm>
#include <regex>
#include <set>

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

// Accepts lower case only. The third group must start with 4, the version, and the fourth with 8,
// 9, a or b, the variant. The pattern is static so that it is compiled once.
bool is_uuid_v4(std::string const& text)
{
    static std::regex const pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(text, pattern);
}

using InvoiceStore = MoneyFixture;

TEST_F(InvoiceStore, TotalsFollowTheTaxRuleWithNegativeSumsRoundingHalfUp)
{
    struct Case {
        char const* name;
        Json lines;
        // Held as Json so that a case can send null as well as text. Null and "" switch tax off,
        // while a single space counts as a label.
        Json label;
        // Hundredths of a percent, so 2000 is 20%. A negative rate yields no tax: -500 on 1000
        // gives 0, not -50.
        std::int64_t bps;
        // The subtotal sums all lines, but tax is taken on the taxable ones only. In the first
        // case that is 10000 at 20%, so 2000, and the total is 15000 + 2000 = 17000.
        std::int64_t subtotal, tax, total;
    };
    // The expected tax equals floor((taxable * bps + 5000) / 10000). For 1234 at 2000 that is
    // 2473000 / 10000, so 247. For -96 at 1000 it is -91000 / 10000 = -9.1, so -10. C++ integer
    // division rounds towards zero and would give -9 there, which is why the negative cases
    // matter.
    Case const cases[] = {
        { "taxable and untaxed lines", Json::array({ line("time", 10000), line("manual", 5000, false) }), "VAT", 2000, 15000, 2000, 17000 },
        { "246.8 rounds to 247", Json::array({ line("manual", 1234) }), "VAT", 2000, 1234, 247, 1481 },
        { "a half rounds up", Json::array({ line("manual", 1) }), "VAT", 5000, 1, 1, 2 },
        { "-10 exactly, floor division", Json::array({ line("manual", -100) }), "VAT", 1000, -100, -10, -110 },
        { "-9.5 rounds up to -9", Json::array({ line("manual", -95) }), "VAT", 1000, -95, -9, -104 },
        { "-1.5 rounds up to -1", Json::array({ line("manual", -3) }), "VAT", 5000, -3, -1, -4 },
        { "-9.4 rounds to -9", Json::array({ line("manual", -94) }), "VAT", 1000, -94, -9, -103 },
        { "-9.6 rounds to -10", Json::array({ line("manual", -96) }), "VAT", 1000, -96, -10, -106 },
        { "no label, no tax", Json::array({ line("manual", 1000) }), nullptr, 2000, 1000, 0, 1000 },
        { "empty label, no tax", Json::array({ line("manual", 1000) }), "", 2000, 1000, 0, 1000 },
        { "a blank label still taxes", Json::array({ line("manual", 1000) }), " ", 2000, 1000, 200, 1200 },
        { "rate 0", Json::array({ line("manual", 1000) }), "VAT", 0, 1000, 0, 1000 },
        { "negative rate", Json::array({ line("manual", 1000) }), "VAT", -500, 1000, 0, 1000 },
        { "no lines", Json::array(), "VAT", 2000, 0, 0, 0 },
        { "only untaxed lines", Json::array({ line("expense", 700, false) }), "VAT", 2000, 700, 0, 700 },
    };
    workspace("ws", "Acme");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto invoice = draft("ws", c.lines);
        invoice["taxLabel"] = c.label;
        invoice["taxRateBps"] = c.bps;
        auto saved = save(invoice);
        EXPECT_EQ(saved["subtotalMinor"], c.subtotal);
        EXPECT_EQ(saved["taxAmountMinor"], c.tax);
        EXPECT_EQ(saved["totalMinor"], c.total);
        // Rate and label are stored as sent whether or not they produce tax.
        EXPECT_EQ(saved["taxRateBps"], c.bps);
        EXPECT_EQ(saved["taxLabel"], c.label);
    }
}

TEST_F(InvoiceStore, LineAmountsAreStoredAsSentAndTotalsThatOverflowAreRefused)
{
    workspace("ws", "Acme");
    auto odd = line("time", 999);
    // Quantity times unit price would be 2500, yet the amount sent is 999. The amount is what gets
    // stored and summed; it isn't worked out again from the other two.
    odd["quantity"] = 2.5;
    odd["unitPriceMinor"] = 1000;
    auto saved = save(draft("ws", Json::array({ odd })));
    EXPECT_EQ(saved["lines"][0]["amountMinor"], 999);
    EXPECT_EQ(saved["lines"][0]["quantity"], 2.5);
    EXPECT_EQ(saved["subtotalMinor"], 999);

    // The sum of the two amounts is one more than a 64-bit integer can hold, so the subtotal
    // itself overflows.
    auto huge = draft("ws", Json::array({ line("manual", INT64_MAX), line("manual", 1) }));
    EXPECT_EQ(error_of("save_invoice", { { "invoice", huge } }), "The invoice amounts are too large.");
    // Here the subtotal fits, and so would the total with 20% added. It is the product of amount
    // and rate, taken before dividing by 10000, that goes beyond 64 bits, and this is refused as
    // well.
    auto taxed = draft("ws", Json::array({ line("manual", INT64_MAX / 2) }));
    taxed["taxLabel"] = "VAT";
    taxed["taxRateBps"] = 2000;
    EXPECT_EQ(error_of("save_invoice", { { "invoice", taxed } }), "The invoice amounts are too large.");
    // The one row is the invoice saved at the start; neither refused invoice left anything behind.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM invoices"), "1");
}

TEST_F(InvoiceStore, SavingCreatesADraftAndSavingAgainReplacesEveryLine)
{
    workspace("ws", "Acme");
    workspace("ws2", "Other");
    auto first = draft("ws", Json::array({ line("time", 100, true, "catA"), line("manual", 200), line("expense", 300, false, "exp-1") }));
    first["periodStart"] = 1000;
    first["periodEnd"] = 2000;
    first["notes"] = "thanks";
    first["clientName"] = "Bob";
    auto saved = save(first);

    EXPECT_TRUE(is_uuid_v4(saved["id"])) << saved["id"];
    EXPECT_EQ(saved["status"], "draft");
    EXPECT_EQ(saved["number"], nullptr);
    EXPECT_EQ(saved["notes"], "thanks");
    EXPECT_EQ(saved["clientName"], "Bob");
    ASSERT_EQ(saved["lines"].size(), 3u);
    // Kept to show further down that a second save doesn't reuse these ids.
    std::set<std::string> first_ids;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(saved["lines"][i]["sortOrder"], i);
        EXPECT_EQ(saved["lines"][i]["invoiceId"], saved["id"]);
        EXPECT_TRUE(is_uuid_v4(saved["lines"][i]["id"]));
        first_ids.insert(saved["lines"][i]["id"]);
    }
    EXPECT_EQ(saved["lines"][0]["sourceRef"], "catA");
    EXPECT_EQ(saved["lines"][2]["taxable"], false);
    // Remembered so that the second save can be shown to update the row without touching its
    // creation time.
    auto created_at = cell("SELECT created_at FROM invoices");

    // The editor sends back the whole answer with one line fewer, another workspace and no notes:
    // extra keys are ignored and absent optional values clear what was stored.
    auto again = saved;
    // Takes out the line of 200, which leaves 100 + 300. The recomputed subtotal must therefore be
    // 400, whatever subtotalMinor says.
    again["lines"].erase(1);
    again["wsId"] = "ws2";
    again.erase("notes");
    // Status and subtotal are the server's to decide. The values sent here are ignored: the
    // invoice stays a draft and its subtotal comes from the lines.
    again["status"] = "finalised";
    again["subtotalMinor"] = 123456;
    auto resaved = save(again);
    EXPECT_EQ(resaved["id"], saved["id"]);
    EXPECT_EQ(resaved["wsId"], "ws2");
    EXPECT_EQ(resaved["status"], "draft");
    EXPECT_EQ(resaved["notes"], nullptr);
    EXPECT_EQ(resaved["subtotalMinor"], 400);
    ASSERT_EQ(resaved["lines"].size(), 2u);
    EXPECT_EQ(resaved["lines"][0]["kind"], "time");
    EXPECT_EQ(resaved["lines"][1]["kind"], "expense");
    // This line was sent back with sortOrder 2. Positions are numbered afresh from the order of
    // the array, so it becomes 1.
    EXPECT_EQ(resaved["lines"][1]["sortOrder"], 1);
    for (auto const& kept : resaved["lines"])
        EXPECT_FALSE(first_ids.contains(kept["id"])) << "line ids are made anew on every save";
    // The three earlier lines are gone; had they been kept, there would be five rows.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM invoice_lines"), "2");
    EXPECT_EQ(cell("SELECT created_at FROM invoices"), created_at);

    // An id with no row yet is created under that id.
    auto chosen = draft("ws");
    chosen["id"] = "my-own-id";
    EXPECT_EQ(save(chosen)["id"], "my-own-id");
    EXPECT_EQ(cell("SELECT status FROM invoices WHERE id = 'my-own-id'"), "draft");
}

TEST_F(InvoiceStore, EveryKeyOfTheRecordIsPresentInItsOrder)
{
    workspace("ws", "Acme");
    auto saved = save(draft("ws", Json::array({ line("manual", 5) })));
    std::vector<std::string> const expected = { "id", "wsId", "number", "status", "periodStart", "periodEnd", "issueDate", "dueDate",
        "currency", "subtotalMinor", "taxLabel", "taxRateBps", "taxAmountMinor", "totalMinor", "notes", "businessSnapshot",
        "clientSnapshot", "finalisedAt", "paidAt", "clientName", "clientAddress", "clientCompany", "provider", "providerInvoiceId",
        "providerNumber", "providerStatus", "providerDeepLink", "pushedAt", "providerAttempt", "numberState", "numberClash", "lines" };
    auto detail = ok("get_invoice", { { "id", saved["id"] } });
    // Together with the loop below this makes the set of keys exact: an additional key fails here,
    // a missing one there.
    EXPECT_EQ(detail.size(), expected.size());
    for (auto const& key : expected)
        EXPECT_TRUE(detail.contains(key)) << key;

    // The parsed answer has lost its key order; the text sent to the front end keeps it.
    std::string raw;
    shell::Invocation invocation;
    invocation.command = "get_invoice";
    invocation.args_json = Json { { "id", saved["id"] } }.dump();
    invocation.from = "main";
    // The answer is captured by reference and read right after dispatch returns, so the test
    // relies on the command answering before that.
    invocation.respond = [&](bool, std::string text) { raw = std::move(text); };
    commands::dispatch(*app, std::move(invocation));
    std::size_t at = 0;
    for (auto const& key : expected) {
        // Each search starts where the previous key was found, so a key that comes too early is
        // not seen. The quotes and the colon keep "provider" from matching "providerNumber".
        auto found = raw.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order in " << raw;
        at = found;
    }
    // The search goes on from "lines", the last key of the invoice, so the "id" found first is
    // that of the line and not the invoice's own.
    auto line_keys = { "\"id\"", "\"invoiceId\"", "\"kind\"", "\"sourceRef\"", "\"description\"", "\"quantity\"", "\"unitPriceMinor\"",
        "\"amountMinor\"", "\"taxable\"", "\"sortOrder\"", "\"groupLabel\"" };
    for (auto const* key : line_keys) {
        auto found = raw.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order in the line";
        at = found;
    }
}

TEST_F(InvoiceStore, StoredValuesAreReadByTheirMeaning)
{
    workspace("ws", "Acme");
    // Only the required columns are given, so the currency and status checked below come from the
    // column defaults.
    exec("INSERT INTO invoices (id, ws_id) VALUES ('inv', 'ws')");
    // The rows go in out of order, and two of them share position 1. The values are ones to be
    // interpreted on reading: taxable is 2 in one row, and one quantity is NULL.
    exec("INSERT INTO invoice_lines (id, invoice_id, kind, description, quantity, amount_minor, taxable, sort_order) VALUES "
         "('l-b', 'inv', 'manual', 'second', 3, 10, 2, 1),"
         "('l-a', 'inv', 'manual', 'first', 1.5, 10, 0, 0),"
         "('l-c', 'inv', 'manual', 'third', NULL, 10, 1, 1)");
    auto detail = ok("get_invoice", { { "id", "inv" } });
    ASSERT_EQ(detail["lines"].size(), 3u);
    EXPECT_EQ(detail["lines"][0]["id"], "l-a");
    EXPECT_EQ(detail["lines"][0]["taxable"], false);
    // Equal positions keep the order of insertion.
    EXPECT_EQ(detail["lines"][1]["id"], "l-b");
    EXPECT_EQ(detail["lines"][2]["id"], "l-c");
    EXPECT_EQ(detail["lines"][1]["taxable"], true) << "any non-zero stored value is taxable";
    EXPECT_TRUE(detail["lines"][1]["quantity"].is_number());
    // nlohmann::json compares 3 and 3.0 as equal, so this holds for either form of the number.
    EXPECT_EQ(detail["lines"][1]["quantity"], 3);
    EXPECT_EQ(detail["lines"][2]["quantity"], nullptr);
    EXPECT_EQ(detail["currency"], "GBP");
    EXPECT_EQ(detail["status"], "draft");

    auto empty = save(draft("ws"));
    // An invoice without lines gives an empty array, not null.
    EXPECT_EQ(empty["lines"], Json::array());

    EXPECT_EQ(error_of("get_invoice", { { "id", "never" } }), "Query returned no rows");
    // SQLite keeps text that doesn't look like a number as text, even in an integer column, so the
    // row now holds a value of the wrong type.
    exec("UPDATE invoices SET subtotal_minor = 'lots' WHERE id = 'inv'");
    // The index counts from 0 in the order of the selected columns, where subtotal_minor follows
    // currency. Moving a column in that list changes this message.
    EXPECT_EQ(error_of("get_invoice", { { "id", "inv" } }), "Invalid column type Text at index: 9, name: subtotal_minor");
    // One unreadable row fails the whole list, although the workspace also has an invoice that
    // reads well.
    EXPECT_EQ(error_of("list_invoices", { { "wsId", "ws" } }), "Invalid column type Text at index: 9, name: subtotal_minor");
}

TEST_F(InvoiceStore, FinalisedInvoicesAreNeitherSavedNorDeletedAndOnlyTheyArePaid)
{
    workspace("ws", "Acme");
    auto saved = save(draft("ws", Json::array({ line("manual", 100) })));
    std::string id = saved["id"];
    // A draft and an id that doesn't exist get the same answer, so the caller can't tell them
    // apart by the message.
    EXPECT_EQ(error_of("set_invoice_paid", { { "id", id }, { "paid", true } }), "not a finalised invoice");
    EXPECT_EQ(error_of("set_invoice_paid", { { "id", "never" }, { "paid", true } }), "not a finalised invoice");

    // Set with SQL, so that this test depends on the stored status alone and not on the finalising
    // command.
    exec("UPDATE invoices SET status = 'finalised', number = 'INV-0001' WHERE id = '" + id + "'");
    auto edit = saved;
    // The edit removes all lines. Had the refused save got even partly through, the line count and
    // the subtotal checked below would show it.
    edit["lines"] = Json::array();
    EXPECT_EQ(error_of("save_invoice", { { "invoice", edit } }), "This invoice is finalised and can't be edited.");
    EXPECT_EQ(error_of("delete_invoice", { { "id", id } }), "Finalised invoices can't be deleted.");
    EXPECT_EQ(cell("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = '" + id + "'"), "1");
    EXPECT_EQ(cell("SELECT subtotal_minor FROM invoices"), "100");

    auto paid = ok("set_invoice_paid", { { "id", id }, { "paid", true } });
    // The time comes from the fixture's clock, and is stored in whole seconds rather than
    // milliseconds.
    EXPECT_EQ(paid["paidAt"], clock.wall_ms() / 1000);
    clock.advance(std::chrono::seconds(90));
    // Marking a paid invoice as paid again is allowed and moves the time forward by the 90
    // seconds; the first time isn't kept.
    EXPECT_EQ(ok("set_invoice_paid", { { "id", id }, { "paid", true } })["paidAt"], clock.wall_ms() / 1000);
    // Taking the payment back clears the time, so paidAt alone tells whether an invoice is paid.
    EXPECT_EQ(ok("set_invoice_paid", { { "id", id }, { "paid", false } })["paidAt"], nullptr);
}

TEST_F(InvoiceStore, DeletingADraftRemovesItsLinesAndAnUnknownIdIsFine)
{
    workspace("ws", "Acme");
    auto keep = save(draft("ws", Json::array({ line("manual", 1) })));
    auto gone = save(draft("ws", Json::array({ line("manual", 1), line("manual", 2) })));
    // Success is answered with null. An id that was never saved gets the same answer below, so a
    // repeated delete does no harm.
    EXPECT_EQ(ok("delete_invoice", { { "id", gone["id"] } }), nullptr);
    EXPECT_EQ(cell("SELECT COUNT(*) FROM invoices"), "1");
    EXPECT_EQ(cell("SELECT COUNT(*) FROM invoice_lines"), "1");
    // Of the three lines only the one belonging to the kept invoice is left, so the delete was
    // limited to its own invoice.
    EXPECT_EQ(cell("SELECT invoice_id FROM invoice_lines"), keep["id"]);
    EXPECT_EQ(ok("delete_invoice", { { "id", "never-saved" } }), nullptr);
}

TEST_F(InvoiceStore, ListsPutUndatedDraftsFirstThenNewestAndKeepToTheirWorkspace)
{
    workspace("top", "Top");
    workspace("kid", "Kid", "top");
    // An invoice is placed by its issue date, or by the end of its period if it has none. Thus
    // 'period-only' counts as 3000 and falls between 5000 and 1000. The two at 5000 are settled by
    // creation time, newest first. 'undated' has neither date and leads the list despite being
    // created in 2020.
    exec("INSERT INTO invoices (id, ws_id, issue_date, period_end, created_at) VALUES "
         "('issued-old', 'top', 1000, NULL, '2026-01-01 10:00:00'),"
         "('issued-new-a', 'top', 5000, NULL, '2026-01-01 10:00:00'),"
         "('issued-new-b', 'top', 5000, NULL, '2026-01-02 10:00:00'),"
         "('period-only', 'top', NULL, 3000, '2026-01-03 10:00:00'),"
         "('undated', 'top', NULL, NULL, '2020-01-01 00:00:00'),"
         "('child', 'kid', 9000, NULL, '2026-01-01 10:00:00')");
    auto ids = [](Json const& list) {
        std::vector<std::string> out;
        for (auto const& invoice : list)
            out.push_back(invoice["id"]);
        return out;
    };
    // Listing a parent workspace doesn't take in its children: 'child' is missing here and appears
    // only in the list of all invoices.
    auto listed = ok("list_invoices", { { "wsId", "top" } });
    EXPECT_EQ(ids(listed), (std::vector<std::string> { "undated", "issued-new-b", "issued-new-a", "period-only", "issued-old" }));
    // List entries carry no lines; those come with get_invoice.
    EXPECT_FALSE(listed[0].contains("lines"));
    auto all = ids(ok("list_all_invoices", Json::object()));
    EXPECT_EQ(all, (std::vector<std::string> { "undated", "child", "issued-new-b", "issued-new-a", "period-only", "issued-old" }));
    EXPECT_EQ(ok("list_invoices", { { "wsId", "nobody" } }), Json::array());
}

TEST_F(InvoiceStore, WorkspaceFamilyIsTheWorkspaceAndItsDirectChildren)
{
    workspace("top", "Top");
    workspace("kid1", "Kid 1", "top");
    workspace("kid2", "Kid 2", "top");
    workspace("grandkid", "Grandkid", "kid1");
    workspace("alone", "Alone");
    // workspace_family works on a bare connection, so the test takes the database lock itself and
    // holds it to the end. The workspaces are therefore created before this point.
    auto guard = db().db.lock_or_error();
    ASSERT_TRUE(guard);
    auto family = money::invoicing::workspace_family(guard->connection(), "top");
    // The family goes one level down: 'grandkid' belongs to 'kid1' and is not counted for 'top'.
    ASSERT_EQ(family.size(), 3u);
    EXPECT_EQ(family[0], "top");
    // The workspace itself comes first, but the order of its children is not promised, hence the
    // comparison as a set.
    EXPECT_EQ(std::set<std::string>(family.begin() + 1, family.end()), (std::set<std::string> { "kid1", "kid2" }));
    EXPECT_EQ(money::invoicing::workspace_family(guard->connection(), "alone"), std::vector<std::string> { "alone" });
    // The lookup doesn't go upwards: a child gets neither its parent nor its sibling.
    EXPECT_EQ(money::invoicing::workspace_family(guard->connection(), "kid2"), std::vector<std::string> { "kid2" });
}

TEST_F(InvoiceStore, OpeningAnOlderDatabaseAddsTheLaterColumnsOnceAndMarksRetainerLines)
{
    // A separate database file, so that the tables can be created in their older form before the
    // schema setup sees them.
    auto connection = sql::Connection::open(dir / "old.db");
    ASSERT_TRUE(connection) << connection.error();
    // These tables lack the columns checked in the loop below. The three lines differ in kind and
    // description, which decides whether the upgrade changes their kind.
    ASSERT_TRUE(connection->exec("CREATE TABLE invoices (id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', ws_id TEXT NOT NULL, "
                                 "number TEXT, status TEXT NOT NULL DEFAULT 'draft', period_start INTEGER, period_end INTEGER, "
                                 "issue_date INTEGER, due_date INTEGER, currency TEXT NOT NULL DEFAULT 'GBP', "
                                 "subtotal_minor INTEGER NOT NULL DEFAULT 0, tax_label TEXT, tax_rate_bps INTEGER NOT NULL DEFAULT 0, "
                                 "tax_amount_minor INTEGER NOT NULL DEFAULT 0, total_minor INTEGER NOT NULL DEFAULT 0, notes TEXT, "
                                 "business_snapshot TEXT, client_snapshot TEXT, finalised_at TEXT, "
                                 "created_at TEXT NOT NULL DEFAULT (datetime('now')));"
                                 "CREATE TABLE invoice_lines (id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL, "
                                 "kind TEXT NOT NULL DEFAULT 'manual', source_ref TEXT, description TEXT NOT NULL DEFAULT '', "
                                 "quantity REAL, unit_price_minor INTEGER, amount_minor INTEGER NOT NULL DEFAULT 0, "
                                 "taxable INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL DEFAULT 0);"
                                 "INSERT INTO invoices (id, ws_id) VALUES ('old', 'ws');"
                                 "INSERT INTO invoice_lines (id, invoice_id, kind, description) VALUES "
                                 "('a', 'old', 'manual', 'retainer for March'), ('b', 'old', 'manual', 'Design work'), "
                                 "('c', 'old', 'time', 'Retainer hours')"));
    // The second round runs the same setup on the upgraded database. SQLite refuses to add a
    // column that already exists, so the setup has to leave out what is there, and the kinds must
    // come out the same.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        for (auto const* column : { "paid_at", "client_name", "client_address", "client_company", "provider", "provider_invoice_id",
                 "provider_number", "provider_status", "provider_deep_link", "pushed_at", "provider_attempt" })
            EXPECT_TRUE(connection->column_exists("invoices", column)) << column;
        EXPECT_TRUE(connection->column_exists("invoice_lines", "group_label"));
        // Line 'a' is manual and its description speaks of a retainer, so its kind changes. 'b' is
        // manual without that word, and 'c' has the word but is of kind time; both stay. The inner
        // query sorts by id so that the joined text has a fixed order.
        EXPECT_EQ(connection->query_text("SELECT group_concat(kind, ',') FROM (SELECT kind FROM invoice_lines ORDER BY id)")->value_or(""),
            "retainer,manual,time");
    }
    // Reads the old invoice through the regular path, to show that a row written before the
    // upgrade can still be loaded, with the added columns empty.
    auto detail = money::invoicing::fetch_detail(*connection, "old");
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(detail->invoice.paid_at, std::nullopt);
    EXPECT_EQ(detail->lines.size(), 3u);
}

TEST_F(InvoiceStore, BadInputIsRefusedWithTheReasonAndWritesNothing)
{
    workspace("ws", "Acme");
    // The two helpers that leave out a key start from valid input, so the missing key is the only
    // thing wrong with it.
    auto without = [](std::string const& key) {
        auto invoice = draft("ws", Json::array({ line("manual", 1) }));
        invoice.erase(key);
        return invoice;
    };
    auto with_line = [](Json changed_line) { return draft("ws", Json::array({ std::move(changed_line) })); };
    auto line_without = [](std::string const& key) {
        auto out = line("manual", 1);
        out.erase(key);
        return out;
    };
    auto fractional = line("manual", 1);
    fractional["amountMinor"] = 1.5;
    auto bad_kind = line("manual", 1);
    bad_kind["kind"] = 7;
    auto bad_quantity = line("manual", 1);
    bad_quantity["quantity"] = "two";
    auto fractional_rate = draft("ws");
    fractional_rate["taxRateBps"] = 20.5;
    auto too_big = draft("ws");
    // One more than the largest signed 64-bit value. The unsigned literal keeps it an integer in
    // the JSON, so it is refused for its range and not for its type.
    too_big["periodStart"] = 9223372036854775808ull;

    struct Case {
        char const* name;
        Json args;
        std::string message;
    };
    // Errors inside a line carry this prefix too. They name the field but not which line it was
    // in.
    std::string const prefix = "invalid args `invoice` for command `save_invoice`: ";
    Case const cases[] = {
        { "no invoice", Json::object(), "invalid args `invoice` for command `save_invoice`: command save_invoice missing required key invoice" },
        { "not an object", { { "invoice", "x" } }, prefix + "invalid type: string \"x\", expected struct InvoiceInput" },
        { "no wsId", { { "invoice", without("wsId") } }, prefix + "missing field `wsId`" },
        { "no currency", { { "invoice", without("currency") } }, prefix + "missing field `currency`" },
        { "no taxRateBps", { { "invoice", without("taxRateBps") } }, prefix + "missing field `taxRateBps`" },
        { "no lines", { { "invoice", without("lines") } }, prefix + "missing field `lines`" },
        { "line without kind", { { "invoice", with_line(line_without("kind")) } }, prefix + "missing field `kind`" },
        { "line without amount", { { "invoice", with_line(line_without("amountMinor")) } }, prefix + "missing field `amountMinor`" },
        { "line without taxable", { { "invoice", with_line(line_without("taxable")) } }, prefix + "missing field `taxable`" },
        { "fractional amount", { { "invoice", with_line(fractional) } }, prefix + "invalid type: floating point `1.5`, expected i64" },
        { "numeric kind", { { "invoice", with_line(bad_kind) } }, prefix + "invalid type: integer `7`, expected a string" },
        { "text quantity", { { "invoice", with_line(bad_quantity) } }, prefix + "invalid type: string \"two\", expected f64" },
        { "fractional rate", { { "invoice", fractional_rate } }, prefix + "invalid type: floating point `20.5`, expected i64" },
        { "beyond 64 bits", { { "invoice", too_big } }, prefix + "invalid value: integer `9223372036854775808`, expected i64" },
        { "a line that is not an object", { { "invoice", with_line(1) } }, prefix + "invalid type: integer `1`, expected struct InvoiceLineInput" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of("save_invoice", c.args), c.message);
    }
    // Sent as raw text because a Json object can't hold the same key twice. The second currency is
    // refused rather than replacing the first.
    auto twice = call_text("save_invoice",
        R"({"invoice":{"wsId":"ws","currency":"GBP","taxRateBps":0,"currency":"EUR","lines":[]}})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), prefix + "duplicate field `currency`");
    // Optional keys may be null.
    auto nulls = draft("ws");
    for (auto const* key : { "id", "periodStart", "periodEnd", "dueDate", "taxLabel", "notes", "clientName", "clientAddress", "clientCompany" })
        nulls[key] = nullptr;
    EXPECT_TRUE(call("save_invoice", { { "invoice", nulls } }));
    // The only row is the invoice with the null values, so none of the refused calls above wrote
    // one.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM invoices"), "1");

    EXPECT_EQ(error_of("get_invoice", Json::object()), "invalid args `id` for command `get_invoice`: command get_invoice missing required key id");
    // No invoice has the id "x", yet the complaint is about the argument: types are checked before
    // the invoice is looked up.
    EXPECT_EQ(error_of("set_invoice_paid", { { "id", "x" }, { "paid", "yes" } }),
        "invalid args `paid` for command `set_invoice_paid`: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(error_of("list_invoices", { { "wsId", 3 } }),
        "invalid args `wsId` for command `list_invoices`: invalid type: integer `3`, expected a string");
}

} // namespace
} // namespace tovelin::testing
