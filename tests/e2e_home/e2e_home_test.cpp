#include "e2e/e2e_fixture.h"

#include "support/build_paths.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Home in the real program: the workspace grid and its cards, bookmarks and the bookmarks bar, and
// a new user's first steps, each step checked against the drive protocol and photographed in the
// build folder (tests/e2e_home/screenshots).
namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A Chrome profile "Work Profile" in the stand-in settings folder, with two bookmarks on its bar
// (one in a folder).
void write_chrome_profile(std::filesystem::path const& config_home)
{
    auto base = config_home / "google-chrome";
    std::filesystem::create_directories(base / "Default");
    std::ofstream(base / "Local State") << R"({"profile":{"info_cache":{"Default":{"name":"Work Profile"}}}})";
    std::ofstream(base / "Default" / "Bookmarks") << R"({"roots":{
        "bookmark_bar":{"children":[
            {"type":"url","name":"Example Docs","url":"https://docs.example.test/"},
            {"type":"folder","name":"Team","children":[{"type":"url","name":"Board","url":"https://board.example.test/"}]}]},
        "other":{"children":[]},"synced":{"children":[]}}})";
}

TEST_F(EndToEnd, HomeGridCreatesWithBookmarksOpensTheWorkspaceWindowAndClosesIt)
{
    write_chrome_profile(config.path());
    auto ids = start_at_home({ "Main Co" });
    ASSERT_EQ(ids.size(), 1U);
    auto const main_workspace = ids["Main Co"];
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->wait_for("[data-workspace-id][aria-label='Main Co']", nullptr, STEP_LIMIT)) << "Home did not show the workspace";

    // New workspace with the bookmarks of a browser profile: the picker lists the profile, the
    // field names the choice, and the import fills the new workspace.
    ASSERT_TRUE(screen->click_on(button("Add Workspace")));
    auto name_field = "[role=dialog] input[placeholder='Unnamed Workspace']";
    ASSERT_TRUE(screen->wait_for(name_field, nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->type_into(name_field, "Bookmarked Co"));
    ASSERT_TRUE(screen->click_on(button("Import bookmarks from a browser")));
    auto profile = json { { "css", "[role=dialog][aria-label='Import bookmarks'] button" }, { "text", "Work ProfileGoogle Chrome · Default" } };
    ASSERT_TRUE(screen->wait_for(profile, nullptr, STEP_LIMIT)) << "the picker did not list the Chrome profile";
    drive->drain(500ms);
    shot("home-01-bookmark-picker");
    ASSERT_TRUE(screen->click_on(profile));
    auto choice = "[data-testid=bookmark-import-choice]";
    ASSERT_TRUE(screen->wait_for(choice, [](json const& at) { return at["text"] == "Import from Chrome · Work Profile"; }, STEP_LIMIT));
    EXPECT_TRUE(screen->find({ { "picker", "[aria-label='Import bookmarks']" } })["picker"].is_null());
    shot("home-02-bookmark-choice");
    ASSERT_TRUE(screen->click_on(button("Create workspace")));
    auto card = "[data-workspace-id][aria-label='Bookmarked Co']";
    ASSERT_TRUE(screen->wait_gone(name_field)) << "the dialog stayed";
    ASSERT_TRUE(screen->wait_for(card)) << "no card for the new workspace";
    std::string workspace;
    json rows;
    (void)drive->eventually([&] {
        rows = drive->call("list_workspaces");
        for (auto const& row : rows.value("ok", json::array()))
            if (row["name"] == "Bookmarked Co")
                workspace = row["id"];
        return !workspace.empty();
    });
    ASSERT_FALSE(workspace.empty()) << rows;
    auto bar = drive->call("list_bookmarks", { { "workspaceId", workspace } })["ok"].dump();
    EXPECT_NE(bar.find("https://docs.example.test/"), std::string::npos) << bar;
    auto tree = drive->call("list_bookmark_tree", { { "workspaceId", workspace } })["ok"].dump();
    EXPECT_NE(tree.find("https://board.example.test/"), std::string::npos) << tree;
    EXPECT_EQ(drive->call("list_bookmarks", { { "workspaceId", main_workspace } })["ok"], json::array());
    drive->drain(1s);
    shot("home-03-created");

    // A click on the card opens the workspace's window.
    drive->skip_events();
    ASSERT_TRUE(screen->click_on(card));
    auto opened = drive->wait_event([&](json const& event) {
        return event["event"] == "open-workspaces-changed" && event["payload"].is_array()
            && std::ranges::find(event["payload"], json(workspace)) != event["payload"].end();
    }, STEP_LIMIT);
    ASSERT_TRUE(opened) << "no workspace window opened";
    auto workspace_window = focus_window("Bookmarked Co");
    ASSERT_FALSE(workspace_window.empty()) << "the workspace window is not on the display";
    EXPECT_EQ(drive->call("list_open_workspaces")["ok"], json::array({ workspace }));
    drive->drain(2s);
    shot("home-04-workspace-window");

    // Back at Home (raised, as a window manager does on a click), the card says the workspace is
    // open, and its "Close workspace" closes the window.
    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");
    ASSERT_TRUE(screen->wait_for(card, [](json const& at) { return at["text"].get<std::string>().find("Open now") != std::string::npos; }, STEP_LIMIT));
    drive->drain(500ms);
    shot("home-05-card-open");
    drive->skip_events();
    ASSERT_TRUE(screen->click_on({ { "css", card + std::string(" button") }, { "text", "Close workspace" } }));
    ASSERT_TRUE(drive->wait_event("open-workspaces-changed", json::array(), STEP_LIMIT)) << "the workspace window was not closed";
    EXPECT_EQ(drive->call("list_open_workspaces")["ok"], json::array());
    EXPECT_TRUE(capture("xdotool search --onlyvisible --name '^Bookmarked Co$' 2>/dev/null").empty()) << "the window is still shown";
    ASSERT_TRUE(screen->wait_for(card, [](json const& at) { return at["text"].get<std::string>().find("Open now") == std::string::npos; }, STEP_LIMIT));
    drive->drain(500ms);
    shot("home-06-closed");
}

