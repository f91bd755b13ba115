#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The storage side of cloud sync: the outbox of local changes, the change triggers that fill it,
// and the fixed list of synced collections.
namespace tovelin::sync {

struct SyncedTable {
    std::string_view table; // equal to the collection name
    std::string_view key; // the key column
};

// The synced collections in their fixed order (trigger creation, backfills, repairs, purges).
inline constexpr std::array<SyncedTable, 25> SYNCED_TABLES { {
    { "workspaces", "id" },
    { "tabs", "id" },
    { "stickies", "id" },
    { "bookmarks", "id" },
    { "bookmark_folders", "id" },
    { "categories", "id" },
    { "billing_rates", "id" },
    { "billing_settings", "workspace_id" },
    { "expenses", "id" },
    { "contacts", "id" },
    { "workspace_profile", "workspace_id" },
    { "deals", "id" },
    { "contact_emails", "id" },
    { "account_prefs", "key" },
    { "invoices", "id" },
    { "invoice_lines", "id" },
    { "calendar_entries", "id" },
    { "calendar_entry_log", "id" },
    { "calendar_overrides", "id" },
    { "calendar_projects", "id" },
    { "calendar_statuses", "id" },
    { "tags", "id" },
    { "member_roles", "id" },
    { "roaming_secrets", "id" },
    { "calendar_invite_answers", "entry_id" },
} };

// The local table and key column of a collection (exact, case-sensitive): the 25 synced ones and
// the pull-only "pending_workspaces". None for any other name.
[[nodiscard]] std::optional<SyncedTable> table_for(std::string_view collection);

// The SQL expression giving the workspace of a row of `table` under the row alias `alias`.
[[nodiscard]] std::string ws_expr_for(std::string_view table, std::string_view alias);

// Creates the outbox (extending older ones), the control row, and drops and re-creates the three
// change triggers of every synced table. Needs every synced table to exist already.
[[nodiscard]] Result<void> init_sync(sql::Connection&);

// Restores the `applying` flag it found, on every path (nesting-safe form of the guard).
class ApplyingScope {
public:
    explicit ApplyingScope(sql::Connection&);
    ~ApplyingScope();
    ApplyingScope(ApplyingScope const&) = delete;
    ApplyingScope& operator=(ApplyingScope const&) = delete;

private:
    sql::Connection& m_connection;
    std::int64_t m_previous { 0 };
};

} // namespace tovelin::sync
