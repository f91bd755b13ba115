#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "library/library_module.h"
#include "support/temp_dir.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

// A page of the bookmarks page's tree, through the command as the page calls it (lock included):
// the workspace of `bench_big_lists` (5,000 bookmarks: 20 on the bar, ten folders of 50 and 4,480
// loose among the other bookmarks; folders closed, so 4,510 lines), pages of 300 lines at the top,
// in the middle and at the end (by their place, and the last two after the line before them), and
// the whole listing the bar reads. And a search every bookmark
// holds ("café"), its first page with 2,500, 5,000 and 10,000 bookmarks (the loose ones fewer or
// more) and its last page of the 5,000, by its place and after the line before it.
namespace {

using namespace tovelin;
using json = nlohmann::json;

struct Tree {
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;

    explicit Tree(int bookmarks = 5'000)
    {
        app = std::make_unique<App>(shell, dir.path(), 2);
        ::tovelin::testing::add_startup_objects(*app);
        library::add_schema_steps(app->schema());
        library::register_module(app->commands());
        auto connection = sql::Connection::open_memory();
        if (!connection || !init_all_tables(app->schema(), *connection)) {
            app.reset();
            return;
        }
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
        std::string sql = "BEGIN;";
        auto mark = [&](int i, std::string const& parent, int position) {
            sql += fmt::format("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
                               "('m{0}', 'local', 'ws1', 'https://site{1}.example.test/page/{0}', 'Bookmark {0} · Café ☕', '{2}', {3}, {0});",
                i, i % 700, parent, position);
        };
        int i = 0;
        for (; i < 20; ++i)
            mark(i, "bar", i);
        for (int f = 0; f < 10; ++f) {
            sql += fmt::format("INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) VALUES "
                               "('f{0}', 'local', 'ws1', 'other', 'Folder {0}', {0}, 0);",
                f);
            for (int k = 0; k < 50; ++k, ++i)
                mark(i, fmt::format("f{}", f), k);
        }
        for (int position = 10; i < bookmarks; ++i, ++position)
            mark(i, "other", position);
        auto guard = app->state<DbState>().db.lock_or_error();
        if (!guard || !(*guard)->exec(sql + "COMMIT;"))
            app.reset();
    }

    ~Tree()
    {
        if (app)
            app->pool().shutdown();
    }

    std::optional<std::string> call(json const& args, std::size_t rows)
    {
        std::optional<std::pair<bool, std::string>> answer;
        std::atomic<bool> answered { false };
        shell.invoke("main", "list_bookmark_tree", args.dump(), [&](bool ok, std::string text) {
            answer.emplace(ok, std::move(text));
            answered = true;
        });
        // The answer may come on a worker thread without waking the main loop, whose wait looks
        // again only every few ms: spinning measures the command, not that wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answered) {
            shell.run_until_idle();
            if (std::chrono::steady_clock::now() > deadline)
                return "no answer";
        }
        if (!answer->first)
            return answer->second;
        auto read = json::parse(answer->second, nullptr, false);
        auto got = read.is_array() ? read.size() : read["rows"].size();
        if (got != rows)
            return fmt::format("{} rows, not {}", got, rows);
        return std::nullopt;
    }
};

void run(benchmark::State& state, json const& args, std::size_t rows, int bookmarks = 5'000)
{
    Tree tree(bookmarks);
    if (!tree.app) {
        state.SkipWithError("no database");
        return;
    }
    for (auto _ : state)
        if (auto failed = tree.call(args, rows))
            state.SkipWithError(failed->c_str());
}

void page_at(benchmark::State& state)
{
    run(state, json { { "workspaceId", "ws1" }, { "offset", state.range(0) }, { "limit", 300 } }, 300);
}
// The top, the middle and the last page of the 4,510 lines.
BENCHMARK(page_at)->Arg(0)->Arg(2'105)->Arg(4'210)->UseRealTime()->Unit(benchmark::kMillisecond);

// The middle and the last page read after the line before it, as the bookmarks page reads on: the
// line before line n (past the bar's 20 and the ten folders) is the loose bookmark m(489 + n),
// at position and index n - 21 among the other bookmarks.
void page_after_a_line(benchmark::State& state)
{
    auto const offset = state.range(0);
    json const after { { "id", fmt::format("m{}", 489 + offset) }, { "kind", "bookmark" }, { "parentId", "other" }, { "position", offset - 21 },
        { "index", offset - 21 } };
    run(state, json { { "workspaceId", "ws1" }, { "offset", offset }, { "limit", 300 }, { "after", after } }, 300);
}
BENCHMARK(page_after_a_line)->Arg(2'105)->Arg(4'210)->UseRealTime()->Unit(benchmark::kMillisecond);

void page_with_a_folder_open(benchmark::State& state)
{
    run(state, json { { "workspaceId", "ws1" }, { "expanded", { "f9" } }, { "offset", 2'105 }, { "limit", 300 } }, 300);
}
BENCHMARK(page_with_a_folder_open)->UseRealTime()->Unit(benchmark::kMillisecond);

void whole_listing(benchmark::State& state) { run(state, json { { "workspaceId", "ws1" } }, 5'010); }
BENCHMARK(whole_listing)->UseRealTime()->Unit(benchmark::kMillisecond);

void search_first_page(benchmark::State& state)
{
    run(state, json { { "workspaceId", "ws1" }, { "search", "café" }, { "offset", 0 }, { "limit", 300 } }, 300, static_cast<int>(state.range(0)));
}
BENCHMARK(search_first_page)->Arg(2'500)->Arg(5'000)->Arg(10'000)->UseRealTime()->Unit(benchmark::kMillisecond);

void search_last_page(benchmark::State& state)
{
    run(state, json { { "workspaceId", "ws1" }, { "search", "café" }, { "offset", 4'800 }, { "limit", 300 } }, 200);
}
BENCHMARK(search_last_page)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same last page read after the last line of the page before, as the bookmarks page reads on:
// m4799, the 4,280th loose bookmark after the ten folders among the other bookmarks.
void search_last_page_after_a_line(benchmark::State& state)
{
    json const after { { "id", "m4799" }, { "kind", "bookmark" }, { "parentId", "other" }, { "position", 4'289 }, { "index", 4'289 } };
    run(state, json { { "workspaceId", "ws1" }, { "search", "café" }, { "offset", 4'800 }, { "limit", 300 }, { "after", after } }, 200);
}
BENCHMARK(search_last_page_after_a_line)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
