/*
 * Checks how an invoice becomes the request body of Xero, FreeAgent, Zoho Books and QuickBooks,
 * and how their replies become an id, number, status and web link. Most tests build an invoice and
 * an account mapping, script a reply on the fixture's service, call create_invoice and then
 * compare the recorded request with the expected JSON. The pure helpers for descriptions, dates
 * and document numbers are called directly. Replies must be scripted before the push, and the
 * service is reset where a later push to the same path has to be counted afresh.
 */
#include "accounting_fixture.h"
#include "core/clock.h"
#include "money/accounting_payloads.h"
#include "money/accounting_qbo_numbers.h"
#include "support/log_lines.h"

#include <algorithm>
#include <ctime>
#include <limits>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using money::accounting::AcctChoice;
    using money::accounting::Provider;
    using money::invoicing::InvoiceDetail;
    using money::invoicing::InvoiceLine;

    // Local midnight of a calendar day.
    std::int64_t local_day(int year, int month, int day)
    {
        std::tm tm {};
        // The tm fields count years from 1900 and months from zero, so 1 March 2025 is stored as
        // 125, 2, 1.
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        // A negative flag makes mktime work out whether summer time applies on that date. A fixed
        // zero would put summer dates an hour off local midnight in zones that change their
        // clocks.
        tm.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&tm));
    }

    std::string today()
    {
        // Uses the same local-time formatting as the payloads, so expected dates follow the
        // machine's time zone rather than UTC.
        return money::accounting::ymd_local(static_cast<std::int64_t>(std::time(nullptr)), SystemClock::instance());
    }

    // Amounts are in minor units, so 15000 stands for 150.00. Leaving out the quantity and unit
    // price gives a line that the payloads send as quantity 1 at its full amount.
    InvoiceLine line_of(std::string kind, std::int64_t amount, std::optional<double> quantity = std::nullopt,
        std::optional<std::int64_t> unit = std::nullopt, bool taxable = true, std::string description = "Work")
    {
        InvoiceLine out;
        out.kind = std::move(kind);
        out.amount_minor = amount;
        out.quantity = quantity;
        out.unit_price_minor = unit;
        out.taxable = taxable;
        out.description = std::move(description);
        return out;
    }

    // Tax label, due date and period stay unset, so a test opts in to those it needs. The id
    // matters beyond naming the invoice: the Xero test expects it back as the idempotency key.
    InvoiceDetail invoice(std::vector<InvoiceLine> lines)
    {
        InvoiceDetail out;
        out.invoice.id = "inv-1";
        out.invoice.currency = "GBP";
        out.lines = std::move(lines);
        return out;
    }

    // The ids differ in form on purpose. Zoho reads the lower-case prefix of "acct:460" as marking
    // an income account and sends 460, while the upper-case "ACCT:5" goes out whole, as an item.
    money::accounting::Mapping full_mapping()
    {
        money::accounting::Mapping out;
        out.time = AcctChoice { "200", "Sales" };
        out.retainer = AcctChoice { "acct:460", "Retainers" };
        out.expense = AcctChoice { "987", "Expenses" };
        out.manual = AcctChoice { "ACCT:5", "Other" };
        out.tax_taxable = AcctChoice { "OUTPUT2", "20%" };
        out.tax_exempt = AcctChoice { "NONE", "No VAT" };
        return out;
    }

    class AccountingPayloads : public AccountingFixture {
    protected:
        // Points the provider's hosts at the scripted service, so a push reaches the test's own
        // replies. The meta object carries per-provider settings such as Xero's shortCode or
        // FreeAgent's subdomain, and the external id ends up in Zoho's query and QuickBooks'
        // paths.
        money::accounting::Access on_stand_in(Provider provider, Json meta = Json::object(), std::string external_id = "org-1")
        {
            money::accounting::Access out;
            out.access_token = "t";
            out.external_id = std::move(external_id);
            out.meta = std::move(meta);
            out.provider = provider;
            out.hosts = hosts_on(service.base());
            return out;
        }

        // The one body sent to method+path, parsed.
        Json sent(std::string const& method, std::string const& path)
        {
            // Expects exactly one matching request, so a second push to the same path needs a
            // reset first. With none recorded it returns null JSON instead of reading the back of
            // an empty list.
            auto requests = service.requests_to(method, path);
            EXPECT_EQ(requests.size(), 1U) << method << " " << path;
            return requests.empty() ? Json() : Json::parse(requests.back()["body"].get<std::string>());
        }
    };

    TEST(AccountingLineValues, DescriptionsReferencesAndAccounts)
    {
        // A description of spaces counts as missing and falls back to the label of the line's
        // kind. A group label is trimmed and put in front, unless it is blank too.
        auto retainer = line_of("retainer", 100, std::nullopt, std::nullopt, true, "  ");
        EXPECT_EQ(money::accounting::description(retainer), "Retainer");
        retainer.group_label = " Design ";
        EXPECT_EQ(money::accounting::description(retainer), "Design \u00b7 Retainer");
        retainer.group_label = "   ";
        EXPECT_EQ(money::accounting::description(retainer), "Retainer");
        // A kind that has no label of its own, here "other", is described as a custom line.
        EXPECT_EQ(money::accounting::description(line_of("other", 1, std::nullopt, std::nullopt, true, "")), "Custom lines");

        auto detail = invoice({});
        auto& system = SystemClock::instance();
        // The reference needs both ends of the period; with neither, or with the start alone,
        // there is none.
        EXPECT_EQ(money::accounting::reference(detail, system), std::nullopt);
        detail.invoice.period_start = local_day(2025, 3, 1);
        EXPECT_EQ(money::accounting::reference(detail, system), std::nullopt);
        detail.invoice.period_end = local_day(2025, 4, 1); // March, stored with its exclusive end
        // The stored end is midnight on 1 April, the first moment outside the period, so the text
        // must name the day before it. The year is written once, at the end.
        EXPECT_EQ(money::accounting::reference(detail, system), "1 Mar - 31 Mar 2025");

        // An hour past midnight still belongs to the same local day.
        EXPECT_EQ(money::accounting::ymd_local(local_day(2025, 3, 1) + 3600, system), "2025-03-01");
        // The largest 64-bit second count can't be turned into a calendar date, so the result is
        // the clock's current day rather than an error.
        EXPECT_EQ(money::accounting::ymd_local(std::numeric_limits<std::int64_t>::max(), system), today());
        // A time out of range reads as today by the clock it is given, not by the system's.
        ManualClock moved(Clock::Wall(std::chrono::seconds(local_day(2025, 3, 1) + 12 * 3600)));
        EXPECT_EQ(money::accounting::ymd_local(std::numeric_limits<std::int64_t>::max(), moved), "2025-03-01");

        money::accounting::Mapping partial;
        partial.time = AcctChoice { "200", "Sales" };
        EXPECT_EQ(money::accounting::account_for(partial, "time", Provider::Xero)->id, "200");
        // An unmapped kind gives an error naming the provider and the kind in words, which the
        // user can act on.
        EXPECT_EQ(money::accounting::account_for(partial, "expense", Provider::Xero).error(),
            "No Xero account is mapped for expenses - finish the mapping under Settings › Invoicing › Accounting.");
        // Kinds are matched by exact case. "Time" is therefore not the mapped "time" but falls
        // through to custom lines, which have no account here.
        EXPECT_EQ(money::accounting::account_for(partial, "Time", Provider::Zoho).error(),
            "No Zoho Books account is mapped for custom lines - finish the mapping under Settings › Invoicing › Accounting.");
    }

    TEST_F(AccountingPayloads, XeroGetsADraftWithQuantitiesPricesAndTaxCodesAndALink)
    {
        // Quantity and unit price are sent only when they multiply to the amount. 1.5 × 10000 is
        // 15000, so the first line keeps both; the second amounts to 14000, so it becomes 1 at
        // 140.00. The expense has quantity 0, which would give 0 instead of 250, and also becomes
        // 1 at 2.50.
        auto detail = invoice({ line_of("time", 15000, 1.5, 10000), line_of("time", 14000, 1.5, 10000, false), line_of("expense", 250, 0.0, 250),
            line_of("manual", 99) });
        detail.invoice.tax_label = "VAT";
        detail.invoice.tax_rate_bps = 2000;
        // Two hours past midnight shows that the time of day doesn't move the due date.
        detail.invoice.due_date = local_day(2025, 4, 30) + 7200;
        detail.invoice.period_start = local_day(2025, 3, 1);
        detail.invoice.period_end = local_day(2025, 4, 1); // March, stored with its exclusive end
        // The id comes back with spaces around it; the expected result and link below hold it
        // trimmed.
        service.script("POST", "/api.xro/2.0/Invoices", 200,
            { { "Invoices", Json::array({ { { "InvoiceID", " x-9 " }, { "InvoiceNumber", "INV-7" }, { "Status", "DRAFT" } } }) } });
        auto pushed = money::accounting::create_invoice(on_stand_in(Provider::Xero, { { "shortCode", "!ab" } }), detail, full_mapping(), "c-1");
        ASSERT_TRUE(pushed) << pushed.error();
        // With a short code the link goes through the organisation login, which selects the right
        // organisation before redirecting to the invoice.
        EXPECT_EQ(*pushed,
            (money::accounting::Pushed { "x-9", "INV-7", "DRAFT",
                money::accounting::web_hosts().xero
                    + "/organisationlogin/default.aspx?shortcode=!ab&redirecturl=/AccountsReceivable/View.aspx?InvoiceID=x-9" }));
        auto body = sent("POST", "/api.xro/2.0/Invoices");
        auto expected = Json::parse(R"({"Invoices":[{"Type":"ACCREC","Contact":{"ContactID":"c-1"},"Date":"","DueDate":"2025-04-30",
            "LineAmountTypes":"Exclusive","Status":"DRAFT","CurrencyCode":"GBP","LineItems":[
            {"Description":"Work","Quantity":1.5,"UnitAmount":100.0,"AccountCode":"200","TaxType":"OUTPUT2"},
            {"Description":"Work","Quantity":1.0,"UnitAmount":140.0,"AccountCode":"200","TaxType":"NONE"},
            {"Description":"Work","Quantity":1.0,"UnitAmount":2.5,"AccountCode":"987","TaxType":"OUTPUT2"},
            {"Description":"Work","Quantity":1.0,"UnitAmount":0.99,"AccountCode":"ACCT:5","TaxType":"OUTPUT2"}],
            "Reference":"1 Mar - 31 Mar 2025"}]})");
        // The invoice is dated on the day of the push, so the expected date can't be written into
        // the literal.
        expected["Invoices"][0]["Date"] = today();
        EXPECT_EQ(body, expected);
        // The key is the invoice's own id, so pushing the same invoice again carries the same key
        // and the provider can recognise the repeat.
        EXPECT_EQ(service.requests_to("POST", "/api.xro/2.0/Invoices")[0]["headers"]["idempotency-key"], "inv-1");

        // A short code of spaces links without the organisation login; no tax label sends every
        // line with the exempt code.
        detail.invoice.tax_label = std::nullopt;
        // Drops the first POST from the record; otherwise sent() would count two requests on this
        // path.
        service.reset();
        service.script("POST", "/api.xro/2.0/Invoices", 200, { { "Invoices", Json::array({ { { "InvoiceID", "x-10" } } }) } });
        pushed = money::accounting::create_invoice(on_stand_in(Provider::Xero, { { "shortCode", "  " } }), detail, full_mapping(), "c-1");
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(pushed->deep_link, money::accounting::web_hosts().xero + "/AccountsReceivable/View.aspx?InvoiceID=x-10");
        EXPECT_EQ(pushed->number, std::nullopt);
        // The rate is still 2000 basis points at this point, so it is the absent label alone that
        // turns tax off, even for lines marked taxable.
        for (auto const& item : sent("POST", "/api.xro/2.0/Invoices")["Invoices"][0]["LineItems"])
            EXPECT_EQ(item["TaxType"], "NONE");
    }

    TEST_F(AccountingPayloads, FreeAgentGetsTaxStatusesPaymentTermsAndItemTypes)
    {
        auto detail = invoice({ line_of("time", 1000), line_of("retainer", 500, std::nullopt, std::nullopt, false), line_of("expense", 1) });
        detail.invoice.tax_label = "VAT";
        detail.invoice.tax_rate_bps = 2000;
        // 29.6 days must come out as payment terms of 30 days; cutting off the fraction would give
        // 29.
        detail.invoice.due_date = static_cast<std::int64_t>(std::time(nullptr)) + static_cast<std::int64_t>(29.6 * 86400);
        // The sandbox flag in the meta object selects the /fa-sandbox host, so the reply is
        // scripted there. Later pushes without the flag go to /v2/invoices.
        service.script("POST", "/fa-sandbox/v2/invoices", 201,
            { { "invoice", { { "url", " https://api/v2/invoices/77 " }, { "reference", "005" }, { "status", " Draft " } } } });
        money::accounting::Mapping mapping; // FreeAgent takes no tax choices
        // One category serves the three kinds used. The manual choice can stay empty because this
        // invoice has no manual line.
        mapping.time = mapping.retainer = mapping.expense = AcctChoice { "https://api/v2/categories/001", "Sales" };
        auto pushed = money::accounting::create_invoice(
            on_stand_in(Provider::FreeAgent, { { "subdomain", "acme" }, { "sandbox", true } }, ""), detail, mapping, "https://api/c/1");
        ASSERT_TRUE(pushed) << pushed.error();
        // FreeAgent identifies an invoice by its address, so the trimmed address is the id, and
        // its last segment, 77, goes into the web link.
        EXPECT_EQ(*pushed,
            (money::accounting::Pushed { "https://api/v2/invoices/77", "005", "Draft",
                "https://acme.sandbox." + money::accounting::web_hosts().freeagent_domain + "/invoices/77" }));
        auto body = sent("POST", "/fa-sandbox/v2/invoices")["invoice"];
        EXPECT_EQ(body["payment_terms_in_days"], 30);
        EXPECT_EQ(body["contact"], "https://api/c/1");
        EXPECT_EQ(body["dated_on"], today());
        EXPECT_FALSE(body.contains("comments"));
        // The item type follows the line's kind. 2000 basis points become a rate of 20.0 on
        // taxable lines, while an exempt line gets 0.0. One minor unit must arrive as 0.01.
        EXPECT_EQ(body["invoice_items"], Json::parse(R"([
            {"description":"Work","item_type":"Hours","quantity":1.0,"price":10.0,"category":"https://api/v2/categories/001","sales_tax_status":"TAXABLE","sales_tax_rate":20.0},
            {"description":"Work","item_type":"Services","quantity":1.0,"price":5.0,"category":"https://api/v2/categories/001","sales_tax_status":"EXEMPT","sales_tax_rate":0.0},
            {"description":"Work","item_type":"Expenses","quantity":1.0,"price":0.01,"category":"https://api/v2/categories/001","sales_tax_status":"TAXABLE","sales_tax_rate":20.0}])"));

        // Due ten hours ago: no negative terms; without a subdomain there is no link; a reply
        // without the invoice's address fails.
        detail.invoice.due_date = static_cast<std::int64_t>(std::time(nullptr)) - 36000;
        service.reset();
        // The closing 1 limits this reply to a single request, so the next push on the same path
        // gets the reply scripted after it.
        service.script("POST", "/v2/invoices", 201, { { "invoice", { { "url", "https://api/v2/invoices/78" } } } }, 1);
        pushed = money::accounting::create_invoice(on_stand_in(Provider::FreeAgent), detail, mapping, "c");
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(pushed->deep_link, std::nullopt);
        EXPECT_EQ(sent("POST", "/v2/invoices")["invoice"]["payment_terms_in_days"], 0);
        // A 201 status isn't enough: a blank address leaves nothing to identify the invoice by, so
        // the push fails.
        service.script("POST", "/v2/invoices", 201, { { "invoice", { { "url", " " } } } }, 1);
        EXPECT_EQ(money::accounting::create_invoice(on_stand_in(Provider::FreeAgent), detail, mapping, "c").error(), "FreeAgent returned no invoice.");
    }

    TEST_F(AccountingPayloads, ZohoBooksSendsItemsOrIncomeAccountsAndLinksToTheDataCentre)
    {
        auto detail = invoice({ line_of("retainer", 1000), line_of("expense", 200), line_of("manual", 300) });
        service.script("POST", "/books/v3/invoices", 201,
            { { "code", 0 }, { "invoice", { { "invoice_id", "z-1" }, { "invoice_number", "INV-000001" }, { "status", "draft" } } } });
        auto mapping = full_mapping();
        // With this flag the lines go out without a tax field, as the expected items show.
        mapping.no_tax = true;
        auto pushed = money::accounting::create_invoice(on_stand_in(Provider::Zoho, Json::object(), "600"), detail, mapping, "cust-1");
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(pushed->deep_link, "https://books." + money::accounting::web_hosts().zoho_domain + "/app/600#/invoices/z-1");
        EXPECT_EQ(pushed->number, "INV-000001");
        auto body = sent("POST", "/books/v3/invoices");
        EXPECT_EQ(body["customer_id"], "cust-1");
        // The currency is left out although the invoice has one, GBP. The due date and reference
        // are missing because the invoice has no due date or period.
        EXPECT_FALSE(body.contains("currency_code") || body.contains("due_date") || body.contains("reference_number"));
        // Only the income-account line carries a name, the label of its kind, since no item
        // supplies one. The other two refer to items by id.
        EXPECT_EQ(body["line_items"], Json::parse(R"([
            {"description":"Work","rate":10.0,"quantity":1.0,"name":"Retainer","account_id":"460"},
            {"description":"Work","rate":2.0,"quantity":1.0,"item_id":"987"},
            {"description":"Work","rate":3.0,"quantity":1.0,"item_id":"ACCT:5"}])"));
        // The external id is used twice, as the organisation in the query and in the path of the
        // web link.
        EXPECT_EQ(service.requests_to("POST", "/books/v3/invoices")[0]["query"]["organization_id"], "600");

        // A regional data centre links to that region's web domain; another scheme falls back to
        // the main data centre.
        auto regional = money::accounting::zoho_pushed(
            on_stand_in(Provider::Zoho, { { "apiBase", " https://www.zohoapis.eu " } }, "600"), { { "status", " sent " } }, "z-1");
        EXPECT_EQ(regional.deep_link, "https://books." + money::accounting::web_hosts().zoho_web_label + ".eu/app/600#/invoices/z-1");
        EXPECT_EQ(regional.status, "sent");
        auto found = money::accounting::zoho_pushed(on_stand_in(Provider::Zoho, { { "apiBase", "ftp://www.zohoapis.eu" } }, "600"), Json::object(), "z-2");
        EXPECT_EQ(found.deep_link, "https://books." + money::accounting::web_hosts().zoho_domain + "/app/600#/invoices/z-2");
        EXPECT_EQ(found.number, std::nullopt);
    }

    TEST_F(AccountingPayloads, MissingChoicesFailBeforeAnythingIsSent)
    {
        // No tax label is set, so both lines take the exempt code, including the one marked
        // taxable.
        auto detail = invoice({ line_of("time", 100), line_of("expense", 100, std::nullopt, std::nullopt, false) });
        auto mapping = full_mapping();
        mapping.tax_exempt = std::nullopt;
        EXPECT_EQ(money::accounting::create_invoice(on_stand_in(Provider::Xero), detail, mapping, "c").error(),
            "No Xero tax rate is mapped for non-taxable lines - finish the mapping under Settings › Invoicing › Accounting.");
        // Restoring the tax choice leaves the expense account as the only gap, so the second error
        // can't come from the first cause.
        mapping.tax_exempt = AcctChoice { "NONE", "No VAT" };
        mapping.expense = std::nullopt;
        EXPECT_EQ(money::accounting::create_invoice(on_stand_in(Provider::QuickBooks), detail, mapping, "c").error(),
            "No QuickBooks account is mapped for expenses - finish the mapping under Settings › Invoicing › Accounting.");
        // For QuickBooks this covers the reads too: the mapping is checked before the numbering
        // preference is fetched.
        EXPECT_TRUE(service.requests().empty());
    }

    TEST(QuickBooksDocNumbers, NextAndTakenNumbers)
    {
        // The last run of digits goes up by one and keeps its zero padding, growing when it must,
        // as 999 does. Without digits "-1" is added. Results are cut from the front to 21
        // characters: ACME-LONG-PREFIX-INV-0100 has 25 and loses "ACME". Eighteen digits are still
        // counted up, but nineteen are treated as text, so they get "-1" and the leading X is cut
        // from the 22 characters.
        std::vector<std::pair<std::string, std::string>> const next = {
            { "INV-0099", "INV-0100" },
            { "1001", "1002" },
            { "INV-999", "INV-1000" },
            { "2024-07", "2024-08" },
            { " ABC ", "ABC-1" },
            { "X1234567890123456789", "1234567890123456789-1" },
            { "ACME-LONG-PREFIX-INV-0099", "-LONG-PREFIX-INV-0100" },
            { "999999999999999999", "1000000000000000000" },
        };
        for (auto const& [from, to] : next)
            EXPECT_EQ(money::accounting::next_doc_number(from), to) << from;

        // A number is read only from a duplicate-number message, so the closed-period one gives
        // none. It ends before a comma, a final full stop or another "DocNumber=", and a space
        // straight after the equals sign means no number.
        std::vector<std::pair<std::string, std::optional<std::string>>> const taken = {
            { "QuickBooks invoice create failed (400): Duplicate Document Number Error : DocNumber=INV-0100, is assigned", "INV-0100" },
            { "Duplicate Document Number DocNumber=42.", "42" },
            { "Duplicate Document Number DocNumber=7DocNumber=8", "7" },
            { "Duplicate Document Number DocNumber= 7", std::nullopt },
            { "Duplicate Document Number, no number", std::nullopt },
            { "Closed period DocNumber=5", std::nullopt },
        };
        for (auto const& [message, number] : taken)
            EXPECT_EQ(money::accounting::taken_doc_number(message), number) << message;
    }

    // Covers the two ways of numbering: QuickBooks picks the number itself, or, with custom
    // numbers on, the push reads recent numbers, proposes the next and tries again when it is
    // taken.
    class QuickBooksNumbering : public AccountingPayloads {
    protected:
        // Both paths contain r-1, the external id that push() passes, and must change together
        // with it.
        static constexpr char const* QUERY = "/v3/company/r-1/query";
        static constexpr char const* CREATE = "/v3/company/r-1/invoice";

        // Takes JSON rather than bool so that a test can also send a value of the wrong type.
        void custom_numbers(Json preference)
        {
            service.script("GET", "/v3/company/r-1/preferences", 200,
                { { "Preferences", { { "SalesFormsPrefs", { { "CustomTxnNumbers", std::move(preference) } } } } } });
        }

        // The detail text has the form taken_doc_number reads. Refusals queued one after another
        // are served in that order, before a success scripted later.
        void refuse(std::string const& number, int times = 1)
        {
            service.script("POST", CREATE, 400,
                { { "Fault",
                    { { "Error",
                        Json::array({ { { "Message", "Duplicate Document Number Error" },
                            { "Detail", "Duplicate Document Number Error : DocNumber=" + number + ", is assigned to TxnType=Invoice" } } }) } } } },
                times);
        }

        std::vector<std::string> numbers_sent()
        {
            std::vector<std::string> out;
            for (auto const& request : service.requests_to("POST", CREATE)) {
                auto body = Json::parse(request["body"].get<std::string>());
                out.push_back(body.value("DocNumber", "<none>"));
                EXPECT_EQ(request["query"]["requestid"], "inv 1/2");
            }
            return out;
        }

        Result<money::accounting::Pushed> push()
        {
            auto detail = invoice({ line_of("time", 100) });
            // The space and slash show that the id survives being put into a query string.
            detail.invoice.id = "inv 1/2";
            return money::accounting::create_invoice(on_stand_in(Provider::QuickBooks, { { "country", "US" } }, "r-1"), detail, full_mapping(), "c");
        }
    };

    TEST_F(QuickBooksNumbering, WithoutCustomNumbersQuickBooksNumbersTheInvoice)
    {
        custom_numbers("true"); // not a boolean: off
        service.script("POST", CREATE, 200, { { "Invoice", { { "Id", "130" }, { "DocNumber", "1037" } } } }, 1);
        auto pushed = push();
        ASSERT_TRUE(pushed) << pushed.error();
        // The reply holds no status, so "created" is filled in by the push.
        EXPECT_EQ(*pushed, (money::accounting::Pushed { "130", "1037", "created", money::accounting::web_hosts().quickbooks + "/app/invoice?txnId=130" }));
        EXPECT_EQ(numbers_sent(), std::vector<std::string> { "<none>" });
        // Without custom numbers there is no need for the last used number, so it isn't looked up.
        EXPECT_TRUE(service.requests_to("GET", QUERY).empty());
        auto body = Json::parse(service.requests_to("POST", CREATE)[0]["body"].get<std::string>());
        EXPECT_FALSE(body.contains("GlobalTaxCalculation")); // a US company
        EXPECT_EQ(body["PrivateNote"], "Tovelin invoice inv 1/2");
        EXPECT_EQ(body["Line"][0]["SalesItemLineDetail"]["TaxCodeRef"]["value"], "NONE"); // no tax on the invoice

        // A duplicate refusal is not retried while custom numbering is off.
        refuse("1037");
        EXPECT_EQ(push().error(),
            "QuickBooks invoice create failed (400): Duplicate Document Number Error : DocNumber=1037, is assigned to TxnType=Invoice");
        // Two in total, one from each push: the refused one was sent once and its error returned
        // as it came.
        EXPECT_EQ(numbers_sent().size(), 2U);
    }

    TEST_F(QuickBooksNumbering, CustomNumbersFollowTheLastUsedAndSkipTakenOnesThreeTimesAtMost)
    {
        custom_numbers(true);
        // Blank numbers are skipped, so the third invoice sets the start: INV-0099 leads to
        // INV-0100.
        service.script("GET", QUERY, 200,
            { { "QueryResponse", { { "Invoice", Json::array({ { { "DocNumber", "" } }, { { "DocNumber", "  " } }, { { "DocNumber", "INV-0099" } } }) } } } });
        // Two refusals are the most a push can survive, as the third attempt is the last.
        refuse("INV-0100");
        refuse("INV-0101");
        service.script("POST", CREATE, 200, { { "Invoice", { { "Id", "131" } } } }, 1);
        auto pushed = push();
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(pushed->number, "INV-0102"); // the reply names none: the number sent
        EXPECT_EQ(numbers_sent(), (std::vector<std::string> { "INV-0100", "INV-0101", "INV-0102" }));
        auto logged = log_lines("ACCT QuickBooks");
        EXPECT_NE(std::ranges::find(logged, "ACCT QuickBooks: number INV-0100 is taken - trying INV-0101"), logged.end());
        // Free text and the customer id are logged only as lengths: "c" as 1 character, "Work" as
        // 4. The document number stays readable for tracing, and the private note must not appear.
        EXPECT_TRUE(std::ranges::any_of(logged, [](std::string const& line) {
            return line.starts_with("ACCT QuickBooks invoice body (inv 1/2): {\"CustomerRef\":{\"value\":\"<1 chars>\"}")
                && line.find("\"DocNumber\":\"INV-0102\"") != std::string::npos && line.find("\"Description\":\"<4 chars>\"") != std::string::npos
                && line.find("Tovelin invoice") == std::string::npos;
        }));
        EXPECT_EQ(service.requests_to("GET", QUERY)[0]["query"]["query"],
            "select DocNumber from Invoice orderby MetaData.CreateTime desc maxresults 50");

        // A third refusal fails the push; another refusal fails at once.
        service.reset();
        custom_numbers(true);
        // A failed lookup doesn't stop the push; numbering then starts at 1001.
        service.script("GET", QUERY, 500, Json::object());
        refuse("1001");
        refuse("1002");
        refuse("1003");
        // The error returned is that of the last attempt, 1003, not the first.
        EXPECT_NE(push().error().find("DocNumber=1003"), std::string::npos);
        EXPECT_EQ(numbers_sent(), (std::vector<std::string> { "1001", "1002", "1003" }));
        service.reset();
        custom_numbers(true);
        // This refusal is not about a duplicate, so another number wouldn't help and only one
        // request is made.
        service.script("POST", CREATE, 400, { { "Fault", { { "Error", Json::array({ { { "Detail", "The accounting period is closed" } } }) } } } });
        EXPECT_EQ(push().error(), "QuickBooks invoice create failed (400): The accounting period is closed");
        EXPECT_EQ(numbers_sent().size(), 1U);
    }

} // namespace
} // namespace tovelin::testing
