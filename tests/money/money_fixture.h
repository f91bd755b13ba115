#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "library/library_module.h"
#include "money/invoicing_schema.h"
#include "startup/startup.h"
#include "support/app_teardown.h"
#include "support/db_queries.h"
#include "support/temp_dir.h"
#include "sync/sync_kick.h"
#include "sync/sync_session.h"
#include "time/time_module.h"
#include "time/timer_billing.h"
#include "time/timer_manager.h"
#include "workspaces/workspaces_module.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tovelin::testing {

// An App on the headless shell with a hand-moved clock, an in-memory account database with the
// full schema, a real timer journal in a temp folder, and the journal's billing stamps installed
// as start-up installs them.
class MoneyFixture : public ::testing::Test {
protected:
    static constexpr char const* JOURNAL_KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

    void SetUp() override
    {
        debug::testing::reset();
        workspaces::register_module();
        library::register_module();
        time_tracking::register_module();
        invoicing::register_module();
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        auto created = workspace_store::init_all_tables(*connection);
        ASSERT_TRUE(created) << created.error();
        app = std::make_unique<App>(shell, dir.path(), 1, &clock);
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        auto opened = timer::open_journal(*app, dir / "timer-journal.db", std::string(JOURNAL_KEY));
        ASSERT_TRUE(opened) << opened.error();
        app->states().manage(
            std::make_unique<timer::TimerManager>(std::move(opened->clock), std::move(opened->journal), sync::sync_kick(*app)), "TimerManager");
        startup::install_money_services(*app);
    }

    void TearDown() override
    {
        stop_app_work(*app, shell);
        debug::testing::reset();
    }

    DbState& db() { return app->state<DbState>(); }
    timer::TimerManager& manager() { return app->state<timer::TimerManager>(); }
    void exec(std::string const& sql) { exec_sql(db(), sql); }
    std::string cell(std::string const& sql) { return cell_text(db(), sql); }

    void workspace(std::string const& id, std::string const& name, std::optional<std::string> const& parent = std::nullopt)
    {
        exec("INSERT INTO workspaces (id, name, homepage_url, parent_id) VALUES ('" + id + "', '" + name + "', 'https://home.example/', "
            + (parent ? "'" + *parent + "'" : std::string("NULL")) + ")");
    }

    // A closed journal entry; answers its id.
    std::string entry(std::string const& ws, std::string const& category, std::int64_t started_at, std::int64_t duration = 600,
        std::optional<std::string> const& account = std::nullopt)
    {
        auto inner = timer::guard(manager());
        auto id = inner->journal.add_closed_segment(ws, category, started_at, duration, std::nullopt, account, std::nullopt, "user");
        EXPECT_TRUE(id) << id.error();
        return id ? *id : std::string();
    }

    // The invoice stamp of one journal entry: "<null>" when unstamped, "<none>" when not found.
    std::string stamp_of(std::string const& ws, std::string const& entry_id)
    {
        auto segments = timer::read_segments(manager(), ws, 0, 4'000'000'000);
        EXPECT_TRUE(segments) << segments.error();
        if (!segments)
            return "<error>";
        for (auto const& segment : *segments) {
            if (segment.id == entry_id)
                return segment.invoice_id.value_or("<null>");
        }
        return "<none>";
    }

    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        return call_text(command, args.dump());
    }

    // The argument object as raw text, for keys given twice.
    Result<nlohmann::json> call_text(std::string const& command, std::string const& args_json)
    {
        Result<nlohmann::json> answer = fail("no answer");
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args_json;
        invocation.from = "main";
        invocation.respond = [&](bool ok, std::string text) {
            answer = ok ? Result<nlohmann::json>(nlohmann::json::parse(text)) : fail(text);
        };
        commands::dispatch(*app, std::move(invocation));
        return answer;
    }

    // The answer of a call that must succeed.
    nlohmann::json ok(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer) << command << ": " << answer.error();
        return answer ? *answer : nlohmann::json();
    }

    std::string error_of(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_FALSE(answer) << command << " answered " << (answer ? answer->dump() : "");
        return answer ? std::string() : answer.error();
    }

    // One line of an invoice being saved.
    static nlohmann::json line(std::string const& kind, std::int64_t amount, bool taxable = true,
        std::optional<std::string> const& source = std::nullopt, std::string const& description = "work")
    {
        nlohmann::json out = { { "kind", kind }, { "description", description }, { "amountMinor", amount }, { "taxable", taxable } };
        if (source)
            out["sourceRef"] = *source;
        return out;
    }

    static nlohmann::json draft(std::string const& ws, nlohmann::json lines = nlohmann::json::array())
    {
        return { { "wsId", ws }, { "currency", "GBP" }, { "taxRateBps", 0 }, { "lines", std::move(lines) } };
    }

    nlohmann::json save(nlohmann::json const& invoice) { return ok("save_invoice", { { "invoice", invoice } }); }

    TempDir dir;
    ManualClock clock;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
