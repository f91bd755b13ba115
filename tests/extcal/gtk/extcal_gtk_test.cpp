/*
 * Drives the Home page in a live GTK window with injected scripts and X pointer clicks, then
 * compares what the page shows with what the database holds. The test seeds an in-memory database,
 * hands it to an App built inside the GTK run, and starts the checks from an idle callback on the
 * main loop. Questions go to the page as scripts; answers return as "debug_note" commands, which
 * the command handler stores in the notes that the asking side scans. The same handler passes the
 * other commands on to the normal dispatcher.
 */
#include "support/gtk_probe.h"
#include "support/gtk_run.h"
#include "support/web_subsystem.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "extcal/extcal.h"
#include "updater/updater.h"
#include "startup/startup.h"
#include "sync/sync_session.h"
#include "windows/windows_page_events.h"
#include "workspaces/workspace_store_services.h"

// The X headers come after ours: they define None and the like as macros.
#include "support/real_click.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/workspaces_object.h"
#include "support/startup_objects.h"
#include "support/build_paths.h"
#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The Home window of a signed-in user whose workspace has a connected Google Calendar link (its
// settings rows written in the account database): the workspace's edit dialog shows the Calendar
// group, real clicks change the write-back choice and the export switch, and "Save changes"
// stores both, as "extcal_status" then answers.
namespace {

using namespace tovelin;
using nlohmann::json;
using namespace std::chrono_literals;

// The workspace row, the preferences row, the settings keys and the card selector all use this one
// id; a mismatch would leave the page without the link's settings.
constexpr char const* WORKSPACE = "3f2b8e1a-5c4d-4e6f-8a9b-0c1d2e3f4a5b";

// The running home window: its page is asked through "debug_note" lines, which the command
// handler keeps.
class HomeWindow {
public:
    // Null until the GTK run calls its setup callback, because the App needs the shell that
    // callback receives.
    std::unique_ptr<App> app;
    // Grows for the whole run and is never cleared, so an answer is found by its number, not by
    // its position.
    std::vector<std::string> notes;
    // The commands the page called, in order.
    std::vector<std::string> calls;

