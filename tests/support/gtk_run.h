#pragma once

#include "gtk_shell.h"
#include "support/web_processes.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What every test on a real WebKitGTK needs: pages served on 127.0.0.1, and one
// run of the GTK application with its own id and data folder.
namespace tovelin::testing {

// Add routes to `server`, then start(); stopped when it goes.
class LoopbackServer {
public:
    httplib::Server server;

    void start()
    {
        m_port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_serving = std::jthread([this] { server.listen_after_bind(); });
    }
    [[nodiscard]] std::string url(std::string_view path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    ~LoopbackServer() { server.stop(); }

private:
    int m_port { 0 };
    std::jthread m_serving; // joined after the server has stopped
};

// WebKit finishes tearing a run down from tasks it leaves behind in the process, and a later run in
// the same process can meet them half-done: each test on a real WebKitGTK therefore runs whole in a
// fresh process of this program. In the parent this starts that process, expects it to pass and
// answers true (the test body then returns); in that process it answers false.
inline bool run_in_child_process()
{
    if (std::getenv("TOVELIN_TEST_CHILD"))
        return false;
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment { "TOVELIN_TEST_CHILD=1" };
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> argv { self.data(), filter.data(), nullptr };
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    take_in_orphans();
    auto const spawned_at = std::filesystem::file_time_type::clock::now();
    pid_t pid = 0;
    int started = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data());
    EXPECT_EQ(started, 0) << "could not start the test's own process";
    if (started != 0)
        return true;
    int status = 0;
    waitpid(pid, &status, 0);
    clean_up_after_test_processes([pid](pid_t ended) { return ended == pid; }, spawned_at);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed in its own process (its output is above): "
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status)));
    return true;
}

// The first statement of a test on a real WebKitGTK.
#define TV_RUN_IN_CHILD_PROCESS()                          \
    do {                                                   \
        if (::tovelin::testing::run_in_child_process())   \
            return;                                        \
    } while (false)

// Runs the application for one test named `name` and answers its exit status. `setup` runs as the
// application's setup step; a four-minute guard ends a run that would otherwise hang (status 2).
// The data folder is `data_dir`, or a fresh one that is removed afterwards.
// `before_teardown` runs once the loop has ended, before the shell goes (stop an App's scheduler
// there when the App outlives the run). `log` gets the shell's log lines (any thread); none drops them.
// `adjust` changes the run's options before it starts.
inline int run_gtk(std::string const& name, std::function<shell::Expected<void>(shell::Shell&)> setup,
    std::filesystem::path data_dir = {}, std::function<void()> before_teardown = {}, std::function<void(std::string const&)> log = {},
    std::function<void(gtk::RunOptions&)> const& adjust = {})
{
    bool own_folder = data_dir.empty();
    if (own_folder)
        data_dir = ::testing::TempDir() + "web-gtk-" + name + "-" + std::to_string(getpid());
    gtk::RunOptions options;
    options.app_id = "com.tovelin.test." + name + std::to_string(getpid());
    options.data_dir = data_dir;
    options.main_window.label = "main";
    options.main_window.app_page = "index.html";
    options.log = log ? std::move(log) : [](std::string const&) {};
    options.before_teardown = std::move(before_teardown);
    if (adjust)
        adjust(options);
    char arg0[] = "tovelin_gtk_tests";
    char* argv[] = { arg0, nullptr };
    guint guard = 0;
    int status = gtk::run(1, argv, options, [&](shell::Shell& s) -> shell::Expected<void> {
        // A guard, not a timing check: a broken step must end the run instead of hanging it.
        guard = g_timeout_add_seconds(240, [](gpointer data) -> gboolean {
            static_cast<shell::Shell*>(data)->exit(2);
            return G_SOURCE_REMOVE;
        }, &s);
        return setup(s);
    });
    // Sources outlive the run in the default main context.
    if (guard && g_main_context_find_source_by_id(nullptr, guard))
        g_source_remove(guard);
    if (own_folder) {
        std::error_code ec;
        std::filesystem::remove_all(data_dir, ec);
    }
    return status;
}

} // namespace tovelin::testing
