#include "core/db_open.h"
#include "core/settings_store.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

namespace {

constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The core's own tables: what every account database has before any subsystem adds its own.
tovelin::Schema const SCHEMA;

// Opening an account database that already exists: key, tuning and the idempotent schema.
void BM_OpenAccountDb(benchmark::State& state)
{
    tovelin::testing::TempDir dir;
    (void)tovelin::open_account_db(SCHEMA, dir.path(), "bench", KEY);
    for (auto _ : state) {
        auto connection = tovelin::open_account_db(SCHEMA, dir.path(), "bench", KEY);
        benchmark::DoNotOptimize(connection);
    }
}
BENCHMARK(BM_OpenAccountDb)->Unit(benchmark::kMillisecond);

// One roaming setting written (device row and mirror) and read back.
void BM_PutSettingGetStr(benchmark::State& state)
{
    tovelin::testing::TempDir dir;
    auto connection = tovelin::open_account_db(SCHEMA, dir.path(), "bench", KEY);
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        (void)tovelin::settings::put_setting(*connection, "grace_seconds", std::to_string(++i));
        benchmark::DoNotOptimize(tovelin::settings::get_str(*connection, "grace_seconds", ""));
    }
}
BENCHMARK(BM_PutSettingGetStr)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
