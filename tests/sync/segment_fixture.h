#pragma once

#include "core/db_handle.h"
#include "core/sync_state.h"
#include "startup/startup.h"
#include "support/db_queries.h"
#include "sync/sync_fixture.h"
#include "sync/sync_kick.h"
#include "time/segment_push.h"
#include "time/segment_sync.h"
#include "time/timer_manager.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <sqlite3.h>

#include <algorithm>

namespace tovelin::testing {

using namespace std::chrono_literals;

inline constexpr char const* SEGMENT_JOURNAL_KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// One installation with a real journal: its own folder, manual clock, shell, App, in-memory
// account database with the full schema, a timer working for `account` and a session.
class TimerInstall {
public:
    // Whether the sync round runs the time steps start-up puts into it (the segment sync and the
    // live-record inbox).
    enum class TimeSteps {
        No,
        Yes,
    };

    TimerInstall(std::string token, std::string account, TimeSteps time_steps = TimeSteps::No)
        : token(std::move(token))
        , account(std::move(account))
    {
        app = std::make_unique<App>(shell, data.path(), 2, &clock);
        ::tovelin::testing::add_startup_objects(*app);
        startup::register_all(*app);
        auto connection = sql::Connection::open_memory();
        EXPECT_TRUE(connection && init_all_tables(app->schema(), *connection));
        app->states().manage(std::make_unique<vault::DbKeyState>(vault::DbKeyState { std::string(TEST_KEY) }), "DbKeyState");
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        // With TimeSteps::No the round gets a null pointer in place of the time steps.
        tovelin::testing::add_sync(*app, {}, time_steps == TimeSteps::Yes ? std::make_unique<time::timer::SegmentRoundSteps>(*app) : nullptr);
        tovelin::testing::add_tabs_and_workspaces(*app);
        // Inside this body a bare token or account names the constructor's parameter, which has
        // been moved from; this-> reaches the member that holds the value.
        app->states().manage(
            std::make_unique<sync::SyncSession>(sync::SessionData { this->token, this->account, "me@x.test" }), "SyncSession");
        auto opened = time::timer::open_journal(*app, data / "timer-journal.db", std::string(SEGMENT_JOURNAL_KEY));
        EXPECT_TRUE(opened) << opened.error();
        app->states().manage(std::make_unique<time::timer::TimerManager>(std::move(opened->clock), std::move(opened->journal), sync::sync_kick(*app)), "TimerManager");
        time::timer::guard(manager())->account = this->account;
    }
    // Runs while the members are still alive, so work being stopped can still use the clock, the
    // shell and the folder.
    ~TimerInstall() { stop_app_work(*app, shell); }

    time::timer::TimerManager& manager() { return app->state<time::timer::TimerManager>(); }
    DbState& db() { return app->state<DbState>(); }
    std::int64_t now() { return clock.wall_ms() / 1000; }

    Result<void> push() { return time::timer::push_unsynced_segments(*app, manager(), token, account); }
    Result<std::uint64_t> pass() { return time::timer::sync_segments(*app, token, account); }

