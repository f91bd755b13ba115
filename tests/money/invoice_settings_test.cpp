/*
 * Drives the commands get_invoice_settings and set_invoice_settings by name and checks both their
 * answers and the rows they leave behind. A save writes a setting twice, to app_settings under its
 * plain key and to account_prefs under the same key with "set." in front; a read prefers the
 * account_prefs copy and falls back to a default when nothing usable is stored. Tests therefore
 * usually take a full record from a read, change a few fields, send it back whole and then look at
 * the answer, the two tables or a second read.
 */
#include "money/invoice_settings.h"

#include "core/core_fixture.h"
#include "core/settings_store.h"

#include <fmt/format.h>

namespace tovelin {
namespace {

class InvoiceSettingsCommands : public testing::CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        // The commands are called by name, so they must be registered before a test body runs.
        money::register_invoice_commands(app->commands());
    }
    nlohmann::json record() { return call("get_invoice_settings").value; }
    // The outer dereference assumes that the query itself succeeded. What is returned is empty
    // when the key has no row, which is how a test tells "not written" from "written as empty
    // text".
    std::optional<std::string> device(char const* key) { return *db().query_text("SELECT value FROM app_settings WHERE key = ?1", key); }
    std::optional<std::string> mirror(char const* key)
    {
        // The caller passes the plain key: "biz_name" is looked up here as "set.biz_name".
        return *db().query_text("SELECT value FROM account_prefs WHERE key = ?1", std::string("set.") + key);
    }
    // Compared before and after a call to show that no row was added to either table. It counts
    // rows only, so a changed value in an existing row has to be checked separately.
    std::int64_t rows() { return db().query_i64("SELECT (SELECT count(*) FROM app_settings) + (SELECT count(*) FROM account_prefs)")->value_or(-1); }
};

TEST_F(InvoiceSettingsCommands, FreshAccountReadsTheDefaults)
{
    // The comparison covers the whole object, so a field added to the record, or a changed
    // default, must be entered here too.
    nlohmann::json expected = { { "bizName", "" }, { "bizAddress", "" }, { "bizEmail", "" }, { "bizPhone", "" }, { "bizLogo", "" },
        { "bizTaxNumber", "" }, { "bizRegNumber", "" }, { "bizPaymentDetails", "" }, { "bizPaymentTerms", "Net 30" },
        { "bizInvoiceFooter", "" }, { "taxApplyDefault", false }, { "taxLabel", "VAT" }, { "taxRateBps", 0 },
        { "invoiceNumberMode", "sequential" }, { "invoicePrefix", "INV-" }, { "invoiceNextNumber", 1 }, { "defaultCurrency", "GBP" } };
    auto before = rows();
    EXPECT_EQ(record(), expected);
    // The second read and the row count show that reading doesn't store the defaults it hands out.
    EXPECT_EQ(record(), expected);
    EXPECT_EQ(rows(), before);
}

TEST_F(InvoiceSettingsCommands, SaveNormalisesAndMirrorsEveryField)
{
    auto edited = record();
    // Empty text that was saved is a value of its own: it reads back as "", not as the default
    // "Net 30".
    edited["bizPaymentTerms"] = "";
    edited["taxApplyDefault"] = true;
    // The two numbers are treated differently. A rate of -100 is kept as sent, while a next number
    // of 0 is raised to 1 before it is stored.
    edited["taxRateBps"] = -100;
    edited["invoiceNextNumber"] = 0;
    ASSERT_TRUE(call("set_invoice_settings", { { "settings", edited } }).ok);
    EXPECT_EQ(device("invoice_next_number"), "1");
    EXPECT_EQ(mirror("invoice_next_number"), "1");
    EXPECT_EQ(device("tax_apply_default"), "1");
    EXPECT_EQ(device("tax_rate_bps"), "-100");
    // One mirrored row for each of the 17 fields of the record, including those that still hold
    // their default.
    EXPECT_EQ(db().query_i64("SELECT count(*) FROM account_prefs WHERE key LIKE 'set.%'")->value_or(0), 17);

    auto read = record();
    EXPECT_EQ(read["bizPaymentTerms"], "");
    EXPECT_EQ(read["taxRateBps"], -100);
    EXPECT_EQ(read["invoiceNextNumber"], 1);

    edited["invoiceNextNumber"] = 42;
    ASSERT_TRUE(call("set_invoice_settings", { { "settings", edited } }).ok);
    EXPECT_EQ(record()["invoiceNextNumber"], 42);
}

