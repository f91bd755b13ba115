#include "web/web_hooks.h"

#include "headless/headless_shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace tovelin;
using tovelin_hooks::NavEvent;
using tovelin_hooks::NavEventKind;

// Fills and reads the slots of a new App; 0 when every expectation held.
int check_slots()
{
    headless::HeadlessShell shell;
    tovelin::testing::TempDir dir;
    App app(shell, dir.path(), 1);
    bool decided = false;
    bool handed = tovelin_hooks::media_permission(app, "tabwv_1", "https://a.test", "camera", [&](bool) { decided = true; });
    tovelin_hooks::navigation(app, "tabwv_1", NavEvent {}); // dropped, nothing to call

    std::vector<NavEvent> first;
    int second_calls = 0;
    tovelin_hooks::set_navigation_hook(app, [&](std::string const&, NavEvent event) { first.push_back(event); });
    tovelin_hooks::set_navigation_hook(app, [&](std::string const&, NavEvent) { ++second_calls; });
    NavEvent failed { NavEventKind::Failed, {}, -999 };
    NavEvent started { NavEventKind::Started, "https://a.test/x", 0 };
    tovelin_hooks::navigation(app, "tabwv_1", started);
    tovelin_hooks::navigation(app, "tabwv_1", failed);

    std::string logged = "unset";
    tovelin_hooks::log(app, "before"); // discarded
    tovelin_hooks::set_log_hook(app, [&](std::string const& line) { logged = line; });
    tovelin_hooks::set_log_hook(app, [&](std::string const&) { logged = "second"; });
    tovelin_hooks::log(app, "x");

    bool ok = !handed && !decided && second_calls == 0 && first.size() == 2 && first[0] == started && first[1] == failed && logged == "x";
    return ok ? 0 : 1;
}

// The checks run in a child process of their own, which ends with the exit code.
TEST(WebHooks, SlotsKeepTheFirstCallableAndEmptySlotsDropTheirEvents)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(check_slots()), ::testing::ExitedWithCode(0), "");
}

TEST(WebHooks, PdfNavigationTargetReadsOnlyTheExactLocationScript)
{
    struct Case {
        char const* name;
        std::string script;
        bool pdf;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { "escaped slashes", R"(window.location.href = "https:\/\/a.test\/x";)", true, "https://a.test/x" },
        { "surrounding white space", "\n  window.location.href = \"https://a.test/\";\n ", true, "https://a.test/" },
        { "no semicolon", R"(window.location.href = "https://a.test/")", true, "https://a.test/" },
        { "empty address", R"(window.location.href = "";)", true, "" },
        { "unicode escape", R"(window.location.href = "https://a.test/caf\u00e9";)", true, "https://a.test/caf\xc3\xa9" },
        { "bad unicode escape adds nothing", R"(window.location.href = "a\uZZZZb";)", true, "ab" },
        { "other escapes kept", R"(window.location.href = "a\qb";)", true, "a\\qb" },
        { "trailing backslash ends", "window.location.href = \"ab\\\";", true, "ab" },
        { "html page", R"(window.location.href = "https://a.test/";)", false, std::nullopt },
        { "single quotes", R"(window.location.href = 'https://a.test/';)", true, std::nullopt },
        { "other spacing", R"(window.location.href="https://a.test/";)", true, std::nullopt },
        { "trailing code", R"(window.location.href = "https://a.test/"; alert(1))", true, std::nullopt },
        { "prefix alone", "window.location.href = \"", true, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tovelin_hooks::pdf_navigation_target(c.script, c.pdf), c.expected);
    }
}

} // namespace
