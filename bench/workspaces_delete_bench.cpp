#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "headless/headless_shell.h"
#include "memory_app.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// What removing a person's whole data costs the windows and the other commands, in-process on the
// in-memory database with the full schema and its triggers (search indexes, counts, sync queue):
//   delete  `delete_workspace_permanently` of a workspace holding all of it: 100,000 visits,
//           5,000 bookmarks, 20,000 contacts and 2,000 tabs, beside 200 other workspaces with
//           10 tabs and 100 visits each;
//   clear   `clear_history` of a workspace holding the 100,000 visits, beside the same others;
//   immediate  the other immediate commands of these folders a screen calls, on the full data.
// Each run reports
//   main_ms  how long the command held the thread that called it (the main thread when the
//            command is immediate; for a task only the hand-over), and
//   wait_ms  the longest wait of another command for the database lock while it ran: a probe
//            thread takes and gives back the lock one time after another.
// Runs: `taskset -c 4-5 build/bench/bench_workspaces_delete`.
namespace {

using namespace tovelin;
using Json = nlohmann::json;

struct Person {
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;

    Person()
    {
        app = bench::full_memory_app(shell, dir.path());
        if (!app)
            return;
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
    }

    ~Person()
    {
        if (app)
            app->pool().shutdown();
    }

    // The workspace "w1" with all the data (the visits only with `visits_only`), and the others.
    bool seed(bool visits_only)
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        if (!guard)
            return false;
        auto& db = guard->connection();
        if (!db.exec("BEGIN"))
            return false;
        bool ok = true;
        auto run = [&](auto&&... args) { ok = ok && db.execute(args...).has_value(); };
        run("INSERT INTO workspaces (id, name) VALUES ('w1', 'Everything')");
        for (int w = 0; w < 200; ++w) {
            auto id = fmt::format("o{}", w);
            run("INSERT INTO workspaces (id, name) VALUES (?1, ?2)", id, fmt::format("Other {}", w));
            for (int t = 0; t < 10; ++t)
                run("INSERT INTO tabs (id, workspace_id, url, title, position) VALUES (?1, ?2, ?3, ?4, ?5)", fmt::format("{}-t{}", id, t), id,
                    fmt::format("https://other{}.example/{}", w, t), fmt::format("Other page {}", t), t);
            for (int h = 0; h < 100; ++h)
                run("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES (?1, 'local', ?2, ?3, ?4, ?5)",
                    fmt::format("{}-h{}", id, h), id, fmt::format("https://other{}.example/page/{}", w, h), fmt::format("Other visit {}", h), h);
        }
        for (int h = 0; h < 100'000; ++h)
            run("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES (?1, 'local', 'w1', ?2, ?3, ?4)",
                fmt::format("h{}", h), fmt::format("https://site{}.test/page/{}", h % 5000, h), fmt::format("Page {} of site {}", h, h % 5000),
                1'700'000'000'000 + h);
        if (!visits_only) {
            for (int b = 0; b < 5'000; ++b)
                run("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at, parent_id) "
                    "VALUES (?1, 'local', 'w1', ?2, ?3, ?4, 0, 'bar')",
                    fmt::format("b{}", b), fmt::format("https://mark{}.test/", b), fmt::format("Mark {}", b), b);
            for (int c = 0; c < 20'000; ++c)
                run("INSERT INTO contacts (id, workspace_id, name, first_name, last_name, company, email) VALUES (?1, 'w1', ?2, ?3, ?4, ?5, ?6)",
                    fmt::format("c{}", c), fmt::format("Émilie Lefèvre {}", c), "Émilie", fmt::format("Lefèvre {}", c),
                    fmt::format("Company {}", c % 300), fmt::format("emilie.{}@example.test", c));
            for (int t = 0; t < 2'000; ++t)
                run("INSERT INTO tabs (id, workspace_id, url, title, position) VALUES (?1, 'w1', ?2, ?3, ?4)", fmt::format("w1-t{}", t),
                    fmt::format("https://tab{}.test/", t), fmt::format("Tab {}", t), t);
        }
        return ok && db.exec("COMMIT").has_value();
    }

    // Empties every table the seed wrote (the schema's own rows stay).
    void reset()
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        if (guard)
            (void)(*guard)->exec("DELETE FROM browsing_history; DELETE FROM bookmarks; DELETE FROM contacts; DELETE FROM tabs; "
                                 "DELETE FROM workspaces; DELETE FROM sync_outbox;");
    }
};

// Takes and gives back the lock over and over while it runs; the longest wait is kept.
class LockProbe {
public:
    explicit LockProbe(TrackedDb& db)
        : m_thread([this, &db](std::stop_token stop) {
            while (!stop.stop_requested()) {
                auto asked = std::chrono::steady_clock::now();
                {
                    auto guard = db.lock_or_error();
                    auto waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
                    m_longest = std::max(m_longest.load(), waited);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        })
    {
    }
    double stop()
    {
        m_thread.request_stop();
        m_thread.join();
        return m_longest.load();
    }

private:
    std::atomic<double> m_longest { 0 };
    std::jthread m_thread;
};

void run_command(benchmark::State& state, char const* command, Json const& args, bool visits_only)
{
    Person person;
    if (!person.app) {
        state.SkipWithError("set-up failed");
        return;
    }
    double longest_main = 0, longest_wait = 0;
    for (auto _ : state) {
        state.PauseTiming();
        person.reset();
        if (!person.seed(visits_only)) {
            state.SkipWithError("seed failed");
            return;
        }
        state.ResumeTiming();
        LockProbe probe(person.app->state<DbState>().db);
        std::optional<std::pair<bool, std::string>> answer;
        auto asked = std::chrono::steady_clock::now();
        person.shell.invoke("main", command, args.dump(), [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
        auto main_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        (void)person.shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(300));
        auto wait_ms = probe.stop();
        longest_main = std::max(longest_main, main_ms);
        longest_wait = std::max(longest_wait, wait_ms);
        if (!answer || !answer->first) {
            state.SkipWithError(answer ? answer->second.c_str() : "no answer");
            return;
        }
    }
    state.counters["main_ms"] = longest_main;
    state.counters["wait_ms"] = longest_wait;
}

void BM_DeleteWorkspacePermanently(benchmark::State& state)
{
    run_command(state, "delete_workspace_permanently", Json { { "id", "w1" } }, false);
}
BENCHMARK(BM_DeleteWorkspacePermanently)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ClearHistory(benchmark::State& state)
{
    run_command(state, "clear_history", Json { { "workspaceId", "w1" } }, true);
}
BENCHMARK(BM_ClearHistory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The other immediate commands of the workspaces, tabs and history a screen calls, against the same
// data (seeded once): how long each holds the main thread. Archive and unarchive run in turn.
void BM_ImmediateAtFullData(benchmark::State& state)
{
    static Person person;
    static bool seeded = person.app && person.seed(false);
    if (!seeded) {
        state.SkipWithError("set-up failed");
        return;
    }
    struct Command {
        char const* name;
        Json args;
    };
    static Command const COMMANDS[] = {
        { "list_workspaces", Json::object() },
        { "get_workspace", { { "id", "w1" } } },
        { "home_search", { { "q", "page" } } },
        { "get_tabs", { { "workspaceId", "w1" } } },
        { "omnibox_suggest", { { "workspaceId", "w1" }, { "query", "site4" } } },
        { "archive_workspace", { { "id", "w1" } } },
        { "unarchive_workspace", { { "id", "w1" } } },
        { "delete_history_entry", { { "id", "no-such-visit" } } },
    };
    auto const& command = COMMANDS[state.range(0)];
    state.SetLabel(command.name);
    double longest = 0;
    for (auto _ : state) {
        std::optional<std::pair<bool, std::string>> answer;
        auto asked = std::chrono::steady_clock::now();
        person.shell.invoke("main", command.name, command.args.dump(), [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        (void)person.shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(60));
        if (!answer || !answer->first) {
            state.SkipWithError(answer ? answer->second.c_str() : "no answer");
            return;
        }
    }
    state.counters["main_ms"] = longest;
}
BENCHMARK(BM_ImmediateAtFullData)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
