/*
 * Runs two Apps side by side in one process and checks that what is done to one leaves the other
 * alone: cookies, services, tab views, view ports, window flags and chrome scripts. WindowsFixture
 * supplies the first App and OtherApp builds the second with the same steps. The tests mostly
 * reuse the workspace id "w" in both, so that window and view labels collide and state keyed by
 * label alone would leak across. Doubles or a counting port on the other App then show whether a
 * call went astray.
 */
#include "windows/windows_fixture.h"

#include "core/settings_store.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_commands_live.h"
#include "tabs/tabs_commands_views.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_shortcuts.h"
#include "windows/workspaces_tab_view.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspaces_window_chrome.h"
#include "workspaces/workspaces_window_geometry.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"
#include "support/startup_objects.h"

#include <gmock/gmock.h>

#include <fstream>

namespace tovelin::testing {
namespace {

// A tab pages' printer that keeps the view labels it was asked to print.
struct RecordedPrints final : tovelin::tabs::PagePrinter {
    // Nothing is printed; a test compares the collected labels with the view it expected to be
    // asked for.
    void print(tovelin::App&, std::string const& view_label) override { labels.push_back(view_label); }
    std::vector<std::string> labels;
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// One command through the dispatcher of the given App, waited for on its shell.
Result<Json> call_on(App& app, headless::HeadlessShell& shell, std::string const& command, Json const& args)
{
    // Taking the App and its shell as a pair matters: the answer is waited for on that shell's
    // loop, so both must belong together.
    return call_command(app, shell, command, args, std::chrono::seconds(20), AfterAnswer::RunUntilIdle);
}

// A second App in the same process, with its own shell, data folder, database and window layer.
struct OtherApp {
    // Repeats the order of WindowsFixture::SetUp: schema steps before the tables, tables before
    // the connection is moved into DbState. It leaves out the log reset, so messages the first App
    // has already logged stay readable.
    OtherApp()
    {
        app = std::make_unique<App>(shell, dir.path(), 2);
        ::tovelin::testing::add_startup_objects(*app);
        workspaces::add_schema_steps(app->schema());
        workspaces::register_module(app->commands());
        tabs::add_schema_steps(app->schema());
        tabs::register_module(app->commands());
        windows::register_window_commands(app->commands());
        auto connection = sql::Connection::open_memory();
        // A constructor cannot use ASSERT_TRUE, since that macro returns a value-less statement
        // from the function, so this is a non-fatal EXPECT. The && keeps init_all_tables from
        // dereferencing a connection that failed to open.
        EXPECT_TRUE(connection && init_all_tables(app->schema(), *connection));
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_window_layer(*app);
    }
    // Runs before the members are destroyed, so the App's work stops while its shell is still
    // there.
    ~OtherApp() { stop_app_work(*app, shell); }

    Result<Json> call(std::string const& command, Json const& args) { return call_on(*app, shell, command, args); }
    void add_workspace(std::string const& id)
    {
        exec_sql(app->state<DbState>(), "INSERT INTO workspaces (id, name, homepage_url) VALUES ('" + id + "', 'Other', 'https://home.example/')");
    }

    // The App is declared last and therefore destroyed first, ahead of the shell and folder it was
    // given.
    TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

// Passes every step to the live views and counts them.
class CountingPort final : public tabs::TabViewPort {
public:
    // The comma operator counts the call first and then yields the live port's result, so a call
    // that fails is counted too.
    std::optional<tabs::GroupView> group_info(App& app, std::string_view window) override { return (++calls, live->group_info(app, window)); }
    void acquire_tab_ops(App& app) override { ++calls, live->acquire_tab_ops(app); }
    void release_tab_ops(App& app) override { ++calls, live->release_tab_ops(app); }
    Result<void> run_on_main_await(App& app, std::function<void()> step) override { return (++calls, live->run_on_main_await(app, std::move(step))); }
    void show_in_group(App& app, std::string_view window, std::string_view tab, std::string_view url) override
    {
        ++calls, live->show_in_group(app, window, tab, url);
    }
    void drop_live(App& app, std::string_view tab) override { ++calls, live->drop_live(app, tab); }
    void set_group_active(App& app, std::string_view window, std::optional<std::string> tab) override
    {
        ++calls, live->set_group_active(app, window, std::move(tab));
    }
    Result<std::string> group_webview(App& app, std::string_view window) override { return (++calls, live->group_webview(app, window)); }
    void ensure_tab_live(App& app, std::string_view window, std::string_view tab, std::string_view url) override
    {
        ++calls, live->ensure_tab_live(app, window, tab, url);
    }
    void show_tab_view(App& app, std::string_view window, std::string_view tab) override { ++calls, live->show_tab_view(app, window, tab); }

