#include "sync_bench_app.h"

#include "sync/cloud_push.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

namespace {

using Json = nlohmann::json;
using tovelin::bench::StandIn;

constexpr char const* EMAIL = "bench-pusher@x.test";
constexpr char const* PASSWORD = "a long enough password";
constexpr int CHANGES = 10000;

// Pushing 10,000 local changes, queued by the change triggers, to the stand-in until the outbox is
// empty (batches of 500 over real loopback HTTP, each settled in the account database).
void BM_PushTenThousandLocalChanges(benchmark::State& state)
{
    StandIn service;
    auto signed_in = tovelin::bench::sign_in_new_account(state, service, EMAIL, PASSWORD);
    if (!signed_in)
        return;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // New ids every round, so each push carries 10,000 fresh rows.
        auto queued = signed_in->exec(fmt::format(
            "DELETE FROM sync_outbox; BEGIN; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {}) "
            "INSERT INTO tags (id, user_id, name) SELECT 'r{}t' || i, 'local', 'Tag ' || i FROM k; COMMIT;",
            CHANGES, round++));
        auto before = signed_in->outbox_size();
        if (!queued || !before || *before != CHANGES || !service.reset()) {
            state.SkipWithError("could not queue the changes");
            return;
        }
        state.ResumeTiming();
        auto pushed = tovelin::sync::sync_push(signed_in->app(), signed_in->db(), signed_in->session());
        state.PauseTiming();
        auto after = signed_in->outbox_size();
        if (!pushed || *pushed != static_cast<std::uint64_t>(CHANGES) || !after || *after != 0) {
            state.SkipWithError(pushed ? "the outbox was not emptied" : pushed.error().c_str());
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PushTenThousandLocalChanges)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
