#include "windows/windows_fixture.h"

#include "core/menu.h"
#include "windows/windows_module.h"
#include "windows/workspaces_tab_view.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"

namespace tovelin::testing {
namespace {

// The menu bar of a real workspace window: its tab items are live, reach the focused window's
// active tab through the shortcut router, and the views are built with the backgrounds a browser
// shows.
class WorkspaceChrome : public WindowsFixture {
protected:
    void SetUp() override
    {
        WindowsFixture::SetUp();
        ASSERT_TRUE(shell.create_window({ .label = "main", .title = "Tovelin", .app_page = "index.html" }));
        // A menu bar without the window layer's routing leaves its tab items off; installed with
        // it, as start-up does, they are live.
        ASSERT_TRUE(menu::install(*app, nullptr, nullptr));
        EXPECT_FALSE(shell.menu_item("new-tab")->enabled);
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        windows::install_window_layer(*app);
        routing = std::make_unique<windows::MenuRouting>(*app);
        ASSERT_TRUE(menu::install(*app, routing.get(), nullptr));
    }
    std::string active_tab(std::string const& workspace)
    {
        return text("SELECT id FROM tabs WHERE window_id = '" + workspace + "' AND is_active = 1");
    }
    // Given to the menu; the App's work has stopped before it goes.
    std::unique_ptr<windows::MenuRouting> routing;
};

TEST_F(WorkspaceChrome, MenuItemsRouteToTheFocusedWorkspaceWindowsActiveTab)
{
    add_workspace("ws-1", "Acme");
    ASSERT_TRUE(call("open_workspace", { { "id", "ws-1" } }));
    // The tab items follow the window in front, which is the workspace's once it has the focus.
    shell.fire_window_event({ shell::WindowEventKind::Focused, "ws_ws_1", {} });
    for (auto const& id : { "new-tab", "close-tab", "reopen-tab", "focus-address", "reload", "back", "next-tab", "switch-3", "find", "print" })
        EXPECT_TRUE(shell.menu_item(id)->enabled) << id;

    struct Case {
        char const* focus;
        char const* item;
        char const* event; // "" when nothing is emitted
        char const* payload;
    } const cases[] = {
        { "ws_ws_1", "new-tab", "shortcut-ws-1", "\"new-tab\"" },
        { "ws_ws_1", "next-tab", "shortcut-ws-1", "\"next-tab\"" },
        { "ws_ws_1", "bookmark", "shortcut-ws-1", "\"bookmark\"" }, // History > Bookmark This Page, Ctrl+D
        { "ws_ws_1", "find", "find-open-ws-1", "null" },
        { "main", "new-tab", "", "" }, // the home window has the bar but no tab
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(std::string(row.focus) + " " + row.item);
        shell.fire_window_event({ shell::WindowEventKind::Focused, row.focus, {} });
        auto before = shell.events().size();
        EXPECT_TRUE(shell.activate_menu_item(row.item));
        shell.run_until_idle();
        std::vector<headless::EmittedEvent> routed;
        auto all = shell.events();
        for (auto const& event : std::vector(all.begin() + static_cast<std::ptrdiff_t>(before), all.end())) {
            if (event.name.starts_with("shortcut-") || event.name.starts_with("find-open-"))
                routed.push_back(event);
        }
        if (*row.event) {
            ASSERT_EQ(routed.size(), 1u);
            EXPECT_EQ(routed[0].name, row.event);
            EXPECT_EQ(routed[0].payload.empty() ? "null" : routed[0].payload, row.payload);
        } else {
            EXPECT_TRUE(routed.empty());
        }
    }
    EXPECT_TRUE(logged("shortcut new-tab group=ws-1"));
}

TEST_F(WorkspaceChrome, AnEditorPageKeepsCtrlFAndPrintGoesToThePage)
{
    add_workspace("ws-1", "Acme");
    ASSERT_TRUE(call("open_workspace", { { "id", "ws-1" } }));
    shell.fire_window_event({ shell::WindowEventKind::Focused, "ws_ws_1", {} });
    auto tab = active_tab("ws-1");
    exec("UPDATE tabs SET url = 'https://docs.google.com/spreadsheets/d/1' WHERE id = '" + tab + "'");
    menu::sync_find_shortcut(*app);
    EXPECT_FALSE(shell.menu_item("find")->enabled);
    EXPECT_EQ(shell.menu_item("find")->accelerator, std::nullopt);

    auto before = events_named("find-open-ws-1").size();
    menu::on_action(*app, "find");
    EXPECT_EQ(events_named("find-open-ws-1").size(), before);

    auto label = "tabwv_" + tab;
    std::replace(label.begin(), label.end(), '-', '_');
    EXPECT_TRUE(shell.activate_menu_item("print"));
    shell.run_until_idle();
    EXPECT_EQ(shell.prints(), std::vector<std::string> { label });
}

TEST_F(WorkspaceChrome, WebPagesAreDrawnOnWhiteAndTheChromeLetsThePageShowThrough)
{
    add_workspace("ws-1", "Acme");
    ASSERT_TRUE(call("open_workspace", { { "id", "ws-1" } }));
    auto tab = active_tab("ws-1");
    auto label = "tabwv_" + tab;
    std::replace(label.begin(), label.end(), '-', '_');
    EXPECT_EQ(shell.webview(label)->spec.background, shell::ViewBackground::Page);
    EXPECT_EQ(shell.webview("toolbar_ws_1")->spec.background, shell::ViewBackground::Transparent);
    EXPECT_EQ(shell.webview("rail_ws_1")->spec.background, shell::ViewBackground::Transparent);

    // An internal page is the application's own: it keeps the theme's colour.
    ASSERT_TRUE(windows::build_tab_webview(*app, "ws_ws_1", "ws-1", "cal", "tovelin://calendar"));
    EXPECT_EQ(shell.webview("tabwv_cal")->spec.background, shell::ViewBackground::Theme);
}

TEST_F(WorkspaceChrome, AScreenInATabHasAWebProcessOfItsOwnAndTheWindowsViewsShareOne)
{
    add_workspace("ws-1", "Acme");
    ASSERT_TRUE(call("open_workspace", { { "id", "ws-1" } }));
    ASSERT_TRUE(windows::build_tab_webview(*app, "ws_ws_1", "ws-1", "cal", "tovelin://calendar"));
    ASSERT_TRUE(windows::build_tab_webview(*app, "ws_ws_1", "ws-1", "web", "https://example.com/"));
    struct Case {
        char const* label;
        bool own;
    };
    for (auto const& c : { Case { "tabwv_cal", true }, Case { "toolbar_ws_1", false }, Case { "rail_ws_1", false }, Case { "tabwv_web", false } }) {
        ASSERT_TRUE(shell.webview(c.label).has_value()) << c.label;
        EXPECT_EQ(shell.webview(c.label)->spec.own_process, c.own) << c.label;
    }
    EXPECT_EQ(shell.webview("tabwv_cal")->spec.kind, shell::ViewKind::App);
}

} // namespace
} // namespace tovelin::testing
