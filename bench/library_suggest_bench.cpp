#include "core/db_open.h"
#include "core/sql.h"
#include "library/history.h"
#include "library/library_module.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <string>

// The address bar asks for suggestions 110 ms after each key press, and the answer must arrive
// well within one frame. Each run builds one workspace's history and bookmarks of the given size
// (plus rows of other workspaces, which the indexes must skip) and asks with a typical query.
namespace {

using namespace tovelin;

sql::Connection make_db(int history_rows, int bookmark_rows)
{
    Schema schema;
    library::add_schema_steps(schema);
    auto db = sql::Connection::open_memory();
    if (!db || !init_all_tables(schema, *db)) {
        std::abort();
    }
    (void)db->exec("CREATE TABLE IF NOT EXISTS tabs (id TEXT PRIMARY KEY, workspace_id TEXT, url TEXT, title TEXT, window_id TEXT)");
    // Visits arrive one at a time, each in its own write, as browsing records them.
    for (int i = 0; i < history_rows; ++i) {
        auto ws = i % 10 == 0 ? "other" : "ws1";
        (void)db->execute("INSERT INTO browsing_history VALUES (?1, 'local', ?2, ?3, ?4, ?5)", "h" + std::to_string(i), ws,
            "https://site" + std::to_string(i % 5000) + ".test/page/" + std::to_string(i), "Page " + std::to_string(i), i);
    }
    (void)db->exec("BEGIN");
    for (int i = 0; i < bookmark_rows; ++i)
        (void)db->execute("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at, parent_id) "
                          "VALUES (?1, 'local', 'ws1', ?2, ?3, ?4, 0, 'bar')",
            "b" + std::to_string(i), "https://mark" + std::to_string(i) + ".test/", "Mark " + std::to_string(i), i);
    for (int i = 0; i < 20; ++i)
        (void)db->execute("INSERT INTO stickies (id, workspace_id, name, url, position) VALUES (?1, 'ws1', ?2, ?3, ?4)", "s" + std::to_string(i),
            "Sticky " + std::to_string(i), "https://stick" + std::to_string(i) + ".test/", i);
    (void)db->exec("COMMIT");
    return std::move(*db);
}

void BM_OmniboxSuggest(benchmark::State& state)
{
    auto db = make_db(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // "site42" matches history only: the bookmark and sticky sources scan and find nothing.
    for (auto _ : state)
        benchmark::DoNotOptimize(library::history::suggest(db, "ws1", "site42"));
}
BENCHMARK(BM_OmniboxSuggest)->Args({ 1'000, 0 })->Args({ 100'000, 10'000 })->Unit(benchmark::kMillisecond);

// The typed text against the largest library: a common word (every row matches), a rare
// address (a few old rows), a new address nobody visited, one letter, and a whole address with
// its scheme as pasted or typed in full (an old row; most of its trigrams are in every row), and
// a path whose every trigram most rows hold (many old rows, none of the newest).
void BM_OmniboxSuggestQueries(benchmark::State& state)
{
    static auto db = make_db(100'000, 10'000);
    static char const* const queries[] = { "page", "site4999.test/page/4999", "newsite.example", "q", "https://site4999.test/page/4999", ".test/page/1" };
    auto const* query = queries[state.range(0)];
    state.SetLabel(query);
    for (auto _ : state)
        benchmark::DoNotOptimize(library::history::suggest(db, "ws1", query));
}
BENCHMARK(BM_OmniboxSuggestQueries)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The history window's pages over the same history (90,000 visits of the workspace): every
// visit, a word every row holds, a page's address (one row), letters in a fiftieth of the titles
// (the rows ending in 50) and text no row holds; a page of 300 at the top and deep in the list.
void BM_HistoryPage(benchmark::State& state)
{
    static auto db = make_db(100'000, 10'000);
    static char const* const searches[] = { "", "page", "site4999.test/page/4999", "50", "nothing-like-it" };
    auto const* search = searches[state.range(0)];
    auto offset = state.range(1);
    state.SetLabel(std::string("\"") + search + "\" from " + std::to_string(offset));
    for (auto _ : state)
        benchmark::DoNotOptimize(library::history::visits_page(db, "ws1", search, offset, 300));
}
BENCHMARK(BM_HistoryPage)->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 0, 30'000 } })->Unit(benchmark::kMillisecond);

// The same pages deep in the list read as the window reads on: after the last row of the page
// before (its time and id), every visit and a word every row holds.
void BM_HistoryPageAfter(benchmark::State& state)
{
    static auto db = make_db(100'000, 10'000);
    static char const* const searches[] = { "", "page" };
    auto const* search = searches[state.range(0)];
    auto offset = state.range(1);
    state.SetLabel(std::string("\"") + search + "\" from " + std::to_string(offset));
    auto before = library::history::visits_page(db, "ws1", search, offset - 1, 1);
    if (!before || (*before)["rows"].size() != 1)
        std::abort();
    auto const& row = (*before)["rows"][0];
    library::history::VisitKey after { row["visitedAt"].get<std::int64_t>(), row["id"].get<std::string>() };
    for (auto _ : state)
        benchmark::DoNotOptimize(library::history::visits_page(db, "ws1", search, offset, 300, after));
}
BENCHMARK(BM_HistoryPageAfter)->ArgsProduct({ { 0, 1 }, { 30'000 } })->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
