#include "core/clock.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "startup/startup.h"
#include "support/temp_dir.h"
#include "sync/cloud_apply.h"
#include "sync/cloud_replies.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A pulled page of 500 bookmarks applied as the pull applies it (in slices, each its own take of
// the lock and its own transaction) to an account database (the real schema, encrypted, on disk)
// that holds 5,000 bookmarks in 50 folders. The time is the whole page's; "hold_ms" the longest
// a slice held the lock (the most a screen's command waits behind a page), "hold_p50_ms" that of
// the middle page. Pages of new
// bookmarks, of bookmarks retitled, moved and deleted, each as the reply reader gives them (every
// record whole).
namespace {

using namespace tovelin;
using json = nlohmann::json;

constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int HELD = 5'000;
constexpr int PAGE = 500;

struct Account {
    testing::TempDir dir;
    Schema schema;
    SystemClock clock;
    std::optional<TrackedDb> db;
    std::vector<std::chrono::milliseconds> holds; // each measured page's longest slice

    Account()
    {
        startup::add_all_schema_steps(schema);
        auto opened = open_account_db(schema, dir.path(), "bench", KEY);
        if (!opened)
            return;
        auto seeded = opened->exec(fmt::format(
            "BEGIN;"
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 49) "
            "INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) "
            "SELECT 'f' || i, 'local', 'ws1', CASE WHEN i < 10 THEN 'bar' ELSE 'other' END, 'Folder ' || i, i, 0 FROM k;"
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {} - 1) "
            "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
            "SELECT 'b' || i, 'local', 'ws1', 'https://site' || i || '.example/path?q=' || i, 'Page ' || i || ' notes - Site ' || i, "
            "'f' || (i % 50), i / 50, 0 FROM k;"
            "COMMIT;",
            HELD));
        if (seeded)
            db.emplace(std::move(*opened));
    }

    // `timed`: the page is the one measured (not one that sets the next up).
    void apply(sync::PullResp const& page, bool timed = true)
    {
        auto generation = db->lock_or_error()->generation();
        auto applied = sync::apply_page_in_slices(clock, *db, page, sync::PageTarget { generation, {} });
        if (!applied || applied->applied != static_cast<int>(page.changes.size()))
            throw std::runtime_error(applied ? "a record was not applied" : applied.error());
        if (timed)
            holds.push_back(applied->longest_hold);
    }

    // The longest hold of all the pages, and that of the middle page.
    void report(benchmark::State& state)
    {
        if (holds.empty())
            return;
        std::ranges::sort(holds);
        state.counters["hold_ms"] = static_cast<double>(holds.back().count());
        state.counters["hold_p50_ms"] = static_cast<double>(holds[holds.size() / 2].count());
    }
};

// The page's records: bookmarks p0..p499, titled by `title`, in folder `folder`; or their deletions.
sync::PullResp page_of(std::optional<std::string> const& title, std::string const& folder = "f7")
{
    sync::PullResp page;
    for (int i = 0; i < PAGE; ++i) {
        auto id = fmt::format("p{}", i);
        json record = json::object();
        if (title)
            record = json { { "id", id }, { "user_id", "local" }, { "workspace_id", "ws1" }, { "url", fmt::format("https://pulled{}.example/read?id={}", i, i) },
                { "title", fmt::format("{} {} from another device", *title, i) }, { "parent_id", folder }, { "position", 100 + i }, { "created_at", 1 } };
        page.changes.push_back(sync::PullChange { "bookmarks", id, !title, record, 1'900'000'000'000, "ws1", std::nullopt });
    }
    return page;
}

// After `setup`, `measured` and `back` in turn, one page a round; `back` only sets the next
// round up unless `back_timed` (then it is a round of its own). The two pages leave the database
// as they found it, so every round does the same work.
void rounds(benchmark::State& state, sync::PullResp const& setup, sync::PullResp const& measured, sync::PullResp const& back, bool back_timed)
{
    Account account;
    if (!account.db) {
        state.SkipWithError("no database");
        return;
    }
    account.apply(setup, false);
    bool turn = false;
    for (auto _ : state) {
        if (back_timed) {
            account.apply((turn = !turn) ? measured : back);
            continue;
        }
        account.apply(measured);
        state.PauseTiming();
        account.apply(back, false);
        state.ResumeTiming();
    }
    account.report(state);
}

void BM_PulledPageOfNewBookmarks(benchmark::State& state)
{
    rounds(state, page_of(std::nullopt), page_of("Article"), page_of(std::nullopt), false);
}
BENCHMARK(BM_PulledPageOfNewBookmarks)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

void BM_PulledPageOfRetitledBookmarks(benchmark::State& state)
{
    rounds(state, page_of("Article"), page_of("Essay"), page_of("Article"), true);
}
BENCHMARK(BM_PulledPageOfRetitledBookmarks)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

void BM_PulledPageOfMovedBookmarks(benchmark::State& state)
{
    rounds(state, page_of("Article", "f7"), page_of("Article", "f31"), page_of("Article", "f7"), true);
}
BENCHMARK(BM_PulledPageOfMovedBookmarks)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

void BM_PulledPageOfDeletedBookmarks(benchmark::State& state)
{
    rounds(state, page_of("Article"), page_of(std::nullopt), page_of("Article"), false);
}
BENCHMARK(BM_PulledPageOfDeletedBookmarks)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

} // namespace
BENCHMARK_MAIN();
