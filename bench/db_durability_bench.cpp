#include "core/db_open.h"
#include "core/settings_store.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

// What it costs that an acknowledged write survives a power cut: one small committed write to
// the account database (a setting; a sealed login of a kilobyte) with the log synced at every
// commit (FULL, what the program uses) beside synced only at checkpoints (NORMAL).
namespace {

constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
tovelin::Schema const SCHEMA;

char const* mode_of(benchmark::State const& state) { return state.range(0) == 0 ? "NORMAL" : "FULL"; }

void BM_CommittedSetting(benchmark::State& state)
{
    tovelin::testing::TempDir dir;
    auto connection = tovelin::open_account_db(SCHEMA, dir.path(), "bench", KEY);
    if (!connection || !connection->exec(fmt::format("PRAGMA synchronous={}", mode_of(state)))) {
        state.SkipWithError("the database did not open");
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tovelin::settings::put_setting(*connection, "grace_seconds", std::to_string(++i)));
    state.SetLabel(mode_of(state));
}
BENCHMARK(BM_CommittedSetting)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CommittedSealedLogin(benchmark::State& state)
{
    tovelin::testing::TempDir dir;
    auto connection = tovelin::open_account_db(SCHEMA, dir.path(), "bench", KEY);
    if (!connection || !connection->exec(fmt::format("PRAGMA synchronous={}", mode_of(state)))
        || !connection->exec("CREATE TABLE logins (id INTEGER PRIMARY KEY, blob BLOB NOT NULL)")) {
        state.SkipWithError("the database did not open");
        return;
    }
    std::vector<std::uint8_t> const blob(1024, 0x5a);
    auto insert = connection->prepare("INSERT INTO logins (blob) VALUES (?1)");
    if (!insert) {
        state.SkipWithError(insert.error().c_str());
        return;
    }
    for (auto _ : state) {
        insert->reset();
        (void)insert->bind_blob(1, blob);
        benchmark::DoNotOptimize(insert->step());
    }
    state.SetLabel(mode_of(state));
}
BENCHMARK(BM_CommittedSealedLogin)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
