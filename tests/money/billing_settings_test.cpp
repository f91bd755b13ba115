/*
 * Checks how a workspace's billing settings are read, inherited, saved and relabelled to another
 * currency. Reads merge the workspace's own row with its parent's and with the app-wide default
 * currency, so the tests build those layers and compare the merged answer. Saves go in as raw JSON
 * text, which also lets the strict reading of the record be tested. The relabel tests run the
 * command as a preview or for real, then compare its counts with the stored rows, the log and the
 * events sent to the views.
 */
#include "money/timesheet_settings.h"

#include "billing_fixture.h"

namespace tovelin::testing {
namespace {

    class BillingSettings : public BillingFixture {
    protected:
        // Returns what a caller sees after the fallbacks have been applied. Tests that need the
        // stored value query the table directly.
        nlohmann::json get(std::string const& ws)
        {
            auto answer = call("get_billing_settings", { { "workspaceId", ws } });
            EXPECT_TRUE(answer.ok) << answer.text;
            return answer.ok ? answer.json() : nlohmann::json();
        }

        // The settings are placed in the request as text, so they arrive just as the test wrote
        // them, down to blank values and the order of the fields.
        void save(std::string const& ws, std::string const& settings_json)
        {
            auto answer = call_text("set_billing_settings", R"({"workspaceId":")" + ws + R"(","settings":)" + settings_json + "}");
            ASSERT_TRUE(answer.ok) << answer.text;
        }

        // With `apply` false the command only counts. The answer's `n` is the number of workspaces
        // that can switch and `kept` the number held back by issued invoices.
        Answer relabel(std::string const& from, std::string const& to, bool apply)
        {
            return call("apply_currency_to_workspaces", { { "from", from }, { "to", to }, { "apply", apply } });
        }
    };

    TEST_F(BillingSettings, AWorkspaceWithoutARowReadsTheDefaults)
    {
        workspace("w1", "One");
        auto answer = call("get_billing_settings", { { "workspaceId", "w1" } });
        ASSERT_TRUE(answer.ok) << answer.text;
        // The text pins the order of the fields and shows that unset retainer values are sent as
        // null, not left out.
        EXPECT_EQ(answer.text,
            R"({"retainerMinor":null,"incrementMinutes":1,"billingMode":"start","currency":"GBP","periodStart":"first-of-month","retainerBurnPct":null})");
        // The app-wide default replaces the built-in GBP while the workspace has no row of its
        // own.
        exec("INSERT INTO app_settings (key, value) VALUES ('default_currency', 'NZD')");
        EXPECT_EQ(get("w1")["currency"], "NZD");
    }

    TEST_F(BillingSettings, SubWorkspacesFallBackToTheirParent)
    {
        // USD is used by no row below, so seeing it in an answer proves that the app-wide default
        // was reached.
        exec("INSERT INTO app_settings (key, value) VALUES ('default_currency', 'USD')");
        workspace("p", "Parent");
        workspace("bare", "Bare child", "p");
        workspace("own", "Own row", "p");
        workspace("blank", "Blank currency", "p");
        save("p", R"({"incrementMinutes":15,"billingMode":"end","currency":"EUR","periodStart":"day-15"})");
        save("own", R"({"incrementMinutes":6,"billingMode":"start","currency":"CHF","periodStart":"  "})");
        save("blank", R"({"incrementMinutes":6,"billingMode":"start","currency":"","periodStart":"last-day"})");
        workspace("orphan", "Top level");
        struct Case {
            char const* ws;
            char const* currency;
            char const* period;
            std::int64_t increment;
        };
        // Only the currency and the period rule are inherited. "bare" reads an increment of 1
        // although its parent has 15.
        Case const cases[] = {
            { "bare", "EUR", "day-15", 1 }, // no row: both from the parent, the rest defaults
            { "own", "CHF", "  ", 6 }, // its own row keeps even a blank period rule
            { "blank", "EUR", "last-day", 6 }, // a blank currency takes the parent's
            { "orphan", "USD", "first-of-month", 1 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.ws);
            auto read = get(c.ws);
            EXPECT_EQ(read["currency"], c.currency);
            EXPECT_EQ(read["periodStart"], c.period);
            EXPECT_EQ(read["incrementMinutes"], c.increment);
        }
        // The blank currency is stored as given.
        EXPECT_EQ(cell("SELECT currency FROM billing_settings WHERE workspace_id = 'blank'"), "");
        // With a blank parent currency the default applies.
        exec("UPDATE billing_settings SET currency = ' ' WHERE workspace_id = 'p'");
        EXPECT_EQ(get("bare")["currency"], "USD");
    }