TEST_F(EndToEnd, HomeGridRenamesStarsArchivesRestoresAndDeletesForever)
{
    auto ids = start_at_home({ "Main Co", "Alpha", "Beta", "Gamma" });
    ASSERT_EQ(ids.size(), 4U);
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    auto card = [](std::string const& name) { return "[data-workspace-id][aria-label='" + name + "']"; };
    auto card_button = [&](std::string const& name, std::string const& text) { return json { { "css", card(name) + " button" }, { "text", text } }; };
    ASSERT_TRUE(screen->wait_for(card("Beta"), nullptr, STEP_LIMIT)) << "Home did not show the workspaces";

    // Rename in the edit dialog.
    ASSERT_TRUE(screen->click_on(card_button("Beta", "Workspace settings")));
    auto edit_name = "[role=dialog][aria-label='Edit workspace'] input";
    ASSERT_TRUE(screen->wait_for(edit_name, nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(edit_name));
    ASSERT_TRUE(screen->wait_for(edit_name, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT));
    // Ctrl+A is the Edit menu's Select All, which acts on the active window's focused view; on a
    // busy test display without a window manager a press has been seen to select nothing (the
    // text typed next went after the old name). Typing starts once the whole name is selected.
    bool all_selected = false;
    for (int attempt = 0; attempt < 3 && !all_selected; ++attempt) {
        ASSERT_TRUE(press("ctrl+a"));
        all_selected = screen->wait_for(edit_name, [](json const& at) { return at.value("selected", false); }, 10s);
    }
    ASSERT_TRUE(all_selected) << "Ctrl+A did not select the name";
    ASSERT_TRUE(type_text("Beta Renamed"));
    json typed;
    ASSERT_TRUE(screen->wait_for(edit_name, [&](json const& at) { typed = at["text"]; return typed == "Beta Renamed"; }))
        << "the field holds " << typed;
    shot("grid-01-edit");
    ASSERT_TRUE(screen->click_on(button("Save changes")));
    ASSERT_TRUE(screen->wait_for(card("Beta Renamed"))) << "the card kept its name";
    EXPECT_TRUE(row_becomes(ids["Beta"], [](json const& row) { return row["name"] == "Beta Renamed"; }));

    // Star: the star button of the card, stored in the account's preferences.
    ASSERT_TRUE(screen->click_on(card(std::string("Alpha")) + " button[aria-label='Make this a Priority Workspace']"));
    ASSERT_TRUE(screen->wait_for(card(std::string("Alpha")) + " button[aria-label='Priority Workspace - click to unstar']", nullptr, STEP_LIMIT));
    EXPECT_NE(drive->call("account_pref_get", { { "key", "home_starred" } })["ok"].dump().find(ids["Alpha"]), std::string::npos);
    drive->drain(500ms);
    shot("grid-02-renamed-starred");

    // Archive Alpha, then restore it from the Archived view.
    ASSERT_TRUE(screen->click_on(card_button("Alpha", "Archive workspace")));
    ASSERT_TRUE(screen->wait_for(heading("Archive Alpha?"), nullptr, STEP_LIMIT));
    shot("grid-03-archive-dialog");
    ASSERT_TRUE(screen->click_on({ { "css", "[role=dialog] button" }, { "text", "Archive" } }));
    ASSERT_TRUE(screen->wait_gone(card("Alpha"))) << "the archived card stayed in the grid";
    EXPECT_TRUE(row_becomes(ids["Alpha"], [](json const& row) { return !row["archivedAt"].is_null(); }));
    ASSERT_TRUE(screen->click_on(button("Archived")));
    ASSERT_TRUE(screen->wait_for(card("Alpha"), nullptr, STEP_LIMIT)) << "the Archived view does not show it";
    drive->drain(500ms);
    shot("grid-04-archived-view");
    ASSERT_TRUE(screen->click_on(card_button("Alpha", "Restore")));
    ASSERT_TRUE(screen->wait_gone(card("Alpha"))) << "the restored card stayed in the Archived view";
    EXPECT_TRUE(row_becomes(ids["Alpha"], [](json const& row) { return row["archivedAt"].is_null(); }));
    ASSERT_TRUE(screen->click_on(button("Active")));
    ASSERT_TRUE(screen->wait_for(card("Alpha"), nullptr, STEP_LIMIT)) << "the restored workspace is not back in the grid";

    // Nest Gamma under Alpha: a real drag of its card onto the middle of Alpha's card, then the
    // dialog's "Nest it". A hand aiming at the middle crosses the card's edge first and may rest
    // there; the card stays under the pointer all the while, so the first aim holds.
    auto from = screen->find({ { "card", card("Gamma") } })["card"];
    auto onto = screen->find({ { "card", card("Alpha") } })["card"];
    ASSERT_TRUE(from.is_object() && onto.is_object()) << "the cards to drag are not shown";
    int const onto_x = onto["x"].get<int>();
    int const onto_y = onto["y"].get<int>();
    int const edge_x = onto_x + (from["x"].get<int>() < onto_x ? -1 : 1) * onto["width"].get<int>() * 3 / 8;
    ASSERT_TRUE(press_at(home_window, from["x"], from["y"]));
    move_in_steps(home_window, from["x"], from["y"], edge_x, onto_y);
    drive->drain(600ms);
    auto resting = screen->find({ { "card", card("Alpha") } })["card"];
    move_in_steps(home_window, edge_x, onto_y, onto_x, onto_y);
    bool const ready = screen->wait_for(card("Alpha") + ".animate-pulse", nullptr, 10s);
    ASSERT_TRUE(release());
    ASSERT_TRUE(resting.is_object());
    EXPECT_EQ(std::pair(resting["x"].get<int>(), resting["y"].get<int>()), std::pair(onto_x, onto_y)) << "Alpha's card moved from under the pointer";
    ASSERT_TRUE(ready) << "Alpha's card was never marked as the place to nest into";
    auto nest_dialog = heading("Nest this workspace?");
    ASSERT_TRUE(screen->wait_for(nest_dialog, nullptr, STEP_LIMIT)) << "dropping the card on another did not ask to nest";
    EXPECT_TRUE(screen->wait_for({ { "css", "[role=dialog] p" }, { "text", "Make Gamma a sub-workspace of Alpha? Its billing and settings will roll up to Alpha." } }, nullptr, STEP_LIMIT));
    shot("grid-05-nest-dialog");
    ASSERT_TRUE(screen->click_on(button("Nest it")));
    ASSERT_TRUE(screen->wait_gone(nest_dialog));
    EXPECT_TRUE(row_becomes(ids["Gamma"], [&](json const& row) { return row.is_object() && row["parentId"] == ids["Alpha"]; }));
    ASSERT_TRUE(screen->wait_gone(card("Gamma"))) << "the nested workspace still has a card of its own in the grid";
    EXPECT_TRUE(screen->wait_for(card("Alpha"), [](json const& at) { return at["text"].get<std::string>().find("Gamma") != std::string::npos; }, STEP_LIMIT))
        << "the parent's card does not list its sub-workspace";
    drive->drain(500ms);
    shot("grid-06-nested");

    // Search: two typed letters bring the grouped hits; a click on the workspace hit opens its window.
    ASSERT_TRUE(screen->type_into("input[aria-label=Search]", "Gam"));
    auto hit = "[role=listbox][aria-label='Search results'] section button";
    ASSERT_TRUE(screen->wait_for(hit, [](json const& at) { return at["text"].get<std::string>().find("Gammain Alpha") != std::string::npos; }, STEP_LIMIT))
        << "no workspace hit for the nested workspace";
    drive->drain(300ms);
    shot("grid-07-search");
    drive->skip_events();
    ASSERT_TRUE(screen->click_on(hit));
    auto opened = drive->wait_event([&](json const& event) {
        return event["event"] == "open-workspaces-changed" && event["payload"].is_array()
            && std::ranges::find(event["payload"], json(ids["Gamma"])) != event["payload"].end();
    }, STEP_LIMIT);
    ASSERT_TRUE(opened) << "the hit opened no window for its workspace";
    EXPECT_EQ(drive->call("list_open_workspaces")["ok"], json::array({ ids["Gamma"] }));
    EXPECT_FALSE(focus_window("Gamma").empty()) << "the workspace window is not on the display";
    EXPECT_TRUE(screen->wait_gone("[role=listbox][aria-label='Search results']", STEP_LIMIT)) << "the hits stayed open";
    EXPECT_TRUE(screen->wait_for("input[aria-label=Search]", [](json const& at) { return at["text"] == ""; }, STEP_LIMIT));
    drive->drain(1s);
    shot("grid-08-hit-opened");
    drive->skip_events();
    EXPECT_TRUE(drive->call("close_workspace", { { "workspaceId", ids["Gamma"] } }).contains("ok"));
    ASSERT_TRUE(drive->wait_event("open-workspaces-changed", json::array(), STEP_LIMIT));
    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");

    // Beta keeps a cookie of a page it loaded, in its profile folder.
    std::filesystem::path beta_profile;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(data.path()))
        if (entry.is_directory() && entry.path().filename() == ids["Beta"] && entry.path().parent_path().filename() == "workspaces")
            beta_profile = entry.path();
    drive->skip_events();
    ASSERT_TRUE(drive->call("open_workspace", { { "id", ids["Beta"] } }).contains("ok"));
    ASSERT_TRUE(drive->call("create_tab", { { "workspaceId", ids["Beta"] }, { "url", pages.url("/crumb") } }).contains("ok"));
    ASSERT_TRUE(active_tab_becomes(ids["Beta"], [&](json const& tab) { return tab["url"] == pages.url("/crumb") && tab["title"] == "E2E Crumb"; }));
    if (beta_profile.empty()) {
        for (auto const& entry : std::filesystem::recursive_directory_iterator(data.path()))
            if (entry.is_directory() && entry.path().filename() == ids["Beta"] && entry.path().parent_path().filename() == "workspaces")
                beta_profile = entry.path();
    }
    ASSERT_FALSE(beta_profile.empty()) << "Beta has no profile folder in the data folder";
    auto holds_crumb = [&] {
        return run("grep -rqa e2e_crumb '" + data.path().string() + "' 2>/dev/null") == 0;
    };
    bool stored = drive->eventually([&] { return run("grep -rqa e2e_crumb '" + beta_profile.string() + "' 2>/dev/null") == 0; });
    EXPECT_TRUE(stored) << "the cookie never reached " << beta_profile;
    drive->skip_events();
    EXPECT_TRUE(drive->call("close_workspace", { { "workspaceId", ids["Beta"] } }).contains("ok"));
    ASSERT_TRUE(drive->wait_event("open-workspaces-changed", json::array(), STEP_LIMIT));
    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");

    // Delete forever: archived first, then the typed name unlocks the button. The card shows its
    // closed-workspace buttons once Home has read the list again after the event.
    ASSERT_TRUE(screen->wait_for(card_button("Beta Renamed", "Archive workspace"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(card_button("Beta Renamed", "Archive workspace")));
    ASSERT_TRUE(screen->wait_for(heading("Archive Beta Renamed?"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on({ { "css", "[role=dialog] button" }, { "text", "Archive" } }));
    ASSERT_TRUE(screen->wait_gone(card("Beta Renamed")));
    ASSERT_TRUE(screen->click_on(button("Archived")));
    ASSERT_TRUE(screen->wait_for(card("Beta Renamed"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(card(std::string("Beta Renamed")) + " button[aria-label='Delete forever']"));
    auto confirm = json { { "css", "[role=dialog] button" }, { "text", "Delete forever" } };
    ASSERT_TRUE(screen->wait_for(confirm, [](json const& at) { return at.value("disabled", false); }, STEP_LIMIT));
    ASSERT_TRUE(screen->type_into("[role=dialog] input[placeholder='Beta Renamed']", "Beta Renamed"));
    ASSERT_TRUE(screen->wait_for(confirm, [](json const& at) { return !at.value("disabled", true); }, STEP_LIMIT));
    shot("grid-09-delete-forever");
    ASSERT_TRUE(screen->click_on(confirm));
    ASSERT_TRUE(screen->wait_gone(card("Beta Renamed"))) << "the deleted workspace is still shown";
    EXPECT_TRUE(row_becomes(ids["Beta"], [](json const& row) { return row.is_null(); })) << "the deleted workspace is still listed";
    // Its profile folder is gone from the data folder, and with it every cookie it kept.
    EXPECT_FALSE(std::filesystem::exists(beta_profile)) << beta_profile << " is still there";
    EXPECT_FALSE(holds_crumb()) << "a cookie of the deleted workspace is left in the data folder";
    ASSERT_TRUE(screen->click_on(button("Active")));
    ASSERT_TRUE(screen->wait_for(card("Alpha"), nullptr, STEP_LIMIT));
    drive->drain(500ms);
    shot("grid-10-after-delete");
}

TEST_F(EndToEnd, CtrlDBookmarksThePageAndTheBookmarksPageListsIt)
{
    auto workspace = open_workspace("E2E Bookmark");
    ASSERT_FALSE(workspace.empty());
    auto window = focus_window("E2E Bookmark");
    ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
    Toolbar bar(*drive, workspace, window);
    ASSERT_TRUE(bar.wait_for("input[aria-label=Address]", nullptr, 120s)) << "the toolbar never drew its address field";
    auto one = pages.url("/one");
    EXPECT_EQ(drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", one } })["ok"], nullptr);
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one && tab["title"] == "E2E Page One"; }))
        << tabs_of(workspace);
    // A click on the page (its link covers it) leads to the second page, which keeps the keyboard.
    ASSERT_TRUE(bar.calibrate()) << "the toolbar view never saw the pointer";
    ASSERT_TRUE(bar.click_page());
    auto two = pages.url("/two");
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == two && tab["title"] == "E2E Page Two"; }))
        << tabs_of(workspace);
    auto bookmarked = [&] { return drive->call("is_bookmarked", { { "workspaceId", workspace }, { "url", two } })["ok"] == true; };
    ASSERT_FALSE(bookmarked());

    // Ctrl+D on the window showing the page: the page is bookmarked under its title.
    ASSERT_TRUE(press("ctrl+d"));
    bool done = drive->eventually(bookmarked);
    if (!done) {
        std::ifstream log(data.path() / "tovelin-debug.log");
        std::string line;
        while (std::getline(log, line))
            if (line.find("menu") != std::string::npos || line.find("shortcut") != std::string::npos || line.find("bookmark") != std::string::npos)
                std::fprintf(stderr, "LOG %s\n", line.c_str());
    }
    ASSERT_TRUE(done) << "Ctrl+D did not bookmark the page";
    auto tree = drive->call("list_bookmark_tree", { { "workspaceId", workspace } })["ok"].dump();
    EXPECT_NE(tree.find("E2E Page Two"), std::string::npos) << tree;

    // Ctrl+Shift+O shows the bookmarks page, which lists it.
    focus_window("E2E Bookmark");
    ASSERT_TRUE(press("ctrl+shift+o"));
    ASSERT_TRUE(active_tab_becomes(workspace, [](json const& tab) { return tab["url"] == "tovelin://bookmarks"; })) << tabs_of(workspace);
    // The page's view is the active tab's, looked up again on each try: the tab row can name the
    // page before its view is there.
    auto lists_it = [&] {
        View page(*drive, active_tab_view(workspace), window);
        return page.wait_for({ { "css", "[data-node] span[title]" }, { "text", "E2E Page Two" } }, nullptr, 1s);
    };
    EXPECT_TRUE(drive->eventually(lists_it)) << "the bookmarks page does not list the page";
    drive->drain(1s);
    shot("bookmark-01-listed");

    // A folder of 300 deleted from the page: asked once, gone from the page and the tree at once,
    // its bookmarks removed behind it while the page goes on answering.
    auto folder = drive->call("create_bookmark_folder", { { "workspaceId", workspace }, { "parentId", "other" }, { "title", "E2E Folder" } })["ok"];
    ASSERT_TRUE(folder.is_object()) << folder;
    std::string const folder_id = folder["id"];
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(drive->call("toggle_bookmark", { { "workspaceId", workspace }, { "url", fmt::format("https://folder{}.e2e.test/", i) }, { "title", "In it" } })["ok"], true);
    int filed = 0;
    auto const listed = drive->call("list_bookmark_tree", { { "workspaceId", workspace } });
    for (auto const& mark : listed["ok"]) {
        if (!mark["url"].is_string() || mark["url"].get<std::string>().find(".e2e.test/") == std::string::npos)
            continue;
        auto moved = drive->call("move_node", { { "workspaceId", workspace }, { "id", mark["id"] }, { "kind", "bookmark" }, { "parentId", folder_id }, { "index", filed++ } });
        ASSERT_TRUE(moved.contains("ok")) << moved;
    }
    ASSERT_EQ(filed, 300);
    View page(*drive, active_tab_view(workspace), window);
    auto const folder_row = json { { "css", fmt::format("[data-node='{}'] span[title]", folder_id) }, { "text", "E2E Folder" } };
    ASSERT_TRUE(page.wait_for(folder_row, nullptr, STEP_LIMIT)) << "the page does not show the new folder";
    ASSERT_TRUE(page.calibrate());
    ASSERT_TRUE(page.click_on({ { "css", fmt::format("[data-node='{}'] button", folder_id) }, { "text", "Delete" } }));
    auto const confirm = json { { "css", "[role=dialog] button" }, { "text", "Delete" } };
    ASSERT_TRUE(page.wait_for(confirm, nullptr, STEP_LIMIT)) << "no question before the folder goes";
    drive->drain(500ms);
    shot("bookmark-02-delete-folder");
    ASSERT_TRUE(page.click_on(confirm));
    ASSERT_TRUE(page.wait_gone(folder_row)) << "the deleted folder is still shown";
    EXPECT_TRUE(page.wait_for({ { "css", "[data-node] span[title]" }, { "text", "E2E Page Two" } }, nullptr, STEP_LIMIT)) << "the page lost what was outside it";
    EXPECT_TRUE(drive->eventually([&] {
        auto now = drive->call("list_bookmark_tree", { { "workspaceId", workspace } })["ok"].dump();
        return now.find(".e2e.test/") == std::string::npos;
    })) << "bookmarks of the deleted folder are left";
    EXPECT_EQ(drive->call("list_bookmark_tree", { { "workspaceId", workspace } })["ok"].dump().find("E2E Folder"), std::string::npos);
    drive->drain(500ms);
    shot("bookmark-03-folder-deleted");
}

// A picture of one window alone, so that its pixels are in the window's own coordinates.
std::filesystem::path window_shot(std::string const& window, std::string const& name)
{
    std::filesystem::path folder = tovelin::testing::built_path(TOVELIN_E2E_SHOTS);
    std::filesystem::create_directories(folder);
    auto file = folder / (name + ".png");
    (void)run(fmt::format("import -window {} '{}' 2>/dev/null", window, file.string()));
    return file;
}

TEST_F(EndToEnd, TheStarPutsThePageOnTheBookmarksBarAndTheWindowMakesRoomForIt)
{
    auto workspace = open_workspace("E2E Star");
    ASSERT_FALSE(workspace.empty());
    auto window = focus_window("E2E Star");
    ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
    Toolbar bar(*drive, workspace, window);
    ASSERT_TRUE(bar.wait_for("input[aria-label=Address]", nullptr, 120s)) << "the toolbar never drew its address field";
    auto fill = pages.url("/fill");
    EXPECT_EQ(drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", fill } })["ok"], nullptr);
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == fill && tab["title"] == "E2E Fill"; }))
        << tabs_of(workspace);

    // A web page not bookmarked yet: the star is offered, and an empty bar takes no room.
    std::string const star_off = "button[data-bookmark-star=off]";
    ASSERT_TRUE(bar.wait_for(star_off, [](json const& at) { return !at.value("disabled", true); })) << "the star is not offered";
    EXPECT_TRUE(bar.find({ { "bar", "[data-bookmarks-bar]" } })["bar"].is_null());
    ASSERT_TRUE(bar.calibrate()) << "the toolbar view never saw the pointer";

    // A click on the star bookmarks the page: a note says so, the star fills, the bar shows it.
    ASSERT_TRUE(bar.click_on(star_off));
    EXPECT_TRUE(bar.wait_for(json { { "css", "[role=status]" }, { "text", "Added to the bookmarks bar" } }, nullptr, 10s))
        << "no sign that the bookmark was added";
    shot("star-01-added");
    EXPECT_TRUE(bar.wait_for("button[data-bookmark-star=on]")) << "the star did not fill";
    json const item = { { "css", "[data-bookmarks-bar] button" }, { "text", "E2E Fill" } };
    ASSERT_TRUE(bar.wait_for(item)) << "the bar does not show the bookmark";
    EXPECT_EQ(drive->call("is_bookmarked", { { "workspaceId", workspace }, { "url", fill } })["ok"], true);

    // The window makes room for the bar: the bar is drawn, and the page (one colour edge to edge)
    // begins right under it.
    std::string const page_colour = "#C01F70";
    auto bar_then_page = [&](std::string const& name, json const& at) {
        int const x = at["x"].get<int>();
        int const y = at["y"].get<int>();
        return drive->eventually([&] {
            auto file = window_shot(window, name);
            // The bar's buttons are 24 high in a row of 32: the page starts 16 below a button's middle
            // (looked for further right, past the side strip below the toolbar).
            return pixel_at(file, x, y) != page_colour && pixel_at(file, x + 500, y + 22) == page_colour;
        });
    };
    auto on_bar = bar.find({ { "item", item } })["item"];
    ASSERT_TRUE(on_bar.is_object());
    EXPECT_TRUE(bar_then_page("star-02-bar-above-page", on_bar)) << "the bar is hidden or the page does not start under it";

    // Elsewhere, a click on the bar's bookmark brings the page back in the current tab.
    auto one = pages.url("/one");
    EXPECT_EQ(drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", one } })["ok"], nullptr);
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one; })) << tabs_of(workspace);
    EXPECT_TRUE(bar.wait_for(star_off)) << "the star stays filled on a page not bookmarked";
    auto const tab_count = tabs_of(workspace).size();
    ASSERT_TRUE(bar.click_on(item));
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == fill; })) << tabs_of(workspace);
    EXPECT_EQ(tabs_of(workspace).size(), tab_count);

    // The filled star removes the bookmark: the bar goes, and the page moves up into its place.
    // The star asks again for the page just shown: it is clicked once it says so.
    ASSERT_TRUE(bar.wait_for("button[data-bookmark-star=on]")) << "the star is not filled on the bookmarked page";
    ASSERT_TRUE(bar.click_on("button[data-bookmark-star=on]"));
    EXPECT_TRUE(bar.wait_gone("[data-bookmarks-bar]")) << "the bar stayed without bookmarks";
    bool moved_up = drive->eventually(
        [&] { return pixel_at(window_shot(window, "star-03-removed"), on_bar["x"].get<int>() + 500, on_bar["y"].get<int>()) == page_colour; });
    EXPECT_TRUE(moved_up) << "the page did not take the bar's place";
    EXPECT_EQ(drive->call("is_bookmarked", { { "workspaceId", workspace }, { "url", fill } })["ok"], false);
}

