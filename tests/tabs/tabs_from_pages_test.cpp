/*
 * Checks what becomes of a page's request for another tab. A request names a source tab and an
 * address, and it can end in a hand-over to the system, a refusal, focus on a tab already open, or
 * a new row that may be private. Duplicate detection compares canonical keys, which are tested
 * first on their own; the other tests go through commands, the worker pool or the search entry
 * point and read the rows, the active tab and the log. The opening limits count across calls, so
 * the number and order of requests within a test matter.
 */
#include "tabcmds/tabcmds_fixture.h"

#include "tabs/tabs_from_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

namespace tovelin::testing {
namespace {

using nlohmann::json;

TEST(DuplicateKey, CanonicalFormOfWebAddresses)
{
    struct Case {
        char const* url;
        char const* key; // nullptr: no key
    } const cases[] = {
        { "https://Ex.COM/a/#frag", "https://ex.com/a" },
        { "https://ex.com/a", "https://ex.com/a" },
        { "https://ex.com/A", "https://ex.com/A" },
        { "http://ex.com/a", "http://ex.com/a" },
        { "https://ex.com", "https://ex.com/" },
        { "https://ex.com/", "https://ex.com/" },
        { "https://ex.com///", "https://ex.com/" },
        { "https://ex.com?x=1", "https://ex.com/?x=1" },
        { "https://ex.com/a/?x=1#f", "https://ex.com/a?x=1" },
        { "https://ex.com/p?b=2&a=1", "https://ex.com/p?b=2&a=1" },
        { "https://ex.com/p?a=1&b=2", "https://ex.com/p?a=1&b=2" },
        { "https://User@Ex.com:8080/P/", "https://user@ex.com:8080/P" },
        { "https://ex.com/Site/SEARCH/x", nullptr },
        { "https://ex.com/results?q=x", nullptr },
        { "https://ex.com/p?x=1&query=y", nullptr },
        { "https://ex.com/p#?q=1", nullptr }, // the markers are looked for in the whole address
        { "https://ex.com/p?Q=1", "https://ex.com/p?Q=1" },
        { "HTTPS://ex.com/a", nullptr },
        { "ftp://ex.com/a", nullptr },
        { "tovelin://newtab", nullptr },
        { "", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto key = tabs::normalize_for_dedupe(c.url);
        if (c.key)
            EXPECT_EQ(key, std::optional<std::string>(c.key));
        else
            EXPECT_EQ(key, std::nullopt);
    }
}

class TabsFromPages : public TabCommandsFixture {
protected:
    // Runs the step as a worker-pool task, as the page-side callers do, and waits for it.
    void on_pool(std::function<void()> step)
    {
        // The flag is shared with the task, so a task that finishes after the wait has timed out
        // still writes to live memory.
        auto done = std::make_shared<std::atomic<bool>>(false);
        ASSERT_TRUE(app->pool().spawn([step = std::move(step), done] {
            step();
            // Set after the step has returned, so the waiting side cannot go on while the step is
            // still running.
            done->store(true);
        }));
        ASSERT_TRUE(shell.run_until([&] { return done->load(); }, std::chrono::seconds(10)));
        // Drains what the step left queued on the shell, so that the checks that follow see its
        // final effect.
        shell.run_until_idle();
    }

    // The default condition "1" is true for each row, so a call without arguments counts the whole
    // table.
    int rows(std::string const& where = "1")
    {
        return std::stoi(text("SELECT COUNT(*) FROM tabs WHERE " + where));
    }

    // Log lines that end in the text: tells "tel:" apart from "tel:+1555...".
    static int lines_ending_with(std::string const& text)
    {
        auto dump = debug::debug_dump();
        int count = 0;
        std::size_t start = 0;
        // The bound includes dump.size() because a dump ending in a newline leaves start there,
        // and substr at that position gives an empty last line. For "a\n" the lines are "a" and
        // "".
        while (start <= dump.size()) {
            auto end = dump.find('\n', start);
            auto line = std::string_view(dump).substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (line.ends_with(text))
                ++count;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return count;
    }

    int opened(std::string const& url)
    {
        auto uris = shell.opened_uris();
        return static_cast<int>(std::count(uris.begin(), uris.end(), url));
    }
};

TEST_F(TabsFromPages, MailAndPhoneAddressesGoToTheSystemWithoutReadingTheSourceTab)
{
    struct Case {
        char const* url;
        bool to_system;
    } const cases[] = {
        { "mailto:someone@mail.example", true },
        { "tel:", true },
        { "tel:+15550100", true },
        { "MAILTO:upper@mail.example", false }, // goes on to the tab path, which finds no source row
        { "tel", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto answer = ok_call("open_in_new_tab", { { "sourceTabId", "no-such-tab" }, { "url", c.url } });
        // The reply is null whether the address went to the system or was dropped for want of a
        // source row. The opened addresses and the log line tell the two apart.
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(opened(c.url), c.to_system ? 1 : 0);
        EXPECT_EQ(lines_ending_with(std::string("open_in_new_tab: OS-handler scheme, no tab: ") + c.url), c.to_system ? 1 : 0);
    }
    EXPECT_EQ(rows(), 0);
}

TEST_F(TabsFromPages, ExtensionPagesNeverOpen)
{
    open_window("ws1");
    tab("src", "ws1", 0, 1);
    std::string const page = "chrome-extension://abcdefgh/popup.html";
    ok_call("open_in_new_tab", { { "sourceTabId", "src" }, { "url", page } });
    // Two lines are expected: one for routing the page to a window of its own, then one for the
    // refusal on this platform. The source row stays the only one.
    EXPECT_EQ(log_lines_with("ext page -> own window: " + page), 1);
    EXPECT_EQ(log_lines_with("extensions(linux): refused extension page " + page), 1);
    EXPECT_EQ(rows(), 1);

    // Without a source row nothing at all happens, not even the log lines.
    std::string const other = "chrome-extension://abcdefgh/options.html";
    ok_call("open_in_new_tab", { { "sourceTabId", "gone" }, { "url", other } });
    EXPECT_EQ(log_lines_with("refused extension page " + other), 0);
}

TEST_F(TabsFromPages, AnOpenPageIsFocusedButPrivateSourcesGetANewPrivateTab)
{
    open_window("ws1");
    tab("t1", "ws1", 0, 0, "https://Dup.example/a/");
    tab("t2", "ws1", 1, 1, "https://other.example/");
    tab("p1", "ws1", 2, 0, "https://other.example/private", 1);
    tab("torn", "torn_x", 0, 1, "https://elsewhere.example/b");
    tab("hidden", "ws1", 3, 0, "https://hidden.example/c", 1);

    ok_call("open_in_new_tab", { { "sourceTabId", "t2" }, { "url", "https://dup.example/a#part" } });
    EXPECT_EQ(log_lines_with("newtab dedupe: https://dup.example/a#part already open as tab t1 - focusing"), 1);
    EXPECT_EQ(active_id("ws1"), "t1");
    EXPECT_TRUE(shown("t1"));
    EXPECT_EQ(rows(), 5);

    // The banner's "Try in a new tab" for the source tab's own page focuses the source tab.
    ok_call("open_in_new_tab", { { "sourceTabId", "t2" }, { "url", "https://other.example" } });
    EXPECT_EQ(active_id("ws1"), "t2");
    EXPECT_EQ(rows(), 5);

    // From a private tab the same link opens a new private tab at the end of the window.
    ok_call("open_in_new_tab", { { "sourceTabId", "p1" }, { "url", "https://dup.example/a#part" } });
    EXPECT_EQ(rows("window_id = 'ws1'"), 5);
    EXPECT_EQ(active_url("ws1"), "https://dup.example/a#part");
    // Reads as private flag, then position. The four earlier rows of ws1 hold positions 0 to 3, so
    // the new private tab lands at 4.
    EXPECT_EQ(text("SELECT is_incognito || '@' || position FROM tabs WHERE window_id = 'ws1' AND is_active <> 0"), "1@4");

    // Open only in another window, or only in a private tab of this one: not a duplicate.
    ok_call("open_in_new_tab", { { "sourceTabId", "t2" }, { "url", "https://elsewhere.example/b" } });
    ok_call("open_in_new_tab", { { "sourceTabId", "t2" }, { "url", "https://hidden.example/c" } });
    // t1 and t2 plus the two tabs just opened; had either address been taken for a duplicate, the
    // count would be 3.
    EXPECT_EQ(rows("window_id = 'ws1' AND is_incognito = 0"), 4);
    EXPECT_EQ(active_url("ws1"), "https://hidden.example/c");
    EXPECT_EQ(rows("window_id = 'torn_x'"), 1);
}

TEST_F(TabsFromPages, TheStormGuardCountsEveryRequestItAllows)
{
    open_window("ws1");
    tab("s1", "ws1", 0, 1, "https://storm.example/page");
    std::string const url = "https://storm.example/page";
    // The address is the source tab's own, so an allowed request only focuses s1. Such requests
    // still count, which is why the third is refused although no tab was ever created.
    for (int i = 0; i < 3; ++i)
        ok_call("open_in_new_tab", { { "sourceTabId", "s1" }, { "url", url } });
    EXPECT_EQ(log_lines_with("newtab dedupe: " + url + " already open as tab s1 - focusing"), 2);
    EXPECT_EQ(log_lines_with("newtab STORM suppressed url=" + url + " (2 recent opens)"), 1);
    EXPECT_EQ(rows(), 1);

    std::string const mail = "mailto:storm@mail.example";
    for (int i = 0; i < 3; ++i)
        ok_call("open_in_new_tab", { { "sourceTabId", "s1" }, { "url", mail } });
    // Addresses handed to the system pass through the same limit: two go out, the third is held
    // back.
    EXPECT_EQ(opened(mail), 2);

    // The private opener counts in the same list: after two plain opens it is refused.
    std::string const shared = "https://storm.example/shared";
    tab("s2", "ws1", 1, 0, "https://storm.example/source");
    ok_call("open_in_new_tab", { { "sourceTabId", "s2" }, { "url", shared } });
    ok_call("open_in_new_tab", { { "sourceTabId", "s2" }, { "url", shared } });
    // Private opens do not look for duplicates, so without the shared count this call would add a
    // private row.
    ok_call("open_private_tab_from", { { "sourceTabId", "s2" }, { "url", shared } });
    EXPECT_EQ(rows("url = '" + shared + "' AND is_incognito <> 0"), 0);
}

class TabsFromPagesOnManualClock : public TabsFromPages {
protected:
    // Set in the constructor because SetUp, which runs later, hands app_clock to the App it
    // creates.
    TabsFromPagesOnManualClock() { app_clock = &clock; }
    ManualClock clock;
};

// A page that changes its address every time is still held to a few tabs at a time.
TEST_F(TabsFromPagesOnManualClock, ASourceTabOpensOnlyAFewTabsAtATimeWhateverTheAddresses)
{
    open_window("ws1");
    tab("busy", "ws1", 0, 1, "https://busy.example/");
    // The address storm guard is process-wide: addresses of this run only.
    auto const base = "https://busy.example/" + dir.path().filename().string() + "/";
    for (int i = 0; i < 7; ++i) {
        // Alternates the two commands to show that they draw on one count for the source tab. Each
        // address is new, so neither the duplicate check nor the per-address limit can be what
        // stops them.
        auto command = i % 2 ? "open_private_tab_from" : "open_in_new_tab";
        ok_call(command, { { "sourceTabId", "busy" }, { "url", base + std::to_string(i) } });
    }
    // The source row plus five of the seven requests.
    EXPECT_EQ(rows(), 1 + 5);
    // The clock stood still during the loop, so all five opens reach the age of ten seconds
    // together and stop counting.
    clock.advance(std::chrono::seconds(10));
    ok_call("open_in_new_tab", { { "sourceTabId", "busy" }, { "url", base + "later" } });
    EXPECT_EQ(rows(), 1 + 6);
}

TEST_F(TabsFromPages, PrivateOpensAlwaysMakeANewPrivateTab)
{
    open_window("ws1");
    tab("src", "ws1", 0, 1, "https://priv.example/");
    // The address equals the source tab's own, which a plain open would answer by focusing it.
    ok_call("open_private_tab_from", { { "sourceTabId", "src" }, { "url", "https://priv.example/" } });
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(text("SELECT is_incognito || ' ' || url FROM tabs WHERE is_active <> 0"), "1 https://priv.example/");
    // Private rows stay off the cloud queue.
    EXPECT_EQ(text("SELECT COUNT(*) FROM test_outbox WHERE row_id IN (SELECT id FROM tabs WHERE is_incognito <> 0)"), "0");

    auto answer = ok_call("open_private_tab_from", { { "sourceTabId", "gone" }, { "url", "https://priv.example/x" } });
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(rows(), 2);
    // A url of the wrong type is a failed call, whereas an unknown source tab is answered with
    // null.
    EXPECT_FALSE(call("open_private_tab_from", { { "sourceTabId", "src" }, { "url", 7 } }).ok);
}

TEST_F(TabsFromPages, ViewSourceOpensTheWebPagesSourceOnly)
{
    open_window("ws1");
    // The source is private, so the source view has to come out private as well.
    tab("web", "ws1", 0, 1, "https://src.example/page?x=1", 1);
    tab("inner", "ws1", 1, 0, "tovelin://calendar");

    on_pool([&] { tabs::open_view_source_from(*app, "inner"); });
    // An internal page is not a web address, so the request adds no row.
    EXPECT_EQ(rows(), 2);

    on_pool([&] { tabs::open_view_source_from(*app, "web"); });
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(active_url("ws1"), "view-source:https://src.example/page?x=1");
    EXPECT_EQ(text("SELECT is_incognito FROM tabs WHERE is_active <> 0"), "1");
}

TEST_F(TabsFromPages, SelectedTextIsSearchedWithTheWorkspacesEngine)
{
    open_window("ws1");
    exec("INSERT INTO workspaces (id, search_engine) VALUES ('ws1', 'bing')");
    tab("src", "ws1", 0, 1, "https://reading.example/");
    // The selection is trimmed and its inner space becomes "+", giving "tovelin+tabs" in the
    // address.
    tabs::start_search_from(*app, "src", "ws1", "  tovelin tabs \n");
    // The call does not report when the tab is there, so the test waits for the second row before
    // it reads the active address.
    ASSERT_TRUE(shell.run_until([&] { return rows() == 2; }, std::chrono::seconds(10)));
    shell.run_until_idle();
    EXPECT_EQ(active_url("ws1"), "https://www.bing.com/search?q=tovelin+tabs");
}

} // namespace
} // namespace tovelin::testing
