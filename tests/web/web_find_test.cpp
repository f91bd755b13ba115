/*
 * Checks find-in-page against the headless shell. Starting, stepping and stopping send scripts to
 * the tab's view and keep one record per tab, while the page's "tvfind" and "tvfound" messages
 * update that record's count and current match, which go out as "find-state" events. The tests
 * post the page's messages by hand. A count has to come before the found reports, since with a
 * count of 0 the current match stays at 0. The fixture marks how many events and scripts exist
 * after set up, so the helpers return only what came later.
 */
#include "web_fixture.h"

#include "core/commands.h"
#include "tabs/tabs_groups.h"
#include "web/web_bridge.h"
#include "web/web_find.h"
#include "web/web_module.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace tovelin;
using tovelin::testing::WebFixture;

class WebFind : public WebFixture {
protected:
    void SetUp() override
    {
        // The base creates the shell and the App, so app(), shell() and tab() work only after this
        // call.
        WebFixture::SetUp();
        (void)app().states().manage(std::make_unique<tabs::Groups>(), "Groups");
        // The view must be registered and the group must name t-1 as its active tab, because the
        // tests pass only the window and no tab id to the find calls.
        label = tab("t-1", "https://a.test/");
        tabs::register_group(app(), "w1", "w1", "ws_w1", false, std::string("t-1"));
        // The two marks are taken after this stop, so whatever it emits or runs stays out of the
        // tests' counts.
        web::find_stop(app(), "w1", std::nullopt);
        first_event = shell().events().size();
        first_script = shell().scripts().size();
    }

    // Delivers the text as a message from the main frame of tab t-1, whichever tab of the group is
    // active.
    void page(std::string const& text) { web::on_page_message(app(), "w1", "t-1", text, false, web::Frame::Main); }

    // The payloads of "find-state" since the test began.
    std::vector<nlohmann::json> states() const
    {
        // Text that is not JSON makes parse throw, which fails the test instead of skipping the
        // event.
        std::vector<nlohmann::json> out;
        auto events = shell().events();
        for (auto i = first_event; i < events.size(); ++i) {
            if (events[i].name == "find-state")
                out.push_back(nlohmann::json::parse(events[i].payload));
        }
        return out;
    }

    std::vector<headless::ScriptRecord> scripts_since_start() const
    {
        auto all = shell().scripts();
        // The range is valid only while the shell's script list is at least as long as the mark.
        // The cast is there because iterator offsets are signed.
        return { all.begin() + static_cast<std::ptrdiff_t>(first_script), all.end() };
    }

    std::string label;
    std::size_t first_event { 0 };
    std::size_t first_script { 0 };
};

TEST_F(WebFind, StartCountsClearsThenFindsInTheIsolatedWorld)
{
    // The quote and the backslash in the term would break the script text if it were pasted in
    // without escaping.
    web::find_start(app(), "w1", std::nullopt, "a\"b\\c.*");

    auto scripts = scripts_since_start();
    // Stops the test here on a wrong number, since the next lines index the list up to 2.
    ASSERT_EQ(scripts.size(), 3u);
    // Expected text comes from the same builders, so these three lines check the order and the
    // arguments; the raw text is checked further down.
    EXPECT_EQ(scripts[0].script, web::find_count_script("a\"b\\c.*"));
    EXPECT_EQ(scripts[1].script, web::find_clear_script());
    EXPECT_EQ(scripts[2].script, web::find_script("a\"b\\c.*", true));
    for (auto const& script : scripts) {
        EXPECT_EQ(script.label, label);
        EXPECT_TRUE(script.isolated) << "the page must not be able to alter or fake the find scripts";
    }
    // The term reaches the page as a JSON string, and the direction as the backward flag.
    EXPECT_NE(scripts[0].script.find(R"(("a\"b\\c.*");)"), std::string::npos) << scripts[0].script;
    EXPECT_TRUE(scripts[2].script.ends_with(R"(("a\"b\\c.*",false);)")) << scripts[2].script;
    EXPECT_TRUE(web::find_script("x", false).ends_with(R"(("x",true);)"));
    EXPECT_TRUE(web::find_script("\xff\xfe", true).ends_with(R"(("",false);)")) << "text that is not UTF-8 becomes an empty term";
    // A fresh record starts with both numbers at 0 and the direction forward, before the page has
    // reported anything.
    EXPECT_EQ(web::find_record(app(), "t-1"), (web::FindRecord { "t-1", "a\"b\\c.*", 0, 0, true }));
}

