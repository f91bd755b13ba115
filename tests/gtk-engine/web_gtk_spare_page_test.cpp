#include "support/gtk_run.h"
#include "support/web_processes.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

// On a real WebKitGTK, with a page process started ahead once a tab has loaded: a screen of its
// own process opened after it is shown in that process (closing the screen ends it), its page
// reaches the command table as any application view's does, and none is kept beside an open
// screen: the next is started once it is closed. A spare whose process was killed is dropped, and
// the next screen starts a process of its own.
namespace {

using namespace tovelin;

// When a process started, in clock ticks since boot.
unsigned long long started_at(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    fields >> ticks;
    return ticks;
}

// A screen in the workspace window, in a process of its own.
shell::WebViewSpec screen(std::string const& label)
{
    return { .label = label, .window = "ws", .kind = shell::ViewKind::App, .url = "index.html", .bounds = { 0, 0, 800, 600 }, .own_process = true };
}

bool alive(pid_t pid)
{
    auto pids = tovelin::testing::web_processes_below_this();
    return std::ranges::find(pids, pid) != pids.end();
}

// The shell's log lines of one run, written from its threads and read by the test's timer.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> log; // guarded by mutex

    void add(std::string const& line)
    {
        std::lock_guard lock(mutex);
        log.push_back(line);
    }
    int count(std::string_view text)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::ranges::count_if(log, [&](auto const& line) { return line.find(text) != std::string::npos; }));
    }
    std::string text()
    {
        std::lock_guard lock(mutex);
        std::string lines;
        for (auto const& line : log)
            lines += line + "\n";
        return lines;
    }
};

