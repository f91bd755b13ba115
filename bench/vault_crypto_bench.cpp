#include "core/app.h"
#include "core/base64.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "vault/vault.h"
#include "vault/vault_crypto.h"
#include "vault/vault_import.h"
#include "vault/vault_moves.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_site_index.h"
#include "vault/vault_store.h"
#include "vault/vault_sync_store.h"
#include "vault/vault_sync_wire.h"

#include "screen_asks.h"
#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/startup_objects.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace tovelin;

class NothingAfterUnlock final : public vault::AfterUnlock {
public:
    void after_unlock(sql::Connection&, vault::Unlocked&) override { }
    void identity_changed(sql::Connection&, std::string_view) override { }
};

// The benchmark asks nothing of the vault's neighbours, but for the earlier cloud's import: with
// `earlier_cloud` set the session is signed in and the product API answers with it.
class NoNeighbours final : public vault::Neighbours {
public:
    std::optional<std::string> member_role_of(std::string_view) override { return std::nullopt; }
    std::optional<std::string> session_token() override
    {
        return earlier_cloud.empty() ? std::nullopt : std::optional<std::string>("bench-session");
    }
    std::expected<http::Response, http::TransportError> send_product_api(std::string const&, http::Request) override
    {
        if (earlier_cloud.empty())
            return std::unexpected(http::TransportError { http::FailureKind::Connect, "not used" });
        http::Response response;
        response.status = 200;
        response.body = earlier_cloud;
        return response;
    }

    std::string earlier_cloud;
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
    testing::add_startup_objects(app);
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

// An unlocked vault holding a busy person's 5,000 passwords: 4,000 in one workspace's vault and
// 1,000 personal, each on a site of its own but for three entries of the looked-up site.
class FullVault {
public:
    static constexpr int ENTRIES = 5000;
    static constexpr char const* WORKSPACE = "w1";
    static constexpr char const* SITE = "https://login.shared-site.example";

    FullVault()
        : app(shell, dir.path(), 1, &clock)
    {
        testing::add_startup_objects(app);
        vault::add_schema_steps(app.schema());
        vault::register_module(app.commands());
        auto connection = sql::Connection::open_memory();
        if (!connection || !init_all_tables(app.schema(), *connection)
            || !connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                                 "colour TEXT NOT NULL DEFAULT '#534AB7', parent_id TEXT, archived_at TEXT)")
            || !connection->exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Clients')")) {
            error = "no database";
            return;
        }
        app.states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        platform::set_device_key_store(app, std::make_shared<platform::MemoryDeviceKeyStore>());
        app.states().manage(std::make_unique<vault::Vault>(app, after, neighbours), "Vault");
        if (!app.state<vault::Vault>().setup("correct horse battery")) {
            error = "set-up failed";
            return;
        }
        auto filled = vault::with_unlocked(app.state<vault::Vault>(), [&](sql::Connection& db, vault::Unlocked& keys) -> Result<void> {
            TV_TRY_VOID(db.execute("BEGIN"));
            for (int i = 0; i < ENTRIES; ++i) {
                vault::EntryBlob entry;
                // Three entries of the looked-up site, spread through the vault.
                entry.origin = i % 1700 == 34 ? std::string(SITE) : fmt::format("https://login.site-{}.example", i);
                entry.username = fmt::format("person{}@mail.example", i);
                entry.password = fmt::format("Pw-{}-{}", i % 900, i * 7919);
                entry.notes = "account number 12345, renewed yearly";
                bool personal = i % 5 == 4;
                TV_TRY_VOID(vault::put_credential(db, keys, clock, personal ? vault::KIND_PERSONAL : vault::KIND_WORKSPACE,
                    personal ? std::nullopt : std::optional<std::string_view>(WORKSPACE), entry));
            }
            return db.execute("COMMIT");
        });
        if (!filled)
            error = filled.error();
    }
    ~FullVault() { testing::stop_app_work(app, shell); }

    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        return testing::call_command(app, shell, command, args, std::chrono::seconds(60));
    }

    testing::TempDir dir;
    ManualClock clock;
    headless::HeadlessShell shell;
    NothingAfterUnlock after;
    NoNeighbours neighbours;
    App app;
    std::string error;
};

