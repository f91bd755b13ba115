/*
 * Drives the audible-tab list and the mute command against an in-memory tab table and a headless
 * shell. Each test inserts rows, reports sound or silence directly or through a registered
 * command, then compares the App's in-memory lists, the table and the events the shell recorded.
 * The audible and parked lists have their own mutexes, which the tests hold only while touching
 * the lists and release before calling tab functions. A roll-up is a JSON array of workspace ids,
 * in the order their tabs became audible.
 */
#include "tabs/tabs_audio.h"

#include "tabs/tabs_groups.h"
#include "tabs_fixture.h"

#include "core/commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using namespace tovelin;
using json = nlohmann::json;

class TabsAudio : public tovelin::testing::TabsFixture {
protected:
    // Copies the list while the lock is held, so callers compare a snapshot and hold no lock
    // afterwards.
    std::vector<std::string> audible_ids()
    {
        auto& audible = tabs::AUDIBLE(*app);
        std::lock_guard lock(audible.mutex);
        return audible.ids;
    }

    // The payloads of one event, oldest first.
    std::vector<json> events(std::string const& name) const
    {
        std::vector<json> out;
        for (auto const& event : shell.events()) {
            if (event.name == name)
                out.push_back(json::parse(event.payload));
        }
        return out;
    }
};

TEST_F(TabsAudio, ReportsChangeTheListOnceAndTheRollUpNamesUnmutedWorkspaces)
{
    tab("a1", "ws1", 0, 1, 0, "ws1");
    tab("a2", "ws1", 1, 0, 0, "ws1");
    tab("b1", "ws2", 0, 1, 0, "ws2");
    tab("c1", "ws3", 0, 1, 0, "ws3");
    // The row helper has no parameter for muting, so the flag is set by SQL before c1 is reported
    // audible.
    exec("UPDATE tabs SET is_muted = 1 WHERE id = 'c1'");

    struct Step {
        char const* tab;
        bool on;
        char const* rollup; // the event's payload, or nullptr when nothing is announced
    } steps[] = {
        { "b1", true, R"(["ws2"])" },
        { "a1", true, R"(["ws2","ws1"])" },
        { "a1", true, nullptr },          // already audible
        { "a2", true, R"(["ws2","ws1"])" }, // a second tab of ws1 names it once
        { "c1", true, R"(["ws2","ws1"])" }, // muted: listed as audible, not rolled up
        { "zz", false, nullptr },           // silence of a tab that was not audible
        { "b1", false, R"(["ws1"])" },
        { "gone", true, R"(["ws1"])" },     // no row: added, then pruned by the same roll-up
    };
    // Roll-ups expected so far. A step that announces nothing must leave the total alone, any
    // other must add exactly one: after the first four steps it reads 1, 2, 2, 3.
    std::size_t announced = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(std::string(step.tab) + (step.on ? " on" : " off"));
        tabs::set_tab_audible(*app, step.tab, step.on);
        auto rollups = events("audio-workspaces-changed");
        if (!step.rollup) {
            EXPECT_EQ(rollups.size(), announced);
            continue;
        }
        ASSERT_EQ(rollups.size(), ++announced);
        EXPECT_EQ(rollups.back(), json::parse(step.rollup));
    }
    // b1 left by falling silent and "gone" was pruned for want of a row. c1 stays because muting
    // affects the roll-up, not this list.
    EXPECT_EQ(audible_ids(), (std::vector<std::string> { "a1", "a2", "c1" }));
    EXPECT_TRUE(tabs::any_audible(*app));
    // Each change announced the tab's window; the muted, audible tab shows as audible there.
    auto windows = events("tabs-changed-ws3");
    // c1 is the one tab in ws3 and was reported once, hence a single event.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows.back()["tabs"][0]["isAudible"].get<bool>());
}

