/*
 * Checks which hidden tabs give up their webview after thirty idle minutes, what keeps the others
 * awake, and how a sleeping tab comes back. A test opens windows and tab rows, shows the tabs in
 * turn so that all but the last are parked, then advances the clock and sweeps. The outcome is
 * read from the shell's webviews, the mutex-guarded sleep and park records, event names and log
 * lines. The final table test needs no App and matches addresses to web mail services.
 */
#include "tabcmds_fixture.h"

#include "core/clock.h"
#include "tabs/tabs_audio.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_sleep.h"

#include <set>

// The idle sweep on the headless shell with the App's clock moved by hand.
namespace tovelin::testing {
namespace {

constexpr char const* TORN = "torn_0123456789abcdef0123456789abcdef";

class IdleSweep : public TabCommandsFixture {
protected:
    // Runs before SetUp, so the clock is already in place when the base SetUp runs.
    IdleSweep() { app_clock = &clock; }

    void SetUp() override
    {
        // The base SetUp has to come first, because the next statement dereferences app.
        TabCommandsFixture::SetUp();
        // The fixture's builder, plus the live-capture answer the sweep asks for.
        tab_views_double(*app).on_is_capturing = [this](std::string const& label) { return capturing.contains(label); };
    }

    // Shows every tab of the window once, ending on `active`, so the others are parked now.
    void show_all(std::string const& window, std::vector<std::string> const& ids, std::string const& active)
    {
        for (auto const& id : ids)
            tabs::show_in_group(*app, window, id, text("SELECT url FROM tabs WHERE id = '" + id + "'"));
        // Showing the active tab last leaves it as the one on screen; with an empty list this is
        // the only tab shown.
        tabs::show_in_group(*app, window, active, text("SELECT url FROM tabs WHERE id = '" + active + "'"));
        // One statement sets the flag for the whole window: 1 on the row whose id matches, 0 on
        // its other rows.
        exec("UPDATE tabs SET is_active = (id = '" + active + "') WHERE window_id = '" + window + "'");
    }

    // The order matters: time moves first so the sweep sees the new idle age, and the shell then
    // runs the main-thread step that the sweep only queued.
    void tick(std::chrono::seconds span)
    {
        clock.advance(span);
        tabs::sweep_idle_tabs(*app);
        shell.run_until_idle();
    }

    bool asleep(std::string const& id)
    {
        std::lock_guard lock(tabs::SLEPT(*app).mutex);
        return tabs::SLEPT(*app).ids.contains(id);
    }
    bool has_view(std::string const& id) { return shell.has_webview(tabs::tab_label(id)); }

