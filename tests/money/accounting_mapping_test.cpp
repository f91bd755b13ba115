/*
 * Covers two pieces of state behind raising invoices in an accounting package: the per-service
 * mapping kept as a JSON account preference, and the provider stamp on a finalised invoice. The
 * mapping tests write raw preference text and load it back through a locked database connection.
 * The invoice tests save a draft, finalise it, and then count or unlink by command, looking into
 * the tables where the answer alone does not show the effect.
 */
#include "core/settings_store.h"
#include "money/accounting_options.h"
#include "money/invoicing_finalise.h"
#include "money_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using money::accounting::AcctChoice;
    using money::accounting::Provider;

    class AccountingMapping : public MoneyFixture {
    protected:
        // As the mapping card stores it: the account preference, written through the core's command body.
        void store(std::string const& provider, std::optional<std::string> const& text)
        {
            // Passing nullopt clears the preference, which load must tell apart from a stored
            // empty object.
            auto written = settings::account_pref_set(*app, "accounting.mapping." + provider, text);
            ASSERT_TRUE(written) << written.error();
        }

        Result<money::accounting::Mapping> load(Provider provider)
        {
            // The guard is kept to the end of the function because the connection passed on is
            // reached through it.
            auto guard = db().db.lock_or_error();
            if (!guard)
                return fail(guard.error());
            return money::accounting::load_mapping(guard->connection(), provider);
        }
    };

    TEST_F(AccountingMapping, TheStoredPreferenceReadsBackAsTheMapping)
    {
        // The keys extra and future are unknown to the mapping and must not make it unreadable. An
        // explicit null reads as no choice, like a key that is left out.
        store("xero", R"J({"time":{"id":"200","label":"200 · Sales","extra":1},"retainer":null,"expense":{"id":"260","label":"260 · Other"},
        "manual":{"id":"200","label":"200 · Sales"},"taxTaxable":{"id":"OUTPUT2","label":"Standard (20%)"},"taxExempt":null,
        "noTax":true,"future":{"time":1}} )J");
        store("quickbooks", R"J({"time":{"id":"1","label":"Hours"}})J");
        auto mapping = load(Provider::Xero);
        ASSERT_TRUE(mapping) << mapping.error();
        EXPECT_EQ(mapping->time, (AcctChoice { "200", "200 · Sales" }));
        EXPECT_EQ(mapping->retainer, std::nullopt);
        EXPECT_EQ(mapping->expense, (AcctChoice { "260", "260 · Other" }));
        EXPECT_EQ(mapping->manual, (AcctChoice { "200", "200 · Sales" }));
        EXPECT_EQ(mapping->tax_taxable, (AcctChoice { "OUTPUT2", "Standard (20%)" }));
        EXPECT_EQ(mapping->tax_exempt, std::nullopt);
        EXPECT_EQ(mapping->no_tax, true);

        // Each package has its own preference; an empty object is a mapping with nothing chosen.
        EXPECT_EQ(load(Provider::QuickBooks)->time, (AcctChoice { "1", "Hours" }));
        store("xero", "{}");
        auto empty = load(Provider::Xero);
        ASSERT_TRUE(empty) << empty.error();
        // Loading succeeds here, unlike with no preference stored at all: an empty object counts
        // as a mapping that was made.
        EXPECT_FALSE(
            empty->time || empty->retainer || empty->expense || empty->manual || empty->tax_taxable || empty->tax_exempt || empty->no_tax);
    }

    TEST_F(AccountingMapping, AMissingOrDamagedMappingIsRefusedWithTheUsersNextStep)
    {
        std::string const unfinished = "Finish the FreeAgent account mapping under Settings › Invoicing › Accounting first.";
        std::string const unreadable = "The FreeAgent mapping is unreadable - set it again under Settings › Invoicing › Accounting.";
        auto refused = load(Provider::FreeAgent);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), unfinished);

        // In turn: two valid JSON values that are not objects, text that is not JSON, a choice
        // without its label, an id that is a number, a choice that is not an object, a repeated
        // key at the top and inside a choice, a flag that is not a boolean, and text after a
        // complete object. A parser that keeps the last of two equal keys would let the repeats
        // through.
        char const* const damaged[] = {
            "null",
            "[]",
            "not json",
            R"J({"time":{"id":"1"}})J",
            R"J({"time":{"id":1,"label":"x"}})J",
            R"J({"time":"1"})J",
            R"J({"time":null,"time":null})J",
            R"J({"time":{"id":"1","label":"a","id":"2"}})J",
            R"J({"noTax":"yes"})J",
            R"J({} x)J",
        };
        for (auto const* text : damaged) {
            store("freeagent", text);
            auto read = load(Provider::FreeAgent);
            ASSERT_FALSE(read) << text;
            EXPECT_EQ(read.error(), unreadable) << text;
        }

        // Clearing the preference leaves no mapping again.
        store("freeagent", std::nullopt);
        EXPECT_EQ(load(Provider::FreeAgent).error(), unfinished);
    }

    // Finalised invoices raised in services, a draft that still names one, and an invoice never raised.
    class AccountingInvoices : public MoneyFixture {
    protected:
        // Unix seconds, 2'678'400 apart, which is 31 days. An entry started at MARCH + 60 lies one
        // minute inside the period.
        static constexpr std::int64_t MARCH = 1'772'323'200;
        static constexpr std::int64_t APRIL = 1'775'001'600;

        void SetUp() override
        {
            MoneyFixture::SetUp();
            workspace("ws", "Acme Ltd");
        }

        std::string raised_in(std::string const& provider, Json lines = Json::array({ line("manual", 100) }))
        {
            auto invoice = draft("ws", std::move(lines));
            invoice["periodStart"] = MARCH;
            invoice["periodEnd"] = APRIL;
            std::string id = save(invoice)["id"];
            auto guard = db().db.lock_or_error();
            EXPECT_TRUE(guard);
            // The stamp is filled in by hand, so no accounting service is needed. Its second field
            // is built from the invoice id and so differs between two invoices of one provider.
            money::invoicing::ProviderStamp stamp { provider, provider + "-" + id, "P-1", "DRAFT", std::nullopt };
            auto done = money::invoicing::finalise_inner(*app, guard->connection(), id, std::nullopt, true, stamp);
            EXPECT_TRUE(done) << done.error();
            return id;
        }

        std::int64_t count(std::string const& provider)
        {
            return ok("accounting_raised_count", { { "provider", provider } }).get<std::int64_t>();
        }
    };

    TEST_F(AccountingInvoices, OnlyFinalisedInvoicesOfThatServiceAreCounted)
    {
        raised_in("xero");
        raised_in("xero");
        raised_in("quickbooks");
        std::string draft_id = save(draft("ws", Json::array({ line("manual", 5) })))["id"];
        // Both halves of the condition are tried: this draft names xero without being finalised,
        // and the next invoice is finalised without a provider. Neither may raise the count of 2.
        exec("UPDATE invoices SET provider = 'xero' WHERE id = '" + draft_id + "'");
        ok("finalise_invoice", { { "id", save(draft("ws", Json::array({ line("manual", 5) })))["id"] } });

        EXPECT_EQ(count("xero"), 2);
        EXPECT_EQ(count("quickbooks"), 1);
        EXPECT_EQ(count("freeagent"), 0);
        // The key is not checked: an unknown one simply has nothing raised.
        EXPECT_EQ(count("Xero"), 0);
        EXPECT_EQ(count("sage"), 0);
    }

    TEST_F(AccountingInvoices, UnlinkingMakesARaisedInvoiceADraftWithItsTimeAndExpensesBillableAgain)
    {
        auto started = entry("ws", "catA", MARCH + 60);
        exec("INSERT INTO expenses (id, workspace_id, date_unix) VALUES ('e1', 'ws', 1)");
        auto id = raised_in("xero", Json::array({ line("time", 1000, true, "catA"), line("expense", 1, false, "e1") }));
        // A second raised invoice stays untouched, so the count has to go from 2 to 1 and not to
        // 0.
        raised_in("xero");
        // The entry must carry the invoice's id before unlinking, or the null found later would
        // prove nothing.
        ASSERT_EQ(stamp_of("ws", started), id);
        ASSERT_EQ(count("xero"), 2);

        auto back = ok("accounting_unlink_invoice", { { "id", id } });
        EXPECT_EQ(back["id"], id);
        EXPECT_EQ(back["status"], "draft");
        EXPECT_EQ(back["number"], nullptr);
        EXPECT_EQ(back["provider"], nullptr);
        EXPECT_EQ(back["lines"].size(), 2u);
        EXPECT_EQ(count("xero"), 1);
        EXPECT_EQ(stamp_of("ws", started), "<null>");
        EXPECT_EQ(cell("SELECT invoice_id FROM expenses WHERE id = 'e1'"), "<null>");
    }

    TEST_F(AccountingInvoices, AnInvoiceNeverRaisedIsNotUnlinkedAndStaysAsItWas)
    {
        auto local = save(draft("ws", Json::array({ line("manual", 5) })))["id"].get<std::string>();
        // Finalising by the plain command gives a number but no provider, which is the case
        // unlinking refuses.
        auto finalised = ok("finalise_invoice", { { "id", local } });
        EXPECT_EQ(error_of("accounting_unlink_invoice", { { "id", local } }), "This invoice wasn't raised in an accounting package.");
        // Status and number are joined into one value, so a change to either would show.
        EXPECT_EQ(cell("SELECT status || '/' || number FROM invoices WHERE id = '" + local + "'"),
            "finalised/" + finalised["number"].get<std::string>());
    }

} // namespace
} // namespace tovelin::testing
