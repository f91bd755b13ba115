#include "core/sql.h"
#include "money/billing_schema.h"
#include "money/invoicing_schema.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

// The steps that bring money tables of an earlier version up to date: a column that is already
// there is the usual case, every other failure stops the open.
namespace tovelin::testing {
namespace {

    using Step = std::function<Result<void>(sql::Connection&)>;

    // Runs `step` on a file database holding `made` (the tables of an earlier version, or those of
    // this one), reopened read-only so that any change it still needs must fail.
    Result<void> run_read_only(std::string const& made, Step const& step)
    {
        TempDir dir;
        auto path = dir / "money.db";
        {
            auto writable = sql::Connection::open(path);
            if (!writable)
                return fail(writable.error());
            if (auto done = writable->exec(made); !done)
                return fail("setting up: " + done.error());
        }
        auto read_only = sql::Connection::open(path, sql::OpenFlags::ReadOnly);
        if (!read_only)
            return fail(read_only.error());
        return step(*read_only);
    }

    // The tables as this version's own steps make them.
    std::string current(Step const& step)
    {
        auto memory = sql::Connection::open_memory();
        EXPECT_TRUE(memory);
        EXPECT_TRUE(step(*memory));
        auto schema = memory->query_text("SELECT group_concat(sql, ';') FROM sqlite_master WHERE sql IS NOT NULL");
        EXPECT_TRUE(schema && *schema);
        return schema && *schema ? **schema : std::string();
    }

    TEST(MoneySchema, OnlyAColumnAlreadyThereIsIgnored)
    {
        struct Case {
            char const* what;
            Step step;
            std::string made;
            std::optional<std::string> error; // none: the step succeeds
        };
        Step const billing = money::billing::init_billing;
        Step const invoicing = money::invoicing::init_invoicing;
        Case const cases[] = {
            { "billing, up to date", billing, current(billing), std::nullopt },
            { "billing, rates without their start", billing,
                "CREATE TABLE billing_rates (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL DEFAULT '', "
                "person_id TEXT NOT NULL, category_id TEXT NOT NULL DEFAULT '', cost_rate REAL, bill_rate REAL, currency TEXT, "
                "updated_at INTEGER NOT NULL DEFAULT 0)",
                "attempt to write a readonly database" },
            { "invoicing, up to date", invoicing, current(invoicing), std::nullopt },
            { "invoicing, invoices without the payment columns", invoicing,
                "CREATE TABLE invoices (id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', ws_id TEXT NOT NULL, number TEXT);"
                "CREATE INDEX idx_invoices_ws ON invoices (ws_id);"
                "CREATE TABLE invoice_lines (id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'manual', "
                "description TEXT NOT NULL DEFAULT '', group_label TEXT);"
                "CREATE INDEX idx_invoice_lines_inv ON invoice_lines (invoice_id)",
                "attempt to write a readonly database" },
        };
        for (auto const& c : cases) {
            auto result = run_read_only(c.made, c.step);
            if (c.error) {
                ASSERT_FALSE(result) << c.what;
                EXPECT_EQ(result.error(), *c.error) << c.what;
            } else {
                EXPECT_TRUE(result) << c.what << ": " << result.error();
            }
        }
    }

} // namespace
} // namespace tovelin::testing
