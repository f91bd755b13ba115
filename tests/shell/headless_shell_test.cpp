/*
 * Drives HeadlessShell through its public calls and reads back the state it keeps for windows, web
 * views, events, scripts, dialogs and menus. Windows come first, since a view needs an existing
 * window to live in. Work sent from other threads waits in a queue until the test thread runs the
 * loop with run_until_idle, run_until or run_until_exit. Tests that use threads or delayed answers
 * therefore have to run the loop before they check the result.
 */
#include "headless/headless_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovelin::headless {
namespace {

using namespace std::chrono_literals;

// Sets no minimum size, so a window made from this spec keeps the size it is given. Tests that
// need a minimum or an application page add it to the returned spec.
WindowSpec window_spec(std::string label)
{
    WindowSpec spec;
    spec.label = std::move(label);
    spec.title = "T";
    spec.width = 400;
    spec.height = 300;
    return spec;
}

// The bounds fit the 400 by 300 window from window_spec: the view starts 40 down and is 260 high,
// which ends at 300, the bottom edge.
WebViewSpec view_spec(std::string label, std::string window, std::string url = "https://a.test/")
{
    WebViewSpec spec;
    spec.label = std::move(label);
    spec.window = std::move(window);
    spec.kind = shell::ViewKind::Tab;
    spec.url = std::move(url);
    spec.bounds = Rect { 0, 40, 400, 260 };
    return spec;
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty shell and
// labels such as "main" can be used again.
class HeadlessShellTest : public ::testing::Test {
protected:
    HeadlessShell shell;
};

TEST_F(HeadlessShellTest, WindowsKeepTheirStateAndRefuseDuplicateLabels)
{
    auto spec = window_spec("main");
    // The minimum of 940 by 600 is larger than the 400 by 300 from the helper, so creating the
    // window has to enlarge it. The bounds checked below come from this.
    spec.min_width = 940;
    spec.min_height = 600;
    spec.app_page = "index.html";
    ASSERT_TRUE(shell.create_window(spec));
    EXPECT_FALSE(shell.create_window(spec));
    ASSERT_TRUE(shell.create_window(window_spec("ws_1")));

    // The labels come back in the order of creation, and the refused second "main" has left no
    // entry behind.
    EXPECT_EQ(shell.window_labels(), (std::vector<std::string> { "main", "ws_1" }));
    // A window is never smaller than its minimum.
    EXPECT_EQ(*shell.window_bounds("main"), (Rect { 0, 0, 940, 600 }));
    // The application page lives in a view of the same label.
    EXPECT_EQ(shell.webview_window("main"), "main");
    EXPECT_EQ(shell.webview_url("main"), "index.html");

    // A handle of 0 stands for an unknown window, so a real window must have another value, and
    // one that differs from window to window.
    EXPECT_NE(shell.native_handle("main"), 0u);
    EXPECT_NE(shell.native_handle("main"), shell.native_handle("ws_1"));
    EXPECT_EQ(shell.native_handle("nope"), 0u);
    EXPECT_FALSE(shell.show_window("nope"));

    ASSERT_TRUE(shell.hide_window("ws_1"));
    EXPECT_FALSE(shell.is_window_visible("ws_1"));
    // The window is hidden at this point, and its bounds can still be changed. They are kept
    // exactly, because its spec set no minimum.
    ASSERT_TRUE(shell.set_window_bounds("ws_1", Rect { 5, 6, 700, 500 }));
    EXPECT_EQ(*shell.window_bounds("ws_1"), (Rect { 5, 6, 700, 500 }));
}

TEST_F(HeadlessShellTest, FocusMovesBetweenWindowsWithEventsInOrder)
{
    ASSERT_TRUE(shell.create_window(window_spec("main")));
    ASSERT_TRUE(shell.create_window(window_spec("ws_1")));
    std::vector<std::string> seen;
    // The handler has to return a decision for every event, though it matters only for a close
    // request. Each event is noted as the label and a sign, so one list shows the order across
    // both windows.
    auto recorder = [&](WindowEvent const& event) {
        seen.push_back(event.label + (event.kind == WindowEventKind::Focused ? "+" : event.kind == WindowEventKind::Unfocused ? "-" : "?"));
        return CloseDecision::Allow;
    };
    shell.set_window_event_handler("main", recorder);
    shell.set_window_event_handler("ws_1", recorder);

    ASSERT_TRUE(shell.focus_window("main"));
    // Focusing the second window produces two events: the first window loses focus before the
    // second gains it. Three calls in this test therefore give four entries.
    ASSERT_TRUE(shell.focus_window("ws_1"));
    // Firing the event by hand must do more than call the handler: it also clears the focused
    // window, which is checked at the end.
    shell.fire_window_event(WindowEvent { WindowEventKind::Unfocused, "ws_1", {} });

    EXPECT_EQ(seen, (std::vector<std::string> { "main+", "main-", "ws_1+", "ws_1-" }));
    EXPECT_FALSE(shell.focused_window().has_value());
}

TEST_F(HeadlessShellTest, CloseRequestGoesThroughTheHandler)
{
    ASSERT_TRUE(shell.create_window(window_spec("main")));
    ASSERT_TRUE(shell.create_webview(view_spec("tabwv_1", "main")));
    int asked = 0;
    bool destroyed = false;
    shell.set_window_event_handler("main", [&](WindowEvent const& event) {
        if (event.kind == WindowEventKind::Destroyed)
            destroyed = true;
        if (event.kind != WindowEventKind::CloseRequested)
            return CloseDecision::Allow;
        // Refuses the first request and allows the second, so the same window goes through both
        // outcomes.
        return ++asked == 1 ? CloseDecision::Prevent : CloseDecision::Allow;
    });

    // The call returns true although the handler keeps the window open. The result says that the
    // window was known, not that it closed, so has_window has to be asked separately.
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_TRUE(shell.has_window("main"));
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_FALSE(shell.has_window("main"));
    // Closing a window also removes the views inside it, without a call to close_webview.
    EXPECT_FALSE(shell.has_webview("tabwv_1"));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(shell.close_window("main"));
}

TEST_F(HeadlessShellTest, ViewsStackRaiseAndMoveBetweenWindows)
{
    ASSERT_TRUE(shell.create_window(window_spec("ws_1")));
    ASSERT_TRUE(shell.create_window(window_spec("torn_1")));
    ASSERT_TRUE(shell.create_webview(view_spec("toolbar_1", "ws_1")));
    ASSERT_TRUE(shell.create_webview(view_spec("tabwv_a", "ws_1")));
    ASSERT_TRUE(shell.create_webview(view_spec("tabwv_b", "ws_1")));
    EXPECT_FALSE(shell.create_webview(view_spec("tabwv_b", "ws_1")));
    EXPECT_FALSE(shell.create_webview(view_spec("tabwv_c", "nowhere")));

    // The list of views runs from the bottom of the stack to the top, so raising a view moves it
    // to the end.
    ASSERT_TRUE(shell.raise_webview("tabwv_a"));
    EXPECT_EQ(shell.webviews_of("ws_1"), (std::vector<std::string> { "toolbar_1", "tabwv_b", "tabwv_a" }));

    // Navigating before the move gives the view a second history entry. can_go_back further down
    // can then show that the history moved along with the address.
    ASSERT_TRUE(shell.navigate("tabwv_a", "https://b.test/"));
    ASSERT_TRUE(shell.reparent_webview("tabwv_a", "torn_1"));
    EXPECT_EQ(shell.webviews_of("ws_1"), (std::vector<std::string> { "toolbar_1", "tabwv_b" }));
    EXPECT_EQ(shell.webviews_of("torn_1"), (std::vector<std::string> { "tabwv_a" }));
    EXPECT_EQ(shell.webview_window("tabwv_a"), "torn_1");
    // The page keeps its state across the move.
    EXPECT_EQ(shell.webview_url("tabwv_a"), "https://b.test/");
    EXPECT_TRUE(shell.can_go_back("tabwv_a"));

    ASSERT_TRUE(shell.close_webview("tabwv_b"));
    EXPECT_EQ(shell.webviews_of("ws_1"), (std::vector<std::string> { "toolbar_1" }));
}

TEST_F(HeadlessShellTest, HistoryGoesBackAndForwardAndNewAddressesDropTheForwardEntries)
{
    ASSERT_TRUE(shell.create_window(window_spec("ws_1")));
    ASSERT_TRUE(shell.create_webview(view_spec("tabwv_a", "ws_1", "https://one.test/")));
    ASSERT_TRUE(shell.navigate("tabwv_a", "https://two.test/"));
    ASSERT_TRUE(shell.navigate("tabwv_a", "https://three.test/"));
    // The address in the view spec is the first history entry, so there are three by now. Two
    // steps back lead from the third to the first.
    ASSERT_TRUE(shell.go_back("tabwv_a"));
    ASSERT_TRUE(shell.go_back("tabwv_a"));
    EXPECT_EQ(shell.webview_url("tabwv_a"), "https://one.test/");
    EXPECT_FALSE(shell.can_go_back("tabwv_a"));
    ASSERT_TRUE(shell.go_back("tabwv_a")); // nothing further back: stays
    EXPECT_EQ(shell.webview_url("tabwv_a"), "https://one.test/");

    ASSERT_TRUE(shell.go_forward("tabwv_a"));
    EXPECT_EQ(shell.webview_url("tabwv_a"), "https://two.test/");
    EXPECT_TRUE(shell.can_go_forward("tabwv_a"));

    // The view stands on the second of three entries here. A new address cuts off what lies ahead,
    // the third one, before it is added, which leaves one, two and four.
    ASSERT_TRUE(shell.navigate("tabwv_a", "https://four.test/"));
    EXPECT_FALSE(shell.can_go_forward("tabwv_a"));
    EXPECT_EQ(shell.webview("tabwv_a")->history,
              (std::vector<std::string> { "https://one.test/", "https://two.test/", "https://four.test/" }));

    ASSERT_TRUE(shell.finish_load("tabwv_a", "Four"));
    EXPECT_EQ(shell.webview_title("tabwv_a"), "Four");
    EXPECT_FALSE(shell.webview("tabwv_a")->loading);
}

TEST_F(HeadlessShellTest, EventsAreRecordedAndReachNativeListeners)
{
    auto spec = window_spec("main");
    spec.app_page = "index.html";
    ASSERT_TRUE(shell.create_window(spec));
    std::vector<std::pair<std::string, std::string>> heard;
    auto id = shell.listen("theme-changed", [&](std::string const& payload, std::string const& source) { heard.emplace_back(payload, source); });

    // Three of the emits before unlisten reach the listener: the broadcast, the one aimed at
    // "main" and the one from the page. Only the last carries a source, since the others come from
    // native code.
    shell.emit("theme-changed", "true");
    shell.emit_to("main", "theme-changed", "false");
    shell.page_emit("main", "theme-changed", "\"x\"");
    shell.emit("other-event", "1");
    shell.unlisten(id);
    shell.emit("theme-changed", "null");
    // Emitting from another thread hops to the main thread.
    std::jthread([&] { shell.emit("theme-changed", "2"); }).join();
    // Five and not six: the emit from the other thread is still queued and is not recorded until
    // the loop runs. It goes unheard even then, because the listener was removed earlier.
    EXPECT_EQ(shell.events().size(), 5u);
    shell.run_until_idle();

    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>> { { "true", "" }, { "false", "" }, { "\"x\"", "main" } }));
    auto events = shell.events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[1].target, "main");
    EXPECT_EQ(events[2].source, "main");

    auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1794567724));
    // A fixed clock makes the time stamped on a recorded script predictable, so it can be compared
    // exactly.
    shell.set_clock([fixed] { return fixed; });
    ASSERT_TRUE(shell.evaluate_script("main", "a()"));
    EXPECT_FALSE(shell.evaluate_script("nope", "b()"));
    EXPECT_EQ(shell.scripts_for("main"), (std::vector<std::string> { "a()" }));
    EXPECT_EQ(shell.scripts().at(0).at, fixed);
}

