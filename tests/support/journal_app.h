#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "support/app_teardown.h"
#include "support/db_queries.h"
#include "support/temp_dir.h"
#include "sync/sync_kick.h"
#include "time/timer_manager.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <functional>
#include <vector>

namespace tovelin::testing {

// An App on the headless shell with a hand-moved clock, an in-memory account database with the
// full schema, and a real timer journal (keyed with `journal_key`) in a temp folder: what the
// time and billing tests start from. A test folder's fixture calls `open_app` with the modules it
// registers into the new App (before its tables are made) and adds what it installs of its own.
class JournalAppFixture : public ::testing::Test {
protected:
    void open_app(std::string const& journal_key, std::function<void(App&)> const& register_modules)
    {
        debug::testing::reset();
        app = std::make_unique<App>(shell, dir.path(), 1, &clock);
        ::tovelin::testing::add_startup_objects(*app);
        register_modules(*app);
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        auto opened = time::timer::open_journal(*app, dir / "timer-journal.db", journal_key);
        ASSERT_TRUE(opened) << opened.error();
        app->states().manage(
            std::make_unique<time::timer::TimerManager>(std::move(opened->clock), std::move(opened->journal), sync::sync_kick(*app)), "TimerManager");
    }

    void TearDown() override
    {
        if (app)
            stop_app_work(*app, shell);
        set_zone(std::nullopt);
        debug::testing::reset();
    }

    // TZ for local-time rules; none restores the process's zone.
    static void set_zone(std::optional<std::string> const& zone)
    {
        if (zone)
            ::setenv("TZ", zone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    DbState& db() { return app->state<DbState>(); }
    time::timer::TimerManager& manager() { return app->state<time::timer::TimerManager>(); }
    std::int64_t now() { return clock.wall_ms() / 1000; }
    void advance(std::chrono::seconds span) { clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(span)); }
    void exec(std::string const& sql) { exec_sql(db(), sql); }
    std::string cell(std::string const& sql) { return cell_text(db(), sql); }

    std::vector<headless::EmittedEvent> events_named(std::string const& name)
    {
        shell.run_until_idle();
        std::vector<headless::EmittedEvent> found;
        for (auto const& event : shell.events())
            if (event.name == name)
                found.push_back(event);
        return found;
    }

    // One command through the dispatcher: answered on the calling thread, or by the worker pool for
    // a task command (waited for, 20 s at most); the argument object as raw text, for keys given twice.
    Result<nlohmann::json> call_text(std::string const& command, std::string const& args_json)
    {
        auto answered = std::make_shared<std::promise<Result<nlohmann::json>>>();
        auto answer = answered->get_future();
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args_json;
        invocation.from = "main";
        invocation.respond = [answered](bool ok, std::string text) {
            answered->set_value(ok ? Result<nlohmann::json>(nlohmann::json::parse(text)) : fail(text));
        };
        commands::dispatch(*app, std::move(invocation));
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return fail("no answer");
        return answer.get();
    }
    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args) { return call_text(command, args.dump()); }

    TempDir dir;
    ManualClock clock;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
