/*
 * Each test starts a loopback server, seeds the tab rows and hands run_session a body that runs
 * inside the GTK main loop. The body sends commands through Session::call, which takes the path
 * toolbar pages use. It then pumps the loop until the database rows, the shell's views or the page
 * titles show the expected result. Session carries the state both sides share: the navigation hook
 * counts finished loads in it and the body reads them. PageProbe gets values out of a page through
 * an event, so its listen has to come before the first ask. The remaining helpers look at things
 * from outside the app: /proc for web processes, the GTK widget tree for views, and X test events
 * for a real mouse drag.
 */
#include "support/engine_hooks.h"
#include "support/gtk_probe.h"
#include "support/gtk_run.h"
#include "support/log_lines.h"

#include "core/app.h"
#include "core/clock.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_sleep.h"
#include "web/web_find.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"
#include "support/startup_objects.h"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// Torn-off windows and sleeping tabs on a real WebKitGTK: a page keeps its script state across a
// tear-out and a move back, the torn window's own bar finds and zooms in its tab and refuses
// dropped files, and a sleeping tab gives its web process back.
namespace {

using namespace tovelin;

// The web content processes that run for this process (children, or grandchildren under the
// sandbox launcher).
int web_processes()
{
    // The whole table is read before anything is counted, because walking up from a web process
    // needs the rows of its ancestors, and these can come later in the directory.
    std::map<int, std::pair<int, std::string>> table; // pid -> (parent, name)
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        // Only all-digit names are processes; entries such as "self" or "meminfo" are skipped,
        // which also keeps the stoi below from throwing on text.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then left out.
        if (!std::getline(stat, line))
            continue;
        // The name stands in parentheses and may itself hold spaces or parentheses, so it runs
        // from the first "(" to the last ")". For "12 (a) b) S 7" the name is "a) b" and the
        // parent is 7.
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        // Two characters on from the closing parenthesis skips it and the space after it, so
        // reading starts at the state letter.
        std::istringstream rest(line.substr(close + 2));
        rest >> state >> parent;
        table[std::stoi(name)] = { parent, line.substr(open + 1, close - open - 1) };
    }
    int self = getpid();
    int count = 0;
    for (auto const& [pid, row] : table) {
        // The kernel cuts process names to 15 characters, so the 16 of "WebKitWebProcess" lose
        // their last "s" here.
        if (!row.second.starts_with("WebKitWebProces"))
            continue;
        // Climbs from parent to parent until it meets this process. The climb ends at pid 1, and
        // after eight hops, so a table read while processes come and go cannot keep it running.
        for (int up = row.first, hops = 0; up > 1 && hops < 8; ++hops) {
            if (up == self) {
                ++count;
                break;
            }
            auto found = table.find(up);
            // The ancestor was not in the table, so the chain cannot be tied to this process and
            // the web process is not counted.
            if (found == table.end())
                break;
            up = found->second.first;
        }
    }
    return count;
}

// Owned by run_session's frame and passed to the body by reference. `app` is null until the setup
// callback has built the App, which happens before the body is queued.
struct Session {
    App* app { nullptr };
    ManualClock* clock { nullptr };
    // Reading a label that has not loaded yet inserts it with 0, so the tests can compare with > 0
    // without looking it up first.
    std::map<std::string, int> finished; // tab view label -> page loads finished

