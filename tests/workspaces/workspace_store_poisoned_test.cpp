/*
 * Breaks the fixture's database lock by letting an exception escape while a guard is held, then
 * sends the workspace commands through call() one after another. Each must fail with
 * POISONED_MESSAGE, and no change event may be left behind. The broken lock is shared state for
 * the whole test, so the table of commands can only run after it.
 */
#include "workspace_fixture.h"

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    // After a holder of the database lock failed, every command refuses with the same message and
    // writes nothing; a blank Home search answers without touching the database at all.
    TEST_F(WorkspaceFixture, PoisonedLockRefusesEveryCommand)
    {
        add_workspace("w", "W");
        // The guard is destroyed while the exception unwinds this block, and that marks the lock
        // as poisoned. A guard that goes out of scope normally does not.
        try {
            auto guard = state().db.lock_or_error();
            throw std::runtime_error("holder failed");
        } catch (std::runtime_error const&) {
        }
        ASSERT_TRUE(state().db.poisoned());

        // create_workspace gets an empty input here, yet the lock's message is still the expected
        // answer, not a complaint about the input.
        struct Case {
            char const* command;
            json args;
        } const cases[] = {
            { "list_workspaces", json::object() },
            { "get_workspace", { { "id", "w" } } },
            { "create_workspace", { { "input", json::object() } } },
            { "rename_workspace", { { "id", "w" }, { "name", "X" } } },
            { "update_workspace_props", { { "id", "w" }, { "name", "X" }, { "colour", "#000000" }, { "homepageUrl", "h" } } },
            { "archive_workspace", { { "id", "w" } } },
            { "unarchive_workspace", { { "id", "w" } } },
            { "delete_workspace_permanently", { { "id", "w" } } },
            { "nest_workspace", { { "id", "w" } } },
            { "list_pending_workspaces", json::object() },
            { "get_archived_roster", { { "workspaceId", "w" } } },
            { "set_archived_roster", { { "workspaceId", "w" }, { "rosterJson", "[]" } } },
            { "clear_archived_roster", { { "workspaceId", "w" } } },
            { "get_default_category", { { "workspaceId", "w" } } },
            { "set_default_category", { { "workspaceId", "w" } } },
            { "workspace_auto_share", { { "id", "w" } } },
            { "set_workspace_auto_share", { { "id", "w" }, { "enabled", true } } },
            { "workspace_password_sharing", { { "id", "w" } } },
            { "set_workspace_password_sharing", { { "id", "w" }, { "mode", "all" } } },
            { "home_search", { { "q", "w" } } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.command);
            auto answer = call(c.command, c.args);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), POISONED_MESSAGE);
        }
        EXPECT_EQ(events_named("workspaces-changed"), 0u);

        // The table above has "w" refused by this same command. Three spaces count as a blank
        // query, so the call must succeed although the lock is still broken.
        auto blank = call("home_search", { { "q", "   " } });
        ASSERT_TRUE(blank) << blank.error();
        EXPECT_EQ(blank->at("workspaces"), json::array());
    }

} // namespace
} // namespace tovelin::testing
