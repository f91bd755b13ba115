/*
 * Runs move_tab and send_tab_to_workspace against a headless shell and checks the outcome in the
 * tabs rows, the live webviews and the events sent. A test opens windows and inserts rows, then
 * calls show so that the live view and the active mark agree before the command runs. A move
 * carries the tab itself to another window and settles what the source shows next, while a send
 * adds a new row and leaves the source alone. Expectations on strip read as id@position, with a
 * star on the active tab.
 */
#include "tabcmds_fixture.h"

#include "tabs/tabs_move.h"
#include "tabs/tabs_placement.h"

#include <algorithm>

// Moving tabs between the windows of a workspace and sending them to another workspace.
namespace tovelin::testing {
namespace {

// Serve both as window labels and as window_id values in the tabs rows. TORN2 is never opened, so
// it stands for a closed target.
constexpr char const* TORN = "torn_0123456789abcdef0123456789abcdef";
constexpr char const* TORN2 = "torn_fedcba9876543210fedcba9876543210";

// Adds helpers that put a tab on screen and read back where its view ended up.
class MoveTab : public TabCommandsFixture {
protected:
    // Makes the tab live and shown in its window, as switching to it would.
    void show(std::string const& window, std::string const& tab_id)
    {
        auto url = text("SELECT url FROM tabs WHERE id = '" + tab_id + "'");
        tabs::show_in_group(*app, window, tab_id, url);
        // One statement marks this row and clears the others in the window, so the last show call
        // decides the active tab. Showing a and then b leaves b active and a in the background.
        exec("UPDATE tabs SET is_active = (id = '" + tab_id + "') WHERE window_id = '" + window + "'");
    }

    std::string view_window(std::string const& tab_id)
    {
        // A missing view becomes a readable text, so a failed comparison reports it instead of
        // dereferencing null.
        auto view = shell.webview(tabs::tab_label(tab_id));
        return view ? view->window : "<no view>";
    }

    // Looks only at events from index from onwards; take that count just before the action, or
    // events from the set-up would match too.
    bool emitted(std::string const& name, std::size_t from)
    {
        auto names = event_names(from);
        return std::ranges::find(names, name) != names.end();
    }

