/*
 * Sends get_app_settings and set_app_settings through the same path as a page would: the shell
 * passes the invocation to the command dispatcher, which works on an in-memory database. Results
 * are checked twice over, in the JSON answer and in the stored rows, since the text in a row can
 * differ from the value that was sent. The tests cover defaults, normalising, refusal of malformed
 * records, rollback of a failed save and a poisoned database lock. The tables must exist and the
 * state be registered before a command is called, which SetUp takes care of.
 */
#include "core/app.h"
#include "core/app_settings.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/settings_store.h"
#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>

namespace tovelin::settings {
namespace {

using namespace std::chrono_literals;

// A complete record as the settings dialog sends it.
nlohmann::json full_record()
{
    // Each of the twenty values differs from the default, so a field lost on saving or reading
    // would show up as its default in the comparison.
    return nlohmann::json::parse(R"({
        "graceSeconds": 15, "resetIntervalSeconds": 90, "idleAskMinutes": 20, "heatMapEnabled": false,
        "focusSilence": false, "firstName": "Ann", "lastName": "Lee", "marketVertical": "design",
        "darkMode": true, "dateFormat": "YYYY-MM-DD", "defaultSearchEngine": "ecosia",
        "defaultHomepage": "https://start.test/", "crashReportsEnabled": false, "downloadDir": "/home/ann/dl",
        "downloadAsk": true, "notificationsMode": "visual", "passwordManagerEnabled": false,
        "dayCapacityHours": 7, "workspaceOpenMode": "single", "subOpenMode": "same_window"})");
}

// The members are built in the order they are declared and destroyed in reverse. The folder and
// the shell must stay ahead of app, which is constructed from them, and objects must come after
// app.
class AppSettingsCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection);
        // The tables are made while the connection is still held here, because the next step moves
        // it into DbState and leaves this variable without it.
        ASSERT_TRUE(init_all_tables(app.schema(), *connection));
        app.states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(app);
        tovelin::testing::add_tabs_and_workspaces(app);
        register_app_settings_commands(app.commands());
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(app, std::move(invocation)); });
    }

    std::pair<bool, std::string> call(std::string const& command, std::string const& args)
    {
        // Stays empty until the command answers, which is how the loop below knows when to stop.
        // After ten seconds without an answer the expectation fails and the caller gets a false
        // result with the text "no answer".
        std::optional<std::pair<bool, std::string>> answer;
        shell.invoke("main", command, args, [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
        EXPECT_TRUE(shell.run_until([&] { return answer.has_value(); }, 10s));
        return answer.value_or(std::pair { false, std::string("no answer") });
    }

    // Wraps whatever it gets under the key "settings", so it takes an array as well as an object.
    std::pair<bool, std::string> save(nlohmann::json const& record) { return call("set_app_settings", nlohmann::json { { "settings", record } }.dump()); }

    // Reads the stored text past the commands. A missing row and a failed query both come back
    // empty. The lock is held only until the function returns, so a command can take it
    // afterwards.
    std::optional<std::string> row(std::string_view key)
    {
        auto guard = app.state<DbState>().db.lock_or_error();
        auto value = guard->connection().query_text("SELECT value FROM app_settings WHERE key = ?1", key);
        return value ? *value : std::nullopt;
    }

    // Plants a value directly, including ones that the commands themselves would not write.
    void put(std::string_view key, std::string_view value)
    {
        auto guard = app.state<DbState>().db.lock_or_error();
        ASSERT_TRUE(put_setting(guard->connection(), key, value));
    }

    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app { shell, dir.path() };
    ::tovelin::testing::WithStartupObjects objects { app };
};

TEST_F(AppSettingsCommands, AFreshDatabaseAnswersTheDefaults)
{
    auto [ok, text] = call("get_app_settings", "{}");
    ASSERT_TRUE(ok) << text;
    // Compares parsed JSON rather than text, so the order of the keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(R"({
        "graceSeconds": 10, "resetIntervalSeconds": 120, "idleAskMinutes": 10, "heatMapEnabled": true,
        "focusSilence": true, "firstName": "", "lastName": "", "marketVertical": "", "darkMode": false,
        "dateFormat": "system", "defaultSearchEngine": "google", "defaultHomepage": "https://www.google.com/",
        "crashReportsEnabled": true, "downloadDir": "", "downloadAsk": false, "notificationsMode": "both",
        "passwordManagerEnabled": true, "dayCapacityHours": 6, "workspaceOpenMode": "concurrent",
        "subOpenMode": "concurrent"})"));
}

