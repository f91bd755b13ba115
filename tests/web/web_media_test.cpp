/*
 * Checks the list of tabs that use the camera or the microphone. The engine's capture state is the
 * only source of that list; a page's own "tvmedia" messages must not change it. Each change is
 * announced as a "media-capture-changed" event carrying the whole list, and a closing window
 * announces it at once and again after a delay on the App's clock. The tests fire capture states
 * on the headless shell and compare events, snapshots and command replies. The last test builds
 * its own App, so that it can move the clock and drop the App midway.
 */
#include "web_fixture.h"

#include "core/commands.h"
#include "web/web_bridge.h"
#include "web/web_media.h"
#include "web/web_module.h"

#include "core/clock.h"
#include "support/temp_dir.h"
#include "support/web_subsystem.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace {

using namespace tovelin;
using tovelin::testing::WebFixture;
using namespace std::chrono_literals;

// Counts from the shell's first event, not from a mark, for the test that runs without the
// fixture.
int event_total(headless::HeadlessShell const& shell, std::string const& name)
{
    auto events = shell.events();
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](auto const& event) { return event.name == name; }));
}

class WebMedia : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        // Comes after the base set up, which creates the tables; tests that need a torn window add
        // its row themselves.
        exec("DELETE FROM torn_windows");
        first_event = shell().events().size();
    }


    // The flags are pasted unquoted into the object, so they must be JSON members: "cam":true
    // gives {"t":"tvmedia","cam":true}.
    void report(std::string const& tab_id, char const* flags)
    {
        web::on_page_message(app(), "w1", tab_id, fmt::format(R"({{"t":"tvmedia",{}}})", flags), false, web::Frame::Main);
    }

    // One element per event, each a full list and not a difference: announced()[1][0] is the first
    // tab in the second announcement.
    std::vector<nlohmann::json> announced() const
    {
        std::vector<nlohmann::json> out;
        auto events = shell().events();
        for (auto i = first_event; i < events.size(); ++i) {
            if (events[i].name == "media-capture-changed")
                out.push_back(nlohmann::json::parse(events[i].payload));
        }
        return out;
    }

    std::pair<bool, std::string> call(char const* command, char const* args)
    {
        // Runs on each call, several times within one test, so registering the same commands again
        // on one App has to stay possible.
        web::register_module(app().commands());
        std::optional<std::pair<bool, std::string>> answer;
        EXPECT_TRUE(commands::dispatch(app(), shell::Invocation { command, args, "toolbar_w1", [&](bool ok, std::string text) {
                                                                     answer.emplace(ok, text);
                                                                 } }));
        // The reply may arrive only once the shell's loop runs; the wait ends after 10 seconds,
        // and the pair below then fails the comparison.
        EXPECT_TRUE(shell().run_until([&] { return answer.has_value(); }, std::chrono::seconds(10)));
        return answer.value_or(std::make_pair(false, std::string("<no answer>")));
    }

    std::size_t first_event { 0 };
};

TEST_F(WebMedia, TheEngineCaptureStateBuildsOneEntryPerTabAndAnnouncesOnlyChanges)
{
    auto label = tab("m-1", "https://meet.test/");
    shell().fire_capture(label, {});
    EXPECT_TRUE(announced().empty()) << "nothing to stop for a tab that captures nothing";

    shell().fire_capture(label, { .camera = true });
    auto first = announced();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].size(), 1u);
    // The start time comes from the system clock here, so it is taken from the event itself, then
    // checked to be above 0 and to stay the same later.
    auto since = first[0][0]["since"];
    EXPECT_EQ(first[0][0], (nlohmann::json { { "tabId", "m-1" }, { "group", "w1" }, { "workspaceId", "w1" }, { "cam", true }, { "mic", false },
                               { "since", since } }));
    EXPECT_GT(since.get<std::int64_t>(), 0);
    EXPECT_TRUE(web::media::is_capturing(app(), label));
    EXPECT_TRUE(web::media::any_capturing(app()));

    shell().fire_capture(label, { .camera = true, .microphone = true });
    auto second = announced();
    // The second event repeats the whole list, still with one entry, as the microphone joins the
    // tab's entry instead of adding another.
    ASSERT_EQ(second.size(), 2u);
    ASSERT_EQ(second[1].size(), 1u);
    EXPECT_EQ(second[1][0]["mic"], true);
    EXPECT_EQ(second[1][0]["since"], since) << "a change of devices keeps the start of the capture";

    // A screen capture counts as the camera: moving from the camera to the screen is no change.
    shell().fire_capture(label, { .microphone = true, .display = true });
    // Camera plus microphone and screen plus microphone both give cam and mic true, so the entry
    // is equal to the last one and no third event goes out.
    EXPECT_EQ(announced().size(), 2u);
    // The log follows the changes as well: one line for the camera, one for the added microphone,
    // none for the move to the screen.
    EXPECT_EQ(log_count("media capture tab=m-1"), 2);

    shell().fire_capture(label, {});
    auto last = announced();
    ASSERT_EQ(last.size(), 3u);
    // The end of the last capture is announced as an empty array, so listeners learn that nothing
    // is left.
    EXPECT_EQ(last[2], nlohmann::json::array());
    EXPECT_FALSE(web::media::is_capturing(app(), label));
    EXPECT_FALSE(web::media::any_capturing(app()));
}

