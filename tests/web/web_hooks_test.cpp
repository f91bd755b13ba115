/*
 * Checks two parts of the web hooks. The first test fires engine events on a headless shell and
 * follows them through the App's Web to a recording handler, whose camera answers travel back to
 * the caller. Events reach the handler only after connect_engine, so the test fires one before it
 * and the rest after it. The second test runs a table of scripts through the function that reads
 * the target address of a PDF's navigation script.
 */
#include "web/web_hooks.h"

#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "support/web_subsystem.h"
#include "web/web.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tovelin;
using shell::NavEvent;
using shell::NavEventKind;

// Keeps what the engine reported; answers each camera request with `allow`.
class RecordedEngineEvents final : public web::EngineEvents {
public:
    void navigation(App&, std::string const& label, NavEvent const& event) override { navigations.emplace_back(label, event); }
    void media_permission(App&, std::string const&, std::string const& origin, std::string const&, shell::MediaDecision decision) override
    {
        media_origins.push_back(origin);
        // The answer is given before the handler returns, so the answers arrive in the order of
        // the requests.
        decision(allow);
    }
    void process_terminated(App&, std::string const& label) override { terminated.push_back(label); }
    void did_close(App&, std::string const& label) override { closed.push_back(label); }
    void save_data(App&, std::string const&, std::vector<std::uint8_t>, std::string const&, std::string const&, std::string const&) override { }
    void log(App&, std::string const& line) override { lines.push_back(line); }

    // Read anew at each request, so a test can change the answer between two of them.
    bool allow { true };
    std::vector<std::pair<std::string, NavEvent>> navigations;
    std::vector<std::string> media_origins;
    std::vector<std::string> terminated;
    std::vector<std::string> closed;
    std::vector<std::string> lines;
};

// The engine's events go to the handlers the App's Web was made with, in the order they came, and
// only once the Web is connected to the shell.
TEST(WebHooks, EngineEventsReachTheHandlersTheWebWasMadeWith)
{
    // The shell and the directory are declared before the App, so they are destroyed after it; the
    // App refers to the shell.
    headless::HeadlessShell shell;
    tovelin::testing::TempDir dir;
    App app(shell, dir.path(), 1);
    ::tovelin::testing::add_startup_objects(app);
    RecordedEngineEvents events;
    // The recording handler is the last argument, in place of the web layer's own handling of
    // engine events.
    auto& web = tovelin::testing::make_web(app, tovelin::testing::no_window_layer(), tovelin::testing::no_timer(), web::scheduler_delays(),
        web::tabs_opener(), events);
    ASSERT_TRUE(shell.create_window(shell::WindowSpec { .label = "w" }));
    ASSERT_TRUE(shell.create_webview(shell::WebViewSpec { .label = "tabwv_1", .window = "w", .kind = shell::ViewKind::Tab, .url = "https://a.test/" }));
    shell.fire_engine_log("before"); // no hooks on the shell yet
    EXPECT_TRUE(events.lines.empty());

    web.connect_engine();
    // The two events differ in kind, address and number, and are compared whole below, so a lost
    // or altered field shows.
    NavEvent started { NavEventKind::Started, "https://a.test/x", 0 };
    NavEvent failed { NavEventKind::Failed, {}, -999 };
    shell.fire_navigation("tabwv_1", started);
    shell.fire_navigation("tabwv_1", failed);
    shell.fire_engine_log("x");
    shell.fire_process_terminated("tabwv_1");
    shell.fire_did_close("tabwv_1");
    std::vector<bool> answers;
    shell.request_media("tabwv_1", "https://a.test", "camera", [&](bool allowed) { answers.push_back(allowed); });
    // Changed between the two requests so that they get different answers, which shows that each
    // answer comes from the handler and not from a fixed default.
    events.allow = false;
    shell.request_media("tabwv_1", "https://b.test", "camera", [&](bool allowed) { answers.push_back(allowed); });

    // Must hold before the two elements are read.
    ASSERT_EQ(events.navigations.size(), 2u);
    EXPECT_EQ(events.navigations[0], std::make_pair(std::string("tabwv_1"), started));
    EXPECT_EQ(events.navigations[1], std::make_pair(std::string("tabwv_1"), failed));
    // The line "before" is missing here too: what is fired before connecting is dropped, not kept
    // and delivered later.
    EXPECT_EQ(events.lines, std::vector<std::string> { "x" });
    EXPECT_EQ(events.terminated, std::vector<std::string> { "tabwv_1" });
    EXPECT_EQ(events.closed, std::vector<std::string> { "tabwv_1" });
    EXPECT_EQ(events.media_origins, (std::vector<std::string> { "https://a.test", "https://b.test" }));
    EXPECT_EQ(answers, (std::vector<bool> { true, false })) << "the handler's answer is the page's";
}

TEST(WebHooks, PdfNavigationTargetReadsOnlyTheExactLocationScript)
{
    struct Case {
        char const* name;
        std::string script;
        bool pdf;
        // No value means the script was not recognised; an empty string means it was, with an
        // empty address. The two must not be mixed up.
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { "escaped slashes", R"(window.location.href = "https:\/\/a.test\/x";)", true, "https://a.test/x" },
        { "surrounding white space", "\n  window.location.href = \"https://a.test/\";\n ", true, "https://a.test/" },
        { "no semicolon", R"(window.location.href = "https://a.test/")", true, "https://a.test/" },
        { "empty address", R"(window.location.href = "";)", true, "" },
        { "unicode escape", R"(window.location.href = "https://a.test/caf\u00e9";)", true, "https://a.test/caf\xc3\xa9" },
        { "bad unicode escape adds nothing", R"(window.location.href = "a\uZZZZb";)", true, "ab" },
        { "other escapes kept", R"(window.location.href = "a\qb";)", true, "a\\qb" },
        { "trailing backslash ends", "window.location.href = \"ab\\\";", true, "ab" },
        { "html page", R"(window.location.href = "https://a.test/";)", false, std::nullopt },
        { "single quotes", R"(window.location.href = 'https://a.test/';)", true, std::nullopt },
        { "other spacing", R"(window.location.href="https://a.test/";)", true, std::nullopt },
        { "trailing code", R"(window.location.href = "https://a.test/"; alert(1))", true, std::nullopt },
        { "prefix alone", "window.location.href = \"", true, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares optionals, so a missing result and an empty address count as different.
        EXPECT_EQ(web::pdf_navigation_target(c.script, c.pdf), c.expected);
    }
}

} // namespace
