/*
 * Drives the helper windows of a workspace, such as history and downloads, through a fake-free
 * path: commands go in by name with a workspaceId, and the resulting windows are read back from
 * the shell. Window labels join a prefix to the workspace id, which is how a helper is matched to
 * its workspace. The last test calls the history functions directly to list and close helpers.
 */
#include "library/history.h"
#include "library_fixture.h"

namespace tovelin::testing {
namespace {

using nlohmann::json;

class HelperWindows : public LibraryFixture {
protected:
    // Must return void because ASSERT_TRUE does a bare return, which leaves this helper but not
    // the calling test.
    void main_window(std::string const& label)
    {
        shell::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(shell.create_window(spec));
    }
    std::vector<std::string> windows()
    {
        // Pending shell work has to finish before the labels are read; sorting then makes the
        // comparison independent of window order.
        shell.run_until_idle();
        auto labels = shell.window_labels();
        std::ranges::sort(labels);
        return labels;
    }
};

TEST_F(HelperWindows, HistoryOpensOnceAsAChildOfTheWorkspaceWindow)
{
    main_window("ws_a_b");
    EXPECT_EQ(ok("open_history", { { "workspaceId", "a-b" } }), json(nullptr));
    // The second call succeeds too but adds no window, so a single hist_a_b is expected below. The
    // dash in a-b becomes an underscore in labels, while the URL keeps the id as given.
    EXPECT_EQ(ok("open_history", { { "workspaceId", "a-b" } }), json(nullptr));
    EXPECT_EQ(windows(), (std::vector<std::string> { "hist_a_b", "ws_a_b" }));
    auto window = shell.window("hist_a_b");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "History");
    EXPECT_EQ(window->spec.parent, std::optional<std::string>("ws_a_b"));
    EXPECT_EQ(window->spec.width, 760);
    EXPECT_EQ(window->spec.height, 680);
    EXPECT_EQ(window->spec.min_width, 440);
    EXPECT_EQ(window->spec.min_height, 420);
    EXPECT_EQ(shell.webview_url("hist_a_b"), std::optional<std::string>("index.html?view=history&ws=a-b"));
    // A process of its own, which ends with the window, as a screen in a tab has.
    ASSERT_TRUE(shell.webview("hist_a_b"));
    EXPECT_TRUE(shell.webview("hist_a_b")->spec.own_process);
}

TEST_F(HelperWindows, WithoutTheWorkspaceWindowItOpensWithoutAParent)
{
    // With no workspace window open, the command still succeeds and leaves the parent unset.
    EXPECT_EQ(ok("open_downloads", { { "workspaceId", "w&view=x" } }), json(nullptr));
    auto window = shell.window("dl_w&view=x");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Downloads");
    EXPECT_FALSE(window->spec.parent);
    // The id stays one query value.
    EXPECT_EQ(shell.webview_url("dl_w&view=x"), std::optional<std::string>("index.html?view=downloads&ws=w%26view%3Dx"));
}

TEST_F(HelperWindows, ListingAndClosingCoverTheWorkspacesHelpersOnly)
{
    EXPECT_TRUE(library::history::aux_windows_for(*app, "a-b").empty());
    for (auto const* label : { "ws_a_b", "catmgr_a_b", "dl_a_b", "hist_other", "extpop_a_b" })
        main_window(label);
    // Only dl_a_b is listed: the catmgr and extpop windows are left out, and hist_other belongs to
    // another id.
    EXPECT_EQ(library::history::aux_windows_for(*app, "a-b"), (std::vector<std::pair<std::string, std::string>> { { "dl_a_b", "Downloads" } }));
    main_window("hist_a_b");
    // History comes first although its window was created last, so the order is not that of
    // creation.
    EXPECT_EQ(library::history::aux_windows_for(*app, "a-b"),
        (std::vector<std::pair<std::string, std::string>> { { "hist_a_b", "History" }, { "dl_a_b", "Downloads" } }));
    library::history::close_helper_windows(*app, "a-b");
    // Closing reaches further than listing: catmgr_a_b and extpop_a_b are gone as well, while the
    // workspace window stays.
    EXPECT_EQ(windows(), (std::vector<std::string> { "hist_other", "ws_a_b" }));
}

} // namespace
} // namespace tovelin::testing