TEST_F(HeadlessShellTest, WorkPostedFromOtherThreadsRunsOnTheMainThread)
{
    std::atomic<int> ran_on_main { 0 };
    std::jthread worker([&] {
        for (int i = 0; i < 3; ++i)
            shell.post_to_main([&] { ran_on_main += shell.is_main_thread() ? 1 : 100; });
    });
    // Joining first makes sure that all three tasks are queued before they are counted.
    worker.join();
    EXPECT_EQ(shell.pending_tasks(), 3u);
    EXPECT_EQ(shell.run_until_idle(), 3u);
    EXPECT_EQ(ran_on_main.load(), 3);

    std::jthread exiter([&] { shell.exit(7); });
    EXPECT_EQ(shell.run_until_exit(10s), 7);
    shell.exit(9); // the first status stands
    EXPECT_EQ(shell.exit_status(), 7);

    // After shutdown a posted task is refused with false, so a caller can tell that it will not
    // run.
    shell.shutdown();
    EXPECT_FALSE(shell.post_to_main([] { }));
}

TEST_F(HeadlessShellTest, InvocationsAreAnsweredOnTheMainThread)
{
    // Declared outside the handler so that the thread outlives the handler's return. As a local
    // variable inside it, the jthread would be joined there and the answer would no longer come
    // late.
    std::jthread worker;
    // Returning false means that the command is unknown, and the shell then answers with the "not
    // found" error itself. Returning true is a promise to call respond later, here from another
    // thread.
    shell.set_command_handler([&](shell::Invocation&& invocation) {
        if (invocation.command != "slow_cmd1")
            return false;
        worker = std::jthread([respond = std::move(invocation.respond)] { respond(true, "42"); });
        return true;
    });
    std::vector<std::string> answers;
    bool answered_on_main = false;
    shell.invoke("main", "nothing_here", "{}", [&](bool ok, std::string text) { answers.push_back((ok ? "ok:" : "err:") + text); });
    shell.invoke("main", "slow_cmd1", "{}", [&](bool ok, std::string text) {
        answered_on_main = shell.is_main_thread();
        answers.push_back((ok ? "ok:" : "err:") + text);
    });
    // Runs the loop until both answers are in, because the answer given on the worker thread is
    // handed over to the main thread.
    ASSERT_TRUE(shell.run_until([&] { return answers.size() == 2; }, 10s));
    EXPECT_EQ(answers, (std::vector<std::string> { "err:Command nothing_here not found", "ok:42" }));
    EXPECT_TRUE(answered_on_main);
}

