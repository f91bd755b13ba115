/*
 * Moves the application settings between their JSON record and the settings store. One field table
 * drives both JSON directions: to_json walks it to write, and decode_app_settings hands it to the
 * record decoder together with assign. The database side is written out key by key instead, so a
 * new setting needs a table entry, a line in the reader and a line in the writer. Saving checks
 * the limits first, then takes the database lock and writes the whole record in one transaction.
 */
#include "core/app_settings.h"

#include "core/commands.h"
#include "core/field_bounds.h"
#include "core/settings_store.h"
#include "core/strict_record.h"
#include "core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <variant>

namespace tovelin::settings {

namespace {

using Member = std::variant<std::int64_t AppSettings::*, bool AppSettings::*, std::string AppSettings::*>;

// One row of the table. The alternative held by member fixes the field's type, so assign and
// to_json need no separate type tag.
struct Field {
    std::string_view name; // camelCase, as on the wire
    Member member;
    bool may_be_absent;
};

// Field order is the wire order and the order of the array form.
constexpr std::array<Field, 20> FIELDS = { {
    { "graceSeconds", &AppSettings::grace_seconds, false },
    { "resetIntervalSeconds", &AppSettings::reset_interval_seconds, false },
    { "idleAskMinutes", &AppSettings::idle_ask_minutes, true },
    { "heatMapEnabled", &AppSettings::heat_map_enabled, false },
    { "focusSilence", &AppSettings::focus_silence, false },
    { "firstName", &AppSettings::first_name, false },
    { "lastName", &AppSettings::last_name, false },
    { "marketVertical", &AppSettings::market_vertical, false },
    { "darkMode", &AppSettings::dark_mode, false },
    { "dateFormat", &AppSettings::date_format, false },
    { "defaultSearchEngine", &AppSettings::default_search_engine, false },
    { "defaultHomepage", &AppSettings::default_homepage, false },
    { "crashReportsEnabled", &AppSettings::crash_reports_enabled, false },
    { "downloadDir", &AppSettings::download_dir, false },
    { "downloadAsk", &AppSettings::download_ask, true },
    { "notificationsMode", &AppSettings::notifications_mode, false },
    { "passwordManagerEnabled", &AppSettings::password_manager_enabled, false },
    { "dayCapacityHours", &AppSettings::day_capacity_hours, false },
    { "workspaceOpenMode", &AppSettings::workspace_open_mode, false },
    { "subOpenMode", &AppSettings::sub_open_mode, false },
} };

constexpr std::string_view RECORD_NAME = "struct AppSettings";

// Stores one JSON value into its field, or describes why it does not fit.
Result<void> assign(AppSettings& record, Member const& member, nlohmann::json const& value)
{
    if (auto const* integer = std::get_if<std::int64_t AppSettings::*>(&member)) {
        // A failed read returns before the assignment, so the field keeps the value it had.
        record.*(*integer) = TV_TRY(records::read_i64(value));
    } else if (auto const* boolean = std::get_if<bool AppSettings::*>(&member)) {
        // Nothing is converted: a boolean field refuses the number 1 and the text "true".
        if (!value.is_boolean())
            return fail(commands::describe_mismatch(value, "a boolean"));
        record.*(*boolean) = value.get<bool>();
    } else {
        // Only the string alternative is left here, so std::get cannot throw. A fourth type in
        // Member would need its own branch before this one.
        auto text = std::get<std::string AppSettings::*>(member);
        if (!value.is_string())
            return fail(commands::describe_mismatch(value, "a string"));
        record.*text = value.get<std::string>();
    }
    return {};
}

// The stored form of a flag. Focus silence depends on exactly this "1", since its readers compare
// the text itself.
std::string bool_text(bool value) { return value ? "1" : "0"; }

// Negative numbers become zero: -5 is stored as "0", while 120 is stored as "120".
std::string non_negative_text(std::int64_t value) { return std::to_string(std::max<std::int64_t>(value, 0)); }

} // namespace

nlohmann::json to_json(AppSettings const& record)
{
    auto object = nlohmann::json::object();
    for (auto const& field : FIELDS)
        std::visit([&](auto member) { object[std::string(field.name)] = record.*member; }, field.member);
    return object;
}

Result<AppSettings> decode_app_settings(nlohmann::json const& value, std::optional<commands::ObjectKeys> const& keys)
{
    // The decoder gets what is particular to this record: its name, its field table and the
    // function that stores one value.
    return records::decode<AppSettings>(value, keys, RECORD_NAME, FIELDS, assign);
}

Result<AppSettings> get_app_settings(DbState& state)
{
    // Held until the return, so no other user of this lock can change a setting between two reads.
    // A failed lock is returned as an error, not hidden behind default values.
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& db = guard.connection();
    AppSettings record;
    // These readers take no fallback from here; what an unset value means is decided inside them.
    record.grace_seconds = grace_seconds(db);
    record.reset_interval_seconds = reset_interval_seconds(db);
    record.idle_ask_minutes = idle_ask_minutes(db);
    record.heat_map_enabled = heat_map_enabled(db);
    // Only the exact text "1" turns focus silence on; get_bool_key would also accept "true".
    record.focus_silence = get_str(db, "focus_silence", "1") == "1";
    // The fallbacks from here on match the initial values in AppSettings. Change both together, or
    // an unset key will read differently from a default-built record.
    record.first_name = get_str(db, "first_name", "");
    record.last_name = get_str(db, "last_name", "");
    record.market_vertical = get_str(db, "market_vertical", "");
    record.dark_mode = get_bool_key(db, "dark_mode", false);
    record.date_format = get_str(db, "date_format", "system");
    record.default_search_engine = get_str(db, "default_search_engine", "google");
    record.default_homepage = get_str(db, "default_homepage", DEFAULT_HOMEPAGE);
    record.crash_reports_enabled = get_bool_key(db, "crash_reports_enabled", true);
    record.download_dir = get_str(db, "download_dir", "");
    record.download_ask = get_bool_key(db, "download_ask", false);
    // The alerts code reads the same key with the same fallback, so the two have to change
    // together.
    record.notifications_mode = get_str(db, "notifications_mode", "both");
    record.password_manager_enabled = get_bool_key(db, "password_manager_enabled", true);
    record.day_capacity_hours = get_i64(db, "day_capacity_hours", 6);
    record.workspace_open_mode = workspace_open_mode(db);
    record.sub_open_mode = sub_open_mode(db);
    return record;
}

Result<void> set_app_settings(DbState& state, AppSettings const& record)
{
    // Below zero the numbers are stored as 0, as they always were; above what they can mean they are refused.
    auto at_most = [](std::string_view label, std::int64_t value, std::int64_t most) -> Result<void> {
        // The limit itself passes: with a limit of 24, 24 is accepted and 25 is refused. Negative
        // values pass too and become zero when written.
        if (value <= most)
            return {};
        return fail(fmt::format("{} must be at most {}", label, most));
    };
    // The checks come before the lock, so a refused record waits for nothing and writes nothing,
    // and the first failure is the one reported. The idle minutes and the two open modes are not
    // checked here because the writes below force them into their allowed values.
    TV_TRY_VOID(at_most("Grace period", record.grace_seconds, 86'400));
    TV_TRY_VOID(at_most("Reset interval", record.reset_interval_seconds, 86'400));
    TV_TRY_VOID(at_most("Day capacity", record.day_capacity_hours, 24));
    TV_TRY_VOID(bounds::fits("First name", record.first_name, 100));
    TV_TRY_VOID(bounds::fits("Last name", record.last_name, 100));
    TV_TRY_VOID(bounds::fits("Market", record.market_vertical, 100));
    TV_TRY_VOID(bounds::fits("Date format", record.date_format, 32));
    TV_TRY_VOID(bounds::fits("Search engine", record.default_search_engine, 64));
    TV_TRY_VOID(bounds::fits("Home page", record.default_homepage, 8192));
    TV_TRY_VOID(bounds::fits("Download folder", record.download_dir, 4096));
    TV_TRY_VOID(bounds::fits("Notifications", record.notifications_mode, 32));
    // Declared before the transaction, so it is destroyed after it: an unfinished transaction ends
    // while the connection is still locked.
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& db = guard.connection();
    // One transaction: a failure or a kill part way leaves the previous settings whole.
    auto transaction = TV_TRY(sql::Transaction::begin(db));
    TV_TRY_VOID(put_setting(db, "grace_seconds", non_negative_text(record.grace_seconds)));
    TV_TRY_VOID(put_setting(db, "reset_interval_seconds", non_negative_text(record.reset_interval_seconds)));
    // Forced into range at both ends rather than refused: 500 is stored as 240 and -1 as 0.
    TV_TRY_VOID(put_setting(db, "idle_ask_minutes", std::to_string(std::clamp<std::int64_t>(record.idle_ask_minutes, 0, 240))));
    TV_TRY_VOID(put_setting(db, "heat_map_enabled", bool_text(record.heat_map_enabled)));
    TV_TRY_VOID(put_setting(db, "focus_silence", bool_text(record.focus_silence)));
    TV_TRY_VOID(put_setting(db, "first_name", record.first_name));
    TV_TRY_VOID(put_setting(db, "last_name", record.last_name));
    TV_TRY_VOID(put_setting(db, "market_vertical", record.market_vertical));
    TV_TRY_VOID(put_setting(db, "dark_mode", bool_text(record.dark_mode)));
    TV_TRY_VOID(put_setting(db, "date_format", record.date_format));
    TV_TRY_VOID(put_setting(db, "default_search_engine", record.default_search_engine));
    TV_TRY_VOID(put_setting(db, "default_homepage", record.default_homepage));
    TV_TRY_VOID(put_setting(db, "crash_reports_enabled", bool_text(record.crash_reports_enabled)));

    // A new download folder makes the remembered folder of the last download meaningless; a change
    // in surrounding white space alone keeps it.
    auto stored_dir = std::string(text::trim(get_str(db, "download_dir", "")));
    // Trimmed like the stored value, so "/data/in" and " /data/in " compare equal and the
    // remembered folder stays.
    auto new_dir = std::string(text::trim(record.download_dir));
    if (stored_dir != new_dir)
        TV_TRY_VOID(put_setting(db, "download_last_dir", ""));
    // Has to follow the comparison, which reads the old value from this same key. The trimmed text
    // is what gets stored, so surrounding white space does not come back on the next read.
    TV_TRY_VOID(put_setting(db, "download_dir", new_dir));

    TV_TRY_VOID(put_setting(db, "download_ask", bool_text(record.download_ask)));
    TV_TRY_VOID(put_setting(db, "notifications_mode", record.notifications_mode));
    TV_TRY_VOID(put_setting(db, "password_manager_enabled", bool_text(record.password_manager_enabled)));
    TV_TRY_VOID(put_setting(db, "day_capacity_hours", non_negative_text(record.day_capacity_hours)));
    // Only two words can reach the store for each open mode. Here anything but "single" becomes
    // "concurrent", and below anything but "same_window" does, so an unknown word is replaced
    // without an error.
    TV_TRY_VOID(put_setting(db, "workspace_open_mode", record.workspace_open_mode == "single" ? "single" : "concurrent"));
    TV_TRY_VOID(put_setting(db, "sub_open_mode", record.sub_open_mode == "same_window" ? "same_window" : "concurrent"));
    // The writes take effect only with this commit, so its result is the result of the whole save.
    return transaction.commit();
}

void register_app_settings_commands(commands::Registry& registry)
{
    registry.add("get_app_settings", [](commands::Call& call) -> Result<nlohmann::json> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        // A lock error ends the command here, so the front end never gets a half-filled record.
        auto record = TV_TRY(get_app_settings(*state));
        return to_json(record);
    });
    registry.add("set_app_settings", [](commands::Call& call) -> Result<nlohmann::json> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto value = call.args().find("settings");
        // An absent argument and one of the wrong shape get different messages; only the second
        // carries the decoder's own error.
        if (value == call.args().end())
            return fail(call.missing_message("settings"));
        // A parsed object keeps one value per key, so a repeated key shows only in the raw
        // argument text. Without that text the decoder gets no key list.
        auto keys = call.args_text().empty() ? std::nullopt : commands::object_keys(call.args_text(), "settings");
        auto record = decode_app_settings(*value, keys);
        // Tested by hand instead of with TV_TRY, so that the decoder's error can be wrapped with
        // the argument's name.
        if (!record)
            return fail(call.shape_message("settings", record.error()));
        TV_TRY_VOID(set_app_settings(*state, *record));
        // Success returns no data. Values may have been clamped, trimmed or replaced on the way,
        // so a caller that wants the stored ones has to read them again.
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::settings
