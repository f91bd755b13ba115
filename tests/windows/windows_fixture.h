/*
 * Gives tests a fresh App over an in-memory database and a headless shell, with helpers that run
 * SQL, send commands and read back events and log text. SetUp registers schema steps and commands,
 * creates the tables, and then hands the connection to the App as its DbState. The SQL helpers go
 * through that state, so they work only once SetUp has got that far. TearDown stops the App's work
 * while the App and its shell still exist.
 */
#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/db_queries.h"
#include "support/temp_dir.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_guards.h"
#include "tabs/tabs_module.h"
#include "vault/sessioncookies.h"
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

#include <atomic>
#include <thread>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tovelin::testing {

// An account database with every table, the headless shell and the window layer installed.
class WindowsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The App is built here and not in a constructor, because a virtual call made from this
        // class's constructor would not reach a derived fixture's test_clock().
        app = std::make_unique<App>(shell, dir.path(), 2, test_clock());
        ::tovelin::testing::add_startup_objects(*app);
        // The schema steps have to be added before init_all_tables, which builds the tables from
        // app->schema().
        workspaces::add_schema_steps(app->schema());
        workspaces::register_module(app->commands());
        tabs::add_schema_steps(app->schema());
        tabs::register_module(app->commands());
        windows::register_window_commands(app->commands());
        // The log is read without naming an App, so text left by an earlier test could otherwise
        // satisfy logged().
        debug::testing::reset();
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        // The connection is moved into the state here, so the tables must be created before this
        // line.
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_window_layer(*app);
    }

    void TearDown() override
    {
        ::tovelin::testing::stop_app_work(*app, shell);
    }

    // The App's clock: the system clock unless a fixture moves time by hand (manual_clock).
    virtual Clock* test_clock() { return nullptr; }
    ManualClock manual_clock; // outlives the App, which keeps a reference

    DbState& state() { return app->state<DbState>(); }

    void exec(std::string const& sql) { testing::exec_sql(state(), sql); }

    // Column 0 of the first row as text ("<null>" for NULL, "<none>" without a row).
    std::string text(std::string const& sql) { return testing::cell_text(state(), sql); }

    // One command through the dispatcher; task commands are waited for while the loop runs.
    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        return call_command(*app, shell, command, args, std::chrono::seconds(20), AfterAnswer::RunUntilIdle);
    }

    void add_workspace(std::string const& id, std::string const& name, std::string const& parent = "")
    {
        exec("INSERT INTO workspaces (id, name, parent_id, homepage_url) VALUES ('" + id + "', '" + name + "', "
            + (parent.empty() ? std::string("NULL") : "'" + parent + "'") + ", 'https://home.example/')");
    }

    std::vector<headless::EmittedEvent> events_named(std::string const& name)
    {
        // Matches keep the order of emission, so back() is the latest one.
        std::vector<headless::EmittedEvent> found;
        for (auto const& event : shell.events())
            if (event.name == name)
                found.push_back(event);
        return found;
    }

    bool logged(std::string const& needle) { return debug::debug_dump().find(needle) != std::string::npos; }

    // Members are destroyed in reverse order: the App goes first, while its shell and folder still
    // exist.
    TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
