/*
 * Checks two one-time repairs that clear invoice stamps from time entries, and the alert raised
 * once an invoice's due date has passed. The repair tests fill workspaces, invoices and stamped
 * entries, run a repair on the app, then read back the stamps, the marker row in `app_settings`,
 * the log and the events. A repair does its work only while its marker is unset, so the order in
 * which entries are added and repairs are called decides what each test proves. The overdue tests
 * move a manual clock and compare the notifications recorded by the shell. The ids already alerted
 * are kept in `app_settings`, which carries state from one check to the next.
 */
#include "money/billing_repairs.h"

#include "billing_fixture.h"

#include "calendar/calendar_due.h"
#include "money/billing_services.h"
#include "support/calendar_object.h"

namespace tovelin::testing {
namespace {

    class BillingRepairs : public BillingFixture {
    protected:
        // Sets only the id and the workspace, which is enough for the repairs: they go by whether
        // an invoice is held and where it belongs.
        void invoice(std::string const& id, std::string const& ws)
        {
            exec("INSERT INTO invoices (id, ws_id) VALUES ('" + id + "', '" + ws + "')");
        }
        std::string marker(std::string const& key) { return cell("SELECT value FROM app_settings WHERE key = '" + key + "'"); }
    };

    TEST_F(BillingRepairs, ForeignStampsAreLiftedOutsideTheInvoicesFamilyOnce)
    {
        workspace("a", "A");
        // The third argument is the parent, so "a" and "a-child" form one family while "b" stands
        // outside it.
        workspace("a-child", "A child", "a");
        workspace("b", "B");
        // Without invoices the repair has nothing to go by and stays pending.
        auto early = entry("b", "inv-a");
        money::invoicing::heal_foreign_stamps(*app);
        EXPECT_EQ(marker("inv_stamp_heal_v1"), "<none>");
        EXPECT_EQ(stamp_of(early), "inv-a");

        // From here the repair can tell where "inv-a" belongs. The entry `early` was stamped
        // before the invoice existed and is judged by the same run as the three added below.
        invoice("inv-a", "a");
        auto own = entry("a", "inv-a");
        auto child = entry("a-child", "inv-a");
        auto foreign = entry("b", "inv-a");
        money::invoicing::heal_foreign_stamps(*app);
        EXPECT_EQ(stamp_of(own), "inv-a");
        EXPECT_EQ(stamp_of(child), "inv-a");
        EXPECT_EQ(stamp_of(early), "<null>");
        EXPECT_EQ(stamp_of(foreign), "<null>");
        EXPECT_EQ(marker("inv_stamp_heal_v1"), "1");
        // The two lifted segments are `early` and `foreign`, both in "b". Those in "a" and its
        // child keep their stamps, since an invoice may bill time of its whole family.
        EXPECT_EQ(log_lines("INV-STAMP:"),
            std::vector<std::string> {
                "INV-STAMP: 2 time segment(s) had been marked as billed by an invoice of another Workspace - lifted, "
                "that time is invoiceable again" });

        // Once set, the marker ends every later call at once.
        auto later = entry("b", "inv-a");
        money::invoicing::heal_foreign_stamps(*app);
        EXPECT_EQ(stamp_of(later), "inv-a");
    }

