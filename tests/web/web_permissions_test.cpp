/*
 * Checks how a page's request for camera or microphone is decided. A request is answered at once
 * from the remembered decisions, or raises a prompt event for the tab's window group and waits.
 * The respond_permission command then settles the prompt by its id and, if told to remember,
 * stores one row for each device asked. The helpers follow that path: request() plays the page,
 * prompts() reads the events, respond() plays the toolbar and rows() shows what was stored.
 */
#include "web_fixture.h"

#include "core/commands.h"
#include "web/web_module.h"
#include "web/web_permissions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace tovelin;
using tovelin::testing::WebFixture;

constexpr char const* ORIGIN = "https://127.0.0.1:8443";

class WebPermissions : public WebFixture {
protected:
    void SetUp() override
    {
        // The base sets up the App that the lines below work on, so it goes first.
        WebFixture::SetUp();
        (void)app().states().manage(std::make_unique<web::permissions::PermState>(), "PermState");
        exec("DELETE FROM site_permissions");
        label = tab("p-1", "https://127.0.0.1:8443/call");
        // Taken last, so that events raised while the tab was set up are not counted as prompts.
        first_event = shell().events().size();
    }

    // Raises the engine's request and answers what the page got so far (none while it waits).
    std::shared_ptr<std::optional<bool>> request(std::string const& view, char const* kind, char const* origin = ORIGIN)
    {
        // The callback may run after this function has returned, so it shares ownership of the
        // answer with the test. The pointer is always set; an empty optional inside it means the
        // page is still waiting.
        auto answer = std::make_shared<std::optional<bool>>();
        shell().request_media(view, origin, kind, [answer](bool allow) { *answer = allow; });
        return answer;
    }

    // The prompts shown to the window group since the test began.
    std::vector<nlohmann::json> prompts(std::string const& group = "w1") const
    {
        std::vector<nlohmann::json> out;
        auto events = shell().events();
        for (auto i = first_event; i < events.size(); ++i) {
            if (events[i].name == "permission-request-" + group)
                out.push_back(nlohmann::json::parse(events[i].payload));
        }
        return out;
    }

    // The pair returned is the command's own result, not what the page was told: a command may
    // succeed with "null" although its id matches no prompt. The page's answer arrives through the
    // pointer from request().
    std::pair<bool, std::string> respond(std::string const& args)
    {
        web::register_module(app().commands());
        std::optional<std::pair<bool, std::string>> answer;
        EXPECT_TRUE(commands::dispatch(app(), shell::Invocation { "respond_permission", args, "toolbar_w1", [&](bool ok, std::string text) {
                                                                     answer.emplace(ok, text);
                                                                 } }));
        EXPECT_TRUE(shell().run_until([&] { return answer.has_value(); }, std::chrono::seconds(10)));
        shell().run_until_idle(); // the answer is applied on the main thread
        return answer.value_or(std::make_pair(false, std::string("<no answer>")));
    }

    std::string rows() { return text("SELECT group_concat(kind || ':' || allow, ' ') FROM (SELECT * FROM site_permissions ORDER BY workspace_id, origin, kind)"); }

    std::string label;
    std::size_t first_event { 0 };
};

TEST_F(WebPermissions, AnsweredPromptIsRememberedForEveryDeviceAsked)
{
    // The camera is decided beforehand and the microphone is left open, so the combined request is
    // undecided for one device.
    web::permissions::remember_decision(app(), "w1", ORIGIN, web::permissions::CAMERA, true);
    auto asked = request(label, "camera+microphone");
    EXPECT_FALSE(asked->has_value()) << "one device without a decision is enough to ask";
    auto shown = prompts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["origin"], ORIGIN);
    EXPECT_EQ(shown[0]["kind"], "camera+microphone") << "Allow grants both devices, so the prompt names both";
    auto id = shown[0]["id"].get<std::uint64_t>();
    EXPECT_EQ(log_count(fmt::format("perm camera+microphone {} -> prompt id={} group=w1", ORIGIN, id)), 1);

    // Doubled braces are fmt's escape for a single one: with id 5 the text sent begins
    // {"id":5,"allow":true.
    EXPECT_EQ(respond(fmt::format(R"({{"id":{},"allow":true,"remember":true}})", id)), std::make_pair(true, std::string("null")));
    EXPECT_EQ(*asked, true);
    EXPECT_EQ(rows(), "1:1 2:1");

    auto again = request(label, "camera+microphone");
    EXPECT_EQ(*again, true);
    EXPECT_EQ(prompts().size(), 1u);
    EXPECT_EQ(log_count(fmt::format("perm camera+microphone {} -> remembered allow=true", ORIGIN)), 1);

    // A second answer for the same prompt finds nothing and changes nothing.
    EXPECT_EQ(respond(fmt::format(R"({{"id":{},"allow":false,"remember":true}})", id)), std::make_pair(true, std::string("null")));
    // The late answer asks to block and to remember, yet the rows stay "1:1 2:1": storing depends
    // on finding the prompt, not just on the remember flag.
    EXPECT_EQ(log_count(fmt::format("perm respond id={} allow=false found=false", id)), 1);
    EXPECT_EQ(rows(), "1:1 2:1");
}