TEST_F(TabsAudio, SilenceRestartsAParkedTabsClock)
{
    tab("p1", "ws1", 0, 0);
    tab("p2", "ws1", 1, 0);
    auto long_ago = app->clock().steady_now() - std::chrono::minutes(20);
    {
        // The inner scope gives the lock back before the calls below, which change the same map.
        auto& parked = tabs::PARKED_AT(*app);
        std::lock_guard lock(parked.mutex);
        parked.at["p1"] = long_ago;
        parked.at.erase("p2");
    }
    // Both tabs are made audible first, since silence from a tab that was not audible changes
    // nothing.
    tabs::set_tab_audible(*app, "p1", true);
    tabs::set_tab_audible(*app, "p2", true);
    tabs::set_tab_audible(*app, "p1", false);
    tabs::set_tab_audible(*app, "p2", false);
    auto& parked = tabs::PARKED_AT(*app);
    std::lock_guard lock(parked.mutex);
    ASSERT_TRUE(parked.at.contains("p1"));
    // A restarted clock reads about 20 minutes after long_ago, so the 19-minute bound leaves a
    // minute of slack.
    EXPECT_GT(parked.at["p1"], long_ago + std::chrono::minutes(19));
    EXPECT_FALSE(parked.at.contains("p2")) << "a tab that was not parked gets no entry";
    parked.at.erase("p1");
}

TEST_F(TabsAudio, MutingStoresTheFlagSilencesTheLivePageAndAnnounces)
{
    tabs::register_audio_commands(app->commands());
    shell.set_command_handler([this](shell::Invocation&& call) { return commands::dispatch(*app, std::move(call)); });
    tab("live", "ws1", 0, 1, 0, "ws1");
    tab("asleep", "ws1", 1, 0, 0, "ws1");
    ASSERT_TRUE(shell.create_window({ .label = "ws_ws1" }));
    // Only "live" gets a view. "asleep" has a row and no view, which is the difference the second
    // mute call relies on.
    ASSERT_TRUE(shell.create_webview({ .label = tabs::tab_label("live"), .window = "ws_ws1", .kind = shell::ViewKind::Tab }));
    tabs::set_tab_audible(*app, "live", true);

    // The reply arrives through a callback, so the shell is run until it is there or five seconds
    // pass. A missing reply becomes a failed pair, which keeps the later comparisons from reading
    // an empty optional.
    auto call = [&](std::string const& name, std::string const& args) {
        std::optional<std::pair<bool, std::string>> answer;
        shell.invoke("main", name, args, [&](bool ok, std::string reply) { answer.emplace(ok, std::move(reply)); });
        EXPECT_TRUE(shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(5)));
        return answer.value_or(std::pair { false, std::string("no answer") });
    };
    EXPECT_EQ(call("audio_state", "{}"), (std::pair { true, std::string(R"(["ws1"])") }));

    // Making the tab audible has already announced a roll-up, so the count is taken relative to
    // this point.
    auto before = events("audio-workspaces-changed").size();
    EXPECT_EQ(call("set_tab_muted", R"({"tabId":"live","muted":true})"), (std::pair { true, std::string("null") }));
    EXPECT_EQ(text("SELECT is_muted FROM tabs WHERE id = 'live'"), "1");
    EXPECT_TRUE(shell.webview(tabs::tab_label("live"))->muted);
    auto scripts = shell.scripts();
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back().script, tabs::MUTE_ELEMENTS_SCRIPT);
    ASSERT_EQ(events("audio-workspaces-changed").size(), before + 1);
    // The tab is still audible but now muted, so its workspace drops out and the array is empty.
    EXPECT_EQ(events("audio-workspaces-changed").back(), json::array());
    EXPECT_EQ(call("audio_state", "{}"), (std::pair { true, std::string("[]") }));

    // A sleeping tab: stored and announced, nothing to push into.
    EXPECT_EQ(call("set_tab_muted", R"({"tabId":"asleep","muted":true})"), (std::pair { true, std::string("null") }));
    EXPECT_EQ(text("SELECT is_muted FROM tabs WHERE id = 'asleep'"), "1");

    auto announced = events("audio-workspaces-changed").size();
    // An unknown tab fails the command, and no roll-up goes out for it.
    EXPECT_EQ(call("set_tab_muted", R"({"tabId":"nobody","muted":true})"), (std::pair { false, std::string("Query returned no rows") }));
    EXPECT_EQ(events("audio-workspaces-changed").size(), announced);
}

} // namespace
