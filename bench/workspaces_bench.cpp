/*
 * Times workspace listing and home search against one filled account database, opened in a
 * temporary directory. The first call of fixture() opens and fills it, and both benchmarks then
 * share it, so its build cost stays outside the timed loops. When the database can't be opened,
 * the fixture keeps a null state and each benchmark reports an error instead of running. Row
 * contents follow from the loop counters alone, apart from the archive time, so runs see the same
 * data.
 */
#include "core/db_handle.h"
#include "core/db_open.h"
#include "support/temp_dir.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_search.h"
#include "workspaces/workspaces_module.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using tovelin::DbState;

constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The tables of other modules the search reads, where their owners have not created them.
constexpr char const* NEIGHBOUR_TABLES = R"(
CREATE TABLE IF NOT EXISTS tabs (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, window_id TEXT, url TEXT NOT NULL,
  title TEXT, position INTEGER NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 0, is_incognito INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS bookmarks (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, url TEXT NOT NULL,
  title TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL DEFAULT 0, parent_id TEXT);
)";

// The seed loops index this by remainders up to 9, so it needs at least ten entries.
constexpr char const* WORDS[] = { "acme", "globex", "initech", "umbrella", "hooli", "stark", "wayne", "tyrell", "cyberdyne", "soylent" };

// One account database with 1,000 workspaces (every tenth a sub-workspace, every twentieth
// archived), 10,000 tabs, 5,000 bookmarks and 2,000 stickies.
struct Fixture {
    // Declared before the state so that it is destroyed after it: the database handle goes first,
    // then its directory.
    tovelin::testing::TempDir dir;
    // Stays null until the seeding has run to its end; the benchmarks test it before use.
    std::unique_ptr<DbState> state;

    Fixture()
    {
        tovelin::Schema schema;
        tovelin::workspaces::add_schema_steps(schema);
        auto connection = tovelin::open_account_db(schema, dir.path(), "bench", KEY);
        if (!connection)
            return;
        (void)connection->exec(NEIGHBOUR_TABLES);
        (void)connection->exec("BEGIN");
        for (int w = 0; w < 1000; ++w) {
            // Workspace 19 gets parent ws-0010, which this ascending loop has already inserted,
            // and is archived too. The empty string of the others becomes NULL through NULLIF.
            auto parent = w % 10 == 9 ? fmt::format("ws-{:04}", w - 9) : std::string();
            (void)connection->execute("INSERT INTO workspaces (id, name, parent_id, archived_at) VALUES (?1, ?2, NULLIF(?3, ''), "
                                      "CASE WHEN ?4 THEN datetime('now') END)",
                fmt::format("ws-{:04}", w), fmt::format("{} client {}", WORDS[w % 10], w), parent, w % 20 == 19);
        }
        // Ten tabs per workspace, at positions 0 to 9. The different remainders let URL and title
        // carry different words: tab 3042 goes to ws-0042 at position 3, with hooli in its URL and
        // acme in its title.
        for (int t = 0; t < 10000; ++t) {
            (void)connection->execute(
                "INSERT INTO tabs (id, workspace_id, window_id, url, title, position) VALUES (?1, ?2, ?2, ?3, ?4, ?5)",
                fmt::format("tab-{}", t), fmt::format("ws-{:04}", t % 1000),
                fmt::format("https://{}.example.com/page/{}?q={}", WORDS[t % 7], t, t * 31), fmt::format("{} page {}", WORDS[t % 9], t),
                t / 1000);
        }
        for (int b = 0; b < 5000; ++b) {
            (void)connection->execute("INSERT INTO bookmarks (id, user_id, workspace_id, url, title) VALUES (?1, 'local', ?2, ?3, ?4)",
                fmt::format("bm-{}", b), fmt::format("ws-{:04}", b % 1000), fmt::format("https://docs.{}.example.org/{}", WORDS[b % 10], b),
                fmt::format("{} docs {}", WORDS[b % 3], b));
        }
        for (int s = 0; s < 2000; ++s) {
            (void)connection->execute("INSERT INTO stickies (id, workspace_id, name, url) VALUES (?1, ?2, ?3, ?4)", fmt::format("st-{}", s),
                fmt::format("ws-{:04}", s % 1000), fmt::format("{} link {}", WORDS[s % 5], s),
                fmt::format("https://{}.example.net/", WORDS[s % 10]));
        }
        (void)connection->exec("COMMIT");
        state = std::make_unique<DbState>(std::move(*connection));
    }
};

// The fastest repetition: on a shared machine the median carries other programs' load too.
double fastest(std::vector<double> const& values)
{
    // An empty list has no smallest element to dereference, hence the 0.
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_ListWorkspaces(benchmark::State& state)
{
    // This call builds the fixture if no earlier benchmark did, before timing starts.
    if (!fixture().state) {
        state.SkipWithError("database not opened");
        return;
    }
    for (auto _ : state) {
        auto listed = tovelin::workspaces::list_workspaces(*fixture().state);
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListWorkspaces)->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics("min", fastest);

// Queries: a common word (many hits in every kind), a rarer one, and one that matches nothing.
void BM_HomeSearch(benchmark::State& state)
{
    if (!fixture().state) {
        state.SkipWithError("database not opened");
        return;
    }
    // "page 99" stands in the titles of tabs 99, 990 to 999 and 9900 to 9999, 111 in all; their
    // URLs have a slash there instead.
    static constexpr char const* QUERIES[] = { "acme", "page 99", "no such thing" };
    auto const* query = QUERIES[state.range(0)];
    state.SetLabel(query);
    for (auto _ : state) {
        auto found = tovelin::workspaces::home_search(*fixture().state, query);
        benchmark::DoNotOptimize(found);
    }
}
// The range is the index into QUERIES, so both must change together.
BENCHMARK(BM_HomeSearch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics("min", fastest);

} // namespace

BENCHMARK_MAIN();
