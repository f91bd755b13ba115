#pragma once

#include "contacts/contacts_schema.h"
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
#include "support/sync_object.h"
#include "support/temp_dir.h"
#include "support/view_objects.h"
#include "sync/cloud_apply.h"
#include "sync/cloud_replies.h"
#include "sync/sync_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::testing {

// A fresh in-memory account database with the full schema, every module's commands, the headless
// shell and a clock moved by hand; workspaces w1 "Acme", w2 "Other" and the archived w3 "Gone".
class ContactsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        app = std::make_unique<App>(shell, dir.path(), 1, &app_clock());
        startup::register_all(*app);
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        add_sync(*app);
        add_tabs_and_workspaces(*app);
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
        exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme'), ('w2', 'Other')");
        exec("INSERT INTO workspaces (id, name, archived_at) VALUES ('w3', 'Gone', 5)");
    }

    void TearDown() override
    {
        stop_app_work(*app, shell);
        debug::testing::reset();
    }

    // The clock the App reads; a fixture may hand it one that wraps `clock`.
    virtual Clock& app_clock() { return clock; }
    DbState& db() { return app->state<DbState>(); }
    void exec(std::string const& sql) { exec_sql(db(), sql); }
    std::string cell(std::string const& sql) { return cell_text(db(), sql); }
    std::int64_t now() { return clock.wall_ms() / 1000; }
    void advance(std::chrono::seconds span) { clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(span)); }

    void sign_in(std::string const& account)
    {
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { "token-" + account, account, "" }));
    }

    // Every command these tests call answers on the calling thread or, for tasks, while the loop turns.
    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        auto answer = std::make_shared<std::optional<Result<nlohmann::json>>>();
        shell.invoke("main", command, args.dump(), [answer](bool ok, std::string text) {
            if (ok)
                *answer = nlohmann::json::parse(text.empty() ? "null" : text);
            else
                *answer = fail(std::move(text));
        });
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(20))) << command;
        shell.run_until_idle();
        if (!answer->has_value())
            return fail("no answer to " + command);
        return **answer;
    }

    nlohmann::json ok(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.has_value()) << command << ": " << (answer.has_value() ? std::string() : answer.error());
        return answer ? *answer : nlohmann::json();
    }

    // How many rows the contacts' schema step changes when run again on this database, as the
    // next open runs it.
    Result<std::int64_t> rows_changed_by_contacts_open()
    {
        auto guard = TV_TRY(db().db.lock_or_error());
        auto before = TV_TRY(guard->query_i64("SELECT total_changes()"));
        TV_TRY_VOID(contacts::init_contacts(guard.connection()));
        auto after = TV_TRY(guard->query_i64("SELECT total_changes()"));
        return after.value_or(0) - before.value_or(0);
    }

    nlohmann::json save(nlohmann::json input) { return ok("contact_save", { { "input", std::move(input) } }); }

    // One pulled change (a record's JSON as the service's pull reply holds it) applied as a pull
    // applies it.
    void pull_one(std::string const& change)
    {
        auto page = sync::read_pull_reply(R"({"changes":[)" + change + R"(],"cursor":1,"hasMore":false})");
        ASSERT_TRUE(page) << page.error();
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto outcome = sync::apply_page(guard->connection(), *page);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->applied, 1);
    }

    // Names of the events emitted since the last call, in order.
    std::vector<std::string> take_events()
    {
        shell.run_until_idle();
        std::vector<std::string> names;
        auto const& all = shell.events();
        for (std::size_t at = m_seen; at < all.size(); ++at)
            names.push_back(all[at].name);
        m_seen = all.size();
        return names;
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

    TempDir dir;
    ManualClock clock;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;

private:
    std::size_t m_seen { 0 };
};

} // namespace tovelin::testing
