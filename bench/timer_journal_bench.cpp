#include "active_timer.h"
#include "journal.h"

#include "core/app.h"
#include "core/clock.h"
#include "headless/headless_shell.h"
#include "support/sync_object.h"
#include "support/temp_dir.h"
#include "time/timer_manager.h"
#include "time/timer_today.h"
#include "support/startup_objects.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using tovelin::timer_core::Journal;

constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Moves only when told to.
class StepClock final : public tovelin::timer_core::Clock {
public:
    std::chrono::nanoseconds monotonic() const override { return std::chrono::nanoseconds(m_mono.load()); }
    std::int64_t wall_unix_ms() const override { return m_wall_ms.load(); }
    void advance(std::chrono::seconds span)
    {
        m_mono += std::chrono::nanoseconds(span).count();
        m_wall_ms += std::chrono::milliseconds(span).count();
    }

private:
    std::atomic<std::int64_t> m_mono { 1'000'000'000'000 };
    std::atomic<std::int64_t> m_wall_ms { 1'700'000'000'000 };
};

// The timer's own path, entry after entry: open a running entry, 30 s later close it. Each open
// and each close is a durable write (the journal is synchronous FULL).
void BM_AppendAndCloseSegments(benchmark::State& state)
{
    auto const count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        tovelin::testing::TempDir dir;
        StepClock clock;
        auto journal = Journal::open_keyed(dir / "timer-journal.db", std::string(KEY), clock);
        if (!journal) {
            state.SkipWithError(journal.error().c_str());
            return;
        }
        state.ResumeTiming();
        for (std::int64_t i = 0; i < count; ++i) {
            auto entry = journal->start_segment_in_project("ws-" + std::to_string(i % 20), "gcat-general-work", std::nullopt);
            if (!entry) {
                state.SkipWithError(entry.error().c_str());
                return;
            }
            clock.advance(30s);
            if (auto closed = entry->stop(*journal, tovelin::timer_core::CloseReason::TaskSwitch); !closed) {
                state.SkipWithError(closed.error().c_str());
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AppendAndCloseSegments)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// `timer_today` (the command's body: timer lock, figure, clock) for one workspace in a journal of
// 1,000,000 entries: 200 workspaces over about two years, with today's few entries in each.
void BM_TimerTodayOverAMillionSegments(benchmark::State& state)
{
    static constexpr std::int64_t SEGMENTS = 1'000'000;
    static constexpr std::int64_t WORKSPACES = 200;
    tovelin::testing::TempDir dir;
    tovelin::ManualClock clock;
    tovelin::headless::HeadlessShell shell;
    tovelin::App app(shell, dir.path(), 1, &clock);
    ::tovelin::testing::add_startup_objects(app);
    auto opened = tovelin::time::timer::open_journal(app, dir / "timer-journal.db", std::string(KEY));
    if (!opened) {
        state.SkipWithError(opened.error().c_str());
        return;
    }
    // Filled through a second connection in one statement: a million single-row calls in one
    // transaction would spend the time in the write-ahead log, not in what is measured here.
    // Newest first, one entry every minute back from now: the last ones of each workspace fall
    // on today.
    auto now = clock.wall_ms() / 1000;
    sqlite3* raw = nullptr;
    sqlite3_open((dir / "timer-journal.db").c_str(), &raw);
    auto fill = fmt::format("PRAGMA key = \"x'{}'\"; PRAGMA cache_size = -262144; BEGIN; "
                            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                            "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, close_reason) "
                            "SELECT 'seg-' || i, 'ws-' || (i % {}), 'gcat-general-work', {} - 60 * (i + 1), 45, 1, 'task-switch' FROM n; "
                            "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);",
        KEY, SEGMENTS - 1, WORKSPACES, now);
    char* message = nullptr;
    int rc = sqlite3_exec(raw, fill.c_str(), nullptr, nullptr, &message);
    std::string error = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(raw);
    if (rc != SQLITE_OK) {
        state.SkipWithError(error.c_str());
        return;
    }
    tovelin::time::timer::TimerManager manager(std::move(opened->clock), std::move(opened->journal), tovelin::testing::ensure_sync_kick(app));
    std::int64_t seconds = 0;
    for (auto _ : state) {
        auto figure = tovelin::time::timer::timer_today(app, manager, "ws-7");
        if (figure.error) {
            state.SkipWithError("today's figure failed");
            return;
        }
        seconds = figure.seconds;
        benchmark::DoNotOptimize(seconds);
    }
    state.counters["today_seconds"] = static_cast<double>(seconds);
}
BENCHMARK(BM_TimerTodayOverAMillionSegments)->Unit(benchmark::kMillisecond)->Repetitions(10)->DisplayAggregatesOnly(true);

// What each start of the program pays before its first window draws: opening the journal a run
// made before (its schema and bounds checked and made again).
void BM_OpenAnExistingJournal(benchmark::State& state)
{
    tovelin::testing::TempDir dir;
    StepClock clock;
    if (auto first = Journal::open_keyed(dir / "timer-journal.db", std::string(KEY), clock); !first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto journal = Journal::open_keyed(dir / "timer-journal.db", std::string(KEY), clock);
        if (!journal) {
            state.SkipWithError(journal.error().c_str());
            return;
        }
    }
}
BENCHMARK(BM_OpenAnExistingJournal)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The timesheet's "Detailed activity" reads its entries a page of 200 at a time, newest first:
// 2,000 entries of the month in the workspace, beside 20,000 of other workspaces. Arg 0: the
// page cut from the whole month read and sorted (what each page cost before); arg 1: the page
// read from the journal's index. The second argument is the page's offset.
void BM_TimesheetPage(benchmark::State& state)
{
    static tovelin::testing::TempDir dir;
    static StepClock clock;
    static auto journal = [] {
        auto opened = Journal::open_keyed(dir / "timer-journal.db", std::string(KEY), clock);
        if (!opened)
            std::abort();
        (void)opened->in_transaction([](Journal& j) -> tovelin::timer_core::Result<void> {
            for (int i = 0; i < 22'000; ++i)
                (void)j.add_manual_segment(i % 11 == 0 ? "w" : fmt::format("other-{}", i % 7), "c", 1'700'000'000 + (i / 11) * 1200 + i % 11, 600,
                    std::nullopt, std::nullopt, std::nullopt);
            return {};
        });
        return std::move(*opened);
    }();
    auto const from = 1'700'000'000, to = from + 31 * 86'400;
    auto offset = state.range(1);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            auto all = journal.segments_in_range("w", from, to);
            std::ranges::sort(*all, [](auto const& a, auto const& b) {
                return a.started_at_unix != b.started_at_unix ? a.started_at_unix > b.started_at_unix : a.id < b.id;
            });
            std::int64_t worked = 0;
            for (auto const& s : *all)
                worked += std::max<std::int64_t>(0, s.duration_seconds);
            std::vector<tovelin::timer_core::Segment> page(all->begin() + std::min<std::int64_t>(offset, all->size()),
                all->begin() + std::min<std::int64_t>(offset + 200, all->size()));
            benchmark::DoNotOptimize(page);
            benchmark::DoNotOptimize(worked);
        } else
            benchmark::DoNotOptimize(journal.segments_page("w", from, to, {}, offset, 200));
    }
    state.SetLabel(state.range(0) == 0 ? "whole month sorted" : "from the index");
}
BENCHMARK(BM_TimesheetPage)->ArgsProduct({ { 0, 1 }, { 0, 1800 } })->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
