/*
 * Times the listing of a calendar range, the listing turned into text, and a pass of the due
 * scanner, all over made-up data in memory. Each call of a benchmark function fills a fresh
 * database and hands it to a DbState before its loop begins, so only the calendar calls are timed.
 * Row and byte counts are reported beside the times, so a change in the amount of work shows next
 * to a change in speed. A failed schema set-up or listing ends the process.
 */
#include "calendar/calendar_due.h"
#include "calendar/calendar_listing.h"
#include "calendar/calendar_zone.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/sql.h"
#include "headless/headless_shell.h"
#include "startup/startup.h"
#include "support/sync_object.h"
#include "support/calendar_object.h"
#include "support/startup_objects.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// The calendar lists its shown range on every change and every move of the view: a week and a year
// of one workspace holding 500 repeating series (daily, weekly, fortnightly, monthly, in three
// zones) and 5,000 one-off entries. The due scanner's pass runs every 30 seconds over all entries.
namespace {

using namespace tovelin;

constexpr std::int64_t YEAR_START = 1'798'761'600; // 2027-01-01T00:00:00Z

// Everything in the rows derives from the loop index, with no random numbers, so each run times
// the same data.
sql::Connection make_db(int series, int one_offs)
{
    Schema schema;
    startup::add_all_schema_steps(schema);
    auto db = sql::Connection::open_memory();
    if (!db || !init_all_tables(schema, *db))
        std::abort();
    (void)db->exec("BEGIN");
    (void)db->exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme'), ('w2', 'Other')");
    static constexpr char const* RULES[] = { "FREQ=WEEKLY;BYDAY=MO", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH", "FREQ=MONTHLY;BYMONTHDAY=15", "FREQ=DAILY",
        "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;BYDAY=FR" };
    // The zones change their clocks on different dates, and Lord Howe by half an hour instead of a
    // whole one.
    static constexpr char const* ZONES[] = { "Europe/Berlin", "America/New_York", "Australia/Lord_Howe" };
    for (int i = 0; i < series; ++i) {
        // One series in ten is daily; the rest meet weekly or less often.
        auto rule = i % 10 == 3 ? RULES[3] : RULES[(i % 5 == 3) ? 5 : i % 5];
        // First starts fall on 5 to 11 January, between 08:00 and 15:30 UTC. Series 3 gets 4 + 3
        // days, 8 hours and 3 half hours: 8 January, 09:30 UTC, daily, in Europe/Berlin.
        std::int64_t start = YEAR_START + 4 * 86400 + (i % 7) * 86400 + 8 * 3600 + (i % 16) * 1800;
        (void)db->execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, tz, recurrence_rule) "
                          "VALUES (?1, 'local', ?2, 'event', ?3, ?4, ?5, ?6, ?7)",
            fmt::format("s{}", i), i % 20 == 0 ? "w2" : "w1", fmt::format("Series {}", i), start, start + 1800, ZONES[i % 3], rule);
        if (i % 4 == 0)
            (void)db->execute("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES (?1, ?2, ?3, 'cancelled')",
                fmt::format("o{}", i), fmt::format("s{}", i), start + 7 * 86400);
    }
    for (int i = 0; i < one_offs; ++i) {
        // Steps of 6,311 seconds spread the entries over the year and the remainder keeps them
        // inside it. Entry 4,996 still starts on 31 December; entry 4,997 wraps round to 67
        // seconds after the new year.
        std::int64_t start = YEAR_START + (std::int64_t(i) * 6311) % (365 * 86400);
        (void)db->execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, remind_offset_minutes) "
                          "VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, 10)",
            fmt::format("e{}", i), i % 10 == 0 ? "w2" : "w1", i % 3 == 0 ? "task" : "event", fmt::format("Entry {}", i), start, start + 3600);
    }
    (void)db->exec("COMMIT");
    // *db is an lvalue inside the result object, so without the move the return would ask for a
    // copy of the connection.
    return std::move(*db);
}

// A week in late May, or the whole year, of workspace "w1".
calendar::ListQuery listing_query(std::int64_t days)
{
    calendar::ListQuery query;
    query.workspace_id = "w1";
    // Day 140 after 1 January is 21 May, so the week runs to 28 May. Any other length starts at
    // the new year.
    query.start_unix = YEAR_START + (days == 7 ? 140 * 86400 : 0);
    query.end_unix = query.start_unix + days * 86400;
    query.start_date = "2027-01-01";
    query.end_date = "2027-12-31";
    return query;
}

void BM_ListEntries(benchmark::State& state)
{
    calendar::testing::set_machine_zone("Europe/Berlin");
    // Of these, 475 series and 4,500 one-off entries belong to "w1".
    DbState db(make_db(500, 5'000));
    auto query = listing_query(state.range(0));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto listed = calendar::list_entries_inner(db, query);
        if (!listed)
            std::abort();
        rows = listed->size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ListEntries)->Arg(7)->Arg(365)->Unit(benchmark::kMillisecond);

// The same year with the other workspace nested under "w1" and listed with it (includeSubs).
void BM_ListEntriesWithSubs(benchmark::State& state)
{
    calendar::testing::set_machine_zone("Europe/Berlin");
    // Kept as a local until "w2" has its parent, since the connection is moved into the DbState
    // afterwards.
    auto connection = make_db(500, 5'000);
    (void)connection.exec("UPDATE workspaces SET parent_id = 'w1' WHERE id = 'w2'");
    DbState db(std::move(connection));
    auto query = listing_query(state.range(0));
    query.include_subs = true;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto listed = calendar::list_entries_inner(db, query);
        if (!listed)
            std::abort();
        rows = listed->size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ListEntriesWithSubs)->Arg(365)->Unit(benchmark::kMillisecond);

// What the front end waits for: the listing made into the command's answer text.
void BM_ListEntriesAnswer(benchmark::State& state)
{
    calendar::testing::set_machine_zone("Europe/Berlin");
    DbState db(make_db(500, 5'000));
    auto query = listing_query(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The listing is timed too; the text's own cost is the difference from BM_ListEntries at
        // the same range.
        auto listed = calendar::list_entries_inner(db, query);
        if (!listed)
            std::abort();
        auto text = calendar::to_json_text(*listed);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ListEntriesAnswer)->Arg(7)->Arg(365)->Unit(benchmark::kMillisecond);

void BM_DueScannerPass(benchmark::State& state)
{
    calendar::testing::set_machine_zone("Europe/Berlin");
    auto folder = std::filesystem::temp_directory_path() / "tovelin-calendar-bench";
    std::filesystem::create_directories(folder);
    headless::HeadlessShell shell;
    // Stands at 11 April 2027 and is not advanced here. Declared before the App, which is given
    // its address, so that it outlives it.
    ManualClock clock(ManualClock::Wall(std::chrono::seconds(YEAR_START + 100 * 86400)));
    App app(shell, folder, 1, &clock);
    ::tovelin::testing::add_startup_objects(app);
    app.states().manage(std::make_unique<DbState>(make_db(0, 10'000)), "DbState");
    tovelin::testing::add_sync(app);
    tovelin::testing::add_calendar(app);
    for (auto _ : state)
        benchmark::DoNotOptimize(calendar::run_due_pass(app));
    // Stops the scheduler while the App, shell and clock still exist.
    app.scheduler().shutdown();
}
BENCHMARK(BM_DueScannerPass)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
