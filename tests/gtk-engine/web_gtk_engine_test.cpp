/*
 * Drives the shell on a real WebKitGTK and checks what comes back: page messages, titles,
 * navigation, downloads, dialogs, memory handed back and the order of events at shutdown. A test
 * gives run_gtk a setup callback that attaches its hooks and, where it needs a page, creates a
 * window and a view in it. From there one report triggers the next step, until a hook, a timer or
 * a posted task calls exit(0). Results gather in locals captured by reference and are compared
 * after the loop has ended. Hooks and page scripts are attached before the view is created,
 * because creating it already starts the first load.
 */
#include "support/engine_hooks.h"
#include "support/gtk_run.h"
#include "support/loopback_socket.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "tabs/tabs_records.h"
#include "web/page_scripts.h"
#include "web/web_bridge.h"
#include "web/web_crash.h"
#include "web/web_engine.h"
#include "web/web_navigation.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/web_subsystem.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A tab view on a real WebKitGTK loads a page from a loopback server: the page scripts run in
// the isolated world and report the title to the tab row, while the page's own scripts cannot
// post anything to the handler.
namespace {

using namespace tovelin;

// Before it names itself, the page tries to post as the injected scripts do, from its own world.
constexpr char const* PAGE = R"HTML(<!DOCTYPE html><html><head><title></title></head><body><p>page</p><script>
var forged = [JSON.stringify({url: location.href, title: 'Forged'}), JSON.stringify({t: 'crashrepair'}),
  JSON.stringify({t: 'ctx', action: 'bookmark', url: location.href, title: 'Forged'})];
var reached = 0;
forged.forEach(function (m) {
  try { window.webkit.messageHandlers.tovelin.postMessage(m); reached++; } catch (e) {}
  try { window.webkit.messageHandlers.tovelin.postMessage('M' + m); reached++; } catch (e) {}
});
document.title = 'Hello Tovelin ' + reached;
</script></body></html>)HTML";

// What the hooks of the first test gather while the loop runs. The title is the one read back from
// the tab's row, not the one in a message, and error_title comes from the engine's title signal.
struct Seen {
    std::vector<shell::PageMessage> messages;
    std::string title;
    std::vector<std::string> log;
    std::vector<shell::NavEvent> navigation;
    std::string download_url;
    std::string download_name;
    std::string error_title;
};