    // Runs the main loop from inside the body, so page events, command answers and timers go on
    // while a test waits. The condition is evaluated once more for the result, so it must give a
    // sound answer when asked repeatedly.
    bool spin_until(std::function<bool()> const& done, std::chrono::seconds limit = tovelin::testing::engine_deadline)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        // The iteration does not block; when it had nothing to dispatch, a pause of one
        // millisecond keeps the wait from taking a full core.
        while (!done() && std::chrono::steady_clock::now() < until)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
        return done();
    }

    // Sends a command as the main window's toolbar would and waits for its answer. Nothing comes
    // back on success and a message on failure, which is the form STEP tests for. The text of a
    // successful answer is dropped.
    std::optional<std::string> call(std::string const& command, nlohmann::json const& args)
    {
        std::optional<std::pair<bool, std::string>> answer;
        shell::Invocation invocation { command, args.dump(), "toolbar_a", [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); } };
        if (!commands::dispatch(*app, std::move(invocation)))
            return "unknown command: " + command;
        if (!spin_until([&] { return answer.has_value(); }))
            return "no answer: " + command;
        if (!answer->first)
            return command + ": " + answer->second;
        return std::nullopt;
    }

    // Reads one value as text. The two bracketed markers stand for a lock that could not be taken
    // and for a query that failed or found nothing, so a failed expectation prints which of these
    // happened.
    std::string text(std::string const& sql)
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        if (!guard)
            return "<poisoned>";
        auto value = (*guard)->query_text(sql);
        return value && *value ? **value : "<none>";
    }
    // The fallback text matches no window label, so a missing view shows up as a plain mismatch in
    // an EXPECT_EQ.
    std::string view_window(std::string const& label) { return app->shell().webview_window(label).value_or("<no view>"); }
    std::string title(std::string const& label) { return app->shell().webview_title(label).value_or(""); }
};

// Its `return` leaves the function or lambda it is written in, so it fits only where the return
// type is void. The steps after a failed command are then skipped, while run_session still shuts
// the app down.
#define STEP(expr)                        \
    do {                                  \
        if (auto failed = (expr)) {       \
            ADD_FAILURE() << *failed;     \
            return;                       \
        }                                 \
    } while (0)

// The web view widgets of every window whose address starts with `prefix`.
std::vector<GtkWidget*> views_showing(std::string const& prefix)
{
    std::vector<GtkWidget*> found;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        // The view is recognised by its GObject type name and read through properties, so no
        // WebKit header is needed.
        if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == "WebKitWebView") {
            gchar* uri = nullptr;
            // g_object_get hands back a copy of the string, which has to be freed; it is null
            // while the view has no address.
            g_object_get(widget, "uri", &uri, nullptr);
            if (uri && std::string_view(uri).starts_with(prefix))
                found.push_back(widget);
            g_free(uri);
            return;
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        // The list returns a new reference, which is dropped at once because GTK keeps its own on
        // a toplevel. The widgets returned are therefore borrowed and valid only while their
        // windows live.
        g_object_unref(window);
        walk(window);
    }
    return found;
}

double zoom_of(GtkWidget* view)
{
    double zoom = 0;
    g_object_get(view, "zoom-level", &zoom, nullptr);
    return zoom;
}

// Asks a page for the value of a script expression; the page answers with the "probe-torn" event.
struct PageProbe {
    // `asked` and `answered` pair each question with its answer: an answer that comes in after its
    // wait gave up carries a lower number and is not taken for the next one.
    App* app { nullptr };
    int asked { 0 };
    int answered { 0 };
    std::string value;

    // Must run before the first ask, or the answer has no receiver. The handler holds `this`, so
    // the probe has to stay at its address while answers can still arrive.
    void listen()
    {
        app->shell().listen("probe-torn", [this](std::string const& payload, std::string const&) {
            // Parsing without exceptions turns bad input into a value that is no object, and a
            // missing key reads as null. Either way the event is ignored and the wait goes on.
            auto json = nlohmann::json::parse(payload, nullptr, false);
            if (json.is_object() && json["seq"].is_number_integer() && json["value"].is_string()) {
                answered = json["seq"].get<int>();
                value = json["value"].get<std::string>();
            }
        });
    }

    // The expression is placed after `return` in a function and its result goes through String, so
    // a boolean arrives as "true" and a missing value as "undefined". An expression that throws
    // emits nothing and ends as "<no answer>" after five seconds.
    std::string ask(std::string const& view, std::string const& expression)
    {
        int seq = ++asked;
        (void)app->shell().evaluate_script(view, "window.__TOVELIN__.emit('probe-torn', {seq: " + std::to_string(seq) + ", value: String((function () { return "
                + expression + "; })())});");
        tovelin::testing::spin_until([&] { return answered >= seq; }, std::chrono::seconds(5));
        return answered == seq ? value : "<no answer>";
    }

