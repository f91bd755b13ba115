#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/sql.h"
#include "headless/headless_shell.h"
#include "startup/startup.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <memory>

// The pipeline board as its screen asks for it, through the command: one workspace of 2,000 or
// 20,000 deals over the five stages (values in one currency, a next step on every open deal).
// Rows: the board's first read (every column's first 50 cards and totals), and a page of 50 near
// the end of the lead column, by its place and after the card before it (the view's next page).
namespace {

using namespace tovelin;
using Json = nlohmann::json;

constexpr char const* STAGES[] = { "lead", "contacted", "proposal", "won", "lost" };

struct World {
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
    int deals { 0 };

    explicit World(int count)
        : deals(count)
    {
        app = std::make_unique<App>(shell, dir.path(), 2);
        startup::register_all(*app);
        auto db = sql::Connection::open_memory();
        if (!db || !init_all_tables(app->schema(), *db))
            std::abort();
        (void)db->exec("BEGIN");
        (void)db->exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme')");
        for (int i = 0; i < count; ++i) {
            auto const* stage = STAGES[i % 5];
            bool open = i % 5 < 3;
            (void)db->execute("INSERT INTO deals (id, workspace_id, title, stage, stage_changed_at, value_minor, currency, value_cadence, next_step, "
                              "next_step_date) VALUES (?1, 'w1', ?2, ?3, ?4, ?5, 'GBP', ?6, ?7, ?8)",
                fmt::format("d{:05}", i), fmt::format("Deal {}", i), stage, static_cast<std::int64_t>(1'700'000'000 + i),
                static_cast<std::int64_t>(10'000 + i * 7), i % 4 == 0 ? "monthly" : "once", open ? "Call" : "",
                open ? fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28) : std::string());
        }
        (void)db->exec("COMMIT");
        app->states().manage(std::make_unique<DbState>(std::move(*db)), "DbState");
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
    }

    Json call(Json const& args)
    {
        std::optional<std::string> answer;
        bool ok = false;
        shell.invoke("main", "deals_list", args.dump(), [&](bool good, std::string text) {
            ok = good;
            answer = std::move(text);
        });
        if (!shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(30)) || !ok)
            std::abort();
        return Json::parse(*answer);
    }
};

// Made once a size and kept to the end: the program's worker pool outlives the rows.
World& world(int deals)
{
    static auto* made = new std::map<int, World*>;
    auto& slot = (*made)[deals];
    if (!slot)
        slot = new World(deals);
    return *slot;
}

void BM_DealBoardFirstRead(benchmark::State& state)
{
    auto& w = world(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(w.call({ { "workspaceId", "w1" }, { "limit", 50 } }));
}
BENCHMARK(BM_DealBoardFirstRead)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The lead column's page of 50 that ends 50 before its last card.
Json far_page(World& w, bool keyed)
{
    auto lead = w.deals / 5;
    Json args { { "workspaceId", "w1" }, { "stage", "lead" }, { "limit", 50 }, { "offset", lead - 100 } };
    if (keyed) {
        auto before = w.call({ { "workspaceId", "w1" }, { "stage", "lead" }, { "limit", 1 }, { "offset", lead - 101 } });
        auto const& card = before["columns"][0]["deals"][0];
        args["after"] = { { "stageChangedAt", card["stageChangedAt"] }, { "id", card["id"] } };
    }
    return args;
}

void BM_DealColumnPageAt(benchmark::State& state)
{
    auto& w = world(static_cast<int>(state.range(0)));
    auto args = far_page(w, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(w.call(args));
}
BENCHMARK(BM_DealColumnPageAt)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_DealColumnPageAfter(benchmark::State& state)
{
    auto& w = world(static_cast<int>(state.range(0)));
    auto args = far_page(w, true);
    if (w.call(args) != w.call(far_page(w, false)))
        state.SkipWithError("the page after the card is not the page at its place");
    for (auto _ : state)
        benchmark::DoNotOptimize(w.call(args));
}
BENCHMARK(BM_DealColumnPageAfter)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
