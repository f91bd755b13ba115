/*
 * Builds an app around an in-memory database for the external-calendar tests and gives them short
 * ways to drive it. SetUp registers schema steps and commands, creates the tables, hands the
 * database and services to the app's states, and only then connects the shell to the dispatcher. A
 * test sends a command through call() or ok(), which run the shell's loop until the answer is
 * there, and then looks at settings, rows, events or the window double. One lock guards the
 * database: db() keeps it until release(), while set() and setting() take it themselves, so the
 * two must not overlap.
 */
#pragma once

#include "calendar/calendar_module.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "extcal/extcal.h"
#include "extcal/extcal.h"
#include "extcal/extcal_module.h"
#include "headless/headless_shell.h"
#include "support/app_teardown.h"
#include "support/db_queries.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "startup/startup.h"
#include "sync/sync_session.h"
#include "vault/vault.h"
#include "workspaces/workspaces_module.h"
#include "support/sync_object.h"
#include "support/workspaces_object.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovelin::testing {

// The connection window as the sign-in sees it: the addresses it was asked to open, and how often
// it was asked to close.
class ConnectionWindowDouble final : public extcal::ConnectionWindow {
public:
    Result<void> open(std::string url, std::string title, std::string note) override
    {
        std::lock_guard lock(m_mutex);
        // A refused open returns the error and records nothing, so opened() lists accepted windows
        // only.
        if (refuse)
            return fail("no display");
        m_opened.push_back(url);
        m_titles.push_back(title + " | " + note);
        return {};
    }
    void close_all() override
    {
        std::lock_guard lock(m_mutex);
        ++m_closed;
    }
    std::vector<std::string> opened()
    {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }
    std::vector<std::string> titles()
    {
        std::lock_guard lock(m_mutex);
        return m_titles;
    }
    int closed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    bool refuse { false };

private:
    std::mutex m_mutex; // guards the records
    std::vector<std::string> m_opened;
    std::vector<std::string> m_titles;
    int m_closed { 0 };
};

// When ok is false, text may be plain words, as "no answer" in call() is, so json() returns null
// without parsing it.
struct ExtcalAnswer {
    bool ok { false };
    std::string text;
    [[nodiscard]] nlohmann::json json() const { return ok ? nlohmann::json::parse(text) : nlohmann::json(); }
};

// A fresh in-memory account database with the full schema (calendar tables and triggers
// included), two workspaces (W mine, X another), the external-calendar commands on the
// dispatcher, the headless shell and an empty debug log.
class ExtcalFixture : public ::testing::Test {
public:
    static constexpr char const* W = "0b8c7a52-1f1e-4a59-9d1e-1a2b3c4d5e6f";
    static constexpr char const* X = "7d4f2e10-aaaa-4bbb-8ccc-0123456789ab";

    void SetUp() override
    {
        debug::testing::reset();
        app = std::make_unique<App>(shell, dir.path(), 2, &clock);
        ::tovelin::testing::add_startup_objects(*app);
        workspaces::add_schema_steps(app->schema());
        workspaces::register_module(app->commands());
        calendar::add_schema_steps(app->schema());
        calendar::register_module(app->commands());
        extcal::register_module(app->commands());
        vault::add_schema_steps(app->schema());
        vault::register_module(app->commands());
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        // Tables come from the steps registered so far, so each module has to add its steps above
        // this line. A failed assertion ends SetUp here, yet TearDown still runs; app already
        // exists by then.
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name) VALUES (?1, 'Mine'), (?2, 'Other')", W, X));
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_workspaces(*app);
        app->states().manage(std::make_unique<extcal::ExtCal>(*app, window), "ExtCal");
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
    }

    void TearDown() override { stop_app_work(*app, shell); }

    void sign_in(std::string const& account)
    {
        app->states().manage(std::make_unique<sync::SyncSession>(sync::SessionData { "token", account, "" }), "SyncSession");
    }

    DbState& state() { return app->state<DbState>(); }
    // The reference is good until release(). The lock is asked for before emplace() drops an
    // earlier guard, so calling db() twice without release() would ask for a lock the fixture
    // still holds. The result is not checked, so the lock must not be poisoned.
    sql::Connection& db() { return held.emplace(*state().db.lock_or_error()).connection(); }
    void release() { held.reset(); }

    ExtcalAnswer call(std::string const& command, nlohmann::json const& args)
    {
        // Shared with the callback, so an answer that comes after the ten-second limit still
        // writes to live memory and not to a stack frame that is gone.
        auto answer = std::make_shared<std::optional<ExtcalAnswer>>();
        shell.invoke("main", command, args.dump(), [answer](bool ok, std::string text) { *answer = ExtcalAnswer { ok, std::move(text) }; });
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(10))) << command;
        shell.run_until_idle();
        return answer->value_or(ExtcalAnswer { false, "no answer" });
    }

    nlohmann::json ok(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
        return answer.json();
    }

    void exec(std::string const& sql) { exec_sql(state(), sql); }
    std::string text(std::string const& sql) { return cell_text(state(), sql); }
    void set(std::string const& workspace, std::string const& name, std::string const& value)
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE((*guard)->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)", "extcal." + workspace + "." + name, value));
    }
    std::string setting(std::string const& workspace, std::string const& name)
    {
        auto guard = state().db.lock_or_error();
        if (!guard)
            return "<poisoned>";
        auto value = (*guard)->query_text("SELECT value FROM app_settings WHERE key = ?1", "extcal." + workspace + "." + name);
        // A stored empty text comes back as it is, which keeps it apart from a missing row; a
        // failed query also reads as "<absent>".
        return value && *value ? **value : "<absent>";
    }

    // Names of the events emitted since `from`.
    std::vector<std::string> events_since(std::size_t from)
    {
        // Queued work runs first, so its events are counted too. With a mark of 3 and five events
        // in all, the names at positions 3 and 4 come back.
        shell.run_until_idle();
        std::vector<std::string> names;
        auto all = shell.events();
        for (std::size_t at = from; at < all.size(); ++at)
            names.push_back(all[at].name);
        return names;
    }
    std::size_t event_mark() { return shell.events().size(); }

    void poison()
    {
        try {
            // The guard is destroyed while the exception unwinds, and that is what marks the lock
            // as poisoned.
            auto guard = state().db.lock_or_error();
            throw std::runtime_error("holder failed");
        } catch (std::runtime_error const&) {
        }
        ASSERT_TRUE(state().db.poisoned());
    }

    // Members are destroyed from the last to the first: held gives up its lock before app and the
    // database state go, and app goes before the shell, clock and window it was built with.
    TempDir dir;
    ConnectionWindowDouble window;
    headless::HeadlessShell shell;
    ManualClock clock;
    std::unique_ptr<App> app;
    std::optional<DbGuard> held;
};

// The rest of the program's tables, the cloud sync's change journal among them, for a test that
// checks what reaches the user's other devices.
inline void with_cloud_journal(ExtcalFixture& fixture)
{
    Schema full;
    startup::add_all_schema_steps(full);
    auto guard = fixture.state().db.lock_or_error();
    ASSERT_TRUE(guard);
    // SetUp already made some of these tables, so this second pass depends on init_all_tables()
    // accepting a database that has them.
    auto made = init_all_tables(full, guard->connection());
    ASSERT_TRUE(made) << made.error();
}

} // namespace tovelin::testing
