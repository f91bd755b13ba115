/*
 * Runs the app inside a GTK main loop and plays a person's clicks against its pages. The Driver
 * sends a numbered probe script into a view, the page emits the texts it found, and a listener
 * stores them where the waiting code looks. Waiting means turning the main loop by hand, since the
 * drive functions themselves run on it and the pages could not answer otherwise. Each test first
 * builds the schema, registers commands and puts the state objects in place, then posts its drive
 * function to the loop. The scheduler and the pool are shut down before the loop is told to exit.
 */
#include "support/gtk_probe.h"
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/settings_store.h"
#include "platform/platform.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "time/pomodoro.h"
#include "time/time_module.h"
#include "time/timer_audit.h"
#include "time/timer_heartbeat.h"
#include "time/timer_manager.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"
#include "workspaces/workspaces_window_chrome.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The pomodoro and the pause nudge as a person meets them, in real WebKitGTK views: the home
// window's tomato opens the start dialog whose Start begins a run, the workspace toolbar's pill
// shows the run and opens its panel, and a paused workspace in front is nudged once the heartbeat
// has counted ten minutes on the hand-moved clock.
namespace {

using namespace tovelin;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Answers the text of each selector of the view (null when absent).
constexpr char const* PROBE = R"JS(
(function (seq, selectors) {
  var found = {};
  selectors.forEach(function (s) { var e = document.querySelector(s); found[s] = e ? e.textContent : null; });
  window.__TOVELIN__.emit('probe-pomodoro', { seq: seq, found: found });
})
)JS";

// Ties the workspace to the focus: the test first maps this handle to workspace "a" and then names
// the same handle as focused, so both calls must use one value.
constexpr std::intptr_t WORKSPACE_WINDOW = 0x5a5a;

// Keeps the state of one run. The app and clock are borrowed pointers, set during setup before a
// drive function uses them, and the tests own both objects. The listener writes found and
// answered, while shows() raises asked.
struct Driver {
    App* app { nullptr };
    ManualClock* clock { nullptr };
    Json found;
    int asked { 0 };
    int answered { 0 };

    // Turns the main loop for a fixed time. The iteration does not block; when it had nothing to
    // do, a sleep of one millisecond keeps the loop from using a whole processor core.
    void spin(std::chrono::milliseconds span)
    {
        // Measured on the steady clock because the hand-moved clock stands still while the loop
        // turns.
        auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    }
    // Turns the main loop until the condition holds or the limit passes. The condition is looked
    // at between iterations on this same thread, so it has to return quickly and must not wait for
    // something the loop would deliver.
    bool spin_until(std::function<bool()> const& done, std::chrono::seconds limit = tovelin::testing::engine_deadline)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
        // Asked once more, so that a condition met during the last iteration still counts after
        // the limit.
        return done();
    }
    // Asks the view until `expected` holds for the texts of `selectors`.
    bool shows(std::string const& view, std::vector<std::string> const& selectors, std::function<bool(Json const&)> const& expected)
    {
        auto limit = std::chrono::steady_clock::now() + tovelin::testing::engine_deadline;
        while (std::chrono::steady_clock::now() < limit) {
            // A fresh number for each round tells its answer from a late one. If round 4 is
            // waiting and the answer to round 3 arrives, answered is 3, which is less than 4, and
            // the wait goes on.
            int seq = ++asked;
            (void)app->shell().evaluate_script(view, std::string(PROBE) + "(" + std::to_string(seq) + "," + Json(selectors).dump() + ");");
            // A probe sent while the page is loading may get no answer at all. Waiting 5 seconds
            // per round, rather than the whole deadline, leaves time to ask again. The expectation
            // is looked at after an answer, so it sees the texts of a finished probe.
            if (spin_until([&] { return answered >= seq; }, 5s) && expected(found))
                return true;
            // Gives the page time to draw its next state before it is asked again.
            spin(150ms);
        }
        return false;
    }
    // Nothing comes back from the click: if the selector matches no element, the script fails
    // inside the page. Callers therefore wait with shows() for the element, or the panel around
    // it, before clicking. Dumping the selector as JSON quotes it for the script.
    void click(std::string const& view, std::string const& selector)
    {
        (void)app->shell().evaluate_script(view, "document.querySelector(" + Json(selector).dump() + ").click();");
    }
    // Takes a picture when TOVELIN_SCREENSHOTS names a folder; without one there is nothing to wait for.
    void screenshot(std::string const& name)
    {
        auto const* folder = std::getenv("TOVELIN_SCREENSHOTS");
        if (!folder)
            return;
        // The window paints only while the loop runs: give it a moment before the picture.
        spin(800ms);
        (void)std::system(("import -window root '" + std::string(folder) + "/" + name + ".png' 2>/dev/null").c_str());
    }
    // Runs a command as if the main window had sent it and turns the loop until its answer is in.
    // A refusal or a missing answer becomes an error, so a test can print the reason. An answer
    // that counts as success must be JSON text.
    Result<Json> call(std::string const& command, Json const& args)
    {
        // Empty until the command responds; then it holds whether it succeeded and the text it
        // gave.
        std::optional<std::pair<bool, std::string>> answer;
        shell::Invocation invocation { command, args.dump(), "main", [&](bool ok, std::string text) { answer.emplace(ok, text); } };
        (void)commands::dispatch(*app, std::move(invocation));
        if (!spin_until([&] { return answer.has_value(); }))
            return fail("no answer");
        if (!answer->first)
            return fail(answer->second);
        return Json::parse(answer->second);
    }
};