// One run goes through three loads in a chain: the page, whose title must reach the row; then the
// attachment, which must turn into a download request; then a refused address, whose error page
// ends the run. A link that fails to fire leaves the later ones untried, so the messages and the
// log are printed when the status is not 0.
TEST(WebGtkEngine, TabViewReportsTitlesAttachmentsAndFailuresWhileForgedPostsChangeNothing)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    auto& server = loopback.server;
    server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(PAGE, "text/html"); });
    server.Get("/att", [](httplib::Request const&, httplib::Response& response) {
        // The leading blanks, the capital letter and the name without quotes are deliberate
        // variations: the response still has to count as an attachment named x.pdf.
        response.set_header("Content-Disposition", "  Attachment; filename=x.pdf");
        response.set_content("%PDF-1.4\n%%EOF\n", "application/pdf");
    });
    loopback.start();
    // The address ends in a slash, so url + "att" below is the attachment's address.
    std::string url = loopback.url("/");
    // The socket holds its port for the whole test, so no other program can start listening there
    // and answer the load.
    tovelin::testing::LoopbackSocket refusing; // bound, never listening: loads of it fail
    std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";

    Schema schema;
    schema.add_step(SchemaSlot::Tabs, tabs::init_tabs_table);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, search_engine TEXT);"));
    ASSERT_TRUE(init_all_tables(schema, *connection));
    // The row starts with an empty title, so a title found in it later was written during the run.
    ASSERT_TRUE(connection->execute("INSERT INTO tabs (id, workspace_id, window_id, url, title, position) VALUES ('t1', 'w1', 'w1', ?1, '', 0)", url));

    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-engine-" + std::to_string(getpid());
    // The App is created in the setup callback, where the shell first exists, but it is owned out
    // here and so outlives the shell.
    std::unique_ptr<App> app;
    Seen seen;
    int status = tovelin::testing::run_gtk("engine", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 1);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        // The connection moves into the App's state here; from now on the database is reached
        // through DbState and its lock.
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        tovelin::testing::make_web(*app, tovelin::testing::no_window_layer(), tovelin::testing::no_timer());
        tovelin::testing::EngineHooks hooks;
        // Only page messages carry the title here: the engine's own title signal is not used.
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            // Recorded before the tab is looked up, so a message from a view that belongs to no
            // tab still shows in the failure output.
            seen.messages.push_back(message);
            auto tab = web::tab_of_webview(*app, message.label);
            if (!tab)
                return;
            // The hook stands in for the program's own wiring: it passes the message on with the
            // tab's ids and the kind of frame it came from.
            web::on_page_message(*app, tab->workspace_id, tab->tab_id, message.body, message.popup,
                message.main_frame ? web::Frame::Main : web::Frame::Sub);
            auto guard = app->state<DbState>().db.lock_or_error();
            // Reading the row rather than the message shows that the title went through the
            // handler into the database.
            auto title = (*guard)->query_text("SELECT title FROM tabs WHERE id = 't1'");
            // The check for an empty seen.title makes this step run once; a later message that
            // finds the same title in the row does not start the attachment again.
            if (title && *title && (*title)->starts_with("Hello Tovelin") && seen.title.empty()) {
                seen.title = **title;
                // Next: an attachment the engine could show is downloaded instead.
                (void)s.navigate(tabs::tab_label("t1"), url + "att");
            }
        };
        hooks.on_log = [&](std::string const& line) { seen.log.push_back(line); };
        // The request itself is what this test looks at. It answers without a path, and no file is
        // expected afterwards.
        hooks.on_download_requested = [&](shell::DownloadStart const& start, shell::DownloadAnswer answer) {
            seen.download_url = start.url;
            seen.download_name = start.suggested_name;
            // Next: a load that fails gets the error page.
            s.post_to_main([&s, refused] { (void)s.navigate(tabs::tab_label("t1"), refused); });
            answer(std::nullopt);
        };
        // The program's own error page is used here, because its title is what the next hook waits
        // for.
        hooks.on_error_page = [](std::string const&, shell::LoadFailure const& failure) { return web::navigation::error_page(failure); };
        hooks.on_navigation = [&](std::string const&, shell::NavEvent const& event) { seen.navigation.push_back(event); };
        hooks.on_title_changed = [&](std::string const&, std::string const& title) {
            // Titles of the earlier loads pass through this hook too; the phrase picks out the
            // error page, the last link of the chain.
            if (title.find("can't be reached") != std::string::npos) {
                seen.error_title = title;
                s.exit(0);
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        auto label = tabs::tab_label("t1");
        // The view's label has to be tied to its tab before the view exists, or tab_of_webview
        // would find nothing for its first messages.
        web::register_tab_webview(*app, label, "t1", "w1");
        if (auto made = s.create_webview({ .label = label, .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } }); !made)
            return made;
        return {};
    }, data_dir, [&] { if (app) app->scheduler().shutdown(); });
    // The scheduler was stopped before teardown, while the shell was still there; the pool is
    // stopped after the run, when the shell's loop is over.
    if (app)
        app->pool().shutdown();

    std::string bodies;
    for (auto const& message : seen.messages)
        bodies += (message.main_frame ? "main: " : "sub: ") + message.body + "\n";
    std::string log;
    for (auto const& line : seen.log)
        log += line + "\n";
    // Navigation events are added to the log text as "nav <kind> <url> <code>", with the kind as
    // its number in the enum.
    for (auto const& event : seen.navigation)
        log += "nav " + std::to_string(static_cast<int>(event.kind)) + " " + event.url + " " + std::to_string(event.code) + "\n";
    ASSERT_EQ(status, 0) << "the run did not reach its end; messages:\n" << bodies << "log:\n" << log;
    // The page counts the posts that went through: three forged messages, each tried plain and
    // with an M in front. Had one of the six been accepted, the title would end in 1 instead of 0.
    EXPECT_EQ(seen.title, "Hello Tovelin 0") << "the page's own scripts reached the handler";
    // The count in the title is the page's own word; this looks at the receiving side as well.
    for (auto const& message : seen.messages) {
        EXPECT_EQ(message.body.find("Forged"), std::string::npos) << message.body;
        EXPECT_EQ(message.body.find("crashrepair"), std::string::npos) << message.body;
    }
    bool title_from_main = false;
    // One message with the title from the main frame is enough. The title alone would not show
    // that frames are told apart.
    for (auto const& message : seen.messages)
        title_from_main = title_from_main || (message.main_frame && message.body.find("Hello Tovelin") != std::string::npos);
    EXPECT_TRUE(title_from_main) << "the isolated world marks the main frame:\n" << bodies;
    // A forged crash repair that got as far as being acted on would have left this line in the
    // debug log.
    EXPECT_EQ(debug::debug_dump().find("crash repair requested"), std::string::npos);

    // The whole line is compared: the engine could have shown this type itself (showable=true),
    // and it was downloaded because of the header.
    EXPECT_NE(std::find(seen.log.begin(), seen.log.end(), "response is an attachment (showable=true, main=true) - downloading " + url + "att"),
        seen.log.end()) << log;
    EXPECT_EQ(seen.download_url, url + "att");
    EXPECT_EQ(seen.download_name, "x.pdf");
    EXPECT_EQ(seen.error_title, refused.substr(7, refused.size() - 8) + " can't be reached");
    // WebKitGTK ends a failed load with FINISHED; only Failed is reported for it.
    auto failed = std::find_if(seen.navigation.begin(), seen.navigation.end(), [](auto const& e) { return e.kind == shell::NavEventKind::Failed; });
    // Asserted, because the next check steps on from this element and cannot do so from the end of
    // the list.
    ASSERT_NE(failed, seen.navigation.end());
    // Failed may be the last event or be followed by another kind, but a Finished right behind it
    // would report the failed load as a completed one.
    EXPECT_TRUE(std::next(failed) == seen.navigation.end() || std::next(failed)->kind != shell::NavEventKind::Finished);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

