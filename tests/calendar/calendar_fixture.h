/*
 * Runs a complete app under a headless shell for each calendar test and lets the test drive it
 * from outside. A command goes in as JSON text through the shell, reaches the app by the handler
 * that SetUp installs, and answers through a callback while the test pumps the shell. The SQL
 * helpers use the same DbState as the app, so tests can seed rows before a command and read them
 * back after it. A subclass with its own SetUp has to call this one first, because the tables and
 * the handler exist only afterwards.
 */
#pragma once

#include "calendar/calendar_module.h"
#include "calendar/calendar_zone.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "startup/startup.h"
#include "support/app_teardown.h"
#include "support/db_queries.h"
#include "support/temp_dir.h"
#include "sync/sync_session.h"
#include "support/sync_object.h"
#include "support/calendar_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovelin::testing {

// Unix seconds of a UTC date and time.
inline std::int64_t utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0)
{
    // Parts beyond their usual range carry over, as they are added as durations: h = 25 is 01:00
    // on the next day. utc(2027, 1, 15, 8) gives 1'800'000'000, the fixture's START.
    date::sys_seconds at = date::sys_days(date::year_month_day { date::year(y), date::month(m), date::day(d) }) + std::chrono::hours(h)
        + std::chrono::minutes(min) + std::chrono::seconds(s);
    return at.time_since_epoch().count();
}

// On failure text holds the error message rather than JSON, so json() parses only a successful
// answer and otherwise gives a null value.
struct Answer {
    bool ok { false };
    std::string text;
    [[nodiscard]] nlohmann::json json() const { return ok ? nlohmann::json::parse(text) : nlohmann::json(); }
};

// A fresh in-memory account database with the full schema, the calendar's commands, the headless
// shell, a clock moved by hand (2027-01-15 08:00 UTC) and the machine zone Europe/Berlin.
class CalendarFixture : public ::testing::Test {
protected:
    static constexpr std::int64_t START = 1'800'000'000;

    void SetUp() override
    {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        // Set here and again in TearDown, so that a zone chosen by one test does not reach the
        // next.
        calendar::testing::set_machine_zone(std::nullopt);
        app = std::make_unique<App>(shell, dir.path(), 2, &clock);
        ::tovelin::testing::add_startup_objects(*app);
        startup::register_all(*app);
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        // The tables are created while the connection is still held here; after that DbState owns
        // it, and exec() below works only once DbState is managed.
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        add_calendar(*app);
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
        exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme'), ('w2', 'Other')");
    }

    void TearDown() override
    {
        // Work of the app has to end while the shell, the clock and the directory still exist.
        stop_app_work(*app, shell);
        calendar::testing::set_machine_zone(std::nullopt);
    }

    DbState& state() { return app->state<DbState>(); }

    void sign_in(std::string const& account)
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { "token-" + account, account, "" }));
    }

    Answer call(std::string const& command, nlohmann::json const& args) { return call_text(command, args.dump()); }

    // The argument object as written, for texts a JSON value cannot hold (a key given twice).
    Answer call_text(std::string const& command, std::string const& args)
    {
        // The callback shares ownership of the slot, so an answer arriving after the 20-second
        // wait has given up still writes to live memory.
        auto answer = std::make_shared<std::optional<Answer>>();
        shell.invoke("main", command, args, [answer](bool ok, std::string text) { *answer = Answer { ok, std::move(text) }; });
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(20))) << command;
        // Work that the command queued behind its answer, such as events, is finished before the
        // test looks at the results.
        shell.run_until_idle();
        return answer->value_or(Answer { false, "no answer" });
    }

    nlohmann::json ok(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
        return answer.json();
    }

    nlohmann::json create(nlohmann::json input) { return ok("create_entry", { { "input", std::move(input) } }); }

    nlohmann::json list(std::optional<std::string> const& workspace, std::int64_t from, std::int64_t to, nlohmann::json extra = nlohmann::json::object())
    {
        // The workspace and the two Unix bounds replace whatever extra holds under those keys,
        // while startDate and endDate from extra are kept. No workspace is sent as an explicit
        // null, not as a missing key.
        extra["workspaceId"] = workspace ? nlohmann::json(*workspace) : nlohmann::json(nullptr);
        extra["startUnix"] = from;
        extra["endUnix"] = to;
        if (!extra.contains("startDate"))
            extra["startDate"] = "2000-01-01";
        if (!extra.contains("endDate"))
            extra["endDate"] = "2000-01-01";
        return ok("list_entries", extra);
    }

    void exec(std::string const& sql) { exec_sql(state(), sql); }
    std::string text(std::string const& sql) { return cell_text(state(), sql); }

    std::vector<std::string> rows(std::string const& sql)
    {
        std::vector<std::string> found;
        auto guard = state().db.lock_or_error();
        EXPECT_TRUE(guard);
        auto statement = (*guard)->prepare(sql);
        EXPECT_TRUE(statement) << (statement ? "" : statement.error());
        while (statement && statement->step().value_or(false)) {
            std::string row;
            // Cells are joined with "|", and NULL is spelled out to keep it apart from an empty
            // text: "a13|<null>" against "e4|".
            for (int column = 0; column < statement->column_count(); ++column)
                row += (column ? "|" : "") + (statement->column_is_null(column) ? std::string("<null>") : statement->column_text(column));
            found.push_back(row);
        }
        return found;
    }

    std::vector<std::string> events_since(std::size_t from)
    {
        // Events still queued would otherwise be missed. The mark counts every event, chimes
        // included, so the chimes are dropped only after the list is cut at from.
        shell.run_until_idle();
        std::vector<std::string> names;
        auto all = shell.events();
        for (std::size_t at = from; at < all.size(); ++at)
            if (all[at].name != "tovelin-chime") // the alerts' own event, not the calendar's
                names.push_back(all[at].name);
        return names;
    }
    std::size_t event_mark() { return shell.events().size(); }

    void poison()
    {
        try {
            // The exception destroys the guard while the stack unwinds, which is what marks the
            // lock as poisoned. Later users of lock_or_error() then get an error, so SQL checks
            // belong before this call.
            auto guard = state().db.lock_or_error();
            throw std::runtime_error("holder failed");
        } catch (std::runtime_error const&) {
        }
        ASSERT_TRUE(state().db.poisoned());
    }

    TempDir dir;
    headless::HeadlessShell shell;
    ManualClock clock { ManualClock::Wall(std::chrono::seconds(START)) };
    // Declared last and therefore destroyed first: the app was given the shell, the directory's
    // path and a pointer to the clock.
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
