/*
 * Checks what happens when a draft invoice is raised in Xero, QuickBooks, FreeAgent or Zoho Books
 * through the accounting_push_invoice command. A typical test stores an account mapping, gives the
 * broker a token, scripts the service's HTTP answers, pushes a draft, and then compares the
 * returned invoice with the requests the service recorded. The provider_attempt column links one
 * push to the next: it is marked before anything is sent, stays after a failure, and makes a
 * repeat to the same package look for a draft already there. The later tests drop the scripted
 * answers and let the service's own ledgers number the invoices, to compare those series with the
 * local one.
 */
#include "accounting_fixture.h"
#include "core/settings_store.h"
#include "money/accounting_payloads.h"
#include "money/accounting_push.h"

#include <ctime>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // Used both to script the answer and to find the recorded requests, so the two can't drift
    // apart.
    constexpr char const* XERO_CREATE = "/api.xro/2.0/Invoices";

    // The helpers go from a stored mapping to a saved draft to a push. The order matters, because
    // a push without a mapping is refused before it reaches the service.
    class AccountingPush : public AccountingFixture {
    protected:
        // Drafts from new_draft belong to "ws", so the workspace has to exist before a test body
        // runs. Its name, Acme Ltd, comes back in the clash messages of the last test.
        void SetUp() override
        {
            AccountingFixture::SetUp();
            workspace("ws", "Acme Ltd");
        }

        // Stores the text under the provider's own key, so a second call for the same provider
        // replaces the first mapping; the refusal test uses this to go from a full mapping to a
        // partial one. A failed ASSERT here leaves this helper but not the test that called it.
        void mapping(std::string const& provider, std::string const& text)
        {
            auto written = settings::account_pref_set(*app, "accounting.mapping." + provider, text);
            ASSERT_TRUE(written) << written.error();
        }

        // Every kind mapped, with both tax rates.
        void full_mapping(std::string const& provider)
        {
            mapping(provider, R"({"time":{"id":"200","label":"Sales"},"retainer":{"id":"200","label":"Sales"},
                "expense":{"id":"260","label":"Other"},"manual":{"id":"200","label":"Sales"},
                "taxTaxable":{"id":"T","label":"Standard"},"taxExempt":{"id":"E","label":"None"}})");
        }

        // Amounts are in hundredths, so the default line of 1000 makes a draft of 10.00. The
        // look-up tests depend on that total when they offer drafts of 10.00, 10.004 and 10.01.
        std::string new_draft(Json lines = Json::array({ line("manual", 1000) }))
        {
            return save(draft("ws", std::move(lines)))["id"];
        }

        // Kept apart from push so that a test can add an argument such as stampSources, or start
        // the command without waiting for it.
        Json push_args(std::string const& id, std::string const& provider, std::string const& contact = "c-1")
        {
            return { { "id", id }, { "provider", provider }, { "contactId", contact } };
        }

        // Runs the whole command and gives back its result: the invoice as JSON, or the message
        // the person would read.
        Result<Json> push(std::string const& id, std::string const& provider, std::string const& contact = "c-1")
        {
            return task("accounting_push_invoice", push_args(id, provider, contact));
        }

        // Reads the column straight from the table, since a refused push returns a message and no
        // invoice. "<null>" means that no attempt is marked.
        std::string attempt_of(std::string const& id) { return cell("SELECT provider_attempt FROM invoices WHERE id = '" + id + "'"); }

        // Today by the App's clock, which the pushes read.
        std::string today() { return money::accounting::ymd_local(now(), clock); }
    };

    // The refusals come in a fixed order: package, contact, invoice, mapping, and then the lines'
    // own accounts and tax rates. Each call below is wrong in a way that shows which check speaks
    // first.
    TEST_F(AccountingPush, RefusalsBeforeAnythingIsSentAndWhatTheyLeaveBehind)
    {
        auto id = new_draft();
        // The contact is blank as well, so this message shows that the package name is checked
        // before the contact.
        EXPECT_EQ(push(id, "sage", " ").error(), "Unknown accounting package 'sage'.");
        EXPECT_EQ(push(id, "zoho", "  ").error(), "Choose the Zoho Books contact this invoice is for.");
        // No Xero mapping is stored yet either, so the missing invoice is noticed before the
        // missing mapping.
        EXPECT_EQ(push("no-such-invoice", "xero").error(), "Query returned no rows");
        EXPECT_EQ(push(id, "xero").error(), "Finish the Xero account mapping under Settings › Invoicing › Accounting first.");
        // A refusal up to this point leaves no mark, so the next push still counts as a first one.
        EXPECT_EQ(attempt_of(id), "<null>");

        auto empty = new_draft(Json::array());
        full_mapping("xero");
        EXPECT_EQ(push(empty, "xero").error(), "Add at least one line first.");
        EXPECT_EQ(attempt_of(empty), "<null>");
        auto finalised = new_draft();
        ok("finalise_invoice", { { "id", finalised } });
        EXPECT_EQ(push(finalised, "xero").error(), "This invoice is already finalised.");
        // Now the invoice is finalised and also has no lines. The answer below changes from "Add
        // at least one line" to "already finalised", so the status is checked before the lines.
        exec("UPDATE invoices SET status = 'finalised' WHERE id = '" + empty + "'");
        EXPECT_EQ(push(empty, "xero").error(), "This invoice is already finalised.");

        // The command checks only its own lines' kinds, after marking the attempt.
        mapping("xero", R"({"manual":{"id":"200","label":"Sales"},"taxTaxable":{"id":"T","label":"S"}})");
        // The new mapping lacks both the expense account and the exempt tax rate. The message
        // names the account, so accounts are looked at before tax rates.
        auto expenses = new_draft(Json::array({ line("manual", 100), line("expense", 100) }));
        EXPECT_EQ(push(expenses, "xero").error(),
            "No Xero account is mapped for expenses - finish the mapping under Settings › Invoicing › Accounting.");
        // Unlike the refusals above, this one leaves the mark behind, although no request went
        // out.
        EXPECT_EQ(attempt_of(expenses), "xero");
        // This draft has just a manual line, whose account is mapped, so the check gets as far as
        // the tax rates. taxTaxable is set but taxExempt is not, and one missing rate is enough to
        // refuse.
        EXPECT_EQ(push(id, "xero").error(),
            "Choose the Xero tax rates for taxable and non-taxable lines under Settings › Invoicing › Accounting first.");
        // Only the finalising above asked the account's number series; nothing went to the package.
        for (auto const& request : service.requests())
            EXPECT_EQ(request["path"], "/v1/invoice-numbers") << request;
    }

    // Follows a successful push for two packages: one that gives a number and a link, and one that
    // gives neither.
    TEST_F(AccountingPush, ARaisedInvoiceIsFinalisedWithTheServicesNumberAndLink)
    {
        // FreeAgent needs no tax choices; Xero with noTax needs none either.
        mapping("xero", R"({"manual":{"id":"200","label":"Sales"},"noTax":true})");
        // The shortCode in the broker's meta goes into the deep link checked below, next to the
        // invoice id from the create answer.
        broker("xero", { { "accessToken", "t" }, { "externalId", "ten" }, { "meta", { { "shortCode", "abc" } } } });
        // The number has spaces around it on purpose: " INV-0077 " has to be stored as "INV-0077".
        service.script("POST", XERO_CREATE, 200,
            { { "Invoices", Json::array({ { { "InvoiceID", "x-1" }, { "InvoiceNumber", " INV-0077 " }, { "Status", "DRAFT" } } }) } });
        auto id = new_draft();
        auto raised = push(id, "xero");
        ASSERT_TRUE(raised) << raised.error();
        EXPECT_EQ((*raised)["status"], "finalised");
        EXPECT_EQ((*raised)["number"], "INV-0077");
        EXPECT_EQ((*raised)["provider"], "xero");
        EXPECT_EQ((*raised)["providerInvoiceId"], "x-1");
        EXPECT_EQ((*raised)["providerStatus"], "DRAFT");
        EXPECT_EQ((*raised)["providerDeepLink"],
            money::accounting::web_hosts().xero
                + "/organisationlogin/default.aspx?shortcode=abc&redirecturl=/AccountsReceivable/View.aspx?InvoiceID=x-1");
        // Success clears the mark that was set before sending, so no unfinished attempt is left on
        // a finalised invoice.
        EXPECT_EQ((*raised)["providerAttempt"], nullptr);
        EXPECT_TRUE((*raised)["pushedAt"].is_number_integer());
        // With noTax set, the line must leave TaxType out altogether instead of sending it empty
        // or null. The body is recorded as text, hence the parse.
        EXPECT_FALSE(Json::parse(service.requests_to("POST", XERO_CREATE)[0]["body"].get<std::string>())["Invoices"][0]["LineItems"][0].contains("TaxType"));

        // A blank number from the service leaves the local numbering in charge.
        mapping("freeagent", R"({"manual":{"id":"https://fa/categories/1","label":"Sales"}})");
        broker("freeagent", { { "accessToken", "t" } });
        // The reference is a single space. It counts as no number once trimmed, so the local
        // "INV-" series supplies one.
        service.script("POST", "/v2/invoices", 201, { { "invoice", { { "url", "https://fa/invoices/5" }, { "reference", " " } } } });
        auto local = push(new_draft(), "freeagent", "https://fa/contacts/1");
        ASSERT_TRUE(local) << local.error();
        EXPECT_EQ((*local)["provider"], "freeagent");
        EXPECT_TRUE((*local)["number"].get<std::string>().starts_with("INV-"));
        // The broker gave no subdomain for this account, so there is no address to build a link
        // from. The FreeAgent look-up test below supplies one and gets a link.
        EXPECT_EQ((*local)["providerDeepLink"], nullptr);
    }

    // A create can fail on our side after the package has already made the draft. A repeated push
    // therefore searches for a matching draft first, so that the client's books don't get the same
    // invoice twice.
    TEST_F(AccountingPush, ARepeatedZohoPushAdoptsTheDraftTheFailedOneLeft)
    {
        full_mapping("zoho");
        broker("zoho", { { "accessToken", "t" }, { "externalId", "org-1" } });
        auto id = new_draft();
        // The first push is refused (no look-up on a first push); the next finds the draft.
        service.script("POST", "/books/v3/invoices", 500, { { "code", 1 }, { "message", "try later" } }, 1);
        // The message joins the package, the HTTP status and the text from the answer's own
        // "message" field.
        EXPECT_EQ(push(id, "zoho").error(), "Zoho Books invoice create failed (500): try later");
        EXPECT_TRUE(service.requests_to("GET", "/books/v3/invoices").empty());
        // This leftover mark is what turns the next push into a repeat and allows the look-up.
        EXPECT_EQ(attempt_of(id), "zoho");

        // Four candidates for a draft of 10.00, of which the last is taken. z-0 has its total as
        // text, z-9 is a cent too high, and the third has the right total but a blank id. z-1 at
        // 10.004 is less than half a cent off and counts as equal.
        service.script("GET", "/books/v3/invoices", 200,
            { { "code", 0 },
                { "invoices",
                    Json::array({ { { "invoice_id", "z-0" }, { "total", "10.00" } }, { { "invoice_id", "z-9" }, { "total", 10.01 } },
                        { { "invoice_id", " " }, { "total", 10.0 } },
                        { { "invoice_id", "z-1" }, { "total", 10.004 }, { "invoice_number", "INV-000042" }, { "status", "draft" } } }) } },
            1);
        // The space in the contact id shows that it survives the encoding of the query string; the
        // look-up below must carry "c 1" unchanged.
        auto adopted = push(id, "zoho", "c 1");
        ASSERT_TRUE(adopted) << adopted.error();
        EXPECT_EQ((*adopted)["providerInvoiceId"], "z-1");
        EXPECT_EQ((*adopted)["number"], "INV-000042");
        EXPECT_EQ((*adopted)["providerDeepLink"], "https://books." + money::accounting::web_hosts().zoho_domain + "/app/org-1#/invoices/z-1");
        // The one POST is the failed create of the first push. Adopting the draft sent no second
        // one.
        EXPECT_EQ(service.requests_to("POST", "/books/v3/invoices").size(), 1U);
        auto lookup = service.requests_to("GET", "/books/v3/invoices").at(0)["query"];
        // The whole query is compared, so a missing filter or an extra one fails the test.
        // Customer, status and date together narrow the search to today's drafts for this contact.
        EXPECT_EQ(lookup, (Json { { "customer_id", "c 1" }, { "status", "draft" }, { "date", today() }, { "per_page", "25" },
                              { "organization_id", "org-1" } }));

        // A total a cent off is another invoice: a new draft is made.
        auto second = new_draft();
        // Sets the mark by hand to put the invoice in the state a failed push leaves, without
        // scripting the failure again.
        exec("UPDATE invoices SET provider_attempt = 'zoho' WHERE id = '" + second + "'");
        // The one draft offered totals 10.01 against 10.00, so z-2 is passed over and the create
        // below answers with z-3.
        service.script("GET", "/books/v3/invoices", 200, { { "code", 0 }, { "invoices", Json::array({ { { "invoice_id", "z-2" }, { "total", 10.01 } } }) } }, 1);
        service.script("POST", "/books/v3/invoices", 201, { { "code", 0 }, { "invoice", { { "invoice_id", "z-3" } } } }, 1);
        auto created = push(second, "zoho");
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ((*created)["providerInvoiceId"], "z-3");
    }

    // Covers two conditions for adopting a FreeAgent draft: the earlier attempt was made to
    // FreeAgent itself, and the draft found is still a draft, dated today, with the same net
    // value.
    TEST_F(AccountingPush, FreeAgentLooksUpOnlyTodaysDraftAndOnlyForARepeatToFreeAgent)
    {
        mapping("freeagent", R"({"manual":{"id":"https://fa/categories/1","label":"Sales"}})");
        broker("freeagent", { { "accessToken", "t" }, { "meta", { { "subdomain", "acme" } } } });
        auto id = new_draft();
        // An attempt at another package says nothing about what FreeAgent holds, so the push below
        // has to behave as a first one.
        exec("UPDATE invoices SET provider_attempt = 'zoho' WHERE id = '" + id + "'");
        service.script("POST", "/v2/invoices", 400, { { "errors", { { "error", { { "message", "Contact is invalid" } } } } } }, 1);
        // FreeAgent nests its text under errors, error and message, and the inner text has to
        // reach the person.
        EXPECT_EQ(push(id, "freeagent").error(), "FreeAgent invoice create failed (400): Contact is invalid");
        EXPECT_TRUE(service.requests_to("GET", "/v2/invoices").empty()); // the attempt was Zoho's
        // The failed push replaced "zoho" with its own name, so the next push to FreeAgent is a
        // repeat and does look.
        EXPECT_EQ(attempt_of(id), "freeagent");

        // Each of the first three fails one test: the first has another date, the second is
        // already sent, and the third has a net value that is no number. The fourth has spaces
        // around "10.00" and "Draft" and still matches, so both are trimmed before comparing.
        service.script("GET", "/v2/invoices", 200,
            { { "invoices",
                Json::array({
                    { { "url", "https://fa/invoices/1" }, { "net_value", "10.0" }, { "status", "Draft" }, { "dated_on", "2001-01-01" } },
                    { { "url", "https://fa/invoices/2" }, { "net_value", "10.0" }, { "status", "Sent" }, { "dated_on", today() } },
                    { { "url", "https://fa/invoices/3" }, { "net_value", "ten" }, { "status", "Draft" }, { "dated_on", today() } },
                    { { "url", "https://fa/invoices/4" }, { "net_value", " 10.00 " }, { "status", " Draft " }, { "dated_on", today() },
                        { "reference", "017" } },
                }) } },
            1);
        auto adopted = push(id, "freeagent", "https://fa/contacts/1");
        ASSERT_TRUE(adopted) << adopted.error();
        EXPECT_EQ((*adopted)["providerInvoiceId"], "https://fa/invoices/4");
        EXPECT_EQ((*adopted)["number"], "017");
        EXPECT_EQ((*adopted)["providerDeepLink"], "https://acme." + money::accounting::web_hosts().freeagent_domain + "/invoices/4");
        // The search uses the contact of the current push; the failed one was made for "c-1".
        EXPECT_EQ(service.requests_to("GET", "/v2/invoices").at(0)["query"]["contact"], "https://fa/contacts/1");
    }

    TEST_F(AccountingPush, TheDatesSentFollowTheAppsClock)
    {
        // Noon local time on 1 March 2025 by the App's clock, then a day later: the look-up of a
        // repeated push and the new draft both carry the App's day, whatever the system's is.
        std::tm noon {};
        // std::tm counts years from 1900 and months from 0, so March 2025 is 125 and 2.
        noon.tm_year = 2025 - 1900;
        noon.tm_mon = 3 - 1;
        noon.tm_mday = 1;
        noon.tm_hour = 12;
        // A negative value lets mktime work out whether daylight saving applies, so that 12:00
        // really is local noon in whatever zone the test runs.
        noon.tm_isdst = -1;
        // Noon stays well clear of midnight: adding 24 hours gives the next date even if the
        // clocks change by an hour in between.
        clock.set_wall(Clock::Wall(std::chrono::seconds(std::mktime(&noon))));
        full_mapping("zoho");
        struct Day {
            char const* date;
            char const* created;
        } const days[] = { { "2025-03-01", "z-1" }, { "2025-03-02", "z-2" } };
        // Each round uses a fresh draft, because a pushed one is finalised and would be refused.
        for (auto const& day : days) {
            SCOPED_TRACE(day.date);
            auto id = new_draft();
            // Without this mark the push would skip the look-up, and its date could not be
            // checked.
            exec("UPDATE invoices SET provider_attempt = 'zoho' WHERE id = '" + id + "'");
            // Starts the day with no recorded requests, so the counts of one below hold on the
            // second day too. The broker's token and the answers have to be set after this.
            service.reset();
            broker("zoho", { { "accessToken", "t" }, { "externalId", "org-1" } });
            // An empty list leaves nothing to adopt, so the same push goes on to the create and
            // both dates can be read from one run.
            service.script("GET", "/books/v3/invoices", 200, { { "code", 0 }, { "invoices", Json::array() } }, 1);
            service.script("POST", "/books/v3/invoices", 201, { { "code", 0 }, { "invoice", { { "invoice_id", day.created } } } }, 1);
            auto pushed = push(id, "zoho");
            ASSERT_TRUE(pushed) << pushed.error();
            EXPECT_EQ((*pushed)["providerInvoiceId"], day.created);
            auto lookups = service.requests_to("GET", "/books/v3/invoices");
            ASSERT_EQ(lookups.size(), 1U);
            EXPECT_EQ(lookups[0]["query"]["date"], day.date);
            auto creates = service.requests_to("POST", "/books/v3/invoices");
            ASSERT_EQ(creates.size(), 1U);
            EXPECT_EQ(Json::parse(creates[0]["body"].get<std::string>())["date"], day.date);
            // Moves the App's clock on one day for the next round, from 2025-03-01 to 2025-03-02.
            advance(std::chrono::hours(24));
        }
    }

    // Two pushes of one draft at the same time could make two invoices in the package, so the
    // second has to be turned away while the first is still waiting.
    TEST_F(AccountingPush, ASecondPushOfTheSameInvoiceWhileOneIsInFlightIsRefused)
    {
        full_mapping("xero");
        broker("xero", { { "accessToken", "t" }, { "externalId", "ten" } });
        auto id = new_draft();
        // The service holds its answer to the first create long enough for a second push to come.
        service.script("POST", XERO_CREATE, 200, { { "Invoices", Json::array({ { { "InvoiceID", "x-1" }, { "InvoiceNumber", "INV-1" } } }) } }, 1,
            { { "delayMs", 2000 } });
        // Starts the command and returns at once; the answer turns up in the returned holder
        // later.
        auto first = start_command(*app, "accounting_push_invoice", push_args(id, "xero"));
        // Waits for the create to reach the service, since that is the moment the first push is
        // surely in flight. Calling the second one earlier would make the test depend on timing.
        shell.run_until([&] { return !service.requests_to("POST", XERO_CREATE).empty(); }, std::chrono::seconds(20));
        // Makes sure the delayed answer has not come yet. If it had, the second push would meet
        // the "already finalised" refusal and prove nothing about overlap.
        ASSERT_FALSE(first->has_value());

        // The database is free while the first waits for the service. (This App runs one task at
        // a time, so the second push is made here, beside the running task.)
        EXPECT_EQ(attempt_of(id), "xero");
        auto second = money::accounting::push_invoice(*app, db(), id, "xero", "c-1", true);
        EXPECT_EQ(second.error(), "This invoice is already being raised in Xero - wait for that to finish.");

        auto done = wait_answer(shell, first, "accounting_push_invoice", std::chrono::seconds(30));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ((*done)["number"], "INV-1");
        EXPECT_EQ(service.requests_to("POST", XERO_CREATE).size(), 1U);
        // With the first push done, the refusal changes from "already being raised" to "already
        // finalised".
        EXPECT_EQ(push(id, "xero").error(), "This invoice is already finalised.");
    }

    // With stampSources false the invoice is raised as usual, but the expense it bills is not
    // marked as invoiced.
    TEST_F(AccountingPush, AMemberRaisesWithoutStampingTime)
    {
        full_mapping("quickbooks");
        broker("quickbooks", { { "accessToken", "t" }, { "externalId", "r-1" } });
        // The company's preferences can't be read, and the push must still go through.
        service.script("GET", "/v3/company/r-1/preferences", 500, Json::object());
        service.script("POST", "/v3/company/r-1/invoice", 200, { { "Invoice", { { "Id", "44" }, { "DocNumber", "1044" } } } });
        exec("INSERT INTO expenses (id, workspace_id, date_unix) VALUES ('e1', 'ws', 1)");
        // The last argument ties the line to expense e1, which gives the push a source row it
        // could stamp.
        auto id = new_draft(Json::array({ line("expense", 100, false, "e1") }));
        auto args = push_args(id, "quickbooks");
        args["stampSources"] = false;
        auto raised = task("accounting_push_invoice", args);
        ASSERT_TRUE(raised) << raised.error();
        EXPECT_EQ((*raised)["number"], "1044");
        EXPECT_EQ(cell("SELECT invoice_id FROM expenses WHERE id = 'e1'"), "<null>");
        // A company whose country is not given computes tax on top of the line amounts.
        auto body = Json::parse(service.requests_to("POST", "/v3/company/r-1/invoice").at(0)["body"].get<std::string>());
        EXPECT_EQ(body["GlobalTaxCalculation"], "TaxExcluded");
        // With the preferences unreadable no number is sent, and the invoice takes the 1044 that
        // QuickBooks answers with.
        EXPECT_FALSE(body.contains("DocNumber"));
        // Text in place of a boolean is refused while the arguments are read, before the push
        // notices that this invoice is already finalised.
        args["stampSources"] = "no";
        EXPECT_NE(task("accounting_push_invoice", args).error().find("invalid args `stampSources`"), std::string::npos);
    }

} // namespace
} // namespace tovelin::testing