    // `count` closed entries in one workspace, the oldest first, each 60 s long.
    std::vector<std::string> closed_entries(int count, std::string const& workspace = "ws-1")
    {
        // Entries touch without overlapping: for a count of 3 they start 100000, 99940 and 99880 s
        // before now, and the last ends 99820 s before it. Up to 1666 entries end before now; the
        // 1667th would end 20 s after it.
        std::vector<std::string> ids;
        auto inner = time::timer::guard(manager());
        auto written = inner->journal.in_transaction([&](time::timer::Journal& journal) -> timer_core::Result<void> {
            for (int i = 0; i < count; ++i) {
                auto id = journal.add_closed_segment(
                    workspace, "cat-1", now() - 100'000 + i * 60, 60, std::nullopt, std::nullopt, std::nullopt, "user");
                if (!id)
                    return std::unexpected(id.error());
                ids.push_back(*id);
            }
            return {};
        });
        EXPECT_TRUE(written) << written.error();
        return ids;
    }

    // Starts recording in a workspace (the way the timer's commands leave it).
    void start_running(std::string const& workspace = "ws-1", std::string const& category = "cat-1")
    {
        // start_active is handed nothing but this state, so the workspace and category have to be
        // set before the call.
        auto inner = time::timer::guard(manager());
        inner->workspace = workspace;
        inner->category = category;
        time::timer::start_active(*inner);
        ASSERT_TRUE(inner->active.has_value());
    }
    // Moves the clock in steps the running entry accepts as one stretch, writing it each time.
    void run_for(std::chrono::seconds span)
    {
        // The loop's step subtracts the same amount the body advanced: 40 s gives ticks after 15,
        // 15 and 10 s. A span of zero does not tick at all.
        for (auto left = span; left > 0s; left -= std::min<std::chrono::seconds>(left, 15s)) {
            clock.advance(std::min<std::chrono::seconds>(left, 15s));
            time::timer::tick_locked(*time::timer::guard(manager()));
        }
    }

    // Column 0 of the first row of a journal query as text ("<null>", "<none>" when no row).
    std::string journal(std::string const& sql)
    {
        // A second connection of its own, so it sees what the timer has committed and nothing
        // still in an open transaction. The key has to be given before the first read; a wrong one
        // shows up as the "<error: ...>" text when the query is prepared.
        sqlite3* handle = nullptr;
        sqlite3_open((data / "timer-journal.db").c_str(), &handle);
        sqlite3_exec(handle, (std::string("PRAGMA key = \"x'") + SEGMENT_JOURNAL_KEY + "'\";").c_str(), nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_stmt* statement = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            out = std::string("<error: ") + sqlite3_errmsg(handle) + ">";
        } else if (sqlite3_step(statement) == SQLITE_ROW) {
            auto const* value = sqlite3_column_text(statement, 0);
            // The text belongs to the statement, so it is copied into out before the statement is
            // finalized.
            out = value ? reinterpret_cast<char const*>(value) : "<null>";
        }
        // Finalizing null does nothing, so a failed prepare can share this path. The order
        // matters: sqlite3_close refuses while a statement is still open.
        sqlite3_finalize(statement);
        sqlite3_close(handle);
        return out;
    }
    std::string state(std::string const& key)
    {
        return cell_text(db(), "SELECT value FROM sync_state WHERE key = '" + key + "'");
    }

    std::vector<headless::EmittedEvent> events_named(std::string const& name)
    {
        // Lets pending shell work finish first, so that events it emits are in the list.
        shell.run_until_idle();
        std::vector<headless::EmittedEvent> found;
        for (auto const& event : shell.events())
            if (event.name == name)
                found.push_back(event);
        return found;
    }

    std::string token;
    std::string account;
    TempDir data;
    ManualClock clock;
    headless::HeadlessShell shell;
    // Declared last and so destroyed first: it was given the shell and the clock's address.
    std::unique_ptr<App> app;
};

// One installation against a stand-in whose replies the test scripts.
class SegmentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        install = std::make_unique<TimerInstall>("token-1", "acct-1");
    }
    void TearDown() override
    {
        install.reset();
        ::unsetenv(sync::API_BASE_ENV);
        debug::testing::reset();
    }

    TimerInstall& in() { return *install; }
    bool logged(std::string const& line) { return debug::debug_dump().find(line) != std::string::npos; }
    std::size_t log_count(std::string const& line)
    {
        auto dump = debug::debug_dump();
        std::size_t found = 0;
        // Searching on from at + 1 counts overlapping matches too: "aa" is found twice in "aaa".
        for (auto at = dump.find(line); at != std::string::npos; at = dump.find(line, at + 1))
            ++found;
        return found;
    }
    // The "changes" of every push request, in order.
    std::vector<nlohmann::json> pushes()
    {
        std::vector<nlohmann::json> out;
        for (auto const& request : service.requests_to("POST", "/v1/sync/push"))
            out.push_back(nlohmann::json::parse(request["body"].get<std::string>())["changes"]);
        return out;
    }
    // Only the pushes of one collection.
    std::vector<nlohmann::json> pushes_of(std::string const& collection)
    {
        std::vector<nlohmann::json> out;
        // A push is judged by its first change alone, so a mixed batch counts for that change's
        // collection; a push without changes is left out.
        for (auto& changes : pushes())
            if (!changes.empty() && changes[0]["collection"] == collection)
                out.push_back(changes);
        return out;
    }
    void accept_pushes() { service.script("POST", "/v1/sync/push", 200, { { "rejected", nlohmann::json::array() } }); }
    // An empty page with hasMore false, so there is nothing to apply and no next page to ask for.
    void empty_pulls() { service.script("GET", "/v1/sync/pull", 200, { { "changes", nlohmann::json::array() }, { "cursor", 0 }, { "hasMore", false } }); }

    StandIn service;
    std::unique_ptr<TimerInstall> install;
};

} // namespace tovelin::testing
