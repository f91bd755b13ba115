/*
 * Clicks through the toolbar's timer and compares two views of each step: what the page draws and
 * what the timer's journal holds. The Page object sends numbered probe scripts to the toolbar, and
 * a listener stores the button labels under the number that came back. Since the test runs on the
 * main loop's own thread, each wait turns that loop by hand. Setup opens the journal and hands it
 * to the timer manager before the drive is posted, and the scheduler and the pool stop before the
 * loop exits.
 */
#include "support/gtk_probe.h"
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "time/time_module.h"
#include "time/timer_hooks.h"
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

// The toolbar's timer is the real front end in a real WebKitGTK view: its buttons start, pause and
// resume the timer of the workspace whose window it sits in, and its task menu opens the one
// category manager window of that workspace.
namespace {

using namespace tovelin;
using Json = nlohmann::json;

// Reports the timer control as the page draws it: the labels of its buttons and the clock.
constexpr char const* PROBE_TIMER = R"JS(
(function (seq) {
  var root = document.querySelector('[data-timer]');
  var buttons = root ? Array.prototype.map.call(root.querySelectorAll('button'), function (b) { return b.textContent + (b.disabled ? ' (disabled)' : ''); }) : [];
  var clock = root ? root.querySelector('[aria-label="Time today"]') : null;
  window.__TOVELIN__.emit('probe-timer', { seq: seq, buttons: buttons.join('|'), clock: clock ? clock.textContent : '' });
})
)JS";

// Holds what the latest probe reported, with the count of probes sent and the number of the last
// one answered. The app pointer is borrowed and set during setup, before the first script is sent.
struct Page {
    App* app { nullptr };
    std::string buttons;
    std::string clock;
    int asked { 0 };
    int answered { 0 };

    // Looks at the condition between iterations of the main loop, and once more at the end. A
    // condition that stays false turns this into a plain wait that keeps the windows alive.
    bool spin_until(std::function<bool()> const& done, std::chrono::seconds wait = tovelin::testing::engine_deadline)
    {
        auto limit = std::chrono::steady_clock::now() + wait;
        while (!done() && std::chrono::steady_clock::now() < limit)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
        return done();
    }
    void act(std::string const& script) { (void)app->shell().evaluate_script("toolbar_a", script); }
    // Probes the toolbar again and again until the expectation holds or the deadline passes. The
    // expectation reads the stored labels, so it is tried after the answer to this round's probe
    // has come in.
    bool page_shows(std::function<bool()> const& expected)
    {
        auto limit = std::chrono::steady_clock::now() + tovelin::testing::engine_deadline;
        while (std::chrono::steady_clock::now() < limit) {
            int seq = ++asked;
            act(std::string(PROBE_TIMER) + "(" + std::to_string(seq) + ");");
            // An answer to an earlier round has a lower number and does not end the wait. After 5
            // seconds without an answer the probe is sent anew, as a page still loading may have
            // lost it.
            if (spin_until([&] { return answered >= seq; }, std::chrono::seconds(5)) && expected())
                return true;
            spin_until([] { return false; }, std::chrono::seconds(0));
            auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < pause)
                g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
        }
        return false;
    }
    // One journal cell, read under the timer lock.
    std::string journal(std::string const& what)
    {
        // Held until the function returns, so the active entry and the journal rows are read as
        // one state.
        auto inner = time::timer::guard(app->state<time::timer::TimerManager>());
        // "open" gives the workspace of the running entry, or an empty string when the timer
        // stands. Any other word asks how the latest entry of workspace "a" ended.
        if (what == "open")
            return inner->active ? inner->journal.segment(inner->active->segment_id()).value()->workspace_id : "";
        auto latest = inner->journal.latest_segment_id_for("a");
        // There are two layers to check: the read can fail, and it can succeed without finding an
        // entry. Both give an empty string.
        if (!latest || !*latest)
            return "";
        auto row = inner->journal.segment(**latest).value();
        // An entry without a close reason is still running and reads as "open", so a resumed timer
        // can be told from one that ended with "user-pause".
        return row->close_reason.value_or("open");
    }
    // Takes a picture when TOVELIN_SCREENSHOTS names a folder; without one there is nothing to wait for.
    void screenshot(std::string const& name, std::chrono::milliseconds settle = std::chrono::milliseconds(800))
    {
        auto const* folder = std::getenv("TOVELIN_SCREENSHOTS");
        if (!folder)
            return;
        // The window paints only while the loop runs: give it a moment before the picture.
        auto until = std::chrono::steady_clock::now() + settle;
        while (std::chrono::steady_clock::now() < until)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
        (void)std::system(("import -window root '" + std::string(folder) + "/" + name + ".png' 2>/dev/null").c_str());
    }
};

std::string click(std::string const& selector) { return "document.querySelector(" + Json(selector).dump() + ").click();"; }

// Picks an option of the task menu as a person's choice reaches React.
std::string choose_task(std::string const& value)
{
    // React keeps track of the value set through the element's own property and ignores a change
    // event when it sees no difference. Calling the setter of the prototype goes past that
    // tracking, and the bubbling event then reaches React's listener.
    return "(function () { var s = document.querySelector('select[aria-label=Task]');"
           " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, "
        + Json(value).dump() + "); s.dispatchEvent(new Event('change', {bubbles: true})); })();";
}

