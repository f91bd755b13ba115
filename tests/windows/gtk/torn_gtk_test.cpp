#include "support/gtk_probe.h"
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/clock.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_sleep.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// Torn-off windows and sleeping tabs on a real WebKitGTK: a page keeps its script state across a
// tear-out and a move back, and a sleeping tab gives its web process back.
namespace {

using namespace tovelin;

// The web content processes that run for this process (children, or grandchildren under the
// sandbox launcher).
int web_processes()
{
    std::map<int, std::pair<int, std::string>> table; // pid -> (parent, name)
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        std::istringstream rest(line.substr(close + 2));
        rest >> state >> parent;
        table[std::stoi(name)] = { parent, line.substr(open + 1, close - open - 1) };
    }
    int self = getpid();
    int count = 0;
    for (auto const& [pid, row] : table) {
        if (!row.second.starts_with("WebKitWebProces"))
            continue;
        for (int up = row.first, hops = 0; up > 1 && hops < 8; ++hops) {
            if (up == self) {
                ++count;
                break;
            }
            auto found = table.find(up);
            if (found == table.end())
                break;
            up = found->second.first;
        }
    }
    return count;
}

struct Session {
    App* app { nullptr };
    ManualClock* clock { nullptr };
    std::map<std::string, int> finished; // tab view label -> page loads finished

    bool spin_until(std::function<bool()> const& done, std::chrono::seconds limit = tovelin::testing::engine_deadline)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
        return done();
    }

    std::optional<std::string> call(std::string const& command, nlohmann::json const& args)
    {
        std::optional<std::pair<bool, std::string>> answer;
        shell::Invocation invocation { command, args.dump(), "toolbar_a", [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); } };
        if (!commands::dispatch(*app, std::move(invocation)))
            return "unknown command: " + command;
        if (!spin_until([&] { return answer.has_value(); }))
            return "no answer: " + command;
        if (!answer->first)
            return command + ": " + answer->second;
        return std::nullopt;
    }

    std::string text(std::string const& sql)
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        if (!guard)
            return "<poisoned>";
        auto value = (*guard)->query_text(sql);
        return value && *value ? **value : "<none>";
    }
    std::string view_window(std::string const& label) { return app->shell().webview_window(label).value_or("<no view>"); }
    std::string title(std::string const& label) { return app->shell().webview_title(label).value_or(""); }
};

#define STEP(expr)                        \
    do {                                  \
        if (auto failed = (expr)) {       \
            ADD_FAILURE() << *failed;     \
            return;                       \
        }                                 \
    } while (0)

// Runs `body` inside a GTK run with workspace "a" (tabs from `tabs_sql`) and pages from `base`.
int run_session(std::string const& name, std::string const& base, std::string const& tabs_sql, ManualClock* clock,
    std::function<void(Session&)> body)
{
    workspaces::register_module();
    tabs::register_module();
    tabs::register_tab_commands();
    workspaces::register_window_commands();
    workspace_store::install_services({});
    auto connection = sql::Connection::open_memory();
    EXPECT_TRUE(connection);
    EXPECT_TRUE(workspace_store::init_all_tables(*connection));
    EXPECT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'A', ?1)", base + "/one"));
    EXPECT_TRUE(connection->exec(tabs_sql));

    std::filesystem::path data_dir = ::testing::TempDir() + name + "-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    Session session;
    session.clock = clock;
    std::function<void()> run_body = [&] { body(session); };
    int status = tovelin::testing::run_gtk(name, [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2, clock);
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        workspaces::install_window_layer(*app);
        session.app = app.get();
        shell::EngineHooks hooks;
        hooks.navigation = [&](std::string const& label, shell::NavEvent const& event) {
            workspaces::on_tab_navigation(*app, label, event);
            if (event.kind == shell::NavEventKind::Finished)
                ++session.finished[label];
        };
        s.set_engine_hooks(std::move(hooks));
        g_idle_add_once([](gpointer data) {
            auto* pair = static_cast<std::pair<Session*, std::function<void()>*>*>(data);
            (*pair->second)();
            auto* running = pair->first;
            delete pair;
            running->app->scheduler().shutdown();
            running->app->pool().shutdown();
            running->app->shell().exit(0);
        }, new std::pair<Session*, std::function<void()>*>(&session, &run_body));
        return {};
    }, data_dir);
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
    return status;
}

void serve_pages(tovelin::testing::LoopbackServer& loopback)
{
    for (auto const* path : { "/one", "/two" }) {
        loopback.server.Get(path, [path](httplib::Request const&, httplib::Response& response) {
            response.set_content(std::string("<!DOCTYPE html><title>") + (path + 1) + "</title><p>page</p>", "text/html");
        });
    }
    loopback.start();
}

