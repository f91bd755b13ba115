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
#include <vector>

// Costs paid for a client workspace, optionally re-billed. A thin store: the screens decide what
// is shown to whom, and a shared workspace's expenses are changed only as the user's role there
// allows (billing::check_money_write); only finalising and unlinking an invoice touch the invoice
// stamp.
namespace tovelin::money::expenses {

struct Expense {
    std::string id;
    std::string workspace_id;
    std::optional<std::string> project_id;
    std::optional<std::string> category_id;
    std::int64_t date_unix { 0 };
    std::string description;
    std::int64_t amount_minor { 0 };
    bool billable { false };
    std::optional<std::int64_t> bill_amount_minor; // none: bill at cost
    std::string currency;
    std::optional<std::string> invoice_id;
};

// The argument `expense` of "save_expense"; it has no key for the invoice stamp.
struct ExpenseInput {
    std::optional<std::string> id;
    std::string workspace_id;
    std::optional<std::string> project_id;
    std::optional<std::string> category_id;
    std::int64_t date_unix { 0 };
    std::string description;
    std::int64_t amount_minor { 0 };
    bool billable { false };
    std::optional<std::int64_t> bill_amount_minor;
    std::string currency;
};

// Reads the record; the error is the reason ("missing field `currency`", "invalid type: ...").
// `order` is the order in which the caller sent the keys, when known.
[[nodiscard]] Result<ExpenseInput> parse_expense_input(nlohmann::json const&, std::vector<std::string> const& order = {});

[[nodiscard]] nlohmann::ordered_json to_json(Expense const&);
// One row of the expense column list.
[[nodiscard]] Result<Expense> row_to_expense(sql::Statement const&);

// Each takes the database lock for its whole body.
// Creates or overwrites (keeping `user_id`, `created_at` and the invoice stamp) and answers the row.
// Moving an expense to another workspace needs the right to change both.
[[nodiscard]] Result<Expense> save_expense(App&, DbState&, ExpenseInput const&);
// The workspace's expenses dated in [start, end), newest day first, then newest created first.
[[nodiscard]] Result<std::vector<Expense>> list_expenses(DbState&, std::string const& workspace_id, std::int64_t start, std::int64_t end);
// An unknown id is not an error; the invoice stamp is not looked at.
[[nodiscard]] Result<void> delete_expense(App&, DbState&, std::string const& id);

void register_commands(commands::Registry& registry);

} // namespace tovelin::money::expenses
