#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "library/library_module.h"
#include "support/app_teardown.h"
#include "support/db_queries.h"
#include "support/temp_dir.h"
#include "sync/sync_kick.h"
#include "time/time_module.h"
#include "time/timer_hooks.h"
#include "time/timer_manager.h"
#include "time/timer_today.h"
#include "web/web_bridge.h"
#include "workspaces/workspaces_module.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace tovelin::testing {

inline constexpr char const* JOURNAL_KEY = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// An App on the headless shell and a hand-moved clock, an in-memory account database with the
// full schema, and a real journal in a temp folder.
class TimeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        workspaces::register_module();
        library::register_module();
        time_tracking::register_module();
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        auto created = workspace_store::init_all_tables(*connection);
        ASSERT_TRUE(created) << created.error();
        app = std::make_unique<App>(shell, dir.path(), 1, &clock);
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        auto opened = timer::open_journal(*app, dir / "timer-journal.db", std::string(JOURNAL_KEY));
        ASSERT_TRUE(opened) << opened.error();
        app->states().manage(std::make_unique<timer::TimerManager>(std::move(opened->clock), std::move(opened->journal), sync::sync_kick(*app)), "TimerManager");
    }

    void TearDown() override
    {
        ::tovelin::testing::stop_app_work(*app, shell);
        set_zone(std::nullopt);
        debug::testing::reset();
    }

    // TZ for local-time rules; none restores the process's zone.
    void set_zone(std::optional<std::string> const& zone)
    {
        if (zone)
            ::setenv("TZ", zone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    timer::TimerManager& manager() { return app->state<timer::TimerManager>(); }
    std::int64_t now() { return clock.wall_ms() / 1000; }
    void advance(std::chrono::seconds span) { clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(span)); }
    void exec(std::string const& sql) { exec_sql(app->state<DbState>(), sql); }
    std::string cell(std::string const& sql) { return cell_text(app->state<DbState>(), sql); }

    // A closed entry ending `ago` seconds before now.
    void past_entry(std::string const& ws, std::string const& cat, std::int64_t ago, std::int64_t dur = 60)
    {
        auto inner = timer::guard(manager());
        auto id = inner->journal.add_closed_segment(ws, cat, now() - ago - dur, dur, std::nullopt, std::nullopt, std::nullopt, "user");
        ASSERT_TRUE(id) << id.error();
    }

    timer::TimerStatus status() { return timer::timer_status(manager()); }

    // Column 0 of the first row of the journal as text, through a raw connection.
    std::string journal_text(std::string const& sql)
    {
        sqlite3* db = nullptr;
        sqlite3_open((dir / "timer-journal.db").c_str(), &db);
        sqlite3_exec(db, (std::string("PRAGMA key = \"x'") + JOURNAL_KEY + "'\";").c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            out = std::string("<error: ") + sqlite3_errmsg(db) + ">";
        } else if (sqlite3_step(statement) == SQLITE_ROW) {
            auto const* value = sqlite3_column_text(statement, 0);
            out = value ? reinterpret_cast<char const*>(value) : "<null>";
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return out;
    }

    std::vector<headless::EmittedEvent> events_named(std::string const& name)
    {
        shell.run_until_idle();
        std::vector<headless::EmittedEvent> found;
        for (auto const& event : shell.events())
            if (event.name == name)
                found.push_back(event);
        return found;
    }

    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        Result<nlohmann::json> answer = fail("no answer");
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args.dump();
        invocation.from = "main";
        invocation.respond = [&](bool ok, std::string text) { answer = ok ? Result<nlohmann::json>(nlohmann::json::parse(text)) : fail(text); };
        commands::dispatch(*app, std::move(invocation));
        return answer;
    }

    TempDir dir;
    ManualClock clock;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
