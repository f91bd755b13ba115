/*
 * Sends page messages through the shell of the shared fixture and checks what they change:
 * database rows, events to the window, log lines, the audible set and the inspector. A test opens
 * a tab with tab(), whose label names the view the messages come from, calls post() and reads the
 * result back. The flags of post() describe the sender, and several tests repeat one body with
 * other flags to show that the sender decides what a message may do. The shell keeps events and
 * view state between tests, so some tests count from a snapshot or first set the state they rely
 * on.
 */
#include "web_fixture.h"

#include "web/web_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace tovelin;
using tovelin::testing::WebFixture;

class WebBridge : public WebFixture {
protected:
    // The defaults describe an ordinary sender: the main frame of a tab, no popup, an empty
    // origin. Here main_frame comes before popup, while PageMessage takes popup first; both are
    // bool, so a mix-up would still compile.
    void post(std::string const& label, std::string const& body, bool main_frame = true, bool popup = false, std::string const& origin = {})
    {
        shell().fire_page_message(shell::PageMessage { label, body, popup, main_frame, origin });
        // Lets the work the message queued finish, so that a caller may read the database or the
        // log right after post().
        shell().run_until_idle();
    }
    // The set is part of the app's state and has its own mutex; the result is computed before the
    // lock is released.
    static bool audible(std::string const& tab_id)
    {
        auto& set = tabs::AUDIBLE(app());
        std::lock_guard lock(set.mutex);
        return std::find(set.ids.begin(), set.ids.end(), tab_id) != set.ids.end();
    }
};