namespace tovelin::testing {
namespace {

    // The stand-in's own broker and ledgers, unscripted: contacts made and listed, invoices raised,
    // QuickBooks' custom numbers.
    TEST_F(AccountingPush, TheStandInsLedgersRaiseInvoicesEndToEnd)
    {
        sign_in_at_stand_in("owner@example.com");
        connect_at_broker("owner@example.com", { "quickbooks", "zoho" });
        full_mapping("quickbooks");
        full_mapping("zoho");
        // Switches the QuickBooks ledger to custom numbers before any invoice is raised; the 1001
        // and 1002 below belong to that mode.
        auto numbering = service.admin().Post("/__test/accounting/quickbooks-numbering", R"({"custom":true})", "application/json");
        // The first half is false when no answer came at all, so the status is read only from a
        // real response.
        ASSERT_TRUE(numbering && numbering->status == 200);

        auto customer = task("accounting_create_contact", { { "provider", "quickbooks" }, { "name", " Acme " }, { "email", "ap@acme.example" } });
        ASSERT_TRUE(customer) << customer.error();
        EXPECT_EQ((*customer)["name"], "Acme");
        auto listed = task("accounting_contacts", { { "provider", "quickbooks" } });
        ASSERT_TRUE(listed) << listed.error();
        // Compares the whole list, so the new contact must be there once, with the same fields as
        // when it was made, and with nothing beside it.
        EXPECT_EQ(*listed, Json::array({ *customer }));

        std::string const contact = (*customer)["id"];
        auto first = push(new_draft(), "quickbooks", contact);
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ((*first)["number"], "1001");
        auto second = push(new_draft(), "quickbooks", contact);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ((*second)["number"], "1002");

        auto zoho_contact = task("accounting_create_contact", { { "provider", "zoho" }, { "name", "Bright Sparks" } });
        ASSERT_TRUE(zoho_contact) << zoho_contact.error();
        auto raised = push(new_draft(), "zoho", (*zoho_contact)["id"]);
        ASSERT_TRUE(raised) << raised.error();
        // Zoho starts at its own first number although two QuickBooks invoices were raised just
        // before.
        EXPECT_EQ((*raised)["number"], "INV-000001");
        EXPECT_EQ((*raised)["providerStatus"], "draft");
    }

} // namespace
} // namespace tovelin::testing

