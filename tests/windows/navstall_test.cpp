/*
 * Drives the stall watch with hand-fired navigation events and a manual clock, then reads the log
 * lines and events that come out. The fixture opens one workspace and remembers its active tab;
 * nav() sends an event through the shell to the module, and advance() makes the waiting checks
 * come due. The tests expect a wait note at 5 s, one reload at 7 s or 20 s, and then either a
 * recovery or giving up.
 */
#include "windows/navstall.h"

#include "support/engine_hooks.h"
#include "support/log_lines.h"
#include "tabs/tabs_records.h"
#include "windows/windows_fixture.h"
#include "windows/windows_module.h"

// The stall watch waits on the App's scheduler; the test moves the App's clock by hand.
namespace {

using namespace tovelin;
using namespace std::chrono_literals;

class NavStall : public tovelin::testing::WindowsFixture {
protected:
    void SetUp() override
    {
        WindowsFixture::SetUp();
        tovelin::testing::EngineHooks hooks;
        hooks.on_navigation = [this](std::string const& label, shell::NavEvent const& event) { windows::on_tab_navigation(*app, label, event); };
        tovelin::testing::attach_hooks(shell, std::move(hooks));
        add_workspace("w", "W");
        EXPECT_TRUE(call("open_workspace", { { "id", "w" } }));
        tab = text("SELECT id FROM tabs WHERE workspace_id = 'w' AND is_active = 1");
        label = tabs::tab_label(tab);
    }
    // The scheduler stops first so that no new check can post; what was already posted runs while
    // the app still exists, and only then does the base fixture tear down.
    void TearDown() override
    {
        app->scheduler().shutdown();
        shell.run_until_idle();
        WindowsFixture::TearDown();
    }

    void nav(shell::NavEventKind kind, std::string const& url = "", std::int64_t code = 0) { shell.fire_navigation(label, { kind, url, code }); }
    bool wait_log(std::string const& needle)
    {
        return shell.run_until([&] { return logged(needle); }, 5s);
    }
    std::size_t count(std::string const& event) { return events_named(event).size(); }

    Clock* test_clock() override { return &manual_clock; }
    // Moves the clock and lets every check that came due run, with what it posts to the main thread.
    void advance(std::chrono::milliseconds span)
    {
        // Order matters: the clock makes checks due, wait_idle lets them run, and the main loop
        // then delivers what they posted.
        manual_clock.advance(span);
        ASSERT_TRUE(app->scheduler().wait_idle());
        shell.run_until_idle();
    }

