/*
 * Settings are kept in two tables: app_settings holds this device's row, and account_prefs holds
 * the roamed copy under "set." plus the key. put_setting writes both for a roaming key, and the
 * generic readers prefer the roamed copy before they use their fallback. roam_seed fills in roamed
 * copies that do not exist yet. The account preference functions work on raw account_prefs keys,
 * and they find and lock the database through the App instead of taking a connection.
 */
#include "core/settings_store.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"

#include <charconv>
#include <chrono>

namespace tovelin::settings {

namespace {

// A failed query and an absent row both answer nullopt, so the readers above this treat either as
// "not set" and use their default.
std::optional<std::string> device_row(sql::Connection& connection, std::string_view key)
{
    auto value = connection.query_text("SELECT value FROM app_settings WHERE key = ?1", key);
    if (!value)
        return std::nullopt;
    return *value;
}

// Finds the text of a setting: the roamed copy of a roaming key first, then the device row.
std::optional<std::string> find_text(sql::Connection& connection, std::string_view key)
{
    if (is_roaming_key(key)) {
        if (auto roamed = roam_get(connection, key))
            return roamed;
    }
    return device_row(connection, key);
}

} // namespace

bool theme_dark(App& app) { return app.state<Theme>().dark(); }

void set_theme_dark(App& app, bool dark) { app.state<Theme>().set_dark(dark); }

bool is_roaming_key(std::string_view key)
{
    for (auto roaming : ROAMING_KEYS) {
        if (roaming == key)
            return true;
    }
    return false;
}

// Writes the device row first, then the roamed copy if the key roams. The two statements open no
// transaction here, so a caller that needs both or neither has to hold one.
Result<void> put_setting(sql::Connection& connection, std::string_view key, std::string_view value)
{
    TV_TRY_VOID(connection.execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                   key, value));
    if (!is_roaming_key(key))
        return {};
    auto millis = static_cast<std::int64_t>(unix_millis_now());
    return connection.execute("INSERT INTO account_prefs (key, value, updated_at) VALUES (?1, ?2, ?3) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                              fmt::format("set.{}", key), value, millis);
}

// A stored empty text counts as set and is returned in place of the fallback.
std::string get_str(sql::Connection& connection, std::string_view key, std::string_view fallback)
{
    auto text = find_text(connection, key);
    return text ? *text : std::string(fallback);
}

// Only "0" and "false" in any letter case are false. Everything else is true, including "", "no"
// and "00".
bool parse_bool_text(std::string_view text)
{
    if (text == "0")
        return false;
    if (text.size() == 5) {
        static constexpr std::string_view FALSE_WORD = "false";
        bool is_false = true;
        for (std::size_t i = 0; i < 5; ++i) {
            char c = text[i];
            // Folds ASCII letters by arithmetic, independent of the locale: 'F' - 'A' + 'a' is
            // 'f'.
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            is_false = is_false && c == FALSE_WORD[i];
        }
        if (is_false)
            return false;
    }
    return true;
}

// Accepts one optional sign followed by decimal digits and nothing else: "+5" gives 5, while "",
// "-", " 7" and "1.5" give nullopt. The sign is taken off by hand because std::from_chars refuses
// a leading plus.
std::optional<std::int64_t> parse_i64(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Parse with the sign attached so the most negative value stays in range.
    std::string signed_text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    // Overflow lands here: "9223372036854775808" is one above the largest value and gives nullopt,
    // while the same digits with a minus sign parse.
    if (error != std::errc() || end != signed_text.data() + signed_text.size())
        return std::nullopt;
    return value;
}

bool get_bool_key(sql::Connection& connection, std::string_view key, bool fallback)
{
    auto text = find_text(connection, key);
    return text ? parse_bool_text(*text) : fallback;
}

// Absent text becomes "", which parse_i64 refuses, so a missing setting and an unreadable one such
// as "12px" both give the fallback.
std::int64_t get_i64(sql::Connection& connection, std::string_view key, std::int64_t fallback)
{
    return parse_i64(get_str(connection, key, "")).value_or(fallback);
}

// Missing or unreadable text gives 10. A number that parses is returned without a range check, so
// zero and negative values reach the caller.
std::int64_t grace_seconds(sql::Connection& connection)
{
    auto text = device_row(connection, "grace_seconds");
    return text ? parse_i64(*text).value_or(10) : 10;
}

std::int64_t reset_interval_seconds(sql::Connection& connection)
{
    auto text = device_row(connection, "reset_interval_seconds");
    return text ? parse_i64(*text).value_or(120) : 120;
}

std::int64_t idle_ask_minutes(sql::Connection& connection)
{
    auto text = device_row(connection, "idle_ask_minutes");
    auto value = text ? parse_i64(*text).value_or(10) : 10;
    // Keeps the answer within 0 to 240: a stored "-5" gives 0 and "900" gives 240, while "abc" has
    // already become 10.
    return std::clamp<std::int64_t>(value, 0, 240);
}

// Answers one of exactly two words; an unknown or missing text counts as "concurrent".
std::string workspace_open_mode(sql::Connection& connection)
{
    auto text = device_row(connection, "workspace_open_mode");
    return text && *text == "single" ? "single" : "concurrent";
}

std::string sub_open_mode(sql::Connection& connection)
{
    auto text = device_row(connection, "sub_open_mode");
    return text && *text == "same_window" ? "same_window" : "concurrent";
}

bool heat_map_enabled(sql::Connection& connection)
{
    auto text = device_row(connection, "heat_map_enabled");
    return text ? parse_bool_text(*text) : true;
}

// A folder not remembered only opens the default folder next time.
void set_download_last_dir(sql::Connection& connection, std::string_view folder) { (void)put_setting(connection, "download_last_dir", folder); }

std::optional<std::string> roam_get(sql::Connection& connection, std::string_view key)
{
    auto value = connection.query_text("SELECT value FROM account_prefs WHERE key = ?1", fmt::format("set.{}", key));
    if (!value)
        return std::nullopt;
    return *value;
}

// Picks the currency used by the most billing rows, with ties going to the first in sort order:
// three EUR, three USD and one GBP give EUR. Blank entries do not vote, and nullopt means no row
// names a currency.
std::optional<std::string> majority_billing_currency(sql::Connection& connection)
{
    auto value = connection.query_text("SELECT currency FROM billing_settings "
                                       "WHERE currency IS NOT NULL AND trim(currency) <> '' "
                                       "GROUP BY currency ORDER BY count(*) DESC, currency ASC LIMIT 1");
    if (!value)
        return std::nullopt;
    return *value;
}

// Skips keys that already have a roamed copy, so running it again does not overwrite account
// values. A key whose write fails is not counted and is tried again on the next run.
void roam_seed(sql::Connection& connection)
{
    int seeded = 0;
    for (auto key : ROAMING_KEYS) {
        if (roam_get(connection, key))
            continue;
        auto device = device_row(connection, key);
        std::optional<std::string> value = device;
        if (key == "default_currency") {
            auto practice = majority_billing_currency(connection);
            // The currency in use for billing wins over the device row. With "USD" on the device
            // and mostly EUR in billing, EUR is seeded, and put_setting changes the device row to
            // EUR as well. Without a device row the billing currency is taken without the log
            // line.
            if (practice && (!device || *device != *practice)) {
                if (device)
                    debug::logf("ROAM-SET default_currency: seeding {} (billing practice) over {} (local)", *practice, *device);
                value = practice;
            }
        }
        if (!value)
            continue;
        if (put_setting(connection, key, *value))
            ++seeded;
    }
    if (seeded > 0)
        debug::logf("ROAM-SET seeded {} account setting(s) from this device", seeded);
}

// The key is used as given, with no "set." added, so "set.date_format" would read the roamed copy
// of the date_format setting. An absent key is a successful empty answer, not an error.
Result<std::optional<std::string>> account_pref_get(App& app, std::string_view key)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    auto guard = TV_TRY(state->db.lock_or_error());
    auto value = guard->query_text("SELECT value FROM account_prefs WHERE key = ?1", key);
    if (!value)
        return std::optional<std::string> {};
    return *value;
}

