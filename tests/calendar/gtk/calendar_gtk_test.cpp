#include "support/gtk_probe.h"
#include "support/gtk_run.h"

#include "calendar/calendar_module.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "library/library_module.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"
#include "windows/windows_module.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The calendar screen in a real workspace window: a tab on the internal calendar page shows the
// current week with every meeting of a repeating series on its day.
namespace {

using namespace tovelin;
using nlohmann::json;

std::string report_when(std::string const& ready, std::string const& line)
{
    return "(function poll(n){ if ((" + ready + ") || n > 200) { window.__TOVELIN__.invoke('debug_note', {line: " + line
        + "}); } else { setTimeout(function(){ poll(n + 1); }, 50); } })(0);";
}

struct Visit {
    App* app { nullptr };
    std::vector<std::pair<std::string, std::string>> calls;
    std::vector<std::string> notes;
    std::string screenshot;

    bool spin_until(std::function<bool()> const& done)
    {
        auto limit = std::chrono::steady_clock::now() + tovelin::testing::engine_deadline;
        while (!done() && std::chrono::steady_clock::now() < limit)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
        return done();
    }
    bool called(std::string const& from, std::string const& command)
    {
        for (auto const& [f, c] : calls)
            if (f == from && c == command)
                return true;
        return false;
    }
    std::optional<std::string> note_starting(std::string const& prefix)
    {
        for (auto const& line : notes)
            if (line.starts_with(prefix))
                return line;
        return std::nullopt;
    }
};

// 10:00 local on Monday of the current week.
std::int64_t this_monday_at_ten()
{
    auto now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    local.tm_mday -= (local.tm_wday + 6) % 7;
    local.tm_hour = 10;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

void exercise(Visit& r)
{
    auto label = tabs::tab_label("cal_tab");
    EXPECT_TRUE(r.spin_until([&] { return r.called(label, "list_entries"); })) << label;
    (void)r.app->shell().evaluate_script(label,
        report_when("document.querySelectorAll('[data-day] button').length >= 3",
            "'week=' + Array.from(document.querySelectorAll('[data-day]')).map(function(d){ return d.getAttribute('data-day') + ':' + "
            "Array.from(d.querySelectorAll('button')).map(function(b){ return b.textContent; }).join('/'); }).join(',')"));
    EXPECT_TRUE(r.spin_until([&] { return r.note_starting("week=").has_value(); }));
    auto shown = r.note_starting("week=").value_or("");
    std::size_t meetings = 0;
    for (auto at = shown.find("Standup"); at != std::string::npos; at = shown.find("Standup", at + 1))
        ++meetings;
    EXPECT_EQ(meetings, 3u) << shown;
    EXPECT_NE(shown.find("10:00 Standup"), std::string::npos) << shown;
    if (char const* path = std::getenv("TOVELIN_CALENDAR_SCREENSHOT"); path && *path) {
        // Let the window present the painted page before the picture is taken.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        (void)r.spin_until([&] { return std::chrono::steady_clock::now() >= until; });
        auto command = std::string("import -window root ") + path;
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST(CalendarGtk, AWeekWithARepeatingMeetingInARealWindow)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    workspaces::register_module();
    tabs::register_module();
    library::register_module();
    calendar::register_module();
    tabs::register_tab_commands();
    workspaces::register_window_commands();
    workspace_store::install_services({});
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(workspace_store::init_all_tables(*connection));
    ASSERT_TRUE(connection->exec("INSERT INTO workspaces (id, name) VALUES ('a', 'Acme')"));
    ASSERT_TRUE(connection->exec("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito) VALUES "
                                 "('cal_tab', 'a', 'a', 'tovelin://calendar', 0, 1, 0)"));
    auto monday = this_monday_at_ten();
    // A meeting on Monday, Wednesday and Friday that started four weeks ago, and one cancelled
    // occurrence in an earlier week.
    ASSERT_TRUE(connection->execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, recurrence_rule) "
                                    "VALUES ('m', 'local', 'a', 'event', 'Standup', ?1, ?2, 'FREQ=WEEKLY;BYDAY=MO,WE,FR')",
        monday - 28 * 86400, monday - 28 * 86400 + 1800));
    ASSERT_TRUE(connection->execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix) "
                                    "VALUES ('o', 'local', 'a', 'event', 'Client call', ?1, ?2)",
        monday + 86400 + 5 * 3600, monday + 86400 + 6 * 3600));

    std::filesystem::path data_dir = ::testing::TempDir() + "calendar-gtk-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    Visit run;
    int status = tovelin::testing::run_gtk("calendar", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2);
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        workspaces::install_window_layer(*app);
        run.app = app.get();
        s.set_command_handler([&](shell::Invocation&& invocation) {
            run.calls.emplace_back(invocation.from, invocation.command);
            if (invocation.command == "debug_note") {
                auto args = json::parse(invocation.args_json, nullptr, false);
                run.notes.push_back(args.is_object() && args.contains("line") ? args["line"].get<std::string>() : "");
                invocation.respond(true, "null");
                return true;
            }
            return commands::dispatch(*app, std::move(invocation));
        });
        if (auto opened = workspaces::open_workspace(*app, "a"); !opened)
            return std::unexpected(opened.error());
        g_idle_add_once([](gpointer data) {
            auto* running = static_cast<Visit*>(data);
            exercise(*running);
            running->app->scheduler().shutdown();
            running->app->pool().shutdown();
            running->app->shell().exit(0);
        }, &run);
        return {};
    }, data_dir);
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    EXPECT_EQ(status, 0);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