// A new user's first steps, the way a person takes them: sign up, three workspaces, open one, an
// internal page and then a web page typed into the same tab, find with Ctrl+F typing at once, the
// timer's state and its pause, and back to Home through the Window menu's key and the badge.
TEST_F(EndToEnd, FirstStepsOfANewUser)
{
    std::string const email = "first.steps@x.test";
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty()) << "the home window is not on the display";
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->wait_for(heading("Sign in")));
    ASSERT_TRUE(screen->click_on(button("Create an account")));
    ASSERT_TRUE(screen->wait_for(heading("Create an account")));
    ASSERT_TRUE(screen->type_into("input[autocomplete=name]", "Fay First"));
    ASSERT_TRUE(screen->type_into("input[type=email]", email));
    ASSERT_TRUE(screen->type_into("input[type=password]", "a long enough password"));
    ASSERT_TRUE(screen->click_on({ { "css", "label" }, { "text", "I accept the terms of service" } }));
    ASSERT_TRUE(screen->click_on(button("Create account")));
    ASSERT_TRUE(screen->wait_for(heading("Check your email")));
    std::string code;
    (void)drive->eventually([&] { return !(code = service.code_for(email)).empty(); });
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(screen->type_into("input[autocomplete=one-time-code]", code));
    ASSERT_TRUE(press("Return"));

    // Three workspaces: the first from the panel that asks for a Default Workspace, two more from
    // "Add Workspace" (the name typed, Enter creates it).
    auto panel = "[role=dialog][aria-label='Default Workspace']";
    ASSERT_TRUE(screen->wait_for(panel, nullptr, 90s)) << "no panel asking for a Default Workspace";
    ASSERT_TRUE(screen->type_into("[role=dialog][aria-label='Default Workspace'] input[placeholder='My company name']", "Fay Studio"));
    ASSERT_TRUE(screen->click_on(button("Create Workspace")));
    ASSERT_TRUE(screen->wait_gone(panel));
    for (auto const* name : { "Birch Ltd", "Cobalt Co" }) {
        ASSERT_TRUE(screen->click_on(button("Add Workspace")));
        auto name_field = "[role=dialog] input[placeholder='Unnamed Workspace']";
        ASSERT_TRUE(screen->wait_for(name_field, nullptr, STEP_LIMIT)) << "no dialog for " << name;
        ASSERT_TRUE(screen->type_into(name_field, name));
        ASSERT_TRUE(press("Return"));
        ASSERT_TRUE(screen->wait_gone(name_field)) << "the dialog stayed for " << name;
        ASSERT_TRUE(screen->wait_for(fmt::format("[data-workspace-id][aria-label='{}']", name))) << "no card for " << name;
    }
    std::string workspace;
    auto listed = drive->call("list_workspaces");
    for (auto const& row : listed.value("ok", json::array())) {
        if (row["name"] == "Birch Ltd")
            workspace = row["id"];
    }
    ASSERT_FALSE(workspace.empty()) << listed;
    drive->drain(1s);
    shot("first-01-home-three-workspaces");

    // Open Birch Ltd with a click on its card.
    ASSERT_TRUE(screen->click_on("[data-workspace-id][aria-label='Birch Ltd']"));
    auto window = focus_window("Birch Ltd");
    ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
    Toolbar bar(*drive, workspace, window);
    ASSERT_TRUE(bar.wait_for("input[aria-label=Address]", nullptr, 120s));
    ASSERT_TRUE(bar.calibrate());

    // The window in front records: the toolbar says so, with the category it records.
    auto const state = "[aria-label='Timer state']";
    auto says = [](std::string const& text) { return [text](json const& at) { return at["text"] == text; }; };
    ASSERT_TRUE(bar.wait_for(state, says("Recording"), STEP_LIMIT)) << "the toolbar does not say it records";
    auto category = bar.find({ { "task", "select[aria-label=Task]" } })["task"];
    ASSERT_TRUE(category.is_object());
    EXPECT_FALSE(category["text"].get<std::string>().empty()) << "no category shown for the recording";
    auto status = drive->call("timer_status")["ok"];
    EXPECT_EQ(status["workspaceId"], workspace);
    EXPECT_EQ(status["categoryId"], category["text"]);
    shot("first-02-workspace-recording");

    // An internal page typed into the field: the click selects the old address, so the typing
    // replaces it, and the page opens in a tab of its own.
    auto const address = "input[aria-label=Address]";
    auto type_address = [&](std::string const& text) {
        if (!bar.click_on(address))
            return false;
        if (!bar.wait_for(address, [](json const& at) { return at.value("focused", false) && at.value("selected", false); }, STEP_LIMIT)) {
            ADD_FAILURE() << "the click did not select the whole address";
            return false;
        }
        return type_text(text) && bar.wait_for(address, [&](json const& at) { return at["text"] == text; }, STEP_LIMIT) && press("Return");
    };
    ASSERT_TRUE(type_address("tovelin://rates"));
    ASSERT_TRUE(active_tab_becomes(workspace, [](json const& tab) { return tab["url"] == "tovelin://rates"; })) << tabs_of(workspace);
    auto const tabs_with_rates = tabs_of(workspace).size();
    json rates_position;
    for (auto const& tab : tabs_of(workspace)) {
        if (tab.value("isActive", false))
            rates_position = tab["position"];
    }
    drive->drain(2s);
    shot("first-03-internal-page");

    // A web address typed while that tab shows: it opens in the same tab.
    auto one = pages.url("/one");
    ASSERT_TRUE(type_address(one));
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one && tab["title"] == "E2E Page One"; }))
        << tabs_of(workspace);
    EXPECT_EQ(tabs_of(workspace).size(), tabs_with_rates) << tabs_of(workspace);
    // The internal page's tab gives its place to the web page (a web view replaces the view of
    // the program's own page, under a new tab id).
    for (auto const& tab : tabs_of(workspace)) {
        if (tab.value("isActive", false)) {
            EXPECT_EQ(tab["position"], rates_position) << "the web address did not open where the internal page was";
        }
        EXPECT_NE(tab["url"], "tovelin://rates") << "the internal page stayed open beside the web page";
    }
    drive->drain(1500ms);
    shot("first-04-web-page-same-tab");

    // Ctrl+F over the page, and the term typed at once: the find bar's field takes it and counts.
    focus_window("Birch Ltd");
    ASSERT_TRUE(press("ctrl+f"));
    auto const find_field = "input[aria-label='Find in page']";
    ASSERT_TRUE(bar.wait_for(find_field, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT)) << "the find bar's field has no focus";
    ASSERT_TRUE(type_text("apple"));
    EXPECT_TRUE(bar.wait_for(find_field, [](json const& at) { return at["text"] == "apple"; }, STEP_LIMIT)) << "the typed term did not reach the find bar";
    EXPECT_TRUE(bar.wait_for("[data-find-result]", [](json const& at) { return at["text"].get<std::string>().ends_with("of 3"); }, STEP_LIMIT));
    shot("first-05-find");
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(bar.wait_gone(find_field));

    // Stop recording with the toolbar's Pause, and start again with Resume.
    ASSERT_TRUE(bar.click_on(button("Pause timer")));
    ASSERT_TRUE(bar.wait_for(state, says("Paused"), STEP_LIMIT));
    EXPECT_EQ(drive->call("timer_status")["ok"]["paused"], true);
    shot("first-06-paused");
    ASSERT_TRUE(bar.click_on(button("Resume timer")));
    ASSERT_TRUE(bar.wait_for(state, says("Recording"), STEP_LIMIT));
    EXPECT_EQ(drive->call("timer_status")["ok"]["tracking"], true);

    // Back to Home: the Window menu's key from the workspace window, then the badge.
    auto focused = [] { return capture("xdotool getwindowfocus 2>/dev/null"); };
    auto home_in_front = [&] { return drive->eventually([&] { return focused() == home_window; }); };
    focus_window("Birch Ltd");
    ASSERT_NE(focused(), home_window);
    ASSERT_TRUE(press("ctrl+shift+h"));
    EXPECT_TRUE(home_in_front()) << "Ctrl+Shift+H did not bring Home forward";
    // The Home window in front stops the recording; the timer stays with Birch Ltd.
    EXPECT_TRUE(bar.wait_for(state, says("Not recording"), STEP_LIMIT));
    drive->drain(1s);
    shot("first-07-home-by-key");
    // Home now lies over the workspace window; the window is raised first, as a click on it would.
    (void)run("xdotool windowraise " + window);
    focus_window("Birch Ltd");
    ASSERT_TRUE(bar.wait_for(state, says("Recording"), STEP_LIMIT));
    ASSERT_NE(focused(), home_window);
    ASSERT_TRUE(bar.click_on("button[aria-label='Back to Home']"));
    EXPECT_TRUE(home_in_front()) << "the badge did not bring Home forward";
    drive->drain(1s);
    shot("first-08-home-by-badge");
}