    TEST_F(BillingRepairs, OrphanStampsWaitForTheRolesThenLiftOnlyInOwnedWorkspaces)
    {
        // "mine" never appears in the role list below and still counts as owned. "owned-shared" is
        // owned through its "owner" role, and "theirs" is not owned.
        workspace("mine", "Mine");
        workspace("owned-shared", "Shared, I own it");
        workspace("theirs", "Shared, I am a member");
        invoice("held", "mine");
        auto unknown_mine = entry("mine", "gone");
        auto held_mine = entry("mine", "held");
        auto unknown_owned = entry("owned-shared", "gone");
        auto unknown_theirs = entry("theirs", "gone");
        auto unstamped = entry("mine");

        // No roles have been set yet, so the repair must change nothing, send no telemetry and
        // leave its marker unset. Setting the marker here would end the later call before it could
        // lift anything.
        money::invoicing::heal_orphan_stamps(*app);
        EXPECT_EQ(marker("inv_stamp_orphan_heal_v2"), "<none>");
        EXPECT_EQ(stamp_of(unknown_mine), "gone");
        EXPECT_TRUE(events_named("inv-stamp-heal-telemetry").empty());

        sync::set_member_roles(*app, { { "owned-shared", "owner" }, { "theirs", "member" } });
        money::invoicing::heal_orphan_stamps(*app);
        EXPECT_EQ(stamp_of(unknown_mine), "<null>");
        EXPECT_EQ(stamp_of(unknown_owned), "<null>");
        EXPECT_EQ(stamp_of(held_mine), "held");
        EXPECT_EQ(stamp_of(unknown_theirs), "gone");
        EXPECT_EQ(stamp_of(unstamped), "<null>");
        EXPECT_EQ(marker("inv_stamp_orphan_heal_v2"), "1");
        // Owned 2 is "mine" and "owned-shared", known 1 is the invoice "held", and lifted 2 is
        // `unknown_mine` and `unknown_owned`. The stamp in "theirs" names the same unknown invoice
        // but stays. The extra parentheses keep the commas between the braces from splitting the
        // macro's arguments.
        EXPECT_EQ(log_lines("INV-STAMP"),
            (std::vector<std::string> { "INV-STAMP heal v2: owned 2 known 1 lifted 2",
                "INV-STAMP: 2 time segment(s) had been marked as billed by an invoice this device no longer holds - lifted, that time is "
                "invoiceable again" }));
        auto telemetry = events_named("inv-stamp-heal-telemetry");
        ASSERT_EQ(telemetry.size(), 1u);
        EXPECT_EQ(telemetry[0].target, "main");
        // Comparing parsed JSON keeps the test independent of the order of the keys in the
        // payload.
        EXPECT_EQ(nlohmann::json::parse(telemetry[0].payload), (nlohmann::json { { "known", 1 }, { "lifted", 2 }, { "owned", 2 } }));

        // The marker is set by now, so even a stamp that qualifies is left alone and no second
        // telemetry event is sent.
        auto later = entry("mine", "gone");
        money::invoicing::heal_orphan_stamps(*app);
        EXPECT_EQ(stamp_of(later), "gone");
        EXPECT_EQ(events_named("inv-stamp-heal-telemetry").size(), 1u);
    }

    TEST_F(BillingRepairs, WithNoInvoiceHeldEveryStampInOwnedWorkspacesIsLifted)
    {
        workspace("mine", "Mine");
        // An invoice of a workspace this device does not hold counts as not held.
        invoice("elsewhere", "not-here");
        auto first = entry("mine", "x");
        auto second = entry("mine", "elsewhere");
        // An empty role list still counts as roles being known, unlike the state before any call.
        // With no entry for it, "mine" is owned.
        sync::set_member_roles(*app, {});
        money::invoicing::heal_orphan_stamps(*app);
        EXPECT_EQ(stamp_of(first), "<null>");
        EXPECT_EQ(stamp_of(second), "<null>");
        // Known is 0 although the table holds one invoice, because that invoice's workspace is not
        // on this device. Both stamps are therefore lifted, including the one naming "elsewhere".
        EXPECT_EQ(log_lines("INV-STAMP heal v2"), std::vector<std::string> { "INV-STAMP heal v2: owned 1 known 0 lifted 2" });
    }

