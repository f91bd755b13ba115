#pragma once

#include "support/gtk_probe.h"
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"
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
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A workspace window of its own for a test on the real WebKitGTK: workspace "a" named "Acme" with
// one active tab, opened in one run of the GTK application, with every call its pages make kept.
// The pages' "debug_note" lines are kept too (and answered here), which is how a test reads what a
// page shows.
//
//     tovelin::testing::WorkspaceWindow window("calendar", {   // the modules the test needs
//         [](auto& schema) { calendar::add_schema_steps(schema); },
//         [](auto& registry) { calendar::register_module(registry); } });
//     ASSERT_TRUE(window.prepare("cal_tab", "tovelin://calendar"));
//     ASSERT_TRUE(window.db().exec("INSERT ..."));        // the test's own rows
//     EXPECT_EQ(window.run([](auto& w) { ... }), 0);
namespace tovelin::testing {

class WorkspaceWindow {
public:
    // The test's own modules, beside the workspace window's: their tables and their commands.
    // `objects` makes the subsystem objects their commands reach, as start-up makes them before
    // any page can call.
    struct Modules {
        std::function<void(Schema&)> schema;
        std::function<void(commands::Registry&)> commands;
        std::function<void(App&)> objects;
    };

    // `name` names the run and its data folder.
    explicit WorkspaceWindow(std::string name, Modules modules = {})
        : m_name(std::move(name))
        , m_data_dir(::testing::TempDir() + m_name + "-gtk-" + std::to_string(getpid()))
        , m_modules(std::move(modules))
    {
    }
    WorkspaceWindow(WorkspaceWindow const&) = delete;
    WorkspaceWindow& operator=(WorkspaceWindow const&) = delete;
    ~WorkspaceWindow()
    {
        stop_background_work();
        m_app.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_data_dir, ec);
    }

    // Makes the in-memory account database with the tables of the workspace window's modules and
    // the test's own, workspace "a" and its active tab `tab_id` showing `url`.
    ::testing::AssertionResult prepare(std::string const& tab_id, std::string const& url)
    {
        workspaces::add_schema_steps(m_schema);
        tabs::add_schema_steps(m_schema);
        if (m_modules.schema)
            m_modules.schema(m_schema);
        auto connection = sql::Connection::open_memory();
        if (!connection)
            return ::testing::AssertionFailure() << "no database: " << connection.error();
        if (auto made = init_all_tables(m_schema, *connection); !made)
            return ::testing::AssertionFailure() << "tables: " << made.error();
        if (auto row = connection->exec("INSERT INTO workspaces (id, name) VALUES ('a', 'Acme')"); !row)
            return ::testing::AssertionFailure() << "workspace: " << row.error();
        if (auto row = connection->execute("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito) "
                                           "VALUES (?1, 'a', 'a', ?2, 0, 1, 0)",
                tab_id, url);
            !row)
            return ::testing::AssertionFailure() << "tab: " << row.error();
        m_db = std::move(*connection);
        m_tab_label = tabs::tab_label(tab_id);
        return ::testing::AssertionSuccess();
    }

    // The account database, for the test's own rows before run().
    sql::Connection& db() { return *m_db; }

    // Runs the application: `started` (when given) sees the App before the window opens, then
    // workspace "a" opens and `exercise` runs on the main loop; the run ends when it returns.
    // Answers the run's exit status (0 unless the run failed or hung).
    int run(std::function<void(WorkspaceWindow&)> exercise, std::function<void(App&)> started = {})
    {
        m_exercise = std::move(exercise);
        int status = run_gtk(m_name, [&](shell::Shell& s) -> shell::Expected<void> {
            m_app = std::make_unique<App>(s, m_data_dir, 2);
            ::tovelin::testing::add_startup_objects(*m_app);
            m_app->schema() = m_schema;
            workspaces::register_module(m_app->commands());
            tabs::register_module(m_app->commands());
            tabs::register_tab_commands(m_app->commands());
            windows::register_window_commands(m_app->commands());
            if (m_modules.commands)
                m_modules.commands(m_app->commands());
            m_app->states().manage(std::make_unique<DbState>(std::move(*m_db)), "DbState");
            tovelin::testing::add_sync(*m_app);
            m_db.reset();
            tovelin::testing::make_web(*m_app, windows::tab_page_events(), tovelin::testing::no_timer());
            tovelin::testing::add_window_layer(*m_app);
            if (m_modules.objects)
                m_modules.objects(*m_app);
            s.set_command_handler([this](shell::Invocation&& invocation) {
                calls.emplace_back(invocation.from, invocation.command);
                if (invocation.command == "set_chrome_height")
                    invocation.respond = [this, respond = std::move(invocation.respond)](bool ok, std::string text) {
                        respond(ok, std::move(text));
                        m_chrome_heights.fetch_add(1);
                    };
                if (invocation.command == "debug_note") {
                    auto args = nlohmann::json::parse(invocation.args_json, nullptr, false);
                    notes.push_back(args.is_object() && args["line"].is_string() ? args["line"].get<std::string>() : "");
                    invocation.respond(true, "null");
                    return true;
                }
                return commands::dispatch(*m_app, std::move(invocation));
            });
            if (started)
                started(*m_app);
            if (auto opened = windows::open_workspace(*m_app, "a"); !opened)
                return std::unexpected(opened.error());
            g_idle_add_once([](gpointer data) {
                auto* window = static_cast<WorkspaceWindow*>(data);
                window->m_exercise(*window);
                window->stop_background_work_on_the_loop();
                window->m_app->shell().exit(0);
            }, this);
            return {};
        }, m_data_dir);
        stop_background_work();
        return status;
    }

