#include "support/engine_hooks.h"
#include "support/gtk_run.h"
#include "support/web_processes.h"

#include "web/page_scripts.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// On a real WebKitGTK: the shell learns the WebGL renderer's name in a hidden page of its own when
// the delegate gives it the probe, and ends that page's process once it answered, so no tab keeps
// WebGL's graphics stack for its life. The name is the one a tab's own probe reports.
namespace {

using namespace tovelin;

TEST(WebGtkRendererProbe, TheShellsOwnPageNamesTheRendererAsATabWouldAndItsProcessEnds)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>canvas</title><canvas width=300 height=200></canvas>", "text/html");
    });
    loopback.start();
    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-probe-gl-" + std::to_string(getpid());
    struct Seen {
        shell::Shell* shell { nullptr };
        int asked { 0 };
        std::vector<std::string> probed;
        std::optional<std::string> tab_gl; // the tab's load report's own probe
        std::size_t processes { 0 };
        gint64 deadline { g_get_monotonic_time() + 60 * G_USEC_PER_SEC };
    } seen;
    int status = tovelin::testing::run_gtk("probe-gl", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_renderer_probe = [&]() -> std::optional<std::string> {
            if (seen.asked++ > 0)
                return std::nullopt;
            return web::page_scripts::renderer_probe_script();
        };
        hooks.on_renderer_probed = [&](std::string const& gl) { seen.probed.push_back(gl); };
        // The tab probes for itself too (no name is handed out), to compare with.
        hooks.tab_page_scripts = web::page_scripts::tab_scripts(true);
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            auto parsed = nlohmann::json::parse(message.body, nullptr, false);
            if (message.main_frame && parsed.is_object() && parsed.value("t", "") == "tvdpr" && parsed.value("why", "") == "load")
                seen.tab_gl = parsed.value("gl", "");
        };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_p1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_p1", .window = "ws_p1", .kind = shell::ViewKind::Tab, .url = loopback.url("/"),
                .bounds = { 0, 0, 800, 600 } });
            !made)
            return made;
        // Until both answered and only Home's process and the tab's are left.
        seen.shell = &s;
        g_timeout_add(100, +[](gpointer data) -> gboolean {
            auto& seen = *static_cast<Seen*>(data);
            seen.processes = tovelin::testing::web_processes_below_this().size();
            bool done = seen.tab_gl && !seen.probed.empty() && seen.processes == 2;
            if (!done && g_get_monotonic_time() < seen.deadline)
                return G_SOURCE_CONTINUE;
            seen.shell->exit(done ? 0 : 3);
            return G_SOURCE_REMOVE;
        }, &seen);
        return {};
    }, data_dir);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);

    ASSERT_EQ(status, 0) << "tab's report " << (seen.tab_gl ? *seen.tab_gl : "none") << ", " << seen.probed.size() << " probe answers " << (seen.probed.empty() ? "" : seen.probed[0]) << ", "
                         << seen.processes << " web processes";
    EXPECT_EQ(seen.asked, 1) << "asked once, before the tab's scripts were read";
    EXPECT_NE(*seen.tab_gl, "err");
    EXPECT_EQ(seen.probed, std::vector<std::string> { *seen.tab_gl });
}

} // namespace
