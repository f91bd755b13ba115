#pragma once

#include "core/commands.h"
#include "core/expected.h"
#include "core/sql.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin {
class App;
}

// Device settings (`app_settings`) and roaming account preferences (`account_prefs`).
// None of these functions lock: callers pass a connection they hold.
namespace tovelin::settings {

// The App's native dark-mode flag, read when windows and views are built: the stored "dark_mode"
// once the account database is open, then what the page reports. Start-up makes it first; the two
// functions below reach it through `app.state<settings::Theme>()`. Any thread.
class Theme {
public:
    [[nodiscard]] bool dark() const { return m_dark.load(); }
    void set_dark(bool dark) { m_dark.store(dark); }

private:
    std::atomic<bool> m_dark { false };
};

[[nodiscard]] bool theme_dark(App&);
void set_theme_dark(App&, bool dark);

inline constexpr std::array<std::string_view, 34> ROAMING_KEYS = {
    "first_name", "last_name", "market_vertical", "date_format", "default_search_engine", "default_homepage",
    "workspace_open_mode", "sub_open_mode", "notifications_mode", "password_manager_enabled", "grace_seconds",
    "reset_interval_seconds", "heat_map_enabled", "focus_silence", "day_capacity_hours", "idle_ask_minutes",
    "biz_name", "biz_address", "biz_email", "biz_phone", "biz_logo", "biz_tax_number", "biz_reg_number",
    "biz_payment_details", "biz_payment_terms", "biz_invoice_footer", "tax_apply_default", "tax_label",
    "tax_rate_bps", "invoice_number_mode", "invoice_prefix", "invoice_next_number", "default_currency",
    "contact_tag_presets",
};

[[nodiscard]] bool is_roaming_key(std::string_view key);

[[nodiscard]] Result<void> put_setting(sql::Connection&, std::string_view key, std::string_view value);
[[nodiscard]] std::string get_str(sql::Connection&, std::string_view key, std::string_view fallback);
[[nodiscard]] bool get_bool_key(sql::Connection&, std::string_view key, bool fallback);
[[nodiscard]] std::int64_t get_i64(sql::Connection&, std::string_view key, std::int64_t fallback);

// The text rules shared by the readers.
[[nodiscard]] bool parse_bool_text(std::string_view text);
[[nodiscard]] std::optional<std::int64_t> parse_i64(std::string_view text);

// Typed readers: device row only.
[[nodiscard]] std::int64_t grace_seconds(sql::Connection&);
[[nodiscard]] std::int64_t reset_interval_seconds(sql::Connection&);
[[nodiscard]] std::int64_t idle_ask_minutes(sql::Connection&);
[[nodiscard]] std::string workspace_open_mode(sql::Connection&);
[[nodiscard]] std::string sub_open_mode(sql::Connection&);
[[nodiscard]] bool heat_map_enabled(sql::Connection&);
void set_download_last_dir(sql::Connection&, std::string_view folder);

// The roamed copy "set.<key>" of a roaming setting.
[[nodiscard]] std::optional<std::string> roam_get(sql::Connection&, std::string_view key);
// Publishes this device's values of roaming settings that have no roamed copy yet.
void roam_seed(sql::Connection&);
[[nodiscard]] std::optional<std::string> majority_billing_currency(sql::Connection&);

// Account preferences (commands "account_pref_get" / "account_pref_set").
[[nodiscard]] Result<std::optional<std::string>> account_pref_get(App&, std::string_view key);
[[nodiscard]] Result<void> account_pref_set(App&, std::string_view key, std::optional<std::string> const& value);

// Registers the commands of this module.
void register_commands(commands::Registry& registry);

} // namespace tovelin::settings
