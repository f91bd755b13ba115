#include "web_fixture.h"

#include "core/commands.h"
#include "web/web_bridge.h"
#include "web/web_media.h"
#include "web/web_module.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace tovelin;
using tovelin::testing::WebFixture;

class WebMedia : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        exec("DELETE FROM torn_windows");
        first_event = shell().events().size();
    }

    void TearDown() override
    {
        // The capture list lives for the process; leave it empty for the next test.
        for (auto const& id : { "m-1", "m-2", "m-3" })
            media::on_tab_closed(app(), id);
    }

    void report(std::string const& tab_id, char const* flags)
    {
        workspaces::on_page_message(app(), "w1", tab_id, fmt::format(R"({{"t":"tvmedia",{}}})", flags), false, workspaces::Frame::Main);
    }

    std::vector<nlohmann::json> announced() const
    {
        std::vector<nlohmann::json> out;
        auto events = shell().events();
        for (auto i = first_event; i < events.size(); ++i) {
            if (events[i].name == "media-capture-changed")
                out.push_back(nlohmann::json::parse(events[i].payload));
        }
        return out;
    }

    std::pair<bool, std::string> call(char const* command, char const* args)
    {
        web::register_module();
        std::optional<std::pair<bool, std::string>> answer;
        EXPECT_TRUE(commands::dispatch(app(), shell::Invocation { command, args, "toolbar_w1", [&](bool ok, std::string text) {
                                                                     answer.emplace(ok, text);
                                                                 } }));
        EXPECT_TRUE(shell().run_until([&] { return answer.has_value(); }, std::chrono::seconds(10)));
        return answer.value_or(std::make_pair(false, std::string("<no answer>")));
    }

    std::size_t first_event { 0 };
};

TEST_F(WebMedia, ReportsBuildOneEntryPerTabAndAnnounceOnlyChanges)
{
    auto label = tab("m-1", "https://meet.test/");
    report("m-1", R"("cam":false,"mic":false)");
    EXPECT_TRUE(announced().empty()) << "nothing to stop for a tab that captures nothing";

    report("m-1", R"("cam":true,"mic":false)");
    auto first = announced();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].size(), 1u);
    auto since = first[0][0]["since"];
    EXPECT_EQ(first[0][0], (nlohmann::json { { "tabId", "m-1" }, { "group", "w1" }, { "workspaceId", "w1" }, { "cam", true }, { "mic", false },
                               { "since", since } }));
    EXPECT_GT(since.get<std::int64_t>(), 0);
    EXPECT_TRUE(media::is_capturing(label));
    EXPECT_TRUE(media::any_capturing());

    report("m-1", R"("cam":true,"mic":false)");
    EXPECT_EQ(announced().size(), 1u) << "the same report twice announces once";

    report("m-1", R"("cam":true,"mic":true)");
    auto second = announced();
    ASSERT_EQ(second.size(), 2u);
    ASSERT_EQ(second[1].size(), 1u);
    EXPECT_EQ(second[1][0]["mic"], true);
    EXPECT_EQ(second[1][0]["since"], since) << "a change of devices keeps the start of the capture";
    EXPECT_EQ(log_count("media capture tab=m-1"), 2);
    EXPECT_EQ(log_count("MEDIA msg tab=m-1"), 4);

    report("m-1", R"("cam":"yes")"); // missing or non-boolean flags are false
    auto last = announced();
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[2], nlohmann::json::array());
    EXPECT_FALSE(media::is_capturing(label));
    EXPECT_FALSE(media::any_capturing());
}

TEST_F(WebMedia, StateNamesTheTornWindowAndItsWorkspaceAndLeavesOutUnknownTabs)
{
    tab("m-1", "https://meet.test/");
    tab("m-2", "https://call.test/");
    exec("UPDATE tabs SET window_id = 'torn_x1' WHERE id = 'm-2'");
    exec("INSERT INTO torn_windows (label, workspace_id) VALUES ('torn_x1', 'w1')");
    tab("m-3", "https://lost.test/");
    report("m-1", R"("cam":false,"mic":true)");
    report("m-2", R"("cam":true,"mic":false)");
    report("m-3", R"("cam":true,"mic":true)");
    exec("DELETE FROM tabs WHERE id = 'm-3'");

    auto [ok, text] = call("media_state", "{}");
    ASSERT_TRUE(ok) << text;
    auto state = nlohmann::json::parse(text);
    ASSERT_EQ(state.size(), 2u) << text;
    EXPECT_EQ(state[0]["tabId"], "m-1");
    EXPECT_EQ(state[0]["group"], "w1");
    EXPECT_EQ(state[1]["tabId"], "m-2");
    EXPECT_EQ(state[1]["group"], "torn_x1");
    EXPECT_EQ(state[1]["workspaceId"], "w1");
    EXPECT_TRUE(media::is_capturing(tabs::tab_label("m-3"))) << "a tab unknown to the table stays in the list";

    exec("DELETE FROM torn_windows");
    EXPECT_EQ(media::snapshot(app()).size(), 1u) << "a torn window unknown to the table leaves its tab out";
}

TEST_F(WebMedia, TurnOffAsksThePageToStopAndLeavesTheEntryToItsReport)
{
    auto label = tab("m-1", "https://meet.test/");
    EXPECT_EQ(call("media_turn_off", R"({"tabId":"unknown"})"), std::make_pair(true, std::string("null")));
    EXPECT_TRUE(shell().scripts_for(label).empty());

    report("m-1", R"("cam":true,"mic":true)");
    EXPECT_EQ(call("media_turn_off", R"({"tabId":"m-1"})"), std::make_pair(true, std::string("null")));
    auto scripts = shell().scripts();
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back().label, label);
    EXPECT_EQ(scripts.back().script, "window.__tvmediaStop&&window.__tvmediaStop()");
    EXPECT_FALSE(scripts.back().isolated) << "the stop function lives in the page's world";
    EXPECT_TRUE(media::is_capturing(label));

    EXPECT_FALSE(call("media_turn_off", "{}").first);
}

TEST_F(WebMedia, ClosedTabsAndWindowsDropTheirCaptures)
{
    tab("m-1", "https://meet.test/");
    auto second = tab("m-2", "https://call.test/");
    report("m-1", R"("cam":true,"mic":false)");
    report("m-2", R"("cam":false,"mic":true)");
    auto before = announced().size();

    media::on_tab_closed(app(), "nobody");
    EXPECT_EQ(announced().size(), before);
    media::on_tab_closed(app(), "m-1");
    ASSERT_EQ(announced().size(), before + 1);
    EXPECT_EQ(announced().back().size(), 1u);

    // The window holding m-2 closes: announced at once, and again once the view is gone.
    media::on_window_teardown(app());
    ASSERT_EQ(announced().size(), before + 2);
    EXPECT_EQ(announced().back().size(), 1u);
    ASSERT_TRUE(shell().close_webview(second));
    EXPECT_TRUE(shell().run_until([&] { return announced().size() == before + 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(announced().back(), nlohmann::json::array());
    EXPECT_FALSE(media::any_capturing());

    media::on_window_teardown(app());
    EXPECT_EQ(announced().size(), before + 3) << "nothing captures: nothing to announce";
}

} // namespace
