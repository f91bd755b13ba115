/*
 * Turns saved drafts into finalised invoices and checks the number, the frozen snapshots, the due
 * date and the stamps left on expenses and timer entries. Most tests go through the
 * finalise_invoice command; those for pushed invoices call finalise_inner with a provider's
 * details, and unlink_provider takes such an invoice back to a draft. Numbering is steered by
 * settings rows, which must be written before finalising, and the manual clock supplies the issue
 * date. Number, stamps and counter have to change together or not at all, so the failure tests
 * read them back. The timer and the account's number series are reached through a double that
 * tests can empty or give callbacks.
 */
#include "core/settings_store.h"
#include "money/billing_services.h"
#include "money/invoicing_finalise.h"
#include "money_fixture.h"

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

// 1 March 2026 00:00 UTC and 1 April 2026 00:00 UTC.
constexpr std::int64_t MARCH = 1'772'323'200;
// The two bound a period of 31 x 86,400 = 2,678,400 s, in which the start is included and the end
// is not.
constexpr std::int64_t APRIL = 1'775'001'600;

class Finalise : public MoneyFixture {
protected:
    void SetUp() override
    {
        // An override replaces the base's SetUp, so it has to be called here, and before a
        // workspace is added.
        MoneyFixture::SetUp();
        workspace("ws", "Acme Ltd");
    }

    // As the settings screen writes it: the device row and, for a roaming key, its roamed copy.
    void setting(std::string const& key, std::string const& value)
    {
        // ASSERT needs a function returning void, and a failure ends only this helper, not the
        // test that called it. The lock is released on return.
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto written = settings::put_setting(guard->connection(), key, value);
        ASSERT_TRUE(written) << written.error();
    }

    // The default is a single manual line, which bills no time and no expense, so tests about
    // numbering leave no stamps behind.
    std::string new_draft(std::string const& ws = "ws", Json lines = Json::array({ line("manual", 100) }))
    {
        return save(draft(ws, std::move(lines)))["id"];
    }

    Json finalise(std::string const& id, Json extra = Json::object())
    {
        // Set last, so the id given here wins over one in extra.
        extra["id"] = id;
        return ok("finalise_invoice", extra);
    }

    // Supplies what the provider would have answered, with only its number left to the caller. The
    // lock is held for the whole call because finalise_inner works on the guard's connection. A
    // failed lock is returned as an error, since ASSERT cannot be used in a function that returns
    // a value.
    Result<money::invoicing::InvoiceDetail> finalise_pushed(std::string const& id, std::optional<std::string> const& provider_number)
    {
        auto guard = db().db.lock_or_error();
        if (!guard)
            return fail(guard.error());
        money::invoicing::ProviderStamp stamp { "xero", "xero-inv-1", provider_number, "AUTHORISED", "https://go.xero.example/inv" };
        return money::invoicing::finalise_inner(*app, guard->connection(), id, std::nullopt, true, stamp);
    }
};

TEST_F(Finalise, NumbersFollowTheModePrefixAndCounter)
{
    struct Case {
        char const* name;
        char const* mode;
        char const* prefix;
        char const* next;
        char const* number;
        char const* next_after;
    };
    // The cases share one database, and a sequential number that was already issued is refused, so
    // a new case needs a number no other case produces. Four digits are a minimum width: 7 becomes
    // 0007, while 12345 stays whole. Only the exact word "random" selects the other mode; "Random"
    // and "monthly" both count up.
    Case const cases[] = {
        { "sequential pads to four", "sequential", "INV-", "7", "INV-0007", "8" },
        { "no prefix", "sequential", "", "1", "0001", "2" },
        { "longer than four", "sequential", "INV-", "12345", "INV-12345", "12346" },
        { "another case of random is sequential", "Random", "N", "3", "N0003", "4" },
        { "an unknown mode is sequential", "monthly", "INV-", "9", "INV-0009", "10" },
        { "random takes milliseconds modulo a million", "random", "INV-", "5", "INV-004217", "5" },
    };
    // For the random case 1,700,000,004,217 modulo 1,000,000 is 4,217, padded to six digits as
    // 004217. The issue date is in whole seconds, so the last 217 ms are dropped.
    clock.set_wall(ManualClock::Wall(std::chrono::milliseconds(1'700'000'004'217)));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        setting("invoice_number_mode", c.mode);
        setting("invoice_prefix", c.prefix);
        setting("invoice_next_number", c.next);
        auto finalised = finalise(new_draft());
        EXPECT_EQ(finalised["number"], c.number);
        EXPECT_EQ(finalised["status"], "finalised");
        EXPECT_EQ(finalised["issueDate"], 1'700'000'004);
        // Moves on by one in the sequential cases and stays at 5 in the random one.
        EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'"), c.next_after);
    }
}