// The probe stores null for a selector that matched nothing, so a string means the element exists,
// even with empty text. The contains() test comes first because reading a missing key of a const
// JSON object is not allowed.
bool present(Json const& found, std::string const& key) { return found.contains(key) && found[key].is_string(); }

// The steps build on each other: the run started at home is the one the toolbar shows later.
// ASSERT leaves this function at the first step that the rest cannot do without, and the caller
// still shuts the app down and reports the failure.
void drive(Driver& d)
{
    // Home: the tomato in the header opens the start dialog; Start begins the run.
    ASSERT_TRUE(d.shows("main", { "[aria-label='Pomodoro focus timer']" }, [](Json const& f) { return present(f, "[aria-label='Pomodoro focus timer']"); }))
        << "the home header never showed the pomodoro button";
    d.click("main", "[aria-label='Pomodoro focus timer']");
    ASSERT_TRUE(d.shows("main", { "[role=dialog][aria-label='Start a Pomodoro']" }, [](Json const& f) {
        auto const& text = f["[role=dialog][aria-label='Start a Pomodoro']"];
        // The text is null until the dialog is there, so its type is checked before it is read as
        // a string.
        return text.is_string() && text.get<std::string>().find("1h 10m total") != std::string::npos;
    })) << d.found.dump();
    d.screenshot("pomodoro-01-start-dialog");
    d.click("main", "[role=dialog][aria-label='Start a Pomodoro'] button.bg-primary");
    auto& state = d.app->state<time::pomodoro::PomodoroState>();
    // The lock is held for one look at a time and released before the loop turns again, so that
    // handling the Start click is free to take it.
    auto running = [&] {
        std::lock_guard lock(state.mutex);
        return state.record.running;
    };
    ASSERT_TRUE(d.spin_until(running));
    EXPECT_TRUE(d.shows("main", { "[data-pomodoro-pill] button" }, [](Json const& f) { return present(f, "[data-pomodoro-pill] button"); }));

    // The workspace window's toolbar: the pill with the time left, and its panel on a click.
    auto opened = d.call("open_workspace", { { "id", "a" } });
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(d.shows("toolbar_a", { "[data-pomodoro-pill] button" }, [](Json const& f) {
        if (!present(f, "[data-pomodoro-pill] button"))
            return false;
        auto text = f["[data-pomodoro-pill] button"].get<std::string>();
        // A countdown from 20:00 reads 19:59 one second later, and opening the window takes a
        // while. Accepting both minutes leaves room for that without accepting a run of another
        // length.
        return text.starts_with("20:") || text.starts_with("19:");
    })) << d.found.dump();
    d.click("toolbar_a", "[data-pomodoro-pill] button");
    ASSERT_TRUE(d.shows("toolbar_a", { "[data-pomodoro-panel]" }, [](Json const& f) {
        return present(f, "[data-pomodoro-panel]") && f["[data-pomodoro-panel]"].get<std::string>().find("FOCUS SESSION") != std::string::npos;
    })) << d.found.dump();
    d.screenshot("pomodoro-02-toolbar-panel");
    // The selector takes the first button of the panel, which must be the one that pauses, as the
    // next check expects PAUSED.
    d.click("toolbar_a", "[data-pomodoro-panel] button");
    EXPECT_TRUE(d.shows("toolbar_a", { "[data-pomodoro-panel]" }, [](Json const& f) {
        return present(f, "[data-pomodoro-panel]") && f["[data-pomodoro-panel]"].get<std::string>().find("PAUSED") != std::string::npos;
    })) << d.found.dump();

    // The timer paused in that workspace while its window stays in front: ten minutes of beats on
    // the hand-moved clock bring the nudge strip; its Resume starts the timer again.
    ASSERT_TRUE(d.call("timer_start", { { "workspaceId", "a" }, { "categoryId", "gcat-general-work" } }));
    ASSERT_TRUE(d.call("timer_pause", { { "workspaceId", "a" } }));
    platform::remember_workspace_hwnd(*d.app, WORKSPACE_WINDOW, "a");
    platform::set_focused(*d.app, WORKSPACE_WINDOW);
    (void)time::timer::mono_ms(*d.app); // the monotonic start, before the heartbeat's own
    // Moves on from the reading just taken, so the heartbeat begins at a later time than the
    // monotonic start.
    d.clock->advance(1s);
    time::timer::spawn_heartbeat(*d.app);
    // 40 beats of 15 seconds make 600 seconds, the ten minutes that the nudge speaks of. Fewer
    // beats or a shorter step would end before it is due.
    for (int beat = 0; beat < 40; ++beat) {
        // Set again before each beat, so that a focus change from the real windows does not stay
        // in force for the rest of the count.
        platform::set_focused(*d.app, WORKSPACE_WINDOW);
        d.clock->advance(15s);
        // Lets the work due at this step finish before the clock moves again; otherwise several
        // steps could pass before the heartbeat has counted one.
        ASSERT_TRUE(d.app->scheduler().wait_idle());
    }
    {
        // The inner scope releases the guard before the main loop turns again, since handling the
        // page's commands may need the same timer state.
        auto inner = time::timer::guard(d.app->state<time::timer::TimerManager>());
        EXPECT_TRUE(inner->paused.contains("a"));
        // Exactly one nudge is expected after the ten minutes. On failure the message gives the
        // counted presence and the workspace taken to be in front, which tells a lost focus from a
        // missed beat.
        EXPECT_EQ(inner->pause_watches["a"].asked, 1) << "present " << inner->pause_watches["a"].present << " focus "
                                                       << platform::foreground_workspace(*d.app).value_or("-");
    }
    ASSERT_TRUE(d.shows("toolbar_a", { "[data-pause-nudge]" }, [](Json const& f) {
        return present(f, "[data-pause-nudge]") && f["[data-pause-nudge]"].get<std::string>().starts_with("Timer has been paused for 10 minutes.");
    })) << d.found.dump();
    d.screenshot("pomodoro-03-pause-nudge");
    d.click("toolbar_a", "[data-pause-nudge] button");
    // The timer's own status is checked first, then the page, so a failure shows whether the click
    // or the drawing went wrong.
    EXPECT_TRUE(d.spin_until([&] { return time::timer::timer_status(d.app->state<time::timer::TimerManager>()).tracking; }));
    EXPECT_TRUE(d.shows("toolbar_a", { "[data-pause-nudge]" }, [](Json const& f) { return f["[data-pause-nudge]"].is_null(); }));
}