TEST_F(WebFind, RepeatedTermDoesNothingNewTermResetsBlankTermStops)
{
    // The count of 4 followed by one found report takes the current match from 0 to 1, which gives
    // the repeated start something to lose.
    web::find_start(app(), "w1", std::nullopt, "cat");
    page(R"({"t":"tvfind","count":4})");
    page(R"({"t":"tvfound","found":true})");
    ASSERT_EQ(web::find_record(app(), "t-1")->active, 1);

    auto before = shell().scripts().size();
    web::find_start(app(), "w1", std::nullopt, "cat");
    // The same term again sends no script and keeps the current match at 1 instead of searching
    // from the start.
    EXPECT_EQ(shell().scripts().size(), before);
    EXPECT_EQ(web::find_record(app(), "t-1")->active, 1);

    web::find_start(app(), "w1", std::nullopt, "dog");
    // A new term replaces the whole record: the count of 4 and the match 1 of "cat" do not carry
    // over.
    EXPECT_EQ(web::find_record(app(), "t-1"), (web::FindRecord { "t-1", "dog", 0, 0, true }));

    before = shell().scripts().size();
    // A term of white space only acts as a stop: the record goes and exactly one script, the
    // clearing one, is sent.
    web::find_start(app(), "w1", std::nullopt, "  \t ");
    EXPECT_FALSE(web::find_record(app(), "t-1"));
    auto after = shell().scripts();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().script, web::find_clear_script());
}

TEST_F(WebFind, StepSearchesTheRecordedTermOrLogsThatNoFindRuns)
{
    // Without a record there is no term to search for, so the step is logged and no script reaches
    // the page.
    web::find_step(app(), "w1", std::nullopt, true);
    EXPECT_EQ(log_count("find_step: no find in progress for t-1"), 1);
    EXPECT_TRUE(scripts_since_start().empty());

    web::find_start(app(), "w1", std::nullopt, "cat");
    // The step passes no term: "cat" comes from the record. The direction is stored there too, as
    // a found report does not say which way the search went.
    web::find_step(app(), "w1", std::nullopt, false);
    EXPECT_EQ(log_count("find_step tab=t-1 forward=false"), 1);
    EXPECT_EQ(scripts_since_start().back().script, web::find_script("cat", false));
    EXPECT_FALSE(web::find_record(app(), "t-1")->forward);
}

