/*
 * Exercises opening, reopening, replacing and deleting workspace windows, and compares what the
 * shell shows with what the workspaces and tabs tables hold. Most tests send commands through
 * call(), so a request passes the dispatcher before a window is built. The build failure test
 * calls windows::build_window directly, because it has to pick the labels that collide. Expected
 * labels come from ids by one mapping: a prefix is put in front and dashes become underscores, so
 * a change to that mapping breaks lookups throughout.
 */
#include "windows/windows_fixture.h"

#include "windows/workspaces_tab_view.h"
#include "workspaces/workspaces_window_geometry.h"

namespace tovelin::testing {
namespace {

using shell::Rect;

// Adds nothing to the base fixture; it only gives the tests a suite name of their own. gtest
// constructs a new object for each test.
class OpenWorkspaceTest : public WindowsFixture { };

TEST_F(OpenWorkspaceTest, BuildsWindowChromeAndActiveTabOnTheWorkspaceStore)
{
    // The dash in the id matters: window and view labels carry an underscore in its place
    // (ws_ws_1, toolbar_ws_1), while rows, URLs and folder names keep ws-1.
    add_workspace("ws-1", "Acme");
    auto opened = call("open_workspace", { { "id", "ws-1" } });
    ASSERT_TRUE(opened) << opened.error();
    // Success carries no data, so everything below has to be read from the shell, the database and
    // the events.
    EXPECT_TRUE(opened->is_null());

    auto window = shell.window("ws_ws_1");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Acme");
    EXPECT_TRUE(window->maximized) << "no saved geometry opens maximised";
    EXPECT_EQ(window->bounds.width, 1280);
    EXPECT_EQ(window->bounds.height, 840);

    auto tab = text("SELECT id FROM tabs WHERE workspace_id = 'ws-1' AND is_active = 1");
    ASSERT_NE(tab, "<none>");
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = '" + tab + "'"), "https://home.example/");
    auto label = "tabwv_" + tab;
    std::replace(label.begin(), label.end(), '-', '_');

    auto toolbar = shell.webview("toolbar_ws_1");
    auto rail = shell.webview("rail_ws_1");
    auto page = shell.webview(label);
    ASSERT_TRUE(toolbar && rail && page);
    EXPECT_EQ(toolbar->spec.url, "index.html?view=toolbar&ws=ws-1");
    EXPECT_EQ(rail->spec.url, "index.html?view=stickies&ws=ws-1");
    // The three rectangles tile the 1280 by 840 window without gap or overlap. The toolbar takes
    // the top 156, which leaves 840 - 156 = 684 for the row below; the rail takes 56 of the width,
    // which leaves 1280 - 56 = 1224 for the page.
    EXPECT_EQ(toolbar->bounds, (Rect { 0, 0, 1280, 156 }));
    EXPECT_EQ(rail->bounds, (Rect { 0, 156, 56, 684 }));
    EXPECT_EQ(page->bounds, (Rect { 56, 156, 1224, 684 })) << "the active tab is laid over the tab area";
    ASSERT_TRUE(page->spec.data_folder);
    // The workspace id is part of the path, so pages of two workspaces never get the same data
    // folder.
    EXPECT_EQ(*page->spec.data_folder, dir.path() / "workspaces" / "ws-1" / ("store-" + windows::store_identifier_text("ws-1")));
    EXPECT_FALSE(page->spec.ephemeral);
    EXPECT_TRUE(page->spec.autofill) << "the password manager is on by default";
    ASSERT_TRUE(page->spec.user_agent);
    EXPECT_TRUE(page->spec.user_agent->ends_with("Version/17.0 Safari/605.1.15"));
    // Chrome stays above the tab view: rail, then toolbar on top.
    auto order = shell.webviews_of("ws_ws_1");
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), "toolbar_ws_1");

