// A device takes the account's vault identity after a reset on another device, and the process is
// killed at each write of the adoption in turn: opened again, the device is as it was before the
// adoption or as it is after it, never in between.
#include "vault_sync_fixture.h"

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <fstream>

#include <unistd.h>

namespace tovelin::vault::testing_support {
namespace {

    constexpr char const* FIRST_MASTER = "account master password";
    constexpr char const* RESET_MASTER = "the master after the reset";

    // A file system layer over SQLite's own that counts the writes to every file of the database
    // (the database, its journal and its log) and kills the process at the chosen one.
    namespace killing_files {

        std::atomic<long> left { -1 }; // writes before the kill; negative: no kill
        std::atomic<long> counted { 0 };
        sqlite3_vfs* below = nullptr;
        sqlite3_vfs layer {};

        struct File {
            sqlite3_file base;
            sqlite3_io_methods methods;
            sqlite3_file* real;
        };

        sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

        int write(sqlite3_file* file, void const* data, int amount, sqlite3_int64 offset)
        {
            counted.fetch_add(1);
            if (left.load() > 0 && left.fetch_sub(1) == 1)
                ::kill(::getpid(), SIGKILL);
            return real(file)->pMethods->xWrite(real(file), data, amount, offset);
        }

        int open(sqlite3_vfs*, char const* name, sqlite3_file* file, int flags, int* out_flags)
        {
            auto* shim = reinterpret_cast<File*>(file);
            shim->base.pMethods = nullptr;
            shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
            int rc = below->xOpen(below, name, shim->real, flags, out_flags);
            if (rc != SQLITE_OK || !shim->real->pMethods)
                return rc;
            shim->methods = *shim->real->pMethods;
            shim->methods.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
            shim->methods.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), d, n, o); };
            shim->methods.xWrite = &write;
            shim->methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); };
            shim->methods.xSync = [](sqlite3_file* f, int how) { return real(f)->pMethods->xSync(real(f), how); };
            shim->methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); };
            shim->methods.xLock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); };
            shim->methods.xUnlock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); };
            shim->methods.xCheckReservedLock = [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); };
            shim->methods.xFileControl = [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); };
            shim->methods.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
            shim->methods.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
            if (shim->methods.iVersion >= 2) {
                shim->methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
                };
                shim->methods.xShmLock = [](sqlite3_file* f, int offset, int n, int how) { return real(f)->pMethods->xShmLock(real(f), offset, n, how); };
                shim->methods.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
                shim->methods.xShmUnmap = [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); };
            }
            if (shim->methods.iVersion >= 3) {
                shim->methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) { return real(f)->pMethods->xFetch(real(f), o, n, out); };
                shim->methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); };
            }
            shim->base.pMethods = &shim->methods;
            return rc;
        }

        // Made the default, so the connection the program opens next writes through it.
        void install()
        {
            below = sqlite3_vfs_find(nullptr);
            layer = *below;
            layer.zName = "killing-files";
            layer.pNext = nullptr;
            layer.szOsFile = static_cast<int>(sizeof(File)) + below->szOsFile;
            layer.xOpen = &open;
            layer.xDelete = [](sqlite3_vfs*, char const* name, int sync) { return below->xDelete(below, name, sync); };
            layer.xAccess = [](sqlite3_vfs*, char const* name, int flags, int* out) { return below->xAccess(below, name, flags, out); };
            layer.xFullPathname = [](sqlite3_vfs*, char const* name, int n, char* out) { return below->xFullPathname(below, name, n, out); };
            sqlite3_vfs_register(&layer, 1);
        }

    } // namespace killing_files

    // The device as the next start opens it: the account database from its file, the vault over it.
    // Its data folder sits beside the file, inside the test's own folder: a killed child removes
    // nothing at its end, so a folder of its own would be left behind by every round.
    struct Opened {
        explicit Opened(std::filesystem::path const& file)
            : data_dir(file.parent_path() / (file.stem().string() + "-data"))
        {
            std::filesystem::create_directories(data_dir);
            app = std::make_unique<App>(shell, data_dir, 1);
            tovelin::testing::add_startup_objects(*app);
            add_schema_steps(app->schema());
            register_module(app->commands());
            auto connection = sql::Connection::open(file);
            EXPECT_TRUE(connection) << connection.error();
            EXPECT_TRUE(init_all_tables(app->schema(), *connection));
            app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
            tovelin::testing::add_sync(*app);
            app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
            platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
            app->states().manage(std::make_unique<startup::VaultUpward>(*app), "VaultUpward");
            auto& upward = app->state<startup::VaultUpward>();
            app->states().manage(std::make_unique<Vault>(*app, upward, upward), "Vault");
        }
        ~Opened() { tovelin::testing::stop_app_work(*app, shell); }
        Vault& vault() { return app->state<Vault>(); }
        std::string cell(std::string const& sql) { return tovelin::testing::cell_text(app->state<DbState>(), sql); }

        std::filesystem::path data_dir;
        headless::HeadlessShell shell;
        std::unique_ptr<App> app;
    };

    // Adopts the account's identity in a process of its own, killed at write `kill_at` of the
    // adoption (never, when 0: then the writes are counted into `count_file` and the process killed
    // at the end all the same).
    [[noreturn]] void adopt_until_killed(std::filesystem::path const& file, long kill_at, std::filesystem::path const& count_file)
    {
        killing_files::install();
        Opened opened(file);
        killing_files::counted = 0;
        killing_files::left = kill_at > 0 ? kill_at : -1;
        auto adopted = opened.vault().adopt_cloud(RESET_MASTER, std::nullopt);
        if (!adopted)
            std::abort(); // the parent then sees no SIGKILL
        std::ofstream(count_file) << killing_files::counted.load();
        ::kill(::getpid(), SIGKILL);
        std::abort();
    }

    class VaultAdoptKilled : public VaultSyncFixture {
    protected:
        tovelin::testing::TempDir dir;
    };

    TEST_F(VaultAdoptKilled, AKillAtAnyWriteOfAnAdoptionLeavesTheDeviceBeforeOrAfterIt)
    {
        // The split as the issue met it: the vault reset and set up anew on A, B still on the old one.
        auto a = device();
        a->ok("vault_setup", { { "masterPassword", FIRST_MASTER } });
        a->save("https://mail.example.com", "ana", "first secret");
        a->tick();
        auto b = device();
        b->tick();
        b->ok("vault_unlock", { { "masterPassword", FIRST_MASTER } });
        a->ok("vault_reset");
        a->ok("vault_setup", { { "masterPassword", RESET_MASTER } });
        a->save("https://after.example.com", "ana", "saved after the reset");
        a->tick();
        b->tick();
        ASSERT_EQ(b->ok("vault_sync_info")["mergePending"], true);
        auto split = dir.path() / "split.db";
        b->exec("VACUUM INTO '" + split.string() + "'");
        auto old_salt = b->cell("SELECT hex(kdf_salt) FROM vault_identity");
        // The rounds fork: no other installation's threads run meanwhile.
        a.reset();
        b.reset();

        auto count_file = dir.path() / "writes.txt";
        auto round_file = [&](long n) {
            auto file = dir.path() / ("round-" + std::to_string(n) + ".db");
            std::filesystem::copy_file(split, file);
            return file;
        };
        auto whole = round_file(0);
        EXPECT_EXIT(adopt_until_killed(whole, 0, count_file), ::testing::KilledBySignal(SIGKILL), "");
        long writes = 0;
        std::ifstream(count_file) >> writes;
        ASSERT_GT(writes, 0) << "the adoption wrote nothing";
        {
            Opened adopted(whole);
            EXPECT_EQ(adopted.cell("SELECT v FROM vault_sync_state WHERE k = 'merge_pending'"), "0");
            EXPECT_NE(adopted.cell("SELECT hex(kdf_salt) FROM vault_identity"), old_salt);
        }

        for (long n = 1; n <= writes; ++n) {
            SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes));
            auto file = round_file(n);
            EXPECT_EXIT(adopt_until_killed(file, n, count_file), ::testing::KilledBySignal(SIGKILL), "");
            Opened opened(file);
            bool after = opened.cell("SELECT hex(kdf_salt) FROM vault_identity") != old_salt;
            EXPECT_EQ(opened.cell("SELECT v FROM vault_sync_state WHERE k = 'merge_pending'"), after ? "0" : "1");
            EXPECT_EQ(opened.cell("SELECT count(*) FROM vault_sync_state WHERE k = 'pending_cloud_identity'"), after ? "0" : "1");
            auto info = opened.vault().sync_info();
            ASSERT_TRUE(info) << info.error();
            EXPECT_EQ((*info)["mergePending"], !after);
            // The password of the identity in force opens it: the new one after, the old one before.
            auto unlocked = opened.vault().unlock(after ? RESET_MASTER : FIRST_MASTER);
            EXPECT_TRUE(unlocked) << unlocked.error();
            if (!after) {
                // Before, the adoption is still there to be made.
                EXPECT_TRUE(opened.vault().adopt_cloud(RESET_MASTER, std::nullopt));
                EXPECT_EQ(opened.cell("SELECT v FROM vault_sync_state WHERE k = 'merge_pending'"), "0");
            }
        }
    }

} // namespace
} // namespace tovelin::vault::testing_support