    // An absent window is left out of the arguments altogether rather than sent as null. The
    // answer is returned unchecked, so refused moves can be examined as well.
    Answer move(std::string const& tab, std::optional<std::string> from, std::optional<std::string> to)
    {
        nlohmann::json args { { "workspaceId", "ws1" }, { "tabId", tab } };
        if (from)
            args["fromWindow"] = *from;
        if (to)
            args["toWindow"] = *to;
        return call("move_tab", args);
    }
};

TEST_F(MoveTab, CasesThatChangeNothing)
{
    open_window("ws1");
    tab("a", "ws1", 0, 1);
    tab("cal", "ws1", 1, 0, "tovelin://calendar");
    show("ws1", "a");
    struct Case {
        char const* name;
        std::string tab;
        std::optional<std::string> from, to;
        std::string answer;
    } const cases[] = {
        { "both windows absent", "a", std::nullopt, std::nullopt, "null" },
        { "same window named twice", "a", "ws1", "ws1", "null" },
        { "internal page", "cal", std::nullopt, TORN, "null" },
        { "unknown tab", "nope", std::nullopt, TORN, "Query returned no rows" },
        { "target window not open", "a", std::nullopt, TORN, "null" },
        { "target window unknown", "a", std::nullopt, "torn_gone", "null" },
    };
    // The cases share one set of rows, so each must leave the strip untouched for the next one to
    // start from the same state.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = shell.events().size();
        auto answer = move(c.tab, c.from, c.to);
        EXPECT_EQ(answer.text, c.answer);
        EXPECT_EQ(strip("ws1"), "a@0* cal@1");
        EXPECT_EQ(view_window("a"), "ws_ws1");
        EXPECT_TRUE(shown("a"));
        EXPECT_FALSE(emitted("tabs-changed-ws1", before));
    }
    // A closed target is tried and given up, and says so.
    EXPECT_EQ(log_lines_with("move_tab START tab=a ws1 -> " + std::string(TORN)), 1);
    // The two aborts are the unopened TORN and the unknown torn_gone. The START line above names
    // TORN, so it counts only the first of them.
    EXPECT_EQ(log_lines_with("move_tab ABORT tab=a (move_tab_webview failed)"), 2);
}

// The positions have gaps on purpose. The target holds 0, 1 and 4, so the moved tab gets 4 + 1 = 5
// and not 3, the number of tabs there. The source keeps 0, 2 and 3 without renumbering, and c at 3
// becomes active.
TEST_F(MoveTab, ALiveTabIsReparentedToTheEndOfTheTargetAndTheSourceShowsItsLastTab)
{
    open_window("ws1");
    open_window(TORN);
    tab("a", "ws1", 0, 0);
    tab("b", "ws1", 2, 0);
    tab("c", "ws1", 3, 0);
    tab("m", "ws1", 5, 1, "https://moved.example/");
    for (auto const& [id, position] : { std::pair { "t0", 0 }, { "t1", 1 }, { "t4", 4 } })
        tab(id, TORN, position, std::string(id) == "t1" ? 1 : 0);
    // Both windows need a shown tab first: t1 must give way to the arriving tab, and m must leave
    // a gap for the source to fill.
    show(TORN, "t1");
    show("ws1", "m");
    auto label = tabs::tab_label("m");
    auto history = shell.webview(label)->history;

    auto before = shell.events().size();
    EXPECT_EQ(move("m", std::nullopt, TORN).text, "null");

    EXPECT_EQ(strip(TORN), "t0@0 t1@1 t4@4 m@5*");
    EXPECT_EQ(view_window("m"), TORN);
    EXPECT_TRUE(shown("m"));
    EXPECT_FALSE(shown("t1"));
    // The same page, not a new load.
    EXPECT_EQ(shell.webview(label)->history, history);
    EXPECT_EQ(shell.webview(label)->reloads, 0);
    // The group's own record of its active tab is kept apart from the is_active column, so both
    // are checked.
    EXPECT_EQ(tabs::group_info(*app, TORN)->active_tab, "m");
    // The source shows its last tab, whatever the moved tab's place was.
    EXPECT_EQ(strip("ws1"), "a@0 b@2 c@3*");
    EXPECT_TRUE(shown("c"));
    EXPECT_EQ(tabs::group_info(*app, "ws1")->active_tab, "c");
    // Tab c was inserted without an address and so has the fixture's default one. The payload is a
    // JSON string, hence the inner quotes.
    EXPECT_EQ(last_payload("url-changed-ws1"), "\"https://example.com/\"");
    EXPECT_EQ(last_payload(std::string("url-changed-") + TORN), "\"https://moved.example/\"");
    EXPECT_TRUE(emitted(std::string("tabs-changed-") + TORN, before));
    EXPECT_EQ(shell.focused_window(), TORN);
    EXPECT_EQ(log_lines_with("move_tab DONE tab=m -> " + std::string(TORN)), 1);
}

// Leaving out the target means the workspace's main window. There t lands after a, at 0 + 1 = 1,
// and takes over the active mark.
TEST_F(MoveTab, TheOnlyTabLeavingATornWindowClosesItAndLandsShownInTheMainWindow)
{
    open_window("ws1");
    open_window(TORN);
    tab("a", "ws1", 0, 1);
    tab("t", TORN, 0, 1, "https://torn.example/");
    show("ws1", "a");
    show(TORN, "t");

    auto before = shell.events().size();
    EXPECT_EQ(move("t", TORN, std::nullopt).text, "null");

    EXPECT_FALSE(shell.has_window(TORN));
    EXPECT_EQ(strip("ws1"), "a@0 t@1*");
    EXPECT_EQ(view_window("t"), "ws_ws1");
    EXPECT_TRUE(shown("t"));
    EXPECT_EQ(last_payload("url-changed-ws1"), "\"https://torn.example/\"");
    // The emptied window is closed, so no list change is announced for it.
    EXPECT_FALSE(emitted(std::string("tabs-changed-") + TORN, before));
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "2") << "no row lost or added";
}

TEST_F(MoveTab, TheOnlyTabOfTheMainWindowLeavesAStartTabBehind)
{
    open_window("ws1");
    open_window(TORN);
    tab("a", "ws1", 0, 1);
    show("ws1", "a");

    EXPECT_EQ(move("a", std::nullopt, TORN).text, "null");

    EXPECT_EQ(strip(TORN), "a@0*");
    // The start tab's id is made by the command, so it is read back first; the strip then proves
    // it is the only row left, at position 0.
    auto start = active_id("ws1");
    EXPECT_EQ(strip("ws1"), start + "@0*");
    EXPECT_EQ(active_url("ws1"), std::string(tabs::DEFAULT_START_PAGE));
    EXPECT_EQ(last_payload("url-changed-ws1"), nlohmann::json(std::string(tabs::DEFAULT_START_PAGE)).dump());
    EXPECT_TRUE(shown(start));
    EXPECT_EQ(shell.focused_window(), TORN);
}

