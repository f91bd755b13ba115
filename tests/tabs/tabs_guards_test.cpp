/*
 * Exercises the limits on opening tabs and the notes that let an invoice link be reissued after a
 * landing elsewhere. Some tests pass time points straight to a guard, others advance a manual
 * clock given to the App, so long intervals pass without waiting. The state belongs to the App of
 * one test, and within a test each call builds on the earlier ones. Refusals show in the return
 * value and in log lines, whose counts are often compared before and after a call.
 */
#include "tabs_fixture.h"

#include "tabs/tabs_guards.h"
#include "support/startup_objects.h"
#include "support/view_objects.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;

// A fixed origin for the injected clock.
tabs::GuardClock::time_point at(std::chrono::milliseconds offset)
{
    // Static, so the clock is read once and offsets from separate calls share one origin. at(0s)
    // and at(30s) are therefore exactly 30 seconds apart, however long the test takes.
    static auto const origin = tabs::GuardClock::now() + std::chrono::hours(1);
    return origin + offset;
}

// The guards belong to the App: each test gets a fresh one.
class GuardsOfAnApp : public ::testing::Test {
protected:
    GuardsOfAnApp() { add_tabs_and_workspaces(app); }

    // Members are built in this order: the App needs the shell and the folder, and the startup
    // objects need the App. The constructor body runs after all of them.
    headless::HeadlessShell shell;
    TempDir dir;
    App app { shell, dir.path(), 1 };
    ::tovelin::testing::WithStartupObjects objects { app };
};
// The empty subclasses add nothing to the fixture; they give each guard a test suite name of its
// own.
class NewtabStormGuard : public GuardsOfAnApp { };
class AutoOpenSessionGuard : public GuardsOfAnApp { };
class FollowThrough : public GuardsOfAnApp { };
class MailExempt : public GuardsOfAnApp { };

TEST_F(NewtabStormGuard, TwoOpensPer30SecondsThenBlacklistOnTheSecondStorm)
{
    std::string const url = "https://storm.example/a";
    // The opens at 0 s and 1 s fill the allowance, so 2 s is the first storm. By 40 s both have
    // expired and two more are allowed, which makes 42 s the second storm. From then on the
    // address is refused without a log line, even at 5000 s when no recent open is left.
    struct Step {
        std::chrono::milliseconds when;
        bool allowed;
        char const* log; // a line expected from this step, or null
    } steps[] = {
        { 0s, true, nullptr },
        { 1s, true, nullptr },
        { 2s, false, "newtab STORM suppressed url=https://storm.example/a (2 recent opens)" },
        { 40s, true, nullptr },
        { 41s, true, nullptr },
        { 42s, false, "newtab STORM blacklisted for session url=https://storm.example/a" },
        { 500s, false, nullptr },
        { 5000s, false, nullptr },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.when.count());
        int storms_before = log_lines_with("newtab STORM");
        int expected_before = step.log ? log_lines_with(step.log) : 0;
        EXPECT_EQ(tabs::newtab_storm_guard(app, url, at(step.when)), step.allowed);
        // A step without an expected line must not add any storm line at all, not just lack a
        // particular one.
        if (step.log)
            EXPECT_EQ(log_lines_with(step.log), expected_before + 1);
        else
            EXPECT_EQ(log_lines_with("newtab STORM"), storms_before);
    }
    // Another address, even one that differs only in a trailing slash, is unaffected.
    EXPECT_TRUE(tabs::newtab_storm_guard(app, url + "/", at(5000s)));
}

TEST_F(NewtabStormGuard, AgesCountInWholeSecondsAndRefusalsAreNotRemembered)
{
    std::string const aging = "https://storm.example/aging";
    // Ages are cut to whole seconds, so 29.9 s and 29.8 s both count as 29, below the limit of 30.
    // Rounding to the nearest second would give 30 and let the third open through.
    EXPECT_TRUE(tabs::newtab_storm_guard(app, aging, at(0ms)));
    EXPECT_TRUE(tabs::newtab_storm_guard(app, aging, at(100ms)));
    // 29.9 s after the first open both entries still count.
    EXPECT_FALSE(tabs::newtab_storm_guard(app, aging, at(29900ms)));

    std::string const refused = "https://storm.example/refused";
    EXPECT_TRUE(tabs::newtab_storm_guard(app, refused, at(0s)));
    EXPECT_TRUE(tabs::newtab_storm_guard(app, refused, at(1s)));
    // Had this refusal been stored, it would be 28 s old at 30.5 s and, with the open from 1 s,
    // fill the allowance again.
    EXPECT_FALSE(tabs::newtab_storm_guard(app, refused, at(2s)));
    // At 30.5 s the entry from 0 s is gone and the refusal at 2 s never counted.
    EXPECT_TRUE(tabs::newtab_storm_guard(app, refused, at(30500ms)));

    std::string const exact = "https://storm.example/exact";
    EXPECT_TRUE(tabs::newtab_storm_guard(app, exact, at(0s)));
    EXPECT_TRUE(tabs::newtab_storm_guard(app, exact, at(0s)));
    // Exactly 30.0 s later neither entry counts any more.
    EXPECT_TRUE(tabs::newtab_storm_guard(app, exact, at(30s)));
}

