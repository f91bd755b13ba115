#pragma once

#include "core/clock.h"
#include "core/expected.h"
#include "core/sql.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The vault's tables, its key/value store `vault_sync_state`, its device settings in
// `app_settings`, and the auto-lock rule that follows from them. Every function runs on the
// caller's connection under the caller's database guard.
namespace tovelin::vault {

// The signed-in account in every vault row: each account has a database of its own.
inline constexpr char const* LOCAL_USER = "local";

inline constexpr char const* SETTING_AUTOLOCK_MINS = "vault_autolock_mins";
inline constexpr char const* SETTING_LOCK_BY_DEFAULT = "vault_lock_by_default";
inline constexpr char const* SETTING_LAST_USED = "vault_last_used";
// "1" from the moment a set-up writes the identity until the page says it drew the recovery key
// (Vault::recovery_key_shown): still "1" later, the set-up was cut short and nobody saw the key.
// Stored as "0" once drawn; a database without the row had its key shown.
inline constexpr char const* SETTING_RECOVERY_UNSEEN = "vault_recovery_key_unseen";

// Without lock-by-default the vault never locks on a timer: ten years.
inline constexpr std::chrono::seconds NO_AUTOLOCK { 315'360'000 };
inline constexpr std::chrono::seconds DEFAULT_AUTOLOCK { 900 };
inline constexpr std::int64_t DEFAULT_AUTOLOCK_MINS = 15;
inline constexpr std::int64_t MAX_AUTOLOCK_MINS = 1440;

// Creates and migrates the ten vault tables; idempotent, run at every open of a database.
[[nodiscard]] Result<void> init_passwords(sql::Connection& connection);

// `vault_sync_state`. Reads never fail (an error reads as absent); writes drop their errors.
[[nodiscard]] std::optional<std::string> vstate(sql::Connection& connection, std::string_view key);
[[nodiscard]] std::int64_t vstate_i64(sql::Connection& connection, std::string_view key);
void set_vstate(sql::Connection& connection, std::string_view key, std::string_view value);
void del_vstate(sql::Connection& connection, std::string_view key);

// Unix milliseconds of the clock's wall time; 0 before 1970.
[[nodiscard]] std::int64_t now_ms(Clock const& clock);

// A decimal integer with an optional leading sign and digits only; none otherwise or out of range.
[[nodiscard]] std::optional<std::int64_t> parse_i64(std::string_view text);

// One `app_settings` row: none when absent or unreadable.
[[nodiscard]] std::optional<std::string> setting(sql::Connection& connection, std::string_view key);
[[nodiscard]] Result<void> set_setting(sql::Connection& connection, std::string_view key, std::string_view value);

// How long the unlocked vault stays usable without a use, from the two device settings.
[[nodiscard]] std::chrono::seconds autolock_timeout(sql::Connection& connection);

// The master-password rule: at least 10 code points once Unicode white space is cut from both ends.
[[nodiscard]] Result<void> check_master_password(std::string_view password);

} // namespace tovelin::vault
