#include "support/engine_hooks.h"
#include "support/gtk_probe.h"
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"
#include "workspaces/workspaces_window_chrome.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"
#include "support/startup_objects.h"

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

// The workspace window's toolbar is the real front end in a real WebKitGTK view: it draws the
// window's tabs, and what the user does in it (clicks, keys, the address field) reaches the tab
// rows through the command dispatcher, the strip following each change.
namespace {

using namespace tovelin;
using Json = nlohmann::json;

// Reads the strip as the toolbar page draws it: "id" per tab in order, "*" after the selected one.
// The answer carries the question's number, so a late answer is never taken for a newer one.
constexpr char const* PROBE_STRIP = R"JS(
(function (seq) {
  var tabs = Array.prototype.map.call(document.querySelectorAll('[role=tab]'), function (t) {
    return t.getAttribute('data-tab-id') + (t.getAttribute('aria-selected') === 'true' ? '*' : '');
  });
  var field = document.querySelector('input[aria-label=Address]');
  window.__TOVELIN__.emit('probe-strip', { seq: seq, tabs: tabs.join(' '), address: field ? field.value : null });
})
)JS";

struct Toolbar {
    App* app { nullptr };
    std::string strip; // the last strip the page reported
    std::string address;
    int asked { 0 };    // the number of the last question
    int answered { 0 }; // the number the last answer carried

    bool spin_until(std::function<bool()> const& done) { return tovelin::testing::spin_until(done); }

    // Runs a script in the toolbar page.
    void act(std::string const& script) { (void)app->shell().evaluate_script("toolbar_a", script); }

