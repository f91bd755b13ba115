/*
 * Checks how settings are stored and read over two tables: app_settings for the device's own
 * values and account_prefs for the roamed copies, whose keys carry a "set." prefix. Tests start
 * from a new in-memory database with the schema's tables, and helpers plant rows by plain SQL, so
 * the readers are tested apart from put_setting. The order is parsing, which table wins, then
 * writing and its error. The last group runs roam_seed, which fills account_prefs from device and
 * billing rows.
 */
#include "core/db_open.h"
#include "core/debug_log.h"
#include "core/settings_store.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = sql::Connection::open_memory();
        ASSERT_TRUE(opened);
        db = std::move(*opened);
        ASSERT_TRUE(init_all_tables(Schema {}, db));
    }
    void device(std::string_view key, std::string_view value)
    {
        ASSERT_TRUE(db.execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)", key, value));
    }
    void mirror(std::string_view key, std::string_view value)
    {
        ASSERT_TRUE(db.execute("INSERT OR REPLACE INTO account_prefs (key, value) VALUES (?1, ?2)", fmt::format("set.{}", key), value));
    }
    sql::Connection db;
};

TEST_F(SettingsStore, BooleanTextRule)
{
    // Besides 0 and the word false in differing letter case, a stored text counts as true, even
    // the empty one, "no" and "off".
    struct Case {
        char const* stored;
        bool expected;
    } cases[] = { { "0", false }, { "false", false }, { "FALSE", false }, { "False", false }, { "1", true },
        { "true", true }, { "", true }, { "no", true }, { "off", true }, { "falsey", true } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        device("flag", c.stored);
        // The default passed is the opposite of the expected answer, so a reader that ignores the
        // row and returns its default fails.
        EXPECT_EQ(settings::get_bool_key(db, "flag", !c.expected), c.expected);
    }
    EXPECT_TRUE(settings::get_bool_key(db, "absent", true));
    EXPECT_FALSE(settings::get_bool_key(db, "absent", false));
}

TEST_F(SettingsStore, IntegerParse)
{
    // 99 is the default, so it marks a refused text: the whole text must be a number, with no
    // space or trailing character, and 9223372036854775808, one past INT64_MAX, is refused rather
    // than clamped.
    struct Case {
        char const* stored;
        std::int64_t expected;
    } cases[] = { { "+5", 5 }, { "-7", -7 }, { "0", 0 }, { " 5", 99 }, { "-", 99 }, { "5.0", 99 }, { "", 99 },
        { "9223372036854775807", INT64_MAX }, { "-9223372036854775808", INT64_MIN }, { "9223372036854775808", 99 }, { "5x", 99 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        device("number", c.stored);
        EXPECT_EQ(settings::get_i64(db, "number", 99), c.expected);
    }
}

TEST_F(SettingsStore, TypedReadersUseTheDeviceRowWithTheirDefaults)
{
    // No row is stored yet, so these are the built-in defaults; they must be read before the
    // writes below.
    EXPECT_EQ(settings::grace_seconds(db), 10);
    EXPECT_EQ(settings::reset_interval_seconds(db), 120);
    EXPECT_EQ(settings::idle_ask_minutes(db), 10);
    EXPECT_EQ(settings::workspace_open_mode(db), "concurrent");
    EXPECT_EQ(settings::sub_open_mode(db), "concurrent");
    EXPECT_TRUE(settings::heat_map_enabled(db));

    // Numbers are held to 0 to 240 (500 gives 240, -3 gives 0), while a text that is no number
    // gives the default 10.
    struct Case {
        char const* stored;
        std::int64_t expected;
    } idle[] = { { "500", 240 }, { "-3", 0 }, { "abc", 10 }, { "45", 45 } };
    for (auto const& c : idle) {
        SCOPED_TRACE(c.stored);
        device("idle_ask_minutes", c.stored);
        EXPECT_EQ(settings::idle_ask_minutes(db), c.expected);
    }

    // grace_seconds() takes the device's -5 unclamped though a roamed 30 exists; get_i64 on the
    // same key prefers the roamed row.
    device("grace_seconds", "-5");
    mirror("grace_seconds", "30");
    EXPECT_EQ(settings::grace_seconds(db), -5);
    EXPECT_EQ(settings::get_i64(db, "grace_seconds", 0), 30);

    // Mode names match by exact case: "Single" is unknown and gives the default.
    device("workspace_open_mode", "Single");
    EXPECT_EQ(settings::workspace_open_mode(db), "concurrent");
    device("workspace_open_mode", "single");
    EXPECT_EQ(settings::workspace_open_mode(db), "single");
    device("sub_open_mode", "same_window");
    EXPECT_EQ(settings::sub_open_mode(db), "same_window");
    device("heat_map_enabled", "0");
    EXPECT_FALSE(settings::heat_map_enabled(db));
}

TEST_F(SettingsStore, RoamedCopyWinsForRoamingKeysOnly)
{
    // An empty roamed text is still a value and hides the device's; the device row shows through
    // once the roamed row is gone.
    device("first_name", "Device");
    mirror("first_name", "");
    EXPECT_EQ(settings::get_str(db, "first_name", "x"), "");
    ASSERT_TRUE(db.execute("DELETE FROM account_prefs WHERE key = 'set.first_name'"));
    EXPECT_EQ(settings::get_str(db, "first_name", "x"), "Device");

    device("download_dir", "/device");
    mirror("download_dir", "/roamed");
    EXPECT_EQ(settings::get_str(db, "download_dir", ""), "/device");
    EXPECT_EQ(settings::get_str(db, "never_set", "fallback"), "fallback");
}

TEST_F(SettingsStore, PutSettingMirrorsRoamingKeysInMilliseconds)
{
    ASSERT_TRUE(settings::put_setting(db, "grace_seconds", "7"));
    auto statement = db.prepare("SELECT value, updated_at FROM account_prefs WHERE key = 'set.grace_seconds'");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->step().value_or(false));
    EXPECT_EQ(statement->column_text(0), "7");
    // Milliseconds since 1970 passed this bound in 2001; a time in seconds would be about a
    // thousand times too small.
    EXPECT_GT(statement->column_i64(1), 1'000'000'000'000);
    // This reader uses the device row, so it shows that put_setting wrote app_settings as well as
    // the mirror.
    EXPECT_EQ(settings::grace_seconds(db), 7);

    ASSERT_TRUE(settings::put_setting(db, "download_dir", "/x"));
    EXPECT_EQ(db.query_i64("SELECT count(*) FROM account_prefs WHERE key = 'set.download_dir'")->value_or(-1), 0);
    EXPECT_EQ(settings::get_str(db, "download_dir", ""), "/x");
}

