#include "calendar/calendar.h"
#include "calendar/calendar_task_time.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/menu.h"
#include "core/settings_store.h"
#include "core/watchdog.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "platform/platform.h"
#include "startup/quit_grace.h"
#include "startup/startup.h"
#include "support/temp_dir.h"
#include "vault/db_key.h"
#include "vault/vault.h"
#include "startup/upward.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tovelin::startup {
namespace {

using namespace std::chrono_literals;

// The platform's records, made before start-up so that a test can give the App its own device-key
// store (start-up keeps the records it finds).
void add_platform(App& app) { app.states().manage(std::make_unique<platform::Platform>(), "Platform"); }

// A start-up on the headless shell with a temp data folder and an in-memory device-key store.
class StartupSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        ASSERT_TRUE(shell.create_window(main_window_spec()));
        app = std::make_unique<App>(shell, dir.path(), 4, &clock);
        add_platform(*app);
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        register_all(*app);
    }

    void TearDown() override
    {
        if (app)
            stop_background_work(*app);
        shell.run_until_idle();
        app.reset();
        debug::testing::reset();
    }

    void write_file(std::string const& name, std::string const& content)
    {
        std::ofstream out(dir / name, std::ios::binary);
        out << content;
    }

    // The log lines since the test began, without their time stamps.
    std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines;
        std::istringstream in(debug::debug_dump());
        std::string line;
        std::getline(in, line); // the dump's header
        while (std::getline(in, line))
            lines.push_back(line.size() > 13 ? line.substr(13) : line);
        return lines;
    }

    std::ptrdiff_t log_index(std::string_view prefix)
    {
        auto lines = log_lines();
        auto found = std::ranges::find_if(lines, [&](std::string const& line) { return line.starts_with(prefix); });
        return found == lines.end() ? -1 : found - lines.begin();
    }

    // Moves the App's clock and lets its scheduler run what came due.
    void advance(std::chrono::milliseconds span)
    {
        clock.advance(span);
        ASSERT_TRUE(app->scheduler().wait_idle());
    }

    testing::TempDir dir;
    headless::HeadlessShell shell;
    ManualClock clock; // outlives the App
    std::unique_ptr<App> app;
};

TEST_F(StartupSequence, SignedOutStartRunsEveryStageOnAnInMemoryDatabase)
{
    auto outcome = run_setup(*app);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SetupOutcome::Ready);

    EXPECT_EQ(entered_stages(*app), (std::vector<std::string> { "backup snapshot", "db key (DPAPI)", "plaintext-migration check", "open account DB",
                                                            "open timer journal", "timer journal recover", "vault device-unlock",
                                                            "session-cookie loop" }));
    EXPECT_EQ(app->states().order(),
              (std::vector<std::string> { "Platform", "Progress", "Watchdog", "Alerts", "Theme", "ProfileSentinels", "Updates",
                                          "DbKeyState", "DbState", "SyncSession", "UploadCancels", "PermState", "SyncKick",
                                          "SyncUpward", "RoundSteps", "Sync", "Teams", "WindowLayerCalls", "WorkspaceServices", "Workspaces", "MailTabViews",
                                          "Tabs", "TaskTime", "Housekeeping", "Calendar", "ConnectionWindow", "ExtCal", "MailPageEvents", "Web", "UpdateCheck", "MenuRouting", "Menu",
                                          "VaultUpward", "Vault", "SharingUpward", "Sharing", "CaptureState", "PomodoroState", "TimerManager", "Billing", "Money",
                                          "Contacts", "CopyTabs", "Files", "OpenWorkspaces", "Groups", "TabViews", "TabOps", "TornWindows", "PreserveTorn",
                                          "WindowBooks" }));
    EXPECT_TRUE(watchdog::setup_done(*app));
    EXPECT_TRUE(app->try_state<vault::DbKeyState>()->key_hex.has_value());
    for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("tovelin-") && entry.path().extension() == ".db") << entry.path();

    auto version = log_index("Tovelin 2.1.12 build linux-release-1113-1102");
    auto start = log_index("app start");
    auto platform_line = log_index("platform: linux ");
    auto install = log_index("install: ");
    ASSERT_GE(version, 0);
    EXPECT_LT(version, start);
    EXPECT_LT(start, platform_line);
    EXPECT_LT(platform_line, install);
    EXPECT_TRUE(std::filesystem::exists(dir / "tovelin-debug.log"));
}

