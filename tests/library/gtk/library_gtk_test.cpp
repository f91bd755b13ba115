#include "support/gtk_probe.h"
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "library/library_module.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"
#include "windows/windows_module.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The library's screens in a real workspace window: the side strip lists the pinned links, a
// visit to a loopback page lands in history and in the address bar's suggestions, and the new-tab
// page shows it among the recent sites.
namespace {

using namespace tovelin;
using nlohmann::json;

// Reports a page's state through the bridge as the command "debug_note", once `ready` holds or
// after five seconds.
std::string report_when(std::string const& ready, std::string const& line)
{
    return "(function poll(n){ if ((" + ready + ") || n > 100) { window.__TOVELIN__.invoke('debug_note', {line: " + line
        + "}); } else { setTimeout(function(){ poll(n + 1); }, 50); } })(0);";
}

struct Visit {
    App* app { nullptr };
    std::string base;
    std::vector<std::pair<std::string, std::string>> calls; // (from, command) of every page call
    std::vector<std::string> notes;                         // lines the pages reported
    std::string failure;

    bool spin_until(std::function<bool()> const& done) { return tovelin::testing::spin_until(done); }
    bool called(std::string const& from, std::string const& command)
    {
        for (auto const& [f, c] : calls)
            if (f == from && c == command)
                return true;
        return false;
    }
    std::optional<json> call(std::string const& command, json const& args)
    {
        auto answer = tovelin::testing::call_command(*app, "toolbar_a", command, args);
        if (!answer || !answer->ok) {
            failure += command + " failed\n";
            return std::nullopt;
        }
        return json::parse(answer->text);
    }
    std::string text(std::string const& sql) { return tovelin::testing::db_text(*app, sql); }
    std::optional<std::string> note_starting(std::string const& prefix)
    {
        for (auto const& line : notes)
            if (line.starts_with(prefix))
                return line;
        return std::nullopt;
    }
};

void exercise(Visit& r)
{
    auto page = r.base + "/page";
    // The home page loads in the first tab and is recorded as a visit.
    EXPECT_TRUE(r.spin_until([&] { return r.text("SELECT url FROM browsing_history WHERE workspace_id = 'a'") == page; }))
        << r.text("SELECT COUNT(*) FROM browsing_history");

    auto suggestions = r.call("omnibox_suggest", { { "workspaceId", "a" }, { "query", "127.0.0.1" } });
    ASSERT_TRUE(suggestions);
    ASSERT_EQ(suggestions->size(), 1u) << suggestions->dump();
    EXPECT_EQ((*suggestions)[0]["kind"], "history");
    EXPECT_EQ((*suggestions)[0]["url"], page);

    // The strip asked for its links and gave the window back its room, then drew one tile each.
    EXPECT_TRUE(r.spin_until([&] { return r.called("rail_a", "list_stickies") && r.called("rail_a", "set_rail_expanded"); }));
    (void)r.app->shell().evaluate_script("rail_a", report_when("document.querySelectorAll('[data-tile]').length >= 2",
                                                        "'tiles=' + Array.from(document.querySelectorAll('[data-tile]')).map(function(t){return t.title;}).join(',')"));
    EXPECT_TRUE(r.spin_until([&] { return r.note_starting("tiles=").has_value(); }));
    EXPECT_EQ(r.note_starting("tiles=").value_or(""), "tiles=Docs,Mail");

    // A new tab shows the new-tab page with the visited site under "Recent".
    ASSERT_TRUE(r.call("create_tab", { { "workspaceId", "a" } }));
    auto tab = r.text("SELECT id FROM tabs WHERE window_id = 'a' AND is_active <> 0");
    auto label = tabs::tab_label(tab);
    EXPECT_TRUE(r.spin_until([&] { return r.called(label, "list_history"); })) << label;
    (void)r.app->shell().evaluate_script(label, report_when("document.body.innerText.indexOf('Recent') >= 0",
                                                    "'newtab=' + document.body.innerText.replace(/\\s+/g, ' ')"));
    EXPECT_TRUE(r.spin_until([&] { return r.note_starting("newtab=").has_value(); }));
    auto shown = r.note_starting("newtab=").value_or("");
    for (auto const* expected : { "Stickies", "Docs", "Recent", "127.0.0.1" })
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << " in " << shown;
}

TEST(LibraryGtk, StripNewTabPageAndHistoryInARealWindow)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/page", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>Loopback page</title><p>hello</p>", "text/html");
    });
    loopback.start();
    auto base = loopback.url("");

    workspaces::register_module();
    tabs::register_module();
    library::register_module();
    tabs::register_tab_commands();
    workspaces::register_window_commands();
    workspace_store::install_services({});
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(workspace_store::init_all_tables(*connection));
    ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'Acme', ?1)", base + "/page"));
    ASSERT_TRUE(connection->execute(
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito) VALUES ('a_view', 'a', 'a', ?1, 0, 1, 0)",
        base + "/page"));
    ASSERT_TRUE(connection->exec("INSERT INTO stickies (id, workspace_id, name, url, position) VALUES "
                                 "('s2', 'a', 'Mail', 'https://mail.example/', 1), ('s1', 'a', 'Docs', 'https://docs.example/', 0)"));

    std::filesystem::path data_dir = ::testing::TempDir() + "library-gtk-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    Visit run;
    run.base = base;
    int status = tovelin::testing::run_gtk("library", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2);
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        workspaces::install_window_layer(*app);
        run.app = app.get();
        s.set_command_handler([&](shell::Invocation&& invocation) {
            run.calls.emplace_back(invocation.from, invocation.command);
            if (invocation.command == "debug_note") {
                auto args = json::parse(invocation.args_json, nullptr, false);
                run.notes.push_back(args.is_object() && args.contains("line") ? args["line"].get<std::string>() : "");
                invocation.respond(true, "null");
                return true;
            }
            return commands::dispatch(*app, std::move(invocation));
        });
        shell::EngineHooks hooks;
        hooks.navigation = [&](std::string const& label, shell::NavEvent const& event) { workspaces::on_tab_navigation(*app, label, event); };
        s.set_engine_hooks(std::move(hooks));
        if (auto opened = workspaces::open_workspace(*app, "a"); !opened)
            return std::unexpected(opened.error());
        g_idle_add_once([](gpointer data) {
            auto* running = static_cast<Visit*>(data);
            exercise(*running);
            running->app->scheduler().shutdown();
            running->app->pool().shutdown();
            running->app->shell().exit(0);
        }, &run);
        return {};
    }, data_dir);
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.failure, "");
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
