#include "core/debug_commands.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core_fixture.h"

namespace tovelin {
namespace {

class AccountPrefs : public testing::CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        settings::register_commands(app->commands());
        debug::register_commands(app->commands());
    }
    std::int64_t updated_at(char const* key)
    {
        return db().query_i64("SELECT updated_at FROM account_prefs WHERE key = ?1", key)->value_or(-1);
    }
};

TEST_F(AccountPrefs, SetGetAndClear)
{
    EXPECT_EQ(call("account_pref_get", { { "key", "home_sort" } }).value, nullptr);

    auto set = call("account_pref_set", { { "key", "home_sort" }, { "value", "" } });
    ASSERT_TRUE(set.ok) << set.value;
    EXPECT_EQ(call("account_pref_get", { { "key", "home_sort" } }).value, "");
    auto seconds = updated_at("home_sort");
    EXPECT_GT(seconds, 1'600'000'000);
    EXPECT_LT(seconds, 100'000'000'000); // seconds, not milliseconds

    ASSERT_TRUE(call("account_pref_set", { { "key", "home_sort" }, { "value", nullptr } }).ok);
    EXPECT_EQ(call("account_pref_get", { { "key", "home_sort" } }).value, nullptr);
    ASSERT_TRUE(call("account_pref_set", { { "key", "never_there" } }).ok);

    // Every successful set announces itself once, clears included.
    EXPECT_EQ(events_named("account-prefs-changed").size(), 3u);
    for (auto const& event : events_named("account-prefs-changed")) {
        EXPECT_EQ(event.target, "*");
        EXPECT_EQ(event.payload, "null");
    }
}

TEST_F(AccountPrefs, ArgumentErrorsChangeNothing)
{
    auto missing = call("account_pref_set", { { "value", "x" } });
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "invalid args `key` for command `account_pref_set`: command account_pref_set missing required key key");
    auto wrong = call("account_pref_set", { { "key", "k" }, { "value", 5 } });
    EXPECT_FALSE(wrong.ok);
    EXPECT_TRUE(wrong.value.get<std::string>().starts_with("invalid args `value` for command `account_pref_set`: ")) << wrong.value;
    EXPECT_EQ(db().query_i64("SELECT count(*) FROM account_prefs")->value_or(-1), 0);
    EXPECT_TRUE(events_named("account-prefs-changed").empty());
}

TEST_F(AccountPrefs, DatabaseErrorIsAnsweredWithoutEvent)
{
    ASSERT_TRUE(db().exec("DROP TABLE account_prefs"));
    auto set = call("account_pref_set", { { "key", "k" }, { "value", "v" } });
    EXPECT_FALSE(set.ok);
    EXPECT_NE(set.value.get<std::string>().find("no such table"), std::string::npos);
    EXPECT_EQ(call("account_pref_get", { { "key", "k" } }).value, nullptr);
    EXPECT_TRUE(events_named("account-prefs-changed").empty());
}

TEST_F(AccountPrefs, PoisonedLockAnswersTheMessage)
{
    try {
        auto guard = app->state<DbState>().db.lock_or_error();
        throw std::runtime_error("fails while holding");
    } catch (std::runtime_error const&) {
    }
    auto got = call("account_pref_get", { { "key", "k" } });
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, "poisoned lock: another task failed inside");
}

TEST_F(AccountPrefs, DebugCommandsRoundTrip)
{
    debug::testing::reset();
    ASSERT_TRUE(call("debug_note", { { "line", std::string(450, 'n') } }).ok);
    auto dump = call("debug_dump").value.get<std::string>();
    EXPECT_NE(dump.find("UI: " + std::string(400, 'n')), std::string::npos);
    EXPECT_EQ(dump.find(std::string(401, 'n')), std::string::npos);
    EXPECT_EQ(call("debug_log_path").value, "");
    EXPECT_EQ(call("debug_dump_previous").value, nullptr);
    auto missing = call("debug_note", nlohmann::json::object());
    EXPECT_EQ(missing.value, "invalid args `line` for command `debug_note`: command debug_note missing required key line");
}

} // namespace
} // namespace tovelin
