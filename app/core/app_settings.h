#pragma once

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The device and profile settings the front end reads and saves as one record.
namespace tovelin::settings {

// The secure address of the default search engine's home page.
inline constexpr std::string_view DEFAULT_HOMEPAGE = "https://www.google.com/";

struct AppSettings {
    std::int64_t grace_seconds { 10 };
    std::int64_t reset_interval_seconds { 120 };
    std::int64_t idle_ask_minutes { 10 };
    bool heat_map_enabled { true };
    bool focus_silence { true };
    std::string first_name;
    std::string last_name;
    std::string market_vertical;
    bool dark_mode { false };
    std::string date_format { "system" };
    std::string default_search_engine { "google" };
    std::string default_homepage { DEFAULT_HOMEPAGE };
    bool crash_reports_enabled { true };
    std::string download_dir;
    bool download_ask { false };
    std::string notifications_mode { "both" };
    bool password_manager_enabled { true };
    std::int64_t day_capacity_hours { 6 };
    std::string workspace_open_mode { "concurrent" };
    std::string sub_open_mode { "concurrent" };

    bool operator==(AppSettings const&) const = default;
};

// The wire form: an object with the camelCase field names.
[[nodiscard]] nlohmann::json to_json(AppSettings const&);

// Reads the record from JSON: an object (extra keys ignored; idleAskMinutes and downloadAsk may be
// absent) or an array of the twenty values in field order. `keys` are the object's keys in the
// order sent with the first duplicate, when known; a duplicate is refused. Errors name the field.
[[nodiscard]] Result<AppSettings> decode_app_settings(nlohmann::json const& value, std::optional<commands::ObjectKeys> const& keys = std::nullopt);

// Command bodies: reading takes the database lock for the whole record.
[[nodiscard]] Result<AppSettings> get_app_settings(DbState&);
[[nodiscard]] Result<void> set_app_settings(DbState&, AppSettings const&);

// Registers "get_app_settings" and "set_app_settings".
void register_app_settings_commands(commands::Registry& registry);

} // namespace tovelin::settings