TEST_F(AutoOpenSessionGuard, TwoOpensPerRunThenEveryOneRefusedAndCounted)
{
    std::string const url = "https://auto.example/popup";
    // This guard takes no time point: its count does not expire while the App lives.
    EXPECT_TRUE(tabs::auto_open_session_guard(app, url));
    EXPECT_TRUE(tabs::auto_open_session_guard(app, url));
    int third = log_lines_with("newtab AUTO-OPEN suppressed url=https://auto.example/popup (open #3 this session)");
    EXPECT_FALSE(tabs::auto_open_session_guard(app, url));
    EXPECT_EQ(log_lines_with("newtab AUTO-OPEN suppressed url=https://auto.example/popup (open #3 this session)"), third + 1);
    EXPECT_FALSE(tabs::auto_open_session_guard(app, url));
    // The number in the line keeps rising with refused opens, so the fourth attempt logs #4, a
    // line not seen before.
    EXPECT_EQ(log_lines_with("newtab AUTO-OPEN suppressed url=https://auto.example/popup (open #4 this session)"), 1);
    EXPECT_TRUE(tabs::auto_open_session_guard(app, "https://auto.example/other"));
}

TEST_F(FollowThrough, InvoiceLinksAreRecognised)
{
    // The host needs a dot in front of "qbo", which rules out "evilqbo", and host case is ignored.
    // The path must match exactly. The parameter name is percent-decoded, so "txn%49d" reads as
    // "txnId", but its case counts: "txnid" is not accepted.
    struct Case {
        char const* address;
        bool link;
    } cases[] = {
        { "https://app.qbo.intuit.com/app/invoice?txnId=42", true },
        { "https://app.sandbox.qbo.intuit.com/app/invoice?x=1&txnId=7", true },
        { "https://APP.QBO.INTUIT.COM/app/invoice?txn%49d=7", true },
        { "https://app.qbo.intuit.com/app/invoice", false },
        { "https://app.qbo.intuit.com/app/invoice?txnid=42", false },
        { "https://app.qbo.intuit.com/app/invoices?txnId=42", false },
        { "https://evilqbo.intuit.com/app/invoice?txnId=42", false },
        { "https://example.com/app/invoice?txnId=42", false },
        { "not a url", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(tabs::is_invoice_deep_link(c.address), c.link);
    }
}

TEST_F(FollowThrough, LinkIsReissuedOnceAfterLandingOnAnOverview)
{
    std::string const link = "https://app.qbo.intuit.com/app/invoice?txnId=42";
    tabs::note_follow_through(app, "ft-tab-1", link);
    // Other hosts and other paths of the application leave the note in place.
    EXPECT_EQ(tabs::take_follow_through(app, "ft-tab-1", "https://accounts.example.com/login"), std::nullopt);
    EXPECT_EQ(tabs::take_follow_through(app, "ft-tab-1", "https://app.qbo.intuit.com/app/customers"), std::nullopt);
    // Landing on an overview page hands the link back and removes the note in the same call.
    EXPECT_EQ(tabs::take_follow_through(app, "ft-tab-1", "https://app.qbo.intuit.com/app/homepage"), link);
    EXPECT_EQ(log_lines_with("FOLLOW-THROUGH ft-tab-1: landed on /app/homepage without the invoice - reissuing the link once"), 1);
    // Used up: landing there again does nothing.
    EXPECT_EQ(tabs::take_follow_through(app, "ft-tab-1", "https://app.qbo.intuit.com/app/homepage"), std::nullopt);
}

TEST_F(FollowThrough, ArrivalUsesTheNoteUpAndNewerLinksReplaceOlder)
{
    tabs::note_follow_through(app, "ft-tab-2", "https://app.qbo.intuit.com/app/invoice?txnId=1");
    // Reaching the invoice itself returns nothing but still removes the note, so the visit to the
    // sales page that follows finds none.
    EXPECT_EQ(tabs::take_follow_through(app, "ft-tab-2", "https://app.qbo.intuit.com/app/invoice?txnId=1"), std::nullopt);
    EXPECT_EQ(tabs::take_follow_through(app, "ft-tab-2", "https://app.qbo.intuit.com/app/sales"), std::nullopt);

    tabs::note_follow_through(app, "ft-tab-3", "https://app.qbo.intuit.com/app/invoice?txnId=1");
    tabs::note_follow_through(app, "ft-tab-3", "https://app.qbo.intuit.com/app/invoice?txnId=2");
    // An address that is not an invoice link neither replaces nor clears the note, so the link
    // with txnId=2 is still the one returned.
    tabs::note_follow_through(app, "ft-tab-3", "https://example.com/not-an-invoice");
    EXPECT_EQ(tabs::take_follow_through(app, "ft-tab-3", "https://app.qbo.intuit.com/app/invoices"), "https://app.qbo.intuit.com/app/invoice?txnId=2");

    // Without a txnId the address is no invoice link, so no note is made.
    tabs::note_follow_through(app, "ft-tab-4", "https://app.qbo.intuit.com/app/invoice");
    EXPECT_EQ(tabs::take_follow_through(app, "ft-tab-4", "https://app.qbo.intuit.com/app/sales"), std::nullopt);
}

// Guards and delayed work on an App whose clock moves only by hand.
class GuardsOnManualClock : public TabsFixture {
protected:
    // The pointer has to be in place before SetUp, where the App is created with it.
    GuardsOnManualClock() { app_clock = &clock; }
    ManualClock clock;
};

// The reissue is a task of the App's scheduler, due 400 ms after the landing on the App's clock.
TEST_F(GuardsOnManualClock, LandingReissuesTheLinkInTheTabsViewOnTheScheduler)
{
    std::string const link = "https://app.qbo.intuit.com/app/invoice?txnId=77";
    ASSERT_TRUE(shell.create_window({ .label = "ws_w" }));
    ASSERT_TRUE(shell.create_webview({ .label = "tabwv_ft", .window = "ws_w", .kind = shell::ViewKind::Tab, .url = "https://app.qbo.intuit.com/app/homepage" }));
    tabs::note_follow_through(*app, "ft", link);
    tabs::follow_through(*app, "tabwv_ft", "ft", "https://app.qbo.intuit.com/app/homepage");
    // True once the last entry in the view's history is the link. The view is looked up on each
    // call and tested for null before use.
    auto navigated = [&] {
        auto view = shell.webview("tabwv_ft");
        return view && !view->history.empty() && view->history.back() == link;
    };
    // The landing only queues the task; nothing has navigated yet.
    ASSERT_EQ(app->scheduler().pending(), 1u);
    // One millisecond short of the delay. Letting the scheduler and the shell go idle before the
    // negative check gives a navigation that came too early the chance to show up.
    clock.advance(399ms);
    ASSERT_TRUE(app->scheduler().wait_idle());
    shell.run_until_idle();
    EXPECT_FALSE(navigated());
    clock.advance(1ms);
    ASSERT_TRUE(app->scheduler().wait_idle());
    EXPECT_TRUE(shell.run_until(navigated, std::chrono::seconds(10)));
}

// A page that varies its addresses still opens at most five tabs in any ten seconds.
TEST_F(GuardsOnManualClock, EachSourceTabOpensAtMostFiveTabsInTenSeconds)
{
    // Opens are recorded at 0, 1, 2, 3 and 4 s, and the clock stands at 5 s after the loop.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(tabs::newtab_tab_guard(*app, "busy")) << i;
        clock.advance(1s);
    }
    int logged = log_lines_with("newtab STORM suppressed for tab busy (5 new tabs in the last 10 s)");
    EXPECT_FALSE(tabs::newtab_tab_guard(*app, "busy"));
    EXPECT_EQ(log_lines_with("newtab STORM suppressed for tab busy (5 new tabs in the last 10 s)"), logged + 1);
    EXPECT_TRUE(tabs::newtab_tab_guard(*app, "other")) << "each tab has its own count";
    // 10 s after the first open it no longer counts; refusals never count.
    clock.advance(5s);
    // At 10 s the open from 0 s has expired, so one place is free and this call takes it. The
    // remaining entries are 1, 2, 3, 4 and 10 s; a second later the one from 1 s goes too.
    EXPECT_TRUE(tabs::newtab_tab_guard(*app, "busy"));
    EXPECT_FALSE(tabs::newtab_tab_guard(*app, "busy"));
    clock.advance(1s);
    EXPECT_TRUE(tabs::newtab_tab_guard(*app, "busy"));
}

TEST_F(MailExempt, TrueOnlyTheFirstTime)
{
    // The first call for a tab reports a change and remembers the tab; repeating it changes
    // nothing. Each tab is remembered separately.
    EXPECT_TRUE(tabs::mail_exempt_changed(app, "mail-tab"));
    EXPECT_FALSE(tabs::mail_exempt_changed(app, "mail-tab"));
    EXPECT_TRUE(tabs::mail_exempt_changed(app, "mail-tab-2"));
}

} // namespace
} // namespace tovelin::testing