    // Asks until the answer is `expected`, up to the engine deadline; answers the last answer.
    std::string until(std::string const& view, std::string const& expression, std::string const& expected)
    {
        std::string last;
        auto limit = std::chrono::steady_clock::now() + tovelin::testing::engine_deadline;
        // The question comes before the deadline check, so it is put at least once and `last`
        // holds a real outcome even when time has run out.
        while ((last = ask(view, expression)) != expected && std::chrono::steady_clock::now() < limit)
            tovelin::testing::spin_for(std::chrono::milliseconds(100));
        return last;
    }
};

// Runs `body` inside a GTK run with workspace "a" (tabs from `tabs_sql`) and pages from `base`.
int run_session(std::string const& name, std::string const& base, std::string const& tabs_sql, ManualClock* clock,
    std::function<void(Session&)> body)
{
    // The tables are made and filled before GTK starts, so the app finds its workspace and tabs in
    // place. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    EXPECT_TRUE(connection);
    EXPECT_TRUE(init_all_tables(schema, *connection));
    EXPECT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'A', ?1)", base + "/one"));
    EXPECT_TRUE(connection->exec(tabs_sql));

    // The process id keeps runs that happen side by side out of each other's directory.
    std::filesystem::path data_dir = ::testing::TempDir() + name + "-" + std::to_string(getpid());
    // Declared outside the setup callback so that the App outlives it and can still be shut down
    // after the loop has ended.
    std::unique_ptr<App> app;
    Session session;
    session.clock = clock;
    // The idle callback gets a pointer to this object, which stays valid because run_gtk returns
    // only after the loop is done.
    std::function<void()> run_body = [&] { body(session); };
    int status = tovelin::testing::run_gtk(name, [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2, clock);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        tabs::register_tab_commands(app->commands());
        windows::register_window_commands(app->commands());
        // The connection moves into the app here, so from now on the database is reached through
        // DbState and its lock, as Session::text does.
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_window_layer(*app);
        // The toolbar pages call commands of their own.
        s.set_command_handler([&](shell::Invocation&& call) { return commands::dispatch(*app, std::move(call)); });
        session.app = app.get();
        tovelin::testing::EngineHooks hooks;
        hooks.on_navigation = [&](std::string const& label, shell::NavEvent const& event) {
            // The app handles the event before the load is counted, so a test that sees the count
            // go up knows the app's own handler has already run.
            windows::on_tab_navigation(*app, label, event);
            if (event.kind == shell::NavEventKind::Finished)
                ++session.finished[label];
        };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        // The body is queued, not called, because it needs the main loop running and this setup
        // finished. A GLib callback takes a single pointer, so session and body travel in a heap
        // pair that the callback deletes.
        g_idle_add_once([](gpointer data) {
            auto* pair = static_cast<std::pair<Session*, std::function<void()>*>*>(data);
            (*pair->second)();
            auto* running = pair->first;
            delete pair;
            // Background work is stopped before the loop is told to leave. The exit code is 0 even
            // when expectations failed in the body, since gtest has recorded those itself.
            running->app->scheduler().shutdown();
            running->app->pool().shutdown();
            running->app->shell().exit(0);
        }, new std::pair<Session*, std::function<void()>*>(&session, &run_body));
        return {};
    }, data_dir);
    // Covers a run that ended before the queued body got to its own shutdown; after a normal run
    // these are repeat calls.
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    // With an error code the removal does not throw, so a leftover directory cannot hide the
    // status.
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
    return status;
}

void serve_pages(tovelin::testing::LoopbackServer& loopback)
{
    for (auto const* path : { "/one", "/two" }) {
        // The path is captured by value, since the loop variable is gone when a request comes in.
        // Adding 1 to it drops the slash, so "/one" gets the title "one".
        loopback.server.Get(path, [path](httplib::Request const&, httplib::Response& response) {
            response.set_content(std::string("<!DOCTYPE html><title>") + (path + 1) + "</title><p>page</p>", "text/html");
        });
    }
    // Starting comes last, once the routes are registered. The callers ask for the base address
    // only after this.
    loopback.start();
}