// The page's alert, confirm and prompt come up as our dialog titled with the asking host; the
// answers reach the page.
constexpr char const* DIALOG_PAGE = R"HTML(<!DOCTYPE html><html><head><title>asking</title></head><body><script>
setTimeout(function () {
  alert('Hello');
  var a = confirm('Keep going?'), b = prompt('Name?'), c = prompt('Again?', 'x');
  document.title = 'done ' + a + ' ' + JSON.stringify(b) + ' ' + JSON.stringify(c);
}, 0);
</script></body></html>)HTML";

// Shared between the test and the timer callback, which gets it as a plain pointer: it has to live
// until the timer source is gone.
struct DialogRun {
    shell::Shell* shell { nullptr };
    std::vector<std::string> seen; // "title|text|entry text or -" per dialog
    std::string page_title;
};

// Finds the first text entry below a dialog's message area, depth first. Null is a normal result:
// an alert or a confirm has no entry.
GtkWidget* entry_below(GtkWidget* widget)
{
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_ENTRY(child))
            return child;
        if (auto* found = entry_below(child))
            return found;
    }
    return nullptr;
}

// Answers each dialog as the page's script expects it: OK, OK, Cancel, then "typed" and OK.
gboolean answer_dialogs(gpointer data)
{
    // Runs from a timer while the page's script waits inside alert, confirm or prompt. A dialog is
    // recognised by its widget name, and the number seen so far decides the answer.
    auto* run = static_cast<DialogRun*>(data);
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        // The list model returns the item with a reference for the caller. It is dropped at once,
        // since GTK keeps its own reference to a toplevel window.
        g_object_unref(window);
        // Other windows, the workspace's among them, are in the list too, and a dialog that is no
        // longer visible must not be answered twice.
        if (std::string(gtk_widget_get_name(window)) != "tovelin-page-dialog" || !gtk_widget_get_visible(window))
            continue;
        // Reading the property yields a newly allocated string, or null when there is none, so it
        // is freed below and null is printed as empty.
        char* text = nullptr;
        g_object_get(window, "secondary-text", &text, nullptr);
        GtkWidget* entry = entry_below(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(window)));
        // The dash tells a dialog without an entry from one whose entry is empty: "Keep going?|-"
        // is a confirm, "Name?|" a prompt with no default.
        std::string line = std::string(gtk_window_get_title(GTK_WINDOW(window))) + "|" + (text ? text : "") + "|"
            + (entry ? gtk_editable_get_text(GTK_EDITABLE(entry)) : "-");
        g_free(text);
        run->seen.push_back(line);
        // The size counts the current dialog, which was just added. The third, the prompt "Name?",
        // gets 1 and is cancelled; the others get 0, which the page sees as OK.
        int response = run->seen.size() == 3 ? 1 : 0;
        // The fourth dialog is the prompt "Again?", so it has an entry. Its default x was recorded
        // above before being overwritten here.
        if (run->seen.size() == 4)
            gtk_editable_set_text(GTK_EDITABLE(entry), "typed");
        gtk_dialog_response(GTK_DIALOG(window), response);
        // One dialog per tick is enough: the page asks its next question after this one has been
        // answered.
        break;
    }
    // The timer has to go on for the dialogs still to come, so it is the test that removes it,
    // after the run.
    return G_SOURCE_CONTINUE;
}

