#pragma once

#include "core/alerts.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "startup/startup.h"
#include "support/app_teardown.h"
#include "support/db_queries.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_kick.h"
#include "sync/sync_session.h"
#include "time/timer_billing.h"
#include "time/timer_manager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::testing {

inline constexpr char const* BILLING_JOURNAL_KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// An App on the headless shell with a hand-moved clock, an in-memory account database with the
// full schema, a real timer journal in a temp folder, a signed-out session and the services
// start-up installs for billing.
class BillingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        startup::register_all_commands();
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        auto created = workspace_store::init_all_tables(*connection);
        ASSERT_TRUE(created) << created.error();
        app = std::make_unique<App>(shell, dir.path(), 1, &clock);
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        auto opened = timer::open_journal(*app, dir / "timer-journal.db", std::string(BILLING_JOURNAL_KEY));
        ASSERT_TRUE(opened) << opened.error();
        app->states().manage(
            std::make_unique<timer::TimerManager>(std::move(opened->clock), std::move(opened->journal), sync::sync_kick(*app)),
            "TimerManager");
        startup::install_money_services(*app);
    }

    void TearDown() override
    {
        ::tovelin::testing::stop_app_work(*app, shell);
        set_zone(std::nullopt);
        debug::testing::reset();
    }

    // TZ for local-day rules; none restores the process's zone.
    void set_zone(std::optional<std::string> const& zone)
    {
        if (zone)
            ::setenv("TZ", zone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    void sign_in(std::string const& account)
    {
        auto replaced = app->state<sync::SyncSession>().replace(sync::SessionData { "token", account, "me@example.com" });
        ASSERT_TRUE(replaced) << replaced.error();
    }

    DbState& db() { return app->state<DbState>(); }
    timer::TimerManager& manager() { return app->state<timer::TimerManager>(); }
    std::int64_t now() { return clock.wall_ms() / 1000; }
    void exec(std::string const& sql) { exec_sql(db(), sql); }
    std::string cell(std::string const& sql) { return cell_text(db(), sql); }

    void workspace(std::string const& id, std::string const& name, std::optional<std::string> const& parent = std::nullopt)
    {
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto done = (*guard)->execute("INSERT INTO workspaces (id, name, parent_id) VALUES (?1, ?2, ?3)", id, name, parent);
        ASSERT_TRUE(done) << done.error();
    }

    // A closed entry of an hour, stamped with the invoice when one is given; answers its id.
    std::string entry(std::string const& ws, std::optional<std::string> const& invoice = std::nullopt)
    {
        // Each entry starts at its own second, so that stamping one range stamps only this entry.
        auto start = now() - 7200 - std::int64_t(m_entries++);
        auto inner = timer::guard(manager());
        auto id = inner->journal.add_closed_segment(ws, "cat", start, 3600, std::nullopt, std::nullopt, std::nullopt, "user");
        EXPECT_TRUE(id) << id.error();
        if (invoice) {
            auto stamped = inner->journal.mark_segments_invoiced({ "cat" }, { ws }, start, start + 1, *invoice);
            EXPECT_TRUE(stamped && *stamped == 1);
        }
        return id.value_or("");
    }

    // The invoice stamp of an entry: "<null>" when unstamped.
    std::string stamp_of(std::string const& segment_id)
    {
        auto inner = timer::guard(manager());
        auto found = inner->journal.segment(segment_id);
        if (!found || !*found)
            return "<missing>";
        return (*found)->invoice_id.value_or("<null>");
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

    // The answer as the front end receives it: the JSON text of a success, or the message.
    struct Answer {
        bool ok { false };
        std::string text;
        [[nodiscard]] nlohmann::json json() const { return nlohmann::json::parse(text); }
    };

    Answer call(std::string const& command, nlohmann::json const& args) { return call_text(command, args.dump()); }

    Answer call_text(std::string const& command, std::string const& args_json)
    {
        Answer answer { false, "no answer" };
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args_json;
        invocation.from = "main";
        invocation.respond = [&](bool ok, std::string text) { answer = Answer { ok, std::move(text) }; };
        commands::dispatch(*app, std::move(invocation));
        return answer;
    }

    TempDir dir;
    ManualClock clock;
    std::size_t m_entries { 0 };
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
