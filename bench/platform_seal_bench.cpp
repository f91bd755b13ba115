/*
 * Measures the throughput of dpapi_protect and dpapi_unprotect on plaintexts of 32 bytes, 4 KiB
 * and 1 MiB. Each benchmark builds its store, with a fixed 32-byte key, and its input before the
 * timed loop.
 */
#include "platform/platform.h"
#include "platform/device_key.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace tovelin;

// Every seal asks the device-key store once; the in-memory store isolates the sealing itself.
std::shared_ptr<platform::MemoryDeviceKeyStore> memory_store()
{
    auto store = std::make_shared<platform::MemoryDeviceKeyStore>();
    store->put(std::vector<std::uint8_t>(32, 0x5c));
    return store;
}

void BM_Seal(benchmark::State& state)
{
    auto store = memory_store();
    std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x41);
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::dpapi_protect(*store, plaintext));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(32)->Arg(4096)->Arg(1 << 20);

void BM_Open(benchmark::State& state)
{
    auto store = memory_store();
    // Sealed once with the same store that opens it, so the loop times opening alone.
    auto blob = platform::dpapi_protect(*store, std::vector<std::uint8_t>(static_cast<std::size_t>(state.range(0)), 0x41));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::dpapi_unprotect(*store, *blob));
    // Counts plaintext bytes, not the blob's size, which keeps the rate comparable with BM_Seal at
    // the same argument.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Open)->Arg(32)->Arg(4096)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