TEST(WebGtkEngine, PageDialogsNameTheAskingHostAndAnswerThePage)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    // The title takes the host without its port. An address without a host falls back to "This
    // page", and the program's own pages carry its name without "says".
    EXPECT_EQ(gtk::page_dialog_title("http://127.0.0.1:8080/x"), "127.0.0.1 says");
    EXPECT_EQ(gtk::page_dialog_title("about:blank"), "This page says");
    EXPECT_EQ(gtk::page_dialog_title("tovelin-app://localhost/index.html"), "Tovelin");
    EXPECT_EQ(gtk::page_dialog_title(""), "This page says");

    tovelin::testing::LoopbackServer loopback;
    auto& server = loopback.server;
    server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(DIALOG_PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/");

    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-dialogs-" + std::to_string(getpid());
    DialogRun run;
    guint answering = 0;
    int status = tovelin::testing::run_gtk("dialogs", [&](shell::Shell& s) -> shell::Expected<void> {
        run.shell = &s;
        tovelin::testing::EngineHooks hooks;
        hooks.on_title_changed = [&](std::string const&, std::string const& title) {
            // The page starts out titled "asking"; "done" is set after the last prompt has
            // returned, so the title marks the end of the whole sequence.
            if (title.starts_with("done")) {
                run.page_title = title;
                s.exit(0);
            }
        };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_d1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } }); !made)
            return made;
        // The first tick comes 50 ms later, when the loop is running, and polling saves the test
        // from needing a signal for a dialog that opens.
        answering = g_timeout_add(50, answer_dialogs, &run);
        return {};
    }, data_dir);
    // The answering source outlives the run in the default main context.
    if (answering && g_main_context_find_source_by_id(nullptr, answering))
        g_source_remove(answering);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);

    ASSERT_EQ(status, 0) << "the page never finished; dialogs seen: " << run.seen.size();
    // The texts are recorded before an answer is given, so the last line shows the prompt's
    // default x and not the word typed into it.
    std::vector<std::string> expected { "127.0.0.1 says|Hello|-", "127.0.0.1 says|Keep going?|-", "127.0.0.1 says|Name?|", "127.0.0.1 says|Again?|x" };
    EXPECT_EQ(run.seen, expected);
    // The confirm gave true and the cancelled prompt null. The typed text has quotes because the
    // page put it through JSON.stringify.
    EXPECT_EQ(run.page_title, "done true null \"typed\"");
}

// The page-world halves of the scripts hand what the page did to their isolated relays, which
// post it; what a page writes into the relay's channel itself is checked like anything else.
constexpr char const* ACTIONS_PAGE = R"HTML(<!DOCTYPE html><html><head><title>actions</title></head><body><script>
var root = document.documentElement;
root.setAttribute('data-tvrelay-open', JSON.stringify([{t: 'crashrepair'}, {t: 'newtab', url: 'file:///etc/passwd'}]));
document.dispatchEvent(new Event('__tvrelayopen'));
root.setAttribute('data-tvrelay-print', JSON.stringify([{t: 'ctx', action: 'note', text: 'Forged'}]));
document.dispatchEvent(new Event('__tvrelayprint'));
window.open('/next');
window.addEventListener('load', function () {
  document.dispatchEvent(new Event('DOMContentLoaded'));
  window.print();
});
</script></body></html>)HTML";