TEST_F(StartupSequence, AStartAfterAnEarlierOneSnapshotsTheJournalBeforeOpeningIt)
{
    auto keys = std::make_shared<platform::MemoryDeviceKeyStore>(); // the same device both times
    platform::set_device_key_store(*app, keys);
    ASSERT_TRUE(run_setup(*app));
    ASSERT_TRUE(std::filesystem::exists(dir / "timer-journal.db"));
    stop_background_work(*app);
    shell.run_until_idle();
    app.reset();

    app = std::make_unique<App>(shell, dir.path(), 4, &clock);
    add_platform(*app);
    platform::set_device_key_store(*app, keys);
    auto again = run_setup(*app);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, SetupOutcome::Ready);
    ASSERT_TRUE(std::filesystem::is_directory(dir / "backups"));
    std::vector<std::filesystem::path> snapshots(std::filesystem::directory_iterator(dir / "backups"), {});
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(snapshots[0] / "timer-journal.db"));
    EXPECT_FALSE(std::filesystem::exists(snapshots[0] / "tovelin.db"));
}

TEST_F(StartupSequence, TheSetupInstallsWhatACalendarTaskNeedsIntoItsApp)
{
    ASSERT_TRUE(run_setup(*app));
    // The calendar of this App was made with start-up's task time (windows and timer of this App).
    EXPECT_NE(dynamic_cast<TaskTimeOfApp*>(&calendar::of(*app).task_time()), nullptr);
}

TEST_F(StartupSequence, ARememberedAccountOpensItsDatabaseAndRestoresTheSession)
{
    write_file("last_account.txt", "  acc1\n");
    auto outcome = run_setup(*app);
    ASSERT_TRUE(outcome) << outcome.error();
    auto stages = entered_stages(*app);
    auto open = std::ranges::find(stages, "open account DB");
    ASSERT_NE(open, stages.end());
    ASSERT_NE(open + 1, stages.end());
    EXPECT_EQ(*(open + 1), "restore session");
    EXPECT_TRUE(std::filesystem::exists(dir / "tovelin-acc1.db"));
}

TEST_F(StartupSequence, TheHomeSearchFindsTheLibraryRowsOfAnAccountDatabaseOpenedAtStart)
{
    write_file("last_account.txt", "acc1\n");
    auto outcome = run_setup(*app);
    ASSERT_TRUE(outcome) << outcome.error();
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto seeded = (*guard)->exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme');"
                                     "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                                     "VALUES ('b1', 'local', 'w1', 'https://docs.example/', 'Team docs', 'bar', 0, 1);"
                                     "INSERT INTO stickies (id, workspace_id, name, url) VALUES ('s1', 'w1', 'Docs board', 'https://board/');");
        ASSERT_TRUE(seeded) << seeded.error();
    }
    std::optional<std::pair<bool, std::string>> answer;
    shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
    shell.invoke("main", "home_search", R"({"q":"docs"})", [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
    ASSERT_TRUE(shell.run_until([&] { return answer.has_value(); }, 10s));
    ASSERT_TRUE(answer->first) << answer->second;
    auto found = nlohmann::json::parse(answer->second);
    ASSERT_EQ(found["bookmarks"].size(), 1u);
    EXPECT_EQ(found["bookmarks"][0]["id"], "b1");
    ASSERT_EQ(found["stickies"].size(), 1u);
    EXPECT_EQ(found["stickies"][0]["id"], "s1");
}

TEST_F(StartupSequence, AnAccountDatabaseThatCannotOpenFailsTheSetup)
{
    write_file("last_account.txt", "../elsewhere");
    auto outcome = run_setup(*app);
    EXPECT_FALSE(outcome);
    EXPECT_FALSE(watchdog::setup_done(*app));
    EXPECT_EQ(app->try_state<DbState>(), nullptr);
}

TEST_F(StartupSequence, ALockedKeyShowsTheAlertAndExitsWithThreeBeforeAnyDatabaseOpens)
{
    // A sealed database without its key file: the key must not be replaced, so the data is locked.
    write_file("tovelin-acc1.db", std::string(64, '\x5a'));
    write_file("last_account.txt", "acc1");
    auto outcome = run_setup(*app);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SetupOutcome::Exiting);
    EXPECT_EQ(shell.exit_status(), 3);

    auto alerts = shell.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].spec.title, "Tovelin can't unlock its data");
    EXPECT_EQ(alerts[0].spec.buttons, (std::vector<std::string> { "OK" }));
    EXPECT_NE(alerts[0].spec.text.find("secret store"), std::string::npos);
    EXPECT_EQ(alerts[0].spec.text.find("macOS"), std::string::npos);

    EXPECT_GE(log_index("db: startup stopped - the local data cannot be unlocked on this device (key-missing)"), 0);
    EXPECT_EQ(entered_stages(*app).back(), "db key locked: message shown");
    EXPECT_EQ(app->try_state<DbState>(), nullptr);
    EXPECT_EQ(app->try_state<vault::DbKeyState>(), nullptr);
}