    TEST_F(BillingRepairs, AJournalFailureLeavesTheMarkersUnsetForTheNextCall)
    {
        workspace("mine", "Mine");
        // The foreign-stamp repair stays pending while there are no invoices, so one is needed for
        // it to get as far as the refused call.
        invoice("inv", "mine");
        // Keeps a copy of the working services, to be put back after the two calls in `refusing`
        // have failed.
        auto services = billing_double(*app);
        auto refusing = services;
        refusing.on_unmark_segments_orphaned = [](auto const&, auto const&) -> Result<std::int64_t> { return fail("too many SQL variables"); };
        refusing.on_unmark_segments_invoiced_outside = [](auto const&, auto const&) -> Result<std::int64_t> { return fail("disk I/O error"); };
        billing_double(*app) = refusing;
        // Without roles the orphan repair would stop early, and its unset marker would say nothing
        // about the failure.
        sync::set_member_roles(*app, {});
        money::invoicing::heal_foreign_stamps(*app);
        money::invoicing::heal_orphan_stamps(*app);
        EXPECT_EQ(marker("inv_stamp_heal_v1"), "<none>");
        EXPECT_EQ(marker("inv_stamp_orphan_heal_v2"), "<none>");
        EXPECT_TRUE(events_named("inv-stamp-heal-telemetry").empty());

        // Added only after the failed runs, so its lifted stamp shows that the next call does the
        // work again. The foreign repair finds nothing to lift this time and still sets its
        // marker.
        auto orphan = entry("mine", "gone");
        billing_double(*app) = services;
        money::invoicing::heal_foreign_stamps(*app);
        money::invoicing::heal_orphan_stamps(*app);
        EXPECT_EQ(stamp_of(orphan), "<null>");
        EXPECT_EQ(marker("inv_stamp_heal_v1"), "1");
        EXPECT_EQ(marker("inv_stamp_orphan_heal_v2"), "1");
    }

    // Runs with one workspace, "w", to which the invoices of these tests belong.
    class BillingOverdue : public BillingFixture {
    protected:
        void SetUp() override
        {
            BillingFixture::SetUp();
            workspace("w", "W");
            // The probe reads the member each time it is asked, so a test can switch
            // `focus_active` after the setup has run.
            alerts::set_focus_active_probe(*app, [this] { return focus_active; });
            exec("INSERT INTO app_settings (key, value) VALUES ('notifications_mode', 'visual')");
        }

        // Times are seconds on the test clock and the total is in minor units: the default 123450
        // is shown as "GBP 1234.50". An absent number or payment time is stored as NULL. The
        // helper returns void because the fatal assertions need that, and a failed one leaves only
        // the helper.
        void finalised(std::string const& id, std::optional<std::string> const& number, std::int64_t due, std::int64_t total = 123450,
            std::optional<std::int64_t> paid_at = std::nullopt)
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto done = (*guard)->execute("INSERT INTO invoices (id, ws_id, number, status, due_date, total_minor, currency, paid_at) "
                                          "VALUES (?1, 'w', ?2, 'finalised', ?3, ?4, 'GBP', ?5)",
                id, number, due, total, paid_at);
            ASSERT_TRUE(done) << done.error();
        }

        // Notifications pile up over a whole test, so a later alert is found by its index and an
        // unchanged size means that nothing new was shown.
        std::vector<std::string> shown()
        {
            std::vector<std::string> out;
            for (auto const& note : shell.notifications())
                out.push_back(note.title + " | " + note.body);
            return out;
        }

        bool focus_active { false };
    };