TEST_F(WebFind, CountsAndStepsMoveTheCurrentMatch)
{
    struct Case {
        char const* name;
        std::int64_t count;
        // Each of these reports adds 1, so 3 steps with a count of 5 leave the current match at 3.
        int steps_before; // forward steps that found a match, from active 0
        bool forward;
        char const* report;
        std::int64_t count_after;
        std::int64_t active_after;
    };
    // With 5 matches, forward from 5 gives 1, backward from 1 gives 5 and backward from 3 gives 2.
    // A new count keeps the current match if it still fits: 3 stays 3 under 9, becomes 1 under 2,
    // and becomes 0 under 0.
    Case const cases[] = {
        { "forward past the last wraps to 1", 5, 5, true, R"({"t":"tvfound","found":true})", 5, 1 },
        { "backward before the first wraps to the count", 5, 1, false, R"({"t":"tvfound","found":true})", 5, 5 },
        { "backward steps back", 5, 3, false, R"({"t":"tvfound","found":true})", 5, 2 },
        { "not found clears the current match, not the count", 5, 3, true, R"({"t":"tvfound","found":false})", 5, 0 },
        { "found is true only for boolean true", 5, 3, true, R"({"t":"tvfound","found":"yes"})", 5, 0 },
        { "found with no count leaves it", 0, 0, true, R"({"t":"tvfound","found":true})", 0, 0 },
        { "a count of 0 below the current match clears it", 5, 3, true, R"({"t":"tvfind","count":0})", 0, 0 },
        { "a smaller count moves the current match to 1", 5, 3, true, R"({"t":"tvfind","count":2})", 2, 1 },
        { "a larger count keeps the current match", 5, 3, true, R"({"t":"tvfind","count":9})", 9, 3 },
        { "a count that is no integer counts as 0", 5, 3, true, R"({"t":"tvfind","count":"7"})", 0, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed between cases: starting the same term again does nothing, so the count and
        // current match of the previous case would stay.
        web::find_stop(app(), "w1", std::nullopt);
        web::find_start(app(), "w1", std::nullopt, "term");
        // Doubled braces are fmt's escape for single ones; a count of 5 gives
        // {"t":"tvfind","count":5}.
        page(fmt::format(R"({{"t":"tvfind","count":{}}})", c.count));
        for (int i = 0; i < c.steps_before; ++i)
            page(R"({"t":"tvfound","found":true})");
        // Sets the direction that the report on the next line is applied with; the steps above ran
        // forward, as start leaves it.
        web::find_in(app(), "t-1", label, "term", c.forward);
        page(c.report);
        // The list covers all cases so far, so only its last entry can speak for this one.
        auto announced = states();
        ASSERT_FALSE(announced.empty());
        EXPECT_EQ(announced.back(), (nlohmann::json { { "tabId", "t-1" }, { "count", c.count_after }, { "active", c.active_after } }));
    }
    // At least one, not exactly one: in each case with 5 matches and some steps, the first found
    // report already leads to 1 of 5.
    EXPECT_GE(log_count("find: tab=t-1 forward=true found=true active=1/5"), 1);
    EXPECT_GE(log_count("find: tab=t-1 count=2 active=1"), 1);
}

TEST_F(WebFind, ReportsWithoutAFindInProgressAreIgnored)
{
    // A report neither creates a record nor announces a state, so a late or made-up message cannot
    // start a find.
    page(R"({"t":"tvfound","found":true})");
    page(R"({"t":"tvfind","count":3})");
    EXPECT_TRUE(states().empty());
    EXPECT_FALSE(web::find_record(app(), "t-1"));
}

TEST_F(WebFind, StopDropsOnlyTheActiveTabsRecord)
{
    auto other = tab("t-2", "https://b.test/");
    (void)other;
    web::find_start(app(), "w1", std::nullopt, "cat");
    // The find calls look up the active tab at the time of the call, so this switch sends "dog" to
    // t-2 while the record of t-1 stays.
    tabs::set_group_active(app(), "w1", std::string("t-2"));
    web::find_start(app(), "w1", std::nullopt, "dog");

    web::find_stop(app(), "w1", std::nullopt);
    EXPECT_FALSE(web::find_record(app(), "t-2"));
    ASSERT_TRUE(web::find_record(app(), "t-1"));
    EXPECT_EQ(web::find_record(app(), "t-1")->term, "cat");
    // The clearing script must go to the view of the stopped tab, since t-1 still has its find.
    EXPECT_EQ(shell().scripts().back().label, tabs::tab_label("t-2"));
    EXPECT_EQ(shell().scripts().back().script, web::find_clear_script());

    tabs::set_group_active(app(), "w1", std::string("t-1"));
    web::find_stop(app(), "w1", std::nullopt);
    EXPECT_FALSE(web::find_record(app(), "t-1"));
}

TEST_F(WebFind, CommandsOpenTheFindBarOfTheRightWindow)
{
    web::register_module(app().commands());
    auto call = [&](char const* command, char const* args) {
        // The reply may come after dispatch returns, so the callback stores it and the shell's
        // loop runs until it is there, for at most 10 seconds.
        std::optional<std::pair<bool, std::string>> answer;
        EXPECT_TRUE(commands::dispatch(app(), shell::Invocation { command, args, "toolbar_w1", [&](bool ok, std::string text) {
                                                                     answer.emplace(ok, text);
                                                                 } }));
        EXPECT_TRUE(shell().run_until([&] { return answer.has_value(); }, std::chrono::seconds(10)));
        return answer.value_or(std::make_pair(false, std::string("<no answer>")));
    };
    EXPECT_EQ(call("open_find", R"({"workspaceId":"w1","windowId":null})"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(call("open_find", R"({"workspaceId":"w1","windowId":"torn_ab"})"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(call("open_find", R"({"workspaceId":"bad id"})"), std::make_pair(true, std::string("null")));
    // The event is named after the window id if there is one, otherwise after the workspace: null
    // gives find-open-w1, torn_ab gives find-open-torn_ab. The id with a space is answered like
    // the others but emits nothing.
    EXPECT_EQ(event_count("find-open-w1", first_event), 1);
    EXPECT_EQ(event_count("find-open-torn_ab", first_event), 1);
    EXPECT_EQ(event_count("find-open-bad id", first_event), 0);

    EXPECT_EQ(call("find_start", R"({"workspaceId":"w1","term":"cat"})"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(web::find_record(app(), "t-1")->term, "cat");
    EXPECT_EQ(call("find_step", R"({"workspaceId":"w1","forward":false})"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(web::find_record(app(), "t-1")->forward);
    EXPECT_EQ(call("find_stop", R"({"workspaceId":"w1"})"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(web::find_record(app(), "t-1"));
    // The direction must be a JSON boolean; the string "yes" makes the command fail instead of
    // counting as true.
    EXPECT_FALSE(call("find_step", R"({"workspaceId":"w1","forward":"yes"})").first);
}

} // namespace