// The proof is a script variable set before the tear-out and read after the move back: a reload
// would lose it, and the load count would rise to 2.
TEST(TornGtk, ATornOutTabKeepsItsPageStateWhenMovedBack)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    tovelin::testing::LoopbackServer loopback;
    serve_pages(loopback);
    auto base = loopback.url("");
    int status = run_session("torn-gtk", base,
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('a_view', 'a', 'a', '" + base + "/one', 0, 1),"
        " ('b_view', 'a', 'a', '" + base + "/two', 1, 0)",
        nullptr, [&](Session& s) {
            auto& shell = s.app->shell();
            STEP(s.call("open_workspace", { { "id", "a" } }));
            ASSERT_TRUE(s.spin_until([&] { return s.finished["tabwv_a_view"] > 0; }));
            // JavaScript adds from left to right, so 'kept-' + 41 + 1 becomes the text "kept-411"
            // and not "kept-42". The check further down expects exactly that.
            ASSERT_EQ(shell.evaluate_script("tabwv_a_view", "window.__probe = 'kept-' + 41 + 1;"), shell::Expected<void> {});

            STEP(s.call("tear_out_tab", { { "workspaceId", "a" }, { "tabId", "a_view" } }));
            auto label = s.text("SELECT window_id FROM tabs WHERE id = 'a_view'");
            ASSERT_TRUE(label.starts_with("torn_")) << label;
            EXPECT_EQ(s.view_window("tabwv_a_view"), label);
            EXPECT_TRUE(shell.has_window(label) && shell.is_window_visible(label));
            EXPECT_TRUE(shell.has_webview("torntoolbar_" + label));
            // The main window went on to show its other tab.
            EXPECT_EQ(s.text("SELECT id FROM tabs WHERE window_id = 'a' AND is_active = 1"), "b_view");

            STEP(s.call("move_tab", { { "workspaceId", "a" }, { "tabId", "a_view" }, { "fromWindow", label } }));
            EXPECT_EQ(s.view_window("tabwv_a_view"), "ws_a");
            // The window goes away some time after the command has answered, so this is waited for
            // and not read once.
            EXPECT_TRUE(s.spin_until([&] { return !shell.has_window(label); })) << "the emptied torn window closes";
            EXPECT_EQ(s.text("SELECT COUNT(*) FROM torn_windows"), "0");
            // Each item is the id, "@", the position and the active flag run together: "a_view@21"
            // is position 2 and active, "b_view@10" is position 1 and not active. The tab has come
            // back at the end of the strip and is selected.
            EXPECT_EQ(s.text("SELECT group_concat(t) FROM (SELECT id || '@' || position || is_active AS t FROM tabs ORDER BY id)"), "a_view@21,b_view@10");

            // Running a script returns no value, so the page puts its variable in the title, where
            // the shell can read it.
            ASSERT_EQ(shell.evaluate_script("tabwv_a_view", "document.title = 'probe:' + window.__probe;"), shell::Expected<void> {});
            EXPECT_TRUE(s.spin_until([&] { return s.title("tabwv_a_view") == "probe:kept-411"; })) << s.title("tabwv_a_view");
            EXPECT_EQ(s.finished["tabwv_a_view"], 1) << "moved, never reloaded";
        });
    EXPECT_EQ(status, 0);
}