TEST_F(WebBridge, FirstDispatchRoutesByKind)
{
    auto label = tab("t1", "https://a.test/", "Old");
    // Marks where this test's events begin. It serves both as the start for event_count and as an
    // offset into the list below, so that events of earlier tests do not match.
    auto before = shell().events().size();

    post(label, R"({"t":5,"url":"https://a.test/","title":"A"})"); // a kind that is not a string: a title report
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "A");

    post(label, R"({"t":"cb"})", true, true); // popups only print
    EXPECT_EQ(event_count("chrome-blur-w1", before), 0);
    post(label, R"({"t":"cb"})");
    EXPECT_EQ(event_count("chrome-blur-w1", before), 1);

    post(label, R"({"t":"ctx","action":"bookmark","url":"https://a.test/","title":"A"})");
    // Kept in one local so that begin, end and the iterator found belong to the same list.
    auto events = shell().events();
    auto found = std::find_if(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
        [](auto const& event) { return event.name == "ctx-action-w1"; });
    // Has to stop the test here, because the next check dereferences the iterator.
    ASSERT_NE(found, events.end());
    // Compares parsed objects, so the order of the keys does not matter. The workspace "w1" is not
    // in the message; the bridge adds it from the tab.
    EXPECT_EQ(nlohmann::json::parse(found->payload),
        (nlohmann::json { { "action", "bookmark" }, { "ws", "w1" }, { "url", "https://a.test/" }, { "title", "A" } }));
}

// The second kind shows that the memory is kept per kind: 'zzz-two' still gets its line after
// 'zzz-one' has gone quiet. An unknown context-menu action has no such memory, so two posts give
// two lines.
TEST_F(WebBridge, UnknownKindsLogOnceAndUnknownActionsEveryTime)
{
    auto label = tab("t1", "https://a.test/");
    post(label, R"({"t":"zzz-one"})");
    post(label, R"({"t":"zzz-one"})");
    post(label, R"({"t":"zzz-two"})");
    EXPECT_EQ(log_count("engine(linux): page message kind 'zzz-one' - not implemented yet"), 1);
    EXPECT_EQ(log_count("engine(linux): page message kind 'zzz-two' - not implemented yet"), 1);
    post(label, R"({"t":"ctx","action":"zoom"})");
    post(label, R"({"t":"ctx","action":"zoom"})");
    EXPECT_EQ(log_count("engine(linux): context-menu action zoom - not implemented yet"), 2);
}

TEST_F(WebBridge, FieldsOfTheWrongTypeCountAsMissing)
{
    auto label = tab("t1", "https://a.test/");
    struct Case {
        char const* body;
        bool audible;
    };
    // The order matters, because the cases share one tab. The first row turns the sound mark on,
    // so the string "yes" has something to turn off; the fourth turns it on again for the row
    // without the field. A wrong type therefore acts as false and does not leave the old state in
    // place.
    Case const cases[] = {
        { R"({"t":"tvaudio","on":true})", true },
        { R"({"t":"tvaudio","on":"yes"})", false },
        { R"({"t":"tvaudio","on":1})", false },
        { R"({"t":"tvaudio","on":true})", true },
        { R"({"t":"tvaudio"})", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        post(label, c.body);
        EXPECT_EQ(audible("t1"), c.audible);
    }
    // Only "pt" has a usable type, and its quote is escaped again in the log. The button 1.5 is
    // not an integer and falls back to -9, as a missing one would; the absent coordinates become
    // -1, and "drawn" is the one flag that defaults to true.
    post(label, R"({"t":"ctx","action":"ghost","pt":"pen\"x","b":1.5})");
    EXPECT_EQ(log_count(R"(CTX-GHOST t1: trusted=false pointer="pen\"x" button=-9 at (-1,-1) active= focus=false frame=false drawn=true)"), 1);
}

TEST_F(WebBridge, MalformedAndOversizedTextsChangeNothing)
{
    auto label = tab("t1", "https://a.test/", "Old");
    // A valid title report in all but its length: the title alone has as many bytes as the bound
    // allows, so the text around it pushes the message over.
    std::string huge = R"({"url":"https://a.test/","title":")" + std::string(web::MAX_PAGE_MESSAGE_BYTES, 'x') + "\"}";
    for (auto const& body : { std::string("{"), std::string("[1,2]"), std::string("\"text\""), std::string(R"({"url":"","title":"T"})"), huge }) {
        post(label, body);
    }
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "Old");
    // This body would be accepted from a known tab, but no tab is registered under the label, so
    // there is no row to change.
    post("tabwv_unregistered", R"({"url":"https://a.test/","title":"New"})");
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "Old");
}

// Each kind reads its message into its own struct; a message its kind cannot go without is logged
// as dropped and acts on nothing: no tab opens, no search starts, nothing is saved or logged as
// the page's.
TEST_F(WebBridge, MalformedPayloadsOfEachKindAreDroppedAndLogged)
{
    auto label = tab("t1", "https://a.test/", "Old");
    // The body is a std::string because the oversized row is put together at run time.
    struct Case {
        char const* name;
        std::string body;
        char const* dropped;
    };
    // The rows go through absent, wrongly typed, empty and blank fields. The last three fail
    // before a kind is read, so their log lines name none, even though the list holds a
    // well-formed newtab. The bound is written out as 262144 bytes and has to be kept in step with
    // the log line if the constant changes.
    Case const cases[] = {
        { "newtab without an address", R"({"t":"newtab"})", "page message 'newtab' dropped for tab t1: no address" },
        { "newtab with a number for an address", R"({"t":"newtab","url":7})", "page message 'newtab' dropped for tab t1: no address" },
        { "opentab without an address", R"({"t":"ctx","action":"opentab"})", "page message 'ctx opentab' dropped for tab t1: no address" },
        { "openprivate with a list for an address", R"({"t":"ctx","action":"openprivate","url":["https://a.test/"]})",
            "page message 'ctx openprivate' dropped for tab t1: no address" },
        { "saveas with an empty address", R"({"t":"ctx","action":"saveas","url":""})", "page message 'ctx saveas' dropped for tab t1: no address" },
        { "saveas with an object for an address", R"({"t":"ctx","action":"saveas","url":{}})",
            "page message 'ctx saveas' dropped for tab t1: no address" },
        { "search of white space", R"({"t":"ctx","action":"search","text":" \t\n"})",
            "page message 'ctx search' dropped for tab t1: nothing to search for" },
        { "search of a number", R"({"t":"ctx","action":"search","text":42})", "page message 'ctx search' dropped for tab t1: nothing to search for" },
        { "diagnostic without text", R"({"t":"tvdiag"})", "page message 'tvdiag' dropped for tab t1: no text" },
        { "diagnostic with a boolean for text", R"({"t":"tvdiag","msg":true})", "page message 'tvdiag' dropped for tab t1: no text" },
        { "not JSON", "{", "page message dropped for tab t1: not a JSON object" },
        { "a JSON list", R"([{"t":"newtab","url":"https://a.test/"}])", "page message dropped for tab t1: not a JSON object" },
        { "longer than the bound", R"({"t":"tvdiag","msg":")" + std::string(web::MAX_PAGE_MESSAGE_BYTES, 'x') + "\"}",
            "page message dropped for tab t1: longer than 262144 bytes" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows expect the same line, such as the two for newtab, so each looks at the
        // increase: a plain count would be 2 at the second of them.
        int before = log_count(c.dropped);
        post(label, c.body);
        EXPECT_EQ(log_count(c.dropped) - before, 1);
    }
    // The one row is the tab opened at the top of this test.
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "1") << "no tab opened";
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "Old");
    EXPECT_EQ(log_count("TVOPEN"), 0);
    EXPECT_EQ(log_count("refused"), 0) << "a main-frame message that cannot be read is dropped, not refused";
}