TEST_F(Finalise, TheSequentialCounterAdvancesRoamsAndIsNeverReusedByARefusal)
{
    setting("invoice_next_number", "7");
    auto first = new_draft();
    EXPECT_EQ(finalise(first)["number"], "INV-0007");
    // The counter has a roamed copy under the key with "set." in front. Advancing it has to write
    // both, or another device would start from the old number.
    EXPECT_EQ(cell("SELECT value FROM account_prefs WHERE key = 'set.invoice_next_number'"), "8");
    // A refusal must use up no number: the counter stays at 8, and the next good draft gets
    // exactly that.
    EXPECT_EQ(error_of("finalise_invoice", { { "id", first } }), "This invoice is already finalised.");
    EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'"), "8");
    EXPECT_EQ(finalise(new_draft())["number"], "INV-0008");
    // An unknown id fails with the database's own text, and again the counter stays where the last
    // success left it.
    EXPECT_EQ(error_of("finalise_invoice", { { "id", "never" } }), "Query returned no rows");
    EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'"), "9");
}

TEST_F(Finalise, ACounterPointingAtAnIssuedNumberIsRefusedAndNothingChanges)
{
    setting("invoice_next_number", "3");
    auto first = new_draft();
    EXPECT_EQ(finalise(first)["number"], "INV-0003");
    // The counter goes back to 3, as a roamed copy from another device or an old backup would set it.
    setting("invoice_next_number", "3");
    auto second = new_draft();
    EXPECT_EQ(error_of("finalise_invoice", { { "id", second } }),
        "Invoice number INV-0003 has already been issued. Set \"Next number\" to one that hasn't been used yet.");
    EXPECT_EQ(cell("SELECT status FROM invoices WHERE id = '" + second + "'"), "draft");
    EXPECT_EQ(cell("SELECT count(*) FROM invoices WHERE number = 'INV-0003'"), "1");
    // The refusal does not step over the taken number. The counter waits until someone changes it,
    // and with 4 the same draft then goes through.
    EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'"), "3");

    setting("invoice_next_number", "4");
    EXPECT_EQ(finalise(second)["number"], "INV-0004");
}

TEST_F(Finalise, RandomNumbersLeaveTheCounterAloneAndRepeatEveryMillionMilliseconds)
{
    setting("invoice_number_mode", "random");
    setting("invoice_next_number", "42");
    clock.set_wall(ManualClock::Wall(std::chrono::milliseconds(1'700'000'000'123)));
    auto first = finalise(new_draft());
    // 1,000 s are 1,000,000 ms, one full turn of the modulo, so both times leave 123.
    clock.advance(std::chrono::seconds(1000));
    auto second = finalise(new_draft());
    EXPECT_EQ(first["number"], "INV-000123");
    // The repeat is accepted in this mode, unlike a sequential number that was already issued.
    EXPECT_EQ(second["number"], "INV-000123");
    EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'"), "42");
}