// Before Home: a run started earlier shows its pill at the top right of the sign-in screen, whose
// panel works there, and of the onboarding offer after the page comes back signed in.
void drive_before_home(Driver& d, bool& signed_in)
{
    auto started = d.call("pomodoro_start", { { "focusMin", 25 }, { "breakMin", 5 }, { "reps", 2 } });
    ASSERT_TRUE(started) << started.error();
    // The title bar wrapper is part of the selector, so a pill drawn elsewhere on the page would
    // not satisfy the checks.
    std::string const pill = "[data-title-bar-pill] [data-pomodoro-pill] button";
    ASSERT_TRUE(d.shows("main", { "h1", pill }, [&](Json const& f) {
        if (!present(f, "h1") || f["h1"] != "Sign in" || !present(f, pill))
            return false;
        auto text = f[pill].get<std::string>();
        // The run is 25 minutes long, so the pill reads 25:00 at first and 24:59 a second later;
        // both minutes are accepted.
        return text.starts_with("25:") || text.starts_with("24:");
    })) << "the sign-in screen never showed the running pill: " << d.found.dump();
    d.click("main", pill);
    ASSERT_TRUE(d.shows("main", { "[data-pomodoro-panel]" }, [](Json const& f) {
        return present(f, "[data-pomodoro-panel]") && f["[data-pomodoro-panel]"].get<std::string>().find("FOCUS SESSION") != std::string::npos;
    })) << d.found.dump();
    d.screenshot("pomodoro-04-sign-in-pill");
    d.click("main", "[data-pomodoro-panel] button"); // Pause
    auto& state = d.app->state<time::pomodoro::PomodoroState>();
    EXPECT_TRUE(d.spin_until([&] {
        std::lock_guard lock(state.mutex);
        return state.record.paused;
    })) << "the panel on the sign-in screen did not pause the run";
    EXPECT_TRUE(d.shows("main", { "[data-pomodoro-panel]" }, [](Json const& f) {
        return present(f, "[data-pomodoro-panel]") && f["[data-pomodoro-panel]"].get<std::string>().find("PAUSED") != std::string::npos;
    })) << d.found.dump();

    // Set before the reload, because the command handler reads it when the reloaded page asks for
    // its session. The other way round, the page could still be told that it is signed out.
    signed_in = true;
    (void)d.app->shell().evaluate_script("main", "location.reload();");
    // Probes sent during the reload may be lost, and shows() keeps asking. Heading and pill must
    // be found by the same probe, so a pill left from the sign-in screen does not count.
    ASSERT_TRUE(d.shows("main", { "h1", pill }, [&](Json const& f) {
        return present(f, "h1") && f["h1"] == "Bring your data across?" && present(f, pill);
    })) << "the onboarding offer never showed the running pill: " << d.found.dump();
    d.screenshot("pomodoro-05-onboarding-pill");
    ASSERT_TRUE(d.call("pomodoro_end", Json::object()));
    // The heading is checked along with the missing pill, so that a page which is blank or has
    // moved on does not pass for one whose run has ended.
    EXPECT_TRUE(d.shows("main", { "h1", "[data-pomodoro-pill]" }, [](Json const& f) {
        return present(f, "h1") && f["h1"] == "Bring your data across?" && f["[data-pomodoro-pill]"].is_null();
    })) << "the pill stayed after the run ended: " << d.found.dump();
}

