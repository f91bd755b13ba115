#include "web_fixture.h"

#include "web/page_scripts.h"
#include "web/web_hooks.h"
#include "web/web_navigation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace {

using namespace tovelin;
using tovelin::testing::WebFixture;

using WebEngine = WebFixture;

// Whether the display report a tab view made now gets probes WebGL itself.
bool tab_view_probes(headless::HeadlessShell const& shell)
{
    for (auto const& script : shell.tab_scripts())
        if (script.source.find("'tvdpr'") != std::string::npos)
            return script.source.find("PROBE=true/*probe*/") != std::string::npos;
    ADD_FAILURE() << "no display report among the tab scripts";
    return false;
}

TEST_F(WebEngine, InstallLogsOnceAndLayerLinesCarryThePrefix)
{
    EXPECT_TRUE(shell().has_engine());
    app().state<web::Web>().connect_engine(); // a second connection changes nothing
    shell().fire_engine_log("");
    shell().fire_engine_log("x");
    auto dump = debug::debug_dump();
    EXPECT_EQ(log_count("lumo: x"), 1);
    EXPECT_NE(dump.find("lumo: \n"), std::string::npos) << dump;
    EXPECT_EQ(log_count("engine(linux): lumo hooks installed"), 1);
}

// The shell keeps the engine's delegate after the App is gone (a window can outlive it while the
// program quits): what the engine raises then reaches nothing of the App, and each question gets
// the answer nobody-listening gives.
TEST_F(WebEngine, EventsAfterTheAppIsGoneGetTheDefaultAnswers)
{
    auto label = tab("t1", "https://a.test/");
    drop_app_only();

    std::vector<bool> answers;
    shell().request_media(label, "https://a.test", "camera", [&](bool allow) { answers.push_back(allow); });
    EXPECT_EQ(answers, std::vector<bool> { false });
    auto download = shell().begin_download(label, "https://a.test/f.zip", "f.zip");
    auto answered = shell().download_answer(download);
    ASSERT_TRUE(answered) << "the download was never answered";
    EXPECT_FALSE(*answered) << "the download was not cancelled";
    EXPECT_EQ(shell().request_window({ label, "https://a.test/popup", std::nullopt, std::nullopt, false }), std::nullopt);
    shell().fire_load_failure(label, { "http://127.0.0.1:1/", "WebKitNetworkError", 1, "refused" });
    EXPECT_FALSE(shell().webview(label)->error_page);
    // Dropped, not delivered to a gone App.
    shell().fire_navigation(label, { shell::NavEventKind::Finished, "https://a.test/", 0 });
    shell().fire_page_message({ label, R"({"kind":"tvdomready"})", false, true, "https://a.test" });
    shell().fire_title(label, "A");
    shell().fire_engine_log("after");
}

TEST_F(WebEngine, CameraAndMicrophoneAreNeverGrantedWithoutTheUsersAnswer)
{
    auto label = tab("t1", "https://a.test/");
    std::vector<bool> answers;
    shell().request_media(label, "https://a.test:8443", "camera+microphone", [&](bool allow) { answers.push_back(allow); });
    // The request waits for the user's answer in the window chrome (or is refused): never granted here.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), true), 0);
    EXPECT_EQ(log_count("perm event kind=camera+microphone origin=https://a.test:8443 tab=t1"), 1);
}

TEST_F(WebEngine, FailedLoadGetsTheErrorPageUnlessCancelled)
{
    auto label = tab("t1", "https://a.test/");
    shell().fire_load_failure(label, { "https://a.test/", "NSURLErrorDomain", -999, "cancelled" });
    EXPECT_FALSE(shell().webview(label)->error_page);
    shell().fire_load_failure(label, { "http://127.0.0.1:1/", "WebKitNetworkError", 1, "refused" });
    auto page = shell().webview(label)->error_page;
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title>127.0.0.1:1 can't be reached</title>"), std::string::npos);
}

// The engine keeps a document painted until the next one commits; the error page is emptied as
// soon as another load starts instead, once, and never while it is itself loading.
TEST_F(WebEngine, TheErrorPageIsClearedWhenTheNextLoadStarts)
{
    auto label = tab("t1", "https://a.test/");
    auto clears = [&] {
        auto scripts = shell().scripts();
        return std::ranges::count_if(scripts, [&](auto const& record) {
            return record.label == label && record.isolated && record.script == web::navigation::clear_error_page_script();
        });
    };
    using Kind = shell::NavEventKind;
    shell().fire_navigation(label, { Kind::Started, "https://a.test/", 0 });
    EXPECT_EQ(clears(), 0) << "a load leaving an ordinary page cleared it";
    shell().fire_load_failure(label, { "https://b.test/", "g-resolver-error-quark", 0, "Error resolving" });
    shell().fire_navigation(label, { Kind::Started, "https://b.test/", 0 }); // the error page's own load
    EXPECT_EQ(clears(), 0) << "the error page was cleared while it came";
    shell().fire_navigation(label, { Kind::Started, "https://c.test/", 0 });
    EXPECT_EQ(clears(), 1);
    shell().fire_navigation(label, { Kind::Started, "https://d.test/", 0 });
    EXPECT_EQ(clears(), 1) << "a page that replaced the error page was cleared";
}

