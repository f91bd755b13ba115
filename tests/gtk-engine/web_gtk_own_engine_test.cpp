#include "support/gtk_run.h"
#include "support/web_processes.h"

#include "gtk_own_engine.h"

#include <glib.h>
#include <jsc/jsc.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// On a real WebKitGTK, the web process our shared application views run in (Home, a toolbar, a
// side strip) is launched with the engine options of gtk_own_engine.h; a tab's web process and an
// application view with a process of its own (a screen in a tab) get the engine's defaults. An
// option the person set in the environment is theirs in every process.
namespace {

using namespace tovelin;

constexpr char const* OWN_ENGINE_SITE = "<!DOCTYPE html><html><head><title>site</title></head><body>site</body></html>";

// The engine options a process started with, as "name=value" joined by spaces ("name=" for one
// its environment had not).
std::string own_engine_option_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> environment;
    for (std::string entry; std::getline(in, entry, '\0');)
        environment.push_back(entry);
    std::string options;
    for (auto const& option : gtk::own_pages_engine_options()) {
        std::string prefix = std::string(option.variable) + "=";
        auto found = std::ranges::find_if(environment, [&](std::string const& entry) { return entry.starts_with(prefix); });
        options += (options.empty() ? "" : " ") + prefix + (found == environment.end() ? "" : found->substr(prefix.size()));
    }
    return options;
}

// The engine's own default of an option, as this process's engine has it.
std::string engine_default(gtk::EngineOption const& option)
{
    gboolean flag = FALSE;
    jsc_options_get_boolean(option.name, &flag);
    return flag ? "true" : "false";
}

// What a process should start with: the own pages' values or the engine's defaults, except the
// option the person set.
std::string expected_options(bool own_pages, char const* person)
{
    std::string options;
    for (auto const& option : gtk::own_pages_engine_options()) {
        std::string value = own_pages ? option.own_pages : engine_default(option);
        if (person && std::string(option.name) == "useDFGJIT")
            value = person;
        options += (options.empty() ? "" : " ") + std::string(option.variable) + "=" + value;
    }
    return options;
}

struct OwnEngineCase {
    char const* person; // JSC_useDFGJIT as the person set it, or none
};

void PrintTo(OwnEngineCase const& c, std::ostream* out) { *out << "the person's option " << (c.person ? c.person : "unset"); }

class WebGtkOwnEngine : public ::testing::TestWithParam<OwnEngineCase> { };

TEST_P(WebGtkOwnEngine, OnlyTheSharedApplicationViewsProcessStartsWithItsEngineOptions)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    // Read before the person's option is set: the engine's defaults as it comes.
    std::vector<std::string> expected { expected_options(true, GetParam().person), expected_options(false, GetParam().person),
        expected_options(false, GetParam().person) };
    std::ranges::sort(expected);
    for (auto const& option : gtk::own_pages_engine_options())
        ::unsetenv(option.variable);
    if (GetParam().person)
        ::setenv("JSC_useDFGJIT", GetParam().person, 1);

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(OWN_ENGINE_SITE, "text/html"); });
    loopback.start();

    struct Poll {
        shell::Shell* shell { nullptr };
        std::vector<std::string> values;
        std::vector<pid_t> last;
        gint64 deadline { g_get_monotonic_time() + 60 * G_USEC_PER_SEC };
    } poll;
    int status = tovelin::testing::run_gtk("own-engine", [&](shell::Shell& s) -> shell::Expected<void> {
        if (auto made = s.create_window({ .label = "ws_e1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        // Home is there from the start; a workspace window's toolbar joins its process, beside a
        // screen in a process of its own and a web site's tab.
        for (auto spec : { shell::WebViewSpec { .label = "toolbar_e1", .window = "ws_e1", .kind = shell::ViewKind::App, .url = "index.html", .bounds = { 0, 0, 800, 100 } },
                 shell::WebViewSpec { .label = "screen_e1", .window = "ws_e1", .kind = shell::ViewKind::App, .url = "index.html", .bounds = { 0, 100, 800, 500 }, .own_process = true },
                 shell::WebViewSpec { .label = "tab_e1", .window = "ws_e1", .kind = shell::ViewKind::Tab, .url = loopback.url("/"), .bounds = { 0, 100, 800, 500 } } }) {
            if (auto made = s.create_webview(spec); !made)
                return made;
        }
        // Until the same three processes are there at two polls in a row (each is read as it
        // started). Under load a fourth web process was seen for a moment beside the views' own
        // (the engine's, gone by the next poll); reading at the first poll that saw three or more
        // failed on it.
        poll.shell = &s;
        g_timeout_add(100, +[](gpointer data) -> gboolean {
            auto& poll = *static_cast<Poll*>(data);
            auto pids = tovelin::testing::web_processes_below_this();
            std::ranges::sort(pids);
            bool settled = pids.size() == 3 && pids == poll.last;
            poll.last = pids;
            if (!settled && g_get_monotonic_time() < poll.deadline)
                return G_SOURCE_CONTINUE;
            for (pid_t pid : pids)
                poll.values.push_back(own_engine_option_of(pid));
            poll.shell->exit(pids.size() == 3 ? 0 : 3);
            return G_SOURCE_REMOVE;
        }, &poll);
        return {};
    });

    ASSERT_EQ(status, 0) << poll.values.size() << " web processes seen";
    std::ranges::sort(poll.values);
    EXPECT_EQ(poll.values, expected);
}

INSTANTIATE_TEST_SUITE_P(Environment, WebGtkOwnEngine,
    ::testing::Values(OwnEngineCase { nullptr }, OwnEngineCase { "true" }, OwnEngineCase { "false" }));

} // namespace