TEST_F(Finalise, SnapshotsFreezeTheBusinessAndTheClient)
{
    // The trailing blanks are there to show that the name is stored as typed.
    setting("biz_name", "Studio  ");
    setting("biz_address", "1 Road\nTown");
    setting("biz_tax_number", "GB123");
    auto finalised = finalise(new_draft());
    // Compared as text, so the order of the keys and the lack of spacing count too. Fields without
    // a setting are empty strings, not null as in the client snapshot, and the payment terms
    // default to Net 30.
    EXPECT_EQ(finalised["businessSnapshot"],
        R"({"address":"1 Road\nTown","email":"","footer":"","logo":"","name":"Studio  ","paymentDetails":"","paymentTerms":"Net 30","phone":"","regNumber":"","taxNumber":"GB123"})");
    EXPECT_NE(finalised["finalisedAt"], nullptr);
    // Finalised here and not at a provider, so the fields about pushing stay null.
    EXPECT_EQ(finalised["providerAttempt"], nullptr);
    EXPECT_EQ(finalised["pushedAt"], nullptr);

    struct Case {
        char const* name;
        Json stored_name, stored_address, stored_company;
        Json client_name; // null: not given
        char const* snapshot;
    };
    // The workspace's name steps in as the company only where the draft has no client name or
    // company and no argument was given. An empty argument still counts as a name, so the company
    // stays null there. Blank text is treated as absent, but a value that is not blank is copied
    // with its spaces.
    Case const cases[] = {
        { "nothing stored: the workspace is the company", nullptr, nullptr, nullptr, nullptr,
            R"({"address":null,"company":"Acme Ltd","name":null})" },
        { "a stored name only", "Bob", nullptr, nullptr, nullptr, R"({"address":null,"company":null,"name":"Bob"})" },
        { "blank stored values count as none", "  ", " ", "\t", nullptr, R"({"address":null,"company":"Acme Ltd","name":null})" },
        { "stored values are copied untrimmed", " Bob ", " 1 High St ", "Co ", nullptr,
            R"({"address":" 1 High St ","company":"Co ","name":" Bob "})" },
        { "the argument overrides the stored name", "Bob", nullptr, nullptr, "Alice", R"({"address":null,"company":null,"name":"Alice"})" },
        { "an empty argument is a name", "Bob", nullptr, "Co", "", R"({"address":null,"company":"Co","name":""})" },
        { "an empty argument and no company", nullptr, nullptr, nullptr, "", R"({"address":null,"company":null,"name":""})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto invoice = draft("ws");
        invoice["clientName"] = c.stored_name;
        invoice["clientAddress"] = c.stored_address;
        invoice["clientCompany"] = c.stored_company;
        std::string id = save(invoice)["id"];
        Json args = Json::object();
        // Null leaves the key out entirely, so these cases test an argument that is absent.
        if (!c.client_name.is_null())
            args["clientName"] = c.client_name;
        auto done = finalise(id, args);
        EXPECT_EQ(done["clientSnapshot"], c.snapshot);
        // The stored client fields themselves stay as the draft had them.
        EXPECT_EQ(done["clientName"], c.stored_name);
    }
}

TEST_F(Finalise, AnInvoiceWithoutDueDateFallsDueAfterItsTerms)
{
    // Due dates count from the moment of finalising, so the clock is fixed: Net 30 gives
    // 1,800,000,000 + 2,592,000 = 1,802,592,000.
    constexpr std::int64_t NOW = 1'800'000'000;
    clock.set_wall(ManualClock::Wall(std::chrono::seconds(NOW)));
    struct Case {
        char const* name;
        char const* terms;
        Json stored_due;
        Json due;
    };
    // Zero days is a real term and makes the invoice due at once, while terms without a digit
    // leave the date null. The twenty nines do not fit in 64 bits and must end as no term, not as
    // a wrapped number. In the discount example the 14 counts, not the 2 or the 7.
    Case const cases[] = {
        // 30 days = 30 x 86,400 s = 2,592,000 s after finalising.
        { "Net 30", "Net 30", nullptr, NOW + 2'592'000 },
        // 14 x 86,400 = 1,209,600.
        { "the first run of digits counts", "14 days, 2% off within 7", nullptr, NOW + 1'209'600 },
        { "due on receipt", "Net 0", nullptr, NOW },
        { "no digit: no due date", "Due on receipt", nullptr, nullptr },
        { "beyond ten years is no term", "Net 99999999999999999999", nullptr, nullptr },
        { "a due date the draft set is kept", "Net 30", NOW + 86'400, NOW + 86'400 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        setting("biz_payment_terms", c.terms);
        auto input = draft("ws", Json::array({ line("manual", 100) }));
        input["dueDate"] = c.stored_due;
        auto finalised = finalise(save(input)["id"]);
        EXPECT_EQ(finalised["issueDate"], NOW);
        EXPECT_EQ(finalised["dueDate"], c.due);
    }
}

TEST_F(Finalise, StampsTheListedExpensesAndTheBilledTimeOfTheFamilyInThePeriod)
{
    // The family of ws is itself and its direct children, kid1 and kid2. The grandkid hangs under
    // kid1 and is left out.
    workspace("kid1", "Kid one", "ws");
    workspace("kid2", "Kid two", "ws");
    workspace("other", "Other");
    workspace("grandkid", "Grandkid", "kid1");
    struct Entry {
        char const* name;
        char const* ws;
        char const* category;
        std::int64_t start;
        bool billed;
        // Filled in once the entry exists; the default lets the table rows leave it out.
        std::string id {};
    };
    // The start alone decides. The entry begun 3,600 s before March lasts 7,200 s and so runs an
    // hour into the period, yet is not billed. The one begun 60 s before April is billed, although
    // most of it lies beyond the end.
    std::vector<Entry> entries = {
        { "own workspace, first category", "ws", "catA", MARCH + 3600, true },
        { "own workspace, second category", "ws", "catB", MARCH + 7200, true },
        { "child workspace", "kid1", "catA", MARCH + 86400, true },
        { "other child, other category", "kid2", "catB", APRIL - 60, true },
        { "exactly at the period start", "ws", "catA", MARCH, true },
        { "a category not on the invoice", "ws", "catC", MARCH + 3600, false },
        { "another workspace", "other", "catA", MARCH + 3600, false },
        { "a grandchild is not family", "grandkid", "catA", MARCH + 3600, false },
        { "started 28 February 23:00, ran into March", "ws", "catA", MARCH - 3600, false },
        { "starts exactly at the period end", "ws", "catA", APRIL, false },
    };
    for (auto& e : entries)
        e.id = entry(e.ws, e.category, e.start, 7200);
    auto billed_before = entry("ws", "catA", MARCH + 600);
    {
        // The window is one second wide, from MARCH + 600 to MARCH + 601, so it catches just this
        // entry, as the count of 1 confirms. Its category, workspace and start would all match the
        // invoice below, so only the existing stamp protects it.
        auto stamped = time::timer::mark_segments_invoiced(manager(), { "catA" }, { "ws" }, MARCH + 600, MARCH + 601, "older-invoice");
        ASSERT_TRUE(stamped) << stamped.error();
        ASSERT_EQ(*stamped, 1);
    }
    exec("INSERT INTO expenses (id, workspace_id, date_unix, amount_minor, billable) VALUES "
         "('exp-listed', 'ws', 1, 500, 1), ('exp-kid', 'kid1', 1, 300, 1), ('exp-not-listed', 'ws', 1, 700, 1)");

    // The last argument of a line is its source: category ids separated by commas for time, an
    // expense id for an expense. The manual line names an expense as well, but its kind means that
    // nothing is stamped.
    auto invoice = draft("ws", Json::array({ line("time", 1000, true, "catA, catB"), line("expense", 500, false, "exp-listed"),
                                   line("expense", 300, false, "exp-kid"), line("manual", 5, true, "exp-not-listed") }));
    // The period limits time only. The expenses are dated second 1, far outside it, and are
    // stamped because a line lists them.
    invoice["periodStart"] = MARCH;
    invoice["periodEnd"] = APRIL;
    std::string id = save(invoice)["id"];
    finalise(id);

    for (auto const& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(stamp_of(e.ws, e.id), e.billed ? id : "<null>");
    }
    EXPECT_EQ(stamp_of("ws", billed_before), "older-invoice");
    EXPECT_EQ(cell("SELECT invoice_id FROM expenses WHERE id = 'exp-listed'"), id);
    EXPECT_EQ(cell("SELECT invoice_id FROM expenses WHERE id = 'exp-kid'"), id);
    EXPECT_EQ(cell("SELECT invoice_id FROM expenses WHERE id = 'exp-not-listed'"), "<null>");
}

TEST_F(Finalise, StampingCanBeTurnedOffAndNeedsAPeriodForTime)
{
    auto started = entry("ws", "catA", MARCH + 60);
    exec("INSERT INTO expenses (id, workspace_id, date_unix) VALUES ('e1', 'ws', 1), ('e2', 'ws', 1)");

    // Each of the two invoices has its own expense, so a stamp can be traced to the right one.
    // They share the category, which works because the first leaves the time unstamped.
    auto periodic = draft("ws", Json::array({ line("time", 1000, true, "catA"), line("expense", 1, false, "e1") }));
    periodic["periodStart"] = MARCH;
    periodic["periodEnd"] = APRIL;
    std::string off = save(periodic)["id"];
    auto done = finalise(off, { { "stampSources", false } });
    // Turning stamping off does not turn numbering off: the invoice still takes the next number.
    EXPECT_EQ(done["number"], "INV-0001");
    EXPECT_EQ(stamp_of("ws", started), "<null>");
    EXPECT_EQ(cell("SELECT invoice_id FROM expenses WHERE id = 'e1'"), "<null>");

    // Null counts as not given: stamping is on.
    std::string no_period = save(draft("ws", Json::array({ line("time", 1000, true, "catA"), line("expense", 1, false, "e2") })))["id"];
    finalise(no_period, { { "stampSources", nullptr } });
    EXPECT_EQ(cell("SELECT invoice_id FROM expenses WHERE id = 'e2'"), no_period);
    EXPECT_EQ(stamp_of("ws", started), "<null>") << "an invoice without a period stamps no time";
}

TEST_F(Finalise, WithoutTheTimerServicesTimeIsNotBilledAndNothingChanges)
{
    // An empty double offers no timer.
    billing_double(*app) = BillingDouble {};
    // Read beforehand, since this test does not set the counter and only needs it unchanged.
    auto counter = cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'");
    exec("INSERT INTO expenses (id, workspace_id, date_unix) VALUES ('e1', 'ws', 1)");
    // The expense line could be billed without the timer, yet it must stay unstamped when the time
    // line cannot be.
    auto invoice = draft("ws", Json::array({ line("time", 1000, true, "catA"), line("expense", 1, false, "e1") }));
    invoice["periodStart"] = MARCH;
    invoice["periodEnd"] = APRIL;
    std::string id = save(invoice)["id"];
    EXPECT_EQ(error_of("finalise_invoice", { { "id", id } }), "the timer is not available");
    // IFNULL is needed because joining text with NULL gives NULL in SQL, which would hide the
    // status.
    EXPECT_EQ(cell("SELECT status || '/' || IFNULL(number, '-') FROM invoices"), "draft/-");
    EXPECT_EQ(cell("SELECT invoice_id FROM expenses"), "<null>");
    EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'"), counter);

    // An invoice that bills no time needs no timer.
    auto expenses_only = save(draft("ws", Json::array({ line("expense", 1, false, "e1") })))["id"];
    EXPECT_EQ(finalise(expenses_only)["status"], "finalised");
}

TEST_F(Finalise, AFailureAfterTheStampsUndoesTheWholeFinalisation)
{
    auto started = entry("ws", "catA", MARCH + 60);
    exec("INSERT INTO expenses (id, workspace_id, date_unix) VALUES ('e1', 'ws', 1)");
    // The row must exist before the trigger does: the trigger fires on UPDATE only, and it would
    // also block this write.
    setting("invoice_next_number", "7");
    // RAISE(ABORT) makes the advance of the counter fail with this text, which stands for any
    // error late in the finalisation.
    exec("CREATE TRIGGER counter_locked BEFORE UPDATE ON app_settings WHEN NEW.key = 'invoice_next_number' "
         "BEGIN SELECT RAISE(ABORT, 'counter locked'); END");
    auto invoice = draft("ws", Json::array({ line("time", 1000, true, "catA"), line("expense", 1, false, "e1") }));
    invoice["periodStart"] = MARCH;
    invoice["periodEnd"] = APRIL;
    std::string id = save(invoice)["id"];

    EXPECT_EQ(error_of("finalise_invoice", { { "id", id } }), "counter locked");
    // A numbered invoice without an advanced counter would hand its number to the next one.
    EXPECT_EQ(cell("SELECT status || '/' || IFNULL(number, '-') || '/' || IFNULL(business_snapshot, '-') FROM invoices"), "draft/-/-");
    EXPECT_EQ(cell("SELECT invoice_id FROM expenses"), "<null>");
    // The time stamp is placed through the timer's side and the expense stamp on the expenses
    // table, and the undo has to cover both.
    EXPECT_EQ(stamp_of("ws", started), "<null>");

    exec("DROP TRIGGER counter_locked");
    // The same draft succeeds once the obstacle is gone and gets 7, so the failed attempt cost no
    // number.
    EXPECT_EQ(finalise(id)["number"], "INV-0007");
    EXPECT_EQ(stamp_of("ws", started), id);
}

TEST_F(Finalise, APushedInvoiceTakesTheProvidersNumberAndUnlinkingMakesItADraftAgain)
{
    setting("invoice_next_number", "5");
    auto started = entry("ws", "catA", MARCH + 60);
    exec("INSERT INTO expenses (id, workspace_id, date_unix) VALUES ('e1', 'ws', 1)");
    auto invoice = draft("ws", Json::array({ line("time", 1000, true, "catA"), line("expense", 1, false, "e1") }));
    invoice["periodStart"] = MARCH;
    invoice["periodEnd"] = APRIL;
    std::string id = save(invoice)["id"];

    auto pushed = finalise_pushed(id, "  XR-17 ");
    ASSERT_TRUE(pushed) << pushed.error();
    // The invoice takes the provider's number trimmed, while provider_number keeps it exactly as
    // received.
    EXPECT_EQ(pushed->invoice.number, "XR-17");
    EXPECT_EQ(pushed->invoice.provider_number, "  XR-17 ");
    EXPECT_EQ(pushed->invoice.provider, "xero");
    EXPECT_EQ(pushed->invoice.pushed_at, pushed->invoice.issue_date);
    // The number came from outside, so the counter here does not move.
    EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'"), "5");
    EXPECT_EQ(stamp_of("ws", started), id);
    // Marked as paid by SQL, so that there is something for unlinking to clear.
    exec("UPDATE invoices SET paid_at = 99 WHERE id = '" + id + "'");

    {
        // The block gives the lock back before the checks that follow it read the database again.
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto unlinked = money::invoicing::unlink_provider(*app, guard->connection(), id);
        ASSERT_TRUE(unlinked) << unlinked.error();
        auto const& back = unlinked->invoice;
        EXPECT_EQ(back.status, "draft");
        EXPECT_EQ(back.number, std::nullopt);
        EXPECT_EQ(back.issue_date, std::nullopt);
        EXPECT_EQ(back.paid_at, std::nullopt);
        EXPECT_EQ(back.business_snapshot, std::nullopt);
        EXPECT_EQ(back.provider, std::nullopt);
        EXPECT_EQ(back.pushed_at, std::nullopt);
        // Only the finalisation is undone; the draft keeps both of its lines.
        EXPECT_EQ(unlinked->lines.size(), 2u);
    }
    // The time and the expense are free again, so the next finalisation can bill them.
    EXPECT_EQ(stamp_of("ws", started), "<null>");
    EXPECT_EQ(cell("SELECT invoice_id FROM expenses"), "<null>");

    // A blank provider number falls back to the configured numbering.
    auto again = finalise_pushed(id, "   ");
    ASSERT_TRUE(again) << again.error();
    // A number of blanks only is trimmed to nothing, so the counter supplies 5 and moves to 6.
    EXPECT_EQ(again->invoice.number, "INV-0005");
    EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'"), "6");

    // Finalised without a provider, so there is no link to undo and the attempt must be refused.
    std::string local = new_draft();
    finalise(local);
    auto guard = db().db.lock_or_error();
    ASSERT_TRUE(guard);
    auto refused = money::invoicing::unlink_provider(*app, guard->connection(), local);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "This invoice wasn't raised in an accounting package.");
    auto unknown = money::invoicing::unlink_provider(*app, guard->connection(), "never");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Query returned no rows");
}

TEST_F(Finalise, BadArgumentsAreRefusedBeforeAnythingIsWritten)
{
    auto id = new_draft();
    // Values of the wrong type are refused, not converted: "no" does not mean false, and 5 is not
    // read as the name "5".
    EXPECT_EQ(error_of("finalise_invoice", { { "id", id }, { "stampSources", "no" } }),
        "invalid args `stampSources` for command `finalise_invoice`: invalid type: string \"no\", expected a boolean");
    EXPECT_EQ(error_of("finalise_invoice", { { "id", id }, { "clientName", 5 } }),
        "invalid args `clientName` for command `finalise_invoice`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of("finalise_invoice", { { "clientName", "Bob" } }),
        "invalid args `id` for command `finalise_invoice`: command finalise_invoice missing required key id");
    EXPECT_EQ(cell("SELECT status FROM invoices"), "draft");
}

TEST(CategoryIds, SourcesSplitOnCommasWithBlanksIgnored)
{
    struct Case {
        char const* source;
        std::vector<std::string> ids;
    };
    // Blanks around an id are trimmed and empty parts dropped, so " catA ,,catB , " gives two ids.
    // An empty source gives an empty list, not a list holding one empty id.
    Case const cases[] = {
        { "catA", { "catA" } },
        { "catA, catB", { "catA", "catB" } },
        { " catA ,,catB , ", { "catA", "catB" } },
        { "", {} },
        { " , ", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(money::invoicing::split_category_ids(c.source), c.ids);
    }
}

// Where a sequential number comes from: the account's series when it answers, the counter here
// otherwise, provisional while signed in (the next round confirms it) and plain when signed out.
TEST_F(Finalise, TheAccountsSeriesGivesTheNumberAndWithoutItTheCounterDoesProvisionally)
{
    struct Case {
        char const* name;
        std::optional<std::string> token;
        // The HTTP status and body the series sends back.
        std::optional<std::pair<int, std::string>> reply; // none: the request does not arrive
        char const* number;
        // Null for a plain local number, "provisional" for a local one awaiting confirmation,
        // "held" for one given by the series.
        Json state;
        char const* next;
    };
    // The counter starts at 5 and never moves back. An answer of 42 takes it to 43, but for 3 the
    // following number would be 4, so it stays at 5. A sequence of 1,000,000,000 is out of bounds,
    // and the answer is dropped whole: its INV-0001 is not used either, and the counter's 5 is.
    std::vector<Case> const cases {
        { "signed out", std::nullopt, std::nullopt, "INV-0005", nullptr, "6" },
        { "offline", "token-1", std::nullopt, "INV-0005", "provisional", "6" },
        { "the series answers", "token-1", std::pair(200, std::string(R"({"number":"INV-0042","seq":42})")), "INV-0042", "held", "43" },
        { "the series answers from below the counter", "token-1", std::pair(200, std::string(R"({"number":"INV-0003","seq":3})")),
            "INV-0003", "held", "5" },
        { "the series fails", "token-1", std::pair(503, std::string(R"({"error":"down"})")), "INV-0005", "provisional", "6" },
        { "the series answers out of bounds", "token-1", std::pair(200, std::string(R"({"number":"INV-0001","seq":1000000000})")),
            "INV-0005", "provisional", "6" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases issue INV-0005, and the second would be refused as already issued if the
        // earlier invoice were still there.
        exec("DELETE FROM invoices");
        setting("invoice_next_number", "5");
        std::vector<Json> asked;
        auto& services = billing_double(*app);
        // The callbacks refer to this pass's case and its list of requests, so they serve this
        // pass only; the next one installs its own before it finalises.
        services.on_session_token = [&c] { return c.token; };
        services.on_send_product_api = [&](std::string const& path, http::Request request) -> std::expected<http::Response, http::TransportError> {
            EXPECT_EQ(path, "/v1/invoice-numbers");
            // A request without a body is recorded as JSON null, so the comparison below fails
            // plainly; parsing an empty string would throw.
            asked.push_back(Json::parse(request.body.value_or("null")));
            // A transport error, as when offline, is something other than a 503, which is a reply.
            // Both must fall back to the counter.
            if (!c.reply)
                return std::unexpected(http::TransportError { http::FailureKind::Other, "Couldn't connect to server" });
            http::Response response;
            response.status = c.reply->first;
            response.body = c.reply->second;
            return response;
        };
        auto id = new_draft();
        auto finalised = finalise(id);
        EXPECT_EQ(finalised["number"], c.number);
        EXPECT_EQ(finalised["numberState"], c.state);
        EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'invoice_next_number'"), c.next);
        if (c.token) {
            // Exactly one request, even when it fails, so there is no second try within a
            // finalisation. The floor sent is the counter's value, 5.
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], (Json { { "invoiceId", id }, { "prefix", "INV-" }, { "floor", 5 } }));
        } else {
            EXPECT_TRUE(asked.empty()) << "nobody to ask while signed out";
        }
    }
}

} // namespace
} // namespace tovelin::testing
