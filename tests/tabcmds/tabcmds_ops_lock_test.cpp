#include "core/app.h"
#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "tabs/tabs_commands_live.h"
#include "tabs/tabs_commands_views.h"
#include "support/startup_objects.h"
#include "support/view_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tovelin::testing {
namespace {

// Before start-up registers its managed lock, an App's tab commands are still serialised by a
// lock of that App alone: a second App in the process is never held up by the first one's.
TEST(TabOpsLock, TheEarlyLockBelongsToItsApp)
{
    TempDir dir;
    headless::HeadlessShell first_shell;
    headless::HeadlessShell second_shell;
    App first(first_shell, dir.path() / "first", 1);
    ::tovelin::testing::add_startup_objects(first);
    ::tovelin::testing::add_tabs_and_workspaces(first);
    App second(second_shell, dir.path() / "second", 1);
    ::tovelin::testing::add_startup_objects(second);
    ::tovelin::testing::add_tabs_and_workspaces(second);
    auto port = tabs::live_tab_views();

    port->acquire_tab_ops(first);
    auto other = std::async(std::launch::async, [&] {
        port->acquire_tab_ops(second);
        port->release_tab_ops(second);
    });
    bool finished = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    port->release_tab_ops(first);
    other.wait();
    EXPECT_TRUE(finished);

    // The same App's lock is still one lock: a second taker waits for the first.
    port->acquire_tab_ops(first);
    auto same = std::async(std::launch::async, [&] {
        port->acquire_tab_ops(first);
        port->release_tab_ops(first);
    });
    EXPECT_EQ(same.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    port->release_tab_ops(first);
    EXPECT_EQ(same.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

} // namespace
} // namespace tovelin::testing