TEST(PomodoroGtk, TheRunningPillShowsOnTheSignInAndOnboardingScreens)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    Schema schema;
    workspaces::add_schema_steps(schema);
    time::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));

    // The process id in the name keeps runs that go on at the same time out of each other's files.
    std::filesystem::path data_dir = ::testing::TempDir() + "pomodoro-before-home-" + std::to_string(getpid());
    std::filesystem::create_directories(data_dir);
    ManualClock clock(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
    // Declared after the clock, whose address the app receives, so the app is destroyed first. It
    // lives outside the setup function because the handlers below refer to it after setup has
    // returned.
    std::unique_ptr<App> app;
    Driver driver;
    bool signed_in = false;
    int status = tovelin::testing::run_gtk("pomodoro-before-home", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2, &clock);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        time::register_module(app->commands());
        settings::register_commands(app->commands());
        // The connection with its finished tables moves into the app's state here; the local one
        // must not be used afterwards.
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        time::pomodoro::install(*app, time::pomodoro::load(*app));
        driver.app = app.get();
        driver.clock = &clock;
        // Signed out at first, then signed in to an account with data to bring across; every
        // other command is the real one.
        s.set_command_handler([&](shell::Invocation&& call) {
            // Answered by the test itself: the text "null" means no session, and an object stands
            // for the signed-in account. Returning true tells the shell that the command was
            // taken.
            if (call.command == "sync_session") {
                call.respond(true, signed_in ? R"({"accountId":"acc-1","email":"me@example.test"})" : "null");
                return true;
            }
            if (call.command == "migration_self_status") {
                call.respond(true, R"({"eligible":true,"alreadyMigrated":false,"workspaces":2,"workspacesActive":2,"workspacesArchived":0})");
                return true;
            }
            return commands::dispatch(*app, std::move(call));
        });
        s.listen("probe-pomodoro", [&](std::string const& payload, std::string const&) {
            // With exceptions turned off, text that does not parse gives a discarded value, which
            // is not an object and is ignored below.
            auto json = Json::parse(payload, nullptr, false);
            if (json.is_object() && json["seq"].is_number_integer()) {
                // The texts are stored before the number, so that a wait which sees its number
                // reached finds the matching texts.
                driver.found = json["found"];
                driver.answered = json["seq"].get<int>();
            }
        });
        // Posted rather than called, so that setup can return first. The drive then runs from the
        // main loop and turns that loop further while it waits.
        s.post_to_main([&] {
            drive_before_home(driver, signed_in);
            app->scheduler().shutdown();
            app->pool().shutdown();
            // The exit code carries failed checks out of the loop; the test compares the status
            // with 0 below.
            s.exit(::testing::Test::HasFailure() ? 1 : 0);
        });
        return {};
    }, data_dir);
    // Covers a run that ended before the posted work got this far. After a normal run both are
    // shut down a second time here, so shutdown has to accept being repeated. The app is null if
    // setup did not get to create it.
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    EXPECT_EQ(status, 0);
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(data_dir, ec);
}

