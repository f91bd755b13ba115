#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The per-workspace billing settings (retainer, rounding, currency, period rule, published
// retainer burn) and the bulk relabelling of a currency. Sub-workspaces without a row of their
// own take their parent's period rule and currency. Amounts are minor units.
namespace tovelin::money::timesheet {

struct BillingSettings {
    std::optional<std::int64_t> retainer_minor;
    std::int64_t increment_minutes { 1 };
    std::string billing_mode { "start" };
    std::string currency;
    std::string period_start { "first-of-month" };
    std::optional<std::int64_t> retainer_burn_pct;
};

struct CurrencyApplyOutcome {
    std::uint64_t n { 0 }; // workspaces that can be, or were, switched
    std::uint64_t kept { 0 }; // workspaces kept for a finalised invoice in the old currency
};

// Keys in the order retainerMinor, incrementMinutes, billingMode, currency, periodStart, retainerBurnPct.
[[nodiscard]] nlohmann::ordered_json to_json(BillingSettings const&);
// Keys in the order n, kept.
[[nodiscard]] nlohmann::ordered_json to_json(CurrencyApplyOutcome const&);
// The record from an object (the four text and rounding keys required, the two nullable ones
// optional, unknown keys ignored, a key given twice refused) or from an array of the six values.
[[nodiscard]] Result<BillingSettings> decode_billing_settings(nlohmann::json const&, std::optional<commands::ObjectKeys> const& keys);

// The parent's non-blank currency or period rule; none without a parent, a row, a value or on
// any error. The caller holds the lock.
[[nodiscard]] std::optional<std::string> parent_currency(sql::Connection&, std::string const& workspace_id);
[[nodiscard]] std::optional<std::string> parent_period_start(sql::Connection&, std::string const& workspace_id);

// The workspace's settings with its parent's and the default currency as fallbacks; a failed
// read counts as no row. Fails only on a poisoned lock.
[[nodiscard]] Result<BillingSettings> get_billing_settings(DbState&, std::string const& workspace_id);
// Stores the record as given, except the burn percentage, which has its own writer. Both refuse a
// shared workspace whose money the user's role there does not let them change.
[[nodiscard]] Result<void> set_billing_settings(App&, DbState&, std::string const& workspace_id, BillingSettings const&);
[[nodiscard]] Result<void> set_retainer_burn_pct(
    App&, DbState&, std::string const& workspace_id, std::optional<std::int64_t> pct);
// Relabels (never converts) every unarchived workspace in `from` that holds no finalised invoice
// in it, with its rate bands in `from`; a preview (`apply` false) only counts. Shared workspaces
// whose money the user may not change are neither counted nor switched. Emits
// "workspaces-changed" after an apply.
[[nodiscard]] Result<CurrencyApplyOutcome> apply_currency_to_workspaces(
    App&, DbState&, std::string const& from, std::string const& to, bool apply);

// Registers "get_billing_settings", "set_billing_settings", "set_retainer_burn_pct" and
// "apply_currency_to_workspaces" into the App's command table.
void register_settings_module(commands::Registry& registry);

} // namespace tovelin::money::timesheet