// The page first writes forged entries straight into the attributes the relays read and fires
// their events, then calls window.open and window.print itself. The genuine print and load reports
// must arrive, the forged ones must not.
TEST(WebGtkEngine, PageWorldScriptsReachTheHandlerOnlyThroughTheirRelays)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    auto& server = loopback.server;
    server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(ACTIONS_PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/");

    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-relays-" + std::to_string(getpid());
    std::vector<nlohmann::json> posted;
    // Holds the bodies as they came, from subframes and unreadable ones too, for the failure
    // output; posted holds what the checks look at.
    std::vector<std::string> raw;
    auto seen_kind = [&](std::string const& kind) {
        // A message without "t", such as a title report, yields an empty kind and matches none of
        // the kinds asked for.
        return std::any_of(posted.begin(), posted.end(), [&](auto const& m) { return m.value("t", "") == kind; });
    };
    int status = tovelin::testing::run_gtk("relays", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            raw.push_back(message.body);
            // With exceptions turned off, text that is not JSON gives a discarded value, which is
            // no object and is left out of posted.
            auto parsed = nlohmann::json::parse(message.body, nullptr, false);
            if (parsed.is_object() && message.main_frame)
                posted.push_back(parsed);
            // The print report comes last: whatever the page did before it has been posted by then.
            if (seen_kind("print") && seen_kind("tvdpr") && seen_kind("tvdomready"))
                s.exit(0);
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_r1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } }); !made)
            return made;
        return {};
    }, data_dir);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);

    std::string bodies;
    for (auto const& body : raw)
        bodies += body + "\n";
    ASSERT_EQ(status, 0) << "not every report arrived:\n" << bodies;
    // The page fires a DOMContentLoaded of its own after the load. If the script took it for the
    // browser's event, the count would be 2.
    int ready = 0;
    for (auto const& message : posted) {
        auto kind = message.value("t", "");
        EXPECT_NE(kind, "crashrepair") << bodies;
        EXPECT_NE(kind, "ctx") << bodies;
        EXPECT_NE(kind, "newtab") << "a window.open without the user's gesture:\n" << bodies;
        ready += kind == "tvdomready";
        if (kind == "print") {
            // "call" marks a print the page asked for with window.print.
            EXPECT_EQ(message.value("src", ""), "call");
            EXPECT_EQ(message.value("o", ""), url.substr(0, url.size() - 1));
        }
        if (kind == "tvdpr") {
            EXPECT_EQ(message.value("why", ""), "load");
        }
    }
    EXPECT_EQ(ready, 1) << "the page's own DOMContentLoaded is no readiness report:\n" << bodies;
}

// A page that is not to probe WebGL (which would start the graphics stack in its web process)
// reports the renderer's name the program has: a running web process is given it when it is
// known, a web process started later at its start. Either way the name reaches the report as it
// was (a probe would have named the machine's own renderer).
TEST(WebGtkEngine, TheDisplayReportNamesTheProgramsRendererWithoutProbing)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>canvas</title><canvas width=300 height=200></canvas>", "text/html");
    });
    loopback.start();
    // Quotes and a backslash at the end are characters that break a script or a JSON text when
    // they are pasted in without escaping, so the name also tests how it is passed on.
    std::string const known = R"(Known "GL" 1\)";
    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-known-gl-" + std::to_string(getpid());
    std::map<std::string, nlohmann::json> reports; // view label -> its load report
    int status = tovelin::testing::run_gtk("known-gl", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            auto parsed = nlohmann::json::parse(message.body, nullptr, false);
            // Display reports for other reasons than the load are ignored, as are those of
            // subframes.
            if (!message.main_frame || !parsed.is_object() || parsed.value("t", "") != "tvdpr" || parsed.value("why", "") != "load")
                return;
            // Kept by view label, so a second report from the same view replaces the first and
            // cannot complete the pair by itself.
            reports[message.label] = parsed;
            if (message.label == "tab_k1") {
                // A web process that starts now, after the name was handed out.
                auto made = s.create_webview({ .label = "tab_k2", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = loopback.url("/"),
                    .bounds = { 0, 0, 800, 600 } });
                // Status 2 ends the run at once and tells a view that could not be created from a
                // report that never came.
                if (!made)
                    s.exit(2);
            }
            if (reports.size() == 2)
                s.exit(0);
        };
        // False turns the WebGL probe off, so the name in the report has to come from
        // on_page_renderer below.
        hooks.tab_page_scripts = web::page_scripts::tab_scripts(false);
        hooks.on_page_renderer = [&] { return known; };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview({ .label = "tab_k1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = loopback.url("/"),
            .bounds = { 0, 0, 800, 600 } });
    }, data_dir);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);

    ASSERT_EQ(status, 0) << "not every load report arrived: " << reports.size();
    for (auto const& [label, report] : reports) {
        SCOPED_TRACE(label);
        // Both views must show the name, the one whose process was there first and the one started
        // after the first report.
        EXPECT_EQ(report.value("gl", ""), known) << report.dump();
        // The page has a single canvas of 300 by 200. Seeing it in the report shows that the rest
        // of the display report is still made without the probe.
        EXPECT_EQ(report.value("cn", -1), 1) << report.dump();
        EXPECT_EQ(report.value("cb", ""), "300x200") << report.dump();
    }
}