TEST(PomodoroGtk, StartedAtHomeShownInTheToolbarAndAPausedWorkspaceIsNudged)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    time::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));
    // This row is the workspace "a" that the drive opens, times and pauses, and its id is also
    // part of the view name toolbar_a.
    ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'Acme', 'about:blank')"));
    // Acme is the default workspace, so that Home opens without asking for one.
    ASSERT_TRUE(connection->execute("INSERT INTO account_prefs (key, value, updated_at) VALUES ('org_workspace_id', 'a', 0)"));

    std::filesystem::path data_dir = ::testing::TempDir() + "pomodoro-gtk-" + std::to_string(getpid());
    std::filesystem::create_directories(data_dir);
    // The hand-moved clock starts at the real time, so that the page's countdown agrees with it.
    ManualClock clock(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
    std::unique_ptr<App> app;
    Driver driver;
    int status = tovelin::testing::run_gtk("pomodoro", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2, &clock);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        tabs::register_tab_commands(app->commands());
        windows::register_window_commands(app->commands());
        time::register_module(app->commands());
        settings::register_commands(app->commands());
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        auto journal = time::timer::open_journal(*app, data_dir / "timer-journal.db", std::nullopt);
        // Returning the error ends setup here, before a timer manager could be built from a
        // journal that did not open.
        if (!journal)
            return std::unexpected(journal.error());
        // The manager takes over both the clock and the journal that opening produced, so the
        // local result is spent after this line.
        app->states().manage(std::make_unique<time::timer::TimerManager>(std::move(journal->clock), std::move(journal->journal), sync::sync_kick(*app)), "TimerManager");
        time::pomodoro::install(*app, time::pomodoro::load(*app));
        // This test opens a workspace window with a toolbar, unlike the one that stays in the main
        // window, and so it sets up the web part and the window layer too.
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_window_layer(*app);
        driver.app = app.get();
        driver.clock = &clock;
        // The run's main window shows the home page. Signed in as far as that page asks; every
        // other command is the real one.
        s.set_command_handler([&](shell::Invocation&& call) {
            if (call.command == "sync_session") {
                call.respond(true, R"({"accountId":"acc-1","email":"me@example.test"})");
                return true;
            }
            return commands::dispatch(*app, std::move(call));
        });
        s.listen("probe-pomodoro", [&](std::string const& payload, std::string const&) {
            auto json = Json::parse(payload, nullptr, false);
            if (json.is_object() && json["seq"].is_number_integer()) {
                driver.found = json["found"];
                driver.answered = json["seq"].get<int>();
            }
        });
        // Runs once setup has returned and the loop is turning; the app, clock and handlers must
        // all be in place by then.
        s.post_to_main([&] {
            drive(driver);
            app->scheduler().shutdown();
            app->pool().shutdown();
            s.exit(::testing::Test::HasFailure() ? 1 : 0);
        });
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
