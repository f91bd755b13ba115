#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <cstdint>
#include <string>
#include <span>
#include <string_view>

// What a stored field may hold: every kept text has a length that fits its use and every kept
// number a range. The account database refuses the rest itself (a trigger per bound), so a
// command, an import and a row pulled from the service meet the same rule, and the refusal names
// the field and the bound ("Workspace name is longer than 200 characters").
namespace tovelin::bounds {

enum class Kind {
    Text,    // at most `high` characters
    Integer, // a whole number from `low` to `high`
    Real,    // a number from `low` to `high`
    Id,      // at most ID_LENGTH characters, none a control character (what ids from here and the service hold)
    Colour,  // empty, or "#" and 3, 4, 6 or 8 hexadecimal digits
    Currency, // blank, or an ISO 4217 code (spaces around and letters in either case, as it is read)
    Date,    // empty, or a day as YYYY-MM-DD that exists
};

// The longest id kept: a UUID is 36, an id of the service or a tab's label some more.
inline constexpr std::size_t ID_LENGTH = 128;

struct Bound {
    std::string_view table;
    std::string_view column;
    std::string_view label; // how the person knows the field, first word capitalised
    Kind kind;
    double low;
    double high;
};

// Every bound the database keeps.
[[nodiscard]] std::span<Bound const> all();

// The message for a value outside its bound, as the database gives it.
[[nodiscard]] std::string message(Bound const&);

// (Re)makes the triggers of every bound whose table exists; run after every table is made, at
// every open, so a changed bound replaces the earlier one.
[[nodiscard]] Result<void> install(sql::Connection&);

// Whether `code` is an ISO 4217 currency code, read as the database reads it (trimmed, either case).
[[nodiscard]] bool is_currency(std::string_view code);
// The same refusal as the database's for an id taken from outside: `label` names the field.
[[nodiscard]] Result<void> id_shape(std::string_view label, std::string_view id);

// For a number kept outside these tables (a setting, a value held in memory): the same message
// when `value` is not a finite number from `low` to `high`.
[[nodiscard]] Result<void> within(std::string_view label, double value, double low, double high);
// The same for a text kept outside these tables: at most `most` characters (not bytes).
[[nodiscard]] Result<void> fits(std::string_view label, std::string_view text, std::size_t most);

// A row that belongs to a workspace (a contact, a credential's vault) is kept only for a workspace
// this database holds: no list shows a row of a workspace that is not there. The refusal names
// the field: "workspaceId: there is no workspace \"...\"".
[[nodiscard]] Result<void> names_workspace(sql::Connection&, std::string_view field, std::string_view workspace_id);

} // namespace tovelin::bounds