// Web processes are counted before the sleep, after it and after waking, and compared with each
// other because the toolbar views have processes too.
TEST(TornGtk, ASleepingTabGivesItsWebProcessBackAndGetsOneOnWaking)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    tovelin::testing::LoopbackServer loopback;
    serve_pages(loopback);
    auto base = loopback.url("");
    ManualClock clock;
    int status = run_session("sleep-gtk", base,
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('a_view', 'a', 'a', '" + base + "/one', 0, 1),"
        " ('h_view', 'a', 'a', '" + base + "/two', 1, 0)",
        &clock, [&](Session& s) {
            auto& shell = s.app->shell();
            STEP(s.call("open_workspace", { { "id", "a" } }));
            // Showing the second tab makes sure both pages have loaded; the later switch back
            // leaves it in the background, where the sweep can take it.
            STEP(s.call("switch_tab", { { "workspaceId", "a" }, { "tabId", "h_view" } }));
            ASSERT_TRUE(s.spin_until([&] { return s.finished["tabwv_h_view"] > 0 && s.finished["tabwv_a_view"] > 0; }));
            STEP(s.call("switch_tab", { { "workspaceId", "a" }, { "tabId", "a_view" } }));
            // The chrome views run pages too: count what the two tabs add to them.
            int awake = 0;
            // Waits until two counts in a row agree, so that a process still starting up does not
            // set the baseline. The result is not checked here; the assertion below covers a wait
            // that ran out.
            s.spin_until([&] { return (awake = web_processes()) >= 2 && awake == web_processes(); });
            ASSERT_GE(awake, 2);

            // Half an hour passes on the manual clock at once, and the sweep is called directly
            // because the session runs without a timer.
            clock.advance(std::chrono::minutes(30));
            tabs::sweep_idle_tabs(*s.app);
            ASSERT_TRUE(s.spin_until([&] { return !shell.has_webview("tabwv_h_view"); }));
            // The process ends a little after its view is gone, so the count is polled. With 5
            // processes awake, 4 are expected here and 5 again after waking.
            EXPECT_TRUE(s.spin_until([&] { return web_processes() == awake - 1; })) << web_processes() << " web processes after the sleep, "
                                                                                      << awake << " before";

            STEP(s.call("switch_tab", { { "workspaceId", "a" }, { "tabId", "h_view" } }));
            // The first load already counted 1, so only a second finished load brings the count
            // above it.
            EXPECT_TRUE(s.spin_until([&] { return s.finished["tabwv_h_view"] > 1; })) << "the page loads again on waking";
            EXPECT_EQ(shell.webview_url("tabwv_h_view"), base + "/two");
            EXPECT_TRUE(s.spin_until([&] { return web_processes() == awake; })) << web_processes() << " web processes after waking, " << awake
                                                                                << " before the sleep";
        });
    EXPECT_EQ(status, 0);
}

// Two windows are open with one tab each, so every action from the torn bar is checked twice: it
// reaches the torn tab and leaves the main window's tab alone.
TEST(TornGtk, TheTornBarFindsAndZoomsInItsOwnTab)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    tovelin::testing::LoopbackServer loopback;
    serve_pages(loopback);
    auto base = loopback.url("");
    // Hyphenated ids, as real tab ids are: find takes the tab id back from its view label.
    int status = run_session("torn-find-gtk", base,
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('a-view', 'a', 'a', '" + base + "/one', 0, 1),"
        " ('b-view', 'a', 'a', '" + base + "/two', 1, 0)",
        nullptr, [&](Session& s) {
            // run_session does not register the find commands, so this has to happen before the
            // bar sends any.
            web::register_find_commands(s.app->commands());
            PageProbe probe { s.app };
            probe.listen();
            STEP(s.call("open_workspace", { { "id", "a" } }));
            // View labels carry the id with underscores, so tab "a-view" is watched as
            // "tabwv_a_view", while the rows and find records below use the hyphenated id.
            ASSERT_TRUE(s.spin_until([&] { return s.finished["tabwv_a_view"] > 0; }));
            STEP(s.call("tear_out_tab", { { "workspaceId", "a" }, { "tabId", "a-view" } }));
            auto label = s.text("SELECT window_id FROM tabs WHERE id = 'a-view'");
            ASSERT_TRUE(label.starts_with("torn_")) << label;
            // The main window now shows its other tab. That page must have loaded, or the lookup
            // by address further down would not find its view.
            ASSERT_TRUE(s.spin_until([&] { return s.finished["tabwv_b_view"] > 0; }));
            auto bar = "torntoolbar_" + label;
            // The bar's script defines this function, so its presence shows that the page is ready
            // to take shortcuts; before that the calls below would throw in the page.
            ASSERT_EQ(probe.until(bar, "typeof window.__tovelinShortcut", "function"), "function");

            // Ctrl+F routed to the torn window opens its find bar; typing searches its own tab.
            (void)s.app->shell().evaluate_script(bar, "window.__tovelinShortcut('find');");
            // The find bar is drawn some time after the shortcut, and the typing script needs the
            // field to exist.
            ASSERT_EQ(probe.until(bar, "!!document.querySelector('input[aria-label=\"Find in page\"]')", "true"), "true");
            (void)s.app->shell().evaluate_script(bar,
                "(function () { var f = document.querySelector('input[aria-label=\"Find in page\"]');"
                " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, 'page');"
                " f.dispatchEvent(new Event('input', {bubbles: true})); })();");
            EXPECT_TRUE(s.spin_until([&] {
                auto record = web::find_record(*s.app, "a-view");
                return record && record->term == "page";
            })) << "the torn window's tab is searched";
            EXPECT_FALSE(web::find_record(*s.app, "b-view")) << "the main window's tab is not";

            // Zoom in from the torn bar: its tab grows, the main window's stays, the bar shows it.
            auto torn_view = views_showing(base + "/one");
            auto main_view = views_showing(base + "/two");
            // Exactly one view per address makes index 0 below the right widget and rules out a
            // second copy of the page left by the tear-out.
            ASSERT_EQ(torn_view.size(), 1u);
            ASSERT_EQ(main_view.size(), 1u);
            (void)s.app->shell().evaluate_script(bar, "window.__tovelinShortcut('zoom-in');");
            // 1.1 has no exact binary form, so the level is compared within a tiny margin; the
            // untouched 1.0 is exact.
            EXPECT_TRUE(s.spin_until([&] { return std::abs(zoom_of(torn_view[0]) - 1.1) < 1e-9; })) << zoom_of(torn_view[0]);
            EXPECT_DOUBLE_EQ(zoom_of(main_view[0]), 1.0);
            // One line means that one shortcut caused one zoom step, and the group in it is the
            // torn window's label.
            EXPECT_EQ(tovelin::testing::log_lines("zoom-changed f=1.1 group=" + label).size(), 1u);
            // Until the element is drawn, the empty object stands in for it and the answer is
            // "undefined", so the probe asks again and no script error costs it a five-second
            // wait.
            EXPECT_EQ(probe.until(bar, "(document.querySelector('[data-zoom]') || {}).textContent", "110%"), "110%");
        });
    EXPECT_EQ(status, 0);
}