// A fresh full vault for one run; none, with the run skipped for the reason, when it could not be
// made.
std::unique_ptr<FullVault> full_vault_or_skip(benchmark::State& state)
{
    auto vault = std::make_unique<FullVault>();
    if (!vault->error.empty()) {
        state.SkipWithError(vault->error.c_str());
        return nullptr;
    }
    return vault;
}

// The passwords screen's list of every entry, as the front end asks for it: the whole round trip of
// the command from its dispatch to its answer.
void BM_ListAllCredentials5000(benchmark::State& state)
{
    FullVault vault;
    if (!vault.error.empty()) {
        state.SkipWithError(vault.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto rows = vault.call("list_all_credentials", nlohmann::json::object());
        if (!rows || rows->size() != FullVault::ENTRIES)
            state.SkipWithError(rows ? "wrong row count" : rows.error().c_str());
    }
}
BENCHMARK(BM_ListAllCredentials5000)->Unit(benchmark::kMillisecond);

// How long the main thread is taken by that same command: from the front end's call until the
// dispatcher hands the main thread back (the answer may still be on its way).
void BM_ListAllCredentials5000MainThread(benchmark::State& state)
{
    FullVault vault;
    if (!vault.error.empty()) {
        state.SkipWithError(vault.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto answer = testing::start_command(vault.app, "list_all_credentials", nlohmann::json::object());
        state.PauseTiming();
        {
            // The answer is read and freed here, outside the timing: the front end's copy of it
            // lives in the page, not on the program's main thread.
            auto rows = testing::wait_answer(vault.shell, answer, "list_all_credentials", std::chrono::seconds(60));
            if (!rows || rows->size() != FullVault::ENTRIES)
                state.SkipWithError(rows ? "wrong row count" : rows.error().c_str());
            answer.reset();
        }
        state.ResumeTiming();
    }
}
// A fixed count: with the listing itself outside the timing, the library would otherwise repeat it
// until the short timed part adds up to its minimum time.
BENCHMARK(BM_ListAllCredentials5000MainThread)->Unit(benchmark::kMicrosecond)->Iterations(30);

// A CSV file's 5,000 new logins, as the arguments of the import dialog's call.
nlohmann::json import_args()
{
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 5000; ++i)
        items.push_back({ { "origin", fmt::format("https://import-{}.example", i) }, { "username", fmt::format("new{}@mail.example", i) },
            { "password", fmt::format("Imported-{}-{}", i % 700, i * 104729) } });
    return { { "scope", vault::KIND_WORKSPACE }, { "workspaceId", FullVault::WORKSPACE }, { "items", items } };
}

// A CSV file's 5,000 new logins imported into the workspace vault of the 5,000 above (its 4,000
// read to skip what it holds already), through the command as the import dialog calls it. The
// command runs on the main thread holding the database and vault locks, so this is also how long
// the windows and every other command wait. Each run starts from a vault without them.
void BM_ImportCredentials5000(benchmark::State& state)
{
    auto args = import_args();
    for (auto _ : state) {
        state.PauseTiming();
        auto vault = full_vault_or_skip(state);
        if (!vault)
            return;
        state.ResumeTiming();
        auto answer = vault->call("import_credentials", args);
        state.PauseTiming();
        if (!answer || answer->value("imported", 0) != 5000)
            state.SkipWithError(answer ? "not all imported" : answer.error().c_str());
        vault.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportCredentials5000)->Unit(benchmark::kMillisecond)->Iterations(5);

// How long that import takes the main thread: from the dialog's call until the dispatcher hands
// the main thread back. The rest of the import (a task's) is waited for outside the timing.
void BM_ImportCredentials5000MainThread(benchmark::State& state)
{
    auto args = import_args();
    for (auto _ : state) {
        state.PauseTiming();
        auto vault = full_vault_or_skip(state);
        if (!vault)
            return;
        state.ResumeTiming();
        auto answer = testing::start_command(vault->app, "import_credentials", args);
        state.PauseTiming();
        auto counts = testing::wait_answer(vault->shell, answer, "import_credentials", std::chrono::seconds(60));
        if (!counts || counts->value("imported", 0) != 5000)
            state.SkipWithError(counts ? "not all imported" : counts.error().c_str());
        vault.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportCredentials5000MainThread)->Unit(benchmark::kMillisecond)->Iterations(5);

// The ids of the workspace vault's 4,000 logins, for a move of them all.
nlohmann::json workspace_ids(FullVault& vault)
{
    nlohmann::json ids = nlohmann::json::array();
    auto guard = vault.app.state<DbState>().db.lock_or_error();
    auto statement = guard->connection().prepare(
        "SELECT e.entry_id FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id WHERE v.kind = 'workspace' AND e.deleted = 0");
    while (statement && statement->step().value_or(false))
        ids.push_back(statement->column_text(0));
    return ids;
}

// A screen's question while a long vault command runs: another thread posts "vault_status"
// (which takes the database lock and the vault lock) to the main thread every 2 ms, never two at
// once, and times it from the post to its answer, so the wait for the main thread and for both
// locks counts. Each run starts from the full vault. `count_key` none: the answer is the count.
void while_a_screen_asks(benchmark::State& state, std::string const& command, std::function<nlohmann::json(FullVault&)> const& args_of,
                         char const* count_key, int count)
{
    std::chrono::nanoseconds longest { 0 };
    std::int64_t asked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto vault = full_vault_or_skip(state);
        if (!vault)
            return;
        auto args = args_of(*vault);
        state.ResumeTiming();
        bench::ScreenAsks screen(vault->shell, [&](std::function<void()> answered) {
            shell::Invocation invocation;
            invocation.command = "vault_status";
            invocation.args_json = "{}";
            invocation.from = "main";
            invocation.respond = [answered = std::move(answered)](bool, std::string) { answered(); };
            commands::dispatch(vault->app, std::move(invocation));
        });
        auto answer = vault->call(command, args);
        // The question still on its way is answered before the run ends.
        screen.stop();
        auto counted = !answer ? -1 : count_key ? answer->value(count_key, 0) : answer->is_number_integer() ? answer->get<int>() : -1;
        if (!answer || counted != count)
            state.SkipWithError(answer ? "wrong count" : answer.error().c_str());
        longest = std::max(longest, screen.longest());
        asked += screen.answers();
        state.PauseTiming();
        vault.reset();
        state.ResumeTiming();
    }
    state.counters["longest_wait_ms"] = static_cast<double>(longest.count()) / 1e6;
    state.counters["questions_per_run"] = static_cast<double>(asked) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_ImportCredentials5000WhileAScreenAsks(benchmark::State& state)
{
    while_a_screen_asks(state, "import_credentials", [](FullVault&) { return import_args(); }, "imported", 5000);
}
BENCHMARK(BM_ImportCredentials5000WhileAScreenAsks)->Unit(benchmark::kMillisecond)->Iterations(5);

// The earlier cloud's 5,000 logins, all of the workspace, as its migration reply sends them.
std::string earlier_cloud_reply()
{
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 5000; ++i)
        items.push_back({ { "workspaceId", FullVault::WORKSPACE }, { "origin", fmt::format("https://earlier-{}.example", i) },
            { "username", fmt::format("old{}@mail.example", i) }, { "password", fmt::format("Earlier-{}-{}", i % 700, i * 104729) } });
    return nlohmann::json { { "items", items } }.dump();
}

void BM_ImportV1Passwords5000WhileAScreenAsks(benchmark::State& state)
{
    auto reply = earlier_cloud_reply();
    while_a_screen_asks(state, "import_v1_passwords",
        [&](FullVault& vault) {
            vault.neighbours.earlier_cloud = reply;
            return nlohmann::json::object();
        },
        "imported", 5000);
}
BENCHMARK(BM_ImportV1Passwords5000WhileAScreenAsks)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MoveCredentials4000WhileAScreenAsks(benchmark::State& state)
{
    while_a_screen_asks(state, "move_credentials",
        [](FullVault& vault) { return nlohmann::json { { "ids", workspace_ids(vault) }, { "scope", vault::KIND_PERSONAL }, { "workspaceId", nullptr } }; },
        "moved", 4000);
}
BENCHMARK(BM_MoveCredentials4000WhileAScreenAsks)->Unit(benchmark::kMillisecond)->Iterations(3);

// The import's last step alone: from the end of its preparing step (no lock held) to its answer,
// which takes the locks, checks that nothing changed and writes the 5,000 in one transaction.
void BM_ImportCredentials5000FinalWrite(benchmark::State& state)
{
    for (auto _ : state) {
        auto vault = full_vault_or_skip(state);
        if (!vault)
            return;
        std::vector<vault::ImportItem> items;
        for (int i = 0; i < 5000; ++i) {
            auto& item = items.emplace_back();
            item.origin = fmt::format("https://import-{}.example", i);
            item.username = fmt::format("new{}@mail.example", i);
            item.password = fmt::format("Imported-{}-{}", i % 700, i * 104729);
        }
        std::chrono::steady_clock::time_point prepared;
        vault::StepPauses pauses;
        pauses.prepared = [&] { prepared = std::chrono::steady_clock::now(); };
        auto counts = vault::import_credentials(vault->app.state<vault::Vault>(), vault::KIND_WORKSPACE, std::string(FullVault::WORKSPACE), items, pauses);
        auto written = std::chrono::steady_clock::now();
        if (!counts || counts->imported != 5000)
            state.SkipWithError(counts ? "not all imported" : counts.error().c_str());
        state.SetIterationTime(std::chrono::duration<double>(written - prepared).count());
    }
}
BENCHMARK(BM_ImportCredentials5000FinalWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Moving the workspace vault's 4,000 logins to the personal vault in one call, as the passwords
// screen's "move selected" sends it: the whole round trip, which runs on the main thread holding
// both locks. Each run starts from the full vault.
void BM_MoveCredentials4000(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto vault = full_vault_or_skip(state);
        if (!vault)
            return;
        auto ids = workspace_ids(*vault);
        nlohmann::json args { { "ids", ids }, { "scope", vault::KIND_PERSONAL }, { "workspaceId", nullptr } };
        state.ResumeTiming();
        auto moved = vault->call("move_credentials", args);
        state.PauseTiming();
        if (!moved || moved->value("moved", 0) != 4000)
            state.SkipWithError(moved ? "not all moved" : moved.error().c_str());
        vault.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MoveCredentials4000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Changing the master password of the vault of 5,000: the round trip of the command.
void BM_ChangeMaster5000(benchmark::State& state)
{
    FullVault vault;
    if (!vault.error.empty()) {
        state.SkipWithError(vault.error.c_str());
        return;
    }
    std::string current = "correct horse battery";
    std::string next = "another horse battery";
    for (auto _ : state) {
        auto changed = vault.call("vault_change_master", { { "oldPassword", current }, { "newPassword", next } });
        if (!changed)
            state.SkipWithError(changed.error().c_str());
        std::swap(current, next);
    }
}
BENCHMARK(BM_ChangeMaster5000)->Unit(benchmark::kMillisecond);

// The move's last step alone: from the end of its preparing step (no lock held) to its answer,
// which moves the 4,000 in batches, each under a hold of the locks of its own that first checks
// that nothing changed (the longest single hold shows in the screen's wait above).
void BM_MoveCredentials4000FinalWrite(benchmark::State& state)
{
    for (auto _ : state) {
        auto vault = full_vault_or_skip(state);
        if (!vault)
            return;
        auto ids = workspace_ids(*vault).get<std::vector<std::string>>();
        std::chrono::steady_clock::time_point prepared;
        vault::StepPauses pauses;
        pauses.prepared = [&] { prepared = std::chrono::steady_clock::now(); };
        auto moved = vault::move_credentials(vault->app.state<vault::Vault>(), ids, vault::KIND_PERSONAL, std::nullopt, pauses);
        auto written = std::chrono::steady_clock::now();
        if (!moved || moved->moved != 4000)
            state.SkipWithError(moved ? "not all moved" : moved.error().c_str());
        state.SetIterationTime(std::chrono::duration<double>(written - prepared).count());
    }
}
BENCHMARK(BM_MoveCredentials4000FinalWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr char const* OLD_PASSWORD = "an older horse battery";

// Hands the full vault's vaults to a set-aside identity, as a cloud adoption without this device's
// password leaves them: their keys wrapped with that identity's account key, which OLD_PASSWORD
// opens, and the current identity with no vault of its own.
Result<void> set_vaults_aside(FullVault& vault)
{
    return vault::with_unlocked(vault.app.state<vault::Vault>(), [&](sql::Connection& db, vault::Unlocked& keys) -> Result<void> {
        auto old_account_key = vault::crypto::random_key();
        auto salt = vault::crypto::random_salt();
        auto derived = TV_TRY(vault::crypto::derive_key(std::string_view(OLD_PASSWORD), salt));
        auto sealed_account_key = TV_TRY(vault::crypto::seal(derived.span(), old_account_key.span()));
        for (auto const& [vault_id, key] : keys.vault_keys) {
            auto wrapped = TV_TRY(vault::crypto::seal(old_account_key.span(), key.span()));
            auto statement = TV_TRY(db.prepare("UPDATE vault_keys SET wrapped_vk = ?2 WHERE vault_id = ?1"));
            TV_TRY_VOID(statement.bind(1, vault_id));
            TV_TRY_VOID(statement.bind_blob(2, wrapped));
            while (TV_TRY(statement.step())) { }
        }
        keys.vault_keys.clear();
        auto identity = vault::read_identity_wire(db);
        if (!identity)
            return fail("no identity");
        identity->kdf_salt = base64::encode(std::span<std::uint8_t const>(salt));
        identity->enc_usk_master = base64::encode(std::span<std::uint8_t const>(sealed_account_key));
        vault::set_vstate(db, "bak_identity", vault::wire::write_identity(*identity));
        return {};
    });
}

// Merging the vault a cloud adoption set aside, holding the 5,000. The round trip of the command,
// which moves every entry into the current identity's vaults. Each run starts from the full vault
// with its vaults handed to a set-aside identity.
void BM_MergeBak5000(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto vault = full_vault_or_skip(state);
        if (!vault)
            return;
        auto set_aside = set_vaults_aside(*vault);
        if (!set_aside) {
            state.SkipWithError(set_aside.error().c_str());
            return;
        }
        state.ResumeTiming();
        auto moved = vault->call("vault_merge_bak", { { "oldPassword", OLD_PASSWORD } });
        state.PauseTiming();
        if (!moved || *moved != FullVault::ENTRIES)
            state.SkipWithError(moved ? "not all merged" : moved.error().c_str());
        vault.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeBak5000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MergeBak5000WhileAScreenAsks(benchmark::State& state)
{
    while_a_screen_asks(state, "vault_merge_bak",
        [](FullVault& vault) {
            auto set_aside = set_vaults_aside(vault);
            return set_aside ? nlohmann::json { { "oldPassword", OLD_PASSWORD } } : nlohmann::json { { "oldPassword", "" } };
        },
        nullptr, FullVault::ENTRIES);
}
BENCHMARK(BM_MergeBak5000WhileAScreenAsks)->Unit(benchmark::kMillisecond)->Iterations(3);

// The merge's last step alone: from the end of its preparing step (no lock held) to its answer,
// which takes the locks, checks that nothing changed and moves the 5,000 in one transaction.
void BM_MergeBak5000FinalWrite(benchmark::State& state)
{
    for (auto _ : state) {
        auto vault = full_vault_or_skip(state);
        if (!vault)
            return;
        auto set_aside = set_vaults_aside(*vault);
        if (!set_aside) {
            state.SkipWithError(set_aside.error().c_str());
            return;
        }
        std::chrono::steady_clock::time_point prepared;
        vault::StepPauses pauses;
        pauses.prepared = [&] { prepared = std::chrono::steady_clock::now(); };
        auto moved = vault->app.state<vault::Vault>().merge_bak(OLD_PASSWORD, pauses);
        auto written = std::chrono::steady_clock::now();
        if (!moved || *moved != FullVault::ENTRIES)
            state.SkipWithError(moved ? "not all merged" : moved.error().c_str());
        state.SetIterationTime(std::chrono::duration<double>(written - prepared).count());
    }
}
BENCHMARK(BM_MergeBak5000FinalWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A page of the passwords screen's list of the 5,000, as the screen asks for it (200 rows from
// the offset given, the workspace in view, the counts beside it). Arg 0: an entry written before
// each page, so that every page opens the whole list again (what each page cost before the list
// was kept); arg 1: pages one after another, read from the list kept beside the keys.
void BM_CredentialsPage5000(benchmark::State& state)
{
    FullVault vault;
    if (!vault.error.empty()) {
        state.SkipWithError(vault.error.c_str());
        return;
    }
    bool written = state.range(0) == 0;
    nlohmann::json args { { "limit", 200 }, { "offset", state.range(1) }, { "workspaceId", FullVault::WORKSPACE }, { "now", 1'800'000'000'000 } };
    for (auto _ : state) {
        if (written) {
            state.PauseTiming();
            auto touched = vault.app.state<DbState>().db.lock_or_error();
            if (!touched || !touched->connection().exec("UPDATE vault_entries SET updated_at = updated_at WHERE rowid = 1"))
                state.SkipWithError("no write");
            state.ResumeTiming();
        }
        auto page = vault.call("list_all_credentials", args);
        if (!page || (*page)["rows"].size() != 200)
            state.SkipWithError(page ? "wrong row count" : page.error().c_str());
    }
    state.SetLabel(written ? "opened again at each page" : "read from the kept list");
}
BENCHMARK(BM_CredentialsPage5000)->ArgsProduct({ { 0, 1 }, { 0, 2000 } })->Unit(benchmark::kMillisecond);

// One workspace's list (its 4,000 entries), the other listing command.
void BM_ListWorkspaceCredentials4000(benchmark::State& state)
{
    FullVault vault;
    if (!vault.error.empty()) {
        state.SkipWithError(vault.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto rows = vault.call("list_credentials", { { "workspaceId", FullVault::WORKSPACE } });
        if (!rows || rows->size() != 4000)
            state.SkipWithError(rows ? "wrong row count" : rows.error().c_str());
    }
}
BENCHMARK(BM_ListWorkspaceCredentials4000)->Unit(benchmark::kMillisecond);

// The toolbar's look-up of one page's credentials among the 5,000 (three match), and the fill's
// look-up of the best one.
void BM_SiteLookupAmong5000(benchmark::State& state, char const* command)
{
    FullVault vault;
    if (!vault.error.empty()) {
        state.SkipWithError(vault.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto found = vault.call(command, { { "workspaceId", FullVault::WORKSPACE }, { "origin", FullVault::SITE } });
        if (!found || found->is_null() || (found->is_array() && found->size() != 3))
            state.SkipWithError(found ? "wrong answer" : found.error().c_str());
    }
}
BENCHMARK_CAPTURE(BM_SiteLookupAmong5000, credentials_for_origin, "credentials_for_origin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SiteLookupAmong5000, match_credentials, "match_credentials")->Unit(benchmark::kMillisecond);

// Making the site index of the 5,000 entries, as every unlock has the worker pool do: two short
// holds of the locks around the opening of every entry.
void BM_SiteIndexOf5000(benchmark::State& state)
{
    FullVault vault;
    if (!vault.error.empty()) {
        state.SkipWithError(vault.error.c_str());
        return;
    }
    auto& keys_of = vault.app.state<vault::Vault>();
    for (auto _ : state) {
        state.PauseTiming();
        (void)vault::with_unlocked(keys_of, [](sql::Connection&, vault::Unlocked& keys) -> Result<void> {
            keys.sites.reset();
            return {};
        });
        state.ResumeTiming();
        vault::warm_site_index(vault.app);
    }
    std::size_t indexed = 0;
    (void)vault::with_unlocked(keys_of, [&](sql::Connection&, vault::Unlocked& keys) -> Result<void> {
        indexed = keys.sites ? keys.sites->size() : 0;
        return {};
    });
    if (indexed != FullVault::ENTRIES)
        state.SkipWithError("not every entry indexed");
}
BENCHMARK(BM_SiteIndexOf5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
