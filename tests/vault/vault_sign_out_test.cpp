/*
 * Runs the program's start-up on a headless shell and drives the vault through its commands, to
 * check that a change from open to locked sends the views one lock event, and that locking a
 * locked vault sends none. Commands go through the shell's handler to the dispatcher, while the
 * events pile up in the shell, so the tests compare running totals. Time comes from a manual
 * clock, so the auto-lock can fire without real waiting.
 */
#include "core/app.h"
#include "core/commands.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "platform/platform.h"
#include "startup/startup.h"
#include "support/temp_dir.h"
#include "vault/vault.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>

namespace tovelin::vault {
namespace {

// The whole program's start-up on the headless shell, its commands called as a page calls them.
class VaultAndAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        ASSERT_TRUE(shell.create_window(startup::main_window_spec()));
        app = std::make_unique<App>(shell, dir.path(), 4, &clock);
        app->states().manage(std::make_unique<platform::Platform>(), "Platform");
        // Set before registration and set-up run, so that both find the in-memory store and not
        // one of the machine.
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        startup::register_all(*app);
        auto outcome = startup::run_setup(*app);
        ASSERT_TRUE(outcome) << outcome.error();
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
    }

    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when there may be no App yet.
        if (app)
            startup::stop_background_work(*app);
        // Tasks still queued are run while the App they may refer to exists; only then is it
        // destroyed.
        shell.run_until_idle();
        app.reset();
        debug::testing::reset();
    }

    // The command's answer text, or "error: " and its message.
    std::string call(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        // Shared with the callback, because an answer that comes after the wait has timed out
        // would otherwise write to a dead local.
        auto answer = std::make_shared<std::optional<std::string>>();
        shell.invoke("main", command, args.dump(), [answer](bool ok, std::string text) { *answer = (ok ? "" : "error: ") + text; });
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(20))) << command;
        shell.run_until_idle();
        return answer->value_or("no answer");
    }

    std::size_t lock_events() const
    {
        auto events = shell.events();
        return static_cast<std::size_t>(std::ranges::count_if(events, [](auto const& event) { return event.name == LOCKED_EVENT; }));
    }

    testing::TempDir dir;
    headless::HeadlessShell shell;
    ManualClock clock;
    std::unique_ptr<App> app;
};

TEST_F(VaultAndAccount, SigningOutLocksTheVaultAndTellsTheViews)
{
    // rfind with position 0 gives 0 only when the text starts with "error: ", so anything else
    // means success.
    ASSERT_NE(call("vault_setup", { { "masterPassword", "correct horse battery" } }).rfind("error: ", 0), 0u);
    // Answers are JSON text, so a string keeps its quotes and an empty result reads as null.
    ASSERT_EQ(call("vault_status"), "\"unlocked\"");
    ASSERT_EQ(lock_events(), 0u);

    EXPECT_EQ(call("sync_sign_out"), "null");
    EXPECT_EQ(call("vault_status"), "\"locked\"");
    EXPECT_EQ(lock_events(), 1u) << "the passwords screens follow the lock";
    EXPECT_EQ(call("list_all_credentials"), "error: vault is locked");

    // Signing out again locks nothing more and says nothing.
    EXPECT_EQ(call("sync_sign_out"), "null");
    EXPECT_EQ(lock_events(), 1u);
}

TEST_F(VaultAndAccount, EveryLockTellsTheViewsOnce)
{
    ASSERT_NE(call("vault_setup", { { "masterPassword", "correct horse battery" } }).rfind("error: ", 0), 0u);
    EXPECT_EQ(call("vault_lock"), "null");
    EXPECT_EQ(lock_events(), 1u);
    EXPECT_EQ(call("vault_lock"), "null");
    EXPECT_EQ(lock_events(), 1u) << "a vault already locked";

    // An unlock says nothing, also one that replaces the keys of a vault already open.
    ASSERT_EQ(call("vault_unlock", { { "masterPassword", "correct horse battery" } }), "null");
    ASSERT_EQ(call("vault_unlock", { { "masterPassword", "correct horse battery" } }), "null");
    EXPECT_EQ(lock_events(), 1u);

    // The auto-lock: one idle minute past its time.
    ASSERT_EQ(call("set_lock_by_default", { { "enabled", true } }), "null");
    ASSERT_EQ(call("set_autolock", { { "mins", 1 } }), "null");
    // One minute is 60 seconds, so 61 is just past it.
    clock.advance(std::chrono::seconds(61));
    ASSERT_TRUE(app->scheduler().wait_idle());
    ASSERT_TRUE(shell.run_until([&] { return lock_events() == 2u; }, std::chrono::seconds(10)));
    EXPECT_EQ(call("vault_status"), "\"locked\"");
}

} // namespace
} // namespace tovelin::vault
