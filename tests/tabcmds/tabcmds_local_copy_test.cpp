#include "tabcmds_fixture.h"

#include "tabs/tabs_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

// A private local copy of a cloud file opens as a file address in a new active tab; the same
// address handed in as text by a page or the front end stays refused.
namespace tovelin::testing {
namespace {

class LocalCopyTab : public TabCommandsFixture {
protected:
    // Runs the worker-thread call while the test pumps the headless main loop.
    Result<void> open_copy(std::string const& workspace, std::filesystem::path const& path)
    {
        auto done = std::async(std::launch::async, [&] { return tabs::create_local_copy_tab(*app, workspace, path); });
        EXPECT_TRUE(shell.run_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(10)));
        shell.run_until_idle();
        return done.get();
    }
};

TEST_F(LocalCopyTab, OpensAsAnEncodedFileAddressOnlyForTheProgramsOwnCopy)
{
    open_window("ws1");
    tab("a", "ws1", 0, 1, "https://a.example/");

    ASSERT_TRUE(open_copy("ws1", "/cache/com.tovelin.app/cfm-open/Q1 plan #2 ü.pdf"));
    EXPECT_EQ(active_url("ws1"), "file:///cache/com.tovelin.app/cfm-open/Q1%20plan%20%232%20%C3%BC.pdf");
    EXPECT_TRUE(shown(active_id("ws1")));
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs WHERE window_id = 'ws1'"), "2");

    struct Case {
        char const* workspace;
        char const* path;
        char const* error;
    };
    Case const refused[] = {
        { "ws1", "cfm-open/relative.pdf", "couldn't form a file URL for the downloaded copy" },
        { "shut", "/cache/x.pdf", "Open the Workspace first." },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.path);
        auto opened = open_copy(c.workspace, c.path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
    }
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "2");

    auto typed = call("create_tab", { { "workspaceId", "ws1" }, { "url", "file:///cache/com.tovelin.app/cfm-open/x.pdf" } });
    EXPECT_FALSE(typed.ok);
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "2");
}

} // namespace
} // namespace tovelin::testing
