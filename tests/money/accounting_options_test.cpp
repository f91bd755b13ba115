/*
 * Checks the lists a user picks from when mapping accounts. Most tests script a service's raw
 * records and compare the exact accounts, tax rates or error that come out. The broker's reply
 * gives a token and, where needed, an external id and a sandbox mark; the command then requests
 * the records, filters and labels them, and sorts the accounts. Replies for one path are consumed
 * in the order they were scripted, so those scripts have to follow the command's own request
 * order. Two tests also read the log, where left-out tax entries are named.
 */
#include "accounting_fixture.h"
#include "money/accounting_options.h"
#include "support/log_lines.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class AccountingOptions : public AccountingFixture { };

    TEST(AccountingRateText, ShortestPlainDecimal)
    {
        EXPECT_EQ(money::accounting::rate_text(20), "20");
        EXPECT_EQ(money::accounting::rate_text(17.5), "17.5");
        EXPECT_EQ(money::accounting::rate_text(0), "0");
        // 0.1 has no exact binary form, so the shortest text that reads back to the same double is
        // wanted, not a long run of digits. The next value must be written out in full and not as
        // 1e+21.
        EXPECT_EQ(money::accounting::rate_text(0.1), "0.1");
        EXPECT_EQ(money::accounting::rate_text(1e21), "1000000000000000000000");
    }

    TEST_F(AccountingOptions, XeroOffersActiveIncomeAccountsAndRevenueTaxRates)
    {
        broker("xero", { { "accessToken", "t" }, { "externalId", "ten" } });
        // Three of the seven entries stay. REVENUE, SALES and OTHERINCOME count as income while
        // EXPENSE does not; the spaces around ACTIVE on 200 are ignored; an archived account, one
        // without a code and an element that is not an object are passed over.
        service.script("GET", "/api.xro/2.0/Accounts", 200,
            { { "Accounts",
                Json::array({
                    { { "Code", "260" }, { "Name", "Other Revenue" }, { "Type", "OTHERINCOME" }, { "Status", "ACTIVE" } },
                    { { "Code", "200" }, { "Name", "sales" }, { "Type", "REVENUE" }, { "Status", " ACTIVE " } },
                    { { "Code", "090" }, { "Name", "Old" }, { "Type", "SALES" }, { "Status", "ARCHIVED" } },
                    { { "Code", "400" }, { "Name", "Ads" }, { "Type", "EXPENSE" }, { "Status", "ACTIVE" } },
                    { { "Name", "No code" }, { "Type", "SALES" }, { "Status", "ACTIVE" } },
                    { { "Code", "100" }, { "Name", "Consulting" }, { "Type", "SALES" }, { "Status", "ACTIVE" } },
                    "not a record",
                }) } });
        // A rate needs ACTIVE, a revenue flag that is the JSON value true, and a percentage from 0
        // to 100. Input fails on the flag because its true is a string. Zero has no EffectiveRate,
        // which counts as 0, whereas a present but unusable value drops the entry.
        service.script("GET", "/api.xro/2.0/TaxRates", 200,
            { { "TaxRates",
                Json::array({
                    { { "Name", "Standard" }, { "TaxType", "OUTPUT2" }, { "EffectiveRate", 20 }, { "Status", "ACTIVE" },
                        { "CanApplyToRevenue", true } },
                    { { "Name", "Reduced" }, { "TaxType", "RR" }, { "EffectiveRate", 12.5 }, { "Status", "ACTIVE" },
                        { "CanApplyToRevenue", true } },
                    { { "Name", "Zero" }, { "TaxType", "ZERO" }, { "Status", "ACTIVE" }, { "CanApplyToRevenue", true } },
                    { { "Name", "Input" }, { "TaxType", "INPUT2" }, { "EffectiveRate", 20 }, { "Status", "ACTIVE" },
                        { "CanApplyToRevenue", "true" } },
                    { { "Name", "Gone" }, { "TaxType", "OLD" }, { "EffectiveRate", 5 }, { "Status", "DELETED" },
                        { "CanApplyToRevenue", true } },
                    // No rate at all: left out, each named in the log.
                    { { "Name", "Huge" }, { "TaxType", "H" }, { "EffectiveRate", 1e308 }, { "Status", "ACTIVE" }, { "CanApplyToRevenue", true } },
                    { { "Name", "Negative" }, { "TaxType", "N" }, { "EffectiveRate", -250 }, { "Status", "ACTIVE" }, { "CanApplyToRevenue", true } },
                    { { "Name", "Text" }, { "TaxType", "T" }, { "EffectiveRate", "NaN" }, { "Status", "ACTIVE" }, { "CanApplyToRevenue", true } },
                    { { "Name", "Wide" }, { "TaxType", "W" }, { "EffectiveRate", 1.2e19 }, { "Status", "ACTIVE" }, { "CanApplyToRevenue", true } },
                }) } });
        // Accounts come sorted by label, so the code in front decides: 100, 200, 260. Tax rates
        // are expected in the service's order, with the percentage added to the name.
        EXPECT_EQ(options("xero"), Json::parse(R"J({"accounts":[
        {"id":"100","label":"100 · Consulting"},{"id":"200","label":"200 · sales"},{"id":"260","label":"260 · Other Revenue"}],
        "taxRates":[{"id":"OUTPUT2","label":"Standard (20%)","rate":20},{"id":"RR","label":"Reduced (12.5%)","rate":12.5},{"id":"ZERO","label":"Zero (0%)","rate":0}],
        "needsTax":true})J"));
        // Exactly four lines: Input and Gone are filtered out silently, since their rate was not
        // what excluded them. The bad value is printed as it came, so the text NaN keeps its
        // quotes.
        EXPECT_EQ(log_lines("ACCT tax rate"), (std::vector<std::string> {
                                                   "ACCT tax rate \"Huge\" left out: EffectiveRate 1e+308 is not a rate from 0 to 100 %",
                                                   "ACCT tax rate \"Negative\" left out: EffectiveRate -250 is not a rate from 0 to 100 %",
                                                   "ACCT tax rate \"Text\" left out: EffectiveRate \"NaN\" is not a rate from 0 to 100 %",
                                                   "ACCT tax rate \"Wide\" left out: EffectiveRate 1.2e+19 is not a rate from 0 to 100 %",
                                               }));
    }

    TEST_F(AccountingOptions, QuickBooksOffersServiceItemsAndTaxCodesWithASalesRate)
    {
        // The sandbox mark sends the requests to the sandbox host, which hosts_on gives the prefix
        // /qb-sandbox; a request to the live host would miss the scripts below.
        broker("quickbooks", { { "accessToken", "t" }, { "externalId", "realm-9" }, { "meta", { { "sandbox", true } } } });
        // The queries go to one path: the scripts answer the items, the tax codes and their rates in turn.
        std::string const path = "/qb-sandbox/v3/company/realm-9/query";
        service.script("GET", path, 200,
            { { "QueryResponse",
                { { "Item",
                    Json::array({
                        { { "Id", "2" }, { "Name", "Materials" }, { "Type", "NonInventory" } },
                        { { "Id", "1" }, { "Name", "Hours" }, { "Type", "Service" } },
                        { { "Id", "3" }, { "Name", "Boxed widget" }, { "Type", "Inventory" } },
                        { { "Id", "4" }, { "Type", "Service" } },
                    }) } } } },
            1);
        // A code is offered once its sales list holds at least one entry. Purchases only has an
        // empty list and Exempt has none, so both are left out. City adds up its two rates, 6.25 +
        // 2 = 8.25. Unknown has an entry that points to no rate, so it is offered without a rate.
        service.script("GET", path, 200,
            { { "QueryResponse",
                { { "TaxCode",
                    Json::array({
                        { { "Id", "8" }, { "Name", "Purchases only" }, { "SalesTaxRateList", { { "TaxRateDetail", Json::array() } } } },
                        { { "Id", "2" }, { "Name", "Standard" },
                            { "SalesTaxRateList", { { "TaxRateDetail", Json::array({ { { "TaxRateRef", { { "value", "41" } } } } }) } } } },
                        { { "Id", "9" }, { "Name", "Exempt" } },
                        // State and city rates together; one code whose rate is not listed; the zero code.
                        { { "Id", "3" }, { "Name", "City" },
                            { "SalesTaxRateList", { { "TaxRateDetail", Json::array({ { { "TaxRateRef", { { "value", "42" } } } },
                                                                             { { "TaxRateRef", { { "value", "43" } } } } }) } } } },
                        { { "Id", "4" }, { "Name", "Unknown" },
                            { "SalesTaxRateList", { { "TaxRateDetail", Json::array({ Json::object() }) } } } },
                        { { "Id", "5" }, { "Name", "No VAT" },
                            { "SalesTaxRateList", { { "TaxRateDetail", Json::array({ { { "TaxRateRef", { { "value", "40" } } } } }) } } } },
                    }) } } } },
            1);
        // Rates are looked up by id from the codes' references. Id 40 is a real 0, which must come
        // out as rate 0 and not as a missing rate.
        service.script("GET", path, 200,
            { { "QueryResponse",
                { { "TaxRate",
                    Json::array({
                        { { "Id", "40" }, { "RateValue", 0 } },
                        { { "Id", "41" }, { "RateValue", 20 } },
                        { { "Id", "42" }, { "RateValue", 6.25 } },
                        { { "Id", "43" }, { "RateValue", 2 } },
                        { { "Id", "44" }, { "RateValue", "20" } },
                    }) } } } },
            1);
        EXPECT_EQ(options("quickbooks"), Json::parse(R"J({"accounts":[{"id":"1","label":"Hours"},{"id":"2","label":"Materials"}],
        "taxRates":[{"id":"2","label":"Standard","rate":20},{"id":"3","label":"City","rate":8.25},{"id":"4","label":"Unknown"},
        {"id":"5","label":"No VAT","rate":0}],"needsTax":true})J"));

        auto queries = service.requests_to("GET", path);
        ASSERT_EQ(queries.size(), 3u);
        EXPECT_EQ(queries[0]["query"],
            (Json { { "minorversion", "75" }, { "query", "select * from Item where Active = true maxresults 1000" } }));
        EXPECT_EQ(queries[1]["query"]["query"], "select * from TaxCode where Active = true maxresults 1000");
        // Unlike the other two, the rate query does not ask for active records alone.
        EXPECT_EQ(queries[2]["query"]["query"], "select * from TaxRate maxresults 1000");
        // The search takes in every ACCT line, so this also shows that nothing was logged about
        // Unknown.
        EXPECT_EQ(log_lines("ACCT"),
            std::vector<std::string> { "ACCT QuickBooks tax codes without a sales rate (not offered): Purchases only, Exempt" });
    }

    TEST_F(AccountingOptions, FreeAgentOffersIncomeCategoriesSortedWithoutTax)
    {
        broker("freeagent", { { "accessToken", "t" } });
        // A category with a nominal code is labelled with it, and a blank code counts as none. The
        // digits sort 002 · Consultancy ahead of the letters. Alpha and alpha are equal when case
        // is ignored, so u2 stays ahead of u3. The entry without a url and the expense category
        // are not offered.
        service.script("GET", "/v2/categories", 200,
            { { "income_categories",
                  Json::array({
                      { { "url", "u1" }, { "description", "beta" } },
                      { { "url", "u2" }, { "description", "Alpha" }, { "nominal_code", "   " } },
                      { { "url", "u3" }, { "description", "alpha" } },
                      { { "url", "u4" }, { "description", "Consultancy" }, { "nominal_code", "002" } },
                      { { "description", "no url" } },
                  }) },
                { "admin_expenses_categories", Json::array({ { { "url", "u9" }, { "description", "Rent" } } }) } });
        EXPECT_EQ(options("freeagent"), Json::parse(R"J({"accounts":[{"id":"u4","label":"002 · Consultancy"},{"id":"u2","label":"Alpha"},
        {"id":"u3","label":"alpha"},{"id":"u1","label":"beta"}],"taxRates":[],"needsTax":false})J"));
        EXPECT_EQ(service.requests().size(), 2u) << "the broker and the categories, no tax rates";
    }

    TEST_F(AccountingOptions, ZohoBooksPagesItemsThenIncomeAccountsAndTaxes)
    {
        broker("zoho", { { "accessToken", "t" }, { "externalId", "org" } });
        // Items are kept when their type is sales or sales_and_purchases, or when it is missing or
        // blank. The comparison is by exact case, so Sales on item 6 is refused along with
        // purchases.
        service.script("GET", "/books/v3/items", 200,
            { { "items",
                  Json::array({
                      { { "item_id", "1" }, { "name", "Design" }, { "item_type", "sales" } },
                      { { "item_id", "2" }, { "name", "Paper" }, { "item_type", "purchases" } },
                      { { "item_id", "3" }, { "name", "Support" }, { "item_type", "sales_and_purchases" } },
                      { { "item_id", "4" }, { "name", "Misc" } },
                      { { "item_id", "5" }, { "name", "Blank" }, { "item_type", "  " } },
                      { { "item_id", "6" }, { "name", "Caps" }, { "item_type", "Sales" } },
                  }) },
                { "page_context", { { "has_more_page", true } } } },
            1);
        // The string "true" is not the JSON value true: paging ends here.
        service.script("GET", "/books/v3/items", 200,
            { { "items", Json::array({ { { "item_id", "7" }, { "name", "Extra" }, { "item_type", "sales" } } }) },
                { "page_context", { { "has_more_page", "true" } } } },
            1);
        // The JSON value false closes an account; the string no on 32 leaves it in the list.
        service.script("GET", "/books/v3/chartofaccounts", 200,
            { { "chartofaccounts",
                Json::array({
                    { { "account_id", "30" }, { "account_name", "Sales" }, { "is_active", true } },
                    { { "account_id", "31" }, { "account_name", "Closed" }, { "is_active", false } },
                    { { "account_id", "32" }, { "account_name", "Fees" }, { "is_active", "no" } },
                }) } });
        service.script("GET", "/books/v3/settings/taxes", 200,
            { { "code", 0 },
                { "taxes",
                    Json::array({ { { "tax_id", "701" }, { "tax_name", "VAT" }, { "tax_percentage", 17.5 } },
                        { { "tax_id", "702" }, { "tax_name", "Zero" } } }) } });

        // Items and accounts share one list sorted by label, which puts the Account entries before
        // the Item ones. The acct: prefix on the id tells an account from an item, whose id is
        // left bare. Zero has no tax_percentage and comes out as 0.
        EXPECT_EQ(options("zoho"), Json::parse(R"J({"accounts":[
        {"id":"acct:32","label":"Account · Fees"},{"id":"acct:30","label":"Account · Sales"},
        {"id":"5","label":"Item · Blank"},{"id":"1","label":"Item · Design"},{"id":"7","label":"Item · Extra"},
        {"id":"4","label":"Item · Misc"},{"id":"3","label":"Item · Support"}],
        "taxRates":[{"id":"701","label":"VAT (17.5%)","rate":17.5},{"id":"702","label":"Zero (0%)","rate":0}],"needsTax":true})J"));
        auto pages = service.requests_to("GET", "/books/v3/items");
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(
            pages[0]["query"], (Json { { "status", "active" }, { "per_page", "200" }, { "page", "1" }, { "organization_id", "org" } }));
        EXPECT_EQ(pages[1]["query"]["page"], "2");
        EXPECT_EQ(service.requests_to("GET", "/books/v3/chartofaccounts")[0]["query"]["filter_by"], "AccountType.Income");
    }

    // The script announces a next page every time, so the limit on pages is what ends the loop.
    // The same item comes back 25 times and is not merged, which lets the size of the list count
    // the pages.
    TEST_F(AccountingOptions, ZohoBooksReadsAtMostTwentyFivePagesOfItems)
    {
        broker("zoho", { { "accessToken", "t" }, { "externalId", "org" } });
        service.script("GET", "/books/v3/items", 200,
            { { "items", Json::array({ { { "item_id", "1" }, { "name", "Same" } } }) },
                { "page_context", { { "has_more_page", true } } } });
        service.script("GET", "/books/v3/chartofaccounts", 200, Json::object());
        service.script("GET", "/books/v3/settings/taxes", 200, Json::object());
        EXPECT_EQ(options("zoho")["accounts"].size(), 25u);
        auto pages = service.requests_to("GET", "/books/v3/items");
        ASSERT_EQ(pages.size(), 25u);
        EXPECT_EQ(pages.back()["query"]["page"], "25");
    }

    TEST_F(AccountingOptions, ALaterFailingRequestReturnsNothingGathered)
    {
        broker("xero", { { "accessToken", "t" }, { "externalId", "ten" } });
        service.script("GET", "/api.xro/2.0/Accounts", 200,
            { { "Accounts", Json::array({ { { "Code", "200" }, { "Name", "Sales" }, { "Type", "SALES" }, { "Status", "ACTIVE" } } }) } });
        // The accounts have already been read when this request fails. The command must answer
        // with the error and not with accounts and an empty tax list, which would look like a
        // complete answer. The message is taken from Title and trimmed.
        service.script("GET", "/api.xro/2.0/TaxRates", 500, { { "Title", " boom " } });
        EXPECT_EQ(task_error("accounting_options", { { "provider", "xero" } }), "Xero tax rates failed (500): boom");
    }

    // The stand-in's own broker and ledgers, unscripted: a real session, a connection made at the
    // broker, and the service accepting only the token the broker handed out for it.
    TEST_F(AccountingOptions, TheStandInsBrokerAndLedgersWorkEndToEnd)
    {
        sign_in_at_stand_in("owner@example.com");
        // A valid session is not enough: before connect_at_broker runs, the broker has no
        // connection to hand a token out for.
        EXPECT_EQ(task_error("accounting_options", { { "provider", "xero" } }),
            "Xero isn't connected. Connect it under Settings › Invoicing › Accounting.");
        connect_at_broker("owner@example.com", { "xero", "quickbooks", "freeagent", "zoho" });
        auto client = service.admin();
        // This has to follow the connect above, because it turns the working freeagent connection
        // into a failed one; the other three stay as they are.
        auto connected = client.Post("/__test/broker/connect",
            Json { { "email", "owner@example.com" }, { "provider", "freeagent" }, { "failed", true } }.dump(), "application/json");
        ASSERT_TRUE(connected && connected->status == 200);

        EXPECT_EQ(
            options("xero"), Json::parse(R"J({"accounts":[{"id":"200","label":"200 · Sales"},{"id":"260","label":"260 · Other Revenue"}],
        "taxRates":[{"id":"OUTPUT2","label":"20% (VAT on Income)","rate":20},{"id":"NONE","label":"No VAT (0%)","rate":0}],"needsTax":true})J"));
        EXPECT_EQ(options("quickbooks"), Json::parse(R"J({"accounts":[{"id":"1","label":"Hours"},{"id":"2","label":"Materials"}],
        "taxRates":[{"id":"2","label":"20.0% S","rate":20},{"id":"5","label":"No VAT","rate":0}],"needsTax":true})J"));
        EXPECT_EQ(options("zoho"), Json::parse(R"J({"accounts":[{"id":"acct:3001","label":"Account · Sales"},
        {"id":"9001","label":"Item · Consulting"},{"id":"9003","label":"Item · Support plan"}],
        "taxRates":[{"id":"701","label":"Standard (20%)","rate":20},{"id":"702","label":"Zero rated (0%)","rate":0}],"needsTax":true})J"));
        // A failed connection gives a different message from a missing one: the user is told to
        // reconnect, not to connect.
        EXPECT_EQ(task_error("accounting_options", { { "provider", "freeagent" } }),
            "FreeAgent refused the saved connection - reconnect it under Settings › Invoicing › Accounting.");
    }

} // namespace
} // namespace tovelin::testing