TEST_F(MoveTab, AHiddenTabLeavesTheSourceShowingWhatItShowedAndASleepingOneIsBuiltAfresh)
{
    open_window("ws1");
    open_window(TORN);
    tab("a", "ws1", 0, 0);
    tab("b", "ws1", 1, 1);
    tab("s", "ws1", 2, 0, "https://asleep.example/");
    show("ws1", "a");
    // Shown last, so b is the active tab and a has a view but is hidden.
    show("ws1", "b");
    {
        // The block frees the mutex before the moves run, since moving s has to take it out of
        // this set.
        auto& slept = tabs::SLEPT(*app);
        std::lock_guard lock(slept.mutex);
        slept.ids.insert("s");
    }

    auto before = shell.events().size();
    // The closed target leaves a in ws1, and so the next call can still move it to TORN.
    EXPECT_EQ(move("a", std::nullopt, TORN2).text, "null") << "a closed window";
    EXPECT_EQ(move("a", std::nullopt, TORN).text, "null");
    EXPECT_EQ(strip("ws1"), "b@1* s@2");
    EXPECT_TRUE(shown("b"));
    EXPECT_TRUE(emitted("tabs-changed-ws1", before));
    // The source still shows b, so its list changes but its address does not. The event count was
    // taken before both moves and covers the refused one too.
    EXPECT_FALSE(emitted("url-changed-ws1", before));

    EXPECT_EQ(move("s", std::nullopt, TORN).text, "null");
    EXPECT_EQ(strip(TORN), "a@0 s@1*");
    EXPECT_EQ(view_window("s"), TORN);
    // With no view to carry over, one is built in the target from the address stored in the row.
    EXPECT_EQ(shell.webview(tabs::tab_label("s"))->spec.url, "https://asleep.example/");
    std::lock_guard lock(tabs::SLEPT(*app).mutex);
    EXPECT_FALSE(tabs::SLEPT(*app).ids.contains("s"));
}

TEST_F(MoveTab, APrivateOrPinnedTabKeepsItsMarksAndPrivateRowsStayOffTheCloudQueue)
{
    open_window("ws1");
    open_window(TORN);
    tab("a", "ws1", 0, 1);
    tab("p", "ws1", 1, 0, "https://private.example/", 1);
    tab("t", TORN, 0, 1);
    exec("UPDATE tabs SET is_pinned = 1 WHERE id = 'a'");
    show(TORN, "t");
    show("ws1", "p");
    show("ws1", "a");
    // Empties the queue after the set-up, so the counts below come from the two moves alone.
    exec("DELETE FROM test_outbox");

    EXPECT_EQ(move("p", std::nullopt, TORN).text, "null");
    EXPECT_EQ(move("a", std::nullopt, TORN).text, "null");

    // Tabs are appended in the order they are moved; the pinned a goes to the end and not to the
    // front.
    EXPECT_EQ(strip(TORN), "t@0 p@1 a@2*");
    EXPECT_EQ(text("SELECT is_incognito FROM tabs WHERE id = 'p'"), "1");
    EXPECT_EQ(text("SELECT is_pinned FROM tabs WHERE id = 'a'"), "1");
    EXPECT_EQ(text("SELECT COUNT(*) FROM test_outbox WHERE row_id = 'p'"), "0");
    EXPECT_NE(text("SELECT COUNT(*) FROM test_outbox WHERE row_id = 'a'"), "0");
}

TEST_F(MoveTab, TwoMovesAtOnceRunOneAfterTheOther)
{
    open_window("ws1");
    open_window(TORN);
    tab("a", "ws1", 0, 1);
    tab("b", "ws1", 1, 0);
    tab("c", "ws1", 2, 0);
    show("ws1", "b");
    show("ws1", "a");
    auto first = std::make_shared<std::optional<Answer>>();
    auto second = std::make_shared<std::optional<Answer>>();
    auto args = [](std::string const& id) { return nlohmann::json { { "workspaceId", "ws1" }, { "tabId", id }, { "toWindow", TORN } }.dump(); };
    // Invoked directly because the move helper returns only with an answer, whereas here the
    // second command must be sent before the first has answered. The shared pointers keep the
    // results alive for the callbacks.
    shell.invoke("toolbar_ws1", "move_tab", args("a"), [first](bool ok, std::string text) { *first = Answer { ok, std::move(text) }; });
    shell.invoke("toolbar_ws1", "move_tab", args("b"), [second](bool ok, std::string text) { *second = Answer { ok, std::move(text) }; });
    ASSERT_TRUE(shell.run_until([&] { return first->has_value() && second->has_value(); }, std::chrono::seconds(10)));
    shell.run_until_idle();
    EXPECT_TRUE((*first)->ok && (*second)->ok);
    auto torn = strip(TORN);
    // Either order is accepted. Two tabs at one position, or two active tabs, would fail.
    EXPECT_TRUE(torn == "a@0 b@1*" || torn == "b@0 a@1*") << torn;
    EXPECT_EQ(strip("ws1"), "c@2*");
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "3");
}