// libXtst is loaded at run time so the build needs no headers of it.
struct XTest {
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned, int, unsigned long);
    // Both stay null when the library or a symbol is missing, and the drag test then skips itself.
    Motion motion { nullptr };
    Button button { nullptr };
};

XTest xtest()
{
    XTest found;
    // The library is never closed, because the function pointers returned are only valid while it
    // is loaded.
    if (void* library = dlopen("libXtst.so.6", RTLD_NOW)) {
        found.motion = reinterpret_cast<XTest::Motion>(dlsym(library, "XTestFakeMotionEvent"));
        found.button = reinterpret_cast<XTest::Button>(dlsym(library, "XTestFakeButtonEvent"));
    }
    return found;
}

// The screen position of a point of a widget.
std::optional<std::pair<int, int>> on_screen(GtkWidget* widget, double x, double y)
{
    // The point goes through three systems: from the widget to its native window, from there to
    // the X surface, and from the surface to the root window. A widget that is not in a window has
    // no native and gives no position.
    auto* native = gtk_widget_get_native(widget);
    if (!native)
        return std::nullopt;
    graphene_point_t in_widget = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t in_native;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in_widget, &in_native))
        return std::nullopt;
    double dx = 0;
    double dy = 0;
    // The native's content need not start at the surface's corner, as with client-side shadows.
    // With an offset of (14, 12), the point (60, 65) in the window is (74, 77) on the surface.
    gtk_native_get_surface_transform(native, &dx, &dy);
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int sx = 0;
    int sy = 0;
    Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(gtk_native_get_surface(native)), DefaultRootWindow(display),
        static_cast<int>(in_native.x + dx), static_cast<int>(in_native.y + dy), &sx, &sy, &child);
    return std::make_pair(sx, sy);
}