TEST_F(AppSettingsCommands, ASavedRecordReadsBackAsSent)
{
    ASSERT_TRUE(save(full_record()).first);
    auto [ok, text] = call("get_app_settings", "{}");
    ASSERT_TRUE(ok);
    EXPECT_EQ(nlohmann::json::parse(text), full_record());
    // Booleans are stored as the texts "1" and "0", not as "true" and "false".
    EXPECT_EQ(row("dark_mode"), "1");
    EXPECT_EQ(row("heat_map_enabled"), "0");
}

TEST_F(AppSettingsCommands, SavingNormalisesNumbersAndOpenModes)
{
    struct Case {
        char const* field;
        nlohmann::json value;
        char const* key;
        char const* stored;
    };
    // Numbers are brought into range instead of refused: 500 idle minutes become 240 and -3 become
    // 0. Open modes are matched exactly, so "SINGLE" and "same-window" fall back to "concurrent".
    // The first name keeps its spaces, unlike the download folder in a later test.
    Case const cases[] = {
        { "graceSeconds", -5, "grace_seconds", "0" },
        { "resetIntervalSeconds", -1, "reset_interval_seconds", "0" },
        { "idleAskMinutes", 500, "idle_ask_minutes", "240" },
        { "idleAskMinutes", -3, "idle_ask_minutes", "0" },
        { "dayCapacityHours", -1, "day_capacity_hours", "0" },
        { "workspaceOpenMode", "SINGLE", "workspace_open_mode", "concurrent" },
        { "workspaceOpenMode", "single", "workspace_open_mode", "single" },
        { "subOpenMode", "same_window", "sub_open_mode", "same_window" },
        { "subOpenMode", "same-window", "sub_open_mode", "concurrent" },
        { "firstName", "  Ann ", "first_name", "  Ann " },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(std::string(test_case.field) + "=" + test_case.value.dump());
        // Starts again from the full record for each row, so one field alone departs from it.
        auto record = full_record();
        record[test_case.field] = test_case.value;
        auto [ok, text] = save(record);
        ASSERT_TRUE(ok) << text;
        EXPECT_EQ(row(test_case.key), test_case.stored);
    }
}

TEST_F(AppSettingsCommands, IdleMinutesAndDownloadAskMayBeLeftOut)
{
    // The full record holds 20 and true for these two fields. The stored 10 and 0 are therefore
    // the defaults and not leftovers.
    auto record = full_record();
    record.erase("idleAskMinutes");
    record.erase("downloadAsk");
    ASSERT_TRUE(save(record).first);
    EXPECT_EQ(row("idle_ask_minutes"), "10");
    EXPECT_EQ(row("download_ask"), "0");
}