    // Atomic, so the count stays right even if a step is made from a thread other than the one
    // reading it.
    std::atomic<int> calls { 0 };

private:
    // Obtained without an App: the App travels with each call, so one wrapper can forward for
    // whichever App it is installed in.
    std::shared_ptr<tabs::TabViewPort> live = tabs::live_tab_views();
};

// The window layer's bookkeeping, hooks and flags belong to one App: two Apps in one process (a
// test beside another, a second installation) must not see or steer each other's windows.
class WindowsPerApp : public WindowsFixture {
protected:
    std::string active_tab(std::string const& workspace)
    {
        return text("SELECT id FROM tabs WHERE workspace_id = '" + workspace + "' AND is_active = 1");
    }
};

// The order of the two openings is the point. This App opens "w" first, so a "first view" mark
// shared by the process would already be set when the other App opens its own "w", and the
// snapshot would not be replayed.
TEST_F(WindowsPerApp, EachAppReplaysTheSavedSessionCookiesOfItsOwnWorkspaces)
{
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } })) << "this App has had its first view of w";

    OtherApp other;
    other.add_workspace("w");
    // Sealed with the other App, which has its own device key store, because that is the App that
    // has to read the snapshot back.
    auto sealed = vault::sessioncookies::seal(*other.app, { vault::sessioncookies::CookieRec { "sid", "s3cret", ".a.example", "/", true, true, 1 } });
    ASSERT_TRUE(sealed);
    auto file = other.dir.path() / "workspaces" / "w" / "session_cookies.bin";
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before open_workspace looks for it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<char const*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));

    ASSERT_TRUE(other.call("open_workspace", { { "id", "w" } }));
    auto store = windows::store_folder(*other.app, "w");
    ASSERT_TRUE(store);
    // The shell keeps cookies per store folder, so the folder the window layer uses for "w" is the
    // key to look them up.
    auto replayed = other.shell.store_cookies(store->string());
    // Fatal on purpose, as the next line indexes the first element.
    ASSERT_EQ(replayed.size(), 1u) << "the other App's first view of w replays its snapshot";
    EXPECT_EQ(replayed[0].name, "sid");
}

TEST_F(WindowsPerApp, AnotherAppsServicesDoNotStandInForThisAppsWindowLayer)
{
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    OtherApp other;
    std::vector<std::string> closed_by_other;
    WorkspaceServicesDouble services;
    services.on_close_workspace_windows = [&](std::vector<std::string> const& ids) { closed_by_other = ids; };
    // Installed on the other App alone. If the delete below looked up services for the whole
    // process, this callback would receive the ids instead of the window really closing.
    workspace_services_double(*other.app) = std::move(services);

    ASSERT_TRUE(call("delete_workspace_permanently", { { "id", "w" } }));
    EXPECT_THAT(closed_by_other, IsEmpty());
    EXPECT_FALSE(shell.has_window("ws_w")) << "this App's window layer closed the window before the delete";
}

TEST_F(WindowsPerApp, EachAppBuildsItsTabViewsAndPrintsThroughItsOwnHooks)
{
    add_workspace("w", "W");
    // The rows exist before the window opens, with t1 active, so t2 still has no view when it is
    // shown later.
    exec("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('t1', 'w', 'w', 'https://a.example/', 0, 1), "
         "('t2', 'w', 'w', 'https://b.example/', 1, 0)");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    OtherApp other;
    int built_by_other = 0;
    TabViewsDouble other_views;
    // Counts and fails, so a build that strayed to the other App shows up twice: in the counter
    // and as a missing view in this shell.
    other_views.on_build_tab_webview = [&](std::string const&, std::string const&, std::string const&, std::string const&) -> Result<void> {
        ++built_by_other;
        return fail("built by the other App");
    };
    tab_views_double(*other.app) = std::move(other_views);
    RecordedPrints here;
    RecordedPrints by_other; // the other App's printer, which this App's shortcut never reaches
    auto& printed_here = here.labels;
    auto& printed_by_other = by_other.labels;

    // Showing t2 for the first time forces a build; its view label is "tabwv_" followed by the tab
    // id.
    tabs::show_in_group(*app, "w", "t2", "https://b.example/");
    EXPECT_TRUE(shell.has_webview("tabwv_t2"));
    EXPECT_EQ(built_by_other, 0);

    // The shortcut names the tab, while the printer receives the view label made from it.
    tabs::dispatch_shortcut(*app, "t2", "print", here);
    EXPECT_THAT(printed_here, ElementsAre("tabwv_t2"));
    EXPECT_THAT(printed_by_other, IsEmpty());
}

