#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Opening an account's database and creating the schema.
namespace tovelin {

class Schema;

// Opens "tovelin-{account}.db" in the data folder, keyed with the 64-hex-digit key when given,
// tuned, with the full schema. Copies an earlier "tovelin.db" of the same account once. Without a
// key it opens only a database that already exists: a new one is never created unencrypted.
[[nodiscard]] Result<sql::Connection> open_account_db(Schema const&, std::filesystem::path const& data_dir, std::string const& account_id,
                                                      std::optional<std::string> const& key_hex);

// Applies the raw key (exactly 64 hex digits, else an error).
[[nodiscard]] Result<void> apply_key(sql::Connection&, std::string const& key_hex);

// Runs an "ALTER TABLE ... ADD COLUMN" that brings a table made by an earlier version up to date.
// Finding the column already there is the usual outcome and succeeds; any other failure (no such
// table, a view, a read-only file) is returned, so the open does not go on with a wrong schema.
[[nodiscard]] Result<void> add_column(sql::Connection&, std::string_view alter_statement);

// Creates every table, in the fixed order of the schema steps.
[[nodiscard]] Result<void> init_all_tables(Schema const&, sql::Connection&);

// A table-creation step of a subsystem, run by init_all_tables at its place in the order.
using SchemaStep = std::function<Result<void>(sql::Connection&)>;
// Where the steps of subsystems plug into the order; see db_open.cpp for the positions.
enum class SchemaSlot {
    Workspaces,      // workspaces::init_db, first
    Tabs,            // tabs::init_tabs_table
    Categories,      // time::categories::init_categories
    Bookmarks,       // library::init_bookmarks
    BillingSettings, // time::timesheet::init_billing_settings
    Passwords,       // passwords::init_passwords
    Calendar,        // calendar::init_calendar
    Billing,         // billing::init_billing
    Invoicing,       // invoicing::init_invoicing
    Contacts,        // contacts::init_contacts
    Deals,           // contacts::init_deals
    ContactEmails,   // contacts::tray::init_tray_index, after contact_emails
    Sync,            // sync::init_sync, after every synced table
};
// The steps one App's databases are made with. The subsystems add theirs while start-up builds
// them, before any database opens; after that the schema is only read, from any thread.
class Schema {
public:
    void add_step(SchemaSlot slot, SchemaStep step);
    // Run by open_account_db after the schema (external-calendar link repair).
    void add_open_repair(std::function<void(sql::Connection&)> repair);

    // The step of `slot`; a slot nobody filled makes nothing.
    [[nodiscard]] Result<void> run(SchemaSlot slot, sql::Connection&) const;
    void repair(sql::Connection&) const;

private:
    std::map<SchemaSlot, SchemaStep> m_steps;
    std::vector<std::function<void(sql::Connection&)>> m_repairs;
};

void set_last_account(std::filesystem::path const& data_dir, std::string const& account_id);
void clear_last_account(std::filesystem::path const& data_dir);
// The trimmed content of "last_account.txt"; empty when missing or unreadable.
[[nodiscard]] std::string read_last_account(std::filesystem::path const& data_dir);

// True for an account id that is safe as part of a file name.
[[nodiscard]] bool is_safe_account_id(std::string_view account_id);

} // namespace tovelin