TEST_F(AppSettingsCommands, MalformedRecordsAreRefusedAndWriteNothing)
{
    auto without_first_name = full_record();
    without_first_name.erase("firstName");
    auto wrong_type = full_record();
    wrong_type["graceSeconds"] = "10";
    auto endless_grace = full_record();
    // This number still fits into a signed 64-bit integer, so it is read without a type error and
    // is then refused by the limit of 86400.
    endless_grace["graceSeconds"] = 9'000'000'000'000'000'000;
    auto long_name = full_record();
    // One character more than the 100 allowed.
    long_name["lastName"] = std::string(101, 'L');

    std::string const prefix = "invalid args `settings` for command `set_app_settings`: ";
    struct Case {
        std::string name;
        std::string args;
        std::string error;
    };
    // Built as text, because a JSON object in memory cannot hold the same key twice. substr(1)
    // drops the opening brace of the full record so that its fields follow on from the repeated
    // ones.
    std::string const duplicated = R"({"settings":{"graceSeconds":1,"graceSeconds":2,)" + full_record().dump().substr(1) + "}";
    // The last two rows carry no prefix: their records are read without error and fail a later
    // check of the values.
    std::vector<Case> const cases = {
        { "no settings", "{}", "invalid args `settings` for command `set_app_settings`: command set_app_settings missing required key settings" },
        { "missing field", nlohmann::json { { "settings", without_first_name } }.dump(), prefix + "missing field `firstName`" },
        { "duplicate key", duplicated, prefix + "duplicate field `graceSeconds`" },
        { "short array", nlohmann::json { { "settings", nlohmann::json::array({ 1, 2 }) } }.dump(),
          prefix + "invalid length 2, expected struct AppSettings with 20 elements" },
        { "text", R"({"settings":"x"})", prefix + "invalid type: string \"x\", expected struct AppSettings" },
        { "null", R"({"settings":null})", prefix + "invalid type: null, expected struct AppSettings" },
        { "wrong field type", nlohmann::json { { "settings", wrong_type } }.dump(), prefix + "invalid type: string \"10\", expected i64" },
        { "a number beyond its meaning", nlohmann::json { { "settings", endless_grace } }.dump(), "Grace period must be at most 86400" },
        { "a text beyond its length", nlohmann::json { { "settings", long_name } }.dump(), "Last name is longer than 100 characters" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        auto [ok, text] = call("set_app_settings", test_case.args);
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, test_case.error);
        // No save in this test succeeds, so both rows must stay absent through the whole loop.
        // They belong to a field near the start of the record and one further on, so a partial
        // write would be noticed.
        EXPECT_FALSE(row("grace_seconds").has_value());
        EXPECT_FALSE(row("last_name").has_value());
    }
}

TEST_F(AppSettingsCommands, AnArrayOfTheTwentyValuesInFieldOrderIsAccepted)
{
    auto record = full_record();
    nlohmann::json array = nlohmann::json::array();
    // An array carries no names, so the position alone decides which field a value belongs to.
    // This list has to follow the field order that the command expects.
    for (auto const* field : { "graceSeconds", "resetIntervalSeconds", "idleAskMinutes", "heatMapEnabled", "focusSilence", "firstName",
                               "lastName", "marketVertical", "darkMode", "dateFormat", "defaultSearchEngine", "defaultHomepage",
                               "crashReportsEnabled", "downloadDir", "downloadAsk", "notificationsMode", "passwordManagerEnabled",
                               "dayCapacityHours", "workspaceOpenMode", "subOpenMode" })
        array.push_back(record[field]);
    ASSERT_TRUE(save(array).first);
    EXPECT_EQ(nlohmann::json::parse(call("get_app_settings", "{}").second), record);

    // A value too many is refused instead of ignored, with another message than the one for an
    // array that is too short.
    array.push_back(1);
    auto [ok, text] = save(array);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "invalid args `settings` for command `set_app_settings`: invalid length 21, expected fewer elements in array");
}

TEST_F(AppSettingsCommands, FocusSilenceIsOnOnlyForTheTextOne)
{
    // Planted directly, since a save writes "1" or "0". A reader that took any text other than "0"
    // as on would fail here.
    put("focus_silence", "true");
    EXPECT_FALSE(nlohmann::json::parse(call("get_app_settings", "{}").second)["focusSilence"].get<bool>());
    put("focus_silence", "1");
    EXPECT_TRUE(nlohmann::json::parse(call("get_app_settings", "{}").second)["focusSilence"].get<bool>());
}