TEST(TornGtk, ATornOutTabKeepsItsPageStateWhenMovedBack)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    tovelin::testing::LoopbackServer loopback;
    serve_pages(loopback);
    auto base = loopback.url("");
    int status = run_session("torn-gtk", base,
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('a_view', 'a', 'a', '" + base + "/one', 0, 1),"
        " ('b_view', 'a', 'a', '" + base + "/two', 1, 0)",
        nullptr, [&](Session& s) {
            auto& shell = s.app->shell();
            STEP(s.call("open_workspace", { { "id", "a" } }));
            ASSERT_TRUE(s.spin_until([&] { return s.finished["tabwv_a_view"] > 0; }));
            ASSERT_EQ(shell.evaluate_script("tabwv_a_view", "window.__probe = 'kept-' + 41 + 1;"), shell::Expected<void> {});

            STEP(s.call("tear_out_tab", { { "workspaceId", "a" }, { "tabId", "a_view" } }));
            auto label = s.text("SELECT window_id FROM tabs WHERE id = 'a_view'");
            ASSERT_TRUE(label.starts_with("torn_")) << label;
            EXPECT_EQ(s.view_window("tabwv_a_view"), label);
            EXPECT_TRUE(shell.has_window(label) && shell.is_window_visible(label));
            EXPECT_TRUE(shell.has_webview("torntoolbar_" + label));
            // The main window went on to show its other tab.
            EXPECT_EQ(s.text("SELECT id FROM tabs WHERE window_id = 'a' AND is_active = 1"), "b_view");

            STEP(s.call("move_tab", { { "workspaceId", "a" }, { "tabId", "a_view" }, { "fromWindow", label } }));
            EXPECT_EQ(s.view_window("tabwv_a_view"), "ws_a");
            EXPECT_TRUE(s.spin_until([&] { return !shell.has_window(label); })) << "the emptied torn window closes";
            EXPECT_EQ(s.text("SELECT COUNT(*) FROM torn_windows"), "0");
            EXPECT_EQ(s.text("SELECT group_concat(t) FROM (SELECT id || '@' || position || is_active AS t FROM tabs ORDER BY id)"), "a_view@21,b_view@10");

            ASSERT_EQ(shell.evaluate_script("tabwv_a_view", "document.title = 'probe:' + window.__probe;"), shell::Expected<void> {});
            EXPECT_TRUE(s.spin_until([&] { return s.title("tabwv_a_view") == "probe:kept-411"; })) << s.title("tabwv_a_view");
            EXPECT_EQ(s.finished["tabwv_a_view"], 1) << "moved, never reloaded";
        });
    EXPECT_EQ(status, 0);
}

TEST(TornGtk, ASleepingTabGivesItsWebProcessBackAndGetsOneOnWaking)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    tovelin::testing::LoopbackServer loopback;
    serve_pages(loopback);
    auto base = loopback.url("");
    ManualClock clock;
    int status = run_session("sleep-gtk", base,
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('a_view', 'a', 'a', '" + base + "/one', 0, 1),"
        " ('h_view', 'a', 'a', '" + base + "/two', 1, 0)",
        &clock, [&](Session& s) {
            auto& shell = s.app->shell();
            STEP(s.call("open_workspace", { { "id", "a" } }));
            STEP(s.call("switch_tab", { { "workspaceId", "a" }, { "tabId", "h_view" } }));
            ASSERT_TRUE(s.spin_until([&] { return s.finished["tabwv_h_view"] > 0 && s.finished["tabwv_a_view"] > 0; }));
            STEP(s.call("switch_tab", { { "workspaceId", "a" }, { "tabId", "a_view" } }));
            // The chrome views run pages too: count what the two tabs add to them.
            int awake = 0;
            s.spin_until([&] { return (awake = web_processes()) >= 2 && awake == web_processes(); });
            ASSERT_GE(awake, 2);

            clock.advance(std::chrono::minutes(30));
            tabs::sweep_idle_tabs(*s.app);
            ASSERT_TRUE(s.spin_until([&] { return !shell.has_webview("tabwv_h_view"); }));
            EXPECT_TRUE(s.spin_until([&] { return web_processes() == awake - 1; })) << web_processes() << " web processes after the sleep, "
                                                                                      << awake << " before";

            STEP(s.call("switch_tab", { { "workspaceId", "a" }, { "tabId", "h_view" } }));
            EXPECT_TRUE(s.spin_until([&] { return s.finished["tabwv_h_view"] > 1; })) << "the page loads again on waking";
            EXPECT_EQ(shell.webview_url("tabwv_h_view"), base + "/two");
            EXPECT_TRUE(s.spin_until([&] { return web_processes() == awake; })) << web_processes() << " web processes after waking, " << awake
                                                                                << " before the sleep";
        });
    EXPECT_EQ(status, 0);
}

} // namespace
