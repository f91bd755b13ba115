/*
 * Follows a tab from the death of its page process to the reload. A crash raises the tab's count,
 * and that count decides whether the crash page offers only a reload or also a repair. The page's
 * messages are honoured once its own load has started and until the next load starts. The counting
 * test passes its times in as arguments, so it needs no waiting.
 */
#include "web/web_crash.h"

#include "web/web_bridge.h"
#include "web_fixture.h"
#include "workspaces/workspace_store_profiles.h"

#include <filesystem>

namespace {

using namespace tovelin;
using namespace std::chrono_literals;

class WebCrash : public tovelin::testing::WebFixture {
protected:
    // Gives an empty string for a view that was loaded without HTML. The view itself has to exist,
    // since the result of webview() is used unchecked.
    static std::string html_of(std::string const& label) { return shell().webview(label)->html.value_or(""); }

    static bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
};

TEST_F(WebCrash, CountsGrowWithinTenMinutesOfTheLastCrash)
{
    auto t0 = web::CrashClock::now();
    EXPECT_EQ(web::note_render_crash(app(), "a", t0), 1u);
    EXPECT_EQ(web::note_render_crash(app(), "a", t0 + 5min), 2u);
    EXPECT_EQ(web::note_render_crash(app(), "b", t0 + 5min), 1u) << "counted per tab";
    // This is 9 min 59 s after the crash at 5 min, though almost 15 min after the first, so the
    // count goes on to 3.
    EXPECT_EQ(web::note_render_crash(app(), "a", t0 + 14min + 59s), 3u) << "measured from the last crash";
    // Now 10 min 1 s have passed since the last crash, so the count starts again at 1. The same
    // call forgets tab "b", whose only crash is 20 minutes old.
    EXPECT_EQ(web::note_render_crash(app(), "a", t0 + 25min), 1u);
    EXPECT_EQ(web::render_crash_count(app(), "a"), 1u);
    EXPECT_EQ(web::render_crash_count(app(), "b"), 0u) << "forgotten by the later crash's pruning";
}

TEST_F(WebCrash, PageNamesTheEscapedHostAndOffersRepairFromTheSecondCrash)
{
    struct Case {
        char const* url;
        char const* host;
    } const hosts[] = {
        { "https://mail.example.com/inbox?x=1#top", "mail.example.com" },
        { "http://127.0.0.1:8080", "127.0.0.1:8080" },
        { "about:blank", "" },
        { "https://a.test?q=1", "a.test" },
    };
    for (auto const& c : hosts)
        EXPECT_EQ(web::crash_host(c.url), c.host) << c.url;

    auto first = web::crash_page_html("a<b\"c&d", 1);
    EXPECT_TRUE(contains(first, "<p class=\"host\">a&lt;b&quot;c&amp;d</p>"));
    EXPECT_TRUE(contains(first, "Reloading the page usually fixes it."));
    EXPECT_TRUE(contains(first, "Reload page"));
    // Looks for the call together with the end of its tag, so a mere mention of rp() elsewhere in
    // the page would not count as a button.
    EXPECT_FALSE(contains(first, "rp()\">"));
    // An empty host leaves out the whole paragraph, and a count of 2 switches both the text and
    // the buttons.
    auto again = web::crash_page_html("", 2);
    EXPECT_FALSE(contains(again, "class=\"host\""));
    EXPECT_TRUE(contains(again, "This page keeps stopping"));
    EXPECT_TRUE(contains(again, "Repair &amp; reopen"));
}

TEST_F(WebCrash, ACrashedTabShowsTheCrashPageWhoseButtonsAreHonoured)
{
    auto label = tab("t1", "https://app.example.com/board");
    shell().fire_process_terminated(label);
    EXPECT_EQ(log_count("PROCESS_FAILED tab=t1 ws=w1 crashes=1 -> crash page"), 1);
    auto page = html_of(label);
    EXPECT_TRUE(contains(page, "app.example.com"));
    EXPECT_FALSE(contains(page, "Repair &amp; reopen"));

    // Only once the crash page has started loading may it ask.
    web::on_page_message(app(), "w1", "t1", R"({"t":"crashreload"})", false, web::Frame::Main);
    EXPECT_EQ(log_count("crash reload tab=t1"), 0);
    // This is the crash page's own load: the start that follows a crash sets the mark, and the
    // next one, below, clears it.
    shell().fire_navigation(label, shell::NavEvent { shell::NavEventKind::Started, "about:blank", 0 });
    EXPECT_TRUE(web::showing_crash_page(app(), label));
    web::on_page_message(app(), "w1", "t1", R"({"t":"crashreload"})", false, web::Frame::Main);
    EXPECT_EQ(log_count("crash reload tab=t1 -> https://app.example.com/board"), 1);
    EXPECT_EQ(shell().webview(label)->history.back(), "https://app.example.com/board");
    shell().fire_navigation(label, shell::NavEvent { shell::NavEventKind::Started, "https://app.example.com/board", 0 });
    EXPECT_FALSE(web::showing_crash_page(app(), label)) << "the reloaded page is not the crash page";

    // A second crash soon after offers the repair and marks the workspace for it.
    auto root = workspaces::profiles_root(app());
    ASSERT_TRUE(root);
    // The marker is looked for inside the workspace's profile folder, so the folder is created
    // before the crash.
    std::filesystem::create_directories(*root / "w1");
    // Comes well within ten minutes of the first crash, so the count is 2.
    shell().fire_process_terminated(label);
    EXPECT_TRUE(contains(html_of(label), "Repair &amp; reopen"));
    EXPECT_TRUE(std::filesystem::exists(*root / "w1" / std::string(workspaces::REPAIR_MARKER)));

    shell().fire_process_terminated("chrome_view_without_tab");
    EXPECT_EQ(log_count("PROCESS_FAILED on an unregistered webview (popup?) - ignored"), 1);
}

TEST_F(WebCrash, ReloadTakesOnlyWebAndOwnPages)
{
    struct Case {
        char const* id;
        char const* url;
        char const* loads; // nullptr: nothing
    } const cases[] = {
        { "c1", "http://a.test/", "http://a.test/" },
        { "c2", "tovelin://calendar", "index.html?view=calendar&ws=w1" },
        { "c3", "about:blank", nullptr },
        { "c4", "file:///etc/passwd", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto label = tab(c.id, c.url);
        // Opening the tab may itself add to the history, so only the growth after this point
        // counts.
        auto before = shell().webview(label)->history.size();
        web::crash_reload(app(), c.id);
        auto history = shell().webview(label)->history;
        if (c.loads) {
            ASSERT_EQ(history.size(), before + 1);
            EXPECT_EQ(history.back(), c.loads);
        } else {
            EXPECT_EQ(history.size(), before);
        }
    }
    web::on_did_close(app(), tabs::tab_label("c1"));
    EXPECT_EQ(log_count("window.close() from a tab page - ignored"), 1);
}

} // namespace