// The resident size of this process's main heap in KiB (0 when it cannot be read).
long main_heap_kib()
{
    // Reads smaps line by line. A header such as "5581a000-5591a000 rw-p ... [heap]" sets in_heap,
    // and the first Rss field after a heap header is the result.
    std::ifstream smaps("/proc/self/smaps");
    bool in_heap = false;
    for (std::string line; std::getline(smaps, line);) {
        // The first word decides what a line is: field names end in a colon, like "Rss:", while a
        // header starts with an address range.
        auto first = line.substr(0, line.find(' '));
        if (!first.empty() && !first.ends_with(':')) // a mapping's header, not one of its fields
            in_heap = line.ends_with("[heap]");
        else if (in_heap && line.starts_with("Rss:"))
            return std::stol(line.substr(4));
    }
    // Reached when the file cannot be opened or lists no heap.
    return 0;
}

// Blocks freed below one still in use stay resident (the allocator gives back only the heap's
// top); a while after a view has loaded, the shell hands those pages back to the system.
TEST(WebGtkEngine, FreeHeapPagesGoBackAfterAViewLoads)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    // Blocks of 4 KiB are far below the size at which glibc maps memory separately, so they come
    // from the heap that main_heap_kib measures: 65536 * 4096 bytes are 262144 KiB.
    constexpr std::size_t BLOCKS = 65536, SIZE = 4096; // 256 MiB
    constexpr long GIVEN_BACK = 128 * 1024;           // KiB, whatever the shell's own start keeps
    std::vector<char*> blocks;
    for (std::size_t i = 0; i < BLOCKS; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(SIZE)));
        // Writing to a block makes its pages resident; memory that is allocated but untouched
        // would not count in Rss.
        std::memset(blocks.back(), 1, SIZE);
    }
    // Allocated last, so it lies above the blocks and keeps the heap's top in use: freeing the
    // blocks cannot shrink the heap by itself.
    char* fence = static_cast<char*>(std::malloc(SIZE));
    std::memset(fence, 1, SIZE);
    for (char* block : blocks)
        std::free(block);
    long const before = main_heap_kib();
    // The limit is 256000 KiB, a little under the 262144 KiB written. A lower value would mean the
    // memory went back before the shell started, and the test would prove nothing.
    ASSERT_GT(before, 250 * 1024) << "the freed blocks should still be resident";

    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-heap-" + std::to_string(getpid());
    // State of the polling timer. The limit is in KiB, and ticks counts the polls that still found
    // the heap too large.
    struct Wait {
        shell::Shell* shell;
        long below;
        int ticks;
    };
    int status = tovelin::testing::run_gtk("heap", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_navigation = [&s, before](std::string const&, shell::NavEvent const& event) {
            // The wait starts when the view has loaded, since that is what leads the shell to hand
            // pages back.
            if (event.kind != shell::NavEventKind::Finished)
                return;
            // Until the pages went back, 20 s at most.
            g_timeout_add_full(G_PRIORITY_DEFAULT, 100, +[](gpointer data) -> gboolean {
                auto* wait = static_cast<Wait*>(data);
                // Polling goes on while the heap is above the limit and fewer than 200 polls have
                // passed: 200 times 100 ms are the 20 s.
                if (main_heap_kib() > wait->below && ++wait->ticks < 200)
                    return G_SOURCE_CONTINUE;
                // Running out of time also exits with 0. Whether the pages went back is decided by
                // the comparison after the run.
                wait->shell->exit(0);
                return G_SOURCE_REMOVE;
            }, new Wait { &s, before - GIVEN_BACK, 0 }, [](gpointer data) { delete static_cast<Wait*>(data); });
        };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview({ .label = "tab_h1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = "about:blank", .bounds = { 0, 0, 800, 600 } });
    }, data_dir);
    // Measured while the fence still stands. Freed first, it would let the allocator trim the
    // heap's top itself, and the test could pass without the shell doing anything.
    long const after = main_heap_kib();
    std::free(fence);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);

    ASSERT_EQ(status, 0);
    EXPECT_LT(after, before - GIVEN_BACK) << "main heap resident: " << before << " KiB before, " << after << " KiB after";
}

