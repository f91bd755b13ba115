#pragma once

#include "gtk_shell.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "library/library_module.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "web/web.h"
#include "windows/windows_module.h"
#include "windows/windows_page_events.h"
#include "workspaces/workspaces_module.h"
#include "support/engine_hooks.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/startup_objects.h"

#include <fmt/format.h>
#include <glib.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The GTK application as the window benchmarks run it: the account database they prepared, the
// window layer, their navigation hook, then `body` once the main loop runs; its answer is the
// program's exit status.
struct BenchRun {
    std::function<void(tovelin::App&, std::string const& label, tovelin::shell::NavEvent const&)> navigation;
    std::function<int(tovelin::App&)> body;
};

// The window benchmarks run no timer: a page's note goes nowhere.
struct BenchNoTimer final : tovelin::web::PageNotes {
    void append_note(tovelin::App&, std::string const&, std::string const&) override { }
};

// An in-memory account database holding the workspace "bench" (home page `url`) with `tabs` tabs
// "t0", "t1", ... on that page in its window, the first one active; empty when it cannot be made.
inline std::optional<tovelin::sql::Connection> bench_database(std::string const& url, int tabs)
{
    using namespace tovelin;
    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    library::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    if (!connection || !init_all_tables(schema, *connection))
        return std::nullopt;
    (void)connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('bench', 'bench', ?1)", url);
    for (int i = 0; i < tabs; ++i)
        (void)connection->execute("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES (?1, 'bench', 'bench', ?2, ?3, ?4)",
            fmt::format("t{}", i), url, i, i == 0 ? 1 : 0);
    return std::move(*connection);
}

inline int run_bench_app(std::string const& name, tovelin::sql::Connection connection, BenchRun run)
{
    using namespace tovelin;
    std::filesystem::path data_dir = std::filesystem::temp_directory_path() / fmt::format("{}-bench-{}", name, getpid());
    std::unique_ptr<App> app;
    gtk::RunOptions options;
    options.app_id = fmt::format("com.tovelin.bench.{}{}", name, getpid());
    options.data_dir = data_dir;
    options.main_window.label = "main";
    options.main_window.app_page = "index.html";
    options.log = [](std::string const&) {};
    std::string program = "bench_" + name;
    char* args[] = { program.data(), nullptr };
    int status = gtk::run(1, args, options, [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*app);
        // The window layer's modules, as the program registers them.
        workspaces::add_schema_steps(app->schema());
        tabs::add_schema_steps(app->schema());
        library::add_schema_steps(app->schema());
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        library::register_module(app->commands());
        tabs::register_tab_commands(app->commands());
        windows::register_window_commands(app->commands());
        app->states().manage(std::make_unique<DbState>(std::move(connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        static BenchNoTimer no_timer;
        app->states().manage(std::make_unique<web::Web>(*app, web::engine_handlers(), windows::tab_page_events(), no_timer,
                                 web::scheduler_delays(), web::tabs_opener()),
            "Web");
        tovelin::testing::wire_window_layer(*app);
        tovelin::testing::EngineHooks hooks;
        hooks.on_navigation = [&app, &run](std::string const& label, shell::NavEvent const& event) { run.navigation(*app, label, event); };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        g_idle_add_once([](gpointer data) {
            std::unique_ptr<std::function<void()>> step(static_cast<std::function<void()>*>(data));
            (*step)();
        }, new std::function<void()>([&app, &run, &s] {
            int code = run.body(*app);
            app->pool().shutdown();
            s.exit(code);
        }));
        return {};
    });
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
    return status;
}