// A page can post what it likes about its capture: it neither shows a capture that does not exist
// nor hides one that does.
TEST_F(WebMedia, PageReportsOfCaptureChangeNothing)
{
    auto label = tab("m-1", "https://meet.test/");
    // First direction: the engine has reported nothing, so the page's claim must leave the list
    // empty.
    report("m-1", R"("cam":true,"mic":true)");
    EXPECT_TRUE(announced().empty());
    EXPECT_FALSE(web::media::is_capturing(app(), label)) << "a forged page report showed a capture";

    shell().fire_capture(label, { .microphone = true });
    ASSERT_EQ(announced().size(), 1u);
    // Second direction: with a real microphone capture running, one message denies it and the next
    // names the other device. Neither may cause an event.
    report("m-1", R"("cam":false,"mic":false)");
    report("m-1", R"("cam":true,"mic":false)");
    EXPECT_EQ(announced().size(), 1u);
    EXPECT_TRUE(web::media::is_capturing(app(), label)) << "a forged page report hid a capture";
    auto state = web::media::snapshot(app());
    ASSERT_EQ(state.size(), 1u);
    // Still the engine's values, microphone without camera, and not the opposite pair the page
    // sent last.
    EXPECT_FALSE(state[0].cam);
    EXPECT_TRUE(state[0].mic);
}

TEST_F(WebMedia, CaptureOfAViewThatIsNotATabIsIgnored)
{
    // The view has the kind of a tab but is never registered with a tab id, so there is no tab to
    // list the capture under.
    ASSERT_TRUE(shell().create_webview(shell::WebViewSpec { .label = "popup_m1", .window = "ws_w1", .kind = shell::ViewKind::Tab }));
    shell().fire_capture("popup_m1", { .camera = true });
    EXPECT_TRUE(announced().empty());
    EXPECT_FALSE(web::media::any_capturing(app()));
    ASSERT_TRUE(shell().close_webview("popup_m1"));
}

TEST_F(WebMedia, StateNamesTheTornWindowAndItsWorkspaceAndLeavesOutUnknownTabs)
{
    tab("m-1", "https://meet.test/");
    tab("m-2", "https://call.test/");
    // The tab helper always writes window w1, so the move to the torn window is made in the table
    // afterwards.
    exec("UPDATE tabs SET window_id = 'torn_x1' WHERE id = 'm-2'");
    exec("INSERT INTO torn_windows (label, workspace_id) VALUES ('torn_x1', 'w1')");
    tab("m-3", "https://lost.test/");
    shell().fire_capture(tabs::tab_label("m-1"), { .microphone = true });
    shell().fire_capture(tabs::tab_label("m-2"), { .camera = true });
    shell().fire_capture(tabs::tab_label("m-3"), { .camera = true, .microphone = true });
    // Removed only after its capture began, so the entry exists but its window and workspace can
    // no longer be looked up.
    exec("DELETE FROM tabs WHERE id = 'm-3'");

    auto [ok, text] = call("media_state", "{}");
    ASSERT_TRUE(ok) << text;
    auto state = nlohmann::json::parse(text);
    // Three tabs capture and two are listed, as m-3 has no row. The checks below also rely on m-1
    // coming before m-2.
    ASSERT_EQ(state.size(), 2u) << text;
    EXPECT_EQ(state[0]["tabId"], "m-1");
    EXPECT_EQ(state[0]["group"], "w1");
    EXPECT_EQ(state[1]["tabId"], "m-2");
    EXPECT_EQ(state[1]["group"], "torn_x1");
    EXPECT_EQ(state[1]["workspaceId"], "w1");
    EXPECT_TRUE(web::media::is_capturing(app(), tabs::tab_label("m-3"))) << "a tab unknown to the table stays in the list";

    // The workspace of a torn window is read from this table each time, so without the row m-2
    // drops out and only m-1 is left.
    exec("DELETE FROM torn_windows");
    EXPECT_EQ(web::media::snapshot(app()).size(), 1u) << "a torn window unknown to the table leaves its tab out";
}

