/*
 * Checks what becomes of a page's request for a new window: a popup, a tab beside its source, or
 * nothing. Requests go in through the headless shell, which returns the popup's label or nothing,
 * and the fixture stands in for the tab opener and the delays, so tabs are noted and delayed steps
 * are run by hand. Time moves when a test advances the manual clock, which decides how long a
 * print request or a print in flight counts. The last test builds its own App to check the real
 * delays.
 */
#include "web/web_popups.h"
#include "web/web_print.h"

#include "web_fixture.h"

#include "core/clock.h"
#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <atomic>
#include <memory>

namespace tovelin::testing {

namespace {

using namespace std::chrono_literals;

// Holds what would have been scheduled: tests check the delay as a number and call the step
// themselves, so nothing waits.
struct Delayed {
    std::chrono::milliseconds delay;
    std::function<void()> step;
};

// The delayed steps wait in `delayed` for the test to run them; new background tabs are noted in
// `opened` and not opened.
class PopupsTest : public WebFixture, private web::Delays, private web::TabOpener {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        opener = tab("t1", "https://example.com/");
    }

    // The fixture passes itself for both roles. The bases are private, but the conversion is made
    // inside the class, where it is allowed.
    web::Delays& web_delays() override { return *this; }
    web::TabOpener& web_opener() override { return *this; }
    void run_after(App&, std::chrono::milliseconds delay, std::function<void()> step) override { delayed.push_back({ delay, std::move(step) }); }
    void open_beside(App&, std::string const& source, std::string const& url) override { opened.push_back(source + " " + url); }

    // Popup and print records age on the App's clock, moved by hand.
    Clock* test_clock() override { return &manual_clock; }

    // An empty result means no popup was made; whether a tab was opened or the request was dropped
    // shows in `opened` and the log. The last field is false for these requests from the tab, and
    // true where a test asks from a popup.
    std::optional<std::string> request(std::string url, std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt)
    {
        return shell().request_window(shell::NewWindowRequest { opener, std::move(url), width, height, false });
    }

    // Each test asks for addresses of its own: the auto-open guard counts them for the whole run.
    static std::string unique(std::string_view path)
    {
        // One counter serves all tests of the run, so two calls with "page" give different hosts,
        // such as site0.example and site1.example.
        static std::atomic<int> next { 0 };
        return fmt::format("https://site{}.example/{}", next++, path);
    }

    std::string opener;
    std::vector<Delayed> delayed;
    std::vector<std::string> opened; // "source-tab url"

    int opened_count(std::string const& url) { return static_cast<int>(std::count(opened.begin(), opened.end(), "t1 " + url)); }
};

TEST_F(PopupsTest, SizedSignInAndBlankRequestsBecomePopupsOthersTabs)
{
    struct Case {
        std::string url;
        std::optional<int> width, height;
        std::optional<std::pair<int, int>> popup; // none: opened as a tab
    };
    // Width and height are settled separately. For 150 by 700 the width is too small and becomes
    // 480 while 700 stays; for a blank page of 640 by 100 the height becomes 850. The fallback is
    // 1200 by 850 for blank pages and 480 by 640 for the others. In the last case the telling part
    // stands in the query, and that is enough.
    std::vector<Case> const cases {
        { unique("page"), std::nullopt, std::nullopt, std::nullopt },
        { unique("page"), 500, 600, std::pair(500, 600) },
        { unique("page"), 150, 700, std::pair(480, 700) },
        { "", std::nullopt, std::nullopt, std::pair(1200, 850) },
        { "about:blank", std::nullopt, std::nullopt, std::pair(1200, 850) },
        { "about:blank", 640, 100, std::pair(640, 850) },
        { unique("login/OAuth/start"), std::nullopt, std::nullopt, std::pair(480, 640) },
        { unique("x?next=/authorize&a=1"), std::nullopt, std::nullopt, std::pair(480, 640) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        // The log goes on growing over the cases, so the count before the request is the base to
        // compare with.
        int opens = log_count("newwindow OPEN uri=" + c.url);
        opened.clear();
        auto label = request(c.url, c.width, c.height);
        if (!c.popup) {
            EXPECT_FALSE(label);
            EXPECT_EQ(log_count("newwindow OPEN uri=" + c.url), opens + 1);
            EXPECT_EQ(opened_count(c.url), 1);
            continue;
        }
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->starts_with("popup_"));
        // The label is "popup_", 6 characters, and 32 lowercase hex digits. The next check starts
        // at position 6 because the prefix itself holds letters outside that set.
        EXPECT_EQ(label->size(), 6u + 32u);
        EXPECT_EQ(label->find_first_not_of("0123456789abcdef", 6), std::string::npos);
        auto window = shell().window(*label);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->bounds.width, c.popup->first);
        EXPECT_EQ(window->bounds.height, c.popup->second);
        EXPECT_EQ(window->title, "Tovelin");
        EXPECT_TRUE(shell().has_webview(*label));
        EXPECT_EQ(web::popup_of_tab(app(), "t1"), label);
    }
}