TEST_F(MoveTab, SettleSourceShowsTheTabWithTheGreatestPosition)
{
    open_window("ws1");
    tab("a", "ws1", 0, 1);
    tab("z", "ws1", 7, 0);
    show("ws1", "a");
    // Puts the group in the state it has once its active tab is gone, then calls settle_source by
    // itself. The row of a is still marked active, and the mark must pass to z, as 7 is greater
    // than 0.
    tabs::set_group_active(*app, "ws1", std::nullopt);
    tabs::settle_source(*app, "ws1");
    EXPECT_EQ(strip("ws1"), "a@0 z@7*");
    EXPECT_TRUE(shown("z"));
    EXPECT_EQ(last_payload("url-changed-ws1"), "\"https://example.com/\"");
}

class SendTab : public TabCommandsFixture { };

// No window is opened here, so the copy is made from rows alone. The source carries every mark set
// to 1 to prove that none is copied.
TEST_F(SendTab, ACopyGoesToTheEndOfTheTargetMainWindowAsAnOrdinaryBackgroundTab)
{
    tab("src", TORN, 0, 1, "https://private.example/x", 1);
    exec("UPDATE tabs SET title = 'Secret', is_pinned = 1, is_focused = 1, is_muted = 1 WHERE id = 'src'");
    for (auto const& [id, position] : { std::pair { "o0", 0 }, { "o1", 1 }, { "o4", 4 } })
        tab(id, "ws2", position, std::string(id) == "o1" ? 1 : 0, "https://other.example/", 0, "ws2");

    auto before = shell.events().size();
    EXPECT_EQ(ok_call("send_tab_to_workspace", { { "tabId", "src" }, { "targetWorkspaceId", "ws2" } }).text, "null");

    // Reads 500000 as position 5 (4 + 1) followed by five cleared marks. In LIKE the underscore
    // matches one character, so the pattern leaves out o0, o1 and o4 and finds the copy, whose id
    // is not known.
    EXPECT_EQ(text("SELECT url || '|' || title || '|' || position || is_active || is_pinned || is_focused || is_muted || is_incognito"
                   " || '|' || workspace_id FROM tabs WHERE window_id = 'ws2' AND id NOT LIKE 'o_'"),
        "https://private.example/x|Secret|500000|ws2");
    EXPECT_EQ(active_id("ws2"), "o1");
    EXPECT_EQ(strip(TORN), "src@0*") << "the source is left alone";
    auto names = event_names(before);
    EXPECT_NE(std::ranges::find(names, "tabs-changed-ws2"), names.end());
    // The target still shows o1, so only its tab list is announced, and nothing is sent for the
    // source window.
    EXPECT_TRUE(std::ranges::none_of(names, [](std::string const& name) { return name.starts_with("url-changed"); }));
    EXPECT_TRUE(std::ranges::none_of(names, [](std::string const& name) { return name.ends_with(TORN); }));
}

TEST_F(SendTab, EmptyOwnAndUnknownTargets)
{
    tab("src", "ws1", 0, 1);
    ok_call("send_tab_to_workspace", { { "tabId", "src" }, { "targetWorkspaceId", "empty" } });
    // Position 0 and inactive: even the first tab of an empty window is not made active.
    EXPECT_EQ(text("SELECT position || is_active FROM tabs WHERE window_id = 'empty'"), "00");
    ok_call("send_tab_to_workspace", { { "tabId", "src" }, { "targetWorkspaceId", "ws1" } });
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs WHERE window_id = 'ws1'"), "2") << "a duplicate at the end of its own workspace";
    EXPECT_EQ(active_id("ws1"), "src");

    auto unknown = call("send_tab_to_workspace", { { "tabId", "nope" }, { "targetWorkspaceId", "ws1" } });
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "Query returned no rows");
    // The source and its two copies make three; the unknown id added no row.
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "3");
}

} // namespace
} // namespace tovelin::testing

namespace tovelin::testing {
namespace {

// A window just built has no size until it is laid out; the tab moved into it is still sized.
TEST_F(MoveTab, ATornWindowWithoutASizeYetGetsTheTabAtItsDefaultSize)
{
    open_window("ws1");
    shell::WindowSpec spec;
    // Built by hand instead of with open_window so that its size can be zero; register_group then
    // ties it to ws1 as a torn-off window.
    spec.label = TORN;
    spec.width = 0;
    spec.height = 0;
    ASSERT_TRUE(shell.create_window(spec));
    tabs::register_group(*app, TORN, "ws1", TORN, true, std::nullopt);
    tab("a", "ws1", 0, 1);
    tab("b", "ws1", 1, 0);
    show("ws1", "a");
    EXPECT_EQ(move("a", std::nullopt, TORN).text, "null");
    // The top edge at 116 plus a height of 634 reaches 750, and the width is 1000, although the
    // window itself reports no size.
    EXPECT_EQ(shell.webview(tabs::tab_label("a"))->bounds, (shell::Rect { 0, 116, 1000, 634 }));
}

} // namespace
} // namespace tovelin::testing