    App& app() { return *m_app; }
    // The view label of the tab made by prepare().
    [[nodiscard]] std::string const& tab_label() const { return m_tab_label; }

    // (view, command) of every call the pages made, in order.
    std::vector<std::pair<std::string, std::string>> calls;
    // The lines of every "debug_note", in order.
    std::vector<std::string> notes;

    [[nodiscard]] std::size_t count(std::string const& from, std::string const& command) const
    {
        std::size_t n = 0;
        for (auto const& [f, c] : calls)
            n += f == from && c == command ? 1 : 0;
        return n;
    }
    [[nodiscard]] bool called(std::string const& from, std::string const& command) const { return count(from, command) > 0; }

    // Runs the script `expression` in `view` once the script condition `ready` holds there (or
    // when `limit` is nearly gone) and answers the value it gave; none when no answer came.
    std::optional<nlohmann::json> ask(std::string const& view, std::string const& ready, std::string const& expression,
        std::chrono::milliseconds limit = engine_deadline)
    {
        // JSON.stringify keeps the order the keys were written in, so an answer begins with its number.
        auto tag = "{\"asked\":" + std::to_string(++m_asked);
        auto polls = std::to_string(limit.count() / 50);
        (void)m_app->shell().evaluate_script(view,
            "(function poll(n){ if ((" + ready + ") || n > " + polls + ") { window.__TOVELIN__.invoke('debug_note', {line: JSON.stringify({asked: "
                + std::to_string(m_asked) + ", value: (" + expression + ")})}); } else { setTimeout(function(){ poll(n + 1); }, 50); } })(0);");
        std::optional<nlohmann::json> found;
        (void)spin_until([&] {
            for (auto const& line : notes)
                if (line.starts_with(tag) && line.size() > tag.size() && (line[tag.size()] == ',' || line[tag.size()] == '}')) {
                    auto answer = nlohmann::json::parse(line, nullptr, false);
                    found = answer.is_object() && answer.contains("value") ? answer["value"] : nlohmann::json();
                }
            return found.has_value();
        }, limit);
        return found;
    }
    // Waits until the toolbar has told the window its height and the window has been laid out
    // with it. The toolbar measures itself once its page is drawn and the tab's page moves up or
    // down by the difference, so a point a page reports before then is not where it will be.
    bool settle_chrome(std::chrono::milliseconds limit = engine_deadline)
    {
        if (!spin_until([&] { return m_chrome_heights.load() > 0; }, limit))
            return false;
        // The new bounds were set before the answer; each shown window's next frame lays them out.
        struct Frame {
            GdkFrameClock* clock;
            gulong hook { 0 };
            bool painted { false };
        };
        std::vector<Frame> frames;
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
            g_object_unref(window);
            if (GdkFrameClock* clock = gtk_widget_get_mapped(window) ? gtk_widget_get_frame_clock(window) : nullptr)
                frames.push_back({ clock });
        }
        for (auto& frame : frames) {
            frame.hook = g_signal_connect_swapped(frame.clock, "after-paint", G_CALLBACK(+[](bool* painted) { *painted = true; }), &frame.painted);
            gdk_frame_clock_request_phase(frame.clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
        }
        bool painted = spin_until([&] { return std::ranges::all_of(frames, &Frame::painted); }, limit);
        for (auto const& frame : frames)
            g_signal_handler_disconnect(frame.clock, frame.hook);
        return painted;
    }

    // ask() for a text: the text, or "<no answer>".
    std::string ask_text(std::string const& view, std::string const& ready, std::string const& expression)
    {
        auto answer = ask(view, ready, expression);
        return answer && answer->is_string() ? answer->get<std::string>() : "<no answer>";
    }

private:
    // The exercise may end while a command on the worker pool waits for a step on the main
    // thread; joining the pool without turning the loop would wait for ever, so the loop turns
    // until the pool has stopped.
    void stop_background_work_on_the_loop()
    {
        m_app->scheduler().shutdown();
        std::atomic<bool> stopped { false };
        std::thread stopper([&] {
            m_app->pool().shutdown();
            stopped = true;
        });
        while (!stopped)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
        stopper.join();
    }
    void stop_background_work()
    {
        if (!m_app)
            return;
        m_app->scheduler().shutdown();
        m_app->pool().shutdown();
    }

    std::string m_name;
    std::filesystem::path m_data_dir;
    std::optional<sql::Connection> m_db;
    std::string m_tab_label;
    Modules m_modules;
    Schema m_schema;
    std::unique_ptr<App> m_app;
    std::function<void(WorkspaceWindow&)> m_exercise;
    int m_asked { 0 };
    // Answers to the toolbar's "set_chrome_height" (given on the worker pool or the main thread).
    std::atomic<int> m_chrome_heights { 0 };
};

} // namespace tovelin::testing