TEST_F(PopupsTest, TheThirdAutomaticOpeningOfOneAddressIsDenied)
{
    auto url = unique("again");
    // A denied request and one opened as a tab both return nothing, so the difference has to be
    // read below: three requests, two openings.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(request(url));
    EXPECT_EQ(log_count("newwindow OPEN uri=" + url), 2);
    EXPECT_EQ(opened_count(url), 2);
}

TEST_F(PopupsTest, APopupOpensPopupsForEveryAddressAndTheTabKeepsItsNewest)
{
    auto first = request("about:blank");
    ASSERT_TRUE(first);
    auto url = unique("ordinary");
    // From a tab, this address without a size would open as another tab. Asked by a popup it
    // becomes a popup, and it is booked under t1, the tab that owns the asking popup.
    auto second = shell().request_window(shell::NewWindowRequest { *first, url, std::nullopt, std::nullopt, true });
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(opened_count(url), 0);
    EXPECT_EQ(web::popup_of_tab(app(), "t1"), second);
    EXPECT_TRUE(web::popup_owner(app(), *second));
    EXPECT_EQ(web::popup_owner(app(), *second)->tab_id, "t1");
}

TEST_F(PopupsTest, AFailedBuildFallsBackToATabUnlessTheRequestIsBlank)
{
    auto url = unique("sized");
    shell().fail_next_popup_build("no display");
    EXPECT_FALSE(request(url, 500, 600));
    EXPECT_EQ(log_count("popup build failed: no display"), 1);
    EXPECT_EQ(log_count("popup open failed, tab fallback"), 1);
    EXPECT_EQ(opened_count(url), 1);

    shell().fail_next_popup_build("no display");
    // A blank request has no address to load in a tab, so after the failed build it is skipped.
    EXPECT_FALSE(request(""));
    EXPECT_EQ(log_count("newwindow SKIP (blank)"), 1);
    // Neither failed build may leave a popup on record for the tab.
    EXPECT_FALSE(web::popup_of_tab(app(), "t1"));

    // A popup's own request is denied, never turned into a tab.
    auto popup = request("about:blank");
    ASSERT_TRUE(popup);
    auto other = unique("from-popup");
    // Set after the popup above has been built, since the failure hits the next build, whichever
    // that is.
    shell().fail_next_popup_build("no display");
    EXPECT_FALSE(shell().request_window(shell::NewWindowRequest { *popup, other, std::nullopt, std::nullopt, true }));
    // `opened` still holds the fallback tab from the start of the test, so the last entry is
    // compared instead of expecting an empty list.
    EXPECT_TRUE(opened.empty() || opened.back() != "t1 " + other);
}

TEST_F(PopupsTest, TitlesAndFinishedLoadsOfAPopup)
{
    auto label = request("about:blank");
    ASSERT_TRUE(label);
    // A title of nothing but spaces leaves the default in place, while a real one is taken over
    // with its outer spaces.
    shell().fire_title(*label, "   ");
    EXPECT_EQ(shell().window(*label)->title, "Tovelin");
    shell().fire_title(*label, " Invoice 7 ");
    EXPECT_EQ(shell().window(*label)->title, " Invoice 7 ");

    auto before = shell().scripts_for(*label).size();
    // The start of a load adds no script; the two expected below come with its end.
    shell().fire_navigation(*label, shell::NavEvent { shell::NavEventKind::Started, "https://example.com/p" });
    EXPECT_EQ(shell().scripts_for(*label).size(), before);
    shell().fire_navigation(*label, shell::NavEvent { shell::NavEventKind::Finished });
    auto scripts = shell().scripts_for(*label);
    ASSERT_EQ(scripts.size(), before + 2);
    // The print relay's loader and the page-world part; the relay itself (which posts as a popup)
    // is loaded by name when the page first prints.
    bool loads_relay = false;
    for (auto i = before; i < scripts.size(); ++i) {
        EXPECT_EQ(scripts[i].find("messageHandlers.tovelin."), std::string::npos);
        loads_relay |= scripts[i].find("__tovelinLoad('print-relay')") != std::string::npos;
    }
    EXPECT_TRUE(loads_relay);
    EXPECT_EQ(log_count("POPNAV " + *label), 1);
}

