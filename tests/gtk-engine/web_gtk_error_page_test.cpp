#include "support/gtk_run.h"
#include "support/loopback_socket.h"
#include "support/real_click.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_records.h"
#include "web/web.h"
#include "web/web_engine.h"
#include "support/startup_objects.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/web_subsystem.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

// A failed load on a real WebKitGTK: the error page a person sees says what happened in plain
// words, and it is gone as soon as the next address starts loading, not when that page arrives.
namespace {

using namespace tovelin;
using namespace std::chrono_literals;

struct Seen {
    std::string error_text;     // what the error page shows
    std::string leaving_text;   // what the view shows while the next page is on its way
    bool next_arrived_before { false };
    std::string next_text;      // the next page, once it came
};

// The text the page shows (closed details and the head are not shown), through `done`.
void shown_text(WebKitWebView* view, std::function<void(std::string)> done)
{
    auto* call = new std::function<void(std::string)>(std::move(done));
    constexpr char const* SCRIPT = "document.body ? document.body.innerText : ''";
    webkit_web_view_evaluate_javascript(view, SCRIPT, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> call(static_cast<std::function<void(std::string)>*>(data));
            std::string text;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                if (jsc_value_is_string(value)) {
                    char* chars = jsc_value_to_string(value);
                    text = chars;
                    g_free(chars);
                }
                g_object_unref(value);
            }
            (*call)(text);
        },
        call);
}

TEST(WebGtkErrorPage, SaysWhatFailedInPlainWordsAndGoesWhenTheNextLoadStarts)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackSocket refusing; // bound, never listening: loads of it are refused
    std::string const refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    std::atomic<bool> answered { false };
    tovelin::testing::LoopbackServer loopback;
    // The next page takes its time, as a distant or struggling site does.
    loopback.server.Get("/slow", [&](httplib::Request const&, httplib::Response& response) {
        std::this_thread::sleep_for(3s);
        answered = true;
        response.set_content("<!DOCTYPE html><title>Slow</title><p>The slow page</p>", "text/html");
    });
    loopback.start();
    std::string const slow = loopback.url("/slow");

    Schema schema;
    schema.add_step(SchemaSlot::Tabs, tabs::init_tabs_table);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, search_engine TEXT);"));
    ASSERT_TRUE(init_all_tables(schema, *connection));
    ASSERT_TRUE(connection->execute("INSERT INTO tabs (id, workspace_id, window_id, url, title, position) VALUES ('t1', 'w1', 'w1', ?1, '', 0)", refused));

    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-error-page-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    Seen seen;
    auto const label = tabs::tab_label("t1");
    int status = tovelin::testing::run_gtk("errorpage", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 1);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        tovelin::testing::make_web(*app, tovelin::testing::no_window_layer(), tovelin::testing::no_timer()).connect_engine();
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        web::register_tab_webview(*app, label, "t1", "w1");
        if (auto made = s.create_webview({ .label = label, .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = refused, .bounds = { 0, 0, 800, 600 } });
            !made)
            return made;

        // Every 100 ms: read what the view shows; once the error page is there, type the next
        // address; then watch what stays painted while that page is on its way.
        struct Watch {
            shell::Shell& shell;
            Seen& seen;
            std::string label;
            std::string slow;
            std::atomic<bool>& answered;
            std::chrono::steady_clock::time_point started {};
            bool reading { false };
        };
        auto* watch = new Watch { s, seen, label, slow, answered };
        g_timeout_add_full(G_PRIORITY_DEFAULT, 100, +[](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (w->reading)
                return G_SOURCE_CONTINUE;
            GtkWidget* view = nullptr;
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !view; ++i) {
                auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
                g_object_unref(window);
                view = tovelin::testing::web_view_showing(window, "http://127.0.0.1:"); // the tab, not the program's own window
            }
            if (!view)
                return G_SOURCE_CONTINUE;
            w->reading = true;
            shown_text(WEBKIT_WEB_VIEW(view), [w](std::string text) {
                w->reading = false;
                bool const leaving = w->started != std::chrono::steady_clock::time_point {};
                if (!leaving) {
                    if (text.find("can't be reached") == std::string::npos)
                        return;
                    w->seen.error_text = text;
                    if (char const* path = std::getenv("TOVELIN_ERROR_PAGE_SCREENSHOT"); path && *path)
                        (void)std::system((std::string("import -window root ") + path).c_str()); // a look for a person, not a check
                    w->started = std::chrono::steady_clock::now();
                    (void)w->shell.navigate(w->label, w->slow); // the view is there: it was just read
                    return;
                }
                if (text.find("The slow page") != std::string::npos) {
                    w->seen.next_text = text;
                    w->shell.exit(0);
                    return;
                }
                // A second and a half after the next load started, long before its page came.
                if (std::chrono::steady_clock::now() - w->started > 1500ms && w->seen.leaving_text.empty()) {
                    w->seen.leaving_text = text.empty() ? "<nothing>" : text;
                    w->seen.next_arrived_before = w->answered;
                }
            });
            return G_SOURCE_CONTINUE;
        }, watch, +[](gpointer data) { delete static_cast<Watch*>(data); });
        return {};
    }, data_dir, [&] { if (app) app->scheduler().shutdown(); });
    if (app)
        app->pool().shutdown();

    ASSERT_EQ(status, 0) << "the run did not reach the next page; the error page said:\n" << seen.error_text;
    EXPECT_NE(seen.error_text.find("refused the connection"), std::string::npos) << seen.error_text;
    EXPECT_EQ(seen.error_text.find("g-io-error-quark"), std::string::npos) << "the error's code is shown as the message:\n" << seen.error_text;
    EXPECT_NE(seen.error_text.find("Try again"), std::string::npos) << seen.error_text;
    ASSERT_FALSE(seen.leaving_text.empty()) << "the view was never read while the next page was on its way";
    EXPECT_FALSE(seen.next_arrived_before);
    EXPECT_EQ(seen.leaving_text.find("can't be reached"), std::string::npos) << "the old error page stays painted:\n" << seen.leaving_text;
    EXPECT_NE(seen.next_text.find("The slow page"), std::string::npos);
}

} // namespace