    TEST_F(BillingSettings, SavingWritesEverythingButTheBurnWhichHasItsOwnWriter)
    {
        workspace("w1", "One");
        // Saving the burn first creates the row, so the save below has to update an existing row
        // without losing the 130.
        auto burn = call("set_retainer_burn_pct", { { "workspaceId", "w1" }, { "pct", 130 } });
        ASSERT_TRUE(burn.ok) << burn.text;
        // A row made by the burn writer holds the column defaults.
        EXPECT_EQ(get("w1")["currency"], "GBP");
        // The record carries a burn of 5, which is accepted but not stored: the answer below still
        // shows 130.
        save("w1",
            R"({"retainerMinor":500000,"incrementMinutes":30,"billingMode":"end","currency":"JPY","periodStart":"weekly-mon","retainerBurnPct":5})");
        auto answer = call("get_billing_settings", { { "workspaceId", "w1" } });
        EXPECT_EQ(answer.text,
            R"({"retainerMinor":500000,"incrementMinutes":30,"billingMode":"end","currency":"JPY","periodStart":"weekly-mon","retainerBurnPct":130})");
        // A null clears the burn, and the retainer saved earlier must survive that.
        ASSERT_TRUE(call("set_retainer_burn_pct", { { "workspaceId", "w1" }, { "pct", nullptr } }).ok);
        EXPECT_TRUE(get("w1")["retainerBurnPct"].is_null());
        EXPECT_EQ(get("w1")["retainerMinor"], 500000);
    }

    TEST_F(BillingSettings, TheRecordIsReadStrictly)
    {
        struct Case {
            char const* settings;
            char const* error; // none: accepted
        };
        // The record may be an object or an array. In an object each required field must appear
        // exactly once, numbers may not be given as text, and unknown fields are ignored. An array
        // is read by position, retainer first, and one that is too short is refused with its
        // length.
        Case const cases[] = {
            { R"({"incrementMinutes":1,"billingMode":"start","currency":"GBP"})", "missing field `periodStart`" },
            { R"({"incrementMinutes":1,"billingMode":"start","currency":"GBP","periodStart":"x","currency":"EUR"})",
                "duplicate field `currency`" },
            { R"({"incrementMinutes":"1","billingMode":"start","currency":"GBP","periodStart":"x"})", "expected i64" },
            { R"({"incrementMinutes":1,"billingMode":"start","currency":"GBP","periodStart":"x","extra":true,"retainerMinor":null})",
                nullptr },
            { R"([700,60,"end","EUR","first-of-month",null])", nullptr },
            { R"([700,60,"end"])", "invalid length 3" },
        };
        workspace("w1", "One");
        for (auto const& c : cases) {
            SCOPED_TRACE(c.settings);
            // Sent as raw text because a JSON object built in code would hold "currency" only
            // once, and the duplicate would never reach the reader.
            auto answer = call_text("set_billing_settings", std::string(R"({"workspaceId":"w1","settings":)") + c.settings + "}");
            if (!c.error) {
                EXPECT_TRUE(answer.ok) << answer.text;
                continue;
            }
            EXPECT_FALSE(answer.ok);
            EXPECT_NE(answer.text.find(c.error), std::string::npos) << answer.text;
        }
        // These values come from the full array, the last record accepted. The short array after
        // it was refused and left the row as it was.
        EXPECT_EQ(get("w1")["retainerMinor"], 700);
        EXPECT_EQ(get("w1")["currency"], "EUR");
    }

