#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_commands_live.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::bench {

// One open workspace window ("ws1", native window "ws_ws1") with `count` web tabs on the headless
// shell, the last one shown. Everything runs on the shell's main thread, where the main-thread
// steps of the commands run at once. `ids` holds the tabs in strip order.
struct TabWindow {
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
    std::vector<std::string> ids;

    explicit TabWindow(std::size_t count)
    {
        app = std::make_unique<App>(shell, dir.path(), 8);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema().add_step(SchemaSlot::Tabs, tabs::init_tabs_table);
        auto connection = sql::Connection::open_memory();
        if (!connection || !connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, search_engine TEXT);")
            || !init_all_tables(app->schema(), *connection))
            return;
        // Every shown tab queues a 120 ms focus re-assertion on the pool; enough workers keep the
        // teardown, which drains them, short.
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        app->states().manage(std::make_unique<tabs::Groups>(), "Groups");
        app->states().manage(std::make_unique<tabs::TabViews>(), "TabViews");
        app->states().manage(std::make_unique<tabs::TabOps>(), "TabOps");
        tovelin::testing::tab_views_double(*app).on_build_tab_webview
            = [this](std::string const& window, std::string const&, std::string const& tab, std::string const& url) -> Result<void> {
            return shell.create_webview(shell::WebViewSpec {
                .label = tabs::tab_label(tab), .window = window, .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 100000, 800, 600 } });
        };
        tabs::install_view_port(*app, tabs::live_tab_views());
        (void)shell.create_window(shell::WindowSpec { .label = "ws_ws1" });
        tabs::register_group(*app, "ws1", "ws1", "ws_ws1", false, std::nullopt);
        for (std::size_t i = 0; i < count; ++i) {
            (void)tabs::create_tab(*app, "ws1", std::nullopt, fmt::format("https://site{}.example/", i), std::nullopt);
            ids.push_back(active());
        }
    }

    ~TabWindow()
    {
        if (app)
            app->pool().shutdown();
    }
    TabWindow(TabWindow const&) = delete;
    TabWindow& operator=(TabWindow const&) = delete;

    // The id of the window's active tab row (empty when none).
    std::string active()
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        auto id = (*guard)->query_text("SELECT id FROM tabs WHERE window_id = 'ws1' AND is_active <> 0");
        return id && *id ? **id : std::string();
    }
};

} // namespace tovelin::bench
