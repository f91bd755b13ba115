#include "support/engine_hooks.h"
#include "support/workspace_window.h"

#include "library/library_module.h"
#include "tabs/tabs_records.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

// The library's screens in a real workspace window: the side strip lists the pinned links, a
// visit to a loopback page lands in history and in the address bar's suggestions, and the new-tab
// page shows it among the recent sites.
namespace {

using namespace tovelin;
using nlohmann::json;
using tovelin::testing::WorkspaceWindow;

// The window's pages, and commands called as its toolbar would call them.
struct Visit {
    WorkspaceWindow& window;
    std::string base;
    std::string failure; // the commands that failed

    bool spin_until(std::function<bool()> const& done) { return tovelin::testing::spin_until(done); }
    bool called(std::string const& from, std::string const& command) const { return window.called(from, command); }
    std::optional<json> call(std::string const& command, json const& args)
    {
        auto answer = tovelin::testing::call_command(window.app(), "toolbar_a", command, args);
        if (!answer || !answer->ok) {
            failure += command + " failed\n";
            return std::nullopt;
        }
        return json::parse(answer->text);
    }
    std::string text(std::string const& sql) { return tovelin::testing::db_text(window.app(), sql); }
};

void exercise(Visit& r)
{
    auto& window = r.window;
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
    EXPECT_EQ(window.ask_text("rail_a", "document.querySelectorAll('[data-tile]').length >= 2",
                  "'tiles=' + Array.from(document.querySelectorAll('[data-tile]')).map(function(t){return t.title;}).join(',')"),
        "tiles=Docs,Mail");

    // A new tab shows the new-tab page with the visited site under "Recent".
    ASSERT_TRUE(r.call("create_tab", { { "workspaceId", "a" } }));
    auto tab = r.text("SELECT id FROM tabs WHERE window_id = 'a' AND is_active <> 0");
    auto label = tabs::tab_label(tab);
    EXPECT_TRUE(r.spin_until([&] { return r.called(label, "list_history"); })) << label;
    auto shown = window.ask_text(label, "document.body.innerText.indexOf('Recent') >= 0", "'newtab=' + document.body.innerText.replace(/\\s+/g, ' ')");
    EXPECT_TRUE(shown.starts_with("newtab=")) << shown;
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

    WorkspaceWindow window("library", { [](auto& schema) { library::add_schema_steps(schema); },
                                          [](auto& registry) { library::register_module(registry); } });
    ASSERT_TRUE(window.prepare("a_view", base + "/page"));
    ASSERT_TRUE(window.db().execute("UPDATE workspaces SET homepage_url = ?1 WHERE id = 'a'", base + "/page"));
    ASSERT_TRUE(window.db().exec("INSERT INTO stickies (id, workspace_id, name, url, position) VALUES "
                                 "('s2', 'a', 'Mail', 'https://mail.example/', 1), ('s1', 'a', 'Docs', 'https://docs.example/', 0)"));

    Visit visit { window, base, {} };
    // Visits are recorded from the tabs' navigations.
    auto record_visits = [](App& app) {
        tovelin::testing::EngineHooks hooks;
        hooks.on_navigation = [&app](std::string const& label, shell::NavEvent const& event) { windows::on_tab_navigation(app, label, event); };
        tovelin::testing::attach_hooks(app.shell(), std::move(hooks));
    };
    EXPECT_EQ(window.run([&](WorkspaceWindow&) { exercise(visit); }, record_visits), 0);
    EXPECT_EQ(visit.failure, "");
}

} // namespace
