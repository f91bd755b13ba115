/*
 * Opens three workspace windows on a live GTK main loop, tiles them, closes them, and compares the
 * reported bounds with a grid worked out here. The work is a chain of GLib timers that share one
 * Tiling record: the first tiles and computes the wanted cells, the second polls the bounds, the
 * third looks at what is left after closing and ends the loop. The results are judged only after
 * the loop has returned, from the values the timers stored.
 */
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "tabs/tabs_module.h"
#include "windows/window_commands.h"
#include "windows/windows_module.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

// The window commands on real GTK windows: tiling places the workspace windows in a grid on the
// monitor's work area, and closing all of them brings the home window forward.
namespace {

using namespace tovelin;

// Handed to the timers as their data pointer, because a lambda needs to be captureless to convert
// to a C callback. It sits on the test's stack for the whole loop, so the timers can use it by
// address.
struct Tiling {
    App* app { nullptr };
    shell::Shell* shell { nullptr };
    shell::Rect area;
    std::map<std::string, shell::Rect> wanted;
    std::map<std::string, shell::Rect> seen;
    std::string failure;
    int polls { 0 };
    bool closed_all { false };
    bool main_focused { false };
};

bool near(shell::Rect const& a, shell::Rect const& b)
{
    // Window managers may round by a unit; under a bare X server the numbers are exact.
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.width - b.width) <= 1 && std::abs(a.height - b.height) <= 1;
}

TEST(WindowCommandsGtk, TilesOpenWorkspacesOnTheWorkAreaThenClosesThemAll)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    // An unset variable becomes an empty string first, since building a std::string from a null
    // pointer is undefined.
    if (std::string(std::getenv("XDG_SESSION_TYPE") ? std::getenv("XDG_SESSION_TYPE") : "") == "wayland")
        GTEST_SKIP() << "programs cannot place windows under Wayland";

    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    debug::testing::reset();
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));
    ASSERT_TRUE(connection->exec("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'A', 'about:blank'), "
                                 "('b', 'B', 'about:blank'), ('c', 'C', 'about:blank')"));

    std::filesystem::path data_dir = ::testing::TempDir() + "window-commands-gtk-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    Tiling tiling;
    int status = tovelin::testing::run_gtk("wincmd", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        windows::register_window_commands(app->commands());
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_window_layer(*app);
        // Opened in the order a, b, c, while tiling is asked to put b first, so a grid that merely
        // followed the opening order would fail.
        for (auto const* id : { "a", "b", "c" })
            if (auto opened = windows::open_workspace(*app, id); !opened)
                return std::unexpected(opened.error());
        tiling.app = app.get();
        tiling.shell = &s;
        // Let the windows map before they are placed.
        g_timeout_add(300, [](gpointer data) -> gboolean {
            auto& t = *static_cast<Tiling*>(data);
            auto& sh = *t.shell;
            if (auto tiled = windows::tile_workspace_windows(*t.app, "b"); !tiled) {
                t.failure = tiled.error();
                sh.exit(1);
                return G_SOURCE_REMOVE;
            }
            auto monitors = sh.monitors();
            // The expected grid uses the monitor that holds b; an index that is absent or past the
            // list falls back to the first monitor.
            auto index = sh.window_monitor("ws_b");
            auto monitor = index && *index < monitors.size() ? monitors[*index] : monitors.front();
            t.area = monitor.usable_area();
            // b first, then a and c by id: three windows in a 2 x 2 grid.
            double cell_w = (t.area.width - 16.0) / 2;
            double cell_h = (t.area.height - 16.0) / 2;
            auto cell = [&](int column, int row) {
                return shell::Rect { static_cast<int>(std::lround(column * cell_w + t.area.x + 8)),
                    static_cast<int>(std::lround(row * cell_h + t.area.y + 8)), static_cast<int>(std::lround(cell_w - 8)),
                    static_cast<int>(std::lround(cell_h - 8)) };
            };
            t.wanted = { { "ws_b", cell(0, 0) }, { "ws_a", cell(1, 0) }, { "ws_c", cell(0, 1) } };
            g_timeout_add(100, [](gpointer data) -> gboolean {
                auto& t = *static_cast<Tiling*>(data);
                bool all = true;
                for (auto const& [label, rect] : t.wanted) {
                    if (auto bounds = t.shell->window_bounds(label))
                        t.seen[label] = *bounds;
                    // contains comes before the lookup because operator[] would add an empty
                    // rectangle, and the later check for a missing window would then pass.
                    all = all && t.seen.contains(label) && near(t.seen[label], rect);
                }
                // At most 50 polls, 100 ms apart, so about five seconds. Running out is not fatal
                // here: the chain goes on, and the comparison after the loop reports the window
                // that is off.
                if (!all && ++t.polls < 50)
                    return G_SOURCE_CONTINUE;
                windows::close_every_workspace_window(*t.app);
                (void)windows::focus_home_window(*t.app);
                g_timeout_add(300, [](gpointer data) -> gboolean {
                    auto& t = *static_cast<Tiling*>(data);
                    t.closed_all = !t.shell->has_window("ws_a") && !t.shell->has_window("ws_b") && !t.shell->has_window("ws_c");
                    t.main_focused = t.shell->is_window_visible("main");
                    t.app->pool().shutdown();
                    t.shell->exit(0);
                    return G_SOURCE_REMOVE;
                }, &t);
                return G_SOURCE_REMOVE;
            }, &t);
            return G_SOURCE_REMOVE;
        }, &tiling);
        return {};
    }, data_dir, [&] { if (app) app->scheduler().shutdown(); });
    // Covers runs that ended before the last timer, such as a tiling error, where the pool has not
    // been stopped yet.
    if (app)
        app->pool().shutdown();
    ASSERT_EQ(status, 0) << tiling.failure;
    // The area is filled just before wanted; without this check an empty wanted map would let the
    // loop below pass having compared nothing.
    ASSERT_GT(tiling.area.width, 0);
    for (auto const& [label, rect] : tiling.wanted) {
        ASSERT_TRUE(tiling.seen.contains(label)) << label;
        auto const& got = tiling.seen[label];
        EXPECT_TRUE(near(got, rect)) << label << " at " << got.x << "," << got.y << " " << got.width << "x" << got.height << ", wanted " << rect.x
                                     << "," << rect.y << " " << rect.width << "x" << rect.height;
    }
    EXPECT_TRUE(tiling.closed_all);
    EXPECT_TRUE(tiling.main_focused);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