namespace tovelin::testing {
namespace {

    // A ledger that was in use before goes on from its own last number, as the services do; each
    // one counts on its own, whatever the others and the local series hold.
    TEST_F(AccountingPush, EachLedgerCarriesOnItsOwnSeries)
    {
        sign_in_at_stand_in("owner@example.com");
        // The last number already in the ledger, and the two that must follow it.
        struct Case {
            std::string provider;
            std::string earlier;
            std::vector<std::string> next;
        };
        // The digits keep their width and carry over: "041" goes to "042", and "INV-000009" to
        // "INV-000010".
        std::vector<Case> const cases {
            { "xero", "INV-0041", { "INV-0042", "INV-0043" } },
            { "quickbooks", "1099", { "1100", "1101" } },
            { "freeagent", "041", { "042", "043" } },
            { "zoho", "INV-000009", { "INV-000010", "INV-000011" } },
        };
        for (auto const& [provider, earlier, next] : cases) {
            connect_at_broker("owner@example.com", { provider });
            full_mapping(provider);
            auto seeded = service.admin().Post("/__test/accounting/earlier-invoice", Json { { "provider", provider }, { "last", earlier } }.dump(),
                "application/json");
            ASSERT_TRUE(seeded && seeded->status == 200) << provider;
            // The number the program expects the ledger to give is the one it gives.
            auto checked = task("accounting_number_check", { { "id", new_draft() }, { "provider", provider } });
            ASSERT_TRUE(checked) << provider << ": " << checked.error();
            // The check itself uses up no number, since the first push below still gets next[0].
            EXPECT_EQ((*checked)["number"], next[0]) << provider;
            EXPECT_TRUE((*checked)["clash"].is_null()) << provider << ": " << *checked;
            for (auto const& expected : next) {
                auto raised = push(new_draft(), provider);
                ASSERT_TRUE(raised) << provider << ": " << raised.error();
                EXPECT_EQ((*raised)["number"], expected) << provider;
            }
        }
    }