// Follows one timer from standing to recording, paused and recording again, then turns to the task
// menu. Each state needs the one before it, so the order of the clicks matters.
void drive(Page& p)
{
    // Filled in by the command's response, which may come after dispatch has returned; hence the
    // wait before it is read.
    std::optional<std::pair<bool, std::string>> opened;
    shell::Invocation open { "open_workspace", Json { { "id", "a" } }.dump(), "main", [&](bool ok, std::string text) { opened.emplace(ok, text); } };
    ASSERT_TRUE(commands::dispatch(*p.app, std::move(open)));
    ASSERT_TRUE(p.spin_until([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->first) << opened->second;
    ASSERT_TRUE(p.page_shows([&] { return !p.buttons.empty(); })) << "buttons: " << p.buttons;

    // Whatever the window's focus did, the timer starts out standing: the toolbar offers to start,
    // and once the categories have come the button takes a click.
    time::timer::on_home_focus(*p.app);
    // The probe adds " (disabled)" to a button that takes no clicks, so "Start timer (disabled)"
    // also begins with "Start timer" and has to be ruled out separately.
    ASSERT_TRUE(p.page_shows([&] { return p.buttons.starts_with("Start timer") && !p.buttons.starts_with("Start timer (disabled)"); }))
        << "buttons: " << p.buttons;
    p.screenshot("timer-standing");

    p.act(click("[data-timer] button.bg-primary"));
    EXPECT_TRUE(p.spin_until([&] { return p.journal("open") == "a"; }));
    EXPECT_TRUE(p.page_shows([&] { return p.buttons.starts_with("Pause timer"); })) << "buttons: " << p.buttons;
    p.screenshot("timer-recording");

    p.act(click("[data-timer] button"));
    // Both halves are needed: no entry is running, and the last one was closed by the user's pause
    // rather than for another reason.
    EXPECT_TRUE(p.spin_until([&] { return p.journal("open").empty() && p.journal("last") == "user-pause"; })) << p.journal("last");
    EXPECT_TRUE(p.page_shows([&] { return p.buttons.starts_with("Resume timer"); })) << "buttons: " << p.buttons;

    p.act(click("[data-timer] button.bg-primary"));
    // The latest entry must be open again, which shows that resuming left a running entry in the
    // journal and did not just change the button.
    EXPECT_TRUE(p.spin_until([&] { return p.journal("open") == "a" && p.journal("last") == "open"; }));
    EXPECT_TRUE(p.page_shows([&] { return p.buttons.starts_with("Pause timer"); })) << "buttons: " << p.buttons;

    // The task menu's last entry opens the category manager, once however often it is chosen.
    p.act(choose_task("__manage__"));
    EXPECT_TRUE(p.spin_until([&] { return p.app->shell().has_window("catmgr_a"); }));
    p.act(choose_task("__manage__"));
    // The condition is false throughout, so this turns the loop for a full second and gives a
    // second manager window time to appear before the count.
    p.spin_until([] { return false; }, std::chrono::seconds(1));
    int managers = 0;
    for (auto const& label : p.app->shell().window_labels())
        managers += label == "catmgr_a" ? 1 : 0;
    EXPECT_EQ(managers, 1);
    // The window can exist before its address is known, so an empty result means waiting on. The
    // address must name both the categories view and workspace "a".
    EXPECT_TRUE(p.spin_until([&] {
        auto url = p.app->shell().webview_url("catmgr_a");
        return url && url->find("view=categories&ws=a") != std::string::npos;
    }));
    p.screenshot("category-manager", std::chrono::seconds(3)); // the manager draws more slowly
}

TEST(TimerGtk, TheToolbarTimerStartsPausesAndResumesTheWorkspacesEntry)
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
    ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'Acme', 'about:blank')"));

    std::filesystem::path data_dir = ::testing::TempDir() + "timer-gtk-" + std::to_string(getpid());
    std::filesystem::create_directories(data_dir);
    // Lives outside the setup function, as the handlers and the posted drive use it by reference
    // after setup has returned.
    std::unique_ptr<App> app;
    Page page;
    int status = tovelin::testing::run_gtk("timer", [&](shell::Shell& s) -> shell::Expected<void> {
        // No hand-moved clock is passed, as this test checks states and labels and does not depend
        // on a given amount of time passing.
        app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        tabs::register_tab_commands(app->commands());
        windows::register_window_commands(app->commands());
        time::register_module(app->commands());
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        auto journal = time::timer::open_journal(*app, data_dir / "timer-journal.db", std::nullopt);
        // A journal that does not open ends setup with its error, before the manager that depends
        // on it is made.
        if (!journal)
            return std::unexpected(journal.error());
        app->states().manage(std::make_unique<time::timer::TimerManager>(std::move(journal->clock), std::move(journal->journal), sync::sync_kick(*app)), "TimerManager");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_window_layer(*app);
        page.app = app.get();
        s.set_command_handler([&](shell::Invocation&& call) { return commands::dispatch(*app, std::move(call)); });
        s.listen("probe-timer", [&](std::string const& payload, std::string const&) {
            // Text that does not parse gives a discarded value instead of an exception, and the
            // object check then skips it.
            auto json = Json::parse(payload, nullptr, false);
            if (json.is_object() && json["seq"].is_number_integer()) {
                // The labels are stored before the number that marks the probe as answered, so a
                // finished wait finds them up to date.
                page.buttons = json.value("buttons", "");
                page.clock = json.value("clock", "");
                page.answered = json["seq"].get<int>();
            }
        });
        // Runs after setup has returned. A failed ASSERT leaves only drive(), so the shutdown and
        // the exit code still follow.
        s.post_to_main([&] {
            drive(page);
            app->scheduler().shutdown();
            app->pool().shutdown();
            s.exit(::testing::Test::HasFailure() ? 1 : 0);
        });
        return {};
    }, data_dir);
    // Needed when the loop ended before the posted shutdown ran. Otherwise it repeats that
    // shutdown, and the check for null covers a setup that did not create the app.
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    EXPECT_EQ(status, 0);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