TEST_F(WebMedia, TurnOffEndsTheCaptureThroughTheEngine)
{
    auto label = tab("m-1", "https://meet.test/");
    auto stops = shell().webview(label)->capture_stops; // the view may be older than this test
    // An unknown tab id is answered as a success and stops nothing.
    EXPECT_EQ(call("media_turn_off", R"({"tabId":"unknown"})"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(shell().webview(label)->capture_stops, stops);

    shell().fire_capture(label, { .camera = true, .microphone = true });
    EXPECT_EQ(call("media_turn_off", R"({"tabId":"m-1"})"), std::make_pair(true, std::string("null")));
    // One stop ends both devices. The test fires no empty state itself: the headless engine
    // reports the new state, and that clears the entry.
    EXPECT_EQ(shell().webview(label)->capture_stops, stops + 1);
    EXPECT_TRUE(shell().scripts_for(label).empty()) << "the page is not asked";
    EXPECT_FALSE(web::media::is_capturing(app(), label)) << "the engine's new state clears the entry";
    EXPECT_EQ(announced().back(), nlohmann::json::array());

    // Leaving out the tab id is an error, unlike naming a tab that does not exist.
    EXPECT_FALSE(call("media_turn_off", "{}").first);
}

TEST_F(WebMedia, ClosedTabsAndWindowsDropTheirCaptures)
{
    tab("m-1", "https://meet.test/");
    auto second = tab("m-2", "https://call.test/");
    shell().fire_capture(tabs::tab_label("m-1"), { .camera = true });
    shell().fire_capture(second, { .microphone = true });
    // The checks below count from here, as the two captures have already been announced.
    auto before = announced().size();

    web::media::on_tab_closed(app(), "nobody");
    // Closing a tab that captures nothing is no change of the list, so it stays silent.
    EXPECT_EQ(announced().size(), before);
    web::media::on_tab_closed(app(), "m-1");
    ASSERT_EQ(announced().size(), before + 1);
    EXPECT_EQ(announced().back().size(), 1u);

    // The window holding m-2 closes: announced at once, and again once the view is gone.
    web::media::on_window_teardown(app());
    // The view of m-2 still exists at this point, so the first announcement still lists it.
    ASSERT_EQ(announced().size(), before + 2);
    EXPECT_EQ(announced().back().size(), 1u);
    // Closed before the delayed announcement is due, so that one finds the list empty.
    ASSERT_TRUE(shell().close_webview(second));
    // The fixture runs on the system clock, so this waits in real time for the delay; the 10
    // seconds are only an upper limit.
    EXPECT_TRUE(shell().run_until([&] { return announced().size() == before + 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(announced().back(), nlohmann::json::array());
    EXPECT_FALSE(web::media::any_capturing(app()));

    // The list is empty by now, and a window that closes with no captures left announces nothing.
    web::media::on_window_teardown(app());
    EXPECT_EQ(announced().size(), before + 3) << "nothing captures: nothing to announce";
}


// The second announcement after a window closes waits on the App's own clock, and one still
// waiting when the App goes is dropped with it.
TEST(WebMediaReannounce, WaitsOnTheAppClockAndNeverOutlivesTheApp)
{
    // The shell and the clock are declared before the App and so outlive it. The App is held by
    // pointer so that the test can drop it while an announcement is waiting.
    headless::HeadlessShell shell;
    ManualClock clock;
    tovelin::testing::TempDir dir;
    auto app = std::make_unique<App>(shell, dir.path(), 1, &clock);
    ::tovelin::testing::add_startup_objects(*app);
    tovelin::testing::make_web(*app, tovelin::testing::no_window_layer(), tovelin::testing::no_timer());
    ASSERT_TRUE(shell.create_window(shell::WindowSpec { .label = "ws_r1" }));
    auto label = tabs::tab_label("r-1");
    ASSERT_TRUE(shell.create_webview(shell::WebViewSpec { .label = label, .window = "ws_r1", .kind = shell::ViewKind::Tab }));
    web::register_tab_webview(*app, label, "r-1", "r1");
    auto announcements = [&] { return event_total(shell, "media-capture-changed"); };

    // Calls the handler directly, because this Web is never connected to the shell's engine
    // events.
    web::media::on_capture_changed(*app, label, { .camera = true });
    ASSERT_EQ(announcements(), 1);
    web::media::on_window_teardown(*app);
    EXPECT_EQ(announcements(), 2) << "announced at once";
    // Real time passing changes nothing; the App's clock decides.
    EXPECT_FALSE(shell.run_until([&] { return announcements() > 2; }, 1500ms)) << "re-announced on real time";
    // The delay is 800 ms: at 799 nothing may have happened, and the next 1 ms makes the
    // announcement due.
    clock.advance(799ms);
    // The scheduler has to finish its due work before the shell's loop runs, otherwise an early
    // announcement could still be on its way and be missed.
    ASSERT_TRUE(app->scheduler().wait_idle());
    shell.run_until_idle();
    EXPECT_EQ(announcements(), 2);
    clock.advance(1ms);
    ASSERT_TRUE(app->scheduler().wait_idle());
    // The view was not closed, so the tab is still listed and the delayed announcement goes out as
    // the third.
    EXPECT_TRUE(shell.run_until([&] { return announcements() == 3; }, 10s));

    // Announces at once and leaves a second delayed announcement waiting, which the rest of the
    // test is about.
    web::media::on_window_teardown(*app);
    EXPECT_EQ(announcements(), 4);
    web::media::on_tab_closed(*app, "r-1"); // leaves the process-wide list empty
    EXPECT_EQ(announcements(), 5);
    app.reset();
    // The full delay passes after the App is gone. The shell still exists and keeps its events, so
    // a late sixth announcement would be counted.
    clock.advance(800ms);
    shell.run_until_idle();
    EXPECT_EQ(announcements(), 5) << "an App that is gone announced";
}

} // namespace