TEST_F(WebPermissions, RememberedDecisionsAnswerWithoutAPrompt)
{
    struct Case {
        char const* name;
        std::optional<bool> mic;
        std::optional<bool> cam;
        char const* kind;
        std::optional<bool> expected; // none: a prompt
    };
    // A combined request is allowed when both devices are allowed, and one block is enough to
    // refuse it. A single request looks at its own device, so the last case asks although the
    // microphone is allowed.
    Case const cases[] = {
        { "a blocked microphone blocks a combined request", false, true, "camera+microphone", false },
        { "both allowed allow a combined request", true, true, "camera+microphone", true },
        { "the microphone alone", true, std::nullopt, "microphone", true },
        { "the camera alone, blocked", std::nullopt, false, "camera", false },
        { "the camera without a decision asks", true, std::nullopt, "camera", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one workspace and origin, so a decision left from the case before would
        // answer this one.
        exec("DELETE FROM site_permissions");
        if (c.mic)
            web::permissions::remember_decision(app(), "w1", ORIGIN, web::permissions::MICROPHONE, *c.mic);
        if (c.cam)
            web::permissions::remember_decision(app(), "w1", ORIGIN, web::permissions::CAMERA, *c.cam);
        // Prompts of earlier cases stay in the event list, so the check is on growth: one more if
        // the case expects a prompt, else none.
        auto prompts_before = prompts().size();
        auto answer = request(label, c.kind);
        EXPECT_EQ(*answer, c.expected);
        EXPECT_EQ(prompts().size(), prompts_before + (c.expected ? 0 : 1));
    }
}

TEST_F(WebPermissions, DecisionsAreKeptPerWorkspaceAndOrigin)
{
    web::permissions::remember_decision(app(), "w1", ORIGIN, web::permissions::MICROPHONE, true);
    EXPECT_EQ(web::permissions::lookup_decision(app(), "w1", ORIGIN, web::permissions::MICROPHONE), true);
    // The port is part of the origin: what was decided for port 8443 does not count for the same
    // host without it.
    EXPECT_EQ(web::permissions::lookup_decision(app(), "w1", "https://127.0.0.1", web::permissions::MICROPHONE), std::nullopt);
    EXPECT_EQ(web::permissions::lookup_decision(app(), "w2", ORIGIN, web::permissions::MICROPHONE), std::nullopt);
    web::permissions::remember_decision(app(), "w1", ORIGIN, web::permissions::MICROPHONE, false);
    EXPECT_EQ(web::permissions::lookup_decision(app(), "w1", ORIGIN, web::permissions::MICROPHONE), false) << "a later decision replaces the earlier";

    // The same site in a tab of another workspace is asked again, in that tab's window.
    exec("INSERT INTO tabs (id, workspace_id, window_id, url, position) VALUES ('p-2', 'w2', 'torn_w2', 'https://127.0.0.1:8443/', 0)");
    // A view that already exists under this label will do as well. It sits in window ws_w1 while
    // the tab's row names torn_w2, and the prompt must follow the row.
    ASSERT_TRUE(shell().create_webview(shell::WebViewSpec { .label = "tabwv_p_2", .window = "ws_w1", .kind = shell::ViewKind::Tab }) || shell().has_webview("tabwv_p_2"));
    // Ties the view to its tab and workspace. A view that is not tracked is refused without a
    // prompt, as the last test shows.
    web::register_tab_webview(app(), "tabwv_p_2", "p-2", "w2");
    auto answer = request("tabwv_p_2", "microphone");
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(prompts("torn_w2").size(), 1u);
}

TEST_F(WebPermissions, PromptsTakeConsecutiveIdsAndAnswersMayBeForgotten)
{
    // Both requests are left unanswered, so two prompts wait at the same time.
    request(label, "microphone");
    request(label, "camera");
    auto shown = prompts();
    ASSERT_EQ(shown.size(), 2u);
    auto first = shown[0]["id"].get<std::uint64_t>();
    EXPECT_EQ(shown[1]["id"].get<std::uint64_t>(), first + 1);
    EXPECT_EQ(shown[0]["kind"], "microphone");

    // The second prompt is answered first: the id picks the prompt, and the earlier one goes on
    // waiting.
    EXPECT_EQ(respond(fmt::format(R"({{"id":{},"allow":false,"remember":false}})", first + 1)), std::make_pair(true, std::string("null")));
    EXPECT_EQ(rows(), "<none>") << "an answer without remember is not stored";
    EXPECT_EQ(log_count(fmt::format("perm respond id={} allow=false found=true", first + 1)), 1);
    EXPECT_EQ(respond(fmt::format(R"({{"id":{},"allow":false,"remember":true}})", first)), std::make_pair(true, std::string("null")));
    EXPECT_EQ(rows(), "1:0");

    // A negative id and a missing "remember" each make the command itself fail, unlike an unknown
    // id, which it accepts.
    EXPECT_FALSE(respond(R"({"id":-1,"allow":true,"remember":true})").first);
    EXPECT_FALSE(respond(R"({"id":1,"allow":true})").first);
}

TEST_F(WebPermissions, ViewsThatAreNotTabsNeverGetTheDevices)
{
    ASSERT_TRUE(shell().create_webview(shell::WebViewSpec { .label = "popup_x", .window = "ws_w1", .kind = shell::ViewKind::App })
        || shell().has_webview("popup_x"));
    // The view was never registered as a tab, so the refusal comes at once and no window is asked.
    auto answer = request("popup_x", "camera+microphone");
    EXPECT_EQ(*answer, false);
    EXPECT_EQ(log_count(fmt::format("perm camera+microphone {} on an untracked webview -> block", ORIGIN)), 1);
    EXPECT_TRUE(prompts().empty());
}

} // namespace