// A real drag with the mouse, from one screen point to another, moving in small steps.
void drag(XTest const& fake, std::pair<int, int> from, std::pair<int, int> to)
{
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // Screen -1 means the one the pointer is on. The flush sends the event at once, and the spin
    // lets GTK and the pages react before the next one.
    auto move = [&](int x, int y) {
        fake.motion(display, -1, x, y, 0);
        XFlush(display);
        tovelin::testing::spin_for(std::chrono::milliseconds(40));
    };
    // The pointer has to be over the source before the button goes down, or the press would land
    // elsewhere.
    move(from.first, from.second);
    fake.button(display, 1, True, 0);
    XFlush(display);
    tovelin::testing::spin_for(std::chrono::milliseconds(100));
    // A drag starts only after the pointer has moved some way with the button held, and the target
    // needs motion events to answer. Multiplying before dividing makes the last step land exactly:
    // from 60 to 460 the first stop is 80 and the twentieth is 460.
    constexpr int STEPS = 20;
    for (int i = 1; i <= STEPS; ++i)
        move(from.first + (to.first - from.first) * i / STEPS, from.second + (to.second - from.second) * i / STEPS);
    // Resting on the target before the release gives it time to say whether it accepts the drop.
    tovelin::testing::spin_for(std::chrono::milliseconds(300));
    fake.button(display, 1, False, 0);
    XFlush(display);
    tovelin::testing::spin_for(std::chrono::milliseconds(300));
}

// Notes in the page's title what a drag does to it: "over" once something is dragged over it,
// "drop" when something is dropped on it. The page accepts any drop, so only the view can refuse
// one.
constexpr char const* DRAG_WATCH = "window.__drag = 'drag:'; document.title = window.__drag;"
                                   "document.addEventListener('dragover', function (e) { e.preventDefault();"
                                   " if (window.__drag.indexOf('over') < 0) document.title = (window.__drag += 'over'); }, true);"
                                   "document.addEventListener('drop', function (e) { e.preventDefault();"
                                   " document.title = (window.__drag += ' drop'); }, true);";

