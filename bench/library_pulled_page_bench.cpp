#include "core/db_open.h"
#include "startup/startup.h"
#include "support/temp_dir.h"
#include "sync/cloud_apply.h"
#include "sync/cloud_replies.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// A pulled page of 500 bookmarks applied to an account database (the real schema, encrypted, on
// disk) that holds 5,000 bookmarks in 50 folders: the time the pull holds the database lock for
// it. Pages of new bookmarks, of bookmarks retitled, moved and deleted, each as the reply reader
// gives them (every record whole).
namespace {

using namespace tovelin;
using json = nlohmann::json;

constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int HELD = 5'000;
constexpr int PAGE = 500;

struct Account {
    testing::TempDir dir;
    Schema schema;
    std::optional<sql::Connection> connection;

    Account()
    {
        startup::add_all_schema_steps(schema);
        auto opened = open_account_db(schema, dir.path(), "bench", KEY);
        if (!opened)
            return;
        connection = std::move(*opened);
        auto seeded = connection->exec(fmt::format(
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
        if (!seeded)
            connection.reset();
    }

    void apply(sync::PullResp const& page)
    {
        auto applied = sync::apply_page(*connection, page);
        if (!applied || applied->applied != static_cast<int>(page.changes.size()))
            throw std::runtime_error(applied ? "a record was not applied" : applied.error());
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

void BM_PulledPageOfNewBookmarks(benchmark::State& state)
{
    Account account;
    if (!account.connection) {
        state.SkipWithError("no database");
        return;
    }
    auto const made = page_of("Article");
    auto const gone = page_of(std::nullopt);
    for (auto _ : state) {
        account.apply(made);
        state.PauseTiming();
        account.apply(gone);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PulledPageOfNewBookmarks)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

void BM_PulledPageOfRetitledBookmarks(benchmark::State& state)
{
    Account account;
    if (!account.connection) {
        state.SkipWithError("no database");
        return;
    }
    auto const one = page_of("Article");
    auto const other = page_of("Essay");
    account.apply(one);
    bool turn = false;
    for (auto _ : state) {
        account.apply((turn = !turn) ? other : one);
    }
}
BENCHMARK(BM_PulledPageOfRetitledBookmarks)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

void BM_PulledPageOfMovedBookmarks(benchmark::State& state)
{
    Account account;
    if (!account.connection) {
        state.SkipWithError("no database");
        return;
    }
    auto const here = page_of("Article", "f7");
    auto const there = page_of("Article", "f31");
    account.apply(here);
    bool turn = false;
    for (auto _ : state) {
        account.apply((turn = !turn) ? there : here);
    }
}
BENCHMARK(BM_PulledPageOfMovedBookmarks)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

void BM_PulledPageOfDeletedBookmarks(benchmark::State& state)
{
    Account account;
    if (!account.connection) {
        state.SkipWithError("no database");
        return;
    }
    auto const made = page_of("Article");
    auto const gone = page_of(std::nullopt);
    for (auto _ : state) {
        state.PauseTiming();
        account.apply(made);
        state.ResumeTiming();
        account.apply(gone);
    }
}
BENCHMARK(BM_PulledPageOfDeletedBookmarks)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

} // namespace
BENCHMARK_MAIN();