TEST_F(WebEngine, LocationScriptInAPdfBecomesALoad)
{
    auto label = tab("pdf1", "https://a.test/doc.pdf");
    auto scripts_before = shell().scripts_for(label).size(); // the shared shell keeps earlier tests' scripts
    std::string script = R"(window.location.href = "https:\/\/b.test\/next";)";
    ASSERT_TRUE(shell().evaluate_script(label, script));
    EXPECT_EQ(shell().webview_url(label), "https://a.test/doc.pdf"); // an HTML page runs the script
    ASSERT_TRUE(shell().set_showing_pdf(label, true));
    ASSERT_TRUE(shell().evaluate_script(label, script));
    EXPECT_EQ(shell().webview_url(label), "https://b.test/next");
    EXPECT_EQ(log_count("lumo: eval in a PDF document rerouted to loadRequest: https://b.test/next"), 1);
    EXPECT_EQ(shell().scripts_for(label).size(), scripts_before + 1);
}

TEST_F(WebEngine, DownloadsWithoutAHandlerAreCancelledAndTabsGetThePageScripts)
{
    tab("t1", "https://a.test/");
    // Only tab views have a download handler: a download another view asks for gets no file.
    auto id = shell().begin_download("main", "https://a.test/a.pdf", "a.pdf");
    ASSERT_TRUE(shell().run_until([&] { return shell().download_answer(id).has_value(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(*shell().download_answer(id));
    EXPECT_EQ(shell().tab_scripts().size(), web::page_scripts::tab_scripts().size());
}

// The display report's WebGL probe starts the graphics stack in a tab's process: the first tab
// view made probes, later ones wait for the name it reports. A failed probe lets the next view
// probe; a sub-frame's word, an overlong text or a later name changes nothing.
TEST_F(WebEngine, OneTabProbesTheRendererAndTheOthersWaitForItsName)
{
    auto label = tab("t1", "https://a.test/");
    auto probes = [&] { return tab_view_probes(shell()); };
    // The shell hands a page's message to the delegate at once.
    auto report = [&](std::string const& gl, bool main_frame) {
        auto body = nlohmann::json { { "t", "tvdpr" }, { "why", "load" }, { "dpr", 1 }, { "gl", gl } }.dump();
        shell().fire_page_message({ label, body, false, main_frame, "https://a.test" });
    };
    EXPECT_TRUE(probes());
    EXPECT_FALSE(probes());
    report("err", true);
    EXPECT_TRUE(probes()) << "after a failed probe the next view probes";
    EXPECT_FALSE(probes());
    report("Sub-frame GL", false);
    report(std::string(web::page_scripts::MAX_RENDERER + 1, 'x'), true);
    EXPECT_EQ(shell().page_renderer(), "");
    report(R"(Mesa "GL" 1)", true);
    report("Another GL", true);
    EXPECT_EQ(shell().page_renderer(), R"(Mesa "GL" 1)");
    report("err", true);
    EXPECT_FALSE(probes()) << "the name is known: nobody probes";
    EXPECT_EQ(shell().tab_scripts().size(), web::page_scripts::tab_scripts().size());
}

// The shell's own page may probe in a tab's place: it is given the report's probe while no name is
// known and no tab view probes, and the tab views made meanwhile wait. Its failure hands the
// probe on; its name is the page renderer.
TEST_F(WebEngine, TheShellsOwnPageProbesInATabsPlaceUntilItNamedTheRenderer)
{
    auto probes = [&] { return tab_view_probes(shell()); };
    auto probe = shell().renderer_probe();
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, web::page_scripts::renderer_probe_script());
    EXPECT_FALSE(shell().renderer_probe()) << "one probe at a time";
    EXPECT_FALSE(probes()) << "a tab view made meanwhile waits for the name";
    shell().fire_renderer_probed("err");
    EXPECT_TRUE(shell().renderer_probe()) << "after a failed probe the next asks again";
    shell().fire_renderer_probed("Mesa GL 2");
    EXPECT_EQ(shell().page_renderer(), "Mesa GL 2");
    EXPECT_FALSE(shell().renderer_probe()) << "the name is known";
    EXPECT_FALSE(probes());
}

TEST_F(WebEngine, RegistryFollowsLabelsAndForgetsClosedViews)
{
    auto label = tab("t1", "https://a.test/");
    web::register_tab_webview(app(), label, "t2", "w2"); // the same view rebuilt for another tab
    EXPECT_EQ(web::tab_of_webview(app(), label), (web::TabOfView { "t2", "w2", label }));
    ASSERT_TRUE(shell().close_webview(label));
    EXPECT_FALSE(web::tab_of_webview(app(), label));
    ASSERT_TRUE(shell().create_webview(shell::WebViewSpec { .label = label, .window = "ws_w1", .kind = shell::ViewKind::Tab }));
    EXPECT_FALSE(web::tab_of_webview(app(), label)) << "a pruned record does not come back with a new view";
}

TEST_F(WebEngine, ViewOperationsReachTheLabelledView)
{
    auto label = tab("t1", "https://a.test/");
    web::set_page_muted(app(), label, true);
    EXPECT_TRUE(shell().webview(label)->muted);
    web::set_page_muted(app(), label, false);
    EXPECT_FALSE(shell().webview(label)->muted);
    web::toggle_inspector(app(), label, "t1");
    EXPECT_TRUE(shell().is_inspector_open(label));
    web::toggle_inspector(app(), label, "t1");
    EXPECT_FALSE(shell().is_inspector_open(label));
    EXPECT_EQ(log_count("INSPECT t1: open (detached)"), 1);
    EXPECT_EQ(log_count("INSPECT t1: close"), 1);
    web::focus_page(app(), "tabwv_nothing", "switch");
    EXPECT_EQ(log_count("focus ("), 0);
    web::focus_page(app(), label, "switch");
    EXPECT_EQ(log_count("focus (switch) " + label + ": makeFirstResponder=true first responder now=" + label), 1);
}

} // namespace