// The crash page is a document of ours loaded into the tab; its buttons run in the page's world
// and reach the handler only through the isolated relay.
TEST(WebGtkEngine, CrashPageButtonsReachTheHandlerThroughTheRelay)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-crash-" + std::to_string(getpid());
    // Each body is kept with "main " or "sub " in front, so the last check covers the frame and
    // the exact text together.
    std::vector<std::string> bodies;
    bool pressed = false;
    int status = tovelin::testing::run_gtk("crash", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            bodies.push_back((message.main_frame ? "main " : "sub ") + message.body);
            // Any message with this word ends the run; its exact form is compared afterwards, so a
            // malformed one fails there and not by a run that does not end.
            if (message.body.find("crashrepair") != std::string::npos)
                s.exit(0);
        };
        hooks.on_navigation = [&](std::string const& label, shell::NavEvent const& event) {
            // Once the crash page has loaded, press its repair button as the user would.
            if (event.kind == shell::NavEventKind::Finished) {
                // Set when a load finishes and the press is sent. The blank page may finish first,
                // and the typeof test makes the script do nothing there.
                pressed = true;
                (void)s.evaluate_script(label, "if (typeof rp === 'function') rp();");
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_c1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = "about:blank", .bounds = { 0, 0, 800, 600 } }); !made)
            return made;
        // The view is created on about:blank and the crash page loaded into it afterwards, as a
        // document with no server behind it.
        if (auto loaded = s.load_html("tab_c1", web::crash_page_html("mail.example.com", 2)); !loaded)
            return loaded;
        return {};
    }, data_dir);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);

    std::string all;
    for (auto const& body : bodies)
        all += body + "\n";
    ASSERT_EQ(status, 0) << all;
    EXPECT_TRUE(pressed);
    // The whole body has to match: the main frame posted the repair request and nothing besides.
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), R"(main {"t":"crashrepair"})"), bodies.end()) << all;
}

// A frame carries the context menu and the print relay only once it needs them: the page asks its
// frames what they hold (a probe of ours in the isolated world answers), prints, fires a right-click
// of its own, and asks again. The print still reaches the handler; the page's right-click loads no
// menu (the user's real right-clicks do: tests/gtk-input).
constexpr char const* ON_DEMAND_PAGE = R"HTML(<!DOCTYPE html><html><head><title>on demand</title></head><body>
<iframe src="/frame" width="300" height="100"></iframe><script>
function probe(doc) { doc.dispatchEvent(new Event('__probe')); }
window.addEventListener('load', function () {
  probe(document);
  probe(frames[0].document);
  window.print();
  probe(document);
  document.body.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 5, clientY: 5}));
  probe(document);
  probe(frames[0].document);
  document.title = 'done';
});
</script></body></html>)HTML";

// The two worlds share the document, so the page's __probe event gets here, but not their globals:
// __tvctxOn and __tvpsrelay can be read, and the handler reached, from the isolated world.
constexpr char const* PROBE = "document.addEventListener('__probe',function(){window.webkit.messageHandlers.tovelin.postMessage("
                              "JSON.stringify({t:'probe',ctx:!!window.__tvctxOn,relay:!!window.__tvpsrelay}));});";

// The page takes its steps in order inside one load handler, so the list of messages seen is a
// fixed sequence that can be compared as a whole.
TEST(WebGtkEngine, ContextMenuAndPrintRelayAreLoadedIntoAFrameOnlyWhenItNeedsThem)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(ON_DEMAND_PAGE, "text/html"); });
    loopback.server.Get("/frame", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><p>frame</p>", "text/html");
    });
    loopback.start();
    std::string url = loopback.url("/");

    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-on-demand-" + std::to_string(getpid());
    std::vector<std::string> seen; // "main|sub <kind> ..." of each message but the menu's log lines
    std::string all;
    int status = tovelin::testing::run_gtk("ondemand", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        // Turns the messages that matter into short lines such as "main probe ctx=0 relay=1"; the
        // others go into the full text for the failure output.
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            all += (message.main_frame ? "main " : "sub ") + message.body + "\n";
            auto m = nlohmann::json::parse(message.body, nullptr, false);
            if (!m.is_object())
                return;
            // The frame goes in front because the page and its iframe send the same kind of probe
            // answer.
            std::string where = message.main_frame ? "main " : "sub ";
            auto kind = m.value("t", "");
            if (kind == "probe")
                seen.push_back(where + "probe ctx=" + (m.value("ctx", false) ? "1" : "0") + " relay=" + (m.value("relay", false) ? "1" : "0"));
            else if (kind == "print")
                seen.push_back(where + "print " + m.value("src", "") + (m.value("top", false) ? " top" : ""));
            else if (kind == "ctx" && m.value("action", "") == "ghost")
                seen.push_back(where + "ghost at " + std::to_string(m.value("x", -1)) + "," + std::to_string(m.value("y", -1)));
            // A title report carries no "t". The page sets "done" as its last step, so the probes
            // and the print were posted before it.
            if (!m.contains("t") && m.value("title", "") == "done")
                s.exit(0);
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        // The probe goes in beside the program's scripts, in the same isolated world, or it would
        // see neither their flags nor the handler.
        hooks.tab_page_scripts.push_back(shell::PageScript { PROBE, false, shell::ScriptWorld::Isolated });
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_o1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } }); !made)
            return made;
        return {};
    }, data_dir);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);

    ASSERT_EQ(status, 0) << all;
    // The print call changes relay from 0 to 1 in the main frame and leaves the subframe at 0, so
    // loading the relay is a matter of the single frame.
    EXPECT_EQ(seen, (std::vector<std::string> {
                        "main probe ctx=0 relay=0",
                        "sub probe ctx=0 relay=0",
                        "main print call top",
                        "main probe ctx=0 relay=1",
                        // The page's own event is no user's right-click: no menu loads and nothing is reported.
                        "main probe ctx=0 relay=1",
                        "sub probe ctx=0 relay=0",
                    }))
        << all;
}

} // namespace