TEST_F(PopupsTest, APendingPrintIsHonouredOnlyWithinFifteenSeconds)
{
    for (auto [age, honoured] : { std::pair(10s, true), std::pair(20s, false) }) {
        SCOPED_TRACE(age.count());
        delayed.clear();
        // Notes the wish to print at the clock's present time. A popup opened 10 s later takes it
        // up, one opened 20 s later does not.
        web::print_requested_from(app(), "t1");
        manual_clock.advance(age);
        auto label = request("about:blank");
        ASSERT_TRUE(label);
        if (!honoured) {
            // The popup itself still opens; what is missing is the delayed print.
            EXPECT_TRUE(delayed.empty());
            continue;
        }
        ASSERT_EQ(delayed.size(), 1u);
        EXPECT_EQ(delayed[0].delay, 1500ms);
        // Counted after the popup has opened and before its step runs, so the one print more comes
        // from the step.
        auto prints = shell().prints().size();
        delayed[0].step();
        ASSERT_EQ(shell().prints().size(), prints + 1);
        EXPECT_EQ(shell().prints().back(), *label);
        // Used once: the next popup of the tab prints nothing.
        delayed.clear();
        ASSERT_TRUE(request("about:blank"));
        EXPECT_TRUE(delayed.empty());
    }
}

TEST_F(PopupsTest, WindowCloseClosesPopupsButNotTabsNorJustPrintedPopups)
{
    shell().fire_did_close(opener);
    EXPECT_EQ(log_count("window.close() from a tab page - ignored"), 1);
    EXPECT_TRUE(shell().has_webview(opener));

    auto label = request("about:blank");
    ASSERT_TRUE(label);
    // Marks the popup as printing from this moment on the manual clock. At 119 s a close is still
    // refused; one second more makes 120 s, and it goes through.
    web::print_label(app(), *label);
    manual_clock.advance(119s);
    shell().fire_did_close(*label);
    EXPECT_EQ(log_count("popup close requested - print in flight, window left to the user"), 1);
    EXPECT_TRUE(shell().has_window(*label));

    manual_clock.advance(1s);
    shell().fire_did_close(*label);
    EXPECT_EQ(log_count("popup close requested - closing " + *label), 1);
    EXPECT_FALSE(shell().has_window(*label));
}


// The delayed steps of popups and print windows wait on the App's own clock: a step comes only once
// that clock has moved past its delay, and one still waiting when the App goes never runs.
TEST(PopupDelayedSteps, RunOnTheAppClockAndNeverOutliveTheApp)
{
    headless::HeadlessShell shell;
    // Declared before the App, which gets a pointer to it, so the clock outlives the App even if
    // the test leaves early.
    ManualClock clock;
    TempDir dir;
    auto app = std::make_unique<App>(shell, dir.path(), 1, &clock);
    ::tovelin::testing::add_startup_objects(*app);
    // No fixture stands in here, so run_after goes through the App's scheduler.
    make_web(*app, no_window_layer(), no_timer()); // the web layer's own delays: the App's scheduler
    int ran = 0;
    web::run_after(*app, 10min, [&] { ++ran; });
    clock.advance(10min - 1ms);
    // The scheduler settles first and the shell's loop runs after it, so a step let go 1 ms too
    // early would already be counted at the check.
    ASSERT_TRUE(app->scheduler().wait_idle());
    shell.run_until_idle();
    EXPECT_EQ(ran, 0);
    clock.advance(1ms);
    ASSERT_TRUE(app->scheduler().wait_idle());
    // The 10 s here are real time, far less than the 10 min delay, so a step tied to the real
    // clock could not pass.
    EXPECT_TRUE(shell.run_until([&] { return ran == 1; }, 10s)) << "the step waits for real time instead of the App's clock";

    web::run_after(*app, 1500ms, [&] { ++ran; });
    // The App goes while its step still waits. Moving the clock past the delay afterwards must not
    // bring the step back, so the count stays at 1.
    app.reset();
    clock.advance(1500ms);
    shell.run_until_idle();
    EXPECT_EQ(ran, 1) << "a step of a destroyed App ran";
}

} // namespace

} // namespace tovelin::testing