TEST_F(StartupSequence, TheNativeDarkFlagFollowsOnlyABooleanTrue)
{
    ASSERT_TRUE(run_setup(*app));
    struct Case {
        char const* payload;
        bool dark;
    };
    for (auto const& test_case : { Case { "true", true }, Case { "\"true\"", false }, Case { "true", true }, Case { "1", false },
                                   Case { "true", true }, Case { "false", false } }) {
        SCOPED_TRACE(test_case.payload);
        shell.page_emit("main", "theme-changed", test_case.payload);
        EXPECT_EQ(settings::theme_dark(*app), test_case.dark);
        EXPECT_NE(log_lines().back().find(test_case.dark ? "theme-changed -> native dark=true" : "theme-changed -> native dark=false"),
                  std::string::npos);
    }
}

TEST_F(StartupSequence, TheFirstCloseOfTheHomeWindowStartsTheGraceThatExitsWithZero)
{
    ASSERT_TRUE(run_setup(*app));
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_TRUE(shell.has_window("main"));
    EXPECT_GE(log_index("quit: grace - snapshotting sessions, then closing workspace windows"), 0);

    // The workspace windows' closing is queued for the main thread 350 ms into the grace.
    auto posted = shell.posted_tasks();
    advance(349ms);
    EXPECT_EQ(shell.posted_tasks(), posted);
    advance(1ms);
    EXPECT_GT(shell.posted_tasks(), posted);
    // The exit comes 900 ms after that.
    advance(899ms);
    EXPECT_FALSE(shell.exit_status().has_value());
    EXPECT_LT(log_index("quit: grace elapsed - exiting"), 0);
    advance(1ms);
    EXPECT_EQ(shell.run_until_exit(10s), 0);
    EXPECT_GT(log_index("quit: grace elapsed - exiting"), log_index("quit: grace - snapshotting"));
}

TEST_F(StartupSequence, ASecondCloseDuringTheGraceClosesTheHomeWindowAtOnce)
{
    ASSERT_TRUE(run_setup(*app));
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_TRUE(shell.has_window("main"));
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_FALSE(shell.has_window("main"));
    advance(startup::quit::BEFORE_CLOSING_WINDOWS);
    advance(startup::quit::BEFORE_EXIT);
    EXPECT_EQ(shell.run_until_exit(10s), 0);
    EXPECT_GE(log_index("quit: grace elapsed - exiting"), 0);
}

// The grace belongs to the App whose home window was closed: another App in the same process
// still refuses its own first close and starts its own grace.
TEST_F(StartupSequence, AnotherAppsGraceLeavesThisAppsFirstCloseRefused)
{
    ASSERT_TRUE(run_setup(*app));
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_TRUE(startup::quit::quitting(*app));

    headless::HeadlessShell other_shell;
    ManualClock other_clock;
    ASSERT_TRUE(other_shell.create_window(main_window_spec()));
    App other(other_shell, dir.path() / "other", 1, &other_clock);
    other.states().manage(std::make_unique<Progress>(), "Progress");
    startup::quit::attach_main_window_handler(other);
    EXPECT_FALSE(startup::quit::quitting(other));
    ASSERT_TRUE(other_shell.close_window("main"));
    EXPECT_TRUE(other_shell.has_window("main"));
    EXPECT_TRUE(startup::quit::quitting(other));
    other.scheduler().shutdown();
    other_shell.run_until_idle();
}

TEST_F(StartupSequence, AnAppThatGoesAwayDuringTheGraceDropsTheRestOfIt)
{
    ASSERT_TRUE(run_setup(*app));
    ASSERT_TRUE(shell.close_window("main"));
    stop_background_work(*app);
    shell.run_until_idle();
    app.reset();
    clock.advance(startup::quit::BEFORE_CLOSING_WINDOWS + startup::quit::BEFORE_EXIT);
    shell.run_until_idle();
    EXPECT_FALSE(shell.exit_status().has_value());
    EXPECT_LT(log_index("quit: grace elapsed - exiting"), 0);
}