TEST_F(SettingsStore, PutSettingReportsTheDatabaseError)
{
    ASSERT_TRUE(db.exec("DROP TABLE app_settings"));
    auto result = settings::put_setting(db, "grace_seconds", "7");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("no such table"), std::string::npos);
}

class RoamSeed : public SettingsStore {
protected:
    void billing(std::initializer_list<char const*> currencies)
    {
        ASSERT_TRUE(db.exec("CREATE TABLE IF NOT EXISTS billing_settings (workspace_id TEXT, currency TEXT)"));
        for (auto const* currency : currencies)
            ASSERT_TRUE(db.execute("INSERT INTO billing_settings (workspace_id, currency) VALUES ('w', ?1)", currency));
    }
    // nullopt means no roamed row; an empty string means a row that holds an empty value.
    std::optional<std::string> roamed(char const* key) { return settings::roam_get(db, key); }
};

TEST_F(RoamSeed, PublishesDeviceValuesWithoutOverwritingRoamedCopies)
{
    device("last_name", "");
    device("first_name", "Local");
    mirror("first_name", "Roamed");
    settings::roam_seed(db);
    EXPECT_EQ(roamed("last_name"), "");
    EXPECT_EQ(roamed("first_name"), "Roamed");
    EXPECT_EQ(roamed("market_vertical"), std::nullopt);
    EXPECT_EQ(settings::get_str(db, "first_name", ""), "Roamed");
}

TEST_F(RoamSeed, DefaultCurrencyFollowsBillingPractice)
{
    // Billing rows outvote the device: two EUR beat one GBP, a tie goes to the first by name, and
    // blanks have no vote. The device value serves when billing is empty, and a difference in case
    // alone is logged.
    struct Case {
        char const* name;
        std::optional<std::string> device_value;
        std::initializer_list<char const*> currencies;
        std::optional<std::string> seeded;
        bool logs;
    } cases[] = {
        { "majority", std::nullopt, { "EUR", "EUR", "GBP" }, "EUR", false },
        { "tie by name", std::nullopt, { "USD", "EUR" }, "EUR", false },
        { "blanks ignored", std::nullopt, { " ", "", "USD" }, "USD", false },
        { "device only", "CHF", {}, "CHF", false },
        { "same", "GBP", { "GBP" }, "GBP", false },
        { "case differs", "gbp", { "GBP" }, "GBP", true },
        { "nothing", std::nullopt, {}, std::nullopt, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new database: roam_seed keeps a roamed copy it finds, so the first
        // case's EUR would stay for the rest.
        SetUp();
        if (c.device_value)
            device("default_currency", *c.device_value);
        billing(c.currencies);
        debug::testing::reset();
        settings::roam_seed(db);
        EXPECT_EQ(roamed("default_currency"), c.seeded);
        if (c.seeded) {
            EXPECT_EQ(settings::get_str(db, "default_currency", ""), *c.seeded);
        }
        auto dump = debug::debug_dump();
        EXPECT_EQ(dump.find("ROAM-SET default_currency: seeding GBP (billing practice) over gbp (local)") != std::string::npos, c.logs);
    }
}

TEST_F(RoamSeed, EmptyDatabaseSeedsAndLogsNothing)
{
    debug::testing::reset();
    settings::roam_seed(db);
    EXPECT_EQ(db.query_i64("SELECT count(*) FROM account_prefs")->value_or(-1), 0);
    EXPECT_EQ(debug::debug_dump().find("ROAM-SET"), std::string::npos);
}

} // namespace
} // namespace tovelin