    // Runs `expression` in the page once `ready` holds there and answers its value; none when no
    // answer came within the time.
    std::optional<json> ask(std::string const& ready, std::string const& expression, std::chrono::milliseconds limit = 60s)
    {
        // JSON.stringify keeps the order of the keys, so the answer to question 1 starts with
        // {"asked":1 and can be recognised by prefix. The counter goes up here, before the script
        // below reads it.
        auto tag = "{\"asked\":" + std::to_string(++m_asked);
        // The page polls every 50 ms, so 60 s gives 1200 polls. After that the expression is
        // evaluated even though `ready` never held, so it should cope with a missing element. If
        // either script throws, no note is sent and the wait below runs out.
        auto polls = std::to_string(limit.count() / 50);
        (void)app->shell().evaluate_script("main",
            "(function poll(n){ if ((" + ready + ") || n > " + polls + ") { window.__TOVELIN__.invoke('debug_note', {line: JSON.stringify({asked: "
                + std::to_string(m_asked) + ", value: (" + expression + ")})}); } else { setTimeout(function(){ poll(n + 1); }, 50); } })(0);");
        std::optional<json> found;
        (void)tovelin::testing::spin_until([&] {
            // The character after the tag has to be checked: {"asked":1 is also a prefix of
            // {"asked":12. A comma means a value follows; a closing brace means the value was
            // undefined and JSON.stringify dropped it, which becomes a JSON null below.
            for (auto const& line : notes)
                if (line.starts_with(tag) && line.size() > tag.size() && (line[tag.size()] == ',' || line[tag.size()] == '}')) {
                    auto answer = json::parse(line, nullptr, false);
                    found = answer.is_object() && answer.contains("value") ? answer["value"] : json();
                }
            // The wait lasts 5 s longer than the page's own polling, leaving time for an answer
            // evaluated at the last poll to come back.
            return found.has_value();
        }, limit + 5s);
        return found;
    }
    std::string text(std::string const& ready, std::string const& expression)
    {
        // A missing or non-string answer turns into a marker text, so a comparison fails with
        // something readable instead of throwing.
        auto answer = ask(ready, expression);
        return answer && answer->is_string() ? answer->get<std::string>() : "<no answer>";
    }
    // Clicks the element the script expression `element` finds, at its centre, once it is there.
    bool click(std::string const& element)
    {
        // The first question waits for the element and scrolls it to the middle of the view; its
        // coordinates are only checked for being there, not clicked.
        auto where = ask("!!(" + element + ")",
            "(function(){ var e = (" + element + "); if (!e) return null; e.scrollIntoView({block: 'center'}); var r = e.getBoundingClientRect(); "
            "return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        if (!where || !where->is_array())
            return false;
        // Let the scroll settle before the pointer goes there.
        tovelin::testing::spin_for(200ms);
        // Measured again because the scroll may have moved the element since the first answer. If
        // it has vanished meanwhile, the script throws, no answer comes, and the click reports
        // false after the full wait.
        auto again = ask("true", "(function(){ var r = (" + element + ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        if (!again || !again->is_array())
            return false;
        return tovelin::testing::real_click("", (*again)[0].get<double>(), (*again)[1].get<double>());
    }
    std::string setting(std::string const& name)
    {
        // Read straight from the database, not through the page. The marker tells a row that was
        // never written from one holding a value.
        return tovelin::testing::db_text(*app, "SELECT value FROM app_settings WHERE key = 'extcal." + std::string(WORKSPACE) + "." + name + "'", "<absent>");
    }

private:
    int m_asked { 0 };
};

std::string by_text(std::string const& selector, std::string const& text)
{
    // Yields a script expression, not an element, so each use searches the page afresh and
    // survives a redraw. The trimmed text must match exactly and the first match wins; dump()
    // supplies the quotes and escapes for the script strings.
    return "Array.from(document.querySelectorAll(" + json(selector).dump() + ")).find(function(e){ return e.textContent.trim() === " + json(text).dump() + "; })";
}

void shot(std::string const& name)
{
    std::filesystem::path folder = tovelin::testing::built_path(TOVELIN_EXTCAL_SHOTS);
    std::filesystem::create_directories(folder);
    // Captures the whole X display. The exit status is ignored, so a machine without the `import`
    // tool still passes the test.
    auto command = "import -window root '" + (folder / (name + ".png")).string() + "' 2>/dev/null";
    (void)std::system(command.c_str());
}

void exercise(HomeWindow& home)
{
    // The page is up once it has asked who is signed in; a script sent before that would be lost.
    ASSERT_TRUE(tovelin::testing::spin_until([&] { return std::find(home.calls.begin(), home.calls.end(), "sync_session") != home.calls.end(); }))
        << "the home page never loaded";
    std::string const card = "document.querySelector(\"[data-workspace-id='" + std::string(WORKSPACE) + "']\")";
    // If the card is absent, the first 400 characters of the page's text come back instead and
    // show up in the failure message.
    ASSERT_EQ(home.text("!!" + card, card + " ? 'card' : document.body.innerText.slice(0, 400)"), "card")
        << "Home did not show the workspace; the page called: " << fmt::format("{}", fmt::join(home.calls, " "));
    ASSERT_TRUE(home.click(by_text("[data-workspace-id='" + std::string(WORKSPACE) + "'] button", "Workspace settings")));

    std::string const group = "document.querySelector('[role=dialog] [data-testid=calendar-group]')";
    // Runs of whitespace are folded to one space, so line breaks in the layout can't split the
    // expected phrases.
    auto shown = home.text("!!" + group, group + " ? " + group + ".innerText.replace(/\\s+/g, ' ') : 'no group'");
    for (auto const* expected : { "Calendar", "When you change an entry that came from Google Calendar", "Ask each time",
             "Update Google Calendar for everyone", "Keep changes in Tovelin", "Add entries made in Tovelin to Google Calendar",
             "Off: Tovelin only reads your Google Calendar." })
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << " in " << shown;
    EXPECT_EQ(home.text("true", "document.querySelector('[role=dialog] input[value=ask]').checked ? 'ask' : 'other'"), "ask");
    shot("extcal-01-calendar-group");

    ASSERT_TRUE(home.click(by_text("[role=dialog] [data-testid=calendar-group] label", "Keep changes in Tovelin")));
    // Waits for the radio button to report the new state, since the page may redraw some time
    // after the click.
    EXPECT_EQ(home.text("document.querySelector('[role=dialog] input[value=never]').checked", "document.querySelector('[role=dialog] input[value=never]').checked ? 'never' : 'unchanged'"),
        "never");
    ASSERT_TRUE(home.click("document.querySelector('[role=dialog] [role=switch]')"));
    EXPECT_EQ(home.text("document.querySelector('[role=dialog] [role=switch]').getAttribute('aria-checked') === 'false'",
                  "document.querySelector('[role=dialog] [role=switch]').getAttribute('aria-checked')"),
        "false");
    // Nothing is stored before the dialog is saved.
    EXPECT_EQ(home.setting("writeback"), "ask");
    // No export_local row is seeded, so it must still be missing here; saving creates it with "0".
    EXPECT_EQ(home.setting("export_local"), "<absent>");
    shot("extcal-02-changed");

    ASSERT_TRUE(home.click(by_text("[role=dialog] button", "Save changes")));
    // Saving finishes some time after the click, so both rows are polled until they hold the new
    // values together.
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return home.setting("writeback") == "never" && home.setting("export_local") == "0"; }, 60s))
        << home.setting("writeback") << " " << home.setting("export_local");
    EXPECT_EQ(home.text("!document.querySelector('[role=dialog]')", "document.querySelector('[role=dialog]') ? 'open' : 'closed'"), "closed");
    auto status = tovelin::testing::call_command(*home.app, "main", "extcal_status", { { "workspaceId", WORKSPACE } });
    ASSERT_TRUE(status && status->ok);
    auto answer = json::parse(status->text);
    EXPECT_EQ(answer["writeback"], "never");
    EXPECT_EQ(answer["exportLocal"], false);
    EXPECT_EQ(answer["provider"], "google");
}