TEST_F(StartupSequence, FocusOfTheHomeWindowKeepsTheFocusRecord)
{
    ASSERT_TRUE(run_setup(*app));
    auto handle = static_cast<std::intptr_t>(shell.native_handle("main"));
    platform::set_focused(*app, 0);
    platform::set_home_window(*app, 0);

    shell.fire_window_event(shell::WindowEvent { shell::WindowEventKind::Focused, "main", {} });
    EXPECT_EQ(platform::focused(*app), handle);
    EXPECT_EQ(platform::home_window(*app), handle);

    shell.fire_window_event(shell::WindowEvent { shell::WindowEventKind::Unfocused, "main", {} });
    EXPECT_EQ(platform::focused(*app), 0);
    EXPECT_EQ(platform::home_window(*app), handle);

    // Another window already holds the record: losing focus leaves it alone.
    shell.fire_window_event(shell::WindowEvent { shell::WindowEventKind::Focused, "main", {} });
    platform::set_focused(*app, handle + 1);
    shell.fire_window_event(shell::WindowEvent { shell::WindowEventKind::Unfocused, "main", {} });
    EXPECT_EQ(platform::focused(*app), handle + 1);
    platform::set_focused(*app, 0);
}

// Home shows no tab, so the History menu's items (and the rest that act on a tab) are not offered
// while it is in front.
TEST_F(StartupSequence, FocusOfTheHomeWindowTakesTheTabItemsOffTheMenu)
{
    ASSERT_TRUE(run_setup(*app));
    ASSERT_TRUE(shell.menu_item("history"));
    shell.fire_window_event(shell::WindowEvent { shell::WindowEventKind::Focused, "main", {} });
    for (auto const* id : { "history", "downloads", "new-tab" })
        EXPECT_FALSE(shell.menu_item(id)->enabled) << id;
    EXPECT_TRUE(shell.menu_item("show-home")->enabled);
    EXPECT_FALSE(shell.activate_menu_item("downloads"));
}

TEST(StartupDataDir, AnExplicitFolderWinsOverTheEnvironment)
{
    auto keep = [](char const* name) -> std::optional<std::string> {
        char const* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto kept_data_dir = keep("TOVELIN_DATA_DIR");
    auto kept_xdg = keep("XDG_DATA_HOME");
    EXPECT_EQ(resolve_data_dir(std::filesystem::path("/tmp/x")), std::filesystem::path("/tmp/x"));
    ::setenv("TOVELIN_DATA_DIR", "/tmp/from-env", 1);
    EXPECT_EQ(resolve_data_dir(std::nullopt), std::filesystem::path("/tmp/from-env"));
    ::unsetenv("TOVELIN_DATA_DIR");
    ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
    EXPECT_EQ(resolve_data_dir(std::nullopt), std::filesystem::path("/tmp/xdg/com.tovelin.app"));
    for (auto const& [name, value] : { std::pair { "TOVELIN_DATA_DIR", kept_data_dir }, std::pair { "XDG_DATA_HOME", kept_xdg } }) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
}

TEST_F(StartupSequence, AnAccountChangeLocksTheVaultOfTheAccountBefore)
{
    auto outcome = run_setup(*app);
    ASSERT_TRUE(outcome) << outcome.error();
    auto& vault = app->state<vault::Vault>();
    ASSERT_TRUE(vault.setup("correct horse battery"));
    ASSERT_TRUE(vault.is_unlocked());
    app->state<SyncUpward>().signed_out();
    EXPECT_FALSE(vault.is_unlocked());

    ASSERT_TRUE(vault.unlock("correct horse battery"));
    app->state<SyncUpward>().signed_in("another-account");
    EXPECT_FALSE(vault.is_unlocked());
}

TEST_F(StartupSequence, TheHomeWindowStartsMaximisedAgainWhenItWasLeftMaximised)
{
    EXPECT_FALSE(main_window_spec(dir.path()).maximized);
    quit::attach_main_window_handler(*app);
    // Maximising resizes the window; the note is written then, so a quit of any kind keeps it.
    ASSERT_TRUE(shell.set_window_state("main", false, true));
    (void)shell.fire_window_event({ shell::WindowEventKind::Resized, "main", {} });
    EXPECT_TRUE(main_window_spec(dir.path()).maximized);
    EXPECT_FALSE(main_window_spec().maximized) << "without a data folder there is nothing to read";
    ASSERT_TRUE(shell.set_window_state("main", false, false));
    (void)shell.fire_window_event({ shell::WindowEventKind::Resized, "main", {} });
    EXPECT_FALSE(main_window_spec(dir.path()).maximized);
    // Start-up never ran here, so there is no background work to stop.
    shell.run_until_idle();
    app.reset();
}


} // namespace
} // namespace tovelin::startup
