#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/menu.h"
#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_commands_live.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_shortcuts.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tovelin;

// Ctrl+Tab in a focused workspace window with 50 tabs on the headless shell: the menu's action,
// the shortcut router's lookup and event, and the switch the window's chrome makes on that event
// (to the next tab of the list it holds), up to the next tab's view shown.
struct Window {
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
    std::vector<std::string> ids;
    std::size_t shown { 0 };

    Window()
    {
        workspace_store::register_schema_step(workspace_store::SchemaSlot::Tabs, tabs::init_tabs_table);
        auto connection = sql::Connection::open_memory();
        if (!connection || !connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, search_engine TEXT);")
            || !workspace_store::init_all_tables(*connection))
            return;
        app = std::make_unique<App>(shell, dir.path(), 8);
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        app->states().manage(std::make_unique<tabs::Groups>(), "Groups");
        app->states().manage(std::make_unique<tabs::TabViews>(), "TabViews");
        app->states().manage(std::make_unique<tabs::TabOps>(), "TabOps");
        tabs::set_view_hooks(tabs::ViewHooks {
            [this](App&, std::string const& window, std::string const&, std::string const& tab, std::string const& url) -> Result<void> {
                return shell.create_webview(shell::WebViewSpec {
                    .label = tabs::tab_label(tab), .window = window, .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 100000, 800, 600 } });
            },
            [](App&, std::string const&) {} });
        tabs::install_view_port(tabs::live_tab_views());
        (void)shell.create_window(shell::WindowSpec { .label = "ws_ws1" });
        tabs::register_group(*app, "ws1", "ws1", "ws_ws1", false, std::nullopt);
        for (int i = 0; i < 50; ++i) {
            (void)tabs::create_tab(*app, "ws1", std::nullopt, fmt::format("https://site{}.example/", i), std::nullopt);
            auto group = tabs::group_info(*app, "ws1");
            ids.push_back(group && group->active_tab ? *group->active_tab : std::string());
        }
        shown = ids.size() - 1;
        App* handle = app.get();
        menu::set_hooks(*app, [handle](menu::Hooks& hooks) {
            hooks.open_workspaces = [] { return std::vector<std::string> { "ws1" }; };
            hooks.current_tab = [handle](std::string const& group) -> std::optional<std::string> {
                auto info = tabs::group_info(*handle, group);
                return info ? info->active_tab : std::nullopt;
            };
            hooks.page_owns_find = [handle](std::string const& tab) { return tabs::tab_page_owns_find(*handle, tab); };
            hooks.dispatch_shortcut = [handle](std::string const& tab, std::string const& key) { tab_host::dispatch_shortcut(*handle, tab, key); };
        });
        (void)menu::install(*app);
        shell.fire_window_event({ shell::WindowEventKind::Focused, "ws_ws1", {} });
        // The chrome's part: "next-tab" switches to the tab after the shown one, wrapping round.
        shell.listen("shortcut-ws1", [this](std::string const& payload, std::string const&) {
            if (nlohmann::json::parse(payload, nullptr, false) != "next-tab")
                return;
            shown = (shown + 1) % ids.size();
            (void)tabs::switch_tab(*app, "ws1", std::nullopt, ids[shown]);
        });
    }

    ~Window()
    {
        if (app)
            app->pool().shutdown();
    }
};

void ctrl_tab_50_tabs(benchmark::State& state)
{
    Window window;
    for (auto _ : state) {
        auto before = window.shown;
        menu::on_action(*window.app, "next-tab");
        if (window.shown == before)
            state.SkipWithError("the next tab was not shown");
        auto group = tabs::group_info(*window.app, "ws1");
        if (!group || group->active_tab != window.ids[window.shown])
            state.SkipWithError("the group shows another tab");
    }
    window.shell.run_until_idle();
}
BENCHMARK(ctrl_tab_50_tabs)->Iterations(500);

} // namespace

BENCHMARK_MAIN();