// A workspace's own pages from its card on Home: the team button opens the team page in the
// workspace's window, where the first invitation makes the workspace a team; the card then offers
// "Manage team", which turns Home to its team view on that team, and the card's menu opens the
// capacity page.
TEST_F(EndToEnd, HomeCardsLeadToTheWorkspacesTeamAndCapacityPages)
{
    auto ids = start_at_home({ "Acme" });
    ASSERT_EQ(ids.size(), 1U);
    auto const workspace = ids["Acme"];
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    std::string const card = "[data-workspace-id][aria-label='Acme']";
    auto card_button = [&](std::string const& text) { return json { { "css", card + " button" }, { "text", text } }; };
    ASSERT_TRUE(screen->wait_for(card_button("Add team"))) << "the card has no team button";
    shot("pages-01-card-add-team");

    // The view of the window's active tab, looked up again on each try: the tab row can name the
    // page before its view is there.
    std::string window;
    std::optional<View> page;
    auto page_shows = [&](std::string const& url, json const& selector) {
        if (!active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == url; })) {
            ADD_FAILURE() << url << " is not the active tab: " << tabs_of(workspace);
            return false;
        }
        if (window.empty())
            window = focus_window("Acme");
        return drive->eventually([&] {
            page.emplace(*drive, active_tab_view(workspace), window);
            return page->wait_for(selector, nullptr, 2s);
        });
    };

    ASSERT_TRUE(screen->click_on(card_button("Add team")));
    ASSERT_TRUE(page_shows("tovelin://team", heading("Team of Acme"))) << "the team page did not open";
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(page->calibrate());
    ASSERT_TRUE(page->type_into("input[aria-label='Email address']", "pat.partner@x.test"));
    ASSERT_TRUE(page->click_on(button("Send invitation")));
    ASSERT_TRUE(page->wait_for({ { "css", "li span" }, { "text", "pat.partner@x.test — invited as Member" } })) << "the invitation is not listed";
    drive->drain(500ms);
    shot("pages-02-team-page-invited");

    // Home learns of the invitation with its next read of the memberships.
    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");
    ASSERT_TRUE(screen->wait_for(card_button("Manage team1 invited"))) << "the card does not offer to manage the team";
    ASSERT_TRUE(screen->click_on(card, 3));
    ASSERT_TRUE(screen->wait_for({ { "css", "[role=menu] button" }, { "text", "Capacity" } })) << "the card's menu offers no capacity page";
    shot("pages-03-card-menu");
    ASSERT_TRUE(screen->click_on({ { "css", "[role=menu] button" }, { "text", "Capacity" } }));
    ASSERT_TRUE(page_shows("tovelin://capacity", { { "css", "tbody td > div" }, { "text", "Home User" } })) << "the capacity page does not list the owner";
    drive->drain(500ms);
    shot("pages-04-capacity");

    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");
    ASSERT_TRUE(screen->click_on(card_button("Manage team1 invited")));
    ASSERT_TRUE(screen->wait_for(heading("Teams"))) << "Home did not turn to its team view";
    EXPECT_TRUE(screen->wait_for("select[aria-label=Team]", [&](json const& at) { return at["text"] == workspace; })) << "the team view is not on Acme";
    drive->drain(500ms);
    shot("pages-05-home-team-view");
}

} // namespace
} // namespace tovelin::testing