    std::string tab;
    std::string label;
};

TEST_F(NavStall, ASilentPageIsReloadedOnceThenGivenUp)
{
    std::string url = "https://slow.example/app/page/x";
    nav(shell::NavEventKind::Started, url);
    advance(5s);
    ASSERT_TRUE(wait_log("NAVSTALL " + tab + " quiet 5s - wait note shown url=" + url));
    EXPECT_EQ(events_named("tab-stall-waiting").back().payload, nlohmann::json({ { "tabId", tab }, { "url", url } }).dump());
    advance(2s);
    ASSERT_TRUE(wait_log("NAVSTALL " + tab + " no response in 7s (total silence) - reloading url=" + url));
    ASSERT_TRUE(wait_log("NAVSTALL " + tab + " recovery: navigate issued"));
    EXPECT_EQ(shell.webview(label)->history.back(), url);

    // The reload stays silent too.
    nav(shell::NavEventKind::Started, url);
    advance(5s);
    advance(2s);
    ASSERT_TRUE(wait_log("NAVSTALL " + tab + " still dead after reload - giving up url=" + url));
    ASSERT_TRUE(shell.run_until([&] { return count("stall-telemetry") == 1; }, 5s));
    auto telemetry = nlohmann::json::parse(events_named("stall-telemetry").back().payload);
    EXPECT_EQ(telemetry["origin"], "https://slow.example");
    // The report keeps the first two path segments: /app/page/x becomes /app/page.
    EXPECT_EQ(telemetry["path"], "/app/page");
    EXPECT_EQ(telemetry["fuse"], 7);
    EXPECT_TRUE(telemetry["recoveredMs"].is_null());
    EXPECT_EQ(count("tab-stalled"), 1u);
}

TEST_F(NavStall, AReloadThatFinishesIsARecovery)
{
    std::string url = "https://slow.example/";
    nav(shell::NavEventKind::Started, url);
    advance(5s);
    advance(2s);
    ASSERT_TRUE(wait_log("recovery: navigate issued"));
    nav(shell::NavEventKind::Started, url);
    // Counted from the reload, not from the first request: the 7 s before it do not show up in the
    // 1500 ms reported below.
    advance(1500ms); // the reloaded page answers in time
    nav(shell::NavEventKind::Committed);
    nav(shell::NavEventKind::Finished);
    EXPECT_TRUE(logged("NAVSTALL " + tab + " recovered in 1500ms url=" + url));
    auto telemetry = nlohmann::json::parse(events_named("stall-telemetry").back().payload);
    EXPECT_EQ(telemetry["recoveredMs"], 1500);
    EXPECT_EQ(telemetry["fuse"], 7);
    EXPECT_GE(count("tab-stall-clear"), 1u);
    // The watch of the reload sees it settled and stays quiet.
    advance(10s);
    shell.run_until_idle();
    EXPECT_EQ(count("tab-stalled"), 0u);
}

TEST_F(NavStall, AnAnsweringServerOrSignInGetsTwentySeconds)
{
    // Each case is allowed 20 s in place of 7: the first because a redirect shows the server
    // answering, the others by their address alone. Only the redirect also suppresses the note at
    // 5 s.
    struct Case {
        char const* url;
        bool redirect;
    } const cases[] = {
        { "https://shop.example/checkout", true },
        { "https://accounts.google.com/signin", false },
        { "https://x.example/_forms/a", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        // Clears the tab's watch and the log, since a quiet 5s line left by the second case would
        // satisfy the check of the third.
        windows::navstall::forget(*app, tab);
        debug::testing::reset();
        nav(shell::NavEventKind::Started, c.url);
        if (c.redirect)
            nav(shell::NavEventKind::Redirect);
        advance(5s);
        advance(2s);
        advance(13s);
        ASSERT_TRUE(wait_log(std::string("no response in 20s - reloading url=") + c.url));
        EXPECT_EQ(logged("quiet 5s"), !c.redirect) << "a server that answered gets no wait note";
    }
}

TEST_F(NavStall, SettledOwnAndCancelledNavigationsStayQuiet)
{
    nav(shell::NavEventKind::Started, "https://fast.example/");
    nav(shell::NavEventKind::Committed);
    advance(5s);
    nav(shell::NavEventKind::Started, "tovelin://calendar");
    nav(shell::NavEventKind::Started, "about:blank");
    nav(shell::NavEventKind::Failed, "", -999);
    nav(shell::NavEventKind::Started, "https://other.example/");
    // This failure ends the watch on other.example, so the 10 s below bring no note. Unlike -999,
    // which counts as a cancel, it is logged.
    nav(shell::NavEventKind::Failed, "", -1001);
    advance(10s);
    shell.run_until_idle();
    EXPECT_EQ(count("tab-stall-waiting"), 0u);
    EXPECT_TRUE(logged("NAVSTALL " + tab + " navigation failed code=-1001"));
    EXPECT_FALSE(logged("code=-999"));
}

TEST_F(NavStall, RepeatedSignalsKeepOneCheckPerTab)
{
    std::string url = "https://slow.example/";
    for (int i = 0; i < 50; ++i)
        nav(shell::NavEventKind::Started, url);
    // Fifty starts leave a single check waiting; the 200 ready signals below add just one of a
    // second kind, making two.
    EXPECT_EQ(windows::navstall::pending_checks(*app, tab), 1u);
    for (int i = 0; i < 200; ++i)
        windows::navstall::on_dom_ready(*app, tab);
    EXPECT_EQ(windows::navstall::pending_checks(*app, tab), 2u);

    // 6 s lies past the 5 s note and short of the 7 s reload, so a duplicate check would show up
    // as a second line or event.
    advance(6s);
    EXPECT_EQ(tovelin::testing::log_lines("LOADSTALL " + tab + " usable").size(), 1u);
    EXPECT_EQ(count("tab-stall-waiting"), 1u);

    // A closed tab leaves nothing waiting.
    windows::navstall::forget(*app, tab);
    EXPECT_EQ(windows::navstall::pending_checks(*app, tab), 0u);
}

TEST_F(NavStall, LoadEvidenceIsLoggedAndReported)
{
    // The evidence carries no page address, so it comes from the tab's row: /mail/u/1/#inbox is
    // cut to /mail/u in the log and yields account index 1.
    exec("UPDATE tabs SET url = 'https://mail.google.com/mail/u/1/#inbox' WHERE id = '" + tab + "'");
    // The 7 in the pending list is not a string and is left out of the log line.
    windows::navstall::on_evidence(*app, "w", tab,
        nlohmann::json { { "t", "tvloadstall" }, { "ready", "interactive" }, { "total", 4 }, { "pendingCount", 2 },
            { "pending", { "cdn.example/a.js", 7, "cdn.example/b.css" } } });
    EXPECT_TRUE(logged("LOADSTALL-EVIDENCE " + tab
        + " https://mail.google.com/mail/u: readyState=interactive, 2 of 4 resources pending [cdn.example/a.js | cdn.example/b.css]; Google "
          "account u/1 of 1 in this Workspace"));
    // With only an error given, the fields fall back to ?, 0 and an empty list; the account index
    // is still 1 because it comes from the row.
    windows::navstall::on_evidence(*app, "w", tab, nlohmann::json { { "t", "tvloadstall" }, { "error", "x" } });
    auto report = nlohmann::json::parse(events_named("loadstall-telemetry").back().payload);
    EXPECT_EQ(report["readyState"], "?");
    EXPECT_EQ(report["total"], 0);
    EXPECT_EQ(report["pending"], nlohmann::json::array());
    EXPECT_EQ(report["googleAccountIndex"], 1);
}

} // namespace