// The same file is dragged first onto the page and then onto the bar. The first drag shows that
// the source and the fake mouse work, so a missing drop in the second is the bar's refusal.
TEST(TornGtk, TheTornBarRefusesDroppedFilesThatItsPageBelowTakes)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    auto fake = xtest();
    if (!fake.motion || !fake.button)
        GTEST_SKIP() << "needs the X test extension";
    tovelin::testing::LoopbackServer loopback;
    serve_pages(loopback);
    auto base = loopback.url("");
    // Made outside the session because the drag source keeps a bare pointer to this path's text,
    // which must live until its window is destroyed.
    auto dragged_file = std::filesystem::path(::testing::TempDir()) / ("dragged-" + std::to_string(getpid()) + ".txt");
    std::ofstream(dragged_file) << "dragged";
    int status = run_session("torn-drop-gtk", base,
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('a_view', 'a', 'a', '" + base + "/one', 0, 1),"
        " ('b_view', 'a', 'a', '" + base + "/two', 1, 0)",
        nullptr, [&](Session& s) {
            // Skipping returns from this lambda only; the session still shuts down and its status
            // is still checked. The position helper relies on X calls, so another display kind
            // cannot be used.
            if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
                GTEST_SKIP() << "needs an X display";
            PageProbe probe { s.app };
            probe.listen();
            STEP(s.call("open_workspace", { { "id", "a" } }));
            ASSERT_TRUE(s.spin_until([&] { return s.finished["tabwv_a_view"] > 0; }));
            STEP(s.call("tear_out_tab", { { "workspaceId", "a" }, { "tabId", "a_view" } }));
            auto label = s.text("SELECT window_id FROM tabs WHERE id = 'a_view'");
            ASSERT_TRUE(label.starts_with("torn_")) << label;
            auto bar = "torntoolbar_" + label;
            ASSERT_EQ(probe.until(bar, "typeof window.__tovelinShortcut", "function"), "function");
            ASSERT_EQ(s.app->shell().evaluate_script(bar, DRAG_WATCH), shell::Expected<void> {});
            ASSERT_EQ(s.app->shell().evaluate_script("tabwv_a_view", DRAG_WATCH), shell::Expected<void> {});

            // A small window of the test's own offers the file to drag, left of the torn window.
            GtkWidget* source = gtk_window_new();
            gtk_window_set_title(GTK_WINDOW(source), "drag source");
            gtk_window_set_default_size(GTK_WINDOW(source), 120, 90);
            GtkWidget* handle = gtk_label_new("file");
            GtkDragSource* drag_source = gtk_drag_source_new();
            // GTK asks for the content at the start of each drag, so both drags get a provider of
            // their own, whose ownership passes to GTK. The lambda captures nothing, as a C
            // callback requires, and gets the path as user data.
            g_signal_connect(drag_source, "prepare", G_CALLBACK(+[](GtkDragSource*, double, double, gpointer path) -> GdkContentProvider* {
                GFile* file = g_file_new_for_path(static_cast<char const*>(path));
                GValue value = G_VALUE_INIT;
                g_value_init(&value, GDK_TYPE_FILE_LIST);
                // The value takes over the file list, and the list holds its own reference to the
                // file. Unsetting the value and dropping `file` below therefore frees just what
                // this callback owns.
                g_value_take_boxed(&value, gdk_file_list_new_from_array(&file, 1));
                GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
                g_value_unset(&value);
                g_object_unref(file);
                return provider;
            }), const_cast<char*>(dragged_file.c_str()));
            // The widget takes ownership of the controller, so there is no unref for it here.
            gtk_widget_add_controller(handle, GTK_EVENT_CONTROLLER(drag_source));
            gtk_window_set_child(GTK_WINDOW(source), handle);
            gtk_window_present(GTK_WINDOW(source));
            // Without a size the centre of the label would be computed as its corner, and an
            // unmapped window cannot be pressed.
            ASSERT_TRUE(s.spin_until([&] { return gtk_widget_get_mapped(handle) && gtk_widget_get_width(handle) > 0; }));
            tovelin::testing::spin_for(std::chrono::milliseconds(300));

            auto bars = views_showing("tovelin-app:");
            auto pages = views_showing(base + "/one");
            ASSERT_EQ(pages.size(), 1u);
            GtkWidget* torn_bar = nullptr;
            for (auto* view : bars) {
                // The main window's toolbar has the same kind of address, so the torn one is
                // picked by sharing its native window with the torn page.
                if (gtk_widget_get_native(view) == gtk_widget_get_native(pages[0]))
                    torn_bar = view;
            }
            ASSERT_NE(torn_bar, nullptr);
            auto from = on_screen(handle, gtk_widget_get_width(handle) / 2.0, gtk_widget_get_height(handle) / 2.0);
            // A fixed 20 pixels from the bar's top edge, while the other two points are the
            // centres of their widgets.
            auto onto_bar = on_screen(torn_bar, gtk_widget_get_width(torn_bar) / 2.0, 20);
            auto onto_page = on_screen(pages[0], gtk_widget_get_width(pages[0]) / 2.0, gtk_widget_get_height(pages[0]) / 2.0);
            ASSERT_TRUE(from && onto_bar && onto_page);

            // Both titles at "drag:" show that the watch scripts have run; a drag started earlier
            // could go unnoticed.
            ASSERT_TRUE(s.spin_until([&] { return s.title(bar) == "drag:" && s.title("tabwv_a_view") == "drag:"; }));
            drag(fake, *from, *onto_page);
            EXPECT_TRUE(s.spin_until([&] { return s.title("tabwv_a_view") == "drag:over drop"; })) << "the page below takes the file: "
                                                                                                  << s.title("tabwv_a_view");
            drag(fake, *from, *onto_bar);
            // "over" without "drop" has two halves: the file did reach the bar, and the bar's page
            // was not given it. Without the first half, a drag that missed would look like a
            // refusal.
            EXPECT_TRUE(s.spin_until([&] { return s.title(bar) == "drag:over"; })) << "the file reached the bar: " << s.title(bar);
            // A drop could still arrive late, so the title is read again after half a second.
            tovelin::testing::spin_for(std::chrono::milliseconds(500));
            EXPECT_EQ(s.title(bar), "drag:over") << "the bar never takes it";
            // A web view that takes a file may navigate to it, so the bar must still be at its own
            // address.
            EXPECT_TRUE(s.app->shell().webview_url(bar).value_or("").starts_with("tovelin-app:")) << "the bar stays";
            gtk_window_destroy(GTK_WINDOW(source));
        });
    // Removed only after the run has ended, when no drag can ask for the file any more.
    std::error_code ec;
    std::filesystem::remove(dragged_file, ec);
    EXPECT_EQ(status, 0);
}

} // namespace