    auto listed = call("list_open_workspaces", nlohmann::json::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, nlohmann::json::array({ "ws-1" }));
    // Only the last event has to match, since earlier ones may describe a state on the way. The
    // payload is raw JSON text, hence the string comparison.
    auto changed = events_named("open-workspaces-changed");
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().payload, R"(["ws-1"])");
    EXPECT_NE(text("SELECT last_opened FROM workspaces WHERE id = 'ws-1'"), "<null>");
}

// Covers the requests that build no new window. An archived workspace answers success and is only
// logged, an unknown id and a missing id are errors, and an open workspace gets its existing
// window back.
TEST_F(OpenWorkspaceTest, ArchivedUnknownAndAlreadyOpenWorkspaces)
{
    add_workspace("arch", "Old");
    exec("UPDATE workspaces SET archived_at = '2026-01-01 00:00:00' WHERE id = 'arch'");
    auto archived = call("open_workspace", { { "id", "arch" } });
    ASSERT_TRUE(archived) << archived.error();
    EXPECT_TRUE(archived->is_null());
    EXPECT_FALSE(shell.has_window("ws_arch"));
    // The archived check comes before the time of opening is written, so an ignored request leaves
    // no trace in the row.
    EXPECT_EQ(text("SELECT last_opened FROM workspaces WHERE id = 'arch'"), "<null>");
    EXPECT_TRUE(logged("open workspace arch: archived - ignored"));

    auto unknown = call("open_workspace", { { "id", "nope" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Query returned no rows");
    EXPECT_FALSE(shell.has_window("ws_nope"));
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs WHERE workspace_id = 'nope'"), "0");

    auto missing = call("open_workspace", nlohmann::json::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing required key id"), std::string::npos);

    add_workspace("a", "A");
    ASSERT_TRUE(call("open_workspace", { { "id", "a" } }));
    // Minimising first makes the second open observable: the window can only be back up afterwards
    // if focusing also restored it.
    shell.fire_window_event({ shell::WindowEventKind::Minimized, "ws_a", {} });
    ASSERT_TRUE(call("open_workspace", { { "id", "a" } }));
    EXPECT_TRUE(logged("open_workspace: focused existing ws_a"));
    EXPECT_FALSE(shell.window("ws_a")->minimized);
    // One window in total shows that the second open built no duplicate and that the refused
    // requests left nothing behind.
    EXPECT_EQ(shell.window_labels().size(), 1u);
}

// The third argument of add_workspace is the parent, so a and a1 form one family and b another.
// The first half tests which windows a newly opened one closes in single mode, the second half how
// a sub-workspace takes over its parent's window.
TEST_F(OpenWorkspaceTest, OpenModesCloseOtherFamiliesOrReplaceTheOwnFamily)
{
    add_workspace("a", "A");
    add_workspace("a1", "A1", "a");
    add_workspace("b", "B");
    exec("UPDATE workspaces SET win_x = 40, win_y = 60, win_w = 1000, win_h = 700 WHERE id = 'a'");
    // No mode is stored yet, so these two opens run under the default; the setting inserted after
    // them affects only the third.
    ASSERT_TRUE(call("open_workspace", { { "id", "b" } }));
    ASSERT_TRUE(call("open_workspace", { { "id", "a1" } }));
    exec("INSERT INTO app_settings (key, value) VALUES ('workspace_open_mode', 'single')");
    ASSERT_TRUE(call("open_workspace", { { "id", "a" } }));
    EXPECT_FALSE(shell.has_window("ws_b")) << "another family closes in single mode";
    EXPECT_TRUE(shell.has_window("ws_a1")) << "the own family stays";
    EXPECT_TRUE(shell.has_window("ws_a"));

    // Leaving single mode first means that a closed window further down can only be the effect of
    // sub_open_mode.
    exec("UPDATE app_settings SET value = 'concurrent' WHERE key = 'workspace_open_mode'");
    exec("INSERT INTO app_settings (key, value) VALUES ('sub_open_mode', 'same_window')");
    // An open a1 would merely be focused, so it has to be closed for the next call to build a
    // window and replace a.
    ASSERT_TRUE(shell.close_window("ws_a1"));
    shell.run_until_idle();
    ASSERT_TRUE(call("open_workspace", { { "id", "a1" } }));
    EXPECT_FALSE(shell.has_window("ws_a")) << "the family window is replaced once the new one stands";
    auto a1 = shell.window("ws_a1");
    ASSERT_TRUE(a1);
    EXPECT_EQ(a1->bounds, (Rect { 40, 60, 1000, 700 })) << "the new window takes the replaced window's geometry";
    EXPECT_FALSE(a1->maximized);
}
TEST_F(OpenWorkspaceTest, ADeleteWhileTheWindowIsBeingBuiltLeavesNoWindowOrTabs)
{
    add_workspace("ws-1", "Acme");
    // Empty until the open answers. The responder writes to this local by reference, so the test
    // has to wait for the answer before it returns.
    std::optional<std::pair<bool, std::string>> answer;
    shell::Invocation invocation;
    invocation.command = "open_workspace";
    invocation.args_json = R"({"id":"ws-1"})";
    invocation.from = "main";
    invocation.respond = [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); };
    // Dispatched directly rather than through call(), which would wait for the answer and leave no
    // moment in which to delete the workspace halfway.
    commands::dispatch(*app, std::move(invocation));
    // The open has written its tab row and waits for the build on this thread.
    ASSERT_TRUE(shell.run_until(
        [&] { return shell.pending_tasks() > 0 && text("SELECT COUNT(*) FROM tabs WHERE workspace_id = 'ws-1'") == "1"; },
        std::chrono::seconds(10)));

    ASSERT_TRUE(call("delete_workspace_permanently", { { "id", "ws-1" } }));
    ASSERT_TRUE(shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(10)));
    shell.run_until_idle();

    // The delete runs on the worker pool: the build may come first (the delete then closes the
    // window it made) or after the delete began (it refuses). Either way nothing is left.
    if (!answer->first) {
        // The same text an unknown id gets: once the row is gone, the build finds no workspace to
        // open.
        EXPECT_EQ(answer->second, "Query returned no rows");
    }
    EXPECT_FALSE(shell.has_window("ws_ws_1"));
    EXPECT_TRUE(shell.window_labels().empty());
    // The tab row was written before the delete, so zero rows shows that it was removed again and
    // not left without a workspace.
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "0");
    EXPECT_EQ(*call("list_open_workspaces", nlohmann::json::object()), nlohmann::json::array());
}

} // namespace
} // namespace tovelin::testing