    // The week's stumble: a local invoice INV-0001, then one raised in a new Xero ledger, which
    // starts its own series at INV-0001. The person is told before raising, and before finalising
    // a local number that a raised invoice already took.
    TEST_F(AccountingPush, ANumberAlreadyUsedInTheBusinessIsToldBeforeRaisingOrFinalising)
    {
        sign_in_at_stand_in("owner@example.com");
        connect_at_broker("owner@example.com", { "xero" });
        full_mapping("xero");
        // A missing provider is sent as null and asks about the local series. The lambda returns a
        // value, so it can't use ASSERT; on failure it hands back an empty Json, which fails the
        // caller's comparison.
        auto check = [&](std::string const& id, std::optional<std::string> const& provider) {
            Json args { { "id", id }, { "provider", provider ? Json(*provider) : Json(nullptr) } };
            auto answer = task("accounting_number_check", args);
            EXPECT_TRUE(answer) << answer.error();
            return answer ? *answer : Json();
        };

        auto local = new_draft();
        // Nothing is numbered yet, so the first local number is free. Finalising the draft then
        // takes INV-0001.
        EXPECT_EQ(check(local, std::nullopt), (Json { { "number", "INV-0001" }, { "clash", nullptr } }));
        ok("finalise_invoice", { { "id", local } });

        auto raised = new_draft();
        auto before_raising = check(raised, "xero");
        EXPECT_EQ(before_raising["number"], "INV-0001");
        ASSERT_TRUE(before_raising["clash"].is_string()) << before_raising;
        EXPECT_EQ(before_raising["clash"],
            "Xero will likely number this invoice INV-0001, the number an invoice for Acme Ltd already has. Two invoices with one number "
            "confuse your client and your books: change the next invoice number in Xero first, or raise it knowing this.");
        // Going on knowingly is the person's call; the ledger gives the number it said.
        auto pushed = push(raised, "xero");
        ASSERT_TRUE(pushed) << pushed.error();
        // The clash is a warning and not a refusal: the business now has two invoices numbered
        // INV-0001.
        EXPECT_EQ((*pushed)["number"], "INV-0001");

        // The ledger's next number is INV-0002, which the local series gives next as well.
        auto next_raise = new_draft();
        // The local series has used INV-0001 and nothing else, so Xero's INV-0002 is free at this
        // moment.
        EXPECT_EQ(check(next_raise, "xero"), (Json { { "number", "INV-0002" }, { "clash", nullptr } }));
        ASSERT_TRUE(push(next_raise, "xero"));
        auto next_local = new_draft();
        // Raising in Xero didn't move the local series, which still stands at INV-0002, and the
        // push just made has taken that number.
        auto before_finalising = check(next_local, std::nullopt);
        EXPECT_EQ(before_finalising["number"], "INV-0002");
        EXPECT_EQ(before_finalising["clash"],
            "Invoice number INV-0002 is already used by an invoice for Acme Ltd. Set \"Next number\" in Business details to one not used yet "
            "before finalising.");
        // Here the clash does stop the person: finalising runs its own check and refuses, whether
        // or not the number was looked up first.
        auto refused = task("finalise_invoice", { { "id", next_local } });
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("INV-0002 has already been issued"), std::string::npos) << refused.error();
    }

} // namespace
} // namespace tovelin::testing