TEST(WebGtkSparePage, AScreenRunsInTheProcessStartedAheadAndTheNextComesOnceItCloses)
{
    TV_RUN_IN_CHILD_PROCESS();

    struct Run : Journal {
        shell::Shell* shell { nullptr };
        int step { 0 };
        std::vector<pid_t> last;
        pid_t spare { 0 };
        std::vector<pid_t> others; // Home's and the tab's, beside the spare
        std::vector<std::string> ready; // the views whose page called in, in turn
        gint64 ready_at { 0 }; // when the tab had loaded again beside the second screen (-1: asked)
        int spares_while_open { 0 };
        int new_processes { -1 };
        int later_spares { 0 };
        bool spare_gone { false };
        std::string failed;

        // A view made, or the run ended with why not.
        bool make(shell::WebViewSpec const& spec)
        {
            auto made = shell->create_webview(spec);
            if (!made) {
                failed = made.error();
                shell->exit(3);
            }
            return made.has_value();
        }
        // A screen's page calls in once its bridge is there.
        void ask_to_call_in(std::string const& label)
        {
            (void)shell->evaluate_script(label,
                "if (window.__TOVELIN__ && !window.__asked) { window.__asked = true; __TOVELIN__.invoke('screen_ready', {}); }");
        }
        // The same processes at two polls in a row: each one is read as it started.
        bool settled_at(std::size_t size)
        {
            auto pids = tovelin::testing::web_processes_below_this();
            std::ranges::sort(pids);
            bool settled = pids.size() == size && pids == last;
            last = pids;
            return settled;
        }
    } run;

    auto log = [&run](std::string const& line) { run.add(line); };
    int status = tovelin::testing::run_gtk("spare-page", [&](shell::Shell& s) -> shell::Expected<void> {
        run.shell = &s;
        if (auto made = s.create_window({ .label = "ws", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        s.set_command_handler([&](shell::Invocation&& call) {
            if (call.command != "screen_ready")
                return false;
            run.ready.push_back(call.from);
            call.respond(true, "null");
            return true;
        });
        g_timeout_add(100, +[](gpointer data) -> gboolean {
            auto& run = *static_cast<Run*>(data);
            auto& s = *run.shell;
            switch (run.step) {
            case 0: // Home alone, and no spare comes for it.
                if (run.count("view main loaded") > 0 && run.count("spare page process started") == 0 && run.settled_at(1)) {
                    if (!run.make({ .label = "tab", .window = "ws", .kind = shell::ViewKind::Tab, .bounds = { 0, 0, 800, 600 } }))
                        return G_SOURCE_REMOVE;
                    run.step = 1;
                }
                break;
            case 1: // A tab, then the spare beside them, its empty page loaded: the newest process.
                if (run.count("view tab loaded") > 0 && run.count("spare page process ready") == 1 && run.settled_at(3)) {
                    run.spare = *std::ranges::max_element(run.last, {}, started_at);
                    run.others = run.last;
                    std::erase(run.others, run.spare);
                    if (!run.make(screen("screen")))
                        return G_SOURCE_REMOVE;
                    run.step = 2;
                }
                break;
            case 2: // The screen's page calls in once its bridge is there.
                if (run.ready.empty()) {
                    run.ask_to_call_in("screen");
                    break;
                }
                // No process of its own: what started since it was made is only spares started
                // after it took the first (counted after the processes were read, so never fewer).
                if (run.settled_at(run.last.size())) {
                    int started = 0;
                    for (pid_t pid : run.last)
                        started += pid != run.spare && std::ranges::find(run.others, pid) == run.others.end() ? 1 : 0;
                    run.new_processes = started;
                    run.later_spares = run.count("spare page process started") - 1;
                    (void)s.close_webview("screen");
                    run.step = 3;
                }
                break;
            case 3: // Its process was the spare's: it ends with the screen, and the next spare comes.
                if (!run.spare_gone)
                    run.spare_gone = !alive(run.spare);
                if (run.spare_gone && run.count("spare page process ready") == 2 && std::ranges::all_of(run.others, alive)
                    && run.settled_at(run.others.size() + 1)) {
                    // The next spare's process is killed, as the system may end it.
                    run.spare = *std::ranges::max_element(run.last, {}, started_at);
                    ::kill(run.spare, SIGKILL);
                    run.step = 4;
                }
                break;
            case 4: // The dead spare is dropped: a screen opened then starts its own process.
                if (run.count("the spare page process ended") == 1 && !alive(run.spare)) {
                    if (!run.make(screen("screen2")))
                        return G_SOURCE_REMOVE;
                    run.step = 5;
                }
                break;
            case 5: // Its page works. No spare is started while it is open, not even after a
                    // tab's load; one once it is closed.
                if (run.ready.size() < 2) {
                    run.ask_to_call_in("screen2");
                } else if (run.ready_at == 0) {
                    if (auto went = s.navigate("tab", "data:text/html,again"); !went) {
                        run.failed = went.error();
                        s.exit(3);
                        return G_SOURCE_REMOVE;
                    }
                    run.ready_at = -1;
                } else if (run.ready_at < 0) {
                    if (run.count("view tab loaded") >= 2)
                        run.ready_at = g_get_monotonic_time();
                } else if (g_get_monotonic_time() - run.ready_at > 2 * G_USEC_PER_SEC) {
                    run.spares_while_open = run.count("spare page process started");
                    (void)s.close_webview("screen2");
                    run.step = 6;
                }
                break;
            case 6:
                if (run.count("spare page process started") == 3) {
                    s.exit(0);
                    return G_SOURCE_REMOVE;
                }
                break;
            }
            return G_SOURCE_CONTINUE;
        }, &run);
        return {};
    }, {}, {}, log, [](gtk::RunOptions& options) { options.spare_page_process = true; });

    auto lines = run.text();
    ASSERT_EQ(status, 0) << "stopped at step " << run.step << " " << run.failed << "; log:\n" << lines;
    EXPECT_EQ(run.ready, (std::vector<std::string> { "screen", "screen2" }));
    EXPECT_LE(run.new_processes, run.later_spares) << "the screen started a web process of its own";
    EXPECT_EQ(run.count("view screen took the spare page process"), 1) << lines;
    EXPECT_TRUE(run.spare_gone);
    EXPECT_EQ(run.count("view screen2 took the spare page process"), 0) << lines;
    EXPECT_EQ(run.spares_while_open, 2) << "a spare was started beside an open screen";
    EXPECT_EQ(run.later_spares, 0) << "a spare was started beside an open screen";
}

// A screen that took the spare starts with the spare's empty page before its own in its history:
// that entry is not one to go back to, or Back would blank the screen. Its own pages still are.
TEST(WebGtkSparePage, TheSparesEmptyPageIsNothingToGoBackToFromTheScreen)
{
    TV_RUN_IN_CHILD_PROCESS();

    struct Run : Journal {
        shell::Shell* shell { nullptr };
        int step { 0 };
        std::vector<bool> could_go_back; // after the first page, the second, and back on the first
        std::string first_page; // the screen's address on its first page
        std::string back_at;    // and after Back from its second
        std::string failed;

        void stop(std::string why)
        {
            failed = std::move(why);
            shell->exit(3);
        }
    } run;

    auto log = [&run](std::string const& line) { run.add(line); };
    int status = tovelin::testing::run_gtk("spare-back", [&](shell::Shell& s) -> shell::Expected<void> {
        run.shell = &s;
        if (auto made = s.create_window({ .label = "ws", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        g_timeout_add(100, +[](gpointer data) -> gboolean {
            auto& run = *static_cast<Run*>(data);
            auto& s = *run.shell;
            switch (run.step) {
            case 0: // A tab, so that a spare is started.
                if (run.count("view main loaded") > 0) {
                    if (auto made = s.create_webview({ .label = "tab", .window = "ws", .kind = shell::ViewKind::Tab, .bounds = { 0, 0, 800, 600 } }); !made) {
                        run.stop(made.error());
                        return G_SOURCE_REMOVE;
                    }
                    run.step = 1;
                }
                break;
            case 1: // The screen takes the spare once its empty page has loaded.
                if (run.count("spare page process ready") == 1) {
                    if (auto made = s.create_webview(screen("screen")); !made) {
                        run.stop(made.error());
                        return G_SOURCE_REMOVE;
                    }
                    run.step = 2;
                }
                break;
            case 2: // Its first page: nothing before it.
                if (run.count("view screen loaded") >= 1) {
                    if (run.count("view screen took the spare page process") != 1) {
                        run.stop("the screen did not take the spare");
                        return G_SOURCE_REMOVE;
                    }
                    run.could_go_back.push_back(s.can_go_back("screen"));
                    run.first_page = s.webview_url("screen").value_or("<none>");
                    (void)s.navigate("screen", "index.html?view=second");
                    run.step = 3;
                }
                break;
            case 3: // Its second page: its first is before it.
                if (run.count("view screen loaded") >= 2) {
                    run.could_go_back.push_back(s.can_go_back("screen"));
                    (void)s.go_back("screen");
                    run.step = 4;
                }
                break;
            case 4: // Back on its first page: nothing before it again.
                if (run.count("view screen loaded") >= 3) {
                    run.could_go_back.push_back(s.can_go_back("screen"));
                    run.back_at = s.webview_url("screen").value_or("<none>");
                    s.exit(0);
                    return G_SOURCE_REMOVE;
                }
                break;
            }
            return G_SOURCE_CONTINUE;
        }, &run);
        return {};
    }, {}, {}, log, [](gtk::RunOptions& options) { options.spare_page_process = true; });

    auto lines = run.text();
    ASSERT_EQ(status, 0) << "stopped at step " << run.step << " " << run.failed << "; log:\n" << lines;
    EXPECT_EQ(run.could_go_back, (std::vector<bool> { false, true, false }));
    EXPECT_EQ(run.back_at, run.first_page);
    EXPECT_NE(run.first_page.find("index.html"), std::string::npos) << run.first_page;
}

} // namespace