namespace tovelin::testing {
namespace {

// Provokes a failure at one build step per case by occupying the label that step needs, then
// checks the reported message and which windows survive.
TEST_F(OpenWorkspaceTest, BuildFailuresReportTheirStepAndKeepTheReplacedWindow)
{
    // "elsewhere" holds the views made beforehand, so a label can be taken without touching the
    // window being built. ws_old plays the window that a successful build would replace.
    ASSERT_TRUE(shell.create_window({ .label = "elsewhere", .width = 400, .height = 300 }));
    ASSERT_TRUE(shell.create_window({ .label = "ws_old", .width = 400, .height = 300 }));
    struct Case {
        char const* name;
        char const* taken;      // a label made beforehand so the step fails
        bool window;            // the taken label is a window (else a view in "elsewhere")
        char const* message;    // the start of the reported message
        bool window_stays;
    };
    Case const cases[] = {
        { "window", "ws_f0", true, "create window: ", false },
        { "tab view", "tabwv_t1", false, "tab webview: ", true },
        { "rail", "rail_f2", false, "rail webview: ", true },
        { "toolbar", "toolbar_f3", false, "toolbar webview: ", true },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids run f0 to f3 in table order and the taken labels contain them: the third row
        // gets f2 and blocks rail_f2. Moving or inserting a row means renumbering the labels.
        auto id = "f" + std::to_string(n++);
        add_workspace(id, id);
        if (c.window) {
            ASSERT_TRUE(shell.create_window({ .label = c.taken, .width = 400, .height = 300 }));
        } else {
            ASSERT_TRUE(shell.create_webview({ .label = c.taken, .window = "elsewhere", .kind = shell::ViewKind::App, .url = "index.html" }));
        }
        windows::WindowBuildRequest request;
        request.window_label = "ws_" + id;
        request.name = id;
        request.workspace_id = id;
        request.tab_id = "t1";
        request.tab_url = "https://a.example/";
        // Takes workspace ids, not labels: "old" refers to the window ws_old.
        request.replace = { "old" };
        auto error = windows::build_window(*app, request);
        // build_window returns the error, so a value here means the build failed.
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with(c.message)) << *error;
        EXPECT_TRUE(logged("open_workspace failed: " + *error));
        EXPECT_TRUE(shell.has_window("ws_old")) << "a failed build closes no replaced window";
        // In the window case the label belongs to the window made beforehand, so finding it would
        // prove nothing about the build.
        if (!c.window) {
            EXPECT_TRUE(shell.has_window(request.window_label));
            auto open = windows::open_workspace_ids(*app);
            EXPECT_NE(std::find(open.begin(), open.end(), id), open.end()) << "the window stays and stays listed";
        }
        // The next case builds its tab view afresh.
        if (shell.has_webview("tabwv_t1")) {
            // All cases use tab id t1. A view left under that label would make the next build stop
            // at the tab step instead of the one it is meant to reach.
            ASSERT_TRUE(shell.close_webview("tabwv_t1"));
        }
    }
}

TEST_F(OpenWorkspaceTest, DeletingAnOpenWorkspaceClosesItsWindowFirst)
{
    add_workspace("ws-1", "Acme");
    ASSERT_TRUE(call("open_workspace", { { "id", "ws-1" } }));
    ASSERT_TRUE(shell.window("ws_ws_1"));
    auto deleted = call("delete_workspace_permanently", { { "id", "ws-1" } });
    ASSERT_TRUE(deleted) << deleted.error();
    shell.run_until_idle();
    EXPECT_FALSE(shell.window("ws_ws_1"));
    EXPECT_EQ(*call("list_open_workspaces", nlohmann::json::object()), nlohmann::json::array());
}


} // namespace
} // namespace tovelin::testing