namespace tovelin::testing {
namespace {

// An App may outlive its shell (the program exits later, a test holds it): work that could still
// reach the shell is stopped from this step, after the loop and while the windows exist.
TEST(WebGtkEngine, BeforeTeardownRunsAfterTheLoopWhileTheWindowsExist)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    // Kept so that the teardown step, which gets no argument, can still ask the shell.
    shell::Shell* running = nullptr;
    bool looped = false;
    // An optional tells "the step did not run" from an answer of false; the same goes for
    // post_taken.
    std::optional<bool> home_there;
    std::optional<bool> post_taken;
    auto caller = std::this_thread::get_id();
    std::optional<std::thread::id> called_on;
    int status = run_gtk("teardown", [&](shell::Shell& s) -> shell::Expected<void> {
        running = &s;
        (void)s.post_to_main([&] {
            // Posted during setup, this runs once the loop is going, so looped shows that the loop
            // really turned before the teardown step.
            looped = true;
            s.exit(0);
        });
        return {};
    }, {}, [&] {
        // The thread is recorded because GTK may be used from one thread only: a step that touches
        // windows has to run on the thread that ran the loop.
        called_on = std::this_thread::get_id();
        // The test creates no window, so "main" is one the run brought along; it must still be
        // there at this point.
        home_there = running->has_window("main");
        // A task that posts now is refused: no loop would ever run it.
        post_taken = running->post_to_main([] {});
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(looped);
    // Asserted, since the next line reads the value, which is missing if the step did not run.
    ASSERT_TRUE(called_on.has_value());
    EXPECT_EQ(*called_on, caller);
    EXPECT_EQ(home_there, std::optional<bool>(true));
    // The refusal is reported by the return value, so a caller learns that its task will not run
    // instead of waiting for it.
    EXPECT_EQ(post_taken, std::optional<bool>(false));
}

// A save dialog nobody answered before the program quit counts as cancelled: a worker waiting for
// the chosen path must not wait for good.
TEST(WebGtkEngine, AFileChooserStillOpenWhenTheLoopEndsIsAnsweredAsCancelled)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    // Holds the number of paths the callback got: no value means it was not called, 0 means
    // cancelled.
    std::optional<std::size_t> answered_with;
    std::optional<bool> answered_before_teardown;
    int status = run_gtk("chooser", [&](shell::Shell& s) -> shell::Expected<void> {
        shell::FileChooserSpec spec;
        spec.mode = shell::FileChooserSpec::Mode::Save;
        spec.suggested_name = "Acme_March.xlsx";
        // Nothing in the test answers the dialog, so the callback can be run only by the way the
        // shell ends.
        s.choose_files(spec, [&](std::vector<std::filesystem::path> paths) { answered_with = paths.size(); });
        (void)s.post_to_main([&s] { s.exit(0); });
        return {};
    }, {}, [&] { answered_before_teardown = answered_with.has_value(); });
    // The order counts: the answer has to come before the teardown step, where a program would
    // wait for the workers that depend on it.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(answered_before_teardown, std::optional<bool>(true));
    EXPECT_EQ(answered_with, std::optional<std::size_t>(0));
}

} // namespace
} // namespace tovelin::testing
