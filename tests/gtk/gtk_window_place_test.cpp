#include "gtk_shell.h"

#include "gtk/child_process.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Where a window lands when it is opened again at the position it reported, under a window
// manager that gives it a frame and a title bar. Run in a child process on a display of its own.
namespace {

namespace shell = tovelin::shell;
using tovelin::gtk::testing::run_child;

using Spot = std::pair<int, int>;

struct Reopening {
    shell::Shell* shell { nullptr };
    Spot next { 302, 194 };
    int round { 0 };
    int ticks { 0 };
    std::optional<Spot> last;
    int steady { 0 };
    std::vector<Spot> seen;
};

std::string label_of(int round) { return "probe" + std::to_string(round); }

// Opens the window of this round at the spot the last one reported.
void open_round(Reopening& r)
{
    shell::WindowSpec spec;
    spec.label = label_of(r.round);
    spec.title = "Probe";
    spec.width = 400;
    spec.height = 300;
    spec.x = r.next.first;
    spec.y = r.next.second;
    EXPECT_TRUE(r.shell->create_window(spec));
    r.last.reset();
    r.steady = 0;
}

// Every 100 ms: once the window's reported corner has held still for half a second (the window
// manager has framed and placed it), note it, close the window and open the next round there.
gboolean tick(gpointer data)
{
    auto& r = *static_cast<Reopening*>(data);
    if (++r.ticks > 300) {
        ADD_FAILURE() << "the windows did not settle";
        r.shell->exit(2);
        return G_SOURCE_REMOVE;
    }
    auto bounds = r.shell->window_bounds(label_of(r.round));
    if (!bounds)
        return G_SOURCE_CONTINUE;
    Spot at { bounds->x, bounds->y };
    r.steady = r.last == at ? r.steady + 1 : 0;
    r.last = at;
    if (r.steady < 5)
        return G_SOURCE_CONTINUE;
    r.seen.push_back(at);
    (void)r.shell->destroy_window(label_of(r.round));
    if (++r.round == 3) {
        r.shell->exit(0);
        return G_SOURCE_REMOVE;
    }
    r.next = at;
    open_round(r);
    return G_SOURCE_CONTINUE;
}

TEST(GtkWindowPlaceChild, Reopen)
{
    if (!std::getenv("TOVELIN_TEST_CHILD"))
        GTEST_SKIP() << "a step of GtkWindowPlace.AWindowReopenedWhereItSaidItWasLandsThere, run by it";
    Reopening reopening;
    tovelin::gtk::RunOptions options;
    options.app_id = "com.tovelin.test.w" + std::to_string(getpid());
    options.data_dir = ::testing::TempDir() + "gtk-window-place-" + std::to_string(getpid());
    options.main_window.label = "main";
    options.main_window.visible = false;
    options.log = [](std::string const&) {};
    options.unique = false;
    char arg0[] = "tovelin_gtk_tests";
    char* argv[] = { arg0, nullptr };
    int status = tovelin::gtk::run(1, argv, options, [&](shell::Shell& s) -> shell::Expected<void> {
        reopening.shell = &s;
        open_round(reopening);
        g_timeout_add(100, tick, &reopening);
        return {};
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reopening.seen, (std::vector<Spot> { { 302, 194 }, { 302, 194 }, { 302, 194 } }));
    std::error_code ec;
    std::filesystem::remove_all(options.data_dir, ec);
}

// The position read back is the frame's corner, the point a new window is placed at, so a window
// saved and reopened comes back exactly where it stood, however often.
TEST(GtkWindowPlace, AWindowReopenedWhereItSaidItWasLandsThere)
{
    if (std::system("command -v openbox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs openbox (scripts/setup installs it)";
    auto wrapper = "TOVELIN_WINDOW_MANAGER=openbox '" + tovelin::testing::built_path(TOVELIN_OWN_DISPLAY) + "'";
    auto failure = run_child("GtkWindowPlaceChild.Reopen", {}, wrapper);
    EXPECT_FALSE(failure.has_value()) << *failure;
}

} // namespace