TEST_F(HeadlessShellTest, DialogsAnswerFromTheScriptAndAreRecorded)
{
    // Scripts a single answer for three alerts. The first takes it; the others fall back to a
    // default, which is the declining button at index 1 for the two-button alert and 0 for the one
    // without a button list.
    shell.queue_alert_answers({ 0 });
    AlertSpec alert;
    alert.title = "Move?";
    alert.buttons = { "Move", "Not now" };
    EXPECT_EQ(shell.alert_modal(alert), 0);
    EXPECT_EQ(shell.alert_modal(alert), 1); // script used up: the declining button
    AlertSpec notice;
    EXPECT_EQ(shell.alert_modal(notice), 0); // a notice's only button
    ASSERT_EQ(shell.alerts().size(), 3u);
    EXPECT_EQ(shell.alerts()[0].spec.title, "Move?");
    EXPECT_EQ(shell.alerts()[1].answer, 1);

    shell.queue_file_answers({ { "/tmp/a.txt" } });
    std::optional<std::vector<std::filesystem::path>> picked;
    shell.choose_files(FileChooserSpec {}, [&](std::vector<std::filesystem::path> files) { picked = std::move(files); });
    EXPECT_FALSE(picked.has_value()); // answered from the loop, never inside the call
    shell.run_until_idle();
    EXPECT_EQ(picked, (std::vector<std::filesystem::path> { "/tmp/a.txt" }));

    shell.notify("Due", "Call Ann");
    ASSERT_TRUE(shell.open_uri("https://example.test/"));
    ASSERT_TRUE(shell.set_clipboard_text("#FF0000"));
    EXPECT_EQ(shell.notifications().at(0).body, "Call Ann");
    EXPECT_EQ(shell.opened_uris(), (std::vector<std::string> { "https://example.test/" }));
    EXPECT_EQ(shell.clipboard_text(), "#FF0000");
}