TEST_F(WindowsPerApp, TabCommandsGoThroughTheirOwnAppsViewPort)
{
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    OtherApp other;
    auto counting = std::make_shared<CountingPort>();
    // The test keeps its own shared pointer, so it can still read the count after the port is
    // installed.
    tabs::install_view_port(*other.app, counting);

    ASSERT_TRUE(tabs::create_tab(*app, "w", std::nullopt, std::string("https://b.example/"), std::nullopt));
    // create_tab is called directly and not through call(), so the test has to drain the loop
    // itself before looking at the views.
    shell.run_until_idle();
    // No tab was inserted by hand: opening the empty workspace made one and create_tab the second,
    // which gives 2.
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs WHERE workspace_id = 'w'"), "2");
    EXPECT_TRUE(shell.has_webview(tabs::tab_label(active_tab("w")))) << "the new tab is shown in this App's window";
    EXPECT_EQ(counting->calls.load(), 0);
}

// Both Apps end up with a window labelled "ws_w". Everything is set on the first App before the
// second one exists, so any value held per label and not per App would be picked up by the
// newcomer.
TEST_F(WindowsPerApp, FullscreenChromeHeightsAndTheDarkFlagOfOneAppLeaveTheOthersWindowAlone)
{
    // Set before the workspace opens, because the dark background is part of the spec a view is
    // created with.
    settings::set_theme_dark(*app, true);
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    ASSERT_TRUE(call("set_chrome_height", { { "workspaceId", "w" }, { "height", 300 } }));
    ASSERT_TRUE(call("set_toolbar_expanded", { { "workspaceId", "w" }, { "expanded", true } }));
    tabs::set_fullscreen_label(*app, "ws_w", true);
    EXPECT_TRUE(shell.webview(tabs::tab_label(active_tab("w")))->spec.dark_background);

    OtherApp other;
    other.add_workspace("w");
    ASSERT_TRUE(other.call("open_workspace", { { "id", "w" } }));
    EXPECT_FALSE(tabs::window_is_fullscreen(*other.app, "ws_w"));
    EXPECT_FALSE(workspaces::measured_chrome(*other.app, "ws_w"));
    EXPECT_FALSE(workspaces::chrome_expanded(*other.app, "ws_w"));
    // With no measured height, no expansion and no fullscreen flag of its own, the other App must
    // fall back to the defaults: the rail's width on the left and the default chrome height on
    // top.
    auto rect = tabs::tab_rect(*other.app, "ws_w", false);
    EXPECT_EQ(rect.x, workspaces::RAIL_WIDTH);
    EXPECT_EQ(rect.y, workspaces::DEFAULT_CHROME_HEIGHT);
    auto tab = cell_text(other.app->state<DbState>(), "SELECT id FROM tabs WHERE workspace_id = 'w' AND is_active = 1");
    ASSERT_TRUE(other.shell.webview(tabs::tab_label(tab)));
    EXPECT_FALSE(other.shell.webview(tabs::tab_label(tab))->spec.dark_background) << "the other App's views stay light";
    // Checked last, to show that opening the other App's window did not clear this App's flag
    // either.
    EXPECT_TRUE(tabs::window_is_fullscreen(*app, "ws_w"));
}

TEST_F(WindowsPerApp, OnlyTheChromeViewsAnAppBuiltGetItsPinScript)
{
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    OtherApp other;
    // Window and view are created straight on the shell, bypassing the window layer, so the label
    // matches a chrome view while the App has no record of building it.
    ASSERT_TRUE(other.shell.create_window({ .label = "ws_w" }));
    ASSERT_TRUE(other.shell.create_webview({ .label = "toolbar_w", .window = "ws_w", .url = "https://page.example/" }));

    windows::pin_chrome_view(*other.app, "toolbar_w");
    EXPECT_THAT(other.shell.scripts_for("toolbar_w"), IsEmpty()) << "a view of that name the other App did not build as chrome";
    windows::pin_chrome_view(*app, "toolbar_w");
    // ElementsAre also fixes the count: the script ran exactly once, so opening the workspace had
    // not already run it.
    EXPECT_THAT(shell.scripts_for("toolbar_w"), ElementsAre(windows::CHROME_PIN_SCRIPT));
}

} // namespace
} // namespace tovelin::testing
