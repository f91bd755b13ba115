/*
 * Grants a page on a loopback server the camera and the microphone, then checks that the shell
 * reports the capture and ends it on request. The hooks carry the control flow: the permission
 * hook says yes, the capture hook asks for the stop once both devices are on, and the empty state
 * that follows quits the loop. What they see is kept in locals of the test and compared after the
 * loop has ended. The mock devices have to be switched on between creating the view and loading
 * the page, which is why the view starts on about:blank.
 */
#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string>
#include <vector>

// The capture state of a tab view comes from the engine itself on a real WebKitGTK: a page that
// captures the camera and the microphone (the engine's mock devices stand in for real ones) is
// reported through the capture hook, and stopping the capture through the shell ends it.
namespace {

using namespace tovelin;

constexpr char const* CAPTURE_PAGE = R"HTML(<!DOCTYPE html><html><head><title>asking</title></head><body><script>
navigator.mediaDevices.getUserMedia({video: true, audio: true}).then(function (s) {
  document.title = 'tracks ' + s.getTracks().length;
}, function (e) { document.title = 'refused ' + e.name; });
</script></body></html>)HTML";

// The web view inside a window: the test reaches the engine's settings through it, since the mock
// devices are no setting of the program.
WebKitWebView* web_view_below(GtkWidget* widget)
{
    // Depth first, the widget itself before its children: the first web view met wins, and null
    // means there is none below this widget.
    if (WEBKIT_IS_WEB_VIEW(widget))
        return WEBKIT_WEB_VIEW(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* view = web_view_below(child))
            return view;
    }
    return nullptr;
}

std::string text_of(shell::CaptureState const& state)
{
    // The bar closes each state, so an empty one still shows: a capture that came and went reads
    // "camera microphone ||".
    return std::string(state.camera ? "camera " : "") + (state.microphone ? "microphone " : "") + (state.display ? "display " : "") + "|";
}

TEST(WebGtkCapture, TheEngineReportsCaptureAndEndsItWhenAsked)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/cam", [](httplib::Request const&, httplib::Response& response) { response.set_content(CAPTURE_PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/cam");

    std::vector<std::string> kinds;
    std::vector<shell::CaptureState> states;
    std::vector<std::string> titles;
    bool stopped = false;
    int status = tovelin::testing::run_gtk("capture", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_media_permission = [&](std::string const&, std::string const&, std::string const& kind, shell::MediaDecision decision) {
            kinds.push_back(kind);
            decision(true);
        };
        hooks.on_capture_changed = [&](std::string const& label, shell::CaptureState const& state) {
            states.push_back(state);
            // The exchange lets the stop be asked for once, even if a state with both devices on
            // is reported again.
            if (state.camera && state.microphone && !std::exchange(stopped, true))
                (void)s.stop_capture(label);
            // An empty state reported before the stop does not end the run, because stopped is
            // still false then.
            if (stopped && state == shell::CaptureState {})
                s.exit(0);
        };
        hooks.on_title_changed = [&](std::string const&, std::string const& title) { titles.push_back(title); };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_c1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_c1", .window = "ws_c1", .kind = shell::ViewKind::Tab, .url = "about:blank", .bounds = { 0, 0, 800, 600 } }); !made)
            return made;
        auto* view = web_view_below(GTK_WIDGET(reinterpret_cast<GtkWindow*>(s.native_handle("ws_c1"))));
        if (!view)
            return std::unexpected(std::string("no web view in the window"));
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
        return s.navigate("tab_c1", url);
    });

    std::string seen;
    for (auto const& state : states)
        seen += text_of(state);
    for (auto const& title : titles)
        seen += " title: " + title;
    ASSERT_EQ(status, 0) << "the capture did not come and go: " << seen;
    // One request for both devices has to arrive as a single question, not as one question for
    // each device.
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds.front(), "camera+microphone");
    EXPECT_TRUE(stopped);
    // The hook calls exit(0) after it has pushed a state, so with status 0 the list has a last
    // element.
    EXPECT_EQ(states.back(), shell::CaptureState {}) << seen;
}

} // namespace