    TEST_F(BillingSettings, RelabelPreviewCountsAndChangesNothing)
    {
        workspace("a", "Alpha");
        workspace("b", "Beta");
        workspace("c", "Gamma");
        workspace("d", "Delta");
        workspace("e", "Eps lower");
        for (auto const* ws : { "a", "b", "c", "d" })
            save(ws, R"({"incrementMinutes":1,"billingMode":"start","currency":"GBP","periodStart":"first-of-month"})");
        // The stored code is compared exactly, so this lower-case one is neither switchable nor
        // kept, although the codes given to the command are normalised.
        save("e", R"({"incrementMinutes":1,"billingMode":"start","currency":"gbp","periodStart":"first-of-month"})");
        // An archived workspace is left out of both counts.
        exec("UPDATE workspaces SET archived_at = '2026-01-01' WHERE id = 'c'");
        // A draft in the old currency keeps nothing; a finalised invoice in it does.
        exec("INSERT INTO invoices (id, ws_id, status, currency) VALUES ('i1', 'a', 'draft', 'GBP'), ('i2', 'b', 'finalised', 'GBP'), "
             "('i3', 'd', 'finalised', 'EUR')");

        // Spaces and lower case in the arguments are cleaned up first, as the log line with GBP
        // and EUR shows.
        auto preview = relabel(" gbp", "eur ", false);
        ASSERT_TRUE(preview.ok) << preview.text;
        // "Alpha" and "Delta" can switch: the one has only a draft, the other an issued invoice in
        // EUR. "Beta" is kept because of its issued GBP invoice.
        EXPECT_EQ(preview.text, R"({"n":2,"kept":1})");
        EXPECT_EQ(log_lines("CURRENCY-APPLY-ALL:"),
            std::vector<std::string> {
                "CURRENCY-APPLY-ALL: GBP -> EUR: 2 switchable [Alpha, Delta]; 1 kept for issued GBP invoices [Beta]" });
        // The four are "a" to "d", the archived one included. The preview has rewritten none of
        // them.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM billing_settings WHERE currency = 'GBP'"), "4");
        EXPECT_TRUE(events_named("workspaces-changed").empty());

        // The same code on both sides is no relabel at all.
        auto same = relabel(" gbp ", "GBP", true);
        ASSERT_TRUE(same.ok);
        EXPECT_EQ(same.text, R"({"n":0,"kept":0})");
        EXPECT_EQ(log_lines("CURRENCY-APPLY-ALL:").size(), 1u);
        EXPECT_TRUE(events_named("workspaces-changed").empty());
    }

    TEST_F(BillingSettings, RelabelApplySwitchesWorkspacesAndTheirBandsInTheOldCurrency)
    {
        workspace("a", "Alpha");
        workspace("b", "Beta");
        for (auto const* ws : { "a", "b" })
            save(ws, R"({"incrementMinutes":1,"billingMode":"start","currency":"GBP","periodStart":"first-of-month"})");
        // An issued GBP invoice keeps "b" as it is, its rate bands included.
        exec("INSERT INTO invoices (id, ws_id, status, currency) VALUES ('i2', 'b', 'finalised', 'GBP')");
        // One band to switch and three that must not: one in another currency, one in a kept
        // workspace and one on the global sheet.
        for (auto const& [ws, category, currency] : std::vector<std::tuple<char const*, char const*, char const*>> {
                 { "a", "c1", "GBP" }, { "a", "c2", "USD" }, { "b", "c1", "GBP" }, { "", "c1", "GBP" } })
            ASSERT_TRUE(
                call("set_rate", { { "workspaceId", ws }, { "categoryId", category }, { "billRate", 1 }, { "currency", currency } }).ok);
        // Sets every change time to zero, so that a time above zero afterwards marks exactly the
        // bands the relabel rewrote.
        exec("UPDATE billing_rates SET updated_at = 0");

        auto applied = relabel("GBP", "EUR", true);
        ASSERT_TRUE(applied.ok) << applied.text;
        EXPECT_EQ(applied.text, R"({"n":1,"kept":1})");
        EXPECT_EQ(
            cell("SELECT group_concat(workspace_id || '=' || currency, ',') FROM (SELECT * FROM billing_settings ORDER BY workspace_id)"),
            "a=EUR,b=GBP");
        // Each band reads as workspace/category=currency@touched. Only a/c1 shows EUR with 1, so
        // bands that do not switch keep their change time as well.
        EXPECT_EQ(cell("SELECT group_concat(workspace_id || '/' || category_id || '=' || currency || '@' || (updated_at > 0), ',') FROM "
                       "(SELECT * FROM billing_rates ORDER BY workspace_id, category_id)"),
            "/c1=GBP@0,a/c1=EUR@1,a/c2=USD@0,b/c1=GBP@0");
        // Applying marks the first line with "switching" and adds a second line with the number of
        // workspaces changed.
        EXPECT_EQ(log_lines("CURRENCY-APPLY-ALL:"),
            (std::vector<std::string> {
                "CURRENCY-APPLY-ALL: GBP -> EUR: 1 switchable [Alpha]; 1 kept for issued GBP invoices [Beta] - switching",
                "CURRENCY-APPLY-ALL: 1 Workspace(s) relabelled GBP -> EUR" }));
        auto events = events_named("workspaces-changed");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].target, "*");
        EXPECT_EQ(events[0].payload, "null");

        // Nothing left to switch still reports, logs and tells the views.
        auto empty = relabel("GBP", "EUR", true);
        ASSERT_TRUE(empty.ok);
        EXPECT_EQ(empty.text, R"({"n":0,"kept":1})");
        EXPECT_EQ(log_lines("CURRENCY-APPLY-ALL:").back(), "CURRENCY-APPLY-ALL: 0 Workspace(s) relabelled GBP -> EUR");
        EXPECT_EQ(events_named("workspaces-changed").size(), 2u);
    }

} // namespace
} // namespace tovelin::testing