// A page's own scripts cannot reach the handler (isolated world); what our scripts relay from
// sub-frames, or from a page that is not the crash page, must not act on the user's data.
TEST_F(WebBridge, ForgedMessagesAreRefused)
{
    auto label = tab("t1", "https://a.test/");
    // The view starts on a page that is not the crash page, with no crash page on its way.
    shell().fire_navigation(label, shell::NavEvent { shell::NavEventKind::Started, "https://a.test/", 0 });
    web::set_showing_crash_page(app(), label, false);
    struct Case {
        char const* body;
        char const* refused;
    };
    Case const cases[] = {
        { R"({"t":"newtab","url":"https://evil.test/"})", "page message 'newtab' refused for tab t1: not from the main frame" },
        { R"({"t":"ctx","action":"saveas","url":"http://127.0.0.1/"})", "page message 'ctx saveas' refused for tab t1: not from the main frame" },
        { R"({"t":"ctx","action":"note","text":"billable"})", "page message 'ctx note' refused for tab t1: not from the main frame" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        post(label, c.body, false);
        // A plain count is enough, since each row expects a different line.
        EXPECT_EQ(log_count(c.refused), 1);
    }
    // Comes from the main frame, so only the page shown can be the reason for the refusal.
    post(label, R"({"t":"crashrepair"})");
    EXPECT_EQ(log_count("page message 'crashrepair' refused for tab t1: the tab does not show the crash page"), 1);
    EXPECT_EQ(log_count("crash repair requested"), 0);

    // Now the page is right and the frame is wrong: a repair needs both.
    web::set_showing_crash_page(app(), label, true);
    post(label, R"({"t":"crashrepair"})", false);
    EXPECT_EQ(log_count("crash repair requested"), 0) << "not from a sub-frame of the crash page";
    post(label, R"({"t":"crashrepair"})");
    EXPECT_EQ(log_count("crash repair requested tab=t1 ws=w1"), 1);
    // The start of a load is enough to drop the mark; it does not wait for the commit.
    shell().fire_navigation(label, shell::NavEvent { shell::NavEventKind::Started, "https://a.test/", 0 });
    EXPECT_FALSE(web::showing_crash_page(app(), label)) << "a new page is not the crash page";
}

// A top document of an opaque origin (served with a sandbox policy, a data: page) sits in the main
// frame but speaks for no site: it gets a frame's rights only, and its title is not the tab's.
TEST_F(WebBridge, ATopDocumentOfAnOpaqueOriginHasAFramesRightsOnly)
{
    auto label = tab("t1", "https://a.test/", "Old");
    // With the mark set, the crashrepair row can fail only because of the origin. Its log line
    // still says that the tab does not show the crash page.
    web::set_showing_crash_page(app(), label, true);
    struct Case {
        char const* body;
        char const* refused;
    };
    Case const cases[] = {
        { R"({"t":"newtab","url":"https://evil.test/"})", "page message 'newtab' refused for tab t1: from a document of an opaque origin" },
        { R"({"t":"ctx","action":"note","text":"billable"})", "page message 'ctx note' refused for tab t1: from a document of an opaque origin" },
        { R"({"t":"crashrepair"})", "page message 'crashrepair' refused for tab t1: the tab does not show the crash page" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        // "null" is how an opaque origin is written as text. The main-frame flag stays true, so
        // the frame check alone would let these messages through.
        post(label, c.body, true, false, "null");
        EXPECT_EQ(log_count(c.refused), 1);
    }
    EXPECT_EQ(log_count("crash repair requested"), 0);
    post(label, R"({"url":"https://a.test/","title":"Forged"})", true, false, "null");
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "Old");

    // The same messages from the tab's own document still act.
    post(label, R"({"url":"https://a.test/","title":"Real"})", true, false, "https://a.test");
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "Real");
    // The refused attempts did not use up the mark, so the repair is still honoured here.
    post(label, R"({"t":"crashrepair"})", true, false, "https://a.test");
    EXPECT_EQ(log_count("crash repair requested tab=t1 ws=w1"), 1);
}

TEST_F(WebBridge, TitleReportsReachTheTabRowAndTheNewestVisit)
{
    auto label = tab("t1", "https://a.test/x", "Old");
    tab("t2", "tovelin://calendar", "Calendar");
    // h1 and h2 are visits to the same address at times 1 and 2, so only h2 may take the new
    // title. h3 is the internal page, with an empty title that would show a stray write.
    exec("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES "
         "('h1', 'local', 'w1', 'https://a.test/x', 'v1', 1), ('h2', 'local', 'w1', 'https://a.test/x', 'v2', 2), "
         "('h3', 'local', 'w1', 'tovelin://calendar', '', 3)");
    auto before = shell().events().size();

    web::on_title(app(), "w1", "t1", "https://a.test/x", "Hello");
    shell().run_until_idle();
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "Hello");
    EXPECT_EQ(text("SELECT title FROM browsing_history WHERE id = 'h2'"), "Hello");
    EXPECT_EQ(text("SELECT title FROM browsing_history WHERE id = 'h1'"), "v1");
    EXPECT_EQ(event_count("tabs-changed-w1", before), 1);

    web::on_title(app(), "w1", "t1", "https://a.test/x", "Hello"); // the same report: nothing
    // Changes the visit behind the bridge's back. If the repeated report below wrote again,
    // 'reset' would turn back into "Hello".
    exec("UPDATE browsing_history SET title = 'reset' WHERE id = 'h2'");
    web::on_title(app(), "w1", "t1", "https://a.test/x", "Hello");
    shell().run_until_idle();
    EXPECT_EQ(text("SELECT title FROM browsing_history WHERE id = 'h2'"), "reset");
    EXPECT_EQ(event_count("tabs-changed-w1", before), 1);

    web::on_title(app(), "w1", "t2", "tovelin://calendar", "Page title"); // internal pages keep their titles
    shell().run_until_idle();
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't2'"), "Calendar");
    EXPECT_EQ(text("SELECT title FROM browsing_history WHERE id = 'h3'"), "") << "history takes titles of web addresses only";
    EXPECT_EQ(event_count("tabs-changed-w1", before), 1);

    ASSERT_TRUE(shell().navigate(label, "https://a.test/x")); // the shared view may show another test's page
    // The engine's event carries a label and a title but no address, which is why the view was
    // first brought to the tab's address.
    shell().fire_title(label, "Via the engine");
    shell().run_until_idle();
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "Via the engine");
}

// A page fires its own DOMContentLoaded as often as it likes; the stall watch hears the main
// frame's document once, and again only after a new document committed.
TEST_F(WebBridge, ReadinessCountsOncePerDocumentOfTheMainFrame)
{
    auto label = tab("t1", "https://a.test/");
    // Counts what arrives at the window's side, not the messages posted, so dropped repeats show
    // up as a number that stays put.
    auto ready = [this] { return window_events.ready_reports("t1"); };
    // Starts from a new document, whatever an earlier test left.
    shell().fire_navigation(label, shell::NavEvent { shell::NavEventKind::Committed, "https://a.test/", 0 });
    post(label, R"({"t":"tvdomready"})", false);
    EXPECT_EQ(ready(), 0) << "not from a sub-frame";
    for (int i = 0; i < 3; ++i)
        post(label, R"({"t":"tvdomready"})");
    EXPECT_EQ(ready(), 1);
    // A load that has only started does not allow another report. The count goes to 2 after the
    // commit below, and the second post there adds nothing.
    shell().fire_navigation(label, shell::NavEvent { shell::NavEventKind::Started, "https://a.test/next", 0 });
    post(label, R"({"t":"tvdomready"})");
    EXPECT_EQ(ready(), 1) << "the old document is still shown until the new one commits";
    shell().fire_navigation(label, shell::NavEvent { shell::NavEventKind::Committed, "https://a.test/next", 0 });
    post(label, R"({"t":"tvdomready"})");
    post(label, R"({"t":"tvdomready"})");
    EXPECT_EQ(ready(), 2);
}

// A frame is not the tab's page: its title and capture reports are not the tab's, and its
// inspector keys do nothing.
TEST_F(WebBridge, SubFramesReportNoTitleCaptureOrInspectorKey)
{
    auto label = tab("t1", "https://a.test/", "Old");
    post(label, R"({"url":"https://frame.test/","title":"Framed"})", false);
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "Old");
    post(label, R"({"t":"tvmedia","cam":true,"mic":true})", false);
    EXPECT_EQ(log_count("page message 'tvmedia' refused for tab t1: not from the main frame"), 1);
    EXPECT_EQ(log_count("MEDIA msg tab=t1"), 0);

    (void)shell().set_inspector_open(label, false);
    post(label, R"({"t":"ctx","action":"inspect","via":"key"})", false);
    EXPECT_EQ(log_count("page message 'ctx inspect' refused for tab t1: a key of a sub-frame"), 1);
    EXPECT_FALSE(shell().is_inspector_open(label));
    // The main frame's key opens the inspector. The menu item below has no "via" field, so it is
    // accepted from a sub-frame too and closes it again.
    post(label, R"({"t":"ctx","action":"inspect","via":"key"})");
    EXPECT_TRUE(shell().is_inspector_open(label));
    post(label, R"({"t":"ctx","action":"inspect"})", false); // the menu's item, also in a frame
    EXPECT_FALSE(shell().is_inspector_open(label));
}

// Pages ask for new tabs of web addresses only, whatever the path they take. (Web addresses go
// on to the tab module, which this fixture does not have.)
TEST_F(WebBridge, OnlyWebAddressesOpenAsTabsFromPages)
{
    auto label = tab("t1", "https://a.test/");
    // Includes near misses: a script scheme in mixed case, "https:" without slashes and a web
    // address wrapped in view-source. The empty string counts as an address that is refused,
    // unlike an absent field, which is logged as no address.
    char const* const refused[] = { "file:///etc/passwd", "data:text/html,<b>x</b>", "javascript:alert(1)", "JavaScript:alert(1)",
        "tovelin://calendar", "tovelin-app://localhost/index.html", "mailto:a@b.test", "https:web.test", "view-source:https://web.test/",
        "about:blank", "" };
    for (auto const* url : refused) {
        SCOPED_TRACE(url);
        // dump() adds the quotes and escapes, so the address can be pasted into the bodies as a
        // JSON value. The name hides the fixture's text() inside this loop.
        auto text = nlohmann::json(url).dump();
        int before = log_count("refused for tab t1: not a web address");
        post(label, R"({"t":"ctx","action":"opentab","url":)" + text + "}");
        post(label, R"({"t":"ctx","action":"openprivate","url":)" + text + "}");
        post(label, R"({"t":"newtab","url":)" + text + "}");
        // One line for each of the three paths. The text searched for leaves out the kind, so a
        // single count covers them all.
        EXPECT_EQ(log_count("refused for tab t1: not a web address") - before, 3);
    }
}

} // namespace