    // Asks the page for its strip until an answer shows `expected` (a predicate over the strip).
    bool page_shows(std::function<bool(std::string const&)> const& expected)
    {
        auto limit = std::chrono::steady_clock::now() + tovelin::testing::engine_deadline;
        while (std::chrono::steady_clock::now() < limit) {
            int seq = ++asked;
            act(std::string(PROBE_STRIP) + "(" + std::to_string(seq) + ");");
            tovelin::testing::spin_until([&] { return answered >= seq; }, std::chrono::seconds(5));
            if (answered == seq && expected(strip))
                return true;
            tovelin::testing::spin_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::string rows()
    {
        return row("SELECT group_concat(t, ' ') FROM (SELECT id || CASE WHEN is_active <> 0 THEN '*' ELSE '' END AS t"
                   " FROM tabs WHERE window_id = 'a' ORDER BY position, id)");
    }
    std::string row(std::string const& sql) { return tovelin::testing::db_text(*app, sql, ""); }
};

std::string click(std::string const& selector)
{
    return "document.querySelector(" + Json(selector).dump() + ").click();";
}

std::string key(std::string const& key, bool ctrl, bool shift)
{
    return "document.dispatchEvent(new KeyboardEvent('keydown', {key: " + Json(key).dump() + ", ctrlKey: " + (ctrl ? "true" : "false")
        + ", shiftKey: " + (shift ? "true" : "false") + ", bubbles: true, cancelable: true}));";
}

// Types into the address field as React sees typing, then presses Enter in it.
std::string type_address(std::string const& text)
{
    return "(function () { var f = document.querySelector('input[aria-label=Address]'); f.focus();"
           " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, "
        + Json(text).dump()
        + ");"
          " f.dispatchEvent(new Event('input', {bubbles: true}));"
          " f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); })();";
}

void drive(Toolbar& t, std::string const& base)
{
    std::optional<std::pair<bool, std::string>> opened;
    shell::Invocation open { "open_workspace", Json { { "id", "a" } }.dump(), "main", [&](bool ok, std::string text) { opened.emplace(ok, text); } };
    ASSERT_TRUE(commands::dispatch(*t.app, std::move(open)));
    ASSERT_TRUE(t.spin_until([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->first) << opened->second;

    // The toolbar loads, reads the window's tabs and draws them.
    ASSERT_TRUE(t.page_shows([](auto const& s) { return s == "a_view*"; })) << "strip: " << t.strip;
    // It tells the window how tall it is, so the page sits right under it.
    EXPECT_TRUE(t.spin_until([&] {
        auto height = workspaces::measured_chrome(*t.app, "ws_a");
        return height && *height > 40 && *height < 156;
    })) << workspaces::measured_chrome(*t.app, "ws_a").value_or(-1);

    // New tab: a row at the end, active, drawn selected.
    t.act(click("button[aria-label='New tab']"));
    ASSERT_TRUE(t.spin_until([&] { return t.rows().find(' ') != std::string::npos; })) << t.rows();
    auto added = t.row("SELECT id FROM tabs WHERE window_id = 'a' AND id <> 'a_view'");
    EXPECT_EQ(t.rows(), "a_view " + added + "*");
    ASSERT_TRUE(t.page_shows([&](auto const& s) { return s == "a_view " + added + "*"; })) << "strip: " << t.strip;

    // Clicking the first tab switches to it.
    t.act(click("[data-tab-id='a_view']"));
    EXPECT_TRUE(t.spin_until([&] { return t.rows() == "a_view* " + added; })) << t.rows();
    EXPECT_TRUE(t.page_shows([&](auto const& s) { return s == "a_view* " + added; })) << "strip: " << t.strip;

    // Ctrl+Tab in the toolbar goes to the next tab.
    t.act(key("Tab", true, false));
    EXPECT_TRUE(t.spin_until([&] { return t.rows() == "a_view " + added + "*"; })) << t.rows();

    // Typing an address on the new-tab page opens it in that tab's place.
    t.act(type_address(base + "/two"));
    EXPECT_TRUE(t.spin_until([&] { return t.row("SELECT url FROM tabs WHERE window_id = 'a' AND is_active <> 0") == base + "/two"; }))
        << t.rows();
    auto page = t.row("SELECT id FROM tabs WHERE window_id = 'a' AND is_active <> 0");
    // The strip shows the page's tab in its place, and the address field its address.
    EXPECT_TRUE(t.page_shows([&](auto const& s) { return s == "a_view " + page + "*" && t.address == base + "/two"; }))
        << "strip: " << t.strip << " address: " << t.address;

    // The close button closes that tab; Ctrl+Shift+T brings it back.
    t.act(click("[data-tab-id='" + page + "'] button[aria-label='Close tab']"));
    EXPECT_TRUE(t.spin_until([&] { return t.rows() == "a_view*"; })) << t.rows();
    EXPECT_TRUE(t.page_shows([](auto const& s) { return s == "a_view*"; })) << "strip: " << t.strip;
    t.act(key("T", true, true));
    EXPECT_TRUE(t.spin_until([&] { return t.rows().find(' ') != std::string::npos; })) << t.rows();
    EXPECT_EQ(t.row("SELECT url FROM tabs WHERE window_id = 'a' AND is_active <> 0"), base + "/two");
    EXPECT_TRUE(t.page_shows([](auto const& s) { return s.starts_with("a_view ") && s.ends_with("*"); })) << "strip: " << t.strip;
}

TEST(ToolbarGtk, TheToolbarPageDrawsAndDrivesTheWindowsTabs)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/one", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>one</title><p>one</p>", "text/html");
    });
    loopback.server.Get("/two", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>two</title><p>two</p>", "text/html");
    });
    loopback.start();
    auto base = loopback.url("");

    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));
    ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'Acme', ?1)", base + "/one"));
    ASSERT_TRUE(connection->execute(
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito) VALUES ('a_view', 'a', 'a', ?1, 0, 1, 0)",
        base + "/one"));

    std::filesystem::path data_dir = ::testing::TempDir() + "toolbar-gtk-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    Toolbar toolbar;
    int status = tovelin::testing::run_gtk("toolbar", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        tabs::register_tab_commands(app->commands());
        windows::register_window_commands(app->commands());
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_window_layer(*app);
        toolbar.app = app.get();
        s.set_command_handler([&](shell::Invocation&& call) { return commands::dispatch(*app, std::move(call)); });
        s.listen("probe-strip", [&](std::string const& payload, std::string const&) {
            auto json = Json::parse(payload, nullptr, false);
            if (json.is_object() && json["seq"].is_number_integer()) {
                toolbar.strip = json.value("tabs", "");
                toolbar.address = json["address"].is_string() ? json["address"].get<std::string>() : "";
                toolbar.answered = json["seq"].get<int>();
            }
        });
        tovelin::testing::EngineHooks hooks;
        hooks.on_navigation = [&](std::string const& label, shell::NavEvent const& event) { windows::on_tab_navigation(*app, label, event); };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        s.post_to_main([&] {
            drive(toolbar, base);
            app->scheduler().shutdown();
            app->pool().shutdown();
            s.exit(::testing::Test::HasFailure() ? 1 : 0);
        });
        return {};
    }, data_dir);
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    EXPECT_EQ(status, 0);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