TEST_F(HeadlessShellTest, MenuItemsActivateOnlyWhenEnabled)
{
    MenuItem find { "find", "Find", "<Primary>f", {}, true, {} };
    MenuItem view { "view", "View", std::nullopt, {}, true, { find } };
    std::vector<std::string> activated;
    ASSERT_TRUE(shell.set_menu({ view }, [&](std::string const& id) { activated.push_back(id); }));

    EXPECT_TRUE(shell.activate_menu_item("find"));
    shell.set_menu_item_enabled("find", false);
    EXPECT_FALSE(shell.activate_menu_item("find"));
    // The item is enabled again before its parent is disabled, so the next refusal can only come
    // from the parent.
    shell.set_menu_item_enabled("find", true);
    shell.set_menu_item_enabled("view", false); // a disabled menu disables its items
    EXPECT_FALSE(shell.activate_menu_item("find"));
    EXPECT_FALSE(shell.activate_menu_item("missing"));
    // Holds one entry because the refused activations did not call the handler either.
    EXPECT_EQ(activated, (std::vector<std::string> { "find" }));

    shell.set_menu_item_accelerator("find", std::nullopt);
    EXPECT_FALSE(shell.menu_item("find")->accelerator.has_value());
}

TEST_F(HeadlessShellTest, RestartEndsTheLoopAndIsRecorded)
{
    // The restart is asked for before the loop runs. run_until_exit still ends with status 0, and
    // the separate flag is what tells a restart from a plain exit.
    shell.restart();
    EXPECT_EQ(shell.run_until_exit(1s), 0);
    EXPECT_TRUE(shell.restart_requested());
}

} // namespace
} // namespace tovelin::headless