    ManualClock clock;
    // Holds tab labels, not tab ids, since the callback in SetUp looks up the label it is given.
    std::set<std::string> capturing;
};

TEST_F(IdleSweep, AHiddenTabSleepsAtThirtyMinutesUnlessExemptAndWakesWhenShown)
{
    open_window("ws1");
    tab("a", "ws1", 0, 1);
    tab("h", "ws1", 1, 0, "https://hidden.example/page");
    // The upper-case host shows that the mail exemption ignores the case of the host.
    tab("mail", "ws1", 2, 0, "https://MAIL.google.com/mail/u/0/");
    tab("cal", "ws1", 3, 0, "tovelin://calendar");
    tab("cam", "ws1", 4, 0, "https://meet.example/");
    tab("gone", "ws1", 5, 0);
    show_all("ws1", { "h", "mail", "cal", "cam", "gone" }, "a");
    capturing.insert(tabs::tab_label("cam"));
    // The row goes while the webview stays, so the sweep meets a parked tab it can no longer look
    // up.
    exec("DELETE FROM tabs WHERE id = 'gone'");

    // Thirty minutes are 1800 seconds, so this stops one second short and the next tick lands
    // exactly on the limit, which already counts as idle.
    tick(std::chrono::seconds(1799));
    for (auto const* id : { "h", "mail", "cal", "cam", "gone" })
        EXPECT_TRUE(has_view(id) && tabs::tab_is_live(*app, id)) << id << " untouched before 30 minutes";

    // Remembering the event count keeps events from the setup out of the later search.
    auto before = shell.events().size();
    tick(std::chrono::seconds(1));
    EXPECT_TRUE(asleep("h"));
    EXPECT_FALSE(has_view("h"));
    EXPECT_FALSE(tabs::tab_is_live(*app, "h"));
    EXPECT_EQ(log_lines_with("tab sleep h (idle 30m+) - webview released"), 1);
    auto listed = tabs::get_tabs(*app, state(), "ws1", std::nullopt);
    ASSERT_TRUE(listed) << listed.error();
    for (auto const& row : *listed)
        EXPECT_EQ(row["isAsleep"], row["id"] == "h") << row["id"];
    auto names = event_names(before);
    EXPECT_NE(std::ranges::find(names, "tabs-changed-ws1"), names.end());
    // Each is spared for its own reason: mail by its address, cal as an internal page, cam while
    // capturing, gone for want of a row, and a as the active tab.
    for (auto const* id : { "mail", "cal", "cam", "gone", "a" })
        EXPECT_TRUE(has_view(id) && !asleep(id)) << id << " stays awake";
    EXPECT_EQ(log_lines_with("sweep: mail tab mail kept alive for unread badges"), 1);
    // A tab whose row went is forgotten by the sweep, its view left alone.
    {
        // The inner block lets go of the mutex before the next tick.
        std::lock_guard lock(tabs::PARKED_AT(*app).mutex);
        EXPECT_FALSE(tabs::PARKED_AT(*app).at.contains("gone"));
        EXPECT_TRUE(tabs::PARKED_AT(*app).at.contains("cam"));
    }

    // Later ticks: the mail exemption is not logged again; the capture ends and the tab sleeps.
    tick(std::chrono::hours(2));
    EXPECT_EQ(log_lines_with("sweep: mail tab mail kept alive"), 1);
    EXPECT_TRUE(has_view("cam"));
    capturing.clear();
    // Thirty seconds are enough because the park entry of cam survived the capture: its age is
    // counted from when it was hidden, not from the end of the capture.
    tick(std::chrono::seconds(30));
    EXPECT_TRUE(asleep("cam"));
    EXPECT_TRUE(has_view("cal") && has_view("mail"));

    // Shown again, the tab wakes on its stored address.
    ok_call("switch_tab", { { "workspaceId", "ws1" }, { "tabId", "h" } });
    EXPECT_FALSE(asleep("h"));
    ASSERT_TRUE(has_view("h"));
    EXPECT_EQ(shell.webview(tabs::tab_label("h"))->spec.url, "https://hidden.example/page");
    EXPECT_EQ(log_lines_with("tab wake h (was asleep)"), 1);
    EXPECT_TRUE(shown("h"));
}

TEST_F(IdleSweep, ASoundingTabStaysAwakeAndItsDelayStartsAgainWhenItFallsSilent)
{
    open_window("ws1");
    tab("a", "ws1", 0, 1);
    tab("s", "ws1", 1, 0);
    show_all("ws1", { "s" }, "a");
    tabs::set_tab_audible(*app, "s", true);
    // Forty-five minutes is well past the limit, so only the sound can be keeping the tab awake
    // here.
    tick(std::chrono::minutes(45));
    EXPECT_FALSE(asleep("s"));
    tabs::set_tab_audible(*app, "s", false);
    // Silence begins at 45:00, so the tab is still awake at 74:59 and asleep at 75:00.
    tick(std::chrono::seconds(1799));
    EXPECT_FALSE(asleep("s")) << "the 30 minutes count from the silence";
    tick(std::chrono::seconds(1));
    EXPECT_TRUE(asleep("s"));
}

TEST_F(IdleSweep, EachWindowHearsOfItsOwnSleepingTabsAndTheActiveTabNeverSleeps)
{
    open_window("ws1");
    open_window(TORN);
    tab("a", "ws1", 0, 1);
    tab("b", "ws1", 1, 0);
    tab("t", TORN, 0, 1);
    tab("u", TORN, 1, 0);
    show_all("ws1", { "b" }, "a");
    show_all(TORN, { "u" }, "t");
    // A shown tab whose park entry is stale (shown without going through the usual hide).
    {
        std::lock_guard lock(tabs::PARKED_AT(*app).mutex);
        // After 31 minutes this entry is older than the limit, so the age alone would let the
        // sweep pick the active tab.
        tabs::PARKED_AT(*app).at["a"] = clock.steady_now();
    }
    auto before = shell.events().size();
    tick(std::chrono::minutes(31));
    EXPECT_TRUE(asleep("b") && asleep("u"));
    EXPECT_FALSE(asleep("a") || asleep("t"));
    EXPECT_TRUE(has_view("a"));
    auto names = event_names(before);
    EXPECT_NE(std::ranges::find(names, "tabs-changed-ws1"), names.end());
    // The event name ends in the window's label, so each window is told separately even though one
    // sweep handled both.
    EXPECT_NE(std::ranges::find(names, std::string("tabs-changed-") + TORN), names.end());
}

TEST_F(IdleSweep, ASweepMeetingAMoveLosesAndDuplicatesNoRow)
{
    open_window("ws1");
    open_window(TORN);
    tab("a", "ws1", 0, 1);
    tab("h", "ws1", 1, 0, "https://hidden.example/");
    tab("t", TORN, 0, 1);
    show_all("ws1", { "h" }, "a");
    show_all(TORN, {}, "t");
    clock.advance(std::chrono::minutes(31));
    // The tick's main-thread step is queued; the move reaches the main thread after it.
    tabs::sweep_idle_tabs(*app);
    // The sweep is called directly above instead of through tick, which would drain the queue and
    // finish the sleep before the move started.
    ok_call("move_tab", { { "workspaceId", "ws1" }, { "tabId", "h" }, { "toWindow", TORN } });
    // In a strip, the number after @ is the position and * marks the active tab, so h arrives
    // second and becomes active.
    EXPECT_EQ(strip(TORN), "t@0 h@1*");
    EXPECT_EQ(strip("ws1"), "a@0*");
    EXPECT_TRUE(has_view("h"));
    EXPECT_TRUE(shown("h"));
    EXPECT_FALSE(asleep("h"));
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "3");
    // A later tick leaves the shown tab alone.
    tick(std::chrono::minutes(31));
    EXPECT_TRUE(has_view("h"));
}

// The scheme must be https and the whole host must match, in any case and with a port allowed. A
// known host as the beginning of a longer one, or inside a query, does not count.
TEST(WebMailProvider, RecognisesTheWebMailServices)
{
    struct Case {
        char const* address;
        std::optional<tabs::WebMail> provider;
    } const cases[] = {
        { "https://mail.google.com/mail/u/0/#inbox", tabs::WebMail::Gmail },
        { "HTTPS://MAIL.GOOGLE.COM/", tabs::WebMail::Gmail },
        { "http://mail.google.com/", std::nullopt },
        { "https://outlook.office.com/mail/", tabs::WebMail::Outlook },
        { "https://outlook.live.com:443/owa/", tabs::WebMail::Outlook },
        { "https://outlook.office365.com", tabs::WebMail::Outlook },
        { "https://outlook.office.com.evil.example/", std::nullopt },
        { "https://evil.example/?next=https://mail.google.com", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(tabs::webmail_provider(c.address), c.provider) << c.address;
}

} // namespace
} // namespace tovelin::testing