TEST(ExtcalGtk, EditDialogCalendarGroupStoresTheChangedChoices)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    Schema schema;
    startup::add_all_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));
    ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name) VALUES (?1, 'Acme')", WORKSPACE));
    // The Default Workspace is chosen and the earlier cloud's offer answered, so Home opens at once.
    ASSERT_TRUE(connection->execute("INSERT INTO account_prefs (key, value) VALUES ('org_workspace_id', ?1), ('mig_choice', 'skip')", WORKSPACE));
    // Only the settings the dialog needs are seeded, without any token.
    for (auto const& [name, value] : std::vector<std::pair<std::string, std::string>> {
             { "provider", "google" }, { "status", "connected" }, { "calendar_id", "primary" }, { "calendar_name", "Work" }, { "writeback", "ask" } })
        ASSERT_TRUE(connection->execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2)", "extcal." + std::string(WORKSPACE) + "." + name, value));

    // The Edit dialog's group only reads and stores the link; no sign-in opens a window here.
    struct NoConnectionWindow final : extcal::ConnectionWindow {
        Result<void> open(std::string, std::string, std::string) override { return fail("no connection window in this test"); }
        void close_all() override { }
    } no_window;
    // The home page asks for a staged update; nothing is armed for a restart here.
    struct NoSentinels final : updater::ProfileSentinels {
        void clear_all(App&) override { }
    } no_sentinels;
    // Declared after the two stubs, so it is destroyed before them, along with the App whose
    // states were given those stubs.
    HomeWindow home;
    std::filesystem::path data_dir = ::testing::TempDir() + "extcal-gtk-" + std::to_string(getpid());
    int status = tovelin::testing::run_gtk("extcal", [&](shell::Shell& s) -> shell::Expected<void> {
        home.app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*home.app);
        home.app->schema() = schema;
        startup::register_all(*home.app);
        // The connection itself is moved in, because an in-memory database lives only as long as
        // its connection; a new one would lack the rows seeded above.
        home.app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*home.app);
        tovelin::testing::add_tabs_and_workspaces(*home.app);
        home.app->states().manage(std::make_unique<sync::SyncSession>(sync::SessionData { "token", "acct-1", "ada@example.com" }), "SyncSession");
        tovelin::testing::make_web(*home.app, windows::tab_page_events(), tovelin::testing::no_timer());
        home.app->states().manage(std::make_unique<extcal::ExtCal>(*home.app, no_window), "ExtCal");
        home.app->states().manage(std::make_unique<updater::Updates>(no_sentinels), "Updates");
        s.set_command_handler([&home](shell::Invocation&& invocation) {
            // Recorded before dispatch, which moves the invocation away. The checks rely on this
            // list to learn that the page has loaded.
            home.calls.push_back(invocation.command);
            if (invocation.command == "debug_note") {
                auto args = json::parse(invocation.args_json, nullptr, false);
                // Malformed arguments are kept as an empty line, which can't match an answer's
                // tag.
                home.notes.push_back(args.is_object() && args["line"].is_string() ? args["line"].get<std::string>() : "");
                invocation.respond(true, "null");
                return true;
            }
            return commands::dispatch(*home.app, std::move(invocation));
        });
        // Runs once the main loop is turning, after this setup has returned. GLib takes a plain
        // function pointer, so the lambda captures nothing and gets the window as data. A failed
        // ASSERT only leaves exercise(), so the shutdown and exit below still happen and the loop
        // ends.
        g_idle_add_once([](gpointer data) {
            auto* window = static_cast<HomeWindow*>(data);
            exercise(*window);
            window->app->scheduler().shutdown();
            window->app->pool().shutdown();
            window->app->shell().exit(0);
        }, &home);
        return {};
    }, data_dir);
    // Covers a run that ended before the idle callback reached its shutdown calls; the App is null
    // if setup never created it.
    if (home.app) {
        home.app->scheduler().shutdown();
        home.app->pool().shutdown();
    }
    EXPECT_EQ(status, 0);
}

} // namespace
