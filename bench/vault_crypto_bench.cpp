#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "vault/vault.h"
#include "vault/vault_crypto.h"

#include "support/app_teardown.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace tovelin;

class NothingAfterUnlock final : public vault::AfterUnlock {
public:
    void after_unlock(sql::Connection&, vault::Unlocked&) override { }
    void identity_changed(sql::Connection&, std::string_view) override { }
};

// The benchmark asks nothing of the vault's neighbours.
class NoNeighbours final : public vault::Neighbours {
public:
    std::optional<std::string> member_role_of(std::string_view) override { return std::nullopt; }
    std::optional<std::string> session_token() override { return std::nullopt; }
    std::expected<http::Response, http::TransportError> send_product_api(std::string const&, http::Request) override
    {
        return std::unexpected(http::TransportError { http::FailureKind::Connect, "not used" });
    }
};

// One whole unlock with the master password: the Argon2id derivation at the stored cost, the open
// of the account key and the loading of the identity's keys, on an in-memory account database.
void BM_UnlockWithMasterPassword(benchmark::State& state)
{
    testing::TempDir dir;
    ManualClock clock;
    headless::HeadlessShell shell;
    NothingAfterUnlock after;
    NoNeighbours neighbours;
    App app(shell, dir.path(), 1, &clock);
    vault::add_schema_steps(app.schema());
    auto connection = sql::Connection::open_memory();
    if (!connection || !init_all_tables(app.schema(), *connection)) {
        state.SkipWithError("no database");
        return;
    }
    app.states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
    platform::set_device_key_store(app, std::make_shared<platform::MemoryDeviceKeyStore>());
    app.states().manage(std::make_unique<vault::Vault>(app, after, neighbours), "Vault");
    auto& vault = app.state<vault::Vault>();
    if (!vault.setup("correct horse battery")) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        vault.lock();
        auto unlocked = vault.unlock("correct horse battery");
        if (!unlocked)
            state.SkipWithError(unlocked.error().c_str());
    }
    testing::stop_app_work(app, shell);
}
BENCHMARK(BM_UnlockWithMasterPassword)->Unit(benchmark::kMillisecond);

// Sealing and opening one saved entry of 1 KiB under its vault key.
void BM_SealEntry(benchmark::State& state)
{
    auto key = vault::crypto::random_key();
    std::vector<std::uint8_t> entry(1024, 0x41);
    for (auto _ : state)
        benchmark::DoNotOptimize(vault::crypto::seal(key.span(), entry));
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SealEntry);

void BM_OpenEntry(benchmark::State& state)
{
    auto key = vault::crypto::random_key();
    auto sealed = vault::crypto::seal(key.span(), std::vector<std::uint8_t>(1024, 0x41));
    for (auto _ : state)
        benchmark::DoNotOptimize(vault::crypto::open(key.span(), *sealed));
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_OpenEntry);

} // namespace

BENCHMARK_MAIN();
