#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "library/library_module.h"
#include "screen_asks.h"
#include "support/temp_dir.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// Importing a browser profile's bookmarks: a Chrome "Bookmarks" file with 10,000 addresses (in
// 100 folders of 100 on the bar), read, checked and written, through the command as the import
// dialog calls it. The second row has a screen ask the database a small question all along the
// import, and reports the longest any such question waited for its answer.
namespace {

using namespace tovelin;
using json = nlohmann::json;

struct Library {
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;

    Library()
    {
        app = std::make_unique<App>(shell, dir.path(), 2);
        ::tovelin::testing::add_startup_objects(*app);
        library::add_schema_steps(app->schema());
        library::register_module(app->commands());
        auto connection = sql::Connection::open_memory();
        if (!connection || !init_all_tables(app->schema(), *connection))
            return;
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });

        // The browser's data folder under a home of our own.
        auto base = dir.path() / "home" / ".config" / "google-chrome";
        std::filesystem::create_directories(base / "Default");
        std::ofstream(base / "Local State") << json { { "profile", { { "info_cache", { { "Default", { { "name", "Work" } } } } } } } }.dump();
        json bar = json::array();
        for (int f = 0; f < 100; ++f) {
            json children = json::array();
            for (int i = 0; i < 100; ++i) {
                auto n = std::to_string(f * 100 + i);
                children.push_back({ { "type", "url" }, { "name", "Page " + n }, { "url", "https://site" + n + ".example/path?q=" + n } });
            }
            bar.push_back({ { "type", "folder" }, { "name", "Folder " + std::to_string(f) }, { "children", std::move(children) } });
        }
        json roots { { "roots",
            { { "bookmark_bar", { { "type", "folder" }, { "name", "Bookmarks bar" }, { "children", std::move(bar) } } },
                { "other", { { "type", "folder" }, { "name", "Other" }, { "children", json::array() } } },
                { "synced", { { "type", "folder" }, { "name", "Mobile" }, { "children", json::array() } } } } } };
        std::ofstream(base / "Default" / "Bookmarks") << roots.dump();
        ::setenv("HOME", (dir.path() / "home").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }

    ~Library()
    {
        if (app)
            app->pool().shutdown();
    }

    std::optional<std::string> import()
    {
        std::optional<std::pair<bool, std::string>> answer;
        shell.invoke("main", "import_browser_bookmarks", json { { "workspaceId", "ws1" }, { "browser", "chrome" }, { "dir", "Default" } }.dump(),
            [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
        if (!shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(60)))
            return "no answer";
        if (!answer->first)
            return answer->second;
        if (json::parse(answer->second, nullptr, false).value("bookmarks", 0) != 10'000)
            return "not all bookmarks imported: " + answer->second;
        return std::nullopt;
    }

    void clear()
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        (void)(*guard)->exec("DELETE FROM bookmarks; DELETE FROM bookmark_folders;");
    }
};

void import_10000_bookmarks(benchmark::State& state)
{
    Library library;
    if (!library.app) {
        state.SkipWithError("no database");
        return;
    }
    for (auto _ : state) {
        if (auto failed = library.import())
            state.SkipWithError(failed->c_str());
        state.PauseTiming();
        library.clear(); // each run imports into an empty workspace
        state.ResumeTiming();
    }
}
BENCHMARK(import_10000_bookmarks)->Unit(benchmark::kMillisecond);

// A screen's question during the import: another thread posts one to the main thread, as a page's
// call arrives, every 2 ms (never two at once) and times it from the post to its answer, which
// counts the wait for the main thread and for the database lock alike.
void import_10000_bookmarks_while_a_screen_asks(benchmark::State& state)
{
    Library library;
    if (!library.app) {
        state.SkipWithError("no database");
        return;
    }
    std::chrono::nanoseconds longest { 0 };
    std::int64_t asked = 0;
    for (auto _ : state) {
        bench::ScreenAsks screen(library.shell, [&](std::function<void()> answered) {
            library.shell.invoke("main", "is_bookmarked", json { { "workspaceId", "ws1" }, { "url", "https://site1.example/path?q=1" } }.dump(),
                [answered = std::move(answered)](bool, std::string) { answered(); });
        });
        auto failed = library.import();
        // The question still on its way is answered before the next run starts.
        screen.stop();
        if (failed)
            state.SkipWithError(failed->c_str());
        longest = std::max(longest, screen.longest());
        asked += screen.answers();
        state.PauseTiming();
        library.clear();
        state.ResumeTiming();
    }
    state.counters["longest_wait_ms"] = static_cast<double>(longest.count()) / 1e6;
    state.counters["questions_per_import"] = static_cast<double>(asked) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(import_10000_bookmarks_while_a_screen_asks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
