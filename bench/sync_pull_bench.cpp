#include "sync_bench_app.h"

#include "sync/cloud_pull.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;
using tovelin::bench::StandIn;

constexpr char const* EMAIL = "bench-puller@x.test";
constexpr char const* PASSWORD = "a long enough password";
constexpr int PAGE = 500;

// A page of PAGE contacts new to this device, as another device of the account pushed them.
std::string page_of_new_contacts(int round, std::string const& account)
{
    Json changes = Json::array();
    for (int at = 0; at < PAGE; ++at) {
        auto id = fmt::format("r{}c{}", round, at);
        auto first = fmt::format("Ana{}", at);
        auto last = fmt::format("Berg{}", round);
        changes.push_back(Json { { "collection", "contacts" }, { "id", id }, { "deleted", false },
            { "payload",
                { { "id", id }, { "user_id", "local" }, { "workspace_id", "w-bench" }, { "name", first + " " + last },
                    { "first_name", first }, { "last_name", last }, { "email", id + "@x.test" }, { "company", "Acme" },
                    { "phone", "+46 8 123 45 67" }, { "created_at", 1700000000 }, { "updated_at", 1700000000 } } },
            { "updatedAt", 1700000000000 }, { "workspaceId", "w-bench" }, { "authorId", account } });
    }
    return Json { { "changes", changes }, { "cursor", (round + 1) * 1000 }, { "hasMore", false } }.dump();
}

// One pull of a page of 500 new contacts into the signed-in account's own database (on disk,
// keyed), over loopback HTTP from the stand-in, while another thread does what a screen's command
// does on the main thread: takes the lock, reads one row, gives it back, once a millisecond. The
// time is the pull's; the counters are that reader's waits for the lock (its longest is the
// pull's longest hold, give or take a millisecond).
void BM_PullAPageOfNewContacts(benchmark::State& state)
{
    StandIn service;
    auto signed_in = tovelin::bench::sign_in_new_account(state, service, EMAIL, PASSWORD);
    if (!signed_in)
        return;
    auto account = tovelin::sync::current_account(signed_in->app()).value_or("");
    if (!signed_in->exec("INSERT INTO workspaces (id, name) VALUES ('w-bench', 'Bench')")) {
        state.SkipWithError("no workspace");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> waits;
    int round = 0;
    for (auto _ : state) {
        if (!service.reset()) {
            state.SkipWithError("the stand-in did not reset");
            return;
        }
        auto answer = service.client().Post("/__test/script",
            Json { { "method", "GET" }, { "path", "/v1/sync/pull" }, { "status", 200 }, { "times", 1 },
                { "bodyText", page_of_new_contacts(round++, account) } }
                .dump(),
            "application/json");
        if (!answer || answer->status != 200) {
            state.SkipWithError("the page was not scripted");
            return;
        }
        std::atomic<bool> done { false };
        tovelin::Result<std::uint64_t> pulled = tovelin::fail(std::string("not run"));
        auto started = Clock::now();
        std::jthread puller([&] {
            pulled = tovelin::sync::sync_pull(signed_in->app(), signed_in->db(), signed_in->session());
            done = true;
        });
        while (!done) {
            auto asked = Clock::now();
            {
                auto guard = signed_in->db().db.lock_or_error();
                waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                if (guard)
                    benchmark::DoNotOptimize(guard->connection().query_text("SELECT name FROM contacts LIMIT 1"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        puller.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        if (!pulled || *pulled != static_cast<std::uint64_t>(PAGE)) {
            state.SkipWithError(pulled ? "not every record came" : pulled.error().c_str());
            return;
        }
    }
    std::ranges::sort(waits);
    auto over = [&](double ms) { return static_cast<double>(std::ranges::count_if(waits, [ms](double wait) { return wait > ms; })); };
    state.counters["reads"] = static_cast<double>(waits.size());
    state.counters["wait_longest_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["wait_p99_ms"] = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
    state.counters["waits_over_16ms"] = over(16);
    state.counters["waits_over_100ms"] = over(100);
    auto guard = signed_in->db().db.lock_or_error();
    auto contacts = guard ? guard->connection().query_i64("SELECT count(*) FROM contacts") : tovelin::fail(guard.error());
    if (!contacts || contacts->value_or(0) != PAGE * round)
        state.SkipWithError("the contacts pulled are not all in the database");
}
BENCHMARK(BM_PullAPageOfNewContacts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

} // namespace
BENCHMARK_MAIN();