namespace tovelin::testing {
namespace {

// A window moved and closed comes back where it stood, and again after a second reopening: the
// place saved on closing is the place the window is opened at.
TEST_F(OpenWorkspaceTest, AReopenedWindowStandsWhereItWasClosedEveryTime)
{
    add_workspace("a", "A");
    ASSERT_TRUE(call("open_workspace", { { "id", "a" } }));
    (void)shell.fire_window_event({ shell::WindowEventKind::Moved, "ws_a", Rect { 302, 194, 0, 0 } });
    // The first round shows that the saved place is used, the second that saving and restoring do
    // not shift it. An offset added per round would show as a drift.
    for (int reopening = 1; reopening <= 2; ++reopening) {
        SCOPED_TRACE(reopening);
        ASSERT_TRUE(shell.close_window("ws_a"));
        shell.run_until_idle();
        // If the window were still there, the next open would only focus it and say nothing about
        // the saved place.
        ASSERT_FALSE(shell.has_window("ws_a"));
        ASSERT_TRUE(call("open_workspace", { { "id", "a" } }));
        auto window = shell.window("ws_a");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->spec.x, 302);
        EXPECT_EQ(window->spec.y, 194);
        // A NULL on either side of || makes the whole SQL expression NULL, so a coordinate that
        // was not saved fails here too.
        EXPECT_EQ(text("SELECT win_x || ',' || win_y FROM workspaces WHERE id = 'a'"), "302,194");
    }
}

} // namespace
} // namespace tovelin::testing