TEST_F(InvoiceSettingsCommands, StoredTextsThatAreNotIntegersReadAsDefaults)
{
    // The whole text has to be an integer. A lenient parser would make 12 of "12.5" and 20 of "
    // 20"; both must give the default 0 instead.
    for (auto const* stored : { "12.5", " 20", "abc" }) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(settings::put_setting(db(), "tax_rate_bps", stored));
        EXPECT_EQ(record()["taxRateBps"], 0);
    }
    ASSERT_TRUE(settings::put_setting(db(), "tax_apply_default", "0"));
    EXPECT_EQ(record()["taxApplyDefault"], false);
}

TEST_F(InvoiceSettingsCommands, RoamedCopyWins)
{
    // The rows are inserted directly because a save writes the same value to both tables, and here
    // the two copies must differ.
    ASSERT_TRUE(db().exec("INSERT INTO app_settings VALUES ('invoice_prefix', 'HERE-');"
                          "INSERT INTO account_prefs (key, value) VALUES ('set.invoice_prefix', 'ROAMED-');"));
    EXPECT_EQ(record()["invoicePrefix"], "ROAMED-");
}

TEST_F(InvoiceSettingsCommands, IncompleteOrMistypedRecordsAreRefused)
{
    auto complete = record();
    struct Case {
        char const* name;
        nlohmann::json settings;
        char const* reason;
    };
    // Each altered copy differs from a complete record in one field, so the refusal can be put
    // down to that field.
    auto without_currency = complete;
    without_currency.erase("defaultCurrency");
    auto text_number = complete;
    text_number["taxRateBps"] = "20";
    auto fraction = complete;
    fraction["invoiceNextNumber"] = 2.5;
    Case cases[] = {
        { "missing field", without_currency, "defaultCurrency" },
        { "text for a number", text_number, "taxRateBps" },
        { "fraction for an integer", fraction, "invoiceNextNumber" },
        { "not a record", "x", "invalid type" },
    };
    auto before = rows();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call("set_invoice_settings", { { "settings", c.settings } });
        ASSERT_FALSE(answer.ok);
        auto text = answer.value.get<std::string>();
        EXPECT_TRUE(text.starts_with("invalid args `settings` for command `set_invoice_settings`: ")) << text;
        // Only the telling part of the reason is matched: the field's name, or the kind of error
        // when the whole value has the wrong shape.
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
    EXPECT_EQ(rows(), before);
}

TEST_F(InvoiceSettingsCommands, ArrayFormIsRead)
{
    money::InvoiceSettings expected;
    expected.biz_name = "Acme";
    nlohmann::json wire = expected;
    nlohmann::json ordered = nlohmann::json::array();
    // In the array form a value is known by its position alone, so this list is the order the
    // command expects. It is spelled out because nlohmann::json sorts object keys, and walking
    // over wire would give alphabetical order.
    for (auto const* key : { "bizName", "bizAddress", "bizEmail", "bizPhone", "bizLogo", "bizTaxNumber", "bizRegNumber", "bizPaymentDetails",
             "bizPaymentTerms", "bizInvoiceFooter", "taxApplyDefault", "taxLabel", "taxRateBps", "invoiceNumberMode", "invoicePrefix",
             "invoiceNextNumber", "defaultCurrency" })
        ordered.push_back(wire[key]);
    ASSERT_TRUE(call("set_invoice_settings", { { "settings", ordered } }).ok);
    EXPECT_EQ(record()["bizName"], "Acme");
    auto short_array = ordered;
    // Drops the last element, defaultCurrency. An array of 16 values is refused rather than filled
    // up with a default.
    short_array.erase(short_array.size() - 1);
    EXPECT_FALSE(call("set_invoice_settings", { { "settings", short_array } }).ok);
}

