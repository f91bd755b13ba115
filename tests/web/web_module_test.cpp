/*
 * Checks the page eyedropper command from its dispatch to the script that reaches the active tab.
 * The helper registers the web commands, dispatches one call and turns the shell's loop until the
 * answer comes. The test takes the tabs table through two failing states before the working one.
 */
#include "web_fixture.h"

#include "core/commands.h"
#include "web/page_scripts.h"
#include "web/web_module.h"

#include <gtest/gtest.h>

namespace {

using namespace tovelin;
using tovelin::testing::WebFixture;

class WebModule : public WebFixture {
protected:
    // Calls the command as the front end would and runs the loop until it is answered.
    std::pair<bool, std::string> call(std::string const& args)
    {
        web::register_module(app().commands());
        std::optional<std::pair<bool, std::string>> answer;
        shell::Invocation invocation { "run_page_eyedropper", args, "ws_w1", [&](bool ok, std::string text) { answer.emplace(ok, text); } };
        EXPECT_TRUE(commands::dispatch(app(), std::move(invocation)));
        EXPECT_TRUE(shell().run_until([&] { return answer.has_value(); }, std::chrono::seconds(10)));
        return answer.value_or(std::make_pair(false, std::string("<no answer>")));
    }
};

TEST_F(WebModule, EyedropperRunsThePickerInTheActiveTab)
{
    EXPECT_EQ(call(R"({"workspaceId":"w1"})"), std::make_pair(false, std::string("No active tab to pick from")));

    // This row is active but no webview was made for it, so the command gets past the first error
    // and stops at the second.
    exec("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('gone', 'w1', 'w1', 'https://a.test/', 0, 1)");
    EXPECT_EQ(call(R"({"workspaceId":"w1"})"), std::make_pair(false, std::string("Active tab webview not found")));

    // Without this, the row that has no view would still be active beside t1.
    exec("DELETE FROM tabs");
    auto label = tab("t1", "https://a.test/");
    exec("UPDATE tabs SET is_active = 1 WHERE id = 't1'");
    EXPECT_EQ(call(R"({"workspaceId":"w1"})"), std::make_pair(true, std::string("null")));
    auto scripts = shell().scripts_for(label);
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(), web::page_scripts::picker_script());
}

} // namespace
