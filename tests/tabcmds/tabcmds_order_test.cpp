/*
 * Checks how pinning, reordering and focus marks change the stored tab rows, and that revealing
 * brings the active view back. The tests start from four tabs in ws1, and commands go through the
 * dispatcher; positions are then read straight from the database. Where a change is announced, one
 * tabs-changed event is expected, and a refused change must leave rows and events alone.
 */
#include "tabcmds_fixture.h"

#include <gtest/gtest.h>

namespace tovelin::testing {
namespace {

// Starts with A to D at positions 0 to 3, with A pinned.
class TabOrder : public TabCommandsFixture {
protected:
    void SetUp() override
    {
        // Must come first, because the rows below need what the base fixture sets up.
        TabCommandsFixture::SetUp();
        tab("A", "ws1", 0, 1);
        tab("B", "ws1", 1, 0);
        tab("C", "ws1", 2, 0);
        tab("D", "ws1", 3, 0);
        exec("UPDATE tabs SET is_pinned = 1 WHERE id = 'A'");
    }
    // Writes the id followed directly by the position, as in A0 D1. Equal positions are sorted by
    // id, which keeps the text stable.
    std::string order() { return text("SELECT group_concat(t, ' ') FROM (SELECT id || position AS t FROM tabs WHERE window_id = 'ws1' ORDER BY position, id)"); }
};

TEST_F(TabOrder, PinningRenumbersWithPinnedTabsFirstInTheirOldOrder)
{
    // The pinned tabs A (0) and D (3) keep their order and become 0 and 1, then B and C follow.
    // Unpinning A leaves D alone in front, and A (0) precedes B (2) and C (3).
    ok_call("set_tab_pinned", { { "tabId", "D" }, { "pinned", true } });
    EXPECT_EQ(order(), "A0 D1 B2 C3");
    ok_call("set_tab_pinned", { { "tabId", "A" }, { "pinned", false } });
    EXPECT_EQ(order(), "D0 A1 B2 C3");

    // Pinning a pinned tab still renumbers from 0 and announces.
    exec("UPDATE tabs SET position = position + 10");
    auto before = shell.events().size();
    ok_call("set_tab_pinned", { { "tabId", "D" }, { "pinned", true } });
    EXPECT_EQ(order(), "D0 A1 B2 C3");
    EXPECT_EQ((event_names(before)), (std::vector<std::string> { "tabs-changed-ws1" }));
}

TEST_F(TabOrder, ReorderingMovesOnlyTheFirstTabsWindowAndKeepsMissingTabsWhereTheyWere)
{
    tab("X", "ws2", 7, 1, "https://x.example/", 0, "ws2");
    auto before = shell.events().size();
    // The place is the index in the list, counted even for skipped entries: C gets 0 and B gets 3.
    // C decides the window, so X stays put, and the unlisted A and D keep 0 and 3, which may
    // repeat a position.
    ok_call("reorder_tabs", { { "tabIds", { "C", "X", "nope", "B" } } });
    EXPECT_EQ(order(), "A0 C0 B3 D3");
    EXPECT_EQ(text("SELECT position FROM tabs WHERE id = 'X'"), "7");
    EXPECT_EQ((event_names(before)), (std::vector<std::string> { "tabs-changed-ws1" }));
}

TEST_F(TabOrder, AnOrderTheDatabaseRefusesChangesNothingAndIsReported)
{
    // Only the last tab refuses its new place; every earlier one would move without the
    // transaction.
    exec("CREATE TRIGGER hold_d BEFORE UPDATE OF position ON tabs WHEN OLD.id = 'D' BEGIN SELECT RAISE(ABORT, 'the disk said no'); END");
    struct Case {
        char const* command;
        nlohmann::json args;
    };
    // In both cases D would stay at 3, yet the trigger fires because the update names the column,
    // whether or not the value changes.
    Case const cases[] = {
        { "reorder_tabs", { { "tabIds", { "C", "B", "A", "D" } } } },
        { "set_tab_pinned", { { "tabId", "C" }, { "pinned", true } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto before = shell.events().size();
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.text.find("the disk said no"), std::string::npos) << answer.text;
        EXPECT_EQ(order(), "A0 B1 C2 D3");
        // The pin on C is written by the same command, so it has to be undone along with the
        // positions.
        EXPECT_EQ(text("SELECT group_concat(id) FROM tabs WHERE is_pinned <> 0"), "A");
        EXPECT_TRUE(event_names(before).empty());
    }
}

TEST_F(TabOrder, FocusMarksAreIndependentPerTab)
{
    ok_call("set_tab_focused", { { "tabId", "B" }, { "focused", true } });
    ok_call("set_tab_focused", { { "tabId", "D" }, { "focused", true } });
    ok_call("set_tab_focused", { { "tabId", "B" }, { "focused", false } });
    EXPECT_EQ(text("SELECT group_concat(id) FROM tabs WHERE is_focused <> 0"), "D");
}

TEST_F(TabOrder, RevealShowsTheMainWindowsActiveTabAgain)
{
    open_window("ws1");
    ok_call("switch_tab", { { "workspaceId", "ws1" }, { "tabId", "B" } });
    // Pushes the view far below the window, so it counts as shown only if the command places it
    // again.
    ASSERT_TRUE(shell.set_webview_bounds(tabs::tab_label("B"), shell::Rect { 0, 100000, 10, 10 }));
    ok_call("reveal_active_tab", { { "workspaceId", "ws1" } });
    EXPECT_TRUE(shown("B"));
    EXPECT_TRUE(call("reveal_active_tab", { { "workspaceId", "closed" } }).ok);
}

} // namespace
} // namespace tovelin::testing