    TEST_F(BillingOverdue, EachInvoiceIsAlertedOnceWhenItsDueDatePasses)
    {
        // Only the first two qualify at this moment. "due-now" is not yet past its date because
        // the comparison is strict, "paid" has a payment time, and "draft" is not finalised
        // although its date is long gone.
        finalised("i1", "INV-0001", now() - 10);
        finalised("i2", std::nullopt, now() - 1);
        finalised("due-now", "INV-0003", now());
        finalised("paid", "INV-0004", now() - 100, 5, now() - 50);
        exec("INSERT INTO invoices (id, ws_id, status, due_date) VALUES ('draft', 'w', 'draft', 1)");

        money::invoicing::check_overdue_alerts(*app);
        // Several invoices found by one check share a single summary, whereas a lone one is named
        // with its amount.
        EXPECT_EQ(shown(), std::vector<std::string> { "2 invoices are overdue | Open Invoices on the Home screen to chase them." });
        // The ids are stored as one comma-separated value whose order is not part of the contract,
        // so either order passes.
        auto remembered = cell("SELECT value FROM app_settings WHERE key = 'invoice_overdue_alerted'");
        EXPECT_TRUE(remembered == "i1,i2" || remembered == "i2,i1") << remembered;
        auto events = events_named("invoices-overdue");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].target, "*");
        EXPECT_EQ(events[0].payload, "null");

        // The next tick has nothing new to say.
        money::invoicing::check_overdue_alerts(*app);
        EXPECT_EQ(shown().size(), 1u);
        EXPECT_EQ(events_named("invoices-overdue").size(), 1u);

        // A second later the invoice due "now" is overdue and gets its own alert.
        clock.advance(std::chrono::seconds(1));
        money::invoicing::check_overdue_alerts(*app);
        ASSERT_EQ(shown().size(), 2u);
        EXPECT_EQ(shown()[1], "INV-0003 is overdue | GBP 1234.50 - time to chase.");

        // An invoice marked unpaid again is remembered and not alerted a second time.
        exec("UPDATE invoices SET paid_at = NULL");
        clock.advance(std::chrono::seconds(1));
        money::invoicing::check_overdue_alerts(*app);
        ASSERT_EQ(shown().size(), 3u);
        EXPECT_EQ(shown()[2], "INV-0004 is overdue | GBP 0.05 - time to chase.");
        money::invoicing::check_overdue_alerts(*app);
        EXPECT_EQ(shown().size(), 3u);
    }

    TEST_F(BillingOverdue, AnInvoiceWithoutANumberIsNamedInvoice)
    {
        // A negative total keeps its sign in front of the whole amount: -250 becomes -2.50.
        finalised("i1", std::nullopt, now() - 10, -250);
        money::invoicing::check_overdue_alerts(*app);
        EXPECT_EQ(shown(), std::vector<std::string> { "Invoice is overdue | GBP -2.50 - time to chase." });
    }

    TEST_F(BillingOverdue, DuringFocusTheAlertIsHeldAndTheViewsStillHear)
    {
        // The alert is held with focus active and `focus_silence` set to "1". The event for the
        // views is sent regardless, and ending focus hands over the held text in an event of its
        // own.
        focus_active = true;
        exec("INSERT INTO app_settings (key, value) VALUES ('focus_silence', '1')");
        finalised("i1", "INV-0009", now() - 10);
        money::invoicing::check_overdue_alerts(*app);
        EXPECT_TRUE(shown().empty());
        EXPECT_EQ(events_named("invoices-overdue").size(), 1u);
        alerts::focus_ended(*app);
        auto held = events_named("focus-held-alerts");
        ASSERT_EQ(held.size(), 1u);
        EXPECT_NE(held[0].payload.find("INV-0009 is overdue"), std::string::npos) << held[0].payload;
    }

    TEST_F(BillingOverdue, TheDueScannersPassRunsTheCheck)
    {
        finalised("i1", "INV-0001", now() - 10);
        add_calendar(*app);
        // Connects the calendar's overdue hook to the real check, so the alert below can come only
        // through the due pass.
        calendar_double(*app).on_check_overdue = [this] { money::invoicing::check_overdue_alerts(*app); };
        EXPECT_TRUE(calendar::run_due_pass(*app));
        EXPECT_EQ(shown(), std::vector<std::string> { "INV-0001 is overdue | GBP 1234.50 - time to chase." });
    }

} // namespace
} // namespace tovelin::testing