// An empty `value` deletes the row. Deleting a key that is not there also succeeds, and the change
// event is still sent.
Result<void> account_pref_set(App& app, std::string_view key, std::optional<std::string> const& value)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        if (value)
            TV_TRY_VOID(guard->execute("INSERT INTO account_prefs (key, value, updated_at) VALUES (?1, ?2, ?3) "
                                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                                       key, *value, app.clock().wall_seconds()));
        else
            TV_TRY_VOID(guard->execute("DELETE FROM account_prefs WHERE key = ?1", key));
    }
    // Sent after the block above has released the database lock, so a listener that reads
    // preferences can take it. A failed write returns before this point and sends nothing.
    app.emit("account-prefs-changed", nullptr);
    return {};
}

void register_commands(commands::Registry& registry)
{
    registry.add("account_pref_get", [](commands::Call& call) -> Result<nlohmann::json> {
        auto key = TV_TRY(call.required<std::string>("key"));
        TV_TRY(call.state<DbState>("state"));
        auto value = TV_TRY(account_pref_get(call.app(), key));
        // JSON null stands for an absent preference; a stored empty text stays a string.
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    });
    registry.add("account_pref_set", [](commands::Call& call) -> Result<nlohmann::json> {
        auto key = TV_TRY(call.required<std::string>("key"));
        auto value = TV_TRY(call.optional<std::string>("value"));
        TV_TRY(call.state<DbState>("state"));
        // An empty `value` reaches account_pref_set as a deletion, so this one command both stores
        // and removes.
        TV_TRY_VOID(account_pref_set(call.app(), key, value));
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::settings