TEST_F(AppSettingsCommands, ANewDownloadFolderForgetsTheLastDownloadFolder)
{
    put("download_dir", "/home/ann/dl");
    put("download_last_dir", "/home/ann/dl/reports");

    auto record = full_record();
    // Spaces and the tab around the path are trimmed before it is compared and stored. It is then
    // the same folder as before, and the last used folder is kept.
    record["downloadDir"] = "  /home/ann/dl \t";
    ASSERT_TRUE(save(record).first);
    EXPECT_EQ(row("download_last_dir"), "/home/ann/dl/reports");
    EXPECT_EQ(row("download_dir"), "/home/ann/dl");

    record["downloadDir"] = "/home/ann/other";
    ASSERT_TRUE(save(record).first);
    // The last folder is emptied but its row stays, so the stored value is an empty text and not a
    // missing one.
    EXPECT_EQ(row("download_last_dir"), "");
    EXPECT_EQ(row("download_dir"), "/home/ann/other");
}

TEST_F(AppSettingsCommands, ASaveThatFailsPartWayLeavesEveryEarlierSettingAsItWas)
{
    // This first save puts the rows in place, so the second one updates them and sets off the
    // trigger, which does not react to inserts.
    ASSERT_EQ(save(full_record()).first, true);
    auto before = call("get_app_settings", "{}");
    ASSERT_TRUE(before.first);
    {
        // The block ends the hold on the database. The save below takes the same lock and could
        // not get it while this guard lives.
        auto guard = app.state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard->connection().exec("CREATE TRIGGER refuse_mode BEFORE UPDATE ON app_settings WHEN NEW.key = 'notifications_mode' "
                                             "BEGIN SELECT RAISE(ABORT, 'disk refused'); END;"));
    }
    // Each value differs from the first record, so any setting that slipped through the failed
    // save would change the answer compared below.
    auto changed = nlohmann::json::parse(R"({
        "graceSeconds": 40, "resetIntervalSeconds": 10, "idleAskMinutes": 5, "heatMapEnabled": true,
        "focusSilence": true, "firstName": "Bo", "lastName": "Ray", "marketVertical": "law",
        "darkMode": false, "dateFormat": "DD/MM/YYYY", "defaultSearchEngine": "google",
        "defaultHomepage": "https://other.test/", "crashReportsEnabled": true, "downloadDir": "/tmp/elsewhere",
        "downloadAsk": false, "notificationsMode": "sound", "passwordManagerEnabled": true,
        "dayCapacityHours": 3, "workspaceOpenMode": "concurrent", "subOpenMode": "concurrent"})");
    auto refused = save(changed);
    EXPECT_FALSE(refused.first);
    EXPECT_NE(refused.second.find("disk refused"), std::string::npos) << refused.second;
    EXPECT_EQ(call("get_app_settings", "{}"), before);
    auto guard = app.state<DbState>().db.lock_or_error();
    // The first name is also kept in a second table. It must still read "Ann" and not "Bo", so the
    // failed save has to leave both tables untouched.
    EXPECT_EQ(guard->connection().query_text("SELECT value FROM account_prefs WHERE key = 'set.first_name'").value_or(std::nullopt), "Ann");
}

TEST_F(AppSettingsCommands, APoisonedLockIsReportedByBothCommands)
{
    auto& db = app.state<DbState>().db;
    // An exception that leaves the block while the guard is held marks the lock as poisoned. The
    // guard must therefore be created inside the try block, before the throw.
    try {
        auto guard = db.lock_or_error();
        throw std::runtime_error("fail inside the hold");
    } catch (std::runtime_error const&) {
    }
    ASSERT_TRUE(db.poisoned());
    // Both commands must answer with the error text rather than crash or leave the caller waiting.
    EXPECT_EQ(call("get_app_settings", "{}").second, "poisoned lock: another task failed inside");
    EXPECT_EQ(save(full_record()).second, "poisoned lock: another task failed inside");
}

} // namespace
} // namespace tovelin::settings
