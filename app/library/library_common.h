#pragma once

#include "core/app.h"
#include "core/clock.h"
#include "core/expected.h"
#include "core/sql.h"

#include <cstdint>
#include <string>
#include <string_view>

// Small pieces every module of the library shares.
namespace tovelin::library {

// The user id of every history and bookmark row, whoever is signed in: these rows belong to the
// device's data, and the account database already separates accounts.
inline constexpr std::string_view LOCAL_USER = "local";

// The clock's wall time in Unix milliseconds; 0 for a clock before 1970.
[[nodiscard]] std::int64_t now_ms(Clock const&);

// A new random id: a version 4 UUID, hyphenated, lower case.
[[nodiscard]] std::string new_id();

// The text without leading and trailing Unicode white space (the White_Space property).
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

// Whether the address begins with the exact lower-case bytes "http://" or "https://".
[[nodiscard]] bool is_web_address(std::string_view url);

// Emits "{prefix}{workspace}" with a null payload to every view. Emitting never fails the caller.
void emit_changed(App&, std::string_view prefix, std::string_view workspace_id);

// Bookmarks and Stickies are pushed to everyone in a shared workspace, so a change to them asks
// the user's role there first (sync::check_shared_write); nothing when it is allowed, else the
// sentence the user sees. The database lock is held by the caller.
[[nodiscard]] Result<void> check_links_write(App&, sql::Connection&, std::string_view workspace_id);
// The same for the workspace that holds row `id` of `table` (one of this library's fixed table
// names), when there is such a row: a command naming one workspace must not reach a row of another.
[[nodiscard]] Result<void> check_row_write(App&, sql::Connection&, std::string_view table, std::string const& id);

} // namespace tovelin::library