TEST_F(InvoiceSettingsCommands, FailedSaveLeavesThePreviousRecordWhole)
{
    auto edited = record();
    edited["bizName"] = "Changed";
    // The mirror write fails, after the device row of the first key was written.
    ASSERT_TRUE(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON account_prefs WHEN NEW.key = 'set.biz_email' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    auto answer = call("set_invoice_settings", { { "settings", edited } });
    EXPECT_FALSE(answer.ok);
    // The trigger's own message reaches the caller unchanged.
    EXPECT_EQ(answer.value, "refused");
    // No row at all, rather than "Changed": the writes made before the failure are undone together
    // with the one that failed.
    EXPECT_EQ(device("biz_name"), std::nullopt);
    EXPECT_EQ(record()["bizName"], "");
}

TEST_F(InvoiceSettingsCommands, NumberingIsNotSetBackOntoANumberAlreadyIssued)
{
    // The invoice store as far as numbering reads it: INV-0003 was finalised, B-0007 raised in a package.
    // Other tests of this binary may have put the whole invoice schema in place; this one starts
    // from numbering's columns alone.
    ASSERT_TRUE(db().exec("DROP TABLE IF EXISTS invoices;"
                          "CREATE TABLE invoices (id TEXT PRIMARY KEY, status TEXT, number TEXT);"
                          "INSERT INTO invoices VALUES ('i3', 'finalised', 'INV-0003'), ('d1', 'draft', NULL), ('b7', 'finalised', 'B-0007');"));
    // The base record for the cases below. Its counter of 5 stands for INV-0005, which is not
    // among the issued numbers, so this save is accepted.
    auto start = record();
    start["invoiceNextNumber"] = 5;
    ASSERT_TRUE(call("set_invoice_settings", { { "settings", start } }).ok);

    struct Case {
        char const* name;
        char const* mode;
        char const* prefix;
        std::int64_t next;
        char const* refused_number; // nullptr: accepted
    };
    // The number checked is the prefix followed by the counter padded to four digits: "INV-" and 3
    // give INV-0003, which is taken, while "INV-" and 4 or "A-" and 3 give numbers that no invoice
    // has. The mode matters only when it is "random", where the same 3 passes.
    Case const cases[] = {
        { "counter set back onto an issued number", "sequential", "INV-", 3, "INV-0003" },
        { "another prefix meets a package's number", "sequential", "B-", 7, "B-0007" },
        { "an unknown mode numbers in sequence too", "monthly", "INV-", 3, "INV-0003" },
        { "a number not issued yet", "sequential", "INV-", 4, nullptr },
        { "the same counter under another prefix", "sequential", "A-", 3, nullptr },
        { "random numbering uses no counter", "random", "INV-", 3, nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto edited = start;
        edited["bizName"] = "Changed";
        edited["invoiceNumberMode"] = c.mode;
        edited["invoicePrefix"] = c.prefix;
        edited["invoiceNextNumber"] = c.next;
        auto answer = call("set_invoice_settings", { { "settings", edited } });
        if (c.refused_number) {
            ASSERT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, fmt::format("Invoice number {} has already been issued. Set \"Next number\" to one that hasn't been used yet.",
                                        c.refused_number));
            // Nothing of the record was written, the other fields neither.
            EXPECT_EQ(record(), start);
        } else {
            ASSERT_TRUE(answer.ok) << answer.value;
            EXPECT_EQ(record(), edited);
            // An accepted case has replaced the stored record, so start is put back for the next
            // one.
            ASSERT_TRUE(call("set_invoice_settings", { { "settings", start } }).ok);
        }
    }

    // A counter that already points at an issued number (roamed in from another device) does not
    // stop the rest of the record from being saved; finalising refuses that number instead.
    ASSERT_TRUE(settings::put_setting(db(), "invoice_next_number", "3"));
    // Read back rather than copied from start, so that the numbering fields sent are the ones
    // already stored and only bizName changes.
    auto unchanged_numbering = record();
    unchanged_numbering["bizName"] = "Studio";
    EXPECT_TRUE(call("set_invoice_settings", { { "settings", unchanged_numbering } }).ok);
    EXPECT_EQ(record()["bizName"], "Studio");
}

} // namespace
} // namespace tovelin
