/*
 * Checks where the web data of workspaces lives as accounts sign in and out: in a shared
 * workspaces folder while signed out, and under accounts/<id>/workspaces for an account. The
 * fixture runs the real registration and set-up in a temporary directory, with a headless shell
 * and a manual clock. Tests change the session through sign_in, ask for a folder, then look at the
 * files and the log. The order of sign-ins matters, because the first account takes over the
 * shared folder.
 */
#include "core/app.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "platform/platform.h"
#include "startup/startup.h"
#include "sync/sync_session.h"
#include "windows/workspaces_tab_view.h"
#include "workspaces/workspace_store_profiles.h"

#include "support/log_lines.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tovelin::startup {
namespace {

namespace fs = std::filesystem;

// The App as start-up makes it, so the workspaces' web data follows the session start-up keeps.
class WorkspaceProfiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests here count log lines, so lines left by an earlier test would spoil the count.
        debug::testing::reset();
        ASSERT_TRUE(shell.create_window(main_window_spec()));
        app = std::make_unique<App>(shell, dir.path(), 2, &clock);
        app->states().manage(std::make_unique<platform::Platform>(), "Platform");
        // In place before register_all and run_setup, so both find the in-memory store already
        // there.
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        register_all(*app);
        auto outcome = run_setup(*app);
        ASSERT_TRUE(outcome) << outcome.error();
    }

    void TearDown() override
    {
        // Background work stops and the loop drains while the App still exists; only then is it
        // destroyed. The log is cleared last, so it also drops what the shutdown wrote.
        stop_background_work(*app);
        shell.run_until_idle();
        app.reset();
        debug::testing::reset();
    }

    // No account means signed out. A failed ASSERT in here leaves only this helper: the test is
    // marked as failed but its body runs on.
    void sign_in(std::optional<std::string> account)
    {
        std::optional<sync::SessionData> session;
        if (account)
            session = sync::SessionData { "token", *account, "" };
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(std::move(session)));
    }

    static void write(fs::path const& path, std::string const& content)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives a marker, so it is not mistaken for an empty one.
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing>";
    }
    // Only asks for the path and does not create the folder. On an error the test is marked as
    // failed and gets an empty path.
    fs::path store_of(std::string const& workspace_id)
    {
        auto folder = windows::store_folder(*app, workspace_id);
        EXPECT_TRUE(folder) << folder.error();
        return folder.value_or(fs::path());
    }

    // Members are destroyed from the bottom up, so the directory goes last, after everything that
    // may have files in it.
    testing::TempDir dir;
    headless::HeadlessShell shell;
    ManualClock clock; // outlives the App
    std::unique_ptr<App> app;
};

// A team workspace both accounts share keeps one web data store per account: what one signs in
// to there is never the other's. The first account on this computer takes the existing folders
// with everything in them.
TEST_F(WorkspaceProfiles, EachAccountKeepsItsOwnStoreAndTheFirstTakesTheExistingFolders)
{
    std::string const team = "7d0c2a1e-0000-4000-8000-00000000000a";
    sign_in(std::nullopt);
    auto shared_store = store_of(team);
    // The store sits at workspaces/<team>/<store name>, so two steps up reach the shared folder.
    EXPECT_EQ(shared_store.parent_path().parent_path(), dir / "workspaces") << "signed out: the shared folder";
    // One file inside the store and one beside it, to show that the move takes the whole workspace
    // folder.
    write(shared_store / "cookies.sqlite", "signed in as A");
    write(dir / "workspaces" / team / "session_cookies.bin", "sealed");

    sign_in("acct-a");
    auto store_a = store_of(team);
    EXPECT_EQ(store_a, dir / "accounts" / "acct-a" / "workspaces" / team / shared_store.filename());
    EXPECT_EQ(read(store_a / "cookies.sqlite"), "signed in as A");
    EXPECT_EQ(read(dir / "accounts" / "acct-a" / "workspaces" / team / "session_cookies.bin"), "sealed");
    // The folder was moved and not copied, so nothing is left for a second account to take.
    EXPECT_FALSE(fs::exists(dir / "workspaces"));
    EXPECT_THAT(testing::log_lines("PROFILE-PER-ACCOUNT"),
                ::testing::ElementsAre("PROFILE-PER-ACCOUNT: the Workspace profiles moved to accounts/acct-a. (this computer's first account on this build)"));

    sign_in("acct-b");
    auto store_b = store_of(team);
    EXPECT_EQ(store_b, dir / "accounts" / "acct-b" / "workspaces" / team / shared_store.filename());
    EXPECT_NE(store_b, store_a);
    // Signing in makes the account's root folder, but the store inside it does not exist until
    // something is written there.
    EXPECT_TRUE(fs::is_directory(dir / "accounts" / "acct-b" / "workspaces"));
    EXPECT_FALSE(fs::exists(store_b)) << "a later account starts empty";
    write(store_b / "cookies.sqlite", "signed in as B");

    sign_in("acct-a");
    EXPECT_EQ(read(store_of(team) / "cookies.sqlite"), "signed in as A");
    // Still the one line from the first sign-in: neither the second account nor the return of the
    // first moved anything.
    EXPECT_THAT(testing::log_lines("PROFILE-PER-ACCOUNT"), ::testing::SizeIs(1));
}

// A move that cannot happen leaves the folders where they are, says so once, and is tried again.
TEST_F(WorkspaceProfiles, AMoveThatFailsKeepsTheSharedFolderAndIsTriedAgain)
{
    write(dir / "workspaces" / "w1" / "session_cookies.bin", "sealed");
    // A plain file with this name keeps the folder accounts/acct-a from being created, so the move
    // has to fail.
    write(dir / "accounts", "a file where the folder belongs");
    sign_in("acct-a");
    // Both calls fall back to the shared folder, yet the failure is logged once.
    for (int call = 0; call < 2; ++call) {
        auto root = workspaces::profiles_root(*app);
        ASSERT_TRUE(root) << root.error();
        EXPECT_EQ(*root, dir / "workspaces");
    }
    EXPECT_THAT(testing::log_lines("PROFILE-PER-ACCOUNT: could not move the Workspace profiles to accounts/acct-a - "), ::testing::SizeIs(1));

    // With the obstacle gone, the next request for the root makes the move, without a new sign-in.
    fs::remove(dir / "accounts");
    auto root = workspaces::profiles_root(*app);
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, dir / "accounts" / "acct-a" / "workspaces");
    EXPECT_EQ(read(*root / "w1" / "session_cookies.bin"), "sealed");
}

TEST_F(WorkspaceProfiles, AnAccountIdThatIsNoFolderNameGetsNoFolder)
{
    // As part of a path these would leave the account's own folder: accounts/../acct-b lies beside
    // accounts, and "." is accounts itself.
    for (std::string const id : { "..", "../acct-b", "a/b", "." }) {
        SCOPED_TRACE(id);
        sign_in(id);
        // The answer is an error and not the shared folder, unlike a move that fails.
        EXPECT_FALSE(workspaces::profiles_root(*app));
    }
    EXPECT_FALSE(fs::exists(dir / "accounts"));
}

} // namespace
} // namespace tovelin::startup
